/*
 * Small helpers for timing, text and memory that keep no state of their own between calls. Sleep
 * and GetTickCount go straight to the system, while ScanClock::Filled completes a partly set clock
 * so its callbacks can be replaced singly. Only the memory query writes to the log.
 */
#include "ScanUtil.h"

#include "ScanLog.h"

#include <sys/sysinfo.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>

void Sleep(unsigned int ms)
{
    struct timespec ts;
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    // nanosleep stores the unslept remainder in ts, so a signal resumes the wait instead of
    // restarting it.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

uint64_t GetTickCount()
{
    struct timespec ts;
    // Monotonic time ignores wall clock changes, so differences between two ticks stay valid.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

ScanClock ScanClock::Filled() const
{
    ScanClock c = *this;
    const ScanClock system;
    if (!c.sleep)
        c.sleep = system.sleep;
    if (!c.tickMs)
        c.tickMs = system.tickMs;
    if (!c.wallSeconds)
        c.wallSeconds = system.wallSeconds;
    return c;
}

char* stristr(const char* str, const char* sub)
{
    // Without this, an empty sub in an empty str would return null.
    if (*sub == '\0')
        return const_cast<char*>(str);
    for (const char* start = str; *start != '\0'; ++start) {
        // toupper is undefined for negative char values, hence unsigned bytes.
        const unsigned char* a = reinterpret_cast<const unsigned char*>(start);
        const unsigned char* b = reinterpret_cast<const unsigned char*>(sub);
        while (*a != '\0' && *b != '\0' && toupper(*a) == toupper(*b)) {
            ++a;
            ++b;
        }
        if (*b == '\0')
            return const_cast<char*>(start);
    }
    return nullptr;
}

int getFreeMemory()
{
    struct sysinfo s_info;
    int error = sysinfo(&s_info);
    // Callers see a failed query as 0 MB free.
    if (error != 0) {
        scani_debug_msg("%s: error=%d\n", __func__, error);
        return 0;
    }
    scani_debug_msg("%s: sizeof(s_info)=%lu\n, mem_unit=%lu, freeram=%lu, freeswap=%lu\n", __func__,
                    static_cast<unsigned long>(sizeof(s_info)), static_cast<unsigned long>(s_info.mem_unit),
                    static_cast<unsigned long>(s_info.freeram), static_cast<unsigned long>(s_info.freeswap));
    // Counts are in mem_unit bytes: 262144 units of 4096 give 1024 MB.
    double mb = static_cast<double>(s_info.freeram) / 1048576.0 * s_info.mem_unit +
                static_cast<double>(s_info.freeswap) / 1048576.0 * s_info.mem_unit;
    int freeMemory = static_cast<int>(mb);
    scani_debug_msg("current memory left: %dM\n", freeMemory);
    scani_debug_msg("<--getFreeMemory(freeMemory=%d)\n", freeMemory);
    return freeMemory;
}

void CopyTextField(char* dst, size_t dstSize, const char* src, size_t srcSize)
{
    if (dstSize == 0)
        return;
    // src may lack a terminator within srcSize; sizes 20 into 8 copy at most 7 bytes.
    size_t limit = srcSize < dstSize - 1 ? srcSize : dstSize - 1;
    size_t n = src != nullptr ? strnlen(src, limit) : 0;
    if (n > 0)
        memcpy(dst, src, n);
    dst[n] = '\0';
}
