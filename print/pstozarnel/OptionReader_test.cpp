/*
 * Checks how OptionReader settles a job's options from the option text and, where the text leaves
 * them open, from the PPD named by the PPD environment variable. The test class points that
 * variable at one PPD before each test and unsets it afterwards, so a test may switch or unset it
 * without affecting the next. Many expected results rest on the defaults in those PPDs and change
 * with them. Most tests run a table of cases through one method and print the option text of a
 * failing case.
 */
#include "OptionReader.h"
#include "PsTestFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using pstest::kPpdDir;

// The fixture PPDs: LockedPinPrint defaults to False, TimePrint to True,
// PrintTimeH to 2, PinNum1 to 4; Booklet is True only in zr-kq2275.ppd.
class OptionReaderTest : public ::testing::Test {
protected:
    // The last argument of setenv allows overwriting, so a test can call this again midway to
    // change to another PPD.
    void UsePpd(const char* name) { setenv("PPD", (kPpdDir + name).c_str(), 1); }
    void SetUp() override { UsePpd("zr-other.ppd"); }
    void TearDown() override { unsetenv("PPD"); }
};

}  // namespace

// "noX" beats "X=True" in either order, which is why both orders are listed. Among plain values
// the later one counts.
TEST_F(OptionReaderTest, SwitchForm)
{
    struct Case {
        const char* options;
        const char* name;
        bool on;
    } cases[] = {
        {"LockedPinPrint", "LockedPinPrint", true},
        {"LockedPinPrint=True", "LockedPinPrint", true},
        {"lockedpinprint=on", "LockedPinPrint", true},
        {"LockedPinPrint=YES media=A4", "LockedPinPrint", true},
        {"LockedPinPrint=False", "LockedPinPrint", false},
        {"LockedPinPrint=off", "LockedPinPrint", false},
        {"LockedPinPrint=No", "LockedPinPrint", false},
        {"noLockedPinPrint", "LockedPinPrint", false},
        {"noLockedPinPrint LockedPinPrint=True", "LockedPinPrint", false},
        {"LockedPinPrint=True NOLOCKEDPINPRINT", "LockedPinPrint", false},
        {"LockedPinPrint=False LockedPinPrint=True", "LockedPinPrint", true},  // the last value wins
        {"media=A4", "LockedPinPrint", false},                                 // PPD default False
        {"LockedPinPrint=maybe", "LockedPinPrint", false},                     // PPD default decides
        {"XLockedPinPrint=True", "LockedPinPrint", false},                     // another option
        {"", "TimePrint", true},                                               // PPD default True
        {"TimePrint=False", "TimePrint", false},
        {"noTimePrint", "TimePrint", false},
        {"TimePrint=bogus", "TimePrint", true},
        {"", "BorderlessPrint", false},  // not in the PPD
        {"BorderlessPrint", "BorderlessPrint", true},
    };
    // EXPECT_EQ does not stop at a failure, so one run reports each wrong row.
    for (const Case& c : cases)
        EXPECT_EQ(c.on, OptionReader::GetSwitchOption(c.options, c.name)) << c.options << " / " << c.name;
    // Null text gives false although the PPD default of TimePrint is True; the empty string in the
    // table gives true for the same option.
    EXPECT_FALSE(OptionReader::GetSwitchOption(nullptr, "TimePrint"));
}

TEST_F(OptionReaderTest, SwitchFormWithoutPpd)
{
    // Without a PPD there is no default to fall back on, so empty text now means off, while an
    // option named in the text still counts.
    unsetenv("PPD");
    EXPECT_FALSE(OptionReader::GetSwitchOption("", "TimePrint"));
    EXPECT_TRUE(OptionReader::GetSwitchOption("TimePrint", "TimePrint"));
}

TEST_F(OptionReaderTest, ValueForm)
{
    struct Case {
        const char* options;
        const char* name;
        const char* value;
    } cases[] = {
        {"media=A4 PrintTimeH=7", "PrintTimeH", "7"},  // value runs to the end
        {"PrintTimeH=7 PrintTimeM=30", "PrintTimeH", "7"},
        {"printtimeh=11 x=y", "PrintTimeH", "11"},
        {"media=A4", "PrintTimeH", "2"},  // PPD default
        {"PinNum1=9", "PinNum1", "9"},
        {"", "PinNum1", "4"},
        {"PageSize=A4_MAX Duplex=None", "PageSize", "A4_MAX"},
        {"PrintTimeM=5", "PrintTimeM", "5"},
        {"", "PrintTimeM", ""},  // neither option nor PPD
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.value, OptionReader::GetValueOption(c.options, c.name)) << c.options << " / " << c.name;
}

TEST_F(OptionReaderTest, ParsedForm)
{
    // One string serves all calls; after the failing ones only the return value is checked, not
    // what the string holds.
    std::string value;
    EXPECT_TRUE(OptionReader::GetParsedOption("media=A4 feededge=ShortEdge", "FeedEdge", value));
    EXPECT_EQ("ShortEdge", value);
    // Two spellings that differ only in case are one option, and the later value, Letter, replaces
    // A4.
    EXPECT_TRUE(OptionReader::GetParsedOption("PageSize=A4 pagesize=Letter", "PageSize", value));
    EXPECT_EQ("Letter", value);
    EXPECT_FALSE(OptionReader::GetParsedOption("media=A4", "Duplex", value));
    EXPECT_FALSE(OptionReader::GetParsedOption(nullptr, "Duplex", value));
}

TEST_F(OptionReaderTest, CollateAsked)
{
    // "uncollated-copies" contains "collated-copies", so a search for that shorter text alone
    // would accept the wrong handling. An explicit Collate=False also outweighs a handling that
    // asks for collated copies.
    struct Case {
        const char* options;
        bool asked;
    } cases[] = {
        {"Collate", true},
        {"Collate=True", true},
        {"collate=on media=A4", true},
        {"Collate=False", false},
        {"noCollate", false},
        {"noCollate Collate=True", false},
        {"multiple-document-handling=separate-documents-collated-copies", true},
        {"multiple-document-handling=separate-documents-uncollated-copies", false},
        {"Collate=False multiple-document-handling=separate-documents-collated-copies", false},
        {"media=A4", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.asked, OptionReader::IsCollateAsked(c.options)) << c.options;
}

TEST_F(OptionReaderTest, SelectOption)
{
    std::string out;
    OptionReader::GetSelectOption("PinNum1", out);
    EXPECT_EQ("4", out);
    // Cleared because a missing option leaves the string as it was; without this the "4" from the
    // first call would still be there.
    out.clear();
    OptionReader::GetSelectOption("NoSuchOption", out);
    EXPECT_EQ("", out);
    unsetenv("PPD");
    OptionReader::GetSelectOption("PinNum1", out);
    EXPECT_EQ("", out);
}

TEST_F(OptionReaderTest, Duplex)
{
    struct Case {
        const char* options;
        int result;
    } cases[] = {
        {"Duplex=None", 0},         {"Duplex=DuplexNoTumble", 1}, {"Duplex=DuplexTumble", 2},
        {"duplex=duplextumble", 2}, {"Duplex=Other", 3},          {"media=A4", -1},
    };
    for (const Case& c : cases) {
        ParsedOptions record;
        EXPECT_EQ(c.result, OptionReader::isDuplexPrint(c.options, &record)) << c.options;
        // The caller's record is still empty after the call, whichever result came back.
        EXPECT_EQ(0u, record.count());
    }
    EXPECT_EQ(-1, OptionReader::isDuplexPrint(nullptr, nullptr));
}

TEST_F(OptionReaderTest, BookletHoldAndStdinCopy)
{
    ParsedOptions record;
    EXPECT_TRUE(OptionReader::isMakeBooklet("Booklet=True", &record));
    EXPECT_FALSE(OptionReader::isMakeBooklet("Booklet=False", &record));
    EXPECT_FALSE(OptionReader::isMakeBooklet("media=A4", &record));
    EXPECT_TRUE(OptionReader::isHoldPrint("HoldPrint=true", &record));
    EXPECT_FALSE(OptionReader::isHoldPrint("", &record));

    // The copy is expected only when Booklet is on and the final content type is PostScript; the
    // next checks change one of the two at a time.
    setenv("FINAL_CONTENT_TYPE", "application/vnd.cups-postscript", 1);
    EXPECT_TRUE(OptionReader::isNeedCopyStdinData("Booklet=True", &record));
    EXPECT_FALSE(OptionReader::isNeedCopyStdinData("Booklet=False", &record));
    setenv("FINAL_CONTENT_TYPE", "application/PDF", 1);
    EXPECT_FALSE(OptionReader::isNeedCopyStdinData("Booklet=True", &record));
    unsetenv("FINAL_CONTENT_TYPE");
    EXPECT_FALSE(OptionReader::isNeedCopyStdinData(nullptr, &record));

    EXPECT_EQ(0, OptionReader::checkOptionKey(""));  // PPD default False
    EXPECT_EQ(1, OptionReader::checkOptionKey("Booklet"));
    EXPECT_EQ(0, OptionReader::checkOptionKey("noBooklet"));
    // The same question under a PPD whose Booklet default is True: text without Booklet now gives
    // 1, and an explicit False still gives 0.
    UsePpd("zr-kq2275.ppd");  // PPD default True
    EXPECT_EQ(1, OptionReader::checkOptionKey("media=A4"));
    EXPECT_EQ(0, OptionReader::checkOptionKey("Booklet=False"));
}
