/*
 * Supplies the raster filter's tests and benchmarks with input: paths of prebuilt job files,
 * raster rendered by gstoraster, and raster streams read or written through libcups. ReadRaster
 * and WriteRaster share the RasterPage type, so a page can be read, changed and written again, and
 * GreyHeader gives a header to start from. Failure to open or render shows as an empty list, false
 * or an empty path, which the caller has to check.
 */
#include "RasterFixtures.h"

#include "ProcessRunner.h"

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rastertest {

std::string ShapesPdf()
{
    return RASTER_JOB_FILES "/shapes.pdf";
}

std::string ShapesRaster(bool duplex)
{
    return duplex ? RASTER_JOB_FILES "/shapes-duplex.ras" : RASTER_JOB_FILES "/shapes.ras";
}

std::string MakeRaster(const std::string& pdf, const std::string& ppd, const std::string& options,
                       const std::string& path)
{
    ProcessSpec spec;
    spec.argv = {"/usr/lib/cups/filter/gstoraster", "1", "user", "title", "1", options, pdf};
    spec.env = {{"PATH", "/usr/bin:/bin"},
                {"PPD", ppd},
                {"CONTENT_TYPE", "application/pdf"},
                {"FINAL_CONTENT_TYPE", "application/vnd.cups-raster"}};
    spec.stdoutTo = ProcessSpec::Out::File;
    spec.stdoutPath = path;
    spec.captureStderr = false;
    ProcessResult r = ProcessRunner::Run(spec);
    struct stat st;
    // Exit status 0 alone is not enough: an output file that is missing or has no bytes also gives
    // the empty path.
    return r.Exited(0) && stat(path.c_str(), &st) == 0 && st.st_size > 0 ? path : std::string();
}

std::vector<RasterPage> ReadRaster(const std::string& path)
{
    std::vector<RasterPage> pages;
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return pages;
    cups_raster_t* ras = cupsRasterOpen(fd, CUPS_RASTER_READ);
    RasterPage page;
    while (ras != nullptr && cupsRasterReadHeader2(ras, &page.header)) {
        // The cast makes the product size_t instead of 32-bit unsigned. Lines that a truncated
        // stream does not deliver stay 0.
        page.pixels.assign(size_t(page.header.cupsBytesPerLine) * page.header.cupsHeight, 0);
        for (unsigned y = 0; y < page.header.cupsHeight; ++y)
            if (cupsRasterReadPixels(ras, page.pixels.data() + size_t(y) * page.header.cupsBytesPerLine,
                                     page.header.cupsBytesPerLine) == 0)
                break;
        pages.push_back(std::move(page));
        // The moved-from page is replaced by a fresh one, so nothing of it reaches the next
        // header.
        page = RasterPage();
    }
    if (ras != nullptr)
        cupsRasterClose(ras);
    close(fd);
    return pages;
}

bool WriteRaster(const std::string& path, const std::vector<RasterPage>& pages, bool compressed)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return false;
    cups_raster_t* ras = cupsRasterOpen(fd, compressed ? CUPS_RASTER_WRITE_COMPRESSED : CUPS_RASTER_WRITE);
    bool ok = ras != nullptr;
    for (const RasterPage& p : pages) {
        if (!ok)
            break;
        cups_page_header2_t h = p.header;
        ok = cupsRasterWriteHeader2(ras, &h) != 0;
        std::vector<unsigned char> line(h.cupsBytesPerLine, 255);
        for (unsigned y = 0; ok && y < h.cupsHeight; ++y) {
            if (!p.pixels.empty())
                memcpy(line.data(), p.pixels.data() + (size_t(y) * h.cupsBytesPerLine) % p.pixels.size(),
                       h.cupsBytesPerLine);
            ok = cupsRasterWritePixels(ras, line.data(), h.cupsBytesPerLine) == h.cupsBytesPerLine;
        }
    }
    if (ras != nullptr)
        cupsRasterClose(ras);
    close(fd);
    return ok;
}

cups_page_header2_t GreyHeader(unsigned widthPoints, unsigned heightPoints, unsigned dpi)
{
    cups_page_header2_t h;
    memset(&h, 0, sizeof h);
    h.HWResolution[0] = h.HWResolution[1] = dpi;
    h.PageSize[0] = widthPoints;
    h.PageSize[1] = heightPoints;
    // Multiplying before the integer division keeps the precision: 595 points at 600 dpi give
    // 357000 / 72 = 4958 pixels, rounded down.
    h.cupsWidth = widthPoints * dpi / 72;
    h.cupsHeight = heightPoints * dpi / 72;
    h.cupsBitsPerColor = 8;
    h.cupsBitsPerPixel = 8;
    h.cupsBytesPerLine = h.cupsWidth;
    h.cupsColorSpace = CUPS_CSPACE_SW;
    h.cupsColorOrder = CUPS_ORDER_CHUNKED;
    h.NumCopies = 1;
    return h;
}

std::map<std::string, std::string> FilterEnv(const std::string& ppd, const std::string& tmpdir)
{
    return {{"PATH", "/usr/bin:/bin"}, {"PPD", ppd}, {"TMPDIR", tmpdir}};
}

std::string SourcePath(const std::string& relative)
{
    return std::string(ZRL_SOURCE_DIR) + "/" + relative;
}

std::string BinaryPath(const std::string& relative)
{
    return std::string(ZRL_BINARY_DIR) + "/" + relative;
}

}  // namespace rastertest
