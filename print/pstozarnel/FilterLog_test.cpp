#include "FilterLog.h"

#include <gtest/gtest.h>

TEST(FilterLog, MasksPinValues)
{
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"PinNum1=1 PinNum2=2 PinNum3=3 PinNum4=4", "PinNum1=**** PinNum2=**** PinNum3=**** PinNum4=****"},
        {"media=A4 pinnum2=5 LockedPinPrint", "media=A4 pinnum2=**** LockedPinPrint"},
        {"  Collate=True  ", "  Collate=True  "},
        {"PinNum1", "PinNum1"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.out, FilterLog::MaskOptions(c.in)) << c.in;
    EXPECT_EQ("****", FilterLog::MaskValue("PinNum3", "8"));
    EXPECT_EQ("A4", FilterLog::MaskValue("PageSize", "A4"));
}

TEST(FilterLog, EscapesControlBytes)
{
    EXPECT_EQ("title\\x0AERROR: x\\x0D\\x1B\\x7F", FilterLog::Escape("title\nERROR: x\r\x1b\x7f"));
    EXPECT_EQ("plain \xC3\xA4", FilterLog::Escape("plain \xC3\xA4"));
}
