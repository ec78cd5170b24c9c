/*
 * Checks the text helpers against literal inputs and results. Table-driven cases cover time texts
 * and percent-decoding, while single expectations cover tails, prefixes, case folding and hex
 * digits. The two Getsubtext tests depend on the process-wide locale, so each sets the one it
 * needs first, because the same bytes take a different path in each.
 */
#include "TextUtil.h"

#include <gtest/gtest.h>

#include <clocale>

TEST(TextUtil, GetMinutes)
{
    // The first piece counts as hours and the last as minutes, so "2" gives 2*60+2 = 122 and
    // "1:2:3" gives 1*60+3 = 63, the middle piece being ignored. An empty text still succeeds with
    // 0; just the null pointer below fails, leaving out untouched.
    struct Case {
        const char* text;
        const char* minutes;
    } cases[] = {
        {"1:30", "90"}, {"2", "122"}, {"0:05", "5"}, {"23:59", "1439"}, {"1:2:3", "63"}, {"", "0"},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(1, GetMinutes(c.text, out)) << c.text;
        EXPECT_EQ(c.minutes, out) << c.text;
    }
    std::string out = "unchanged";
    EXPECT_EQ(0, GetMinutes(nullptr, out));
    EXPECT_EQ("unchanged", out);
}

TEST(TextUtil, GetsubtextCountsCharactersInUtf8Locale)
{
    ASSERT_NE(nullptr, std::setlocale(LC_ALL, "C.UTF-8"));
    // 25 characters, 5 of them two bytes long: the last 20 characters.
    const std::string name = "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\xA9\xC3\xA8"
                             "abcdefghijklmnopqrst";
    EXPECT_EQ("abcdefghijklmnopqrst", Getsubtext(20, name));
    // The count is in characters, not bytes: 21 characters come back as 22 bytes, since the
    // leading one takes two.
    EXPECT_EQ("\xC3\xA8"
              "abcdefghijklmnopqrst",
              Getsubtext(21, name));
    EXPECT_EQ(name, Getsubtext(100, name));
    // A one-character result falls back to the byte tail.
    EXPECT_EQ("xyz", Getsubtext(1, "xyz"));
    // A long title keeps its end, not the end of its first 1023 characters.
    std::string longTitle(3000, 'a');
    longTitle += "END";
    EXPECT_EQ("aaEND", Getsubtext(5, longTitle));
    // Puts back the locale for later tests in the same process.
    std::setlocale(LC_ALL, "C");
}

TEST(TextUtil, GetsubtextFallsBackToByteTailOnCharacterBoundary)
{
    ASSERT_NE(nullptr, std::setlocale(LC_ALL, "C"));
    // Not convertible in the C locale: the last 48 bytes, but never half a
    // UTF-8 character at the start.
    std::string text(11, 'x');
    // The text has 11 + 60 + 1 = 72 bytes, so a 48-byte tail would begin at offset 24, on the
    // second byte of a pair. The start moves on to offset 25, which leaves 47 bytes.
    for (int i = 0; i < 30; ++i)
        text += "\xC3\xA4";
    text += "Z";
    std::string tail = Getsubtext(20, text);
    EXPECT_EQ(47u, tail.size());
    EXPECT_EQ(text.substr(text.size() - 47), tail);
    EXPECT_EQ("short", Getsubtext(20, "short"));
}

TEST(TextUtil, PrefixAndSuffix)
{
    EXPECT_TRUE(isbeginwith("socket://host", "SOCKET:", true));
    EXPECT_FALSE(isbeginwith("socket://host", "SOCKET:", false));
    EXPECT_FALSE(isbeginwith("ab", "abc", true));
    EXPECT_FALSE(isbeginwith("", "a", true));
    EXPECT_FALSE(isbeginwith(nullptr, "a", true));
    EXPECT_TRUE(isendwith("Zarnel KQ1 Series PS", " series ps", true));
    EXPECT_FALSE(isendwith("Zarnel KQ1 Series PS", " series ps", false));
    // A suffix longer than the text is no match, and neither is an empty one.
    EXPECT_FALSE(isendwith("PS", "x PS", true));
    EXPECT_FALSE(isendwith("abc", "", true));
}

TEST(TextUtil, CaseHelpers)
{
    EXPECT_EQ("my queue-1", strToLower("My QUEUE-1"));
    EXPECT_TRUE(ContainsNoCase("abc%-12345xdef", "%-12345X"));
    EXPECT_FALSE(ContainsNoCase("abc", "abcd"));
    EXPECT_EQ(2u, FindNoCase("xxAbAb", "ab"));
    // The search start is inclusive and lies past the match at 2, so the next one at 4 is found.
    EXPECT_EQ(4u, FindNoCase("xxAbAb", "ab", 3));
    EXPECT_TRUE(EqualsNoCase("True", "tRUE"));
    EXPECT_FALSE(EqualsNoCase("True", "Tru"));
}

TEST(TextUtil, HexAndUrlCoding)
{
    EXPECT_EQ(0, hex2dec('0'));
    EXPECT_EQ(9, hex2dec('9'));
    EXPECT_EQ(10, hex2dec('a'));
    EXPECT_EQ(15, hex2dec('F'));
    EXPECT_EQ(-1, hex2dec('g'));
    EXPECT_EQ('A', dec2hex(10));
    // Values above 15 give the byte 255; the cast keeps the comparison right where char is signed.
    EXPECT_EQ(static_cast<char>(255), dec2hex(16));

    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"queue%20a", "queue a"},
        {"/printers/My%20Queue", "/printers/My Queue"},
        {"%41%62c", "Abc"},
        {"100%", "100%"},    // '%' at the end stays
        {"50%2", "50%2"},    // one digit only
        {"a%zzb", "a%zzb"},  // no hex digits
        {"%e2%82%ac", "\xE2\x82\xAC"},
    };
    for (const Case& c : cases) {
        std::string text = c.in;
        urldecode(text);
        EXPECT_EQ(c.out, text) << c.in;
    }
    // Encoding writes uppercase hex digits, and decoding the result must restore the original
    // text.
    std::string text = "My Queue/a.b~";
    urlencode(text);
    EXPECT_EQ("My%20Queue/a.b%7E", text);
    urldecode(text);
    EXPECT_EQ("My Queue/a.b~", text);
}
