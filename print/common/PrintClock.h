// The print filters' clock: the wall-clock time (the job time and date the
// raster filter writes into the printer data) and the pauses the filters
// take. Programs run on the system clock; tests hand a filter a clock with a
// fixed time and pauses that return at once, so that two runs of one job
// write the same bytes and no test waits out a real pause.
#pragma once

#include <ctime>
#include <functional>
#include <memory>

struct PrintClock {
    // Wall-clock seconds since the epoch.
    std::function<std::time_t()> now;
    // Pauses for the given milliseconds.
    std::function<void(unsigned milliseconds)> sleepMs;

    // time() and a real pause that lasts its whole time even when signals
    // (the raster filter's keep-alive timer) wake it.
    static PrintClock System();
    // A fixed time; pauses return at once.
    static PrintClock Fixed(std::time_t at);
    // This clock with its unset members taken from the system clock.
    PrintClock OrSystem() const;
    // now() as local time.
    struct tm LocalNow() const;

    // The clock of the running job: the system clock unless a JobClock
    // scope has installed another. Read by the page-language builders that
    // stamp the job time.
    static const PrintClock& Job();

    // Installs a clock as the job's clock for its lifetime (the filter's
    // main installs the clock it was given), restoring the previous one.
    class JobClock {
    public:
        explicit JobClock(const PrintClock& clock);
        ~JobClock();
        JobClock(const JobClock&) = delete;
        JobClock& operator=(const JobClock&) = delete;

    private:
        const PrintClock* previous_;
        std::unique_ptr<const PrintClock> clock_;
    };
};
