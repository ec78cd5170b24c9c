/*
 * Checks the small helpers of ScanUtil.h, each test on its own with no shared state. stristr is
 * held against the C library's strcasestr, the sleep against the tick counter, and CopyTextField
 * against a buffer whose spare bytes reveal a write past the field.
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
    const StriCase cases[] = {
        {"HELLO WORLD", "world"},
        {"hello", ""},
        {"", "x"},
        {"", ""},
        {"ab", "abc"},
        {"aaab", "aab"},
        {"ScannerModel X100", "model x"},
        {"abcABCabc", "CAB"},
        {"mixed\xC3\xA9"
         "case",
         "\xC3\xA9"},
        {"no match here", "zzz"},
        {"tail", "AIL"},
        {"a", "A"},
    };
    for (const auto& c : cases) {
        // Both calls get the same haystack pointer, so equal results mean the same position, not
        // just equal text: "aaab" with "aab" must give hay + 1, and a miss must give NULL from
        // both.
        const char* ours = stristr(c.hay, c.needle);
        const char* ref = strcasestr(c.hay, c.needle);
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
    // The upper bound is wide so that a busy machine does not fail the test.
    EXPECT_LT(t1 - t0, 2000u);
}

TEST(FreeMemory, ReportsSomething)
{
    EXPECT_GT(getFreeMemory(), 0);
}

}  // namespace

namespace {

TEST(CopyTextField, CutsToBothSizesAndTerminates)
{
    struct Case {
        const char* src;
        size_t dstSize;
        size_t srcSize;
        const char* expect;
    } cases[] = {
        {"hello", 8, SIZE_MAX, "hello"}, {"hello", 4, SIZE_MAX, "hel"},  // cut to the field
        {"hello", 8, 2, "he"},                                           // source field shorter than its text
        {"", 8, SIZE_MAX, ""},           {nullptr, 8, SIZE_MAX, ""},     // NULL copies as empty
        {"x", 1, SIZE_MAX, ""},
    };
    for (const auto& c : cases) {
        char dst[16];
        // The 16-byte buffer is larger than the biggest dstSize (8), so dst[c.dstSize] is a valid
        // byte that still holds '#' if the copy stayed inside its field.
        memset(dst, '#', sizeof(dst));
        CopyTextField(dst, c.dstSize, c.src, c.srcSize);
        EXPECT_STREQ(dst, c.expect);
        EXPECT_EQ(dst[c.dstSize], '#');  // nothing written past the field
    }
    // A source without a terminator is read only up to its field size.
    const char unterminated[3] = {'a', 'b', 'c'};
    char dst[8];
    CopyTextField(dst, sizeof(dst), unterminated, sizeof(unterminated));
    EXPECT_STREQ(dst, "abc");
}

}  // namespace
