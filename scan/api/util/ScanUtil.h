// Small utilities of the scanner library: sleep, monotonic clock, the clock
// value the library's waits run on, case-insensitive search and a
// free-memory query.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <thread>

void Sleep(unsigned int ms);
uint64_t GetTickCount();

// The clock every wait and time-out of the library runs on: its sleep, its
// monotonic milliseconds and the wall-clock seconds. An engine hands its
// clock to its protocol layer, which hands it to the stream; the page pools
// and the network search take one too. Tests give an engine, a stream or a
// pool a clock of their own, so that no test waits out a real time-out.
struct ScanClock {
    std::function<void(unsigned int ms)> sleep = Sleep;
    std::function<uint64_t()> tickMs = GetTickCount;
    std::function<int64_t()> wallSeconds = [] { return static_cast<int64_t>(time(nullptr)); };

    // This clock with every empty member back at its default.
    ScanClock Filled() const;
};
char* stristr(const char* str, const char* sub);
int getFreeMemory();

// Copies a text into a fixed-size field: at most srcSize bytes of src are
// read, the copy is cut to dstSize - 1 characters and always terminated. A
// NULL src copies as empty.
void CopyTextField(char* dst, size_t dstSize, const char* src, size_t srcSize = SIZE_MAX);
