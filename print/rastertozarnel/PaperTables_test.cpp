/*
 * These tests check the paper tables, the model lists and the choice of a page-language dialect.
 * Page sizes in points are turned into row indexes and printer codes, and the tables are walked up
 * to their end marker and compared with each other and with libcups' media data. The dialect tests
 * then go from a model name, or from the keyword in a fixture PPD, to the platform value and
 * table. The build setting gFilterBuild is shared by the whole program, so tests that change it
 * put Standard back before they finish.
 */
#include "DialectChoice.h"
#include "PaperTables.h"
#include "PrinterModels.h"

#include <cups/cups.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

// ChinaElectronic has exactly 15 letters and fills strPageSize with no terminating zero. The
// length is therefore bounded by the field size; a plain string conversion would read on past the
// row.
std::string BoundedName(const PAPER_SIZE_INFO& row)
{
    return std::string(row.strPageSize, strnlen(row.strPageSize, sizeof row.strPageSize));
}

// A row of -1 stands for a custom size, and its code is then not compared. lefForced is true just
// for the 421-point width that makes the lookup set longEdgeFeed.
struct LookupCase {
    const char* what;
    const PAPER_SIZE_INFO* table;
    uint32_t w, h;
    int row, code;
    bool lefForced;
};

TEST(PaperTables, PageSizeToRowAndCode)
{
    const PAPER_SIZE_INFO* zStd = PaperSizeArray_ZR5200_ZRM7400(FilterBuild::Standard);
    const PAPER_SIZE_INFO* zB = PaperSizeArray_ZR5200_ZRM7400(FilterBuild::B);
    // The expected rows are positions in the tables, so inserting or moving a row changes these
    // numbers. For instance 595 x 842 is row 2 with code 1 on the C MFP table, but row 1 with code
    // 9 on the M table.
    const LookupCase cases[] = {
        {"A5 by size", gPaperSizeArray_KQ9073, 420, 595, 0, 6, false},
        {"A5 rounded width", gPaperSizeArray_KQ9073, 421, 595, 0, 6, true},
        {"A5 rounded width on Z", zStd, 421, 595, 0, 11, true},
        {"Letter on C", gPaperSizeArray_KQ9073, 612, 792, 1, 0, false},
        {"Legal on C", gPaperSizeArray_KQ9073, 612, 1008, 19, 2, false},
        {"duplicate B6 takes the first", gPaperSizeArray_KQ9073, 354, 499, 6, 31, false},
        {"A4 on C MFP", gPaperSizeArray_KQ9073MFP, 595, 842, 2, 1, false},
        {"Legal on C MFP", gPaperSizeArray_KQ9073MFP, 612, 1008, 18, 2, false},
        {"A4 on Z", zStd, 595, 842, 1, 1, false},
        {"ChinaElectronic standard build", zStd, 397, 680, 23, 77, false},
        {"ChinaElectronic second build", zB, 397, 680, -1, -1, false},
        {"B6 on Z second build", zB, 354, 499, 22, 28, false},
        {"A4 on M", gPaperSizeArray_ZR4100_ZRM8300, 595, 842, 1, 9, false},
        {"Oficio on M", gPaperSizeArray_ZR4100_ZRM8300, 612, 972, 18, 269, false},
        {"custom size", gPaperSizeArray_ZR4100_ZRM8300, 500, 700, -1, -1, false},
        {"swapped A4 is custom", gPaperSizeArray_KQ9073, 842, 595, -1, -1, false},
        {"no table", nullptr, 595, 842, -1, -1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starting at 0 shows both results: the rounded A5 width must turn it into 1, and other
        // sizes must leave it at 0.
        int lef = 0;
        int row = GetPaperArrayIndex(c.w, c.h, c.table, &lef);
        EXPECT_EQ(row, c.row);
        // With -1 the index would point before the table, and in the last case there is no table
        // at all.
        if (row >= 0) {
            EXPECT_EQ(c.table[row].fwPaperNum, c.code);
        }
        EXPECT_EQ(lef, c.lefForced ? 1 : 0);
    }
}

TEST(PaperTables, TableShapesAndBuildDifferences)
{
    // The counts leave out the end marker. The Standard table has 24 rows and the B table 23, the
    // difference being the ChinaElectronic row.
    EXPECT_EQ(PaperTableRows(gPaperSizeArray_KQ9073), 24u);
    EXPECT_EQ(PaperTableRows(gPaperSizeArray_KQ9073MFP), 23u);
    EXPECT_EQ(PaperTableRows(gPaperSizeArray_ZR5200_ZRM7400_Standard), 24u);
    EXPECT_EQ(PaperTableRows(gPaperSizeArray_ZR5200_ZRM7400_B), 23u);
    EXPECT_EQ(PaperTableRows(gPaperSizeArray_ZR4100_ZRM8300), 23u);

    const PAPER_SIZE_INFO* tables[] = {gPaperSizeArray_KQ9073, gPaperSizeArray_KQ9073MFP,
                                       gPaperSizeArray_ZR5200_ZRM7400_Standard, gPaperSizeArray_ZR5200_ZRM7400_B,
                                       gPaperSizeArray_ZR4100_ZRM8300};
    for (const PAPER_SIZE_INFO* t : tables) {
        // A5 has to stay the first row, because the lookup answers 421 x 595 with row 0.
        EXPECT_TRUE(BoundedName(t[0]) == "A5");
        for (size_t i = 0; t[i].cupsPaperW != -1; ++i) {
            // The screening works on whole bytes of eight pixels.
            EXPECT_EQ(t[i].fwPaperW % 8, 0) << BoundedName(t[i]);
            EXPECT_GT(t[i].fwPaperH, 0);
        }
    }

    // The second build: no ChinaElectronic row, five heights one larger.
    const PAPER_SIZE_INFO* a = gPaperSizeArray_ZR5200_ZRM7400_Standard;
    const PAPER_SIZE_INFO* b = gPaperSizeArray_ZR5200_ZRM7400_B;
    std::set<std::string> taller;
    // 23 is the number of rows in the B table, so the loop covers what both builds share. Row 23
    // is ChinaElectronic in one table and the end marker in the other.
    for (size_t i = 0; i < 23; ++i) {
        // A name mismatch ends the test, since from there on the comparisons would set different
        // papers against each other.
        ASSERT_EQ(BoundedName(a[i]), BoundedName(b[i]));
        EXPECT_EQ(a[i].fwPaperNum, b[i].fwPaperNum);
        EXPECT_EQ(a[i].fwPaperW, b[i].fwPaperW);
        // Heights may differ, but just by one pixel; the names collected here must then be exactly
        // the five expected ones.
        if (b[i].fwPaperH != a[i].fwPaperH) {
            EXPECT_EQ(b[i].fwPaperH, a[i].fwPaperH + 1);
            taller.insert(BoundedName(b[i]));
        }
    }
    EXPECT_EQ(taller, (std::set<std::string>{"B5", "EnvDL", "Big32K", "EnvC6", "ZL"}));
    EXPECT_EQ(BoundedName(a[23]), "ChinaElectronic");
    // Comparing 15 raw bytes shows that the name takes up the whole field and leaves no room for a
    // terminator.
    EXPECT_EQ(memcmp(a[23].strPageSize, "ChinaElectronic", 15), 0);

    // The overload without an argument follows gFilterBuild at the time of the call. Ending with
    // Standard leaves the setting as the later tests expect it.
    gFilterBuild = FilterBuild::B;
    EXPECT_EQ(PaperSizeArray_ZR5200_ZRM7400(), gPaperSizeArray_ZR5200_ZRM7400_B);
    gFilterBuild = FilterBuild::Standard;
    EXPECT_EQ(PaperSizeArray_ZR5200_ZRM7400(), gPaperSizeArray_ZR5200_ZRM7400_Standard);
}

// Independent check of the point sizes: libcups' own media database.
TEST(PaperTables, PointSizesAgreeWithCupsMediaDatabase)
{
    const char* names[] = {"A4",    "A5",    "A6",    "Letter",     "Legal",   "Executive",
                           "EnvDL", "EnvC5", "EnvC6", "EnvMonarch", "Postcard"};
    const PAPER_SIZE_INFO* tables[] = {gPaperSizeArray_KQ9073, gPaperSizeArray_KQ9073MFP,
                                       gPaperSizeArray_ZR5200_ZRM7400_Standard, gPaperSizeArray_ZR4100_ZRM8300};
    for (const char* name : names) {
        pwg_media_t* m = pwgMediaForPPD(name);
        ASSERT_NE(m, nullptr) << name;
        // libcups gives media sizes in hundredths of a millimetre, 2540 to the inch. A4 is 21000 x
        // 29700, which gives 595.28 x 841.89 points and rounds to 595 x 842.
        long w = lround(m->width * 72.0 / 2540.0);
        long h = lround(m->length * 72.0 / 2540.0);
        for (const PAPER_SIZE_INFO* t : tables) {
            // Without this flag a table that lacks the name would pass, as no comparison would
            // run. The loop does not stop at a match, so a name that occurs twice is compared both
            // times.
            bool found = false;
            for (size_t i = 0; t[i].cupsPaperW != -1; ++i) {
                if (BoundedName(t[i]) == name) {
                    found = true;
                    EXPECT_EQ(t[i].cupsPaperW, w) << name;
                    EXPECT_EQ(t[i].cupsPaperH, h) << name;
                }
            }
            EXPECT_TRUE(found) << name;
        }
    }
}

TEST(PrinterModels, ListsAndGroups)
{
    // One set serves both lists, so a failed insert shows a repeat within a list as well as a name
    // that stands in both.
    std::set<std::string> seen;
    for (const char* n : gPlatformModelNames) {
        ASSERT_NE(n, nullptr);
        EXPECT_TRUE(seen.insert(n).second) << n;
    }
    for (const char* n : gCmsModelNames) {
        ASSERT_NE(n, nullptr);
        EXPECT_TRUE(seen.insert(n).second) << n;  // no family member is in the dialect list
    }
    EXPECT_EQ(seen.size(), 72u);

    // Counts are indexed by platform value. Slot 0 is free because a listed model must give 1 to
    // 3, so it counts the C models that use the MFP table.
    int counts[4] = {};
    const PAPER_SIZE_INFO* firstTable[4] = {};
    for (const char* n : gPlatformModelNames) {
        int platform = -1;
        const PAPER_SIZE_INFO* t = GetPaperSizeArray(n, &platform);
        // The range is asserted before platform is used as an index into the two arrays of four.
        ASSERT_GE(platform, 1);
        ASSERT_LE(platform, 3);
        ASSERT_NE(t, nullptr);
        ++counts[platform];
        if (platform == PLATFORM_C && t == gPaperSizeArray_KQ9073MFP)
            ++counts[0];
        // Each model overwrites the slot, so it ends up with the table of the last listed model of
        // that dialect.
        firstTable[platform] = t;
    }
    EXPECT_EQ(counts[PLATFORM_C], 4);
    EXPECT_EQ(counts[0], 2);  // two of them with the MFP table
    EXPECT_EQ(counts[PLATFORM_Z], 19);
    // 4, 19 and 31 make 54 dialect models, which leaves 18 of the 72 names for the other list.
    EXPECT_EQ(counts[PLATFORM_M], 31);
    EXPECT_EQ(firstTable[PLATFORM_M], gPaperSizeArray_ZR4100_ZRM8300);

    // Models other parts of the filter single out are Z models.
    for (const char* n : {"Zarnel L8600 Series", "Zarnel T2710-T2790 Series", "Zarnel K3920DW Plus Series"}) {
        int platform = 0;
        EXPECT_EQ(GetPaperSizeArray(n, &platform), PaperSizeArray_ZR5200_ZRM7400()) << n;
        EXPECT_EQ(platform, PLATFORM_Z) << n;
    }
    // Starting from 9, a value no dialect has, shows that a failed lookup writes PLATFORM_NONE and
    // does not just leave the variable alone.
    int platform = 9;
    EXPECT_EQ(GetPaperSizeArray("zarnel l8600 series", &platform), nullptr);  // case counts
    EXPECT_EQ(platform, PLATFORM_NONE);
    EXPECT_EQ(GetPaperSizeArray(nullptr, &platform), nullptr);

    EXPECT_TRUE(IsCmsModel("Zarnel C9264DN Series"));
    // One trailing space is enough to miss, so the whole name has to match.
    EXPECT_FALSE(IsCmsModel("Zarnel C9264DN Series "));
    EXPECT_FALSE(IsCmsModel("Zarnel L8600 Series"));
    EXPECT_FALSE(IsCmsModel(nullptr));
}

std::string Fixture(const char* name)
{
    return std::string(ZRL_SOURCE_DIR) + "/tests/raster/ppd/" + name;
}

// The build is part of the case because the same Z model gets a different table in each build.
struct DialectCase {
    const char* ppd;
    FilterBuild build;
    int platform;
    const PAPER_SIZE_INFO* table;
};

TEST(DialectChoice, ModelNameThenPlatformKeyword)
{
    const DialectCase cases[] = {
        // A listed model wins over the PPD's keyword (which says M here).
        {"zarnel-z.ppd", FilterBuild::Standard, PLATFORM_Z, gPaperSizeArray_ZR5200_ZRM7400_Standard},
        {"zarnel-z.ppd", FilterBuild::B, PLATFORM_Z, gPaperSizeArray_ZR5200_ZRM7400_B},
        {"zarnel-c.ppd", FilterBuild::Standard, PLATFORM_C, gPaperSizeArray_KQ9073},
        // Not listed: the keyword decides, ignoring letter case.
        {"zarnel-cms.ppd", FilterBuild::Standard, PLATFORM_Z, gPaperSizeArray_ZR5200_ZRM7400_Standard},
        {"zarnel-keyword-c.ppd", FilterBuild::Standard, PLATFORM_C, gPaperSizeArray_KQ9073},
        // Neither: no dialect, no table.
        {"zarnel-none.ppd", FilterBuild::Standard, PLATFORM_NONE, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ppd);
        ppd_file_t* ppd = ppdOpenFile(Fixture(c.ppd).c_str());
        // Leaving the test here is harmless to later ones, because the build is switched only
        // after this check.
        ASSERT_NE(ppd, nullptr);
        gFilterBuild = c.build;
        int platform = -1;
        // The model name belongs to the open PPD, so ppdClose has to wait until the dialect is
        // chosen.
        EXPECT_EQ(ChooseDialect(ppd, ppd->modelname, &platform), c.table);
        EXPECT_EQ(platform, c.platform);
        gFilterBuild = FilterBuild::Standard;
        ppdClose(ppd);
    }
    int platform = -1;
    EXPECT_EQ(ChooseDialect(nullptr, "Acme", &platform), nullptr);
    EXPECT_EQ(platform, PLATFORM_NONE);
    // The keyword is matched without regard to case, and an unknown one such as PLATFORM_X gives
    // no table and resets the platform.
    EXPECT_EQ(PaperSizeArrayForPlatformText("platform_m", &platform), gPaperSizeArray_ZR4100_ZRM8300);
    EXPECT_EQ(platform, PLATFORM_M);
    EXPECT_EQ(PaperSizeArrayForPlatformText("PLATFORM_X", &platform), nullptr);
    EXPECT_EQ(platform, PLATFORM_NONE);
}

// The fixture PPDs are valid PPD files by CUPS' own checker (the filter
// program they name is not installed, and is not checked).
TEST(DialectChoice, FixturePpdsPassCupstestppd)
{
    for (const char* name :
         {"zarnel-c.ppd", "zarnel-z.ppd", "zarnel-cms.ppd", "zarnel-none.ppd", "zarnel-keyword-c.ppd"}) {
        std::string path = Fixture(name);
        pid_t pid = fork();
        if (pid == 0) {
            // The child sends both output streams to /dev/null, so the checker's messages stay out
            // of the test output.
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execl("/usr/bin/cupstestppd", "cupstestppd", "-q", "-W", "none", "-I", "filters", "-I", "profiles",
                  path.c_str(), static_cast<char*>(nullptr));
            // Reached only when execl fails. _exit skips the exit handlers and stdio buffers
            // copied from the test process, and 127 tells a checker that could not be started from
            // one that rejected the file.
            _exit(127);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // The exit code has a meaning only after a normal exit, not when a signal ended the child.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_NE(WEXITSTATUS(status), 127) << "cupstestppd is required";
        EXPECT_EQ(WEXITSTATUS(status), 0) << name;
    }
}

}  // namespace
