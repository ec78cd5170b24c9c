#include "RasterFilter.h"

#include "OutputStream.h"
#include "PrinterDataReader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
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
        {0, 1, 2, 1, 0, 2, 0, false},     // Z, long edge: feed 0 is flipped
        {0, 0, 2, 1, 0, 2, 0, true},
        {0, 0, 2, 1, 0x40, 2, 0, false},  // Z long edge, A5 fed long edge: not flipped
        {0, 0, 2, 1, 0x40, 2, 1, true},   // Z after short-edge duplex: 0x40 is flipped
        {0, 0, 2, 1, 0, 2, 1, false},
        {0, 0, 2, 1, 0x40, 1, 0, true},   // other dialects: 0x40 is flipped
        {0, 0, 2, 1, 0, 3, 0, false},
        {0, 0, 3, 1, 0, 2, 0, false},     // odd pages are never flipped
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.rotate, RotatePage180(c.autoDuplex, c.imageRotation, c.page, c.manualDuplex, c.feedEdge,
                                          c.platform, c.mDuplexType))
            << c.autoDuplex << c.imageRotation << c.page << c.manualDuplex << c.feedEdge << c.platform
            << c.mDuplexType;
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
    hooks.sleepSeconds = [&](unsigned s) { slept += s; };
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

} // namespace
