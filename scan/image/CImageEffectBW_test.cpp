// Black-and-white conversion: the matrix, the threshold path against OpenCV
// and bit packing, halftone strips, the output geometry.
#include "CImageEffect.h"

#include "HalftoneTables.h"
#include "ResultCodes.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// A bpl of 0 means lines without padding. The default of 300 dpi keeps LUT out of the halftone
// path.
ImageInfo Grey(uint32_t width, uint32_t height, uint32_t bpl = 0, int dpi = 300)
{
    // Zeroing the struct matters: startLine 0 starts at the first matrix row, and bAlign32 0
    // leaves the size unrounded.
    ImageInfo info{};
    info.bits = 8;
    info.width = width;
    info.height = height;
    info.bytesPerLine = bpl ? bpl : width;
    info.iResolution = dpi;
    return info;
}

// A fixed seed gives the same bytes on each run, so a failure can be repeated.
Bytes Random(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& v : b)
        v = static_cast<unsigned char>(rng());
    return b;
}

bool Bit(const Bytes& b, size_t bpl, size_t line, size_t x)
{
    return (b[line * bpl + x / 8] >> (7 - x % 8)) & 1;
}

// Packs a 0/255 image most significant bit first, lines of ceil(cols/8) bytes,
// bits beyond the image set.
Bytes PackBits(const cv::Mat& m, size_t bpl)
{
    // Starting from ones and clearing the black pixels leaves the padding bits white, as the
    // library does.
    Bytes out(bpl * m.rows, 0xFF);
    for (int y = 0; y < m.rows; ++y)
        for (int x = 0; x < m.cols; ++x)
            if (m.at<unsigned char>(y, x) == 0)
                out[y * bpl + x / 8] &= static_cast<unsigned char>(~(0x80 >> (x % 8)));
    return out;
}

// Runs the generator as a child process and collects its standard output through a pipe. A failed
// pipe, a failed start or a non-zero exit gives an empty string, which the caller treats as
// failure.
std::string RunGenerator()
{
    int fds[2];
    if (pipe(fds) != 0)
        return "";
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        char* const argv[] = {const_cast<char*>(HALFTONE_GEN), nullptr};
        execv(HALFTONE_GEN, argv);
        // Reached only when execv fails. _exit skips the exit handlers and stream flushing
        // inherited from the test process, and 127 makes the parent return an empty string.
        _exit(127);
    }
    // The parent must close its write end before reading; otherwise read would wait forever
    // instead of reporting end of file.
    close(fds[1]);
    std::string out;
    char buf[65536];
    ssize_t n;
    // Reading comes before waitpid because a child with more output than the pipe holds would
    // block while the parent waited for it.
    while ((n = read(fds[0], buf, sizeof(buf))) > 0)
        out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "";
    return out;
}

TEST(HalftoneTables, MatchesGenerator)
{
    // If the file cannot be opened, committed stays empty and the comparison fails, as the
    // generated text is known not to be empty.
    std::ifstream in(HALFTONE_INC);
    std::stringstream committed;
    committed << in.rdbuf();
    std::string generated = RunGenerator();
    ASSERT_FALSE(generated.empty()) << "generator failed: " << HALFTONE_GEN;
    EXPECT_EQ(generated, committed.str());
}

TEST(HalftoneTables, MatrixProperties)
{
    std::map<int, int> counts;
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x) {
            int v = halftoneTable[y][x];
            ASSERT_GE(v, 1);
            ASSERT_LE(v, 255);
            ++counts[v];
        }
    ASSERT_EQ(counts.size(), 255u);
    // Counts how many threshold values occur a given number of times. The three expected entries
    // cover the whole matrix: 188 x 64 + 66 x 65 + 1 x 62 = 16384 = 128 x 128.
    std::map<int, int> histogramOfCounts;
    for (auto& [v, n] : counts)
        ++histogramOfCounts[n];
    EXPECT_EQ(histogramOfCounts[64], 188);
    EXPECT_EQ(histogramOfCounts[65], 66);
    EXPECT_EQ(histogramOfCounts[62], 1);
    EXPECT_EQ(counts[254], 65);
    EXPECT_EQ(counts[255], 65);

    int differ = 0;
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x) {
            int t = halftoneTable[y][x];
            // The 2023 matrix is the base matrix capped at 253. The cap changes the 65 cells
            // holding 254 and the 65 holding 255, hence 130 differences.
            ASSERT_EQ(halftoneTable_2023[y][x], t > 253 ? 253 : t);
            differ += halftoneTable_2023[y][x] != t;
        }
    EXPECT_EQ(differ, 130);

    // Mean step between neighbours, right and down, wrapping at the edges because the matrix is
    // tiled. Independent uniform values would average about 85, so a mean near 120 shows that high
    // and low thresholds alternate.
    double diffSum = 0;
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x) {
            diffSum += std::abs(halftoneTable[y][x] - halftoneTable[y][(x + 1) % 128]);
            diffSum += std::abs(halftoneTable[y][x] - halftoneTable[(y + 1) % 128][x]);
        }
    EXPECT_NEAR(diffSum / (2 * 128 * 128), 120, 10);
    // Each 16 x 16 block must average close to mid-grey, or a flat area would show lighter and
    // darker patches.
    for (int by = 0; by < 128; by += 16)
        for (int bx = 0; bx < 128; bx += 16) {
            double sum = 0;
            for (int y = by; y < by + 16; ++y)
                for (int x = bx; x < bx + 16; ++x)
                    sum += halftoneTable[y][x];
            EXPECT_GE(sum / 256, 125.7);
            EXPECT_LE(sum / 256, 129.6);
        }

    for (int i = 0; i <= 38; ++i)
        EXPECT_EQ(LUT[i], 0);
    // The upper ramp runs from 179 at 192 to 255 at 230, where it meets the flat end tested next.
    for (int i = 192; i <= 230; ++i)
        EXPECT_EQ(LUT[i], std::min(255, 2 * i - 205));
    for (int i = 230; i < 256; ++i)
        EXPECT_EQ(LUT[i], 255);
    // LUT must not fall anywhere, or a lighter grey could print darker than its neighbour.
    for (int i = 1; i < 256; ++i)
        EXPECT_GE(LUT[i], LUT[i - 1]);
    EXPECT_EQ(LUT[128], 69);
}

TEST(Threshold, AgreesWithOpenCV)
{
    CImageEffect e;
    for (int t : {0, 1, 77, 128, 254, 255}) {
        // Widths 1, 15, 16 and 17 lie around the 16-pixel vector step; 101 and 333 use the vector
        // loop and then the plain one.
        for (uint32_t w : {1u, 15u, 16u, 17u, 101u, 333u}) {
            const uint32_t h = 7;
            Bytes img = Random(w * h, w + t);
            cv::Mat m(h, w, CV_8UC1, img.data());
            cv::Mat bin;
            // OpenCV tests for strictly greater, while the library includes equality. Half a step
            // less makes them agree: 128 > 127.5 holds and 127 > 127.5 does not.
            cv::threshold(m, bin, t - 0.5, 255, cv::THRESH_BINARY);
            const size_t bpl = (w + 7) / 8;
            Bytes want = PackBits(bin, bpl);
            // The conversion overwrites its input, so it works on a copy; m still points into img.
            Bytes buf = img;
            ImageInfo info = Grey(w, h);
            unsigned long outLen = 0;
            ASSERT_EQ(e.ConvertGraytoBW(buf.data(), info, buf.size(), &outLen, static_cast<uint8_t>(t)), 0);
            ASSERT_EQ(outLen, bpl * h);
            EXPECT_EQ(info.bits, 1);
            EXPECT_EQ(info.bytesPerLine, bpl);
            // The vector keeps its old size after the conversion, so just the first outLen bytes
            // are compared.
            EXPECT_EQ(Bytes(buf.begin(), buf.begin() + outLen), want) << t << " " << w;
        }
    }
}

TEST(Threshold, EdgeCases)
{
    CImageEffect e;
    Bytes two = {127, 128};
    ImageInfo info = Grey(2, 1);
    unsigned long n = 0;
    ASSERT_EQ(e.ConvertGraytoBW(two.data(), info, 2, &n, 128), 0);
    EXPECT_EQ(two[0], 0x7F);  // 127 -> 0, 128 -> 1, the rest white

    // 100 pixels without alignment: 13 bytes a line, bits 100..103 set.
    Bytes dark(100 * 3, 0);
    info = Grey(100, 3);
    ASSERT_EQ(e.ConvertGraytoBW(dark.data(), info, dark.size(), &n, 128), 0);
    EXPECT_EQ(info.bytesPerLine, 13u);
    EXPECT_EQ(n, 39u);
    for (int line = 0; line < 3; ++line) {
        // 100 pixels fill 12 bytes and half of the 13th: four black bits, then four white padding
        // bits, 0x0F.
        EXPECT_EQ(dark[line * 13 + 12], 0x0F);
        for (int b = 0; b < 12; ++b)
            EXPECT_EQ(dark[line * 13 + b], 0);
    }

    // Aligned output: 100 x 50 -> 128 x 64 of 16 bytes a line.
    Bytes page(5000, 0);
    info = Grey(100, 50);
    info.bAlign32 = 1;
    ASSERT_EQ(e.ConvertGraytoBW(page.data(), info, page.size(), &n, 128), 0);
    EXPECT_EQ(info.width, 128u);
    EXPECT_EQ(info.height, 64u);
    EXPECT_EQ(info.bytesPerLine, 16u);
    EXPECT_EQ(n, 1024u);
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 128; ++x)
            ASSERT_EQ(Bit(page, 16, y, x), x >= 100 || y >= 50) << y << "," << x;

    // Refusals leave the buffer alone.
    Bytes small(10, 5);
    // Ten by two pixels need 20 bytes, but the buffer has 10.
    info = Grey(10, 2);
    EXPECT_EQ(e.ConvertGraytoBW(small.data(), info, small.size(), &n, 128), ERROR_ParameterInvalid);
    EXPECT_EQ(small, Bytes(10, 5));
    // info still describes the image that does not fit, so this result also shows that pointers
    // are checked before geometry.
    EXPECT_EQ(e.ConvertGraytoBW(nullptr, info, 10, &n, 128), ERROR_NULL_Point);
    EXPECT_EQ(e.ConvertGraytoBW(small.data(), info, 10, nullptr, 128), ERROR_NULL_Point);
    info = Grey(2, 1);
    info.bits = 24;
    info.bytesPerLine = 6;
    Bytes rgb(6, 1);
    EXPECT_EQ(e.ConvertGraytoBWwithHalftone(rgb.data(), info, 6, &n), ERROR_ParameterInvalid);
}

// Reference halftone written independently of the library's packing code.
Bytes ReferenceHalftone(const Bytes& img, uint32_t w, uint32_t h, int start, int dpi,
                        const unsigned char (*matrix)[128])
{
    const size_t bpl = (w + 7) / 8;
    Bytes out(bpl * h, 0xFF);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            int v = img[y * w + x];
            // Same rule as the library: below 300 dpi the grey is mapped before it meets the
            // matrix.
            if (dpi < 300)
                v = LUT[v];
            // Strictly below the threshold is black; an equal grey keeps its white bit.
            if (v < matrix[(start + y) % 128][x % 128])
                out[y * bpl + x / 8] &= static_cast<unsigned char>(~(0x80 >> (x % 8)));
        }
    return out;
}

TEST(Halftone, WholePageAndStrips)
{
    // A width of 301 is no multiple of 8, 16 or 128, so it exercises line padding, the plain
    // packing loop and a partly used matrix row. The height passes 128, so the matrix also repeats
    // downwards.
    const uint32_t w = 301, h = 200;
    const Bytes img = Random(w * h, 42);
    for (int platform : {1, 11}) {
        // 200 dpi goes through LUT and 600 dpi does not.
        for (int dpi : {200, 600}) {
            CImageEffect e;
            e.SetDevicePlatform(platform);
            const auto* matrix = platform == 11 ? halftoneTable_2023 : halftoneTable;
            Bytes whole = img;
            ImageInfo info = Grey(w, h, 0, dpi);
            unsigned long n = 0;
            ASSERT_EQ(e.ConvertGraytoBWwithHalftone(whole.data(), info, whole.size(), &n), 0);
            whole.resize(n);
            EXPECT_EQ(whole, ReferenceHalftone(img, w, h, 0, dpi, matrix));

            Bytes strips;
            // Strips of 64, 64 and 72 lines make up the 200. Without startLine the second strip
            // would begin at matrix row 0 instead of 64 and differ from the whole page.
            for (uint32_t start : {0u, 64u, 128u}) {
                uint32_t lines = start == 128 ? h - 128 : 64;
                Bytes strip(img.begin() + start * w, img.begin() + (start + lines) * w);
                ImageInfo si = Grey(w, lines, 0, dpi);
                si.startLine = static_cast<int>(start);
                ASSERT_EQ(e.ConvertGraytoBWwithHalftone(strip.data(), si, strip.size(), &n), 0);
                strips.insert(strips.end(), strip.begin(), strip.begin() + n);
            }
            EXPECT_EQ(strips, whole) << platform << " " << dpi;
        }
    }
}

TEST(Halftone, FlatGreys)
{
    // Counts the white pixels of one flat tile of 128 x 128. Each matrix cell is used once, so the
    // count is the number of thresholds at or below the grey. Lines are 16 full bytes, so no
    // padding bits are counted.
    auto flat = [](int platform, int dpi, unsigned char grey) {
        CImageEffect e;
        e.SetDevicePlatform(platform);
        Bytes buf(128 * 128, grey);
        ImageInfo info = Grey(128, 128, 0, dpi);
        unsigned long n = 0;
        e.ConvertGraytoBWwithHalftone(buf.data(), info, buf.size(), &n);
        int ones = 0;
        for (unsigned long i = 0; i < n; ++i)
            ones += __builtin_popcount(buf[i]);
        return ones;
    };
    const int all = 128 * 128;
    for (int platform : {1, 11}) {
        EXPECT_EQ(flat(platform, 300, 255), all);
        EXPECT_EQ(flat(platform, 200, 255), all);
        EXPECT_EQ(flat(platform, 300, 0), 0);
        // LUT takes 38 to 0, below the lowest threshold of 1, and 230 to 255, which reaches the
        // highest.
        EXPECT_EQ(flat(platform, 200, 38), 0);
        EXPECT_EQ(flat(platform, 200, 230), all);
    }
    // With the cap at 253 these greys are fully white. The base matrix keeps 130 cells black at
    // 253 and 65 at 254.
    EXPECT_EQ(flat(11, 300, 253), all);
    EXPECT_EQ(flat(11, 300, 254), all);
    EXPECT_LT(flat(1, 300, 253), all);
    EXPECT_LT(flat(1, 300, 254), all);
    // Tone reproduction: grey g is white where the threshold is at most g.
    // Values 1..128: 64 each, plus one for 1, 5, ..., 125, less two for 128.
    EXPECT_EQ(flat(1, 300, 128), 128 * 64 + 32 - 2);
}

TEST(RgbToGray, AgreesWithOpenCV)
{
    CImageEffect e;
    const uint32_t w = 77, h = 9;
    const Bytes img = Random(w * 3 * h, 8);
    Bytes buf = img;
    ImageInfo info = Grey(w, h);
    info.bits = 24;
    info.bytesPerLine = w * 3;
    unsigned long n = 0;
    ASSERT_EQ(e.ConvertRGBtoGray(buf.data(), info, buf.size(), &n), 0);
    EXPECT_EQ(info.bits, 8);
    EXPECT_EQ(info.bytesPerLine, w);
    EXPECT_EQ(n, w * h);
    cv::Mat src(h, w, CV_8UC3, const_cast<unsigned char*>(img.data()));
    cv::Mat grey;
    cv::cvtColor(src, grey, cv::COLOR_RGB2GRAY);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            // OpenCV uses slightly finer weights (0.299, 0.587, 0.114), so a difference of 1 is
            // allowed here; the exact integer formula is checked below.
            EXPECT_NEAR(buf[y * w + x], grey.at<unsigned char>(y, x), 1);
            const unsigned char* p = &img[(y * w + x) * 3];
            EXPECT_EQ(buf[y * w + x], (30 * p[0] + 59 * p[1] + 11 * p[2] + 50) / 100);
        }

    // Colour to black and white equals grey then black and white.
    for (int threshold : {-1, 100}) {
        Bytes a = img, b = img;
        // info was rewritten by the grey conversion above, so depth and stride are set back to
        // colour for both copies.
        ImageInfo ia = info, ib = info;
        ia.bits = ib.bits = 24;
        ia.bytesPerLine = ib.bytesPerLine = w * 3;
        unsigned long na = 0, nb = 0, ng = 0;
        ASSERT_EQ(e.ConvertRGBtoBW(a.data(), ia, a.size(), &na, threshold), 0);
        ASSERT_EQ(e.ConvertRGBtoGray(b.data(), ib, b.size(), &ng), 0);
        if (threshold == -1)
            ASSERT_EQ(e.ConvertGraytoBWwithHalftone(b.data(), ib, ng, &nb), 0);
        else
            ASSERT_EQ(e.ConvertGraytoBW(b.data(), ib, ng, &nb, 100), 0);
        ASSERT_EQ(na, nb);
        EXPECT_EQ(Bytes(a.begin(), a.begin() + na), Bytes(b.begin(), b.begin() + nb));
        EXPECT_EQ(ia.bits, 1);
    }
}

}  // namespace
