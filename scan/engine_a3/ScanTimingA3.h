// Waits and clocks of the A3 engine. The defaults are the real ones; tests
// replace them so that the eight-second pause between an unlock and the next
// lock, the marker wait and the other pauses never take real time.
#pragma once

#include <cstdint>
#include <functional>

struct ScanTimingA3 {
    std::function<void(unsigned int ms)> sleep;  // empty: Sleep()
    std::function<int64_t()> wallClock;          // whole seconds; empty: time()
    std::function<uint64_t()> clock;             // milliseconds; empty: GetTickCount()
    unsigned int pollMs = 100;                   // polling step of the waits
    uint64_t adfDeadlineMs = 120000;             // GetADFStatus wait for the next page
    uint64_t dataAdjDeadlineMs = 180000;         // data-adjust wait while one page has been read
    uint64_t drainLimitMs = 60000;               // longest drain after a cancel
    unsigned int mergePauseSteps = 30;           // pause between the pages of a flatbed merge
    unsigned int duplexWaitSteps = 90;           // 50-ms steps before the duplex start callback
};
