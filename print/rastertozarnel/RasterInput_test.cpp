#include "RasterInput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Two pages of distinct lines, written with libcups.
std::vector<unsigned char> WriteRaster(int fd, bool compressed)
{
    cups_raster_t* ras = cupsRasterOpen(fd, compressed ? CUPS_RASTER_WRITE_COMPRESSED : CUPS_RASTER_WRITE);
    std::vector<unsigned char> all;
    for (unsigned page = 0; page < 2; ++page) {
        cups_page_header2_t h;
        memset(&h, 0, sizeof h);
        h.HWResolution[0] = h.HWResolution[1] = 600;
        h.cupsWidth = h.cupsBytesPerLine = 1000 + page;
        h.cupsHeight = 300;
        h.cupsBitsPerColor = h.cupsBitsPerPixel = 8;
        h.cupsColorSpace = CUPS_CSPACE_SW;
        EXPECT_TRUE(cupsRasterWriteHeader2(ras, &h));
        std::vector<unsigned char> line(h.cupsBytesPerLine);
        for (unsigned y = 0; y < h.cupsHeight; ++y) {
            for (unsigned x = 0; x < line.size(); ++x)
                line[x] = static_cast<unsigned char>((x / 7 + y * 3 + page) & 0xFF);
            EXPECT_EQ(line.size(), cupsRasterWritePixels(ras, line.data(), static_cast<unsigned>(line.size())));
            all.insert(all.end(), line.begin(), line.end());
        }
    }
    cupsRasterClose(ras);
    return all;
}

std::vector<unsigned char> ReadAll(int fd)
{
    RasterInput input(fd);
    cups_raster_t* ras = input.Open();
    EXPECT_NE(nullptr, ras);
    std::vector<unsigned char> all;
    cups_page_header2_t h;
    while (ras != nullptr && cupsRasterReadHeader2(ras, &h)) {
        std::vector<unsigned char> line(h.cupsBytesPerLine);
        for (unsigned y = 0; y < h.cupsHeight; ++y) {
            if (cupsRasterReadPixels(ras, line.data(), h.cupsBytesPerLine) != h.cupsBytesPerLine)
                return all;
            all.insert(all.end(), line.begin(), line.end());
        }
    }
    cupsRasterClose(ras);
    return all;
}

// The pages read through the reader are the pages written, from a file and
// from a pipe that delivers the stream in small pieces, with and without
// compression.
TEST(RasterInput, ReadsWhatLibcupsWrote)
{
    for (bool compressed : {false, true}) {
        SCOPED_TRACE(compressed);
        char name[] = "/tmp/zrl-input-XXXXXX";
        int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        unlink(name);
        const std::vector<unsigned char> written = WriteRaster(fd, compressed);
        const off_t size = lseek(fd, 0, SEEK_END);
        ASSERT_GT(size, 0);
        lseek(fd, 0, SEEK_SET);
        EXPECT_TRUE(ReadAll(fd) == written);

        std::vector<unsigned char> stream(static_cast<size_t>(size));
        ASSERT_EQ(ssize_t(stream.size()), pread(fd, stream.data(), stream.size(), 0));
        close(fd);
        int p[2];
        ASSERT_EQ(0, pipe(p));
        std::thread writer([&] {
            for (size_t at = 0; at < stream.size(); at += 333)
                EXPECT_GT(write(p[1], stream.data() + at, std::min<size_t>(333, stream.size() - at)), 0);
            close(p[1]);
        });
        EXPECT_TRUE(ReadAll(p[0]) == written);
        writer.join();
        close(p[0]);
    }
}

// The header read after page 1 of a stream cut at the given size: whether
// it failed as cut (true) or as a clean end (false), and whether a whole
// header was refused.
std::pair<bool, bool> HeaderCutAfterPage1(const std::vector<unsigned char>& stream, size_t size)
{
    char name[] = "/tmp/zrl-input-XXXXXX";
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    unlink(name);
    EXPECT_EQ(ssize_t(size), write(fd, stream.data(), size));
    lseek(fd, 0, SEEK_SET);
    RasterInput input(fd);
    cups_raster_t* ras = input.Open();
    EXPECT_NE(nullptr, ras);
    cups_page_header2_t h;
    input.StartHeader();
    EXPECT_TRUE(cupsRasterReadHeader2(ras, &h));
    std::vector<unsigned char> line(h.cupsBytesPerLine);
    for (unsigned y = 0; y < h.cupsHeight; ++y)
        EXPECT_EQ(h.cupsBytesPerLine, cupsRasterReadPixels(ras, line.data(), h.cupsBytesPerLine));
    input.StartHeader();
    EXPECT_FALSE(cupsRasterReadHeader2(ras, &h));
    const std::pair<bool, bool> cut(input.HeaderEndedEarly(), input.HeaderRefused());
    cupsRasterClose(ras);
    close(fd);
    return cut;
}

// A stream that ends inside page 2's header is told from one that ends
// right after page 1, in both stream forms: libcups reads a plain stream's
// header straight through the reader, while it may hold part of a
// compressed stream's header in its own buffer already. A whole header that
// libcups refuses is neither.
TEST(RasterInput, TellsACutHeaderFromACleanEnd)
{
    for (bool compressed : {false, true}) {
        SCOPED_TRACE(compressed);
        char name[] = "/tmp/zrl-input-XXXXXX";
        int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        unlink(name);
        WriteRaster(fd, compressed);
        std::vector<unsigned char> stream(static_cast<size_t>(lseek(fd, 0, SEEK_END)));
        ASSERT_EQ(ssize_t(stream.size()), pread(fd, stream.data(), stream.size(), 0));
        close(fd);
        // Page 2's header: the first header's bytes with the line width one
        // more (the pages' only difference), found after page 1's header.
        cups_page_header2_t h;
        memcpy(&h, stream.data() + 4, sizeof h);
        ++h.cupsWidth;
        ++h.cupsBytesPerLine;
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&h);
        const auto at = std::search(stream.begin() + 4 + long(sizeof h), stream.end(), bytes, bytes + sizeof h);
        ASSERT_NE(stream.end(), at);
        const size_t second = static_cast<size_t>(at - stream.begin());
        using Result = std::pair<bool, bool>;
        EXPECT_EQ(Result(false, false), HeaderCutAfterPage1(stream, second));
        for (size_t into : {size_t(1), size_t(100), sizeof h - 1}) {
            SCOPED_TRACE(into);
            EXPECT_EQ(Result(true, false), HeaderCutAfterPage1(stream, second + into));
        }
        // Page 2's header with no bits per pixel.
        std::vector<unsigned char> refused = stream;
        h.cupsBitsPerPixel = 0;
        memcpy(refused.data() + second, &h, sizeof h);
        EXPECT_EQ(Result(true, true), HeaderCutAfterPage1(refused, refused.size()));
    }
}

// A read waiting for input that does not come ends as soon as the job is
// cancelled (the cancel descriptor becomes readable), with ECANCELED; a
// cancelled job reads nothing more even when input is there.
TEST(RasterInput, CancelEndsAWaitForInput)
{
    int data[2], cancel[2];
    ASSERT_EQ(0, pipe(data));
    ASSERT_EQ(0, pipe(cancel));
    RasterInput input(data[0], cancel[0]);
    unsigned char buf[16];
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(1, write(cancel[1], "x", 1));
    });
    errno = 0;
    EXPECT_EQ(-1, RasterInput::Read(&input, buf, sizeof buf));
    EXPECT_EQ(ECANCELED, errno);
    canceller.join();
    EXPECT_EQ(4, write(data[1], "RaS3", 4));
    EXPECT_EQ(-1, RasterInput::Read(&input, buf, sizeof buf));
    for (int fd : {data[0], data[1], cancel[0], cancel[1]})
        close(fd);
}

}  // namespace
