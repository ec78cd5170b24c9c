/*
 * Compares the filter's result with fixed texts, then with each of the 256 single-byte strings.
 */
#include "JobText.h"

#include <gtest/gtest.h>

TEST(JobText, RemovesEveryControlByte)
{
    // Printable parts of a command stay as ordinary text once ESC or CR LF is gone. The text with
    // a zero byte needs its explicit length of 3, or it would end after the first letter.
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"\x1b%-12345X@PJL ENTER LANGUAGE=PCL", "%-12345X@PJL ENTER LANGUAGE=PCL"},
        {"report\r\n@PJL SET COPIES=99", "report@PJL SET COPIES=99"},
        {std::string("a\0b", 3), "ab"},
        {"tab\there\x7f\x01\x1f", "tabhere"},
        {"Zo\xC3\xAB \xE5\xA0\xB1\xE5\x91\x8A", "Zo\xC3\xAB \xE5\xA0\xB1\xE5\x91\x8A"},
        {"plain text (1).pdf", "plain text (1).pdf"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.out, JobText::WithoutControlBytes(c.in)) << c.in;
    for (int c = 0; c < 256; ++c) {
        std::string one(1, static_cast<char>(c));
        bool control = c < 0x20 || c == 0x7f;
        EXPECT_EQ(control ? "" : one, JobText::WithoutControlBytes(one)) << c;
    }
}
