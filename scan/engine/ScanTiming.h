// Waits and time-outs of the standard engines. The defaults are the
// device family's values; tests replace the sleep, the clock and the long
// limits so that they never wait out real time.
#pragma once

#include <cstdint>
#include <functional>

struct ScanTiming {
    std::function<void(unsigned int ms)> sleep;  // empty: Sleep()
    std::function<uint64_t()> clock;             // empty: GetTickCount()
    unsigned int pollMs = 100;                   // engine-side polling step
    unsigned int cancelWaitSteps = 80;           // CancelScan waits this many polls while open
    int jobTimeoutSeconds = 90;                  // stream read time-out during a job
    uint64_t dataAdjDeadlineMs = 180000;         // data-adjust wait while one page has been read
    uint64_t adfDeadlineMs = 120000;             // GetADFStatus wait for the next page
};
