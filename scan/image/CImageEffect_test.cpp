// Tone adjustment: telling values and properties of the operations.
#include "CImageEffect.h"

#include "ResultCodes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
using Op = std::function<int(CImageEffect&, ImageInfo&, unsigned char*, unsigned long)>;

ImageInfo Grey(uint32_t width, uint32_t height = 1)
{
    ImageInfo info{};
    info.bits = 8;
    info.width = width;
    info.height = height;
    info.bytesPerLine = width;
    info.iResolution = 300;
    return info;
}

// Starts from the grey record, so both the depth and the line length have to be replaced: three
// bytes per pixel, without padding. The flag tells the operations whether byte 0 of a pixel is
// blue or red.
ImageInfo Colour(uint32_t width, uint32_t height = 1, bool bgr = false)
{
    ImageInfo info = Grey(width, height);
    info.bits = 24;
    info.bytesPerLine = width * 3;
    info.bBGROrder = bgr ? 1 : 0;
    return info;
}

// Captures its parameters by value, because the returned operation runs long after this call has
// ended. The first value of each parameter set applies to all channels and the second to red, as
// the cases below show.
Op Bright(ST_BrightParam b, ST_ContrastParam c = {0, 0, 0, 0})
{
    return [=](CImageEffect& e, ImageInfo& i, unsigned char* p, unsigned long n) {
        return e.DoBrightAndContrast(p, n, i, b, c);
    };
}

// Takes the depth as its own argument and ignores the record, so a case can ask for 1-bit gamma
// while passing an 8-bit record.
Op Gamma(uint8_t bits, double g)
{
    return
        [=](CImageEffect& e, ImageInfo&, unsigned char* p, unsigned long n) { return e.GammaCorretion(p, n, bits, g); };
}

// The four values choose a curve number for all channels together, then for single channels. On
// 8-bit data the value for R is the one that acts.
Op Curve(Color_Accoss c)
{
    return [=](CImageEffect& e, ImageInfo& i, unsigned char* p, unsigned long n) {
        return e.ColorCurse_Ajust(p, n, i, c);
    };
}

Op Saturation(int s)
{
    return [=](CImageEffect& e, ImageInfo& i, unsigned char* p, unsigned long n) { return e.DoSaturation(p, n, i, s); };
}

Op Fading(int level)
{
    return [=](CImageEffect& e, ImageInfo& i, unsigned char* p, unsigned long n) {
        return e.CorrectFading(p, n, i, level);
    };
}

Op Noise(int level)
{
    return [=](CImageEffect& e, ImageInfo& i, unsigned char* p, unsigned long n) { return e.Denoise(p, n, i, level); };
}

// One call with its expected return code and bytes. Refused calls return 4 and list their input
// again as the expected bytes, so the table also checks that a refusal changes nothing.
struct ToneCase {
    const char* name;
    Op op;
    ImageInfo info;
    Bytes input;
    int result;
    Bytes expected;
};

TEST(Tone, OperationTable)
{
    // Both ends and the two values around the middle, where clamping and rounding show first.
    const Bytes ramp4 = {0, 127, 128, 255};
    // Brightness 50 adds 63, so 127 becomes 190 and 255 stays; -50 subtracts 63 and stops at 0.
    // Contrast -50 halves the distance to 127: 0 gives 63 and 255 gives 191. Saturation 50 on
    // {200, 100, 50} stretches the distance from luma 125 by 1.5: 237.5, 87.5 and 12.5, with
    // fractions dropped. Denoise level 3 fits weights 1-2-1 over 4 with the left neighbour already
    // smoothed: in {0, 0, 4, 0, 0} the fourth byte is (2 + 0 + 0) / 4 = 0, where the original 4
    // would give 1.
    const std::vector<ToneCase> cases = {
        {"gamma 1.0 leaves 8-bit data", Gamma(8, 1.0), Grey(4), ramp4, 0, ramp4},
        {"gamma within 1e-6 of 1", Gamma(8, 1.0000005), Grey(4), ramp4, 0, ramp4},
        {"gamma 1.0 at 1 bit is a no-op", Gamma(1, 1.0), Grey(4), ramp4, 0, ramp4},
        {"gamma at 1 bit refused", Gamma(1, 2.2), Grey(4), ramp4, 4, ramp4},
        {"negative gamma refused", Gamma(8, -1.0), Grey(4), ramp4, 4, ramp4},
        {"gamma 0 refused", Gamma(8, 0.0), Grey(4), ramp4, 4, ramp4},
        {"brightness 50", Bright({50, 0, 0, 0}), Grey(4), ramp4, 0, {63, 190, 191, 255}},
        {"brightness -50", Bright({-50, 0, 0, 0}), Grey(4), {0, 1, 127, 255}, 0, {0, 0, 64, 192}},
        {"contrast -100", Bright({0, 0, 0, 0}, {-100, 0, 0, 0}), Grey(4), ramp4, 0, {127, 127, 127, 127}},
        {"contrast -50", Bright({0, 0, 0, 0}, {-50, 0, 0, 0}), Grey(2), {0, 255}, 0, {63, 191}},
        {"contrast 50 keeps the ends", Bright({0, 0, 0, 0}, {50, 0, 0, 0}), Grey(3), {0, 127, 255}, 0, {0, 127, 255}},
        {"brightness 101 refused", Bright({101, 0, 0, 0}), Grey(4), ramp4, 4, ramp4},
        {"brightness on 1 bit passed over", Bright({50, 0, 0, 0}),
         [] {
             // At 1 bit, 32 pixels take 4 bytes, exactly the size of the data passed, so the
             // record is valid and only its depth makes the call a no-op.
             ImageInfo i = Grey(32);
             i.bits = 1;
             i.bytesPerLine = 4;
             return i;
         }(),
         ramp4, 0, ramp4},
        {"red brightness on B,G,R changes byte 2", Bright({0, 50, 0, 0}), Colour(1, 1, true), {0, 0, 0}, 0, {0, 0, 63}},
        {"red brightness on R,G,B changes byte 0",
         Bright({0, 50, 0, 0}),
         Colour(1, 1, false),
         {0, 0, 0},
         0,
         {63, 0, 0}},
        {"curve 4 for All inverts every channel", Curve({4, 0, 0, 0}), Colour(1), {0, 100, 255}, 0, {255, 155, 0}},
        {"curve 4 for R inverts an 8-bit image", Curve({0, 4, 0, 0}), Grey(3), {0, 100, 255}, 0, {255, 155, 0}},
        {"exposure up", Curve({0, 1, 0, 0}), Grey(5), {0, 64, 128, 200, 255}, 0, {0, 162, 212, 239, 251}},
        {"exposure down", Curve({0, 2, 0, 0}), Grey(5), {0, 64, 128, 200, 255}, 0, {2, 47, 104, 184, 255}},
        {"high contrast line part", Curve({0, 3, 0, 0}), Grey(3), {78, 100, 172}, 0, {38, 81, 225}},
        {"saturation on 8 bits is a no-op", Saturation(50), Grey(3), {1, 2, 3}, 0, {1, 2, 3}},
        {"saturation 101 refused", Saturation(101), Colour(1), {1, 2, 3}, 4, {1, 2, 3}},
        {"saturation 100 on pure red", Saturation(100), Colour(1), {255, 0, 0}, 0, {255, 0, 0}},
        {"saturation 50", Saturation(50), Colour(1), {200, 100, 50}, 0, {237, 87, 12}},
        {"fading level 1", Fading(1), Colour(1), {200, 100, 100}, 0, {236, 67, 67}},
        {"fading level 4 refused", Fading(4), Colour(1), {200, 100, 100}, 4, {200, 100, 100}},
        {"fading on 8 bits refused", Fading(1), Grey(3), {200, 100, 100}, 4, {200, 100, 100}},
        {"denoise level 3", Noise(3), Grey(5), {0, 0, 4, 0, 0}, 0, {0, 1, 2, 0, 0}},
        {"denoise level 3 on colour: only the windows that fit",
         Noise(3),
         Colour(3),
         {0, 10, 20, 100, 50, 60, 40, 90, 100},
         0,
         {0, 10, 20, 60, 50, 60, 40, 90, 100}},
        {"denoise level 0 refused", Noise(0), Grey(5), {0, 0, 4, 0, 0}, 4, {0, 0, 4, 0, 0}},
        {"denoise level 4 refused", Noise(4), Grey(5), {0, 0, 4, 0, 0}, 4, {0, 0, 4, 0, 0}},
        {"denoise level 5 refused", Noise(5), Grey(5), {0, 0, 4, 0, 0}, 4, {0, 0, 4, 0, 0}},
        {"denoise on a line narrower than the kernel", Noise(1), Grey(5), {0, 9, 0, 9, 0}, 0, {0, 9, 0, 9, 0}},
        {"record larger than the buffer refused", Bright({50, 0, 0, 0}), Grey(4, 2), ramp4, 4, ramp4},
        {"width beyond the line refused",
         Saturation(20),
         [] {
             // Two colour pixels need 6 bytes. The buffer holds them, so the refusal comes from
             // the line length of 3 alone.
             ImageInfo i = Colour(2);
             i.bytesPerLine = 3;
             return i;
         }(),
         {1, 2, 3, 4, 5, 6},
         4,
         {1, 2, 3, 4, 5, 6}},
        {"zero height refused", Curve({1, 0, 0, 0}), Grey(4, 0), ramp4, 4, ramp4},
    };
    for (const ToneCase& c : cases) {
        // A new object for each case keeps cached state, such as the gamma table, from reaching
        // the next one. The record is copied because the operations take it by non-const
        // reference.
        CImageEffect e;
        ImageInfo info = c.info;
        Bytes buf = c.input;
        EXPECT_EQ(c.op(e, info, buf.data(), buf.size()), c.result) << c.name;
        EXPECT_EQ(buf, c.expected) << c.name;
    }
    CImageEffect e;
    ImageInfo info = Grey(1);
    // A null buffer has its own error code, distinct from the code for bad parameters, even when
    // the length claims one byte.
    EXPECT_EQ(e.GammaCorretion(nullptr, 1, 8, 2.0), ERROR_NULL_Point);
    EXPECT_EQ(e.DoSaturation(nullptr, 1, info, 5), ERROR_NULL_Point);
    EXPECT_EQ(e.Denoise(nullptr, 1, info, 1), ERROR_NULL_Point);
    EXPECT_EQ(e.ImgOpposite(nullptr, 1, 8), ERROR_NULL_Point);
}

TEST(Tone, BaseCurvesAndGamma)
{
    CImageEffect e;
    // The curve jumps from 58 to 63 at index 50, so these two values pin the border between its
    // parts.
    EXPECT_EQ(e.m_BaseCurve24[49], 58);
    EXPECT_EQ(e.m_BaseCurve24[50], 63);
    EXPECT_EQ(e.m_BaseCurve24[128], 149);
    for (int i = 1; i < 256; ++i)
        EXPECT_GE(e.m_BaseCurve24[i], e.m_BaseCurve24[i - 1]) << i;
    for (int i = 249; i < 256; ++i)
        EXPECT_EQ(e.m_BaseCurve24[i], 255);
    // Together with the loop above, this fixes 249 as the first index that reaches 255.
    EXPECT_LT(e.m_BaseCurve24[248], 255);
    // The 8-bit curve falls from 115 to 107 at index 80, which is why only the 24-bit curve is
    // checked for never decreasing.
    EXPECT_EQ(e.m_BaseCurve8[79], 115);
    EXPECT_EQ(e.m_BaseCurve8[80], 107);
    EXPECT_EQ(e.m_BaseCurve8[128], 162);
    EXPECT_LT(e.m_BaseCurve8[209], 255);
    EXPECT_EQ(e.m_BaseCurve8[210], 255);
    // Gamma 1.0 reproduces the base curve; the cache follows the asked pair.
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(e.m_GammaTable[i], e.m_BaseCurve24[i]);
    // With each byte equal to its own index, the converted buffer is the lookup table itself.
    Bytes all(256);
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<unsigned char>(i);
    Bytes copy = all;
    EXPECT_EQ(e.GammaCorretion(copy.data(), copy.size(), 8, 2.0), 0);
    // The object remembers the depth and gamma its table was built for. Asking for 8 bits and 2.0
    // must replace the table that held gamma 1.0 at 24 bits.
    EXPECT_EQ(e.m_nGammaBits, 8);
    EXPECT_EQ(e.m_dGamma, 2.0);
    for (int i = 0; i < 256; ++i) {
        // Gamma works on the base curve's output, not on the raw value: 255 * (base / 255) ^ (1 /
        // 2), rounded to nearest. For input 128 the base is 162, which gives 203.25 and so 203.
        double v = std::min(255.0, 255.0 * std::pow(255.0, -0.5) * std::pow(e.m_BaseCurve8[i], 0.5));
        EXPECT_EQ(copy[i], static_cast<int>(std::floor(v + 0.5))) << i;
    }
}

// Pins the order in which the two tables are applied, which matters because clamping in the first
// step loses values that the second cannot bring back.
TEST(Tone, BrightnessAndContrastOrder)
{
    CImageEffect e;
    unsigned char b30[256], c20[256], cm20[256];
    e.GetBrightTable(b30, 30);
    e.GetContrastTable(c20, 20);
    e.GetContrastTable(cm20, -20);
    Bytes all(256);
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<unsigned char>(i);
    for (int contrast : {20, -20}) {
        Bytes buf = all;
        ImageInfo info = Grey(256);
        ASSERT_EQ(e.DoBrightAndContrast(buf.data(), buf.size(), info, {30, 0, 0, 0}, {contrast, 0, 0, 0}), 0);
        for (int i = 0; i < 256; ++i) {
            // The inner lookup is the step applied first: brightness comes before a positive
            // contrast, but after a negative one.
            int want = contrast > 0 ? c20[b30[i]] : b30[cm20[i]];
            ASSERT_EQ(buf[i], want) << contrast << " " << i;
        }
    }
    // Every table is non-decreasing over the whole value range.
    for (int v = -100; v <= 100; v += 5) {
        // Equal neighbours are allowed, since clamping gives flat stretches at the ends; a drop
        // would turn a smooth gradient around.
        unsigned char t[256], u[256];
        e.GetBrightTable(t, v);
        e.GetContrastTable(u, v);
        for (int i = 1; i < 256; ++i) {
            ASSERT_GE(t[i], t[i - 1]) << "brightness " << v << " at " << i;
            ASSERT_GE(u[i], u[i - 1]) << "contrast " << v << " at " << i;
        }
    }
    unsigned char s[256];
    e.GetContrastTable(s, 50);
    EXPECT_LT(s[64], 64);  // S-shape: darker below the middle
    EXPECT_GT(s[191], 191);
}

TEST(Tone, SaturationAndFadingProperties)
{
    std::mt19937 rng(3);
    Bytes img(3 * 500);
    // Bytes cover the full range here, so clamping at 0 and 255 is exercised too.
    for (auto& b : img)
        b = static_cast<unsigned char>(rng());
    CImageEffect e;
    {
        Bytes buf = img;
        ImageInfo info = Colour(500);
        ASSERT_EQ(e.DoSaturation(buf.data(), buf.size(), info, -100), 0);
        for (size_t p = 0; p < buf.size(); p += 3) {
            EXPECT_EQ(buf[p], buf[p + 1]);
            EXPECT_EQ(buf[p], buf[p + 2]);
            // The weights add up to 100 and the 50 rounds to nearest: {200, 100, 50} gives 12500 /
            // 100 = 125. Saturation -100 must leave exactly this value in all three bytes.
            int L = (30 * img[p] + 59 * img[p + 1] + 11 * img[p + 2] + 50) / 100;
            EXPECT_EQ(buf[p], L);
        }
    }
    // Pixels with three equal bytes have no colour to strengthen or weaken, so saturation and
    // fading correction must return them exactly, without rounding drift.
    Bytes grey(3 * 256);
    for (int g = 0; g < 256; ++g)
        grey[3 * g] = grey[3 * g + 1] = grey[3 * g + 2] = static_cast<unsigned char>(g);
    for (int s : {-100, -37, 1, 55, 100}) {
        Bytes buf = grey;
        ImageInfo info = Colour(256);
        ASSERT_EQ(e.DoSaturation(buf.data(), buf.size(), info, s), 0);
        EXPECT_EQ(buf, grey) << "saturation " << s;
    }
    // These are the levels in use; the table above shows that level 4 is refused.
    for (int level : {1, 2, 3}) {
        Bytes buf = grey;
        ImageInfo info = Colour(256);
        ASSERT_EQ(e.CorrectFading(buf.data(), buf.size(), info, level), 0);
        EXPECT_EQ(buf, grey) << "fading " << level;
    }
}

TEST(Tone, AdjustChain)
{
    CImageEffect e;
    AdjustParameter p{};
    // Gamma is given in tenths, so 10 is gamma 1.0 and the 20 used further down is 2.0. The other
    // settings start at zero, which leaves their steps switched off.
    p.iGamma = 10;
    p.iThreshold = 128;
    // Mode 2 on colour data: a grey strip with the grey line length.
    Bytes buf(3 * 10 * 4, 200);
    ImageInfo info = Colour(10, 4);
    // The chain converts in place and rewrites the record to match, so a caller must read the
    // depth and line length again afterwards. The 120 colour bytes become 40 grey ones.
    ASSERT_EQ(e.ColorAdjustAll(2, info, buf.data(), p), 0);
    EXPECT_EQ(info.bits, 8);
    EXPECT_EQ(info.bytesPerLine, 10u);
    EXPECT_EQ(buf[0], 200);

    // Gamma after the grey conversion uses the curve of the depth the strip
    // had on entry (24 bits).
    AdjustParameter g = p;
    g.iGamma = 20;
    // The first run changed both buffer and record. Without resetting them, this run would enter
    // with 8-bit data and use the other base curve.
    buf.assign(3 * 10 * 4, 200);
    info = Colour(10, 4);
    ASSERT_EQ(e.ColorAdjustAll(2, info, buf.data(), g), 0);
    const double want =
        std::floor(0.5 + std::min(255.0, 255.0 * std::pow(255.0, -0.5) * std::pow(e.m_BaseCurve24[200], 0.5)));
    EXPECT_EQ(buf[0], static_cast<int>(want));
    // Byte 39 is the last of the 10 * 4 grey bytes; what lies behind it no longer belongs to the
    // image.
    EXPECT_EQ(buf[39], static_cast<int>(want));

    // Mode 0 ignores descreen and saturation: only gamma, conversion and
    // inversion run. 20 pixels: 10 dark, 10 light.
    Bytes grey(20);
    for (int i = 0; i < 20; ++i)
        grey[i] = i < 10 ? 30 : 220;
    AdjustParameter q = p;
    q.iDescreen = 1;
    q.iSaturation = 50;
    ImageInfo gi = Grey(20);
    Bytes a = grey;
    ASSERT_EQ(e.ColorAdjustAll(0, gi, a.data(), q), 0);
    EXPECT_EQ(gi.bits, 1);
    // Twenty pixels at 1 bit need (20 + 7) / 8 = 3 bytes. Light pixels are 1: the second byte
    // holds 2 dark and 6 light pixels, 0x3F, and the last holds 4 light pixels and 4 padding bits
    // that are also set.
    EXPECT_EQ(gi.bytesPerLine, 3u);
    EXPECT_EQ(a[0], 0x00);
    EXPECT_EQ(a[1], 0x3F);
    EXPECT_EQ(a[2], 0xFF);
    // Inversion after the conversion.
    q.iImgOpposite = 1;
    gi = Grey(20);
    a = grey;
    ASSERT_EQ(e.ColorAdjustAll(0, gi, a.data(), q), 0);
    // Inversion flips the padding bits along with the pixels, so the last byte goes from 0xFF to
    // 0x00.
    EXPECT_EQ(a[0], 0xFF);
    EXPECT_EQ(a[1], 0xC0);
    EXPECT_EQ(a[2], 0x00);

    // A failing step stops the chain with its code.
    AdjustParameter bad = p;
    // Saturation is limited to 100, and mode 4 runs that step on colour data, so its error code
    // must come back from the whole chain.
    bad.iSaturation = 300;
    ImageInfo ci = Colour(10, 4);
    Bytes c(3 * 10 * 4, 9);
    EXPECT_EQ(e.ColorAdjustAll(4, ci, c.data(), bad), ERROR_ParameterInvalid);
    EXPECT_EQ(e.ColorAdjustAll(4, ci, nullptr, p), ERROR_NULL_Point);
    // Platform 16 gamma 0.3 before a black-and-white threshold.
    e.SetDevicePlatform(16);
    gi = Grey(8);
    Bytes g8(8, 140);
    ASSERT_EQ(e.ColorAdjustAll(0, gi, g8.data(), p), 0);
    // Eight pixels share this one byte, so 0x00 means that all of them came out dark.
    EXPECT_EQ(g8[0], 0x00);  // 140 darkened below 128 by gamma 0.3
    // The platform stays set on the object until it is changed. With 11 the same value of 140
    // remains above the threshold of 128, so the byte becomes 0xFF.
    e.SetDevicePlatform(11);
    gi = Grey(8);
    g8.assign(8, 140);
    ASSERT_EQ(e.ColorAdjustAll(0, gi, g8.data(), p), 0);
    EXPECT_EQ(g8[0], 0xFF);
}

}  // namespace

namespace {

// Records that do not fit their buffers, zero sizes and odd depths: every
// operation either refuses or stays inside the buffer (AddressSanitizer
// watches the exact-size heap buffers).
TEST(Tone, BadRecordsNeverOverrun)
{
    std::mt19937 rng(11);
    // Mixes depths the operations handle with ones such as 0 and 7 that no image here uses.
    const uint8_t depths[] = {0, 1, 7, 8, 16, 24, 32};
    for (int round = 0; round < 3000; ++round) {
        ImageInfo info{};
        info.bits = depths[rng() % 7];
        info.width = rng() % 40;
        info.height = rng() % 12;
        // Lines of up to 129 bytes are sometimes too short for the width: 39 pixels need 117 bytes
        // at 24 bits but 156 at 32. Up to 11 such lines, set against a random buffer length, give
        // records that fit and records that do not.
        info.bytesPerLine = rng() % 130;
        info.bAlign32 = rng() % 2;
        info.bBGROrder = rng() % 2;
        info.startLine = static_cast<int>(rng() % 300) - 100;
        info.iResolution = static_cast<int>(rng() % 700);
        const size_t length = rng() % 1500;
        // An empty vector may return a null pointer, which would end the calls at their null
        // check. One spare byte avoids that, while the length passed on stays 0.
        std::vector<unsigned char> buf(length ? length : 1, 0x55);
        CImageEffect e;
        e.SetDevicePlatform(static_cast<int>(rng() % 21));
        unsigned long out = 0;
        ImageInfo i = info;
        // Return codes are ignored on purpose, as either outcome is allowed; the test is about
        // memory access only.
        e.DoBrightAndContrast(buf.data(), length, i, {10, 20, -30, 40}, {-5, 5, 50, -50});
        e.ColorCurse_Ajust(buf.data(), length, i, {1, 2, 3, 4});
        e.DoSaturation(buf.data(), length, i, 40);
        e.Denoise(buf.data(), length, i, 1 + static_cast<int>(rng() % 3));
        e.CorrectFading(buf.data(), length, i, 2);
        e.GammaCorretion(buf.data(), length, info.bits, 1.8);
        // Conversions rewrite depth and line length, so the record is restored before each one.
        // Otherwise later calls would see the result of earlier ones instead of the random record.
        i = info;
        e.ConvertGraytoBW(buf.data(), i, length, &out, 100);
        i = info;
        e.ConvertGraytoBWwithHalftone(buf.data(), i, length, &out);
        i = info;
        e.ConvertRGBtoGray(buf.data(), i, length, &out);
        i = info;
        e.ConvertRGBtoBW(buf.data(), i, length, &out, static_cast<int>(rng() % 2) - 1);

        // Operations without a length trust the record: give them exactly
        // what it describes.
        const size_t described = static_cast<size_t>(info.height) * info.bytesPerLine;
        // Sized to the record's height times line length, so one byte read or written beyond that
        // is reported at once.
        std::vector<unsigned char> exact(described ? described : 1, 0x33);
        i = info;
        // Margins include negative values and ones larger than the image. The strip's first line
        // and the page height are drawn independently, so a strip may also lie beyond the end of
        // its page.
        e.ImgEdgeErase(exact.data(), i,
                       {static_cast<int>(rng() % 200) - 50, static_cast<int>(rng() % 200) - 50,
                        static_cast<int>(rng() % 50) - 10, static_cast<int>(rng() % 50) - 10},
                       static_cast<int>(rng() % 40), static_cast<int>(rng() % 60));
        i = info;
        e.RemoveBackGround(i, exact.data(), static_cast<char>(rng() % 2), 0x808080, static_cast<char>(rng() % 100),
                           static_cast<char>(rng() % 8));
        AdjustParameter p{};
        // Gives gammas from 0.5 to 2.4. The threshold below runs from -1 to 255, so it includes a
        // value outside the byte range.
        p.iGamma = 5 + static_cast<int>(rng() % 20);
        p.iThreshold = static_cast<int>(rng() % 257) - 1;
        p.iDescreen = 1;
        p.iFade = 1;
        p.iSaturation = 30;
        p.iImgOpposite = 1;
        p.stBright = {5, 0, 0, 0};
        p.stColorCurse = {0, 1, 0, 0};
        i = info;
        // The random mode is one of 0, 2, 4, 6 and 8. Several optional steps are on at once, so a
        // step may receive a record that an earlier one has rewritten.
        e.ColorAdjustAll(static_cast<int>(rng() % 5) * 2, i, exact.data(), p);
    }
}

}  // namespace
