// Rotation and scaling against OpenCV as the oracle.
#include "CImageEffect.h"

#include "ResultCodes.h"
#include "ScanLog.h"
#include "myScale.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

// Strips handed to myScale since the last call, counted from the library's
// log (the tests run with a private /tmp).
int ScaledStrips()
{
    std::ifstream log(SCANLLD_DEFAULT_LOG);
    std::string line;
    int n = 0;
    // The bool from the comparison adds 1 for each matching line, so other log lines do not count.
    while (std::getline(log, line))
        n += line.find("CImageEffect::ScaleFullImage: myScale(i=") != std::string::npos;
    // Truncating here is what makes the next call count from zero. Tests therefore call this once
    // before scaling and drop the result, or strips logged by earlier scalings would be counted
    // too.
    std::ofstream(SCANLLD_DEFAULT_LOG, std::ios::trunc);
    return n;
}

using Bytes = std::vector<unsigned char>;

// The standard fixes the output sequence of mt19937, so a seed gives the same bytes on every run
// and a failure can be repeated. The cast keeps the low 8 bits of each number.
Bytes Random(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& v : b)
        v = static_cast<unsigned char>(rng());
    return b;
}

// A matrix may have gaps between its rows. Cloning such a matrix gives one unbroken block, so the
// returned bytes are rows without padding, the layout the tests compare with.
Bytes FromMat(const cv::Mat& m)
{
    cv::Mat c = m.isContinuous() ? m : m.clone();
    return Bytes(c.data, c.data + c.total() * c.elemSize());
}

// 1-bit image (MSB first, width a multiple of 8) to a 0/1 byte matrix and back.
cv::Mat Unpack(const Bytes& b, int h, int w)
{
    // Pixel y * w + x is also the bit number because rows have no spare bits. With w = 16, pixel
    // (1, 3) is bit 19: byte 2, shifted right by 4.
    cv::Mat m(h, w, CV_8UC1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            m.at<unsigned char>(y, x) = (b[(y * w + x) / 8] >> (7 - x % 8)) & 1;
    return m;
}

// The inverse of Unpack. The bytes start at zero and only set pixels are OR-ed in, so any non-zero
// pixel counts as 1. The column count must be a multiple of 8 here as well.
Bytes Pack(const cv::Mat& m)
{
    Bytes b(m.rows * m.cols / 8, 0);
    for (int y = 0; y < m.rows; ++y)
        for (int x = 0; x < m.cols; ++x)
            if (m.at<unsigned char>(y, x))
                b[(y * m.cols + x) / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
    return b;
}

// Covers single rows and columns, a square, and sides just above 64 and 128, at one, three and
// four bytes per pixel. The rotation works in place, and its result must have rows without padding
// to equal FromMat.
TEST(Rotate, AgreesWithOpenCV)
{
    struct Size {
        int h, w;
    };
    const Size sizes[] = {{2, 3}, {65, 130}, {129, 67}, {1, 200}, {200, 1}, {64, 64}, {130, 193}};
    const int depths[] = {8, 24, 32};
    for (const Size& s : sizes) {
        for (int bits : depths) {
            const int P = bits / 8;
            const Bytes img = Random(static_cast<size_t>(s.h) * s.w * P, s.h * 1000 + s.w + bits);
            // This header shares the memory of img without copying it. The const_cast is
            // acceptable because src is only read.
            cv::Mat src(s.h, s.w, CV_8UC(P), const_cast<unsigned char*>(img.data()));
            struct Turn {
                int (CImageEffect::*fn)(unsigned long, unsigned long, uint8_t, unsigned char*);
                int code;
            };
            // Rotate90 turns counterclockwise, so it is paired with OpenCV's counterclockwise
            // code, and Rotate270 with the clockwise one.
            const Turn turns[] = {{&CImageEffect::Rotate90, cv::ROTATE_90_COUNTERCLOCKWISE},
                                  {&CImageEffect::Rotate270, cv::ROTATE_90_CLOCKWISE},
                                  {&CImageEffect::Rotate180, cv::ROTATE_180}};
            for (const Turn& t : turns) {
                CImageEffect e;
                // Each turn needs a fresh copy, since the call overwrites its buffer and img must
                // stay as the source for OpenCV.
                Bytes buf = img;
                // The rotation functions take the height before the width, unlike ScaleFullImage,
                // which takes the width first.
                ASSERT_EQ((e.*t.fn)(s.h, s.w, static_cast<uint8_t>(bits), buf.data()), 0);
                cv::Mat want;
                cv::rotate(src, want, t.code);
                ASSERT_EQ(buf, FromMat(want)) << s.h << "x" << s.w << " bits " << bits << " turn " << t.code;
            }
        }
    }
}

TEST(Rotate, SmallExamples)
{
    CImageEffect e;
    const Bytes abc = {'a', 'b', 'c', 'd', 'e', 'f'};
    Bytes b = abc;
    ASSERT_EQ(e.Rotate90(2, 3, 8, b.data()), 0);
    // The rows are abc and def. Turned counterclockwise, the right column c, f becomes the first
    // row of a page with 3 rows of 2.
    EXPECT_EQ(b, (Bytes{'c', 'f', 'b', 'e', 'a', 'd'}));
    b = abc;
    ASSERT_EQ(e.Rotate270(2, 3, 8, b.data()), 0);
    // Turned clockwise, the left column read from the bottom, d then a, becomes the first row.
    EXPECT_EQ(b, (Bytes{'d', 'a', 'e', 'b', 'f', 'c'}));
    b = abc;
    ASSERT_EQ(e.Rotate180(2, 3, 8, b.data()), 0);
    EXPECT_EQ(b, (Bytes{'f', 'e', 'd', 'c', 'b', 'a'}));

    Bytes bits(8, 0);
    bits[0] = 0x80;  // top-left pixel of an 8 x 8 1-bit image
    ASSERT_EQ(e.Rotate90(8, 8, 1, bits.data()), 0);
    Bytes want(8, 0);
    // Each row is one byte, so byte 7 is the last row and 0x80 its leftmost pixel.
    want[7] = 0x80;  // bottom-left
    EXPECT_EQ(bits, want);

    EXPECT_EQ(e.Rotate90(2, 3, 8, nullptr), ERROR_NULL_Point);
    EXPECT_EQ(e.Rotate270(2, 3, 8, nullptr), ERROR_NULL_Point);
    EXPECT_EQ(e.Rotate180(2, 3, 8, nullptr), ERROR_NULL_Point);
    b = abc;
    // One row of 3 pixels at 16 bits is 6 bytes and would fit the buffer, so it is the depth that
    // is refused. The next call is refused for 1-bit sides that are not multiples of 8.
    EXPECT_EQ(e.Rotate90(1, 3, 16, b.data()), ERROR_ParameterInvalid);
    EXPECT_EQ(e.Rotate270(2, 12, 1, b.data()), ERROR_ParameterInvalid);
    EXPECT_EQ(b, abc);
}

TEST(Rotate, OneBitAgreesWithOpenCV)
{
    // Both sides are multiples of 8, so the page and its quarter turns all have rows of whole
    // bytes, as Pack and Unpack require.
    const int sizes[][2] = {{8, 8}, {16, 24}, {72, 136}, {8, 200}};
    for (auto& s : sizes) {
        const int h = s[0], w = s[1];
        const Bytes img = Random(static_cast<size_t>(h) * w / 8, h + w);
        const cv::Mat m = Unpack(img, h, w);
        struct Turn {
            int (CImageEffect::*fn)(unsigned long, unsigned long, uint8_t, unsigned char*);
            int code;
        };
        const Turn turns[] = {{&CImageEffect::Rotate90, cv::ROTATE_90_COUNTERCLOCKWISE},
                              {&CImageEffect::Rotate270, cv::ROTATE_90_CLOCKWISE},
                              {&CImageEffect::Rotate180, cv::ROTATE_180}};
        for (const Turn& t : turns) {
            CImageEffect e;
            Bytes buf = img;
            ASSERT_EQ((e.*t.fn)(h, w, 1, buf.data()), 0);
            cv::Mat want;
            cv::rotate(m, want, t.code);
            EXPECT_EQ(buf, Pack(want)) << h << "x" << w << " turn " << t.code;
        }
    }
}

TEST(Scale, OneStripMatchesOpenCV)
{
    CImageEffect e;
    // Clears the log, so that the count below covers this scaling alone.
    ScaledStrips();
    const Bytes img = Random(300 * 400, 1);
    // The 16 extra bytes are a guard area. The capacity passed below leaves them out, so any write
    // past the image changes a 0xA5.
    Bytes out(150 * 200 + 16, 0xA5);
    unsigned long cap = 150 * 200;
    ASSERT_EQ(
        e.ScaleFullImage(const_cast<unsigned char*>(img.data()), img.size(), out.data(), &cap, 1, 300, 400, 150, 200),
        0);
    EXPECT_EQ(cap, 150u * 200);
    EXPECT_EQ(ScaledStrips(), 1);
    cv::Mat src(400, 300, CV_8UC1, const_cast<unsigned char*>(img.data()));
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 150; ++x) {
            // At exactly half size, the centre of an output pixel falls in the middle of a 2 x 2
            // input block, so all four weights are equal. Adding 2 before the shift rounds to
            // nearest: 1, 2, 2, 2 gives 9 >> 2 = 2.
            int a = src.at<unsigned char>(2 * y, 2 * x), b = src.at<unsigned char>(2 * y, 2 * x + 1);
            int c = src.at<unsigned char>(2 * y + 1, 2 * x), d = src.at<unsigned char>(2 * y + 1, 2 * x + 1);
            ASSERT_EQ(out[y * 150 + x], (a + b + c + d + 2) >> 2) << y << "," << x;
        }
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(out[150 * 200 + i], 0xA5);  // nothing beyond the image

    // Colour, odd ratio: one strip is exactly OpenCV's own resize.
    const Bytes rgb = Random(97 * 61 * 3, 2);
    Bytes o(131 * 45 * 3);
    cap = o.size();
    ASSERT_EQ(e.ScaleFullImage(const_cast<unsigned char*>(rgb.data()), rgb.size(), o.data(), &cap, 3, 97, 61, 131, 45),
              0);
    cv::Mat want;
    cv::resize(cv::Mat(61, 97, CV_8UC3, const_cast<unsigned char*>(rgb.data())), want, cv::Size(131, 45), 0, 0,
               cv::INTER_LINEAR);
    EXPECT_EQ(o, FromMat(want));
}

// Scales once into a separate buffer and once with input and output being the same memory. Both
// must give the same 120270 bytes. Only that prefix is compared, because the in-place buffer keeps
// its full 363909 bytes.
TEST(Scale, InPlaceDownscale)
{
    CImageEffect e;
    const Bytes img = Random(301 * 403 * 3, 4);
    Bytes apart(211 * 190 * 3);
    unsigned long cap = apart.size();
    ASSERT_EQ(
        e.ScaleFullImage(const_cast<unsigned char*>(img.data()), img.size(), apart.data(), &cap, 3, 301, 403, 211, 190),
        0);
    Bytes same = img;
    cap = same.size();
    ASSERT_EQ(e.ScaleFullImage(same.data(), same.size(), same.data(), &cap, 3, 301, 403, 211, 190), 0);
    EXPECT_EQ(Bytes(same.begin(), same.begin() + apart.size()), apart);
}

TEST(Scale, Refusals)
{
    CImageEffect e;
    Bytes in(300 * 400, 7);
    Bytes out(150 * 200, 0xA5);
    // One byte less than the output needs. The sentinel check that follows shows that the refusal
    // came before any write.
    unsigned long cap = 150 * 200 - 1;
    EXPECT_EQ(e.ScaleFullImage(in.data(), in.size(), out.data(), &cap, 1, 300, 400, 150, 200), ERROR_NoEnoughMemory);
    EXPECT_EQ(out, Bytes(150 * 200, 0xA5));
    cap = out.size();
    EXPECT_EQ(e.ScaleFullImage(in.data(), in.size() - 1, out.data(), &cap, 1, 300, 400, 150, 200),
              ERROR_NoEnoughMemory);
    EXPECT_EQ(e.ScaleFullImage(nullptr, in.size(), out.data(), &cap, 1, 300, 400, 150, 200), ERROR_NULL_Point);
    // 300 x 200 at 2 bytes per pixel is exactly the 120000 bytes of in, and the output fits as
    // well, so only the pixel size can cause this refusal.
    EXPECT_EQ(e.ScaleFullImage(in.data(), in.size(), out.data(), &cap, 2, 300, 200, 150, 100), ERROR_ParameterInvalid);
    EXPECT_EQ(e.ScaleFullImage(in.data(), in.size(), out.data(), &cap, 1, 300, 400, 0, 200), ERROR_ParameterInvalid);
    EXPECT_EQ(out, Bytes(150 * 200, 0xA5));

    // A valid 4 x 4 to 2 x 2 grey request apart from colorMode. Each check below breaks one thing,
    // and the final call succeeds once all are restored, which shows that nothing else caused the
    // refusals.
    MY_SCALE_IMG_INFO s{};
    s.inputImgH = 4;
    s.inputImgW = 4;
    s.inChannels = 1;
    s.colorMode = 2;
    s.inDataLineByte = 4;
    s.inDataLen = 16;
    s.outputImgH = 2;
    s.outputImgW = 2;
    s.outDataLineByte = 2;
    s.outDataLen = 4;
    unsigned char a[16] = {0}, b[4] = {0};
    EXPECT_EQ(myScale(a, b, &s), -3);
    s.colorMode = 0;
    EXPECT_EQ(myScale(a, nullptr, &s), -2);
    s.inDataLen = 15;
    EXPECT_EQ(myScale(a, b, &s), -1);
    s.inDataLen = 16;
    s.outputImgH = 0;  // an empty size never reaches OpenCV
    EXPECT_EQ(myScale(a, b, &s), -1);
    // Three lines of 2 bytes need 6 bytes, but outDataLen is 4.
    s.outputImgH = 3;  // output larger than its capacity
    EXPECT_EQ(myScale(a, b, &s), -1);
    s.outputImgH = 2;
    EXPECT_EQ(myScale(a, b, &s), 0);
}

// Pages whose output or input is larger than one strip: every output line is
// written (the sentinel never survives) and the result stays close to a
// whole-page resize.
// Scales in strips of at most limit bytes (0: the library's own limit) and
// checks that every output line is written and the page equals OpenCV's
// one-shot resize.
void ExpectStripsEqualOneResize(uint8_t bpp, uint32_t iw, uint32_t ih, uint32_t ow, uint32_t oh, unsigned long limit)
{
    // Widening the first factor makes the whole product 64-bit.
    const uint64_t inLen = static_cast<uint64_t>(iw) * ih * bpp;
    Bytes in(inLen);
    // A smooth pattern below 200, so the sentinel 0xFA cannot come out.
    const uint64_t lineBytes = static_cast<uint64_t>(iw) * bpp;
    Bytes column(lineBytes);
    // The horizontal part is at most 99 plus 2 for the channel, and each line adds at most 89, so
    // no byte exceeds 190. For iw = 200 and bpp = 3, byte 300 is pixel 100 and gets 50.
    for (uint64_t x = 0; x < lineBytes; ++x)
        column[x] = static_cast<unsigned char>(x / bpp * 100 / iw + x % bpp);
    for (uint32_t y = 0; y < ih; ++y) {
        // This header points into in. Its size and type already match the result, so cv::add
        // writes straight into the page instead of allocating a new matrix.
        cv::Mat line(1, static_cast<int>(lineBytes), CV_8UC1, &in[y * lineBytes]);
        cv::add(cv::Mat(1, static_cast<int>(lineBytes), CV_8UC1, column.data()), cv::Scalar(y * 90 / ih), line);
    }
    const uint64_t outLen = static_cast<uint64_t>(ow) * oh * bpp;
    Bytes out(outLen, 0xFA);
    unsigned long cap = outLen;
    CImageEffect e;
    if (limit != 0)
        e.SetScaleStripLimit(limit);
    ScaledStrips();
    ASSERT_EQ(e.ScaleFullImage(in.data(), in.size(), out.data(), &cap, bpp, iw, ih, ow, oh), 0);
    // Without more than one strip the comparison below would say nothing about how strips are
    // joined.
    EXPECT_GT(ScaledStrips(), 1);
    // Viewed as one channel with ow * bpp columns, because countNonZero accepts only
    // single-channel matrices.
    cv::Mat all(oh, static_cast<int>(ow * bpp), CV_8UC1, out.data());
    EXPECT_EQ(cv::countNonZero(all == 0xFA), 0);
    cv::Mat want;
    cv::resize(cv::Mat(ih, iw, CV_8UC(bpp), in.data()), want, cv::Size(ow, oh), 0, 0, cv::INTER_LINEAR);
    cv::Mat got(oh, ow, CV_8UC(bpp), out.data());
    // The largest difference of any single byte. Up to 4 levels are tolerated, so the match is
    // close rather than exact.
    double maxDiff = cv::norm(got, want, cv::NORM_INF);
    EXPECT_LE(maxDiff, 4) << iw << "x" << ih;
}

TEST(Scale, ManyStripsWriteEveryLine)
{
    // Strips of 64 KiB: the same plans as pages a hundred times larger
    // meet at the library's own limit.
    const unsigned long limit = 64 * 1024;
    // The output is 1079997 bytes against a limit of 65536.
    ExpectStripsEqualOneResize(3, 200, 150, 601, 599, limit);  // colour upscale: output above the strip limit
    // The output is only 7777 bytes, so here the 1080000 input bytes alone call for strips.
    ExpectStripsEqualOneResize(1, 1200, 900, 101, 77, limit);  // grey downscale: input above the limit
}

// Passing 0 leaves SetScaleStripLimit uncalled, so the default limit is what gets tested. The page
// takes 108000000 bytes of memory, against 104857600 for the limit.
TEST(Scale, PageAboveTheLibrarysStripLimitIsScaledInStrips)
{
    // A grey page of 108 MB (above the 100 MiB limit) scaled down.
    ExpectStripsEqualOneResize(1, 12000, 9000, 101, 77, 0);
}

}  // namespace
