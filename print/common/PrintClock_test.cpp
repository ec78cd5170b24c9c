/*
 * Checks which clock is in force as JobClock scopes open and close, how a half-filled clock is
 * completed, and the conversion to local time. Fixed times make the installed clock recognizable
 * by its value.
 */
#include "PrintClock.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

TEST(PrintClock, JobClockInstallsAndRestoresInNestedScopes)
{
    const std::time_t before = time(nullptr);
    EXPECT_GE(PrintClock::Job().now(), before);
    {
        PrintClock::JobClock outer(PrintClock::Fixed(1000));
        EXPECT_EQ(1000, PrintClock::Job().now());
        {
            PrintClock::JobClock inner(PrintClock::Fixed(2000));
            EXPECT_EQ(2000, PrintClock::Job().now());
        }
        // Leaving the inner scope must bring back the outer clock, not the system clock.
        EXPECT_EQ(1000, PrintClock::Job().now());
    }
    EXPECT_GE(PrintClock::Job().now(), before);
}

TEST(PrintClock, UnsetMembersComeFromTheSystemClock)
{
    unsigned slept = 0;
    PrintClock c;
    // Only the pause is set; it adds up the request, so the 10000 ms below cost no real time.
    c.sleepMs = [&](unsigned ms) { slept += ms; };
    PrintClock::JobClock job(c);
    PrintClock::Job().sleepMs(10000);
    EXPECT_EQ(10000u, slept);
    // Two direct readings bracket the clock's value, since the exact second cannot be predicted.
    const std::time_t before = time(nullptr);
    const std::time_t now = PrintClock::Job().now();
    EXPECT_GE(now, before);
    EXPECT_LE(now, time(nullptr));

    // The system pause lasts its time.
    const auto start = std::chrono::steady_clock::now();
    PrintClock::System().sleepMs(20);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}

TEST(PrintClock, LocalNowIsTheLocalTimeOfNow)
{
    const std::time_t at = 1767225600 + 3 * 3600 + 25 * 60;
    struct tm expected {};
    // The expected fields come from the same conversion, so the test holds in whatever time zone
    // it runs.
    localtime_r(&at, &expected);
    const struct tm local = PrintClock::Fixed(at).LocalNow();
    EXPECT_EQ(expected.tm_year, local.tm_year);
    EXPECT_EQ(expected.tm_mon, local.tm_mon);
    EXPECT_EQ(expected.tm_mday, local.tm_mday);
    EXPECT_EQ(expected.tm_hour, local.tm_hour);
    EXPECT_EQ(expected.tm_min, local.tm_min);
}

}  // namespace
