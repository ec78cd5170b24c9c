/*
 * Checks the halftone screening three ways: the threshold tables against known figures and the
 * generator, the dither output against a slow model of the rules, and small inputs against fixed
 * expected bytes. Dither runs HalftoneDitherWith on a buffer sized for the platform, and Reference
 * builds the same Result pixel by pixel from the screen SelectHalftoneScreen returns, so the two
 * can be compared directly. kScreens supplies the platform, resolution, model and build
 * combinations that several tests loop over. Random input comes from fixed seeds, so a failure
 * repeats. The last test works on process-wide state and resets it when done.
 */
#include "HalftoneDither.h"

#include "GdiRecords.h"
#include "HalftoneTables.h"
#include "PaperTables.h"
#include "PrinterModels.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Full name of the model that selects the 96 x 96 screens on PLATFORM_Z. ScreenChoice also tries
// it with a suffix and with its last letter cut off.
const char kK3920[] = "Zarnel K3920DW Plus Series";

// Outcome of one screening run, filled alike by Dither and Reference. Reference leaves dots at 0
// for PLATFORM_M, and the comparison expects the same of the real code.
struct Result {
    std::vector<uint8_t> bits;
    uint64_t dots = 0;
    int rc = 0;
};

// Runs the real code into a zeroed buffer and keeps its messages out of the test output. The
// default real of ~0u stands for the full width w, which leaves 0 free to mean a real image of no
// pixels.
Result Dither(const std::vector<uint8_t>& grey, uint32_t w, uint32_t h, int platform, int b1200 = 0, int neg = 0,
              uint32_t real = ~0u, const char* model = "", FilterBuild build = FilterBuild::Standard)
{
    Result r;
    const bool twoBit = platform == PLATFORM_M && b1200;
    // PLATFORM_M with b1200 packs two bits per pixel, so 32 x 32 pixels take 256 bytes there and
    // 128 elsewhere. The division rounds down: 12 x 101 one-bit pixels are 1212 bits and get 151
    // bytes, which leaves the last four pixels without a byte.
    r.bits.assign(static_cast<size_t>(w) * h * (twoBit ? 2 : 1) / 8, 0);
    testing::internal::CaptureStderr();
    r.rc = HalftoneDitherWith(grey.data(), w, h, r.bits.data(), real == ~0u ? w : real, neg, b1200, platform, model,
                              build, &r.dots);
    testing::internal::GetCapturedStderr();
    return r;
}

// Straightforward transcription of the screening rules, one pixel at a time.
Result Reference(const std::vector<uint8_t>& grey, uint32_t w, uint32_t h, int platform, int b1200, int neg,
                 uint32_t real, const char* model, FilterBuild build)
{
    const HalftoneScreen s = SelectHalftoneScreen(b1200, platform, model, build);
    const bool twoBit = platform == PLATFORM_M && b1200;
    Result r;
    r.rc = 1;
    r.bits.assign(static_cast<size_t>(w) * h * (twoBit ? 2 : 1) / 8, 0);
    uint64_t bitpos = 0;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const int g = grey[static_cast<size_t>(y) * w + x];
            // The table is one flat run of period * period entries, repeated in both directions.
            // With period 28, pixel x 30, y 57 falls on row 1, column 2, which is entry 30.
            const int t = s.table[(y % s.period) * s.period + x % s.period];
            if (twoBit) {
                // Grey 0 gets the top code whatever the threshold; by the formula alone a
                // threshold of 200 would turn black into code 55, which is only level 2. Negative
                // results are held at 0, which keeps the table index in range.
                int code = g == 0 ? 255 : std::max(0, 255 - g - t);
                int level = HT_TABLE_2BIG[code];
                if (neg)
                    level = 3 - level;
                // The first pixel takes the top two bits: the shift runs 6, 4, 2, 0 as bitpos
                // moves on by 2.
                if (bitpos / 8 < r.bits.size())
                    r.bits[bitpos / 8] |= static_cast<uint8_t>(level << (6 - bitpos % 8));
                bitpos += 2;
                continue;
            }
            // Strictly less, so a threshold of 255 still leaves grey 255 white, and a threshold of
            // 1 prints grey 0 alone.
            int bit = g < t;
            if (platform == PLATFORM_M && neg)
                bit = g >= t;
            // The count looks at each pixel's own column, while the inversion further down takes
            // whole bytes. With neg set, dots can therefore differ from the number of set bits.
            if (platform != PLATFORM_M)
                r.dots += (neg && x < real) ? !bit : bit;
            // Pixels beyond the last whole byte of the buffer are not stored, although they have
            // already been counted in dots.
            if (bitpos / 8 < r.bits.size())
                r.bits[bitpos / 8] |= static_cast<uint8_t>(bit << (7 - bitpos % 8));
            ++bitpos;
            if (bitpos % 8 == 0 && neg && platform != PLATFORM_M && x < real)
                r.bits[bitpos / 8 - 1] ^= 0xFF;
        }
    return r;
}

// Equals the number of black pixels for one-bit output only; two-bit levels would add 0 to 2 per
// pixel, so the tests do not use it on them.
int CountBits(const std::vector<uint8_t>& v)
{
    int n = 0;
    for (uint8_t b : v)
        n += __builtin_popcount(b);
    return n;
}

// mt19937 gives the same sequence for a given seed on every standard library, and the low eight
// bits of each number become one pixel.
std::vector<uint8_t> RandomGrey(uint32_t w, uint32_t h, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> g(static_cast<size_t>(w) * h);
    for (auto& v : g)
        v = static_cast<uint8_t>(rng());
    return g;
}

// Sums, distinct values and first-row sums of the screens given as data.
TEST(HalftoneTables, TranscriptionOfGivenScreens)
{
    // Figures that catch copying mistakes: a single wrong entry changes sum, while two swapped
    // entries leave sum and distinct alone and show up in row0 if just one of them is in the first
    // row.
    struct Case {
        const char* name;
        const unsigned char (*t)[16];
        int sum, distinct, row0;
    };
    const Case cases[] = {
        {"HT_TABLE_600", HT_TABLE_600, 31245, 240, 1959},
        {"HT_TABLE_600_B", HT_TABLE_600_B, 32046, 120, 2267},
        {"HT_TABLE_1200_Z", HT_TABLE_1200_Z, 31856, 116, 2262},
    };
    for (const Case& c : cases) {
        int sum = 0, row0 = 0;
        std::set<int> values;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                sum += c.t[y][x];
                values.insert(c.t[y][x]);
                if (y == 0)
                    row0 += c.t[y][x];
            }
        EXPECT_EQ(sum, c.sum) << c.name;
        EXPECT_EQ(static_cast<int>(values.size()), c.distinct) << c.name;
        EXPECT_EQ(row0, c.row0) << c.name;
        // A threshold of 0 would never print, since no grey is below 0, and would leave a white
        // hole in solid black.
        EXPECT_GE(*values.begin(), 1) << c.name;
    }
    for (int code = 0; code < 256; ++code)
        EXPECT_EQ(HT_TABLE_2BIG[code], code == 0 ? 0 : code < 24 ? 1 : code < 64 ? 2 : 3) << code;
}

// The generated screens: sizes, values 1-255 and the documented first-row
// values; the checked-in source is exactly what the generator writes.
TEST(HalftoneTables, GeneratedScreens)
{
    struct Case {
        const unsigned char* t;
        int n;
        // Just the leading entries of row 0, so it may be shorter than the row: 19 of 28 for the
        // first screen, 8 of 96 for the others.
        std::vector<int> firstRow;
    };
    const Case cases[] = {
        {&HT_TABLE_1200_C[0][0], 28, {2, 6, 24, 166, 223, 252, 255, 254, 250, 220, 163, 22, 5, 2, 2, 6, 25, 168, 225}},
        {&NEW_HT_TABLE_600_Z_M[0][0], 96, {50, 28, 62, 94, 171, 111, 58, 33}},
        {&NEW_HT_HALFTONE_1200_Z[0][0], 96, {36, 19, 46, 77, 165, 95, 43, 23}},
    };
    for (const Case& c : cases) {
        for (size_t i = 0; i < c.firstRow.size(); ++i)
            EXPECT_EQ(c.t[i], c.firstRow[i]) << c.n << " column " << i;
        for (int i = 0; i < c.n * c.n; ++i) {
            // ASSERT ends the test at the first bad entry, where EXPECT could report up to 9216 of
            // them for one 96 x 96 screen.
            ASSERT_GE(c.t[i], 1);
            ASSERT_LE(c.t[i], 255);
        }
    }
    // The generator must already be built under ZRL_BINARY_DIR. If it is not there, popen still
    // succeeds because the shell starts, and the failure appears as a nonzero status from pclose.
    const std::string gen = std::string(ZRL_BINARY_DIR) + "/print/rastertozarnel/zrl_halftone_gen";
    FILE* p = popen(gen.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string generated;
    char buf[4096];
    size_t n;
    // Read to the end before pclose: a generator still writing to a closed pipe would be stopped
    // by SIGPIPE and would not return status 0.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        generated.append(buf, n);
    ASSERT_EQ(pclose(p), 0) << gen;
    std::ifstream in(std::string(ZRL_SOURCE_DIR) + "/print/rastertozarnel/HalftoneGeneratedTables.cpp");
    std::stringstream checkedIn;
    checkedIn << in.rdbuf();
    // A source file that cannot be opened reads as empty text and fails here as well. Comparing
    // inside EXPECT_TRUE keeps both full texts out of the failure message.
    EXPECT_TRUE(generated == checkedIn.str()) << "HalftoneGeneratedTables.cpp differs from the generator's output";
}

// Black pixels of one 16 x 16 tile for uniform grey: thresholds above g.
TEST(HalftoneDither, UniformGreyBlackCounts)
{
    struct Case {
        int platform, b1200;
        FilterBuild build;
        int expected[5];
    };
    const int greys[5] = {1, 64, 128, 200, 254};
    // At grey 254 only thresholds of 255 print, so the last column tells how many such entries a
    // screen has: one in the first two rows, two in the others.
    const Case cases[] = {
        {PLATFORM_C, 0, FilterBuild::Standard, {253, 183, 124, 49, 1}},
        {PLATFORM_M, 0, FilterBuild::Standard, {253, 183, 124, 49, 1}},
        {PLATFORM_Z, 0, FilterBuild::B, {250, 176, 122, 70, 2}},
        {PLATFORM_Z, 1, FilterBuild::Standard, {250, 176, 122, 70, 2}},
    };
    for (const Case& c : cases)
        for (int i = 0; i < 5; ++i) {
            const std::vector<uint8_t> grey(256, static_cast<uint8_t>(greys[i]));
            const Result r = Dither(grey, 16, 16, c.platform, c.b1200, 0, 16, "", c.build);
            ASSERT_EQ(r.rc, 1);
            EXPECT_EQ(CountBits(r.bits), c.expected[i]) << c.platform << " grey " << greys[i];
            if (c.platform != PLATFORM_M) {
                EXPECT_EQ(r.dots, static_cast<uint64_t>(c.expected[i]));
            }
        }
}

// One way to choose a screen, with the period its table is expected to have. The period sets image
// sizes and shifts in the tests and is not passed to the code under test.
struct ScreenCase {
    int platform, b1200;
    const char* model;
    FilterBuild build;
    uint32_t period;
};
const ScreenCase kScreens[] = {
    {PLATFORM_C, 0, "", FilterBuild::Standard, 16},     {PLATFORM_C, 1, "", FilterBuild::Standard, 28},
    {PLATFORM_Z, 0, "", FilterBuild::Standard, 16},     {PLATFORM_Z, 1, "", FilterBuild::Standard, 16},
    {PLATFORM_Z, 0, kK3920, FilterBuild::Standard, 96}, {PLATFORM_Z, 1, kK3920, FilterBuild::Standard, 96},
    {PLATFORM_M, 0, "", FilterBuild::Standard, 16},     {PLATFORM_C, 0, "", FilterBuild::B, 16},
    {PLATFORM_M, 1, "", FilterBuild::Standard, 16},
};

// Screening an input shifted by one period gives the output shifted alike.
TEST(HalftoneDither, ScreensRepeatWithTheirPeriod)
{
    for (const ScreenCase& s : kScreens) {
        // The width is rounded up to a multiple of 16 so that each line starts on a byte boundary,
        // with room for a shift by one period: period 28 gives 84 + 16 - 4 = 96, period 96 gives
        // 304.
        const uint32_t p = s.period, w = 3 * p + 16 - (3 * p) % 16, h = 2 * p + 3;
        const std::vector<uint8_t> grey = RandomGrey(w, h, p);
        // The strip uncovered by the shift keeps 255; the comparison below skips it, because it
        // has no counterpart in the unshifted image.
        std::vector<uint8_t> right(grey.size(), 255), down(grey.size(), 255);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                if (x >= p)
                    right[y * w + x] = grey[y * w + x - p];
                if (y >= p)
                    down[y * w + x] = grey[(y - p) * w + x];
            }
        const int bpp = (s.platform == PLATFORM_M && s.b1200) ? 2 : 1;
        const Result a = Dither(grey, w, h, s.platform, s.b1200, 0, w, s.model, s.build);
        const Result b = Dither(right, w, h, s.platform, s.b1200, 0, w, s.model, s.build);
        const Result c = Dither(down, w, h, s.platform, s.b1200, 0, w, s.model, s.build);
        // Reads back one pixel, first pixel in the highest bits. For one bit the shift is 7 - bit
        // % 8; for two bits it is 6, 4, 2 or 0.
        auto px = [&](const Result& r, uint32_t x, uint32_t y) {
            const size_t bit = (static_cast<size_t>(y) * w + x) * bpp;
            return (r.bits[bit / 8] >> (8 - bpp - bit % 8)) & (bpp == 2 ? 3 : 1);
        };
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                if (x >= p) {
                    ASSERT_EQ(px(b, x, y), px(a, x - p, y)) << "period " << p << " x " << x << " y " << y;
                }
                if (y >= p) {
                    ASSERT_EQ(px(c, x, y), px(a, x, y - p)) << "period " << p << " x " << x << " y " << y;
                }
            }
    }
}

// Every screen, platform, width (fast and run-on paths), negative printing
// and real width against the rules applied pixel by pixel.
TEST(HalftoneDither, MatchesPixelByPixelRules)
{
    // 12 and 20 are not multiples of 8: the bits run on across lines.
    const uint32_t widths[] = {8, 16, 24, 40, 112, 200, 4960, 12, 20};
    for (const ScreenCase& s : kScreens)
        for (uint32_t w : widths) {
            // 101 lines are more than the largest period of 96, so each screen also wraps
            // downwards; the widest image makes do with 5 lines.
            const uint32_t h = w > 1000 ? 5 : 101;
            const std::vector<uint8_t> grey = RandomGrey(w, h, w * 7 + s.period);
            for (int neg = 0; neg < 2; ++neg)
                for (uint32_t real : {w, w - w / 3, 0u, w + 5}) {
                    const Result got = Dither(grey, w, h, s.platform, s.b1200, neg, real, s.model, s.build);
                    const Result ref = Reference(grey, w, h, s.platform, s.b1200, neg, real, s.model, s.build);
                    ASSERT_EQ(got.rc, 1);
                    ASSERT_TRUE(got.bits == ref.bits) << "platform " << s.platform << " period " << s.period << " w "
                                                      << w << " neg " << neg << " real " << real;
                    ASSERT_EQ(got.dots, ref.dots)
                        << "platform " << s.platform << " w " << w << " neg " << neg << " real " << real;
                }
        }
}

TEST(HalftoneDither, WhiteGivesNoDotsBlackGivesAll)
{
    for (const ScreenCase& s : kScreens) {
        // Two-bit output would give two set bits per black pixel and carries no dot count;
        // TwoBitLevels covers it.
        if (s.platform == PLATFORM_M && s.b1200)
            continue;
        const uint32_t w = 200, h = 50;
        const Result white =
            Dither(std::vector<uint8_t>(w * h, 255), w, h, s.platform, s.b1200, 0, w, s.model, s.build);
        const Result black = Dither(std::vector<uint8_t>(w * h, 0), w, h, s.platform, s.b1200, 0, w, s.model, s.build);
        EXPECT_EQ(CountBits(white.bits), 0);
        EXPECT_EQ(CountBits(black.bits), static_cast<int>(w * h));
        if (s.platform != PLATFORM_M) {
            EXPECT_EQ(white.dots, 0u);
            EXPECT_EQ(black.dots, uint64_t{w} * h);
        }
    }
}

TEST(HalftoneDither, TwoBitLevels)
{
    struct Case {
        uint8_t grey;
        int neg;
        uint8_t levelByte;  // four equal levels
    };
    // These hold for any threshold: grey 0 has code 255 and so level 3, grey 255 falls below zero
    // and is held at code 0, level 0. neg swaps the two.
    const Case cases[] = {{0, 0, 0xFF}, {0, 1, 0x00}, {255, 0, 0x00}, {255, 1, 0xFF}};
    for (const Case& c : cases) {
        const Result r = Dither(std::vector<uint8_t>(32 * 32, c.grey), 32, 32, PLATFORM_M, 1, c.neg);
        for (uint8_t b : r.bits)
            ASSERT_EQ(b, c.levelByte) << int(c.grey) << " neg " << c.neg;
    }
    // grey 100 against threshold 34 (row 0, column 0): code 121 -> level 3;
    // against 157 (column 1): 255 - 100 - 157 < 0 -> level 0; against 230 and
    // 249: level 0. So the first byte is 11 00 00 00.
    std::vector<uint8_t> grey(16 * 16, 100);
    EXPECT_EQ(Dither(grey, 16, 16, PLATFORM_M, 1).bits[0], 0xC0);
    // grey 200, threshold 34: code 21 -> level 1; 12 (row 4 column 2,
    // B build 65): in the standard screen row 4 is 207 85 12 1: codes 0 0 43
    // 54 -> levels 0 0 2 2.
    grey.assign(16 * 16, 200);
    const Result r = Dither(grey, 16, 16, PLATFORM_M, 1);
    EXPECT_EQ(r.bits[0] >> 6, 1);
    // Sixteen two-bit pixels fill 4 bytes per line, so row 4 begins at byte 16. The levels 0 0 2 2
    // pack to 00 00 10 10.
    EXPECT_EQ(r.bits[4 * 4], 0x0A);
}

// Negative printing on C and Z inverts whole bytes whose eighth pixel lies
// within the real image; the byte straddling its edge stays as screened.
TEST(HalftoneDither, NegativePrintingStopsAtTheRealImage)
{
    for (int platform : {PLATFORM_C, PLATFORM_Z}) {
        const uint32_t w = 32, h = 16, real = 20;
        const std::vector<uint8_t> white(w * h, 255);
        // Two of the four bytes in a line are inverted, which sets 16 pixels, while the count
        // takes all 20 real ones: 320 dots against 256 set bits over the 16 lines.
        const Result r = Dither(white, w, h, platform, 0, 1, real);
        for (uint32_t y = 0; y < h; ++y) {
            EXPECT_EQ(r.bits[y * 4 + 0], 0xFF);
            EXPECT_EQ(r.bits[y * 4 + 1], 0xFF);
            EXPECT_EQ(r.bits[y * 4 + 2], 0x00);  // pixels 16-23: eighth pixel beyond the real image
            EXPECT_EQ(r.bits[y * 4 + 3], 0x00);
        }
        // The count takes every pixel within the real image as black.
        EXPECT_EQ(r.dots, uint64_t{real} * h);
    }
    // M inverts every pixel.
    const Result m = Dither(std::vector<uint8_t>(32 * 16, 255), 32, 16, PLATFORM_M, 0, 1, 20);
    EXPECT_EQ(CountBits(m.bits), 32 * 16);
}

TEST(HalftoneDither, DotCountIsTheNumberOfSetBits)
{
    for (int platform : {PLATFORM_C, PLATFORM_Z})
        for (int b1200 : {0, 1}) {
            const std::vector<uint8_t> grey = RandomGrey(4992, 40, 3 + platform + b1200);
            // The equality needs neg to be 0 and a width in whole bytes: 4992 pixels fill 624
            // bytes, so each counted pixel has a stored bit.
            const Result r = Dither(grey, 4992, 40, platform, b1200);
            EXPECT_EQ(r.dots, static_cast<uint64_t>(CountBits(r.bits)));
            EXPECT_GT(r.dots, 0u);
        }
}

TEST(HalftoneDither, ScreenChoice)
{
    struct Case {
        int b1200, platform;
        const char* model;
        FilterBuild build;
        const unsigned char* table;
    };
    // A named string because the table below keeps just its c_str() pointer, which must stay valid
    // through the loop.
    const std::string longer = std::string(kK3920) + " extra";
    // The rows show that the model name counts on PLATFORM_Z and matches as a prefix, that it wins
    // over the build, and that PLATFORM_M stays with a 600 screen even when b1200 is set. A
    // platform without a screen yields a null table.
    const Case cases[] = {
        {0, PLATFORM_C, "", FilterBuild::Standard, &HT_TABLE_600[0][0]},
        {0, PLATFORM_C, "", FilterBuild::B, &HT_TABLE_600_B[0][0]},
        {1, PLATFORM_C, "", FilterBuild::B, &HT_TABLE_1200_C[0][0]},
        {0, PLATFORM_Z, "", FilterBuild::Standard, &HT_TABLE_600[0][0]},
        {0, PLATFORM_Z, "", FilterBuild::B, &HT_TABLE_600_B[0][0]},
        {1, PLATFORM_Z, "", FilterBuild::B, &HT_TABLE_1200_Z[0][0]},
        {0, PLATFORM_Z, kK3920, FilterBuild::B, &NEW_HT_TABLE_600_Z_M[0][0]},
        {1, PLATFORM_Z, longer.c_str(), FilterBuild::Standard, &NEW_HT_HALFTONE_1200_Z[0][0]},
        {0, PLATFORM_Z, "Zarnel K3920DW Plus Serie", FilterBuild::Standard, &HT_TABLE_600[0][0]},
        {0, PLATFORM_C, kK3920, FilterBuild::Standard, &HT_TABLE_600[0][0]},
        {1, PLATFORM_M, kK3920, FilterBuild::Standard, &HT_TABLE_600[0][0]},
        {0, PLATFORM_M, "", FilterBuild::B, &HT_TABLE_600_B[0][0]},
        {1, PLATFORM_M, "", FilterBuild::B, &HT_TABLE_600_B[0][0]},
        {0, PLATFORM_NONE, "", FilterBuild::Standard, nullptr},
        {0, 4, "", FilterBuild::Standard, nullptr},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SelectHalftoneScreen(c.b1200, c.platform, c.model, c.build).table, c.table)
            << c.platform << " " << c.b1200 << " " << c.model;
}

TEST(HalftoneDither, RejectsMissingBuffersAndUnknownPlatforms)
{
    // The 0x5A bytes and the 7 are markers: if a refused call wrote to the output or reset the
    // count, the checks after the loop would notice.
    std::vector<uint8_t> grey(64, 0), out(8, 0x5A);
    uint64_t dots = 7;
    struct Case {
        const unsigned char* src;
        unsigned char* tar;
        int platform;
    };
    const Case cases[] = {{nullptr, out.data(), PLATFORM_C},
                          {grey.data(), nullptr, PLATFORM_Z},
                          {grey.data(), out.data(), PLATFORM_NONE},
                          {grey.data(), out.data(), 7}};
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(HalftoneDitherWith(c.src, 8, 8, c.tar, 8, 0, 0, c.platform, "", FilterBuild::Standard, &dots), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "DEBUG: NO NEED TO EXTERNAL IMPORT NEW_HALFTONE\n");
    }
    EXPECT_EQ(dots, 7u);
    EXPECT_EQ(out, std::vector<uint8_t>(8, 0x5A));
}

// The entry of the page loop: model from gPPDFile, count into gImageCoverage.
TEST(HalftoneDither, ProcessStateEntry)
{
    std::strcpy(gPPDFile, kK3920);
    // Starts above zero to show that the page's dots are added to the running total and do not
    // replace it: 5 + 384.
    gImageCoverage = 5;
    const std::vector<uint8_t> black(96 * 4, 0);
    std::vector<uint8_t> out(96 * 4 / 8, 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(HalftoneDither(black.data(), 96, 4, out.data(), 96, 0, 0, PLATFORM_Z), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "DEBUG: EXTERNAL IMPORT NEW_HALFTONE\n");
    EXPECT_EQ(gImageCoverage, 5u + 96 * 4);
    // The checks above are EXPECT, which does not return from the test, so this reset is reached
    // even after one has failed.
    ResetRasterJobState();
}

}  // namespace
