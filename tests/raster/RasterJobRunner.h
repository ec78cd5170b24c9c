// Test helpers for the raster filter's end-to-end tests: PDFs of black
// shapes made by Ghostscript, CUPS raster made by CUPS's own filters, the
// filter program run with the CUPS filter arguments, and crafted raster
// streams written with libcups.
#pragma once

#include <cups/raster.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace rastertest {

// A private temporary directory, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Names of the entries of a directory (without "." and "..").
std::vector<std::string> DirEntries(const std::string& path);

struct ProcessResult {
    int status = -1;  // exit status, or 128 + signal
    std::string stderrText;
    std::vector<unsigned char> stdoutBytes;
    long maxRssKb = 0;      // peak resident memory of the process
    double cpuSeconds = 0;  // user and system time of the process
};

struct ProcessOptions {
    std::string stdinPath;                   // empty: /dev/null
    std::map<std::string, std::string> env;  // the whole environment
    bool closedStdout = false;               // stdout is a pipe nobody reads
    bool stderrPipe = false;                 // stderr through a pipe (not a file)
    bool discardStdout = false;              // stdout to /dev/null
    std::string stdoutPath;                  // stdout to this file (not returned)
    // Called with the child's pid and a function that returns the stderr
    // text so far; when set, stdin is a pipe the callback feeds through fd.
    std::function<void(int pid, int stdinFd, const std::function<std::string()>& stderrSoFar)> feeder;
};

// Runs a program with an argument vector (no shell) and waits for it.
ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options);

// A PDF of pages of black shapes on white (A4), each page different and
// not symmetric, so that turns and crops show.
std::string MakeShapesPdf(const TempDir& dir, int pages);

// gstoraster called as a CUPS filter with the PPD: 8-bit grey raster.
std::string MakeRaster(const TempDir& dir, const std::string& pdf, const std::string& ppd, const std::string& options,
                       const std::string& name);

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
