// lld_imgdata_process: the parameter block, the operations it drives and
// its refusals. Runs with a private /tmp (the log goes to the default file).
#include "lld.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Tests read this file back to learn which operations a call ran or why it refused. The whole
// binary shares the one path, so a check means something only if the file was removed just before
// the call under test.
const char* const kLog = "/tmp/scanlld_debug.log";

// Reads the file afresh on every call. A missing file gives an empty list, so "nothing logged" and
// "no log yet" look the same. Each entry keeps its newline, which lets callers match the end of a
// line; a line longer than 2047 characters would come back as several entries.
std::vector<std::string> LogLines()
{
    std::vector<std::string> lines;
    FILE* f = fopen(kLog, "r");
    if (f == nullptr)
        return lines;
    char buf[2048];
    while (fgets(buf, sizeof(buf), f) != nullptr)
        lines.emplace_back(buf);
    fclose(f);
    return lines;
}

// Searches inside single lines, so a text that spans two lines is never found. Ending the text in
// "\n" ties the match to the end of a line: "with error\n" does not match "with error(WriteCount
// <= 0)\n".
bool LogHas(const std::string& text)
{
    for (const auto& l : LogLines())
        if (l.find(text) != std::string::npos)
            return true;
    return false;
}

// The generator's sequence is fixed by the C++ standard, so a seed gives the same bytes on every
// platform and a failure can be reproduced. The cast keeps the low 8 bits of each 32-bit value.
std::vector<uint8_t> Random(size_t n, unsigned seed)
{
    std::mt19937 g(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v)
        b = static_cast<uint8_t>(g());
    return v;
}

// Clearing the block first leaves every flag, BgMode and SaturationVal at 0, so a test switches on
// only what it sets itself. A lineBytes of 0 asks the call to compute the line size.
ImgProcessParam Param(uint8_t mode, uint32_t width, uint32_t height, uint32_t lineBytes)
{
    ImgProcessParam p;
    memset(&p, 0, sizeof(p));
    p.InMode = mode;
    p.InWidth = width;
    p.InHeight = height;
    p.InLineBytes = lineBytes;
    p.Dpi = 300;
    return p;
}

class ImgDataProcess : public ::testing::Test {
protected:
    // This relies on the log path being opened again after the removal: a stream kept open would
    // go on writing to the deleted file, and the tests would see nothing.
    void SetUp() override { unlink(kLog); }
};

TEST_F(ImgDataProcess, NeutralSettingsReturnTheInputAndTheInputGeometry)
{
    for (uint8_t mode : {0, 2, 4}) {
        SCOPED_TRACE(mode);
        unlink(kLog);
        // Each line size is larger than 13 pixels need: 3 against 2 bytes at 1 bit, 16 against 13
        // at 8 bits, 40 against 39 at 24 bits. Comparing the whole buffers later therefore also
        // proves that the padding bytes are carried over.
        const uint32_t w = 13, h = 7, bpl = mode == 0 ? 3 : mode == 2 ? 16 : 40;
        auto in = Random(bpl * h, mode);
        const auto original = in;
        ImgProcessParam p = Param(mode, w, h, bpl);
        // Without IMGPROC_MODE_CONVERT both values must have no effect, and OutMode must come back
        // overwritten with the input mode.
        p.OutMode = 8;
        p.Threshold = 7;
        std::vector<uint8_t> out(bpl * h, 0xAA);
        UINT32 outLength = 0;
        ASSERT_EQ(lld_imgdata_process(&p, out.data(), &outLength, in.data(), static_cast<UINT32>(in.size())), 0);
        EXPECT_EQ(in, original);
        EXPECT_EQ(out, in);
        EXPECT_EQ(outLength, bpl * h);
        EXPECT_EQ(p.OutMode, mode);
        EXPECT_EQ(p.OutWidth, w);
        EXPECT_EQ(p.OutHeight, h);
        EXPECT_EQ(p.OutLineBytes, bpl);
        EXPECT_EQ(p.OutMark1, 1u);
        EXPECT_EQ(p.OutMark2, 1u);
    }
    // The call's own log lines, in order.
    std::vector<std::string> own;
    // The log was removed at the start of each pass, so only the lines of the last pass, mode 4,
    // are left here. Three of them name the call: entry, the adjustment chain and exit.
    for (const auto& l : LogLines())
        if (l.find("lld_imgdata_process") != std::string::npos)
            own.push_back(l);
    ASSERT_EQ(own.size(), 3u);
    // Compares only the tail, so whatever the logger puts in front of the message does not matter.
    auto endsWith = [](const std::string& s, const std::string& t) {
        return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
    };
    EXPECT_TRUE(endsWith(own.front(), "-->lld_imgdata_process() <--\n")) << own.front();
    EXPECT_TRUE(LogHas("ColorAdjustAll()\n"));
    EXPECT_TRUE(LogHas("lld_imgdata_process():ColorAdjustAll()\n"));
    EXPECT_TRUE(endsWith(own.back(), "<--lld_imgdata_process() \n")) << own.back();
}

TEST_F(ImgDataProcess, KeepFlagLeavesTheMarksButStillWritesTheGeometry)
{
    auto in = Random(10 * 4, 3);
    // The line size is left at 0, so the call must work out 10 pixels x 8 bits = 10 bytes, and 4
    // lines need exactly the 40 bytes passed in.
    ImgProcessParam p = Param(2, 10, 4, 0);
    p.Flags = IMGPROC_KEEP_OUTMARKS;
    // Two different values, neither of them the usual 1, so that a write to either mark or a
    // mix-up of the two shows.
    p.OutMark1 = 77;
    p.OutMark2 = 78;
    std::vector<uint8_t> out(in.size());
    UINT32 outLength = 0;
    ASSERT_EQ(lld_imgdata_process(&p, out.data(), &outLength, in.data(), 40), 0);
    EXPECT_EQ(p.OutMark1, 77u);
    EXPECT_EQ(p.OutMark2, 78u);
    EXPECT_EQ(p.OutWidth, 10u);
    EXPECT_EQ(p.OutHeight, 4u);
    EXPECT_EQ(p.OutLineBytes, 10u);  // computed line size
    EXPECT_EQ(outLength, 40u);
    EXPECT_EQ(out, in);
}

// Packs "v >= 128" (white = 1) per line, padding bits white: the packed
// layout of a black-and-white result.
std::vector<uint8_t> PackedOracle(const cv::Mat& grey, uint32_t outBpl)
{
    // The limit of 128 is fixed here, so the result can be compared only with a call whose
    // Threshold is 128. The leftmost pixel is the highest bit: x = 10 falls in byte 1 with mask
    // 0x80 >> 2 = 0x20.
    cv::Mat white;
    cv::compare(grey, 128, white, cv::CMP_GE);
    // Starting from all ones means only black pixels have to be cleared, and the padding stays
    // white without extra work. With 37 pixels in 5 bytes the last 3 bits are never touched.
    std::vector<uint8_t> r(static_cast<size_t>(outBpl) * grey.rows, 0xFF);
    for (int y = 0; y < grey.rows; ++y)
        for (int x = 0; x < grey.cols; ++x)
            if (!white.at<uint8_t>(y, x))
                r[y * outBpl + x / 8] &= static_cast<uint8_t>(~(0x80 >> (x % 8)));
    return r;
}

TEST_F(ImgDataProcess, GreyToBlackAndWhiteByThresholdIsPacked)
{
    // The 3 bytes after each 37-pixel line hold random data that must not reach the result.
    // Packed, a line takes 37 / 8 rounded up = 5 bytes, so 45 bytes come back in a 360-byte
    // buffer.
    const uint32_t w = 37, h = 9, bpl = 40;
    auto in = Random(bpl * h, 5);
    ImgProcessParam p = Param(2, w, h, bpl);
    p.Flags = IMGPROC_MODE_CONVERT;
    p.OutMode = 0;
    p.Threshold = 128;
    std::vector<uint8_t> out(in.size());
    UINT32 outLength = 0;
    ASSERT_EQ(lld_imgdata_process(&p, out.data(), &outLength, in.data(), static_cast<UINT32>(in.size())), 0);
    EXPECT_EQ(p.OutLineBytes, 5u);
    EXPECT_EQ(outLength, 5u * h);
    EXPECT_EQ(p.OutWidth, w);
    EXPECT_EQ(p.OutHeight, h);
    // Wraps the input without copying it; the step of 40 makes OpenCV skip the padding at the end
    // of each line.
    cv::Mat grey(h, w, CV_8UC1, in.data(), bpl);
    // Only the first outLength bytes are the result; the rest of the buffer must be cut off before
    // comparing.
    out.resize(outLength);
    EXPECT_EQ(out, PackedOracle(grey, 5));
}

TEST_F(ImgDataProcess, HalftoneIgnoresTheThresholdByte)
{
    const uint32_t w = 64, h = 16;
    std::vector<uint8_t> in(w * h);
    // The tones run from 64 to 127, all below 128, so plain thresholding at 128 would give a solid
    // black image. That is what makes the final comparison with the packed oracle tell screening
    // from thresholding.
    for (uint32_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<uint8_t>(64 + (i % w));  // a ramp of mid tones
    std::vector<std::vector<uint8_t>> results;
    // If the byte were used as a threshold, 0 and 255 would turn this ramp into opposite solid
    // images, so equal results show that it is ignored.
    for (uint8_t threshold : {0, 128, 255}) {
        ImgProcessParam p = Param(2, w, h, 0);
        p.Flags = IMGPROC_MODE_CONVERT | IMGPROC_HALFTONE;
        p.Threshold = threshold;
        std::vector<uint8_t> out(in.size());
        UINT32 outLength = 0;
        ASSERT_EQ(lld_imgdata_process(&p, out.data(), &outLength, in.data(), static_cast<UINT32>(in.size())), 0);
        ASSERT_EQ(outLength, 8u * h);
        EXPECT_EQ(p.OutLineBytes, 8u);
        out.resize(outLength);
        results.push_back(out);
    }
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(results[0], results[2]);
    cv::Mat grey(h, w, CV_8UC1, in.data());
    EXPECT_NE(results[0], PackedOracle(grey, 8));  // screened, not thresholded
}

TEST_F(ImgDataProcess, StartLineSetsTheHalftonePhase)
{
    // Screening lines 5.. of a page on their own, with StartLine 5, gives
    // the same lines as screening the whole page.
    const uint32_t w = 40, h = 12, skip = 5;
    auto in = Random(w * h, 37);
    // Screens `lines` lines as an image of their own, telling the call through StartLine where
    // they sit in the page.
    auto screen = [&](const uint8_t* data, uint32_t lines, int32_t start) {
        ImgProcessParam p = Param(2, w, lines, 0);
        p.Flags = IMGPROC_MODE_CONVERT | IMGPROC_HALFTONE;
        p.StartLine = start;
        std::vector<uint8_t> copy(data, data + w * lines), out(w * lines);
        UINT32 outLength = 0;
        // A fatal ASSERT cannot be used here: it expands to a return without a value, and this
        // lambda returns a vector.
        EXPECT_EQ(lld_imgdata_process(&p, out.data(), &outLength, copy.data(), w * lines), 0);
        out.resize(outLength);
        return out;
    };
    const auto whole = screen(in.data(), h, 0);
    const auto part = screen(in.data() + skip * w, h - skip, static_cast<int32_t>(skip));
    ASSERT_EQ(whole.size(), 5u * h);
    EXPECT_EQ(part, std::vector<uint8_t>(whole.begin() + skip * 5, whole.end()));
    // The counter-check: the same lines screened as if they began a page must differ. It holds
    // only while the screen pattern does not repeat every 5 lines.
    EXPECT_NE(screen(in.data() + skip * w, h - skip, 0), part);
}

TEST_F(ImgDataProcess, BlackAndWhiteInputIsNotConvertedWhateverTheThreshold)
{
    auto in = Random(2 * 5, 9);
    ImgProcessParam p = Param(0, 13, 5, 0);  // 13 pixels: line size rounded up to 2
    p.Flags = IMGPROC_MODE_CONVERT;
    p.OutMode = 0;
    p.Threshold = 3;
    std::vector<uint8_t> out(in.size());
    UINT32 outLength = 0;
    ASSERT_EQ(lld_imgdata_process(&p, out.data(), &outLength, in.data(), 10), 0);
    EXPECT_EQ(outLength, 10u);
    EXPECT_EQ(p.OutLineBytes, 2u);
    // The full bytes are compared, so the 3 unused bits at the end of each 13-pixel line must come
    // through unchanged as well.
    EXPECT_EQ(out, in);
}

TEST_F(ImgDataProcess, ColourToGreyMatchesOpenCv)
{
    const uint32_t w = 21, h = 6, bpl = 64;
    auto in = Random(bpl * h, 11);
    ImgProcessParam p = Param(4, w, h, bpl);
    p.Flags = IMGPROC_MODE_CONVERT;
    p.OutMode = 2;
    std::vector<uint8_t> out(in.size());
    UINT32 outLength = 0;
    ASSERT_EQ(lld_imgdata_process(&p, out.data(), &outLength, in.data(), static_cast<UINT32>(in.size())), 0);
    // The test does not fix the output line size beyond holding 21 pixels, so rows are addressed
    // with the value the call wrote back.
    const uint32_t outBpl = p.OutLineBytes;
    EXPECT_GE(outBpl, w);
    EXPECT_EQ(outLength, outBpl * h);
    cv::Mat rgb(h, w, CV_8UC3, in.data(), bpl), grey;
    cv::cvtColor(rgb, grey, cv::COLOR_RGB2GRAY);
    // One grey level of difference is allowed for rounding. BGROrder is 0, so the reference reads
    // the pixels as R, G, B.
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            EXPECT_NEAR(out[y * outBpl + x], grey.at<uint8_t>(y, x), 1) << x << "," << y;
}

TEST_F(ImgDataProcess, EdgeEraseConvertsHundredthsOfMillimetresAndWhitensTheMargins)
{
    EXPECT_FALSE(LogHas("ImgEdgeErase"));
    const uint32_t w = 300, h = 200;
    // Widths are in 1/100 mm, so pixels = width x dpi / 2540. At 300 dpi, 1000 gives 118.1 -> 118,
    // 254 gives exactly 30, 85 gives 10.04 -> 10 and 1 gives 0.12 -> 0. A width of 60000 gives
    // 7086, which is limited to the 300 columns or 200 rows of the image.
    struct Case {
        uint16_t left, top, right, bottom;
        int l, t, r, b;  // expected pixel margins at 300 dpi
    } cases[] = {
        {1000, 0, 0, 0, 118, 0, 0, 0},         // 10 mm
        {254, 508, 85, 1, 30, 60, 10, 0},      // truncated toward zero
        {0, 0, 0, 0, 0, 0, 0, 0},              // nothing to do
        {60000, 0, 0, 60000, 300, 0, 0, 200},  // wider than the image: clamped
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.left);
        // Needed for each case: a line left by an earlier case would make the all-zero case appear
        // to have run the operation.
        unlink(kLog);
        // An all-black image, so every whitened pixel is visible and the margins can be checked
        // pixel by pixel.
        std::vector<uint8_t> in(w * h, 0);
        ImgProcessParam p = Param(2, w, h, 0);
        p.Flags = IMGPROC_EDGE_ERASE;
        p.EdgeErase[0] = c.left;
        p.EdgeErase[1] = c.top;
        p.EdgeErase[2] = c.right;
        p.EdgeErase[3] = c.bottom;
        std::vector<uint8_t> out(in.size());
        UINT32 outLength = 0;
        ASSERT_EQ(lld_imgdata_process(&p, out.data(), &outLength, in.data(), w * h), 0);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                const bool white = int(x) < c.l || int(x) >= int(w) - c.r || int(y) < c.t || int(y) >= int(h) - c.b;
                ASSERT_EQ(out[y * w + x], white ? 255 : 0) << x << "," << y;
            }
        // The flag is set in every case, yet with four zero widths the operation must be skipped
        // altogether and leave no log line.
        EXPECT_EQ(LogHas("ImgEdgeErase"), c.left || c.top || c.right || c.bottom);
    }
}

TEST_F(ImgDataProcess, EdgeEraseNeedsItsFlag)
{
    std::vector<uint8_t> in(30 * 30, 0);
    ImgProcessParam p = Param(2, 30, 30, 0);
    // Large enough to whiten the whole 30 x 30 image if it were applied: 1000 is 118 pixels at 300
    // dpi.
    p.EdgeErase[0] = 1000;
    std::vector<uint8_t> out(in.size());
    UINT32 outLength = 0;
    ASSERT_EQ(lld_imgdata_process(&p, out.data(), &outLength, in.data(), 900), 0);
    EXPECT_EQ(out, in);
    EXPECT_FALSE(LogHas("ImgEdgeErase"));
}

TEST_F(ImgDataProcess, BackgroundByColourPacksTheThreeBytesLowFirst)
{
    const uint32_t w = 4, h = 2;
    // Pixel 1 is off by exactly 2 on each byte, the edge of the tolerance. Pixel 3 matches on two
    // bytes only, and pixel 5 has the colour in reverse order, so both must survive; the latter
    // would turn white if the colour were packed the other way round.
    std::vector<uint8_t> in = {0xF0, 0x20, 0x10, 0xF2, 0x1E, 0x12, 0x00, 0x00, 0x00, 0xF0, 0x20, 0x30,
                               0xF0, 0x20, 0x10, 0x10, 0x20, 0xF0, 0xF0, 0x20, 0x10, 0x01, 0x02, 0x03};
    ImgProcessParam p = Param(4, w, h, 0);
    // There is no flag bit for background removal: a non-zero BgMode alone turns it on.
    p.BgMode = 2;
    p.BgColor[0] = 0xF0;
    p.BgColor[1] = 0x20;
    p.BgColor[2] = 0x10;
    p.BgLevel = 2;
    std::vector<uint8_t> out(in.size());
    UINT32 outLength = 0;
    ASSERT_EQ(lld_imgdata_process(&p, out.data(), &outLength, in.data(), 24), 0);
    // BgColor[0] is the low byte: 0xF0 + (0x20 << 8) + (0x10 << 16) = 0x1020F0.
    EXPECT_TRUE(LogHas("specRGB=0x001020f0"));
    // Pixels within 2 of the colour on every byte become white.
    std::vector<uint8_t> expected = in;
    for (int px : {0, 1, 4, 6})
        memset(&expected[px * 3], 0xFF, 3);
    EXPECT_EQ(out, expected);
}

TEST_F(ImgDataProcess, BackgroundByMaskClearsTheSelectedChannels)
{
    auto in = Random(5 * 3 * 3, 13);
    ImgProcessParam p = Param(4, 5, 3, 0);
    p.BgMode = 3;
    // A byte of 9 selects its channel just as a byte of 1 does. BgColor[1] stays 0, so the middle
    // channel must come through unchanged while the other two become 0, not white.
    p.BgColor[0] = 9;  // bit 1
    p.BgColor[2] = 1;  // bit 4
    std::vector<uint8_t> out(in.size());
    UINT32 outLength = 0;
    ASSERT_EQ(lld_imgdata_process(&p, out.data(), &outLength, in.data(), static_cast<UINT32>(in.size())), 0);
    for (size_t i = 0; i < in.size(); ++i)
        EXPECT_EQ(out[i], i % 3 == 1 ? in[i] : 0) << i;
}

TEST_F(ImgDataProcess, BackgroundRemovalLeavesBlackAndWhiteAlone)
{
    auto in = Random(2 * 4, 17);
    ImgProcessParam p = Param(0, 16, 4, 0);
    p.BgMode = 1;
    std::vector<uint8_t> out(in.size());
    UINT32 outLength = 0;
    ASSERT_EQ(lld_imgdata_process(&p, out.data(), &outLength, in.data(), 8), 0);
    EXPECT_EQ(out, in);
}

TEST_F(ImgDataProcess, FailingChainStillDeliversTheImageAndItsGeometry)
{
    // Gamma on a 1-bit image kept at grey mode is refused by the chain.
    auto in = Random(2 * 3, 19);
    ImgProcessParam p = Param(0, 16, 3, 0);
    p.Flags = IMGPROC_MODE_CONVERT | IMGPROC_GAMMA;
    p.OutMode = 2;
    p.Gamma10 = 20;
    std::vector<uint8_t> out(in.size(), 0xAA);
    UINT32 outLength = 0;
    // Code 4 is also what refused arguments give, but there nothing is written. Here the output,
    // its length and the geometry are all valid, so the code alone does not tell a caller whether
    // a result was delivered.
    EXPECT_EQ(lld_imgdata_process(&p, out.data(), &outLength, in.data(), 6), 4);
    EXPECT_EQ(outLength, 6u);
    EXPECT_EQ(out, in);
    // The geometry describes the delivered 1-bit image, 16 pixels in 2 bytes, and not the grey
    // image that was asked for.
    EXPECT_EQ(p.OutLineBytes, 2u);
    EXPECT_EQ(p.OutHeight, 3u);
}

TEST_F(ImgDataProcess, SaturationMinusHundredMakesColourGrey)
{
    auto in = Random(8 * 3 * 2, 23);
    ImgProcessParam p = Param(4, 8, 2, 0);
    // Like BgMode, this value has no flag: anything other than 0 switches the operation on.
    p.SaturationVal = -100;
    std::vector<uint8_t> out(in.size());
    UINT32 outLength = 0;
    ASSERT_EQ(lld_imgdata_process(&p, out.data(), &outLength, in.data(), static_cast<UINT32>(in.size())), 0);
    // Stepping through the buffer in threes is possible only because 8 pixels x 3 bytes leave no
    // padding at the line ends.
    for (size_t i = 0; i < in.size(); i += 3) {
        EXPECT_EQ(out[i], out[i + 1]) << i;
        EXPECT_EQ(out[i], out[i + 2]) << i;
    }
    EXPECT_NE(out, in);
}

TEST_F(ImgDataProcess, EachAdjustmentActsOnlyWithItsFlag)
{
    // Each entry pairs a flag with a setter for the value it governs. The setters capture nothing,
    // so they convert to plain function pointers; a lambda with captures would not compile here.
    struct Case {
        const char* name;
        uint32_t flag;
        void (*set)(ImgProcessParam&);
    } cases[] = {
        {"gamma", IMGPROC_GAMMA, [](ImgProcessParam& p) { p.Gamma10 = 22; }},
        {"brightness", IMGPROC_BRIGHTNESS, [](ImgProcessParam& p) { p.Brightness[0] = p.Brightness[1] = 50; }},
        {"contrast", IMGPROC_CONTRAST, [](ImgProcessParam& p) { p.Contrast[0] = p.Contrast[1] = 60; }},
        {"colour curve", IMGPROC_COLOR_CURVE, [](ImgProcessParam& p) { p.ColorCurse[0] = 4; }},
        {"descreen", IMGPROC_DESCREEN, [](ImgProcessParam& p) { p.Descreen = 1; }},
        {"fade", IMGPROC_FADE, [](ImgProcessParam& p) { p.Fade = 3; }},
    };
    const uint32_t w = 24, h = 10;
    auto in = Random(w * 3 * h, 41);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The value is set in both passes and only the flag differs, so the first pass proves that
        // a value without its flag does nothing.
        for (bool flagged : {false, true}) {
            ImgProcessParam p = Param(4, w, h, 0);
            c.set(p);
            p.Flags = flagged ? c.flag : 0;
            std::vector<uint8_t> out(in.size());
            UINT32 outLength = 0;
            ASSERT_EQ(lld_imgdata_process(&p, out.data(), &outLength, in.data(), static_cast<UINT32>(in.size())), 0);
            EXPECT_EQ(outLength, in.size());
            EXPECT_EQ(out != in, flagged);
        }
    }
}

TEST_F(ImgDataProcess, CurveCodeFourForAllInvertsGrey)
{
    auto in = Random(20 * 4, 43);
    ImgProcessParam p = Param(2, 20, 4, 0);
    p.Flags = IMGPROC_COLOR_CURVE;
    p.ColorCurse[0] = 4;  // All; the per-channel curves compose with it
    std::vector<uint8_t> out(in.size());
    UINT32 outLength = 0;
    ASSERT_EQ(lld_imgdata_process(&p, out.data(), &outLength, in.data(), 80), 0);
    cv::Mat expected;
    // bitwise_not allocates its own result without gaps between rows, so the 80 bytes can be read
    // below as one run. The expected value of a pixel v is 255 - v.
    cv::bitwise_not(cv::Mat(4, 20, CV_8UC1, in.data()), expected);
    EXPECT_EQ(out, std::vector<uint8_t>(expected.data, expected.data + 80));
}

TEST_F(ImgDataProcess, ResultFitsAnOutputBufferOfExactlyTheInputImageSize)
{
    // A heap buffer of the exact size: any write beyond it is caught by the
    // address sanitizer build.
    const uint32_t w = 11, h = 3, bpl = 33;
    // The image takes 33 x 3 = 99 bytes of the 116 passed in; the 17 extra bytes must be accepted
    // and left out of the result.
    auto in = Random(bpl * h + 17, 29);  // input longer than the image
    // OutMode is 0, so the second pass converts to black and white and covers a result smaller
    // than the input.
    for (uint32_t flags : {0u, IMGPROC_MODE_CONVERT}) {
        ImgProcessParam p = Param(4, w, h, bpl);
        p.Flags = flags | IMGPROC_GAMMA | IMGPROC_CONTRAST;
        p.Gamma10 = 15;
        p.Contrast[0] = 40;
        std::unique_ptr<uint8_t[]> out(new uint8_t[bpl * h]);
        UINT32 outLength = 0;
        ASSERT_EQ(lld_imgdata_process(&p, out.get(), &outLength, in.data(), static_cast<UINT32>(in.size())), 0);
        // This rules out rounding colour lines up to a multiple of 4: 36 bytes x 3 lines = 108
        // would overrun the 99-byte buffer.
        EXPECT_LE(outLength, bpl * h);
        EXPECT_EQ(outLength, p.OutLineBytes * p.OutHeight);
    }
}

TEST_F(ImgDataProcess, BadArgumentsAreRefusedAndNothingIsWritten)
{
    auto in = Random(64, 31);
    std::vector<uint8_t> out(64, 0xAA);
    UINT32 outLength = 12345;
    // Grey 8 x 8 fills the 64 input bytes exactly, so each size case needs only a small step past
    // the limit: 63 bytes of input, 9-byte lines (72 in all), or colour at 8 x 3 (also 72).
    const ImgProcessParam good = Param(2, 8, 8, 0);
    // Null pointers give 20, and every other refusal gives 4. The huge sizes exercise the
    // arithmetic: 0x10000 x 0x10000 is 0 in 32 bits, and 0xFFFFFFFF squared is negative as a
    // signed 64-bit number, so either would pass a plain "fits in 64 bytes" comparison.
    struct Case {
        const char* name;
        bool nullParam, nullOut, nullLength, nullIn;
        uint32_t inLength, width, height, lineBytes;
        uint8_t mode;
        int expected;
        const char* log;
    } cases[] = {
        {"null block", true, false, false, false, 64, 8, 8, 0, 2, 20, "<--lld_imgdata_process() with error\n"},
        {"null out", false, true, false, false, 64, 8, 8, 0, 2, 20, "<--lld_imgdata_process() with error\n"},
        {"null length", false, false, true, false, 64, 8, 8, 0, 2, 20, "<--lld_imgdata_process() with error\n"},
        {"null in", false, false, false, true, 64, 8, 8, 0, 2, 20, "<--lld_imgdata_process() with error\n"},
        {"no input", false, false, false, false, 0, 8, 8, 0, 2, 4, "with error(WriteCount <= 0)\n"},
        {"short input", false, false, false, false, 63, 8, 8, 0, 2, 4, "with error(ERROR_ParameterInvalid)\n"},
        {"long lines", false, false, false, false, 64, 8, 8, 9, 2, 4, "with error(ERROR_ParameterInvalid)\n"},
        {"colour in grey", false, false, false, false, 64, 8, 3, 0, 4, 4, "with error(ERROR_ParameterInvalid)\n"},
        {"line too short", false, false, false, false, 64, 8, 1, 7, 2, 4, "with error(ERROR_ParameterInvalid)\n"},
        {"width 0", false, false, false, false, 64, 0, 8, 8, 2, 4, "with error(ERROR_ParameterInvalid)\n"},
        {"height 0", false, false, false, false, 64, 8, 0, 0, 2, 4, "with error(ERROR_ParameterInvalid)\n"},
        {"32-bit wrap", false, false, false, false, 64, 1, 0x10000, 0x10000, 2, 4,
         "with error(ERROR_ParameterInvalid)\n"},
        {"huge width", false, false, false, false, 64, 0xFFFFFFFF, 1, 0, 4, 4, "with error(ERROR_ParameterInvalid)\n"},
        // Line size times height beyond signed 64 bits.
        {"huge width and height", false, false, false, false, 64, 0xFFFFFFFF, 0xFFFFFFFF, 0, 4, 4,
         "with error(ERROR_ParameterInvalid)\n"},
        {"huge lines and height", false, false, false, false, 64, 8, 0xFFFFFFFF, 0xFFFFFFFF, 2, 4,
         "with error(ERROR_ParameterInvalid)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        unlink(kLog);
        ImgProcessParam p = good;
        p.InWidth = c.width;
        p.InHeight = c.height;
        p.InLineBytes = c.lineBytes;
        p.InMode = c.mode;
        // An accepted call overwrites OutMode, so a 9 that survives shows that the block was left
        // alone.
        p.OutMode = 9;
        const ImgProcessParam before = p;
        EXPECT_EQ(lld_imgdata_process(c.nullParam ? nullptr : &p, c.nullOut ? nullptr : out.data(),
                                      c.nullLength ? nullptr : &outLength, c.nullIn ? nullptr : in.data(), c.inLength),
                  c.expected);
        // Comparing raw bytes is reliable because the block is byte-packed and has no padding with
        // undefined contents.
        EXPECT_EQ(memcmp(&p, &before, sizeof(p)), 0);
        EXPECT_EQ(outLength, 12345u);
        EXPECT_EQ(out, std::vector<uint8_t>(64, 0xAA));
        EXPECT_TRUE(LogHas(c.log));
        // The entry line is expected in every case, so it has to be logged before the arguments
        // are checked, even when the block is null.
        EXPECT_TRUE(LogHas("-->lld_imgdata_process() <--\n"));
    }
}

}  // namespace
