// Edge erase, background removal, raw-data converters, paper sizes, BMP
// header: against OpenCV, libcups' PWG media table and netpbm.
#include "CImageEffect.h"

#include "PaperSizeList.h"
#include "ResultCodes.h"

#include <cups/cups.h>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// The seed fixes the sequence, so a failing case can be run again with the same bytes. Values stop
// at 199, so a 0xFF in a result can only come from the operation under test.
Bytes Random(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& v : b)
        v = static_cast<unsigned char>(rng() % 200);  // never white
    return b;
}

// Builds a record without line padding: the line length is rounded up to whole bytes only, so 32
// pixels at 1 bit give 4 bytes and 20 pixels at 24 bits give 60. Fields not set here stay zero.
ImageInfo Info(uint8_t bits, uint32_t width, uint32_t height)
{
    ImageInfo info{};
    info.bits = bits;
    info.width = width;
    info.height = height;
    info.bytesPerLine = (width * bits + 7) / 8;
    info.iResolution = 300;
    return info;
}

// OpenCV may leave gaps between the rows of a matrix. Cloning such a matrix closes them, which the
// single copy of total() * elemSize() bytes depends on.
Bytes FromMat(const cv::Mat& m)
{
    cv::Mat c = m.isContinuous() ? m : m.clone();
    return Bytes(c.data, c.data + c.total() * c.elemSize());
}

// Erasing a page strip by strip must give the same bytes as masking it in one go. The expected
// mask shows the order of the four margins: left 3, right 5, top 4, bottom 6.
TEST(EdgeErase, StripsEqualThePageMask)
{
    const uint32_t W = 40, H = 50;
    const St_EdgeEraseLen m{3, 5, 4, 6};
    for (uint8_t bits : {8, 24}) {
        const int P = bits / 8;
        const Bytes page = Random(W * H * P, bits);
        Bytes want = page;
        for (uint32_t y = 0; y < H; ++y)
            for (uint32_t x = 0; x < W; ++x)
                if (x < 3 || x >= W - 5 || y < 4 || y >= H - 6)
                    memset(&want[(y * W + x) * P], 0xFF, P);
        Bytes got = page;
        CImageEffect e;
        for (uint32_t first = 0; first < H; first += 7) {
            const uint32_t lines = std::min(7u, H - first);
            ImageInfo info = Info(bits, W, lines);
            ASSERT_EQ(e.ImgEdgeErase(&got[first * W * P], info, m, static_cast<int>(first), static_cast<int>(H)), 0);
        }
        // The cast makes the failure message show the depth as a number, since a uint8_t prints as
        // a character.
        EXPECT_EQ(got, want) << static_cast<int>(bits);
    }
}

TEST(EdgeErase, StripPositionsAndClamping)
{
    CImageEffect e;
    const uint32_t W = 16;
    // Lines 100..199 of a 1000-line page.
    Bytes strip(W * 100, 0);
    ImageInfo info = Info(8, W, 100);
    // The top margin counts from the top of the page: 150 - 100 leaves 50 lines of this strip to
    // whiten.
    ASSERT_EQ(e.ImgEdgeErase(strip.data(), info, {0, 0, 150, 0}, 100, 1000), 0);
    for (uint32_t y = 0; y < 100; ++y)
        EXPECT_EQ(strip[y * W], y < 50 ? 0xFF : 0) << y;
    strip.assign(W * 100, 0);
    ASSERT_EQ(e.ImgEdgeErase(strip.data(), info, {0, 0, 80, 0}, 100, 1000), 0);
    EXPECT_EQ(strip, Bytes(W * 100, 0));
    // Lines 950..999 with a bottom margin of 100: all white.
    Bytes tail(W * 50, 0);
    info = Info(8, W, 50);
    ASSERT_EQ(e.ImgEdgeErase(tail.data(), info, {0, 0, 0, 100}, 950, 1000), 0);
    EXPECT_EQ(tail, Bytes(W * 50, 0xFF));
    // Left 10: 30 bytes of a colour line, 1 byte of a 1-bit line.
    Bytes rgb(3 * 20 * 2, 0);
    info = Info(24, 20, 2);
    ASSERT_EQ(e.ImgEdgeErase(rgb.data(), info, {10, 0, 0, 0}, 0, 2), 0);
    for (int i = 0; i < 60; ++i)
        EXPECT_EQ(rgb[i], i < 30 ? 0xFF : 0) << i;
    Bytes bw(4 * 2, 0);
    info = Info(1, 32, 2);
    // Ten pixels fill one byte and two bits of the next. Only the whole byte turns white (10 / 8 =
    // 1); the second byte stays 0.
    ASSERT_EQ(e.ImgEdgeErase(bw.data(), info, {10, 0, 0, 0}, 0, 2), 0);
    EXPECT_EQ(bw, (Bytes{0xFF, 0, 0, 0, 0xFF, 0, 0, 0}));
    // Margins wider than the image stay inside it (ASan watches the bytes).
    Bytes exact(W * 3, 0);
    info = Info(8, W, 3);
    ASSERT_EQ(e.ImgEdgeErase(exact.data(), info, {1000, 0, 0, 0}, 0, 3), 0);
    EXPECT_EQ(exact, Bytes(W * 3, 0xFF));
    exact.assign(W * 3, 0);
    // Negative left and top margins count as none, while a right margin of 1000 or a bottom margin
    // of 1 << 30 is cut back to the image and whitens it all.
    ASSERT_EQ(e.ImgEdgeErase(exact.data(), info, {-5, 1000, -1, 1 << 30}, 0, 3), 0);
    EXPECT_EQ(exact, Bytes(W * 3, 0xFF));
    exact.assign(W * 3, 0);
    ASSERT_EQ(e.ImgEdgeErase(exact.data(), info, {-5, -7, -1, -9}, 0, 3), 0);
    EXPECT_EQ(exact, Bytes(W * 3, 0));
    EXPECT_EQ(e.ImgEdgeErase(nullptr, info, {1, 1, 1, 1}, 0, 3), ERROR_NULL_Point);
    // Sixteen 8-bit pixels need 16 bytes, so a record that claims 15 bytes per line is refused.
    info.bytesPerLine = W - 1;
    EXPECT_EQ(e.ImgEdgeErase(exact.data(), info, {1, 1, 1, 1}, 0, 3), ERROR_ParameterInvalid);
}

TEST(Background, Automatic)
{
    CImageEffect e;
    // All white: unchanged.
    Bytes white(100 * 20, 0xFF);
    ImageInfo info = Info(8, 100, 20);
    // The third argument selects automatic mode, in which the background level comes from the
    // image's own values. The other three arguments are left at 0 here.
    ASSERT_EQ(e.RemoveBackGround(info, white.data(), 1, 0, 0, 0), 0);
    EXPECT_EQ(white, Bytes(100 * 20, 0xFF));
    // Light grey background near 235 with black text and mid grey.
    Bytes page(100 * 20);
    for (size_t i = 0; i < page.size(); ++i)
        page[i] = static_cast<unsigned char>(232 + i % 7);
    for (size_t i = 0; i < 100; ++i) {
        // The three grey levels hold for a background taken anywhere from 232 to 238: 175 is at
        // most 63 below it and turns white, 160 is at least 72 below it and stays. Each level
        // fills one whole line of 100 pixels.
        page[500 + i] = 0;     // text
        page[900 + i] = 175;   // within 64 of the background
        page[1300 + i] = 160;  // more than 64 below it
    }
    Bytes got = page;
    ASSERT_EQ(e.RemoveBackGround(info, got.data(), 1, 0, 0, 0), 0);
    for (size_t i = 0; i < page.size(); ++i) {
        const bool near = std::abs(page[i] - 235) <= 64;
        ASSERT_EQ(got[i], near ? 255 : page[i]) << i;
    }
    // Colour: the luma weights 11/16/5.
    Bytes rgb(3 * 400);
    for (size_t p = 0; p < 400; ++p) {
        rgb[3 * p] = 240;
        rgb[3 * p + 1] = 230;
        rgb[3 * p + 2] = 200;  // luma (2640 + 3680 + 1000) / 32 = 228
    }
    // One dark pixel among 399 equal ones has luma 20, which is 208 below the background's 228, so
    // it must survive. The others turn white as whole pixels, including their blue byte of 200.
    rgb[0] = rgb[1] = rgb[2] = 20;
    ImageInfo ci = Info(24, 400, 1);
    ASSERT_EQ(e.RemoveBackGround(ci, rgb.data(), 1, 0, 0, 0), 0);
    EXPECT_EQ(rgb[0], 20);
    EXPECT_EQ(rgb[3], 255);
    EXPECT_EQ(rgb[3 * 399 + 2], 255);
    // No value counted more than 10 times: nothing changes.
    Bytes sparse(40);
    // The 40 values run from 0 to 234 in steps of 6 and occur once each, so none is frequent
    // enough to be taken for the background.
    for (size_t i = 0; i < sparse.size(); ++i)
        sparse[i] = static_cast<unsigned char>(i * 6);
    Bytes copy = sparse;
    ImageInfo si = Info(8, 40, 1);
    ASSERT_EQ(e.RemoveBackGround(si, copy.data(), 1, 0, 0, 0), 0);
    EXPECT_EQ(copy, sparse);
}

TEST(Background, ManualAndDepths)
{
    CImageEffect e;
    Bytes rgb = Random(3 * 64, 5);
    ImageInfo info = Info(24, 64, 1);
    Bytes got = rgb;
    ASSERT_EQ(e.RemoveBackGround(info, got.data(), 0, 0x102030, -1, 0), 0);
    EXPECT_EQ(got, rgb);  // range -1: nothing matches
    // The last argument is a bit mask of bytes to clear in each colour pixel: 5 has bits 0 and 2
    // set, so bytes 0 and 2 become 0 and byte 1 keeps its value.
    ASSERT_EQ(e.RemoveBackGround(info, got.data(), 0, 0, 0, 5), 0);
    for (size_t p = 0; p < 64; ++p) {
        EXPECT_EQ(got[3 * p], 0);
        EXPECT_EQ(got[3 * p + 1], rgb[3 * p + 1]);
        EXPECT_EQ(got[3 * p + 2], 0);
    }
    Bytes one = {10, 20, 30, 13, 18, 35, 9, 20, 30};
    ImageInfo oi = Info(24, 3, 1);
    // The colour is packed with the pixel's first byte lowest. All three bytes must lie within the
    // range of 3: the middle pixel differs by 3, 2 and 5, so the 5 keeps it, while the last
    // differs by 1, 0 and 0 and turns white.
    ASSERT_EQ(e.RemoveBackGround(oi, one.data(), 0, 10 | (20 << 8) | (30 << 16), 3, 0), 0);
    EXPECT_EQ(one, (Bytes{255, 255, 255, 13, 18, 35, 255, 255, 255}));
    Bytes grey = {100, 103, 96, 95};
    ImageInfo gi = Info(8, 4, 1);
    // The range includes its limit: 96 is 4 away from 100 and turns white, 95 is 5 away and stays.
    // The clearing mask 7 has no effect on 8-bit data.
    ASSERT_EQ(e.RemoveBackGround(gi, grey.data(), 0, 100, 4, 7), 0);
    EXPECT_EQ(grey, (Bytes{255, 255, 255, 95}));
    // 1-bit data has no background to remove: unchanged, result 0.
    Bytes bw(4, 0x0F);
    ImageInfo bi = Info(1, 32, 1);
    EXPECT_EQ(e.RemoveBackGround(bi, bw.data(), 1, 0, 0, 0), 0);
    EXPECT_EQ(bw, Bytes(4, 0x0F));
    EXPECT_EQ(e.RemoveBackGround(gi, nullptr, 1, 0, 0, 0), ERROR_NULL_Point);
}

// OpenCV's picture of lines of three planes of W bytes (interlaced data):
// pixels (plane 1, plane 2, plane 0), or mirrored (plane 2, plane 0,
// plane 1) from the right.
Bytes PlanarOracle(const Bytes& img, int W, int H, bool mirrored)
{
    cv::Mat planes[3];
    // One image line is three runs of W bytes, so plane k of line y starts at y * W * 3 + k * W.
    for (int k = 0; k < 3; ++k) {
        planes[k].create(H, W, CV_8UC1);
        for (int y = 0; y < H; ++y)
            memcpy(planes[k].ptr(y), &img[y * W * 3 + k * W], W);
    }
    cv::Mat want;
    if (!mirrored) {
        cv::merge(std::vector<cv::Mat>{planes[1], planes[2], planes[0]}, want);
    } else {
        cv::Mat merged;
        // The flip moves whole pixels and leaves the order of their bytes alone, so the mirrored
        // channel order has to be set in the merge.
        cv::merge(std::vector<cv::Mat>{planes[2], planes[0], planes[1]}, merged);
        cv::flip(merged, want, 1);
    }
    return FromMat(want);
}

TEST(Converters, AgreeWithOpenCV)
{
    // An odd width of 37 leaves pixels over at the end of a row when a converter handles several
    // at a time.
    const int W = 37, H = 5;
    {
        const Bytes img = Random(W * 3 * H, 1);
        Bytes buf = img;
        ASSERT_EQ(CImageEffect::ConvertBGRPackedData(W * 3, W * 3 * H, buf.data()), 0);
        cv::Mat want;
        // The matrix only wraps the bytes of img and cvtColor reads them, so the const_cast
        // changes nothing. The oracle needs the untouched img because the converters work in place
        // on buf.
        cv::cvtColor(cv::Mat(H, W, CV_8UC3, const_cast<unsigned char*>(img.data())), want, cv::COLOR_BGR2RGB);
        EXPECT_EQ(buf, FromMat(want));
    }
    {
        const Bytes img = Random(W * 4 * H, 2);
        Bytes buf = img;
        unsigned int total = 0;
        // Four bytes per pixel shrink to three, packed at the front of the same buffer: 740 bytes
        // become 555. The bytes past total are not part of the result and are not compared.
        ASSERT_EQ(CImageEffect::ConvertXRGBData(W * 4, W * 4 * H, buf.data(), &total), 0);
        ASSERT_EQ(total, static_cast<unsigned>(W * 3 * H));
        cv::Mat want;
        cv::cvtColor(cv::Mat(H, W, CV_8UC4, const_cast<unsigned char*>(img.data())), want, cv::COLOR_BGRA2RGB);
        EXPECT_EQ(Bytes(buf.begin(), buf.begin() + total), FromMat(want));
    }
    for (bool mirrored : {false, true}) {
        const Bytes img = Random(W * 3 * H, 3);
        Bytes buf = img;
        int r = mirrored ? CImageEffect::ConvertInterlaceMirroredData(W * 3, W * 3 * H, buf.data())
                         : CImageEffect::ConvertInterlaceData(W * 3, W * 3 * H, buf.data());
        ASSERT_EQ(r, 0);
        EXPECT_EQ(buf, PlanarOracle(img, W, H, mirrored)) << mirrored;
    }
}

TEST(Converters, EveryRowWidth)
{
    // Rows of every width up to a few wide steps of the converters, each row
    // converted on its own (the rows' ends are where the wide steps stop).
    for (int W = 1; W <= 70; ++W) {
        SCOPED_TRACE(W);
        // With three rows, a step that runs past the end of one row would damage the start of the
        // next and show up in the comparison.
        const int H = 3;
        const Bytes img = Random(W * 3 * H, 10 + W);
        Bytes buf = img;
        ASSERT_EQ(CImageEffect::ConvertBGRPackedData(W * 3, W * 3 * H, buf.data()), 0);
        cv::Mat want;
        cv::cvtColor(cv::Mat(H, W, CV_8UC3, const_cast<unsigned char*>(img.data())), want, cv::COLOR_BGR2RGB);
        EXPECT_EQ(buf, FromMat(want));
        for (bool mirrored : {false, true}) {
            // The previous conversion overwrote buf, so each variant starts again from img.
            buf = img;
            ASSERT_EQ(0, mirrored ? CImageEffect::ConvertInterlaceMirroredData(W * 3, W * 3 * H, buf.data())
                                  : CImageEffect::ConvertInterlaceData(W * 3, W * 3 * H, buf.data()));
            EXPECT_EQ(buf, PlanarOracle(img, W, H, mirrored)) << "planar, mirrored " << mirrored;
        }
    }
}

TEST(Converters, EdgeCases)
{
    Bytes x(32);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<unsigned char>(i);
    unsigned int total = 0;
    // Two lines of 4 pixels give 8 * 3 = 24 bytes. Output lines follow each other without a gap:
    // the second line starts at input byte 16 and output byte 12, where 16, 17, 18 appear
    // reversed.
    ASSERT_EQ(CImageEffect::ConvertXRGBData(16, 32, x.data(), &total), 0);
    EXPECT_EQ(total, 24u);
    EXPECT_EQ(Bytes(x.begin(), x.begin() + 6), (Bytes{2, 1, 0, 6, 5, 4}));
    EXPECT_EQ(Bytes(x.begin() + 12, x.begin() + 15), (Bytes{18, 17, 16}));
    // A total that is not a whole number of lines leaves the rest alone.
    Bytes b = {1, 2, 3, 4, 5, 6, 7};
    ASSERT_EQ(CImageEffect::ConvertBGRPackedData(6, 7, b.data()), 0);
    EXPECT_EQ(b, (Bytes{3, 2, 1, 6, 5, 4, 7}));
    EXPECT_EQ(CImageEffect::ConvertBGRPackedData(0, 7, b.data()), ERROR_ParameterInvalid);
    EXPECT_EQ(CImageEffect::ConvertXRGBData(0, 7, b.data(), &total), ERROR_ParameterInvalid);
    EXPECT_EQ(CImageEffect::ConvertInterlaceData(0, 7, b.data()), ERROR_ParameterInvalid);
    EXPECT_EQ(CImageEffect::ConvertInterlaceMirroredData(0, 7, b.data()), ERROR_ParameterInvalid);
    EXPECT_EQ(CImageEffect::ConvertBGRPackedData(6, 6, nullptr), ERROR_NULL_Point);
    EXPECT_EQ(CImageEffect::ConvertXRGBData(6, 6, b.data(), nullptr), ERROR_NULL_Point);
    EXPECT_EQ(CImageEffect::ConvertInterlaceData(6, 6, nullptr), ERROR_NULL_Point);
    EXPECT_EQ(CImageEffect::ConvertInterlaceMirroredData(6, 6, nullptr), ERROR_NULL_Point);
}

TEST(PaperSize, LookupsAndPwgSizes)
{
    // At 300 dpi, 2480 x 3508 pixels are about 20997 x 29701 hundredths of a millimetre, so the
    // lookup needs a tolerance to find A4 at 21000 x 29700. At 2540 dpi one pixel is exactly one
    // hundredth.
    EXPECT_EQ(CImageEffect::GetPaperSize(2480, 3508, 300), 18);
    EXPECT_EQ(CImageEffect::GetPaperSize(18350, 25850, 2540), 22);  // matches 3 and 22
    EXPECT_EQ(CImageEffect::GetPaperSize(100, 100, 300), 0);
    // A resolution of 0 gives the same 0 as a size that matches nothing.
    EXPECT_EQ(CImageEffect::GetPaperSize(2480, 3508, 0), 0);
    int w = -1, h = -1;
    // An unknown id returns 1 and leaves both outputs alone, which the starting values of -1 make
    // visible. Success returns 0.
    EXPECT_EQ(CImageEffect::GetPaperSize2(6, w, h), 1);
    EXPECT_EQ(w, -1);
    EXPECT_EQ(h, -1);
    EXPECT_EQ(CImageEffect::GetPaperSize2(57, w, h), 0);
    EXPECT_EQ(w, 21000);
    EXPECT_EQ(h, 120000);

    // The table's standard sizes agree with the PWG media names of libcups
    // (both in hundredths of a millimetre).
    struct Named {
        int id;
        const char* pwg;
        bool turned;
    };
    const Named named[] = {
        {18, "iso_a4_210x297mm", false},         {10, "iso_a3_297x420mm", false},     {1, "iso_a5_148x210mm", false},
        {2, "iso_a5_148x210mm", true},           {13, "iso_a6_105x148mm", false},     {14, "iso_a6_105x148mm", true},
        {5, "na_letter_8.5x11in", false},        {19, "na_letter_8.5x11in", true},    {7, "na_legal_8.5x14in", false},
        {3, "jis_b5_182x257mm", false},          {11, "jis_b4_257x364mm", false},     {9, "iso_b5_176x250mm", false},
        {17, "na_executive_7.25x10.5in", false}, {15, "na_invoice_5.5x8.5in", false}, {20, "na_ledger_11x17in", false},
        {32, "iso_b6_125x176mm", false},
    };
    // The count is pinned so that a changed table fails here and the list above gets looked at.
    // Ids are not positions: 57 is valid among 33 entries.
    ASSERT_EQ(kPaperSizeCount, 33);
    for (const Named& n : named) {
        pwg_media_t* m = pwgMediaForPWG(n.pwg);
        ASSERT_NE(m, nullptr) << n.pwg;
        ASSERT_EQ(CImageEffect::GetPaperSize2(n.id, w, h), 0) << n.id;
        // The PWG names describe the upright sheet, so width and length swap for the turned
        // entries.
        const int mw = n.turned ? m->length : m->width, ml = n.turned ? m->width : m->length;
        // The tolerance is a quarter of a millimetre, enough for inch sizes rounded to whole
        // millimetres: 8.5 in is 21590, and 21600 would pass.
        EXPECT_NEAR(w, mw, 25) << n.pwg;
        EXPECT_NEAR(h, ml, 25) << n.pwg;
    }
}

// Runs bmptopnm from the PATH and returns what it writes to standard output. A failed pipe or a
// non-zero exit gives an empty string.
std::string RunBmpToPnm(const std::string& path)
{
    int fds[2];
    if (pipe(fds) != 0)
        return "";
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        execlp("bmptopnm", "bmptopnm", path.c_str(), static_cast<char*>(nullptr));
        // Reached only if the program could not be started. _exit skips the exit handlers and
        // stdio buffers inherited from the test process, and 127 makes the parent return an empty
        // string.
        _exit(127);
    }
    // While the parent holds the write end open, read would never report the end of the data.
    close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    // The pipe is emptied before waitpid, because a child blocked on a full pipe would never exit.
    while ((n = read(fds[0], buf, sizeof(buf))) > 0)
        out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? out : "";
}

TEST(BmpHeader, NetpbmReadsItBack)
{
    CImageEffect e;
    char small[40];
    unsigned int size = 0;
    // Here 0 means failure and 1 success, the reverse of the other operations. Forty bytes cannot
    // hold even the 54 bytes of the two BMP headers.
    EXPECT_EQ(e.GetBMPheader(5, 3, 8, 300, small, sizeof(small), &size), 0);

    // An 8-bit grey image of 5 x 3, top-down, lines padded to 8 bytes.
    std::vector<char> file(2000);
    ASSERT_EQ(e.GetBMPheader(5, 3, 8, 300, file.data(), 2000, &size), 1);
    // The size covers 54 header bytes and a palette of 256 entries of 4 bytes. Cutting the vector
    // to it puts the first pixel row directly behind the palette.
    EXPECT_EQ(size, 54u + 1024u);
    file.resize(size);
    const unsigned char rows[3][8] = {
        {0, 50, 100, 150, 200, 0, 0, 0}, {1, 2, 3, 4, 5, 0, 0, 0}, {255, 254, 253, 252, 251, 0, 0, 0}};
    for (auto& r : rows)
        file.insert(file.end(), r, r + 8);
    const std::string path = "/tmp/bmpheader_test.bmp";
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(file.data(), 1, file.size(), f);
    fclose(f);
    std::string pnm = RunBmpToPnm(path);
    // Deleting the file before the checks keeps a failed conversion from leaving it behind.
    unlink(path.c_str());
    ASSERT_FALSE(pnm.empty()) << "bmptopnm (netpbm) failed";
    // Grey palette: a PGM of 5 x 3, maxval 255, the rows top first.
    const std::string head = "P5\n5 3\n255\n";
    ASSERT_EQ(pnm.substr(0, head.size()), head);
    const std::string pixels = pnm.substr(head.size());
    // PGM rows have no padding, so the three 8-byte file rows come back as 5 bytes each.
    ASSERT_EQ(pixels.size(), 15u);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(static_cast<unsigned char>(pixels[y * 5 + x]), rows[y][x]) << y << "," << x;
    // 300 dpi is 11812 pixels a metre.
    EXPECT_EQ(static_cast<unsigned char>(file[38]) | static_cast<unsigned char>(file[39]) << 8, 11812);
}

TEST(Memory, ClearAndRelease)
{
    void* p = malloc(64);
    ASSERT_NE(p, nullptr);
    // Each call takes over the block and releases it, so the block must come from the matching
    // allocator: malloc here, new[] in the next call. A null pointer with size 0 is accepted. The
    // test passes if nothing crashes.
    CImageEffect::ClearMemoryWithFree(p, 64);
    CImageEffect::ClearMemoryWithDelete(new unsigned char[32], 32);
    CImageEffect::ClearMemoryWithFree(nullptr, 0);
}

}  // namespace
