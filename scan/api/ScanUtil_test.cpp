/*
 * Checks stristr against the C library's strcasestr, the tick counter against a real sleep, and
 * the memory query for a positive result.
 */
#include "ScanUtil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <strings.h>

namespace {

struct StriCase {
    const char* hay;
    const char* needle;
};

TEST(Stristr, AgreesWithStrcasestr)
{
    // The accented letter's bytes end their own literal because a hex escape takes every hex digit
    // that follows, and "ca" would be two more.
    const StriCase cases[] = {
        {"HELLO WORLD", "world"},
        {"hello", ""},
        {"", "x"},
        {"", ""},
        {"ab", "abc"},
        {"aaab", "aab"},
        {"ScannerModel X100", "model x"},
        {"abcABCabc", "CAB"},
        {"mixed\xC3\xA9" "case", "\xC3\xA9"},
        {"no match here", "zzz"},
        {"tail", "AIL"},
        {"a", "A"},
    };
    for (const auto& c : cases) {
        const char* ours = stristr(c.hay, c.needle);
        const char* ref = strcasestr(c.hay, c.needle);
        // Pointers are compared, not text, so the match position counts.
        EXPECT_EQ(ours, ref) << "hay=\"" << c.hay << "\" needle=\"" << c.needle << "\"";
    }
}

TEST(Stristr, EmptyNeedleReturnsHaystackItself)
{
    const char* hay = "anything";
    EXPECT_EQ(stristr(hay, ""), hay);
}

TEST(TickCount, SleepIsMeasuredOnMonotonicClock)
{
    uint64_t t0 = GetTickCount();
    Sleep(50);
    uint64_t t1 = GetTickCount();
    EXPECT_GE(t1 - t0, 50u);
    EXPECT_LT(t1 - t0, 2000u);
}

TEST(FreeMemory, ReportsSomething)
{
    EXPECT_GT(getFreeMemory(), 0);
}

} // namespace
