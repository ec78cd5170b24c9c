// Waits and time-outs of the standard engines. The defaults are the
// device family's values; tests replace the clock and the long limits so
// that they never wait out real time.
#pragma once

#include "ScanUtil.h"

#include <cstdint>

struct ScanTiming {
    ScanClock clock;                      // the engine's clock, handed to its protocol and stream
    unsigned int pollMs = 100;            // engine-side polling step
    unsigned int cancelWaitSteps = 80;    // CancelScan waits this many polls while open
    int jobTimeoutSeconds = 90;           // stream read time-out during a job
    uint64_t dataAdjDeadlineMs = 180000;  // data-adjust wait while one page has been read
    uint64_t adfDeadlineMs = 120000;      // GetADFStatus wait for the next page
    uint64_t drainLimitMs = 60000;        // longest run of messages after the device was told to cancel
    uint64_t duplexWaitLimitMs = 600000;  // longest manual-duplex wait for the user to turn the stack
    uint64_t closeWaitMs = 5000;          // Close's wait for a stopped job before it ends the connection
};
