// Job files of the raster filter's end-to-end tests: a PDF of black shapes
// made by Ghostscript and its CUPS raster made by CUPS's own gstoraster when
// the tests are built, raster made by gstoraster for other PDFs, and crafted
// raster streams written with libcups.
#pragma once

#include <cups/raster.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace rastertest {

// A PDF of three pages of black shapes on white (A4), each page different
// and not symmetric, so that turns and crops show.
std::string ShapesPdf();
// Its 8-bit grey CUPS raster (600 dpi, A4) as gstoraster makes it for the
// tests' queues; duplex: for a long-edge duplex job (the headers say so).
std::string ShapesRaster(bool duplex = false);

// gstoraster called as a CUPS filter with the PPD: 8-bit grey raster in
// the file path (empty when it failed).
std::string MakeRaster(const std::string& pdf, const std::string& ppd, const std::string& options,
                       const std::string& path);

// One raster page read with libcups.
struct RasterPage {
    cups_page_header2_t header{};
    std::vector<unsigned char> pixels;  // cupsHeight lines of cupsBytesPerLine bytes
};
std::vector<RasterPage> ReadRaster(const std::string& path);

// Writes a raster stream of the given pages (headers as given; pixels
// repeat the given line, or white when it is empty).
bool WriteRaster(const std::string& path, const std::vector<RasterPage>& pages, bool compressed = true);
// A header of 8-bit white-based grey of the given size in points at dpi.
cups_page_header2_t GreyHeader(unsigned widthPoints, unsigned heightPoints, unsigned dpi = 600);

// The environment of a filter run: PATH, PPD and TMPDIR.
std::map<std::string, std::string> FilterEnv(const std::string& ppd, const std::string& tmpdir);

std::string SourcePath(const std::string& relative);
std::string BinaryPath(const std::string& relative);

}  // namespace rastertest
