/*
 * Compares the page geometry and the job, page and end records with fixed expected numbers. A page
 * test builds a header with LibcupsHeader, takes a copy of the default option table from Options,
 * starts from Input and runs WorkOut, which gathers the verdict, both outputs and the standard
 * error text in a Result. The table loops build header and options anew for each case, because
 * SetupPage may write to both. The job and page records are checked by calling the Fill functions
 * directly. The last test gets its header from the real CUPS filter, run in a child process.
 */
#include "PageSetup.h"

#include "PrinterModels.h"

#include <cups/ppd.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

// The defaults describe a plain 600 dpi job with one copy and media type 0, so a case names just
// what it changes. Order matters in the brace lists: {595, 842, 1200, 600} sets size, then
// horizontal and vertical resolution.
struct HeaderSpec {
    unsigned w, h;  // PageSize in points
    unsigned hx = 600, vy = 600;
    unsigned copies = 1;
    unsigned media = 0;
};

// A page header as libcups writes and reads it back.
cups_page_header2_t LibcupsHeader(const HeaderSpec& s)
{
    // The bitmap is a token 64 x 4 pixels whatever the page size. The tests can do this because
    // the geometry comes from PageSize, resolution and paper table; of the bitmap fields, the line
    // length matters for lineBytes, where 64 loses to the page width.
    cups_page_header2_t in;
    memset(&in, 0, sizeof in);
    in.PageSize[0] = s.w;
    in.PageSize[1] = s.h;
    in.HWResolution[0] = s.hx;
    in.HWResolution[1] = s.vy;
    in.NumCopies = s.copies;
    in.cupsMediaType = s.media;
    in.cupsWidth = 64;
    in.cupsHeight = 4;
    in.cupsBitsPerColor = 8;
    in.cupsBitsPerPixel = 8;
    in.cupsBytesPerLine = 64;
    in.cupsColorSpace = CUPS_CSPACE_SW;
    char name[] = "/tmp/zrlrasXXXXXX";
    int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    // Removing the name at once leaves a file that lives only as long as the descriptor, so
    // nothing stays in /tmp even if a later expectation fails.
    unlink(name);
    cups_raster_t* w = cupsRasterOpen(fd, CUPS_RASTER_WRITE);
    EXPECT_EQ(cupsRasterWriteHeader2(w, &in), 1u);
    unsigned char line[64];
    // With 8-bit luminance, 255 is white. The four lines complete the page that cupsHeight
    // announces.
    memset(line, 255, sizeof line);
    for (int y = 0; y < 4; ++y)
        cupsRasterWritePixels(w, line, sizeof line);
    cupsRasterClose(w);
    // cupsRasterClose frees the stream but leaves the descriptor open, so the same file can be
    // rewound and read back. The writer has to be closed before the reader starts.
    lseek(fd, 0, SEEK_SET);
    cups_raster_t* r = cupsRasterOpen(fd, CUPS_RASTER_READ);
    cups_page_header2_t out;
    memset(&out, 0, sizeof out);
    EXPECT_EQ(cupsRasterReadHeader2(r, &out), 1u);
    cupsRasterClose(r);
    close(fd);
    return out;
}

// A private copy of the defaults. SetupPage can switch on the LONGEDGEFEED row, and without the
// copy an A5 case would change the table for the cases after it.
struct Options {
    PRINT_FUNC_INFO rows[FUNC_COUNT];
    Options() { memcpy(rows, gPrintFuncDefaults, sizeof rows); }
};

// The record and the geometry mean something only when ok is true, which is why callers assert ok
// before reading them. The text in err is not a sign of failure by itself: an accepted page also
// prints its resolution line.
struct Result {
    bool ok;
    GDI_START_PAGE_PARAM sp;
    PageGeometry g;
    std::string err;
};

// Standard error is captured around this single call, so err holds just what SetupPage printed.
// The header and the options go in by pointer and reference, and callers can inspect afterwards
// what was changed in them.
Result WorkOut(cups_page_header2_t* header, Options& o, const PageSetupInput& in)
{
    Result r;
    testing::internal::CaptureStderr();
    r.ok = SetupPage(header, o.rows, in, &r.sp, &r.g);
    r.err = testing::internal::GetCapturedStderr();
    return r;
}

// Apart from platform, table and page number, the input keeps its defaults: zero margins, no job
// options, and no largest paper or custom range. Tests of those limits set them explicitly, and
// the other tests stay independent of them.
PageSetupInput Input(int platform, const PAPER_SIZE_INFO* table)
{
    PageSetupInput in;
    in.platform = platform;
    in.table = table;
    in.page = 1;
    return in;
}

// One table for each of the three platforms used here. Row positions matter to the tests: A5 is
// expected in row 0 of these tables, and A4 in row 2 of the first.
const PAPER_SIZE_INFO* const kC = gPaperSizeArray_KQ9073;
const PAPER_SIZE_INFO* const kZ = gPaperSizeArray_ZR5200_ZRM7400_Standard;
const PAPER_SIZE_INFO* const kM = gPaperSizeArray_ZR4100_ZRM8300;

// The reference case for a table paper. The physical size follows from the points: 612 / 72 x 600
// = 5100 and 792 / 72 x 600 = 6600. The smaller image size of 4928 x 6364 is the printable area,
// and the bit page takes one bit for each of its pixels.
TEST(PageSetup, LetterOnC)
{
    cups_page_header2_t h = LibcupsHeader({612, 792});
    Options o;
    Result r = WorkOut(&h, o, Input(PLATFORM_C, kC));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.g.width, 4928);
    EXPECT_EQ(r.g.height, 6364);
    EXPECT_EQ(r.sp.paperSize, 0);
    EXPECT_EQ(r.sp.resolutionX, 60);
    EXPECT_EQ(r.sp.resolutionY, 60);
    EXPECT_EQ(r.sp.userPhyPgW, 5100);
    EXPECT_EQ(r.sp.userPhyPgH, 6600);
    EXPECT_EQ(r.sp.userPrntAreaW, 4928);
    EXPECT_EQ(r.sp.userPrntAreaH, 6364);
    EXPECT_EQ(r.sp.pageNum, 1);
    EXPECT_EQ(r.sp.feedEdge, 0);
    EXPECT_EQ(r.g.bitBytes, 4928u * 6364u / 8);
    EXPECT_EQ(r.g.greyBytes, 4928u * 6364u);
    EXPECT_EQ(r.g.lineBytes, 4928u);
    // An exact match, so a warning or a second line on standard error would fail the test too.
    EXPECT_EQ(r.err, "resolutionX=60,resolutionY=60\n");
}

// Margins are in the order left, bottom, right, top, as in PageSetupInput. The expected w and h
// are pixels after rounding, and code is the paper size code sent for a page without a table row.
struct CustomCase {
    int platform;
    const PAPER_SIZE_INFO* table;
    float margins[4];
    int64_t w, h;
    int code;
    int resolution;
};

// 500 x 700 points match no row, so the image size is computed: take off the margins, convert to
// pixels, then round the width up to a multiple of 32 and the height up to a multiple of 8.
// Without margins 500 points give 4166.7, hence 4192, and 700 give 5833.3, hence 5840. With 12
// points on each side, 476 x 676 points give 3968 x 5640. The last case shows uneven margins:
// 489.5 x 680 points give 4096 x 5672.
TEST(PageSetup, CustomSizes)
{
    const CustomCase cases[] = {
        {PLATFORM_C, kC, {0, 0, 0, 0}, 4192, 5840, 255, 60},
        {PLATFORM_Z, kZ, {0, 0, 0, 0}, 4192, 5840, 0, 60},
        {PLATFORM_M, kM, {0, 0, 0, 0}, 4192, 5840, 0, 600},
        {PLATFORM_NONE, nullptr, {0, 0, 0, 0}, 4192, 5840, 0, 600},
        {PLATFORM_C, kC, {12, 12, 12, 12}, 3968, 5640, 255, 60},
        {PLATFORM_Z, kZ, {10.5f, 0, 0, 20}, 4096, 5672, 0, 60},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.platform);
        cups_page_header2_t h = LibcupsHeader({500, 700});
        Options o;
        PageSetupInput in = Input(c.platform, c.table);
        memcpy(in.customMargins, c.margins, sizeof c.margins);
        Result r = WorkOut(&h, o, in);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.g.width, c.w);
        EXPECT_EQ(r.g.height, c.h);
        EXPECT_EQ(r.sp.paperSize, c.code);
        EXPECT_EQ(r.sp.resolutionX, c.resolution);
        EXPECT_EQ(r.g.row, -1);
        EXPECT_EQ(r.sp.marginX, 0);
        // The physical size ignores the margins and is cut to whole pixels, not rounded up: 4166.7
        // becomes 4166. It is therefore the same in each case, while the image size varies.
        EXPECT_EQ(r.sp.userPhyPgW, 4166);
        EXPECT_EQ(r.sp.userPhyPgH, 5833);
    }
}

TEST(PageSetup, CustomMarginsFromThePpd)
{
    ppd_file_t* ppd = ppdOpenFile((std::string(ZRL_SOURCE_DIR) + "/tests/raster/ppd/zarnel-c.ppd").c_str());
    ASSERT_NE(ppd, nullptr);
    PageSetupInput in = Input(PLATFORM_C, kC);
    // The margins are copied out before ppdClose, which frees the structure that holds them. Both
    // sides use the order left, bottom, right, top. The sizes expected below equal those of the
    // case with 12-point margins in CustomSizes.
    memcpy(in.customMargins, ppd->custom_margins, sizeof in.customMargins);
    ppdClose(ppd);
    cups_page_header2_t h = LibcupsHeader({500, 700});
    Options o;
    Result r = WorkOut(&h, o, in);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.g.width, 3968);
    EXPECT_EQ(r.g.height, 5640);
}

// The field swapped tells whether the record is expected with width and height exchanged, and
// lefOption is the LONGEDGEFEED value before the call.
struct A5Case {
    int platform;
    const PAPER_SIZE_INFO* table;
    unsigned w;
    int lefOption;
    int code;
    int feedEdge;
    bool swapped;
};

// Two ways lead to long-edge feeding: a width of 421 points, which switches the option on by
// itself, or a width of 420 with the option already set. A width of 420 without the option stays
// in the normal direction. Both widths have to match the same A5 row.
TEST(PageSetup, A5LongEdge)
{
    const A5Case cases[] = {
        {PLATFORM_Z, kZ, 421, 0, 0x12, 0x40, true}, {PLATFORM_Z, kZ, 420, 1, 0x12, 0x40, true},
        {PLATFORM_Z, kZ, 420, 0, 11, 0, false},     {PLATFORM_M, kM, 421, 0, 0x3D, 0x40, true},
        {PLATFORM_C, kC, 421, 0, 6, 0x40, true},    {PLATFORM_C, gPaperSizeArray_KQ9073MFP, 420, 1, 6, 0x40, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.platform) + " width " + std::to_string(c.w));
        cups_page_header2_t h = LibcupsHeader({c.w, 595});
        Options o;
        o.rows[LONGEDGEFEED].value = c.lefOption;
        Result r = WorkOut(&h, o, Input(c.platform, c.table));
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.g.row, 0);
        EXPECT_EQ(r.sp.paperSize, c.code);
        EXPECT_EQ(r.sp.feedEdge, c.feedEdge);
        // Later stages read the option row, so the 421-point page must leave it at 1 although it
        // came in as 0. A 420-point page leaves the user's value as it was.
        EXPECT_EQ(o.rows[LONGEDGEFEED].value, c.w == 421 ? 1 : c.lefOption);
        // For 421 x 595 points this gives 3508 x 4958 after the cast drops the fraction; the
        // long-edge record then carries 4958 x 3508.
        const uint16_t phyW = static_cast<uint16_t>(600 * (c.w / 72.0));
        const uint16_t phyH = static_cast<uint16_t>(600 * (595 / 72.0));
        const uint16_t w = static_cast<uint16_t>(c.table[0].fwPaperW), hh = static_cast<uint16_t>(c.table[0].fwPaperH);
        EXPECT_EQ(r.sp.userPhyPgW, c.swapped ? phyH : phyW);
        EXPECT_EQ(r.sp.userPhyPgH, c.swapped ? phyW : phyH);
        EXPECT_EQ(r.sp.userPrntAreaW, c.swapped ? hh : w);
        EXPECT_EQ(r.sp.userPrntAreaH, c.swapped ? w : hh);
        // The image itself keeps its portrait size until the page loop turns it.
        EXPECT_EQ(r.g.width, c.table[0].fwPaperW);
    }
}

// The fields starting with e are the values expected in the start-page record; the others are
// inputs from the header, the option table and the model.
struct JobCase {
    const char* what;
    int platform;
    bool cms;
    unsigned copies, media;
    int collate, inputSlot, tonerMode, density;
    int eCopies, eTray, eDensity;
};

// Covers the record fields that depend on several inputs. Collated jobs send one copy in the
// record even if three are asked for; otherwise the header's count is used, held between 1 and
// 65535. The limit matters because 65536 cut to 16 bits would become 0. The tray depends on media
// type, platform and model family before the INPUTSLOT option counts, and a toner mode of 1 forces
// the density to 0.
TEST(PageSetup, CopiesTraysAndDensity)
{
    const JobCase cases[] = {
        {"collated copies", PLATFORM_C, false, 3, 0, 1, 0, 0, 2, 1, 0, 2},
        {"printer copies", PLATFORM_C, false, 3, 0, 0, 0, 0, 2, 3, 0, 2},
        {"no copies counts as one", PLATFORM_Z, false, 0, 0, 0, 0, 0, 2, 1, 0, 2},
        {"the most copies the record carries", PLATFORM_C, false, 65535, 0, 0, 0, 0, 2, 65535, 0, 2},
        {"more copies than the record carries", PLATFORM_C, false, 65536, 0, 0, 0, 0, 2, 65535, 0, 2},
        {"far more copies", PLATFORM_M, false, 0x80000000u, 0, 0, 0, 0, 2, 65535, 0, 2},
        {"media 2 on M ignores the slot", PLATFORM_M, false, 1, 2, 0, 2, 0, 2, 1, 1, 2},
        {"media 1 on M takes the slot", PLATFORM_M, false, 1, 1, 0, 2, 0, 2, 1, 2, 2},
        {"media 1 on Z", PLATFORM_Z, false, 1, 1, 0, 2, 0, 2, 1, 1, 2},
        {"media 1 colour management", PLATFORM_Z, true, 1, 1, 0, 2, 0, 2, 1, 0, 2},
        {"media 5 takes the slot", PLATFORM_Z, true, 1, 5, 0, 1, 0, 2, 1, 1, 2},
        {"toner mode clears density", PLATFORM_C, false, 1, 0, 0, 0, 1, 4, 1, 0, 0},
        {"density", PLATFORM_C, false, 1, 0, 0, 0, 0, 3, 1, 0, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HeaderSpec s{595, 842};
        s.copies = c.copies;
        s.media = c.media;
        cups_page_header2_t h = LibcupsHeader(s);
        Options o;
        o.rows[COLLATE].value = c.collate;
        o.rows[INPUTSLOT].value = c.inputSlot;
        o.rows[TONERMODE].value = c.tonerMode;
        o.rows[DENSITY].value = c.density;
        // Each platform must be paired with its own table, since rows and codes are looked up
        // there.
        PageSetupInput in = Input(c.platform, c.platform == PLATFORM_C ? kC : c.platform == PLATFORM_Z ? kZ : kM);
        in.cmsModel = c.cms;
        Result r = WorkOut(&h, o, in);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.sp.copies, c.eCopies);
        EXPECT_EQ(r.sp.tray, c.eTray);
        EXPECT_EQ(r.sp.densityLevel, c.eDensity);
        EXPECT_EQ(r.sp.mediaType, c.media);
    }
}

// Here w, h and bitBytes describe the page image, while rx and ry are the values sent, which are a
// tenth of the resolution on C and Z.
struct ResolutionCase {
    const char* what;
    int platform;
    bool cms, is1200;
    int b2Bit;
    unsigned hx, vy;
    int64_t w, h;
    int rx, ry;
    uint64_t bitBytes;
};

// The header's resolution scales the image differently by platform. On C each axis follows its own
// value: 1200 x 600 doubles the width to 9600 and keeps the height at 6780. On M, and on Z without
// the 1200 dpi flag, a 1200 dpi header leaves the image at its 600 dpi size.
TEST(PageSetup, ResolutionAndBitPage)
{
    // The A4 image on Z at 600 dpi. With colour management at 1200 dpi the image grows to 9472 x
    // 13560, but the bit page holds half the lines: 9472 x 6780 / 8 = 8027520 bytes. Two bits per
    // pixel on M double the bit page instead.
    const uint64_t a4 = 4736ull * 6780;
    const ResolutionCase cases[] = {
        {"Z 600", PLATFORM_Z, false, false, 0, 600, 600, 4736, 6780, 60, 60, a4 / 8},
        {"Z 1200 ordinary model", PLATFORM_Z, false, false, 0, 1200, 1200, 4736, 6780, 60, 60, a4 / 8},
        {"Z 1200 colour management", PLATFORM_Z, true, true, 0, 1200, 1200, 9472, 13560, 120, 60, 8027520},
        {"Z 600 colour management", PLATFORM_Z, true, false, 0, 600, 600, 4736, 6780, 60, 60, 4013760},
        {"C 1200", PLATFORM_C, false, false, 0, 1200, 1200, 9600, 13560, 120, 120, 9600ull * 13560 / 8},
        {"C 1200 x 600", PLATFORM_C, false, false, 0, 1200, 600, 9600, 6780, 120, 60, 9600ull * 6780 / 8},
        {"M two bits", PLATFORM_M, false, false, 1, 600, 600, 4736, 6784, 600, 600, 2ull * 4736 * 6784 / 8},
        {"M 1200 header", PLATFORM_M, false, false, 0, 1200, 1200, 4736, 6784, 600, 600, 4736ull * 6784 / 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HeaderSpec s{595, 842, c.hx, c.vy};
        cups_page_header2_t h = LibcupsHeader(s);
        Options o;
        PageSetupInput in = Input(c.platform, c.platform == PLATFORM_C   ? gPaperSizeArray_KQ9073MFP
                                              : c.platform == PLATFORM_Z ? kZ
                                                                         : kM);
        if (c.platform == PLATFORM_C)
            in.table = kC;
        in.cmsModel = c.cms;
        in.is1200dpi = c.is1200;
        in.b2Bit = c.b2Bit;
        Result r = WorkOut(&h, o, in);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.g.width, c.w);
        EXPECT_EQ(r.g.height, c.h);
        EXPECT_EQ(r.sp.resolutionX, c.rx);
        EXPECT_EQ(r.sp.resolutionY, c.ry);
        EXPECT_EQ(r.g.bitBytes, c.bitBytes);
        EXPECT_EQ(r.sp.iIs2bit, c.b2Bit ? 1u : 0u);
        // The physical size uses the header's own resolution.
        EXPECT_EQ(r.sp.userPhyPgW, static_cast<uint16_t>(c.hx * (595 / 72.0)));
    }
}

// The A4 option with a larger raster page makes SetupPage rewrite PageSize in the header, so the
// caller's header changes as well and the table row is found. The same raster page without the
// option keeps its size and becomes a custom page with code 255.
TEST(PageSetup, PaperCutMakesALargePageATableSize)
{
    cups_page_header2_t h = LibcupsHeader({842, 1191});
    Options o;
    cups_option_t* options = nullptr;
    int n = cupsParseOptions("PageSize=A4", 0, &options);
    PageSetupInput in = Input(PLATFORM_C, kC);
    in.numOptions = n;
    in.options = options;
    Result r = WorkOut(&h, o, in);
    // The input only points to the options, so they are freed after the call that reads them.
    cupsFreeOptions(n, options);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(h.PageSize[0], 595u);
    EXPECT_EQ(h.PageSize[1], 842u);
    EXPECT_EQ(r.g.row, 2);
    EXPECT_EQ(r.g.width, 4800);

    cups_page_header2_t a3 = LibcupsHeader({842, 1191});
    Result custom = WorkOut(&a3, o, Input(PLATFORM_C, kC));  // no PageSize option: custom A3
    ASSERT_TRUE(custom.ok);
    EXPECT_EQ(custom.g.row, -1);
    EXPECT_EQ(custom.sp.paperSize, 255);
}

// The margin is applied to all four sides, and hx is the horizontal resolution; the vertical one
// stays at 600.
struct RefuseCase {
    const char* what;
    unsigned w, h;
    float margin;
    int b2Bit;
    unsigned hx;
};

// The limit of 65535 pixels applies to the width after scaling. 8000 points give 66666 pixels at
// 600 dpi. 4000 points give 33333, which fits, but 1200 dpi or two bits per pixel double it past
// the limit. A 10-point page with 12-point margins comes out negative.
TEST(PageSetup, RefusesImpossiblePages)
{
    const RefuseCase cases[] = {
        {"zero size", 0, 0, 0, 0, 600},
        {"zero width", 0, 700, 0, 0, 600},
        {"smaller than its margins", 10, 10, 12, 0, 600},
        {"width beyond the records", 8000, 700, 0, 0, 600},
        {"height beyond the records", 500, 8000, 0, 0, 600},
        {"largest header values", 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0, 600},
        {"doubled beyond the records", 4000, 700, 0, 0, 1200},
        {"two-bit width beyond the records", 4000, 700, 0, 1, 600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HeaderSpec s{c.w, c.h, c.hx, 600};
        cups_page_header2_t h = LibcupsHeader(s);
        Options o;
        PageSetupInput in = Input(PLATFORM_C, kC);
        in.b2Bit = c.b2Bit;
        for (float& m : in.customMargins)
            m = c.margin;
        // A marker value shows whether a refused page touches the record. The null geometry makes
        // the same demand: SetupPage has to refuse before it writes there. This is why the test
        // does not go through WorkOut.
        GDI_START_PAGE_PARAM untouched;
        untouched.paperSize = 77;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(SetupPage(&h, o.rows, in, &untouched, nullptr));
        std::string err = testing::internal::GetCapturedStderr();
        // rfind with position 0 succeeds only if the text begins with the prefix, so nothing may
        // be printed before the error. CUPS uses this prefix to tell error messages from other
        // filter output.
        EXPECT_EQ(err.rfind("ERROR: ", 0), 0u) << err;
        EXPECT_EQ(untouched.paperSize, 77);
    }
    // The largest page the records carry is accepted.
    cups_page_header2_t h = LibcupsHeader({7860, 7860});
    Options o;
    Result r = WorkOut(&h, o, Input(PLATFORM_Z, kZ));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.g.width, 65504);
}

// The largest paper of the printer (here 1224 x 1584 points) bounds the page
// either way round, with two points for rounding; the paper cut comes first.
TEST(PageSetup, RefusesPagesLargerThanTheLargestPaper)
{
    // The limit with rounding is 1226 x 1586 points. 1227 x 1584 fails by one point, and turning
    // it does not help, because 1584 is then too wide. 1700 x 1000 fails since its long side fits
    // neither way round. 7860 x 7860, which the records could carry, is refused here by the paper
    // limit.
    struct Case {
        unsigned w, h;
        const char* pageSize;  // PageSize option, or null
        bool ok;
    } cases[] = {
        {1224, 1584, nullptr, true},
        {1226, 1586, nullptr, true},  // rounding
        {1584, 1224, nullptr, true},  // landscape
        {1227, 1584, nullptr, false},
        {1224, 1587, nullptr, false},
        {1700, 1000, nullptr, false},
        {7860, 7860, nullptr, false},
        {0xFFFFFFFFu, 0xFFFFFFFFu, nullptr, false},
        {2000, 2000, "A4", true},  // cut to A4 first
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        cups_page_header2_t h = LibcupsHeader({c.w, c.h});
        Options o;
        cups_option_t* options = nullptr;
        const int n =
            c.pageSize != nullptr ? cupsParseOptions((std::string("PageSize=") + c.pageSize).c_str(), 0, &options) : 0;
        PageSetupInput in = Input(PLATFORM_Z, kZ);
        in.maxMedia[0] = 1224;
        in.maxMedia[1] = 1584;
        in.numOptions = n;
        in.options = options;
        Result r = WorkOut(&h, o, in);
        cupsFreeOptions(n, options);
        EXPECT_EQ(c.ok, r.ok) << r.err;
        if (!c.ok) {
            EXPECT_NE(std::string::npos, r.err.find("ERROR: Unsupported page size (larger than the largest paper"))
                << r.err;
        }
    }
}

// A page that is no paper of the table is a custom size and must lie in the
// PPD's custom-size range (either way round); whole points just below the
// smallest size still count as it.
TEST(PageSetup, CustomSizesWithinThePpdRange)
{
    // 144 passes against a minimum of 144.4 because the header holds whole points, but 143 is too
    // far below. At the top end the two rounding points apply: 1586 passes and 1587 does not. A
    // page such as 400 x 143 fails in both directions, as its short side is below both minimums.
    struct Case {
        unsigned w, h;
        bool ok;
    } cases[] = {
        {144, 144, true},  {143, 400, false},  {400, 143, false},   {1, 1, false},      {200, 1584, true},
        {1584, 200, true}, {1224, 1586, true}, {1226, 1590, false}, {300, 1587, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        cups_page_header2_t h = LibcupsHeader({c.w, c.h});
        Options o;
        PageSetupInput in = Input(PLATFORM_C, kC);
        in.customMin[0] = in.customMin[1] = 144.4f;
        in.customMax[0] = 1224;
        in.customMax[1] = 1584;
        Result r = WorkOut(&h, o, in);
        EXPECT_EQ(c.ok, r.ok) << r.err;
        if (!c.ok) {
            // The message shows the limits as whole points, so 144.4 is printed as 144, followed
            // by the page size as it came in.
            EXPECT_NE(std::string::npos, r.err.find("ERROR: Unsupported page size (outside the custom sizes 144 x 144 "
                                                    "to 1224 x 1584 points): " +
                                                    std::to_string(c.w) + " x " + std::to_string(c.h) + " points\n"))
                << r.err;
        }
    }
    // Without a range (a PPD without custom sizes) no limit but the others.
    cups_page_header2_t h = LibcupsHeader({100, 100});
    Options o;
    EXPECT_TRUE(WorkOut(&h, o, Input(PLATFORM_C, kC)).ok);
}

// Checks the Fill functions without SetupPage. The doc and send records are reused from call to
// call, so values left over from an earlier call would show up in the later expectations.
TEST(PageSetup, JobAndPageRecords)
{
    Options o;
    GDI_START_DOC_PARAM doc;
    FillStartDocParam(&doc, "123", "A title longer than thirty-two characters", o.rows, PLATFORM_C, 0);
    EXPECT_EQ(doc.jobID, 123);
    // jobName is a field of 32 bytes and a long title fills it completely, with no room for a
    // terminating zero. Comparisons therefore give the length 32 explicitly.
    EXPECT_EQ(std::string(doc.jobName, 32), "A title longer than thirty-two c");
    EXPECT_EQ(doc.DuplexMode, 0);
    EXPECT_EQ(doc.saveMode, 0x10);
    EXPECT_EQ(doc.densityLevel, 2);
    EXPECT_EQ(doc.FineMode, 0);
    EXPECT_EQ(doc.watermarkEnable + doc.bookletEnable + doc.posterEnable + doc.nupEnable + doc.overlapEnable +
                  doc.tonerSaveEnable,
              0);

    // Control bytes of the title (an escape sequence) are left out.
    FillStartDocParam(&doc, "1", "a\x1b%-12345X@PJL\r\n\x7f\tb", o.rows, PLATFORM_C, 0);
    // Only the control bytes go, including delete and tab; the printable rest of the sequence
    // stays. The 14 characters left are followed by 18 zero bytes, although the previous title had
    // filled the field.
    EXPECT_EQ(std::string(doc.jobName, 32), std::string("a%-12345X@PJLb") + std::string(18, '\0'));

    // A job id that is no number gives 0. The platform matters for saveMode, which is 0 on M and
    // 0x10 on C.
    FillStartDocParam(&doc, "x", "short", o.rows, PLATFORM_M, 0);
    EXPECT_EQ(doc.jobID, 0);
    EXPECT_EQ(std::string(doc.jobName, 32), std::string("short") + std::string(27, '\0'));
    EXPECT_EQ(doc.saveMode, 0);

    // Automatic duplex with value 1 or 2 sets 0x20, and so does manual duplex, with one exception:
    // on Z with iSupportManDuplex set, manual duplex leaves the mode at 0. The same input on C
    // still gives 0x20.
    struct DuplexCase {
        int platform, support, manual, autoDuplex, expected;
    } duplex[] = {
        {PLATFORM_Z, 1, 1, 0, 0},    {PLATFORM_Z, 0, 1, 0, 0x20}, {PLATFORM_C, 1, 1, 0, 0x20},
        {PLATFORM_C, 0, 0, 2, 0x20}, {PLATFORM_Z, 1, 0, 1, 0x20}, {PLATFORM_M, 0, 0, 0, 0},
    };
    for (const auto& d : duplex) {
        Options t;
        t.rows[MANUALDUPLEX].value = d.manual;
        t.rows[AUTODUPLEX].value = d.autoDuplex;
        t.rows[FINEMODE].value = 1;
        t.rows[TONERMODE].value = 1;
        FillStartDocParam(&doc, "1", "", t.rows, d.platform, d.support);
        EXPECT_EQ(doc.DuplexMode, d.expected) << d.platform << d.support << d.manual << d.autoDuplex;
        EXPECT_EQ(doc.FineMode, 1);
        EXPECT_EQ(doc.densityLevel, 0);
    }

    // Eight bytes are enough although the page would need millions: the record is expected to hold
    // the pointer itself, and the buffer's content plays no part.
    unsigned char bits[8];
    GDI_SEND_PAGE_PARAM send;
    FillSendPageParam(&send, 4928, 6364, 0, false, PLATFORM_C, 600, bits);
    EXPECT_EQ(send.compression, 0x20);
    EXPECT_EQ(send.whlImgW, 4928);
    EXPECT_EQ(send.whlImgH, 6364);
    EXPECT_EQ(send.rasImgW, 4928);
    EXPECT_EQ(send.rasImgH, 768u);
    EXPECT_EQ(send.cmpImgBytes, 853);
    EXPECT_EQ(send.sendImgBuf, bits);
    // At 1200 dpi the strip height rasImgH is half the 768 lines used at 600 dpi.
    FillSendPageParam(&send, 9856, 12728, 0, false, PLATFORM_C, 1200, bits);
    EXPECT_EQ(send.rasImgH, 384u);
    // On Z with the 1200 dpi flag the sent height is half the image height, 13560 / 2 = 6780, in
    // step with the halved bit page in ResolutionAndBitPage. The strip fields are 0 in this mode.
    FillSendPageParam(&send, 9472, 13560, 0, true, PLATFORM_Z, 1200, bits);
    EXPECT_EQ(send.whlImgW, 9472);
    EXPECT_EQ(send.whlImgH, 6780);
    EXPECT_EQ(send.rasImgW + send.rasImgH + static_cast<uint64_t>(send.cmpImgBytes), 0u);
    FillSendPageParam(&send, 4736, 6784, 1, false, PLATFORM_M, 600, bits);
    // With two bits per pixel the width is counted in bits: 2 x 4736 = 9472.
    EXPECT_EQ(send.whlImgW, 9472);

    // Millimetres are cut, not rounded: 595 / 72 x 25.4 = 209.9 gives 209, and 612 points give 215
    // from 215.9. The resolution of 1200 x 600 in the header below shows that the record takes the
    // horizontal value.
    struct WidthCase {
        unsigned points;
        int mm;
    } widths[] = {{595, 209}, {612, 215}, {420, 148}, {297, 104}, {0, 0}};
    for (const auto& w : widths) {
        cups_page_header2_t h = LibcupsHeader({w.points, 842, 1200, 600});
        Options t;
        t.rows[AUTODUPLEX].value = 2;
        t.rows[DENSITY].value = 4;
        GDI_END_PAGE_PARAM end;
        FillEndPageParam(&end, &h, t.rows, 5);
        EXPECT_EQ(end.paperWidthE, w.mm) << w.points;
        EXPECT_EQ(end.page, 5);
        EXPECT_EQ(end.bMachDup, 1);
        EXPECT_EQ(end.resolutionE, 1200);
        EXPECT_EQ(end.densityE, 4);
        EXPECT_EQ(end.dotCnt, 0);
    }
    GDI_END_DOC_PARAM endDoc;
    FillEndDocParam(&endDoc, o.rows, 7);
    EXPECT_EQ(endDoc.page, 7);
    EXPECT_EQ(endDoc.bMachDup, 0);
}

// A Letter page rendered by the real CUPS raster filter for a queue of a
// PLATFORM_C model.
TEST(PageSetup, LetterPageFromGstoraster)
{
    char dir[] = "/tmp/zrlgsXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string pdf = std::string(dir) + "/letter.pdf";
    const std::string ras = std::string(dir) + "/page.ras";
    const std::string ppd = std::string(ZRL_SOURCE_DIR) + "/tests/raster/ppd/zarnel-c.ppd";

    // Runs a program with standard output sent to a file, or discarded if out is empty, and
    // returns its exit status, or -1 if a signal ended it. The environment is passed explicitly,
    // so the settings of the user running the tests have no influence.
    auto run = [](const char* path, char* const argv[], char* const envp[], const std::string& out) {
        pid_t pid = fork();
        if (pid == 0) {
            int fd = open(out.empty() ? "/dev/null" : out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 1);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            execve(path, argv, envp);
            // Reached only if execve fails. _exit ends the child without running the exit handlers
            // or flushing the buffers it inherited from the test program, and 127 makes the
            // assertion in the parent fail.
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    std::string outArg = "-sOutputFile=" + pdf;
    const char* gsArgv[] = {"gs",
                            "-q",
                            "-dSAFER",
                            "-dBATCH",
                            "-dNOPAUSE",
                            "-sDEVICE=pdfwrite",
                            "-sPAPERSIZE=letter",
                            outArg.c_str(),
                            "-c",
                            "0 setgray 72 72 200 300 rectfill showpage",
                            nullptr};
    char* const noEnv[] = {const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
    ASSERT_EQ(run("/usr/bin/gs", const_cast<char* const*>(gsArgv), noEnv, ""), 0) << "ghostscript is required";

    // A CUPS filter finds the queue's PPD through this variable. Its arguments follow the CUPS
    // order: job id, user, title, copies, options and file.
    std::string ppdEnv = "PPD=" + ppd;
    char* const env[] = {const_cast<char*>("PATH=/usr/bin:/bin"), const_cast<char*>(ppdEnv.c_str()),
                         const_cast<char*>("CONTENT_TYPE=application/pdf"),
                         const_cast<char*>("FINAL_CONTENT_TYPE=application/vnd.cups-raster"), nullptr};
    const char* filterArgv[] = {"gstoraster", "1", "user", "title", "1", "PageSize=Letter", pdf.c_str(), nullptr};
    ASSERT_EQ(run("/usr/lib/cups/filter/gstoraster", const_cast<char* const*>(filterArgv), env, ras), 0)
        << "the CUPS raster filter gstoraster is required";

    int fd = open(ras.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    cups_raster_t* r = cupsRasterOpen(fd, CUPS_RASTER_READ);
    cups_page_header2_t h;
    ASSERT_EQ(cupsRasterReadHeader2(r, &h), 1u);
    cupsRasterClose(r);
    close(fd);
    unlink(pdf.c_str());
    unlink(ras.c_str());
    // The directory must be empty before rmdir, hence the two unlink calls first. The header is
    // already in h, so the checks below no longer need the files.
    rmdir(dir);

    EXPECT_EQ(h.HWResolution[0], 600u);
    Options o;
    Result res = WorkOut(&h, o, Input(PLATFORM_C, kC));
    ASSERT_TRUE(res.ok);
    EXPECT_EQ(res.g.width, 4928);
    EXPECT_EQ(res.g.height, 6364);
    EXPECT_EQ(res.sp.paperSize, 0);
    EXPECT_EQ(res.sp.resolutionX, 60);
    EXPECT_EQ(res.sp.userPhyPgW, 5100);
    EXPECT_EQ(res.sp.userPhyPgH, 6600);
    // The real raster line may be longer than the printable width, unlike the 64-byte lines of
    // LibcupsHeader, so the expected value is the larger of the two.
    EXPECT_EQ(res.g.lineBytes, std::max<uint64_t>(h.cupsBytesPerLine, 4928u));
}

}  // namespace
