// Waits and limits of the A3 engine. The defaults are the real ones; tests
// replace the clock and the limits so that the eight-second pause between an
// unlock and the next lock, the marker wait and the other pauses never take
// real time (and so that a small page is scaled in several strips).
#pragma once

#include "ScanUtil.h"

#include <cstdint>

struct ScanTimingA3 {
    ScanClock clock;                      // the engine's clock, handed to its protocol and stream
    unsigned int pollMs = 100;            // polling step of the waits
    uint64_t adfDeadlineMs = 120000;      // GetADFStatus wait for the next page
    uint64_t dataAdjDeadlineMs = 180000;  // data-adjust wait while one page has been read
    uint64_t drainLimitMs = 60000;        // longest drain after a cancel
    uint64_t closeWaitMs = 5000;          // Close's wait for a stopped job before it ends the connection
    uint64_t notReadyLimitMs = 300000;    // longest run of "not ready" answers
    uint64_t duplexTurnLimitMs = 600000;  // longest manual-duplex wait for the stack to be turned
    unsigned int mergePauseSteps = 30;    // pause between the pages of a flatbed merge
    unsigned int duplexWaitSteps = 90;    // 50-ms steps before the duplex start callback
    uint64_t stripLimit = 0x6400000;      // largest input or output of one step of a scaled page
};
