/*
 * Checks the printer and system tests of PrinterIdentity against expected answers. A parameterised
 * test runs each table row through the support test and the four family tests with the built-in
 * model tables, then compares the job-state flags. Two further tests use hand-made model tables
 * and temporary os-release files. The cases share the PPD environment variable, which selects the
 * PPD, and the global job state, so the table test sets up both before it asks anything.
 */
#include "PrinterIdentity.h"
#include "PsTestFiles.h"

#include "JobState.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using pstest::kPpdDir;

// Id("ZM2200") gives "MFG:Zarnel;CMD:PJL,PostScript;MDL:ZM2200;CLS:PRINTER;DES:Zarnel printer;".
// The CMD field parts maker and model, so a row matches only if its texts are looked up
// separately.
std::string Id(const char* model)
{
    return std::string("MFG:Zarnel;CMD:PJL,PostScript;MDL:") + model + ";CLS:PRINTER;DES:Zarnel printer;";
}

// The table rows fill this by position, so a change in the order of the fields changes the meaning
// of every row.
struct Expect {
    bool supported;
    unsigned char kq2275, vj5468;
    bool kq3307, kq5581, kq6634, kq8846;
};

struct Case {
    const char* name;
    const char* ppd;  // nullptr: no PPD
    // Empty means no device ID is at hand; the test then passes 0 as the query result and the
    // nickname decides.
    std::string deviceId;
    Expect expect;
};

// GoogleTest finds this overload through the namespace of Case, so it has to stay beside that
// type. Failure messages then show the case name instead of the raw bytes of the object.
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class PrinterIdentityTest : public ::testing::TestWithParam<Case> {};

}  // namespace

TEST_P(PrinterIdentityTest, SupportAndFamilies)
{
    const Case& c = GetParam();
    if (c.ppd != nullptr)
        setenv("PPD", (kPpdDir + c.ppd).c_str(), 1);
    else
        unsetenv("PPD");
    // The family tests raise their flags without lowering them, so a match from an earlier row
    // would otherwise still show in this one.
    g_jobState.Reset();
    PrinterIdentity identity;
    unsigned char query = c.deviceId.empty() ? 0 : 1;
    // Both start at 0 because isSupportPrinter writes nothing but 1 to them.
    unsigned char kq2275 = 0, vj5468 = 0;
    EXPECT_EQ(c.expect.supported, identity.isSupportPrinter(c.deviceId, query, kq2275, vj5468));
    EXPECT_EQ(c.expect.kq2275, kq2275);
    EXPECT_EQ(c.expect.vj5468, vj5468);
    EXPECT_EQ(c.expect.kq3307, identity.isKQ3307Printer(c.deviceId, query));
    EXPECT_EQ(c.expect.kq5581, identity.isKQ5581Printer(c.deviceId, query));
    EXPECT_EQ(c.expect.kq6634 ? 1 : 0, identity.isKQ6634Printer(c.deviceId, query));
    EXPECT_EQ(c.expect.kq8846, identity.isKQ8846Printer(c.deviceId, query));
    // The flags must agree with the answers just given. isKQ3307Printer records nothing in the job
    // state, so it has no line here.
    EXPECT_EQ(c.expect.kq5581 ? 1 : 0, g_jobState.iskq5581);
    EXPECT_EQ(c.expect.kq6634 ? 1 : 0, g_jobState.iskq6634);
    EXPECT_EQ(c.expect.kq8846 ? 1 : 0, g_jobState.iskq8846);
    unsetenv("PPD");
}

// Expect: supported, kq2275, vj5468, kq3307, kq5581, kq6634, kq8846.
INSTANTIATE_TEST_SUITE_P(
    Table, PrinterIdentityTest,
    ::testing::Values(
        // By device ID.
        Case{"KQ6634ById", "zr-other.ppd", Id("KQ6610 series"), {true, 0, 0, false, false, true, false}},
        Case{"OnlyByIdModel", "zr-other.ppd", Id("KQ6603 series"), {true, 0, 0, false, false, true, false}},
        Case{"KQ3307ById", "zr-other.ppd", Id("kq3307dn SERIES"), {true, 0, 0, true, false, false, false}},
        Case{"KQ5581ById", "zr-other.ppd", Id("KQ5583 series"), {true, 0, 0, false, true, false, false}},
        Case{"KQ8846ById", "zr-other.ppd", Id("KQ8846 series"), {true, 0, 0, false, false, false, true}},
        Case{"PlainRow", "zr-other.ppd", Id("ZM2200"), {true, 0, 0, false, false, false, false}},
        Case{"Kq2275Prefix", "zr-other.ppd", Id("KQ2293ADW series"), {true, 1, 0, false, false, false, false}},
        Case{"Vj5468ById", "zr-other.ppd", Id("VJ5468DN series"), {true, 0, 1, false, false, false, false}},
        Case{"OtherMaker",
             "zr-other.ppd",
             "MFG:Acme;CMD:PJL;MDL:KQ6610 series;CLS:PRINTER;",
             {false, 0, 0, false, false, false, false}},
        Case{"UnknownModel", "zr-other.ppd", Id("KQ9999 series"), {false, 0, 0, false, false, false, false}},
        // The device ID wins over a nickname of another supported model.
        Case{"IdBeatsNickname", "zr-kq3307.ppd", Id("KQ8830 series"), {true, 0, 0, false, false, false, true}},
        Case{"IdBeatsUnsupportedPpd",
             "zr-unsupported.ppd",
             Id("ZR1001 series"),
             {true, 0, 0, false, false, false, false}},
        // By nickname when no device ID is at hand.
        Case{"Kq2275ByNickname", "zr-kq2275.ppd", "", {true, 1, 0, false, false, false, false}},
        Case{"Vj5468ByNickname", "zr-vj5468.ppd", "", {true, 0, 1, false, false, false, false}},
        Case{"NicknameCaseIgnored", "zr-kq6634.ppd", "", {true, 0, 0, false, false, true, false}},
        Case{"Kq3307ByNickname", "zr-kq3307.ppd", "", {true, 0, 0, true, false, false, false}},
        Case{"Kq5581ByNickname", "zr-kq5581.ppd", "", {true, 0, 0, false, true, false, false}},
        Case{"Kq8846ByNickname", "zr-kq8846.ppd", "", {true, 0, 0, false, false, false, true}},
        Case{"OtherByNickname", "zr-other.ppd", "", {true, 0, 0, false, false, false, false}},
        Case{"UnsupportedNickname", "zr-unsupported.ppd", "", {false, 0, 0, false, false, false, false}},
        Case{"NoNickname", "zr-nonick.ppd", "", {false, 0, 0, false, false, false, false}},
        // No PPD: nothing is supported, whatever the device says.
        Case{"NoPpd", nullptr, Id("KQ6610 series"), {false, 0, 0, false, false, false, false}},
        Case{"NoPpdNoId", nullptr, "", {false, 0, 0, false, false, false, false}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(PrinterIdentity, Kq2275WordsAndFamiliesMayOverlapInOtherTables)
{
    // A model in the KQ2275 words and a family table both: the support test
    // flags KQ2275, the family test still answers for its own table.
    static const DeviceIdRow support[] = {{"MFG:Zarnel;", "MDL:AB100 series;", "CLS:PRINTER;"}};
    // The nickname differs from the device ID texts, so a match through the ID cannot be mistaken
    // for one by name.
    static const char supportNames[][64] = {"Zarnel AB100 Series PS"};
    static const char words[][64] = {"AB1"};
    static const char none[][64] = {""};
    static const DeviceIdRow family[] = {{"MFG:Zarnel;", "MDL:AB100 series;", "CLS:PRINTER;"}};
    // The count decides how much of an array is used: {none, 0} is an empty word list, although
    // the array behind it has one element.
    ModelTables tables = {{support, 1}, {supportNames, 1}, {words, 1}, {none, 0}, {}};
    // Families without device IDs get a null pointer with count 0, which MatchesAnyRow does not
    // dereference because its loop ends at once.
    for (FamilyTable& f : tables.families)
        f = {{nullptr, 0}, {none, 1}};
    tables.families[static_cast<size_t>(PrinterFamily::KQ6634)] = {{family, 1}, {none, 1}};
    // The device ID decides here, yet a PPD must still be open or both tests would answer false
    // before looking at it.
    setenv("PPD", (kPpdDir + "zr-other.ppd").c_str(), 1);
    // PrinterIdentity keeps a reference to the tables, so they have to outlive it.
    PrinterIdentity identity(tables);
    unsigned char kq2275 = 0, vj5468 = 0;
    EXPECT_TRUE(identity.isSupportPrinter(Id("AB100 series"), 1, kq2275, vj5468));
    // The word "AB1" is found inside "MDL:AB100 series;", since words match as parts of the text.
    EXPECT_EQ(1, kq2275);
    EXPECT_EQ(0, vj5468);
    EXPECT_TRUE(identity.IsFamilyPrinter(PrinterFamily::KQ6634, Id("AB100 series"), 1));
    EXPECT_FALSE(identity.IsFamilyPrinter(PrinterFamily::KQ8846, Id("AB100 series"), 1));
    unsetenv("PPD");
}

TEST(PrinterIdentity, SupportedSystems)
{
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/osrelXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    std::string path = std::string(dir) + "/os-release";
    struct Case {
        // The first content puts a NAME line ahead of PRETTY_NAME and the last has no PRETTY_NAME,
        // so both the skipping of other lines and the end of file without a find are covered.
        const char* content;
        bool supported;
    } cases[] = {
        {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", true},
        {"PRETTY_NAME=\"ubuntu 24.04 LTS\"\n", true},
        {"PRETTY_NAME=\"Fedora Linux 40\"\n", false},
        {"PRETTY_NAME=\"ALT Workstation 10\"\n", true},
        {"PRETTY_NAME=\"Debian\"\n", false},  // the words end with a blank
        {"NAME=Debian\n", false},
    };
    for (const Case& c : cases) {
        // Mode "w" empties the file, so nothing of the previous case is left behind.
        FILE* f = fopen(path.c_str(), "w");
        ASSERT_NE(nullptr, f);
        fputs(c.content, f);
        fclose(f);
        EXPECT_EQ(c.supported, PrinterIdentity::isSupportSystem(path.c_str())) << c.content;
    }
    // With the file gone fopen fails, which has to count as an unsupported system. The removal
    // also leaves the directory empty, as rmdir requires.
    remove(path.c_str());
    EXPECT_FALSE(PrinterIdentity::isSupportSystem(path.c_str()));
    rmdir(dir);
}
