#include "RasterFilter.h"

#include "OutputStream.h"
#include "PrinterDataReader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// A grey image of distinct-ish bytes, odd sizes crossing the 64-pixel tiles.
std::vector<unsigned char> Pattern(uint32_t w, uint32_t h)
{
    std::vector<unsigned char> v(size_t(w) * h);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<unsigned char>((i * 37 + i / w * 11) & 0xFF);
    return v;
}

// pamflip (netpbm) turns the same image as the reference.
std::vector<unsigned char> Pamflip(const std::vector<unsigned char>& image, uint32_t w, uint32_t h, const char* how,
                                   uint32_t* outW, uint32_t* outH)
{
    char in[] = "/tmp/zrl-rot-XXXXXX";
    int fd = mkstemp(in);
    std::string header = "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    EXPECT_EQ(ssize_t(header.size()), write(fd, header.data(), header.size()));
    EXPECT_EQ(ssize_t(image.size()), write(fd, image.data(), image.size()));
    close(fd);
    std::string out = std::string(in) + ".out";
    pid_t pid = fork();
    if (pid == 0) {
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(o, 1);
        execl("/usr/bin/pamflip", "pamflip", how, in, static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "pamflip failed";
    FILE* f = fopen(out.c_str(), "rb");
    unsigned maxval = 0;
    EXPECT_NE(nullptr, f);
    EXPECT_EQ(3, fscanf(f, "P5 %u %u %u", outW, outH, &maxval));
    fgetc(f);
    std::vector<unsigned char> result(size_t(*outW) * *outH);
    EXPECT_EQ(result.size(), fread(result.data(), 1, result.size(), f));
    fclose(f);
    unlink(in);
    unlink(out.c_str());
    return result;
}

TEST(RasterFilter, RotationsMatchPamflip)
{
    for (auto size : {std::pair<uint32_t, uint32_t>{130, 67}, {64, 64}, {1, 5}, {200, 1}}) {
        const uint32_t w = size.first, h = size.second;
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        std::vector<unsigned char> image = Pattern(w, h);
        uint32_t rw = 0, rh = 0;
        std::vector<unsigned char> expected = Pamflip(image, w, h, "-r180", &rw, &rh);
        std::vector<unsigned char> got = image;
        ASSERT_EQ(1, Rotate180(got.data(), w, h));
        EXPECT_EQ(expected, got);
        expected = Pamflip(image, w, h, "-cw", &rw, &rh);
        EXPECT_EQ(h, rw);
        EXPECT_EQ(w, rh);
        got = image;
        ASSERT_EQ(1, Rotate90(got.data(), w, h));
        EXPECT_EQ(expected, got);
    }
    unsigned char b = 0;
    EXPECT_EQ(0, Rotate180(nullptr, 4, 4));
    EXPECT_EQ(0, Rotate180(&b, 0, 4));
    EXPECT_EQ(0, Rotate90(nullptr, 4, 4));
    EXPECT_EQ(0, Rotate90(&b, 4, 0));
}

TEST(RasterFilter, RotationRule)
{
    struct Case {
        int autoDuplex, imageRotation, page, manualDuplex, feedEdge, platform, mDuplexType;
        bool rotate;
    } cases[] = {
        // Long-edge duplex: odd pages with ImageRotation, even pages without.
        {1, 1, 1, 0, 0, 1, 0, true},
        {1, 1, 2, 0, 0, 1, 0, false},
        {1, 0, 1, 0, 0, 1, 0, false},
        {1, 0, 2, 0, 0, 1, 0, true},
        // Short-edge duplex: always with ImageRotation, never without.
        {2, 1, 1, 0, 0, 2, 0, true},
        {2, 1, 2, 0, 0, 2, 0, true},
        {2, 0, 2, 0, 0, 2, 0, false},
        // Simplex: ImageRotation decides...
        {0, 1, 1, 0, 0, 3, 0, true},
        {0, 0, 2, 0, 0, 3, 0, false},
        // ...except on the flipped back pages of manual duplex.
        {0, 1, 2, 1, 0, 2, 0, false},  // Z, long edge: feed 0 is flipped
        {0, 0, 2, 1, 0, 2, 0, true},
        {0, 0, 2, 1, 0x40, 2, 0, false},  // Z long edge, A5 fed long edge: not flipped
        {0, 0, 2, 1, 0x40, 2, 1, true},   // Z after short-edge duplex: 0x40 is flipped
        {0, 0, 2, 1, 0, 2, 1, false},
        {0, 0, 2, 1, 0x40, 1, 0, true},  // other dialects: 0x40 is flipped
        {0, 0, 2, 1, 0, 3, 0, false},
        {0, 0, 3, 1, 0, 2, 0, false},  // odd pages are never flipped
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.rotate, RotatePage180(c.autoDuplex, c.imageRotation, c.page, c.manualDuplex, c.feedEdge, c.platform,
                                          c.mDuplexType))
            << c.autoDuplex << c.imageRotation << c.page << c.manualDuplex << c.feedEdge << c.platform << c.mDuplexType;
}

// A five-page job on a printer that turns automatic duplex into manual
// duplex: pages 1, 3, 5 while reading; at the end the turn-over command, a
// blank page, then pages 4 and 2.
TEST(RasterFilter, ManualDuplexJobOrder)
{
    char raster[] = "/tmp/zrl-md-XXXXXX";
    int rfd = mkstemp(raster);
    ASSERT_GE(rfd, 0);
    cups_raster_t* ras = cupsRasterOpen(rfd, CUPS_RASTER_WRITE_COMPRESSED);
    cups_page_header2_t h;
    memset(&h, 0, sizeof h);
    h.HWResolution[0] = h.HWResolution[1] = 600;
    h.PageSize[0] = h.PageSize[1] = 144;
    h.cupsWidth = h.cupsBytesPerLine = h.cupsHeight = 1200;
    h.cupsBitsPerColor = h.cupsBitsPerPixel = 8;
    h.cupsColorSpace = CUPS_CSPACE_SW;
    h.NumCopies = 1;
    h.Duplex = CUPS_TRUE;
    std::vector<unsigned char> line(h.cupsBytesPerLine, 255);
    for (int page = 0; page < 5; ++page) {
        ASSERT_TRUE(cupsRasterWriteHeader2(ras, &h));
        for (unsigned y = 0; y < h.cupsHeight; ++y)
            ASSERT_EQ(h.cupsBytesPerLine, cupsRasterWritePixels(ras, line.data(), h.cupsBytesPerLine));
    }
    cupsRasterClose(ras);
    close(rfd);

    char out[] = "/tmp/zrl-md-out-XXXXXX";
    int ofd = mkstemp(out);
    unlink(out);
    SetOutputFd(ofd);
    const std::string ppd = std::string(ZRL_SOURCE_DIR) + "/tests/raster/ppd/raster-zmd.ppd";
    setenv("PPD", ppd.c_str(), 1);
    char tmpdir[] = "/tmp/zrl-md-tmp-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpdir));
    setenv("TMPDIR", tmpdir, 1);
    std::vector<std::string> args = {"rastertoZarnel", "3", "user", "title", "1", "", raster};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(&a[0]);
    unsigned slept = 0;
    RasterFilterHooks hooks;
    hooks.clock.sleepMs = [&](unsigned ms) { slept += ms / 1000; };
    EXPECT_EQ(0, RasterFilterMain(static_cast<int>(argv.size()), argv.data(), hooks));
    SetOutputFd(STDOUT_FILENO);
    unsetenv("PPD");
    unlink(raster);
    EXPECT_EQ(0, rmdir(tmpdir)) << "cache files left behind";
    unsetenv("TMPDIR");
    EXPECT_EQ(10u, slept);

    std::vector<unsigned char> stream(static_cast<size_t>(lseek(ofd, 0, SEEK_END)));
    ASSERT_EQ(ssize_t(stream.size()), pread(ofd, stream.data(), stream.size(), 0));
    close(ofd);
    PrinterData data = ReadPrinterData(stream);
    ASSERT_TRUE(data.ok()) << data.error;
    // Page numbers of the page records, and the turn-over command.
    std::vector<std::string> order;
    for (const auto& item : data.items) {
        if (item.kind == PrinterItem::Record && item.opcode == 0x12 && item.bytes.size() == 18)
            order.push_back(std::to_string(item.bytes[15] | (item.bytes[16] << 8)));
        if (item.kind == PrinterItem::Record && item.opcode == 0x1B)
            order.push_back("turn");
    }
    EXPECT_EQ((std::vector<std::string>{"1", "3", "5", "turn", "6", "4", "2"}), order);
}

// A raster file that cannot be opened fails the job after a pause of a
// second (the end-to-end tests run this case with the test build, whose
// pauses return at once).
TEST(RasterFilter, UnopenableRasterFilePausesASecondAndFails)
{
    std::vector<std::string> args = {"rastertoZarnel", "3", "user", "title", "1", "", "/nonexistent/job.ras"};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(&a[0]);
    std::vector<unsigned> pauses;
    RasterFilterHooks hooks;
    hooks.clock.sleepMs = [&](unsigned ms) { pauses.push_back(ms); };
    EXPECT_EQ(1, RasterFilterMain(static_cast<int>(argv.size()), argv.data(), hooks));
    EXPECT_EQ(std::vector<unsigned>{1000}, pauses);
}

// One job run in this process: the printer data and the exit status.
struct JobOutput {
    int status = -1;
    std::vector<unsigned char> data;
};

JobOutput RunJob(const std::string& ppd, const std::string& options, const std::string& raster, bool wholePages)
{
    char out[] = "/tmp/zrl-stream-out-XXXXXX";
    int ofd = mkstemp(out);
    EXPECT_GE(ofd, 0);
    unlink(out);
    char tmpdir[] = "/tmp/zrl-stream-tmp-XXXXXX";
    EXPECT_NE(nullptr, mkdtemp(tmpdir));
    setenv("TMPDIR", tmpdir, 1);
    setenv("PPD", ppd.c_str(), 1);
    SetOutputFd(ofd);
    std::vector<std::string> args = {"rastertoZarnel", "4", "user", "title", "1", options, raster};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(&a[0]);
    RasterFilterHooks hooks;
    // One fixed job time for every run, so that two runs write the same bytes.
    hooks.clock = PrintClock::Fixed(1767225600);
    hooks.wholePages = wholePages;
    JobOutput r;
    testing::internal::CaptureStderr();
    r.status = RasterFilterMain(static_cast<int>(argv.size()), argv.data(), hooks);
    testing::internal::GetCapturedStderr();
    SetOutputFd(STDOUT_FILENO);
    unsetenv("PPD");
    rmdir(tmpdir);
    unsetenv("TMPDIR");
    r.data.resize(static_cast<size_t>(lseek(ofd, 0, SEEK_END)));
    EXPECT_EQ(ssize_t(r.data.size()), pread(ofd, r.data.data(), r.data.size(), 0));
    close(ofd);
    return r;
}

struct StreamPage {
    unsigned widthPoints, heightPoints, dpi;
    int bytesPerLineDelta;  // raster lines wider (> 0) or narrower (< 0) than the paper
    unsigned lines;         // raster lines given (0: the whole paper)
};

// Raster pages of grey gradients with noise, so that every threshold of the
// screen matters.
std::string WriteGreyRaster(const std::string& path, const std::vector<StreamPage>& pages, bool duplex)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    cups_raster_t* ras = cupsRasterOpen(fd, CUPS_RASTER_WRITE_COMPRESSED);
    uint32_t seed = 12345;
    for (const StreamPage& p : pages) {
        cups_page_header2_t h;
        memset(&h, 0, sizeof h);
        h.HWResolution[0] = h.HWResolution[1] = p.dpi;
        h.PageSize[0] = p.widthPoints;
        h.PageSize[1] = p.heightPoints;
        h.cupsWidth = h.cupsBytesPerLine = static_cast<unsigned>(int(p.widthPoints * p.dpi / 72) + p.bytesPerLineDelta);
        h.cupsHeight = p.lines != 0 ? p.lines : p.heightPoints * p.dpi / 72;
        h.cupsBitsPerColor = h.cupsBitsPerPixel = 8;
        h.cupsColorSpace = CUPS_CSPACE_SW;
        h.NumCopies = 1;
        h.Duplex = duplex ? CUPS_TRUE : CUPS_FALSE;
        EXPECT_TRUE(cupsRasterWriteHeader2(ras, &h));
        std::vector<unsigned char> line(h.cupsBytesPerLine);
        for (unsigned y = 0; y < h.cupsHeight; ++y) {
            for (unsigned x = 0; x < h.cupsBytesPerLine; ++x) {
                seed = seed * 1103515245u + 12345u;
                line[x] = static_cast<unsigned char>((x * 255 / h.cupsBytesPerLine + y / 3 + (seed >> 28)) & 0xFF);
            }
            EXPECT_EQ(h.cupsBytesPerLine, cupsRasterWritePixels(ras, line.data(), h.cupsBytesPerLine));
        }
    }
    cupsRasterClose(ras);
    close(fd);
    return path;
}

// Pages screened while they are read give the printer data of pages read
// whole first, byte for byte: every dialect, the colour-management family
// (without its library) at 600 and 1200 dpi, the 1200-dpi screens, the
// model with its own screens, negative printing, two bits per pixel, turned
// duplex backs, lines wider and narrower than the paper and short pages.
TEST(RasterFilter, StreamedPagesEqualWholePages)
{
    const std::string dir = std::string(ZRL_SOURCE_DIR) + "/tests/raster/ppd/";
    char work[] = "/tmp/zrl-stream-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(work));
    // A queue of the model with its own 96 x 96 screens.
    const std::string k3920 = std::string(work) + "/k3920.ppd";
    {
        std::ifstream in(dir + "raster-z.ppd");
        std::stringstream text;
        text << in.rdbuf();
        std::string ppd = text.str();
        const size_t at = ppd.find("*ModelName: \"");
        ASSERT_NE(std::string::npos, at);
        ppd.replace(at, ppd.find('\n', at) - at, "*ModelName: \"Zarnel K3920DW Plus Series\"");
        std::ofstream(k3920) << ppd;
    }
    const std::vector<StreamPage> pages600 = {{200, 250, 600, 37, 0}, {180, 200, 600, -50, 700}, {150, 144, 600, 0, 0}};
    const std::vector<StreamPage> pages1200 = {{160, 150, 1200, 21, 0}, {150, 144, 1200, -33, 1500}};
    const std::string raster600 = WriteGreyRaster(std::string(work) + "/p600.ras", pages600, false);
    const std::string raster1200 = WriteGreyRaster(std::string(work) + "/p1200.ras", pages1200, false);
    const std::string duplex600 = WriteGreyRaster(std::string(work) + "/d600.ras", pages600, true);
    struct Case {
        std::string ppd;
        const char* options;
        const std::string* raster;
    } cases[] = {
        {dir + "raster-c.ppd", "", &raster600},
        {dir + "raster-c.ppd", "NegativePrint=True", &raster600},
        {dir + "raster-c.ppd", "DPI1200=True", &raster1200},
        {dir + "raster-c.ppd", "Duplex=DuplexNoTumble", &duplex600},
        {dir + "raster-z.ppd", "", &raster600},
        {dir + "raster-z.ppd", "NegativePrint=True", &raster600},
        {dir + "raster-z.ppd", "DPI1200=True", &raster1200},
        {k3920, "", &raster600},
        {k3920, "DPI1200=True NegativePrint=True", &raster1200},
        {dir + "raster-m.ppd", "", &raster600},
        {dir + "raster-m.ppd", "NegativePrint=True", &raster600},
        {dir + "raster-m.ppd", "DPI1200=True", &raster600},  // two bits per pixel
        {dir + "raster-m.ppd", "Duplex=DuplexNoTumble", &duplex600},
        {dir + "raster-cms.ppd", "", &raster600},
        {dir + "raster-cms.ppd", "NegativePrint=True", &raster600},
        {dir + "raster-cms.ppd", "DPI1200=True", &raster1200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ppd + " \"" + c.options + "\"");
        JobOutput streamed = RunJob(c.ppd, c.options, *c.raster, false);
        JobOutput whole = RunJob(c.ppd, c.options, *c.raster, true);
        EXPECT_EQ(0, streamed.status);
        EXPECT_EQ(0, whole.status);
        ASSERT_FALSE(whole.data.empty());
        EXPECT_TRUE(streamed.data == whole.data) << streamed.data.size() << " bytes against " << whole.data.size();
        PrinterData data = ReadPrinterData(streamed.data);
        EXPECT_TRUE(data.ok()) << data.error;
    }
    for (const char* f : {"/k3920.ppd", "/p600.ras", "/p1200.ras", "/d600.ras"})
        unlink((std::string(work) + f).c_str());
    rmdir(work);
}

}  // namespace
