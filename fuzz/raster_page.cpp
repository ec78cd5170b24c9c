// The raster filter's whole job: the CUPS raster page headers (every field,
// enumerations included, as the input gives them), the page data, the job's
// options and the PPD choose the page language, placement, screening,
// compression and the replay caches.
//
// The harness writes a raster stream from the input with libcups and runs
// the filter on it. Page dimensions are kept small (at most 512 x 512
// pixels, page sizes below 200 points, mostly from the PPDs' smallest
// custom size of 144 points on, resolutions from the usual set) so that one
// execution stays fast; every other header field is the input's.
//
// Input (FuzzedDataProvider): PPD, copies, option text, page count, then
// per page a 1796-byte header and its data.
#include "FuzzSupport.h"
#include "RasterFilter.h"

#include <cups/raster.h>
#include <fcntl.h>
#include <unistd.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

const char* const kPpds[] = {
    "tests/raster/ppd/raster-z.ppd", "tests/raster/ppd/raster-zmd.ppd",       "tests/raster/ppd/raster-m.ppd",
    "tests/raster/ppd/raster-c.ppd", "tests/raster/ppd/raster-keyword-m.ppd", "tests/raster/ppd/raster-none.ppd",
    "tests/raster/ppd/zarnel-z.ppd", "tests/raster/ppd/zarnel-c.ppd",         "tests/raster/ppd/zarnel-keyword-c.ppd",
};

const unsigned kResolutions[] = {75, 150, 300, 600, 1200, 0, 100, 200};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Init();
    fuzz::QuietStderr();
    FuzzedDataProvider in(data, size);
    const std::string ppd = std::string(ZRL_SOURCE_DIR) + "/" +
                            kPpds[in.ConsumeIntegralInRange<size_t>(0, sizeof(kPpds) / sizeof(kPpds[0]) - 1)];
    const std::string copies = std::to_string(in.ConsumeIntegralInRange<int>(0, 3));
    const std::string options = in.ConsumeRandomLengthString(200);
    const int pages = in.ConsumeIntegralInRange<int>(1, 3);

    const std::string rasterPath = fuzz::TempDir() + "/job.ras";
    int fd = open(rasterPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        fuzz::Fail("cannot create the raster file");
    cups_raster_t* ras = cupsRasterOpen(fd, CUPS_RASTER_WRITE);
    for (int p = 0; p < pages && in.remaining_bytes() > 0; ++p) {
        cups_page_header2_t h;
        memset(&h, 0, sizeof(h));
        const std::vector<uint8_t> raw = in.ConsumeBytes<uint8_t>(sizeof(h));
        memcpy(&h, raw.data(), raw.size());
        h.cupsWidth %= 513;
        h.cupsHeight %= 513;
        // Mostly sizes within the PPDs' custom-size range (from 144 points),
        // sometimes smaller ones, which the filter refuses.
        for (unsigned& side : h.PageSize)
            side = (side & 0x100) != 0 ? side % 200 : 144 + side % 56;
        h.HWResolution[0] = kResolutions[h.HWResolution[0] % 8];
        h.HWResolution[1] = kResolutions[h.HWResolution[1] % 8];
        h.cupsBitsPerColor = h.cupsBitsPerColor % 2 == 0 ? 8 : h.cupsBitsPerColor % 17;
        h.cupsBitsPerPixel = h.cupsBitsPerPixel % 2 == 0 ? h.cupsBitsPerColor : h.cupsBitsPerPixel % 65;
        // Mostly a line length that fits the width, sometimes the input's.
        if (h.cupsBytesPerLine % 4 != 0)
            h.cupsBytesPerLine %= 2049;
        else
            h.cupsBytesPerLine = (h.cupsWidth * h.cupsBitsPerPixel + 7) / 8;
        if (h.NumCopies > 3)
            h.NumCopies %= 4;
        if (!cupsRasterWriteHeader2(ras, &h))
            break;
        const size_t pageBytes = static_cast<size_t>(h.cupsBytesPerLine) * h.cupsHeight;
        std::vector<uint8_t> pixels = in.ConsumeBytes<uint8_t>(pageBytes);
        // Short page data is either cut (the stream ends early) or padded
        // with white.
        if (pixels.size() < pageBytes && (h.AdvanceDistance & 1) == 0)
            pixels.resize(pageBytes, 0xFF);
        if (!pixels.empty())
            cupsRasterWritePixels(ras, pixels.data(), static_cast<unsigned>(pixels.size()));
    }
    cupsRasterClose(ras);
    close(fd);

    setenv("PPD", ppd.c_str(), 1);
    std::vector<std::string> args = {"rastertoZarnel", "7", "fuzz", "fuzz job", copies, options, rasterPath};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    RasterFilterHooks hooks;
    hooks.clock.sleepMs = [](unsigned) {};
    const int status = RasterFilterMain(static_cast<int>(args.size()), argv.data(), hooks);
    FUZZ_CHECK(status == 0 || status == 1);
    return 0;
}
