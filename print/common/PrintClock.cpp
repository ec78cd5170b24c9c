/*
 * Keeps time and pauses as replaceable functions, with one process-wide pointer to the running
 * job's clock. A JobClock fills the gaps in its own copy through OrSystem, points gJobClock at it
 * and puts the old pointer back when destroyed, so nested scopes must end in reverse order. A
 * reference from Job to an installed clock is valid only while that scope lives.
 */
#include "PrintClock.h"

#include <cerrno>

namespace {

void SleepMilliseconds(unsigned milliseconds)
{
    // 2500 ms becomes 2 s and 500000000 ns, which keeps the nanoseconds below one second as
    // nanosleep requires.
    struct timespec left = {static_cast<time_t>(milliseconds / 1000),
                            static_cast<long>(milliseconds % 1000) * 1000000L};
    // nanosleep stores the unslept time in left, so a signal leads to sleeping just the remainder.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

const PrintClock& SystemClock()
{
    static const PrintClock clock = PrintClock::System();
    return clock;
}

// Set only by JobClock on the filter's main thread before any other thread
// of the job starts; other threads only read it.
const PrintClock* gJobClock = nullptr;

}  // namespace

PrintClock PrintClock::System()
{
    PrintClock c;
    c.now = [] { return time(nullptr); };
    c.sleepMs = SleepMilliseconds;
    return c;
}

PrintClock PrintClock::Fixed(std::time_t at)
{
    PrintClock c;
    c.now = [at] { return at; };
    c.sleepMs = [](unsigned) {};
    return c;
}

PrintClock PrintClock::OrSystem() const
{
    PrintClock c = *this;
    if (!c.now)
        c.now = SystemClock().now;
    if (!c.sleepMs)
        c.sleepMs = SystemClock().sleepMs;
    return c;
}

struct tm PrintClock::LocalNow() const
{
    const time_t t = now ? now() : time(nullptr);
    struct tm local {};
    localtime_r(&t, &local);
    return local;
}

const PrintClock& PrintClock::Job()
{
    return gJobClock != nullptr ? *gJobClock : SystemClock();
}

PrintClock::JobClock::JobClock(const PrintClock& clock)
    : previous_(gJobClock), clock_(std::make_unique<const PrintClock>(clock.OrSystem()))
{
    gJobClock = clock_.get();
}

PrintClock::JobClock::~JobClock()
{
    gJobClock = previous_;
}
