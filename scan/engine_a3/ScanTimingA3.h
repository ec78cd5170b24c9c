// Waits and clocks of the A3 engine. The defaults are the real ones; tests
// replace them so that the eight-second pause between an unlock and the next
// lock, the marker wait and the other pauses never take real time.
#pragma once

#include <cstdint>
#include <functional>

struct ScanTimingA3 {
    std::function<void(unsigned int ms)> sleep;  // empty: Sleep()
    std::function<int64_t()> wallClock;          // whole seconds; empty: time()
};
