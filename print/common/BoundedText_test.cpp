/*
 * Drives the text helpers with an 8-byte buffer and 15-byte fields, sized so that the cuts and the
 * missing terminator matter.
 */
#include "BoundedText.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(BoundedText, CopyAppendPrependStayWithinTheBuffer)
{
    char buf[8];
    BoundedText::Copy(buf, sizeof buf, "abcdefghijk");
    EXPECT_STREQ(buf, "abcdefg");
    BoundedText::Copy(buf, sizeof buf, "ab");
    BoundedText::Append(buf, sizeof buf, "cdefghij");
    EXPECT_STREQ(buf, "abcdefg");
    BoundedText::Copy(buf, sizeof buf, "xyz");
    // Seven characters fit: the 5 new ones go in whole and only 2 of the old 3 remain, so the cut
    // falls on the old text.
    BoundedText::Prepend(buf, sizeof buf, "12345");
    EXPECT_STREQ(buf, "12345xy");
    BoundedText::Copy(buf, sizeof buf, nullptr);
    EXPECT_STREQ(buf, "");
}

TEST(BoundedText, ContainsNoCaseAndFieldEquals)
{
    EXPECT_TRUE(BoundedText::ContainsNoCase("a=1 notonermode", "TonerMode"));
    EXPECT_FALSE(BoundedText::ContainsNoCase("a=1 Toner", "TonerMode"));
    EXPECT_FALSE(BoundedText::ContainsNoCase(nullptr, "x"));

    // The 15 characters fill the array and leave no zero byte, so the field's end comes from its
    // size alone.
    const char field[15] = {'C', 'h', 'i', 'n', 'a', 'E', 'l', 'e', 'c', 't', 'r', 'o', 'n', 'i', 'c'};
    EXPECT_TRUE(BoundedText::FieldEquals(field, sizeof field, "ChinaElectronic"));
    EXPECT_FALSE(BoundedText::FieldEquals(field, sizeof field, "ChinaElectronicX"));
    EXPECT_FALSE(BoundedText::FieldEquals(field, sizeof field, "ChinaElectroni"));
    const char a4[15] = "A4";
    EXPECT_TRUE(BoundedText::FieldEquals(a4, sizeof a4, "A4"));
    // Unlike ContainsNoCase, the field comparison respects case.
    EXPECT_FALSE(BoundedText::FieldEquals(a4, sizeof a4, "a4"));
}

}  // namespace
