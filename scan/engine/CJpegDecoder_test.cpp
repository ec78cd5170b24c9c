#include "CJpegDecoder.h"

#include "ProcessRunner.h"
#include "TempDir.h"
#include "TestJpeg.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = TestJpeg::Bytes;

// Large pages are decoded in bands on several threads; these tests lower
// the threshold so that small images are too, use three threads whatever
// the cores, and put both back after.
class BandMinimum {
public:
    explicit BandMinimum(uint64_t bytes)
        : m_before(CJpegDecoder::SetBandMinimum(bytes)), m_threadsBefore(CJpegDecoder::SetBandThreads(3))
    {
    }
    ~BandMinimum()
    {
        CJpegDecoder::SetBandMinimum(m_before);
        CJpegDecoder::SetBandThreads(m_threadsBefore);
    }

private:
    uint64_t m_before;
    unsigned m_threadsBefore;
};

constexpr uint64_t kNoBands = ~0ull;

bool RunProgram(const std::vector<std::string>& argv)
{
    ProcessSpec spec;
    spec.argv = argv;
    return ProcessRunner::Run(spec).Exited(0);
}

void WritePnm(const std::string& path, const Bytes& pixels, int width, int height, int components)
{
    std::ofstream f(path, std::ios::binary);
    f << (components == 1 ? "P5" : "P6") << "\n" << width << " " << height << "\n255\n";
    f.write(reinterpret_cast<const char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
}

// The pixels of a P5/P6 file as djpeg writes it.
Bytes ReadPnmPixels(const std::string& path, int width, int height, int components)
{
    std::string all = TempDir::ReadFile(path);
    const size_t bytes = static_cast<size_t>(width) * height * components;
    if (all.size() < bytes)
        return Bytes();
    return Bytes(all.end() - static_cast<std::ptrdiff_t>(bytes), all.end());
}

// Noise over the smooth pattern: entropy-coded data of a realistic size.
Bytes ScanLike(int width, int height, int components)
{
    Bytes p = TestJpeg::Pattern(width, height, components, 5);
    uint32_t x = 12345;
    for (auto& v : p) {
        x = x * 1103515245u + 12345u;
        v = static_cast<uint8_t>(v ^ ((x >> 16) & 0x1F));
    }
    return p;
}

struct Decoded {
    CJpegDecoder::Status status = CJpegDecoder::Ok;
    int width = 0, height = 0, components = 0;
    Bytes pixels;
};

Decoded Whole(const std::string& path, int components)
{
    Decoded d;
    ScanImageBuffer out;
    unsigned char* image =
        CJpegDecoder::DecodeFile(path.c_str(), components, 1ull << 30, out, d.width, d.height, d.components, d.status);
    if (image != nullptr)
        d.pixels.assign(image, image + static_cast<size_t>(d.width) * d.height * d.components);
    return d;
}

// The decoding through a sink that, as the page writer does, takes each
// strip's memory and leaves an empty buffer in its place. Records the
// strips' line counts.
Decoded Sink(const std::string& path, int components, uint64_t stripBytes, std::vector<int>* counts = nullptr,
             int stopAfter = -1)
{
    Decoded d;
    ScanImageBuffer strip;
    int calls = 0;
    CJpegDecoder::LineSink sink;
    sink.begin = [&](int w, int h, int c) {
        d.width = w;
        d.height = h;
        d.components = c;
        return true;
    };
    sink.lines = [&](const unsigned char* lines, int count) {
        EXPECT_EQ(lines, strip.data.get());
        ScanImageBuffer taken = std::move(strip);
        strip = ScanImageBuffer();
        d.pixels.insert(d.pixels.end(), taken.data.get(),
                        taken.data.get() + static_cast<size_t>(count) * d.width * d.components);
        if (counts != nullptr)
            counts->push_back(count);
        return ++calls != stopAfter;
    };
    d.status = CJpegDecoder::DecodeFileToSink(path.c_str(), components, 1ull << 30, sink, strip, stripBytes);
    return d;
}

struct Case {
    const char* name;
    int width, height, components;   // the page's pixels
    std::vector<std::string> cjpeg;  // further cjpeg options
    int jobComponents;               // the layout the job asks for
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class JpegBands : public ::testing::TestWithParam<Case> {};

// A page decoded in bands on several threads, whole and strip by strip,
// gives exactly djpeg's decode of the file, for every sampling layout, with
// restart markers, with arithmetic coding, for files that cannot be banded
// (progressive) and for a colour file decoded to grey.
TEST_P(JpegBands, BandsGiveWhatDjpegGives)
{
    const Case& c = GetParam();
    TempDir dir("jpegbands");
    const std::string pnm = dir / "page.pnm", jpg = dir / "page.jpg", ref = dir / "ref.pnm";
    WritePnm(pnm, ScanLike(c.width, c.height, c.components), c.width, c.height, c.components);
    std::vector<std::string> cjpeg = {"cjpeg", "-quality", "90"};
    cjpeg.insert(cjpeg.end(), c.cjpeg.begin(), c.cjpeg.end());
    cjpeg.insert(cjpeg.end(), {"-outfile", jpg, pnm});
    ASSERT_TRUE(RunProgram(cjpeg));
    std::vector<std::string> djpeg = {"djpeg", "-pnm"};
    if (c.jobComponents == 1)
        djpeg.push_back("-grayscale");
    djpeg.insert(djpeg.end(), {"-outfile", ref, jpg});
    ASSERT_TRUE(RunProgram(djpeg));
    const Bytes want = ReadPnmPixels(ref, c.width, c.height, c.jobComponents);
    ASSERT_FALSE(want.empty());

    BandMinimum bands(0);
    const Decoded whole = Whole(jpg, c.jobComponents);
    ASSERT_EQ(whole.status, CJpegDecoder::Ok);
    EXPECT_EQ(whole.width, c.width);
    EXPECT_EQ(whole.height, c.height);
    EXPECT_TRUE(whole.pixels == want);
    // Strips of 7 lines end inside bands, and strips of 100 KB at other
    // rows than the bands do.
    for (uint64_t stripLines : {uint64_t{7}, (100u << 10) / (static_cast<uint64_t>(c.width) * c.jobComponents)}) {
        std::vector<int> counts;
        const Decoded strips =
            Sink(jpg, c.jobComponents, stripLines * static_cast<uint64_t>(c.width) * c.jobComponents, &counts);
        ASSERT_EQ(strips.status, CJpegDecoder::Ok);
        EXPECT_TRUE(strips.pixels == want) << "strips of " << stripLines << " lines";
        for (int n : counts)
            EXPECT_TRUE(n > 0 && static_cast<uint64_t>(n) <= stripLines);
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, JpegBands,
                         ::testing::Values(Case{"colour420", 613, 1001, 3, {}, 3},
                                           Case{"colour444", 600, 777, 3, {"-sample", "1x1"}, 3},
                                           Case{"colour422", 601, 900, 3, {"-sample", "2x1"}, 3},
                                           Case{"colour440", 500, 903, 3, {"-sample", "1x2"}, 3},
                                           Case{"grey", 777, 1203, 1, {"-grayscale"}, 1},
                                           Case{"restarts", 640, 960, 3, {"-restart", "2"}, 3},
                                           Case{"arithmetic", 640, 960, 3, {"-arithmetic"}, 3},
                                           Case{"progressive", 400, 500, 3, {"-progressive"}, 3},
                                           Case{"colourToGrey", 613, 1001, 3, {}, 1}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A sink that stops the decoding gets no further strip, while the lower
// bands are still being decoded or already done; the decoding ends cleanly.
TEST(JpegBandsStop, SinkThatStopsGetsNoMoreStrips)
{
    TempDir dir("jpegstop");
    const int w = 800, h = 1600;
    const Bytes jpeg = TestJpeg::Encode(ScanLike(w, h, 3), w, h, 3);
    const std::string path = dir.WriteFile("page.jpg", std::string(jpeg.begin(), jpeg.end()));
    BandMinimum bands(0);
    for (int stopAfter : {1, 2, 20, 60}) {
        std::vector<int> counts;
        const Decoded d = Sink(path, 3, 16ull * w * 3, &counts, stopAfter);
        EXPECT_EQ(d.status, CJpegDecoder::Ok);
        EXPECT_EQ(counts.size(), static_cast<size_t>(stopAfter));
    }
}

// Damaged pages (cut short, or with bytes overwritten in the entropy-coded
// data) give the same status and, when they decode, the same pixels in
// bands as on one thread.
TEST(JpegBandsDamage, DamagedPagesDecodeAsOnOneThread)
{
    TempDir dir("jpegdamage");
    const int w = 640, h = 1280;
    const Bytes jpeg = TestJpeg::Encode(ScanLike(w, h, 3), w, h, 3);
    std::vector<Bytes> damaged;
    damaged.emplace_back(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(jpeg.size() * 6 / 10));
    damaged.emplace_back(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(jpeg.size() / 10));
    for (size_t at : {jpeg.size() / 3, jpeg.size() * 3 / 4}) {
        Bytes b = jpeg;
        for (size_t i = at; i < at + 40 && i < b.size(); ++i)
            b[i] = static_cast<uint8_t>(i * 37);
        damaged.push_back(b);
        b = jpeg;
        b[at] = 0xFF;
        b[at + 1] = 0xD9;  // an end-of-image marker in the middle
        damaged.push_back(b);
    }
    for (size_t i = 0; i < damaged.size(); ++i) {
        const std::string path =
            dir.WriteFile("damaged" + std::to_string(i) + ".jpg", std::string(damaged[i].begin(), damaged[i].end()));
        Decoded one, banded, oneStrips, bandedStrips;
        {
            BandMinimum off(kNoBands);
            one = Whole(path, 3);
            oneStrips = Sink(path, 3, 64ull * w * 3);
        }
        {
            BandMinimum on(0);
            banded = Whole(path, 3);
            bandedStrips = Sink(path, 3, 64ull * w * 3);
        }
        EXPECT_EQ(banded.status, one.status) << "file " << i;
        EXPECT_TRUE(banded.pixels == one.pixels) << "file " << i;
        EXPECT_EQ(bandedStrips.status, oneStrips.status) << "file " << i;
        if (one.status == CJpegDecoder::Ok) {
            EXPECT_TRUE(bandedStrips.pixels == oneStrips.pixels) << "file " << i;
        }
    }
}

}  // namespace
