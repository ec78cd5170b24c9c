// The raster filter end to end: real CUPS raster made from real PDFs by
// CUPS's own filters, the filter program run with the CUPS filter
// arguments (alone and as the last filter of cupsfilter's chain), and the
// printer data read back, each page decoded by jbigkit and compared with the
// raster page cropped, turned and screened.
#include "FilterBuild.h"
#include "FilterHarness.h"
#include "GdiRecords.h"
#include "HalftoneDither.h"
#include "JbigOracle.h"
#include "PrinterDataReader.h"
#include "RasterFixtures.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <poll.h>
#include <random>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

using namespace rastertest;

namespace {

const std::string kFilter = BinaryPath("print/rastertozarnel/rastertoZarnel");
// The same program with a fixed job time and pauses that return at once
// (test-only build).
const std::string kFixedTimeFilter = BinaryPath("tests/raster/rastertoZarnel_fixedtime");

std::string Ppd(const char* name)
{
    return SourcePath(std::string("tests/raster/ppd/") + name);
}

// Black shapes on white screen the same whatever the screen: black (0) is
// below every threshold, white (255) above none. The raster page is cropped
// to W x H (centred when wider), turned by 180 degrees and/or clockwise.
std::vector<uint8_t> ExpectedBits(const RasterPage& page, uint32_t W, uint32_t H, bool rotate180, bool rotate90 = false)
{
    const uint32_t bpl = page.header.cupsBytesPerLine;
    const uint32_t rows = std::min(H, page.header.cupsHeight);
    const uint32_t skip = bpl > W ? (bpl - W) / 2 : 0;
    // The grey value at row r, column c of the cropped page.
    auto grey = [&](uint32_t r, uint32_t c) -> uint8_t {
        if (rotate180) {
            r = H - 1 - r;
            c = W - 1 - c;
        }
        if (r >= rows || c + skip >= bpl)
            return 255;
        return page.pixels[size_t(r) * bpl + skip + c];
    };
    const uint32_t outW = rotate90 ? H : W, outH = rotate90 ? W : H;
    std::vector<uint8_t> bits(size_t(outW / 8) * outH, 0);
    for (uint32_t y = 0; y < outH; ++y)
        for (uint32_t x = 0; x < outW; ++x)
            // Clockwise: row r, column c goes to row c, column H-1-r.
            if ((rotate90 ? grey(H - 1 - x, y) : grey(y, x)) < 128)
                bits[(size_t(y) * outW + x) / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    return bits;
}

enum Dialect { C = 1, Z = 2, M = 3 };

// The page's bitmap decoded by jbigkit from the printer data.
std::vector<uint8_t> DecodePage(const PrinterPage& page, Dialect dialect, std::string* error)
{
    std::vector<uint8_t> bitmap;
    uint32_t w = 0, h = 0;
    if (dialect == Z) {
        for (const auto& band : page.bands) {
            std::vector<uint8_t> bie = zrltest::MakeBih(page.width, band.lines, band.lines, 0, 3, 0x48);
            bie.insert(bie.end(), band.data.begin(), band.data.end());
            std::vector<uint8_t> part;
            if (!zrltest::JbigkitDecode(bie, &w, &h, &part, error))
                return {};
            bitmap.insert(bitmap.end(), part.begin(), part.end());
        }
        return bitmap;
    }
    const uint32_t l0 = dialect == C ? 768 : 256;
    std::vector<uint8_t> bie = zrltest::MakeBih(page.width, page.height, l0, 0, 3, 0x48);
    bie.insert(bie.end(), page.data.begin(), page.data.end());
    if (!zrltest::JbigkitDecode(bie, &w, &h, &bitmap, error))
        return {};
    return bitmap;
}

// Every line on standard error ends with a line feed, so that no message
// is glued to the front of the next one: the text ends with one, and the
// CUPS message prefixes stand only at the start of a line.
void ExpectWholeLines(const std::string& text)
{
    if (!text.empty()) {
        EXPECT_EQ('\n', text.back()) << text;
    }
    for (const char* prefix : {"ERROR:", "INFO:", "DEBUG:", "PAGE:"}) {
        for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) {
            EXPECT_TRUE(at == 0 || text[at - 1] == '\n')
                << "\"" << prefix << "\" inside a line: " << text.substr(at > 60 ? at - 60 : 0, 120);
        }
    }
}

// The bytes of a file.
std::string FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

size_t CountOf(const std::string& text, const std::string& word)
{
    size_t n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
        ++n;
    return n;
}

size_t CountOf(const std::vector<std::string>& names, const std::string& name)
{
    return static_cast<size_t>(std::count(names.begin(), names.end(), name));
}

// Waits until the program's main thread waits in poll(2): with its output
// a file, that is the wait for input (or for a cancel). True when it did
// within the limit.
bool WaitsInPoll(pid_t pid, std::chrono::seconds limit)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/syscall";
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        std::ifstream in(path);
        long number = -1;
        if (in >> number && (number == SYS_poll || number == SYS_ppoll))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Waits up to limit for the program's end; true when it ended.
bool EndsWithin(ProcessRunner& filter, std::chrono::seconds limit, std::chrono::steady_clock::duration* took = nullptr)
{
    const auto start = std::chrono::steady_clock::now();
    while (filter.Running() && std::chrono::steady_clock::now() - start < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (took != nullptr)
        *took = std::chrono::steady_clock::now() - start;
    return !filter.Running();
}

class RasterEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, access(kFilter.c_str(), X_OK)) << kFilter;
        ASSERT_EQ(0, access(pdf.c_str(), R_OK)) << "the shapes PDF is made with the tests";
        ASSERT_EQ(0, mkdir(tmp.c_str(), 0700));
    }

    // The filter's run for a queue's PPD with the job arguments.
    FilterRun Job(const std::string& ppd, const std::vector<std::string>& args, const std::string& program = kFilter)
    {
        FilterRun run;
        run.program = program;
        run.args = args;
        run.env = {{"PPD", ppd}, {"TMPDIR", tmp}};
        run.path = "/usr/bin:/bin";
        return run;
    }

    ProcessResult RunFilter(const std::string& ppd, const std::string& options, const std::string& raster,
                            const std::string& program = kFilter)
    {
        std::vector<std::string> args = {"7", "user", "Shapes job", "1", options};
        if (!raster.empty())
            args.push_back(raster);
        ProcessResult r = FilterHarness::Run(Job(ppd, args, program));
        ExpectWholeLines(r.err);
        return r;
    }

    // Compares every page of the printer data with its raster page.
    void ComparePages(const ProcessResult& r, Dialect dialect, const std::vector<RasterPage>& raster,
                      const std::vector<bool>& rotated, size_t blankPages)
    {
        PrinterData data = ReadPrinterData(r.out);
        ASSERT_TRUE(data.ok()) << data.error;
        std::vector<PrinterPage> pages = ExtractPages(data);
        ASSERT_EQ(raster.size() + blankPages, pages.size());
        for (size_t i = 0; i < pages.size(); ++i) {
            SCOPED_TRACE("page " + std::to_string(i + 1));
            std::string error;
            std::vector<uint8_t> got = DecodePage(pages[i], dialect, &error);
            ASSERT_FALSE(got.empty()) << error;
            std::vector<uint8_t> expected;
            if (i < raster.size())
                expected = ExpectedBits(raster[i], pages[i].width, pages[i].height, rotated[i]);
            else
                expected.assign(size_t(pages[i].width / 8) * pages[i].height, 0);
            ASSERT_EQ(expected.size(), got.size());
            EXPECT_TRUE(expected == got) << "decoded page differs from the screened raster page";
        }
    }

    TempDir dir{"raster"};
    const std::string pdf = ShapesPdf();
    const std::string tmp = dir / "spool";
};

TEST_F(RasterEndToEnd, EveryDialectPrintsTheRasterPages)
{
    struct Case {
        const char* ppd;
        Dialect dialect;
        const char* options;
        std::vector<bool> rotated;
        size_t blank;
        size_t width, height;  // the A4 row of the dialect's paper table
    } cases[] = {
        // Long-edge duplex: the even page is turned, a blank back page ends
        // the odd job.
        {"raster-c.ppd", C, "Duplex=DuplexNoTumble", {false, true, false}, 1, 4800, 6780},
        {"raster-z.ppd", Z, "", {false, false, false}, 0, 4736, 6780},
        {"raster-m.ppd", M, "ImageRotation=True", {true, true, true}, 0, 4736, 6784},
        {"raster-cms.ppd", Z, "", {false, false, false}, 0, 4736, 6780},
    };
    // gstoraster makes the same pages for every one of these queues; the
    // duplex option marks them in their headers.
    const std::string plain = ShapesRaster();
    const std::string duplex = ShapesRaster(true);
    ASSERT_EQ(0, access(plain.c_str(), R_OK)) << "the shapes raster is made with the tests";
    ASSERT_EQ(0, access(duplex.c_str(), R_OK));
    const std::vector<RasterPage> plainPages = ReadRaster(plain);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ppd);
        const bool isDuplex = std::string(c.options).find("Duplex") != std::string::npos;
        const std::string raster = isDuplex ? duplex : plain;
        const std::vector<RasterPage> duplexPages = isDuplex ? ReadRaster(duplex) : std::vector<RasterPage>();
        const std::vector<RasterPage>& pages = isDuplex ? duplexPages : plainPages;
        ASSERT_EQ(3u, pages.size());
        EXPECT_EQ(4958u, pages[0].header.cupsBytesPerLine);  // wider than the page: centre crop
        ProcessResult r = RunFilter(Ppd(c.ppd), c.options, raster);
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_NE(std::string::npos, r.err.find("PAGE: 3 1\n"));
        EXPECT_NE(std::string::npos, r.err.find("INFO: Ready to print.\n"));
        ComparePages(r, c.dialect, pages, c.rotated, c.blank);
        PrinterData data = ReadPrinterData(r.out);
        std::vector<PrinterPage> printed = ExtractPages(data);
        ASSERT_FALSE(printed.empty());
        EXPECT_EQ(c.width, printed[0].width);
        EXPECT_EQ(c.height, printed[0].height);
        const std::vector<std::string> names = data.Names();
        if (std::string(c.ppd) == "raster-cms.ppd") {
            EXPECT_EQ(0u, CountOf(names, "00"));
            EXPECT_NE(std::string::npos, r.err.find("加载CMS库失败"));
            EXPECT_NE(std::string::npos, r.err.find("HalftoneDither二值化处理"));
        }
        if (c.dialect == C) {
            EXPECT_EQ(3u, CountOf(names, "0B:40/4"));  // after pages 1 and 3, and at the job end
        }
        EXPECT_TRUE(TempDir::Entries(tmp).empty()) << "files left in TMPDIR";
    }
}

// The filter as the last filter of the real chain: pdftopdf, gstoraster,
// rastertoZarnel, run by cupsfilter from a private filter directory, for a
// queue whose PPD names its dialect by keyword ("PlatForm").
TEST_F(RasterEndToEnd, LastFilterOfTheCupsChain)
{
    const std::string serverBin = dir / "serverbin";
    ASSERT_EQ(0, mkdir(serverBin.c_str(), 0755));
    ASSERT_EQ(0, mkdir((serverBin + "/filter").c_str(), 0755));
    for (const char* f : {"pdftopdf", "gstoraster"})
        ASSERT_EQ(0, symlink((std::string("/usr/lib/cups/filter/") + f).c_str(), (serverBin + "/filter/" + f).c_str()));
    {
        std::ifstream in(kFilter, std::ios::binary);
        std::ofstream out(serverBin + "/filter/rastertoZarnel", std::ios::binary);
        out << in.rdbuf();
    }
    ASSERT_EQ(0, chmod((serverBin + "/filter/rastertoZarnel").c_str(), 0755));
    const std::string conf = dir / "cups-files.conf";
    std::ofstream(conf) << "ServerBin " << serverBin << "\n";

    // The chain's raster: the pages gstoraster makes of the job for every
    // queue of the tests.
    std::vector<RasterPage> pages = ReadRaster(ShapesRaster());
    ASSERT_EQ(3u, pages.size());

    ProcessSpec cupsfilter;
    cupsfilter.env = {{"PATH", "/usr/bin:/bin"}, {"TMPDIR", tmp}};
    cupsfilter.argv = {"/usr/sbin/cupsfilter",
                       "-c",
                       conf,
                       "-p",
                       Ppd("raster-keyword-m.ppd"),
                       "-m",
                       "printer/foo",
                       "-e",
                       "-t",
                       "Chain job",
                       pdf};
    cupsfilter.stdoutTo = ProcessSpec::Out::Capture;
    ProcessResult r = ProcessRunner::Run(cupsfilter);
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("rastertoZarnel")) << r.err;
    ComparePages(r, M, pages, {false, false, false}, 0);
}

// The stand-in colour-management library at its fixed path (a private /opt
// in a mount namespace of the run): present, absent, or without Tintomain.
TEST_F(RasterEndToEnd, ColourManagementLibraryPresentAbsentIncomplete)
{
    // The first page of the shapes job is enough for the library's call.
    std::vector<RasterPage> pages = ReadRaster(ShapesRaster());
    ASSERT_EQ(3u, pages.size());
    pages.resize(1);
    const std::string raster = dir / "cms.ras";
    ASSERT_TRUE(WriteRaster(raster, pages, false));
    const std::string script = "mount -t tmpfs tmpfs /opt && mkdir -p /opt/zarnel/lib/CMSlib && "
                               "if [ -n \"$1\" ]; then cp \"$1\" /opt/zarnel/lib/CMSlib/; fi && shift && exec \"$@\"";
    struct Case {
        std::string library;
        bool used;
    } cases[] = {
        {BinaryPath("tests/raster/tintolib/full/libTintoLib-amd64.so"), true},
        {"", false},
        {BinaryPath("tests/raster/tintolib/version_only/libTintoLib-amd64.so"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.library);
        const std::string dump = dir / "tinto.dump";
        unlink(dump.c_str());
        FilterRun run = Job(Ppd("raster-cms.ppd"), {"8", "user", "title", "1", "", raster});
        run.env["ZRL_TINTO_DUMP"] = dump;
        run.prefix = {"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c", script, "sh", c.library};
        ProcessResult r = FilterHarness::Run(run);
        ASSERT_EQ(0, r.status) << r.err;
        ExpectWholeLines(r.err);
        EXPECT_NE(std::string::npos, r.err.find("加载CMS 64位库\n"));
        EXPECT_EQ(c.used, r.err.find("加载CMS库成功\n") != std::string::npos);
        EXPECT_EQ(!c.used, r.err.find("加载CMS库失败") != std::string::npos);
        std::ifstream in(dump);
        std::string first;
        std::getline(in, first);
        if (c.used)
            EXPECT_EQ("src 0 37 32110080 0 0 4736 6780 4736 0", first);
        else
            EXPECT_TRUE(first.empty());
        ComparePages(r, Z, pages, {false}, 0);
    }
}

// Bad input: an "ERROR:" line, a failed job, no crash, nothing left behind.
TEST_F(RasterEndToEnd, BadInputFailsTheJob)
{
    const std::string good = ShapesRaster();
    const std::string truncated = dir / "truncated.ras";
    {
        std::ifstream in(good, std::ios::binary);
        std::vector<char> bytes(40 * 1000 * 1000);
        in.read(bytes.data(), std::streamsize(bytes.size()));  // page 1 and part of page 2
        std::ofstream(truncated, std::ios::binary).write(bytes.data(), in.gcount());
    }
    const std::string wide = dir / "wide.ras";
    cups_page_header2_t h = GreyHeader(144, 144);
    h.PageSize[0] = 9000;  // 75000 pixels wide: beyond the records
    ASSERT_TRUE(WriteRaster(wide, {{h, {}}}));
    const std::string huge = dir / "huge.ras";
    cups_page_header2_t hh = GreyHeader(144, 144);
    hh.cupsBytesPerLine = hh.cupsWidth = 3000000;
    hh.cupsHeight = 2;
    ASSERT_TRUE(WriteRaster(huge, {{hh, {}}}) || true);
    const std::string oneBit = dir / "onebit.ras";
    cups_page_header2_t hb = GreyHeader(144, 144);
    hb.cupsBitsPerColor = hb.cupsBitsPerPixel = 1;
    hb.cupsBytesPerLine = hb.cupsWidth / 8;
    ASSERT_TRUE(WriteRaster(oneBit, {{hb, {}}}));
    const std::string empty = dir / "empty.ras";
    std::ofstream(empty).close();
    // Larger than the largest paper of the PPD (1224 x 1584 points), within
    // the records: refused before the page's buffers are made.
    const std::string large = dir / "large.ras";
    cups_page_header2_t hl = GreyHeader(144, 144);
    hl.PageSize[0] = hl.PageSize[1] = 7860;
    ASSERT_TRUE(WriteRaster(large, {{hl, {}}}));
    // Header fields outside their enumerations.
    const std::string order = dir / "order.ras";
    cups_page_header2_t ho = GreyHeader(144, 144);
    const uint32_t order99 = 99;
    memcpy(&ho.cupsColorOrder, &order99, sizeof order99);
    ASSERT_TRUE(WriteRaster(order, {{ho, {}}}));
    const std::string duplex = dir / "duplex.ras";
    cups_page_header2_t hd = GreyHeader(144, 144);
    const uint32_t duplex65535 = 65535;
    memcpy(&hd.Duplex, &duplex65535, sizeof duplex65535);
    ASSERT_TRUE(WriteRaster(duplex, {{hd, {}}}));
    // A PPD that is a named pipe or a directory.
    const std::string fifo = dir / "fifo.ppd";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    const std::string directory = dir / "dir.ppd";
    ASSERT_EQ(0, mkdir(directory.c_str(), 0700));
    // A PPD that is a file but no PPD.
    const std::string notPpd = dir / "not.ppd";
    std::ofstream(notPpd) << "This is no PPD file.\n";
    // Custom sizes below the PPD's smallest custom size (144 x 144 points).
    const std::string narrow = dir / "narrow.ras", tiny = dir / "tiny.ras";
    ASSERT_TRUE(WriteRaster(narrow, {{GreyHeader(143, 400), {}}}));
    ASSERT_TRUE(WriteRaster(tiny, {{GreyHeader(1, 1), {}}}));
    // A first page header that libcups refuses (no bits per pixel), in
    // both stream forms.
    std::string refusedFirst[2];
    for (bool compressed : {false, true}) {
        const std::string path = dir / (compressed ? "refused-first-z.ras" : "refused-first.ras");
        cups_page_header2_t hr = GreyHeader(144, 144);
        ASSERT_TRUE(WriteRaster(path, {{hr, {}}}, compressed));
        std::string bytes = FileBytes(path);
        const std::string header = bytes.substr(4, sizeof hr);
        hr.cupsBitsPerPixel = 0;
        bytes.replace(4, sizeof hr, reinterpret_cast<const char*>(&hr), sizeof hr);
        ASSERT_NE(header, bytes.substr(4, sizeof hr));
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        refusedFirst[compressed] = path;
    }

    struct Case {
        const char* what;
        std::string ppd;
        std::string raster;
        const char* expect;  // text on standard error
        bool output;         // printer data written
        // The test build leaves out the pause before a missing file's
        // failure (RasterFilter.UnopenableRasterFilePausesASecondAndFails).
        std::string program = kFilter;
    } cases[] = {
        {"truncated stream", Ppd("raster-c.ppd"), truncated, "ERROR: The raster data of page 2 ended early", true},
        {"page wider than the records", Ppd("raster-c.ppd"), wide, "ERROR: Unsupported page size", true},
        {"line too long", Ppd("raster-c.ppd"), huge, "ERROR:", false},
        {"one-bit raster", Ppd("raster-c.ppd"), oneBit, "ERROR: Unsupported raster format", false},
        {"unknown dialect", Ppd("raster-none.ppd"), good, "ERROR: No page language known", false},
        {"no pages", Ppd("raster-c.ppd"), empty, "ERROR: No pages found!\n", false},
        {"missing PPD", dir / "missing.ppd", good, "ERROR: Unable to open the PPD file", false},
        {"page larger than the largest paper", Ppd("raster-c.ppd"), large,
         "ERROR: Unsupported page size (larger than the largest paper 1224 x 1584 points): 7860 x 7860 points\n", true},
        {"colour order out of range", Ppd("raster-c.ppd"), order,
         "ERROR: Unsupported raster header: cupsColorOrder = 99\n", false},
        {"duplex out of range", Ppd("raster-c.ppd"), duplex, "ERROR: Unsupported raster header: Duplex = 65535\n",
         false},
        {"PPD is a named pipe", fifo, good, "ERROR: Unable to open the PPD file", false},
        {"PPD is a directory", directory, good, "ERROR: Unable to open the PPD file", false},
        {"PPD does not parse", notPpd, good, "ERROR: Unable to read the PPD file", false},
        {"custom page narrower than the smallest custom size", Ppd("raster-c.ppd"), narrow,
         "ERROR: Unsupported page size (outside the custom sizes 144 x 144 to 1224 x 1584 points): 143 x 400 points\n",
         true},
        {"custom page of one point", Ppd("raster-c.ppd"), tiny,
         "ERROR: Unsupported page size (outside the custom sizes 144 x 144 to 1224 x 1584 points): 1 x 1 points\n",
         true},
        {"first header refused", Ppd("raster-c.ppd"), refusedFirst[0],
         "ERROR: The raster header of page 1 cannot be read\n", false},
        {"first header refused, compressed stream", Ppd("raster-c.ppd"), refusedFirst[1],
         "ERROR: The raster header of page 1 cannot be read\n", false},
        {"missing file", Ppd("raster-c.ppd"), dir / "missing.ras", "ERROR: Unable to open raster file - ", false,
         kFixedTimeFilter},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A filter that blocks is stopped after a while (timedOut).
        FilterRun run = Job(c.ppd, {"7", "user", "Shapes job", "1", "", c.raster}, c.program);
        run.timeout = std::chrono::seconds(30);
        ProcessResult r = FilterHarness::Run(run);
        EXPECT_FALSE(r.timedOut);
        ExpectWholeLines(r.err);
        EXPECT_EQ(1, r.status) << r.err;
        EXPECT_NE(std::string::npos, r.err.find(c.expect)) << r.err;
        // Each failure says what happened, and only that.
        if (std::string(c.what) != "no pages") {
            EXPECT_EQ(std::string::npos, r.err.find("No pages found")) << r.err;
        }
        EXPECT_EQ(std::string::npos, r.err.find(": Success")) << r.err;
        EXPECT_EQ(c.output, !r.out.empty());
        if (!r.out.empty()) {
            PrinterData data = ReadPrinterData(r.out);
            EXPECT_TRUE(data.ok()) << data.error;  // the job is still closed properly
            ASSERT_FALSE(data.items.empty());
            EXPECT_EQ("\r\n", data.items.back().Name());
        }
        EXPECT_TRUE(TempDir::Entries(tmp).empty()) << "files left in TMPDIR";
    }

    // Wrong argument count.
    ProcessResult r = FilterHarness::Run(Job(Ppd("raster-c.ppd"), {"1", "user"}));
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.err.find("ERROR: job-id user title copies options [file]\n"));

    // A printer stream nobody reads: the job stops at once.
    FilterRun unread = Job(Ppd("raster-c.ppd"), {"1", "user", "title", "1", ""});
    unread.Stdin(good);
    unread.stdoutTo = ProcessSpec::Out::Unread;
    const auto start = std::chrono::steady_clock::now();
    r = FilterHarness::Run(unread);
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.err.find("ERROR: Unable to write print data")) << r.err;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    // One "ERROR:" line, and no page after the one that found the stream
    // broken.
    EXPECT_EQ(1u, CountOf(r.err, "ERROR:")) << r.err;
    EXPECT_EQ(std::string::npos, r.err.find("PAGE: 2 ")) << r.err;
    ExpectWholeLines(r.err);
}

// A printer stream that stops taking data: the failure lines on standard
// error, nothing written after the failed send, a failed job. The program is
// cut at its first send, in the middle of the job and at its last send; that
// every send of each dialect stops the job with its line is shown by
// PrntSequence.FailureAtEverySendStopsWithItsLine.
TEST_F(RasterEndToEnd, FailureAtEverySendFailsTheJob)
{
    cups_page_header2_t h = GreyHeader(144, 144);
    std::vector<unsigned char> line(h.cupsBytesPerLine, 255);
    std::fill(line.begin() + 200, line.begin() + 600, 0);
    const std::string path = dir / "fail.ras";
    ASSERT_TRUE(WriteRaster(path, {{h, line}, {h, line}}));
    for (const char* ppd : {"raster-c.ppd", "raster-z.ppd", "raster-m.ppd"}) {
        SCOPED_TRACE(ppd);
        // The runs use the program with a fixed job time, so every byte of a
        // cut run equals the full run's.
        ProcessResult full = RunFilter(Ppd(ppd), "", path, kFixedTimeFilter);
        ASSERT_EQ(0, full.status) << full.err;
        PrinterData data = ReadPrinterData(full.out);
        ASSERT_TRUE(data.ok()) << data.error;
        // The C and Z jobs carry the system date, Z also the job time.
        const std::string jobTime = "@PJL JOBTIME=";
        bool timed = false;
        for (const PrinterItem& item : data.items)
            timed = timed || (item.kind == PrinterItem::Record && item.opcode == 0x1F) ||
                    (item.kind == PrinterItem::Text &&
                     std::string(item.bytes.begin(), item.bytes.end()).compare(0, jobTime.size(), jobTime) == 0);
        if (std::string(ppd) != "raster-m.ppd") {
            EXPECT_TRUE(timed);
        }
        auto samePrefix = [&](const std::string& cut) {
            return cut.size() <= full.out.size() && std::equal(cut.begin(), cut.end(), full.out.begin());
        };
        ASSERT_GE(data.items.size(), 3u);
        for (const PrinterItem& item : {data.items.front(), data.items[data.items.size() / 2], data.items.back()}) {
            SCOPED_TRACE(item.Name() + " at " + std::to_string(item.offset));
            // Writes beyond the limit fail with EFBIG (the signal ignored).
            FilterRun run = Job(Ppd(ppd), {"7", "user", "title", "1", "", path}, kFixedTimeFilter);
            run.prefix = {"/bin/sh", "-c", "trap '' XFSZ; exec /usr/bin/prlimit --fsize=\"$0\" \"$@\"",
                          std::to_string(item.offset)};
            ProcessResult r = FilterHarness::Run(run);
            EXPECT_EQ(1, r.status) << r.err;
            EXPECT_EQ(item.offset, r.out.size());
            EXPECT_TRUE(samePrefix(r.out));
            EXPECT_NE(std::string::npos, r.err.find("ERROR: Unable to write print data"));
            // The one "ERROR:" line; the failed step's text follows as detail.
            EXPECT_EQ(1u, CountOf(r.err, "ERROR:")) << r.err;
            EXPECT_NE(std::string::npos, r.err.find("DEBUG: main() :: ")) << r.err;
            ExpectWholeLines(r.err);
            EXPECT_EQ(std::string::npos, r.err.find("INFO: Ready to print."));
        }
    }
}

// The keep-alive (SIGALRM) while a page's lines are read writes 00 00
// between the page's records, never inside one.
TEST_F(RasterEndToEnd, KeepAliveBetweenRecords)
{
    cups_page_header2_t h = GreyHeader(144, 288);
    std::vector<unsigned char> line(h.cupsBytesPerLine, 255);
    std::fill(line.begin(), line.begin() + 64, 0);
    const std::string path = dir / "alive.ras";
    ASSERT_TRUE(WriteRaster(path, {{h, line}}, false));
    std::vector<unsigned char> stream;
    {
        std::ifstream in(path, std::ios::binary);
        stream.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ProcessResult plain = RunFilter(Ppd("raster-c.ppd"), "", path);
    ASSERT_EQ(0, plain.status);
    FilterRun run = Job(Ppd("raster-c.ppd"), {"9", "user", "title", "1", ""});
    run.stdinFrom = ProcessSpec::In::Pipe;
    // The printer data go to a file the test watches.
    const std::string out = dir / "alive.out";
    run.stdoutTo = ProcessSpec::Out::File;
    run.stdoutPath = out;
    auto outSize = [&] {
        struct stat st;
        return stat(out.c_str(), &st) == 0 ? st.st_size : -1;
    };
    FilterHarness harness;
    ASSERT_TRUE(harness.Start(run));
    ProcessRunner& filter = harness.Filter();
    const size_t half = stream.size() / 2;
    ASSERT_TRUE(filter.WriteStdin(std::string(stream.begin(), stream.begin() + long(half))));
    ASSERT_TRUE(filter.WaitForErr("INFO: Printing page 1, 0% complete", std::chrono::seconds(60)));
    // The filter waits for lines, between the page's records.
    ASSERT_TRUE(WaitsInPoll(filter.Pid(), std::chrono::seconds(60)));
    const auto before = outSize();
    filter.Signal(SIGALRM);
    // The tick's two bytes are written before the rest of the page comes.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (outSize() < before + 2 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(before + 2, outSize());
    ASSERT_TRUE(filter.WriteStdin(std::string(stream.begin() + long(half), stream.end())));
    ProcessResult r = harness.Finish();
    ASSERT_EQ(0, r.status) << r.err;
    PrinterData data = ReadPrinterData(ReadWholeFile(out));
    ASSERT_TRUE(data.ok()) << data.error;
    std::vector<std::string> names = data.Names(), expected = ReadPrinterData(plain.out).Names();
    // The same items with one more separator right before the image record.
    auto raster = std::find(expected.begin(), expected.end(), "0B:0C/18");
    ASSERT_NE(expected.end(), raster);
    expected.insert(raster, "00");
    EXPECT_EQ(expected, names);
}

// Grey pages are screened with the screen of the build: the second build
// rastertoZarnelB uses its own 600-dpi screen.
TEST_F(RasterEndToEnd, EachBuildScreensWithItsScreen)
{
    cups_page_header2_t h = GreyHeader(144, 144);  // custom size: 1216 x 1200 pixels
    std::vector<unsigned char> line(h.cupsBytesPerLine);
    for (size_t x = 0; x < line.size(); ++x)
        line[x] = static_cast<unsigned char>(x * 255 / line.size());
    const std::string path = dir / "grey.ras";
    ASSERT_TRUE(WriteRaster(path, {{h, line}}));
    std::vector<std::vector<uint8_t>> printed;
    for (FilterBuild build : {FilterBuild::Standard, FilterBuild::B}) {
        const std::string program = BinaryPath(build == FilterBuild::B ? "print/rastertozarnel/rastertoZarnelB"
                                                                       : "print/rastertozarnel/rastertoZarnel");
        ProcessResult r = FilterHarness::Run(Job(Ppd("raster-z.ppd"), {"5", "user", "title", "1", "", path}, program));
        ASSERT_EQ(0, r.status) << r.err;
        PrinterData data = ReadPrinterData(r.out);
        ASSERT_TRUE(data.ok()) << data.error;
        std::vector<PrinterPage> pages = ExtractPages(data);
        ASSERT_EQ(1u, pages.size());
        const uint32_t W = pages[0].width, H = pages[0].height;
        ASSERT_EQ(1216u, W);
        ASSERT_EQ(1200u, H);
        std::string error;
        std::vector<uint8_t> got = DecodePage(pages[0], Z, &error);
        ASSERT_FALSE(got.empty()) << error;
        // The raster line is left-aligned in the wider page; the rest is white.
        std::vector<uint8_t> grey(size_t(W) * H, 255);
        for (uint32_t y = 0; y < H; ++y)
            std::copy(line.begin(), line.end(), grey.begin() + size_t(y) * W);
        std::vector<uint8_t> expected(size_t(W / 8) * H, 0);
        uint64_t dots = 0;
        ASSERT_EQ(1, HalftoneDitherWith(grey.data(), W, H, expected.data(), h.cupsBytesPerLine, 0, 0, 2,
                                        "Zarnel ZR5200DN Series", build, &dots));
        EXPECT_TRUE(expected == got);
        printed.push_back(got);
    }
    EXPECT_FALSE(printed[0] == printed[1]);
}

// A5 of 421 x 595 points is fed long edge: the page is turned clockwise and
// sent landscape; the blank back page of a duplex job has the same size.
TEST_F(RasterEndToEnd, A5FedLongEdgeIsTurned)
{
    cups_page_header2_t h = GreyHeader(421, 595);
    h.Duplex = CUPS_TRUE;
    RasterPage page{h, std::vector<unsigned char>(size_t(h.cupsBytesPerLine) * h.cupsHeight, 255)};
    for (unsigned y = 100; y < 900; ++y)  // a black block near the top left corner
        std::fill_n(page.pixels.begin() + size_t(y) * h.cupsBytesPerLine + 200, 1500, 0);
    const std::string path = dir / "a5.ras";
    ASSERT_TRUE(WriteRaster(path, {page}));
    ProcessResult r = RunFilter(Ppd("raster-z.ppd"), "", path);
    ASSERT_EQ(0, r.status) << r.err;
    PrinterData data = ReadPrinterData(r.out);
    ASSERT_TRUE(data.ok()) << data.error;
    std::vector<PrinterPage> pages = ExtractPages(data);
    ASSERT_EQ(2u, pages.size());
    EXPECT_GT(pages[0].width, pages[0].height);  // landscape
    EXPECT_EQ(pages[0].width, pages[1].width);
    EXPECT_EQ(pages[0].height, pages[1].height);
    std::string error;
    std::vector<uint8_t> got = DecodePage(pages[0], Z, &error);
    ASSERT_FALSE(got.empty()) << error;
    EXPECT_TRUE(ExpectedBits(page, pages[0].height, pages[0].width, false, true) == got);
    // The page record carries the long-edge paper code of the Z dialect.
    bool found = false;
    for (const auto& item : data.items)
        if (item.kind == PrinterItem::Record && item.opcode == 0x12 && item.bytes.size() == 18) {
            EXPECT_EQ(0x12, item.bytes[3]);
            found = true;
        }
    EXPECT_TRUE(found);
}

// No job text reaches the printer data with its control bytes: a user name
// or title carrying a UEL and PJL commands changes nothing in the stream.
TEST_F(RasterEndToEnd, JobTextsCannotInjectPrinterCommands)
{
    cups_page_header2_t h = GreyHeader(144, 144);
    const std::string path = dir / "texts.ras";
    ASSERT_TRUE(WriteRaster(path, {{h, {}}}));
    const std::string evil = "x\x1b%-12345X@PJL INJECT\r\n\x1b"
                             "E";
    for (const char* ppd : {"raster-c.ppd", "raster-z.ppd", "raster-m.ppd", "raster-cms.ppd"}) {
        SCOPED_TRACE(ppd);
        ProcessResult plain = FilterHarness::Run(Job(Ppd(ppd), {"7", "user", "title", "1", "", path}));
        ProcessResult r = FilterHarness::Run(Job(Ppd(ppd), {"7", evil, evil, "1", "", path}));
        ASSERT_EQ(0, r.status) << r.err;
        const std::string out(r.out.begin(), r.out.end());
        EXPECT_EQ(std::string::npos, out.find("INJECT"));
        EXPECT_EQ(std::count(plain.out.begin(), plain.out.end(), 0x1b), std::count(r.out.begin(), r.out.end(), 0x1b));
        EXPECT_TRUE(ReadPrinterData(r.out).ok());
    }
}

// Automatic duplex with an odd page count: the blank back page takes the
// header of the job's last page (its resolution, and with it the C
// dialect's stripe height), like every other page of the job.
TEST_F(RasterEndToEnd, BlankBackPageTakesTheLastPageHeader)
{
    cups_page_header2_t h = GreyHeader(144, 216);
    h.Duplex = CUPS_TRUE;
    std::vector<unsigned char> line(h.cupsBytesPerLine, 255);
    std::fill(line.begin() + 100, line.begin() + 300, 0);
    const std::string path = dir / "odd.ras";
    ASSERT_TRUE(WriteRaster(path, {{h, line}, {h, line}, {h, line}}));
    ProcessResult r = RunFilter(Ppd("raster-c.ppd"), "Duplex=DuplexNoTumble", path);
    EXPECT_EQ(0, r.status) << r.err;
    PrinterData data = ReadPrinterData(r.out);
    ASSERT_TRUE(data.ok()) << data.error;
    std::vector<std::vector<unsigned char>> images;  // raster-image records
    for (const auto& item : data.items) {
        if (item.kind == PrinterItem::Record && item.opcode == 0x0C && item.bytes.size() == GDI_RASTER_IMAGE::kLength)
            images.push_back(item.bytes);
    }
    ASSERT_EQ(4u, images.size());
    for (size_t i = 0; i < images.size(); ++i) {
        SCOPED_TRACE("page " + std::to_string(i + 1));
        const unsigned char* b = images[i].data();
        EXPECT_EQ(768u, b[GDI_RASTER_IMAGE::OFF_RASTER_H] | (b[GDI_RASTER_IMAGE::OFF_RASTER_H + 1] << 8));
        // Same page size as the printed pages (all bytes but the compressed
        // size and the checksum).
        EXPECT_TRUE(std::equal(b, b + GDI_RASTER_IMAGE::OFF_COMPRESSED_BYTES, images[0].data()));
    }
    std::vector<PrinterPage> pages = ExtractPages(data);
    ASSERT_EQ(4u, pages.size());
    std::string error;
    std::vector<uint8_t> blank = DecodePage(pages[3], C, &error);
    ASSERT_FALSE(blank.empty()) << error;
    EXPECT_EQ(std::vector<uint8_t>(size_t(pages[3].width / 8) * pages[3].height, 0), blank);
}

// NumCopies 0 counts as one copy; collated copies are replayed.
TEST_F(RasterEndToEnd, CopiesFromTheRasterHeader)
{
    for (unsigned copies : {0u, 3u}) {
        SCOPED_TRACE(copies);
        cups_page_header2_t h = GreyHeader(144, 144);
        h.NumCopies = copies;
        std::vector<unsigned char> line(h.cupsBytesPerLine, 255);
        std::fill(line.begin(), line.begin() + 100, 0);
        const std::string path = dir / "copies.ras";
        ASSERT_TRUE(WriteRaster(path, {{h, line}, {h, line}}));
        ProcessResult r = RunFilter(Ppd("raster-m.ppd"), "Collate=True", path);
        EXPECT_EQ(0, r.status) << r.err;
        PrinterData data = ReadPrinterData(r.out);
        ASSERT_TRUE(data.ok()) << data.error;
        EXPECT_EQ(copies == 0 ? 2u : 6u, ExtractPages(data).size());
        EXPECT_TRUE(TempDir::Entries(tmp).empty()) << "cache files left in TMPDIR";
    }
}

// SIGTERM while page 3 is read from a pipe: page 3 is finished with white
// lines, no copies are replayed, the job is ended, no cache file is left.
// The M dialect codes a page while it is still read: a page with fewer
// lines than the paper and a stream that ends inside the page still give
// the raster's lines and white below them.
TEST_F(RasterEndToEnd, MPageShortOrEndingEarly)
{
    cups_page_header2_t h = GreyHeader(144, 288);
    RasterPage page;
    page.header = h;
    page.pixels.assign(size_t(h.cupsBytesPerLine) * h.cupsHeight, 255);
    for (unsigned y = 0; y < h.cupsHeight; ++y)  // a black wedge and bars
        for (unsigned x = 0; x < h.cupsBytesPerLine; ++x)
            if (x < y % 700 || (y / 50) % 3 == 0)
                page.pixels[size_t(y) * h.cupsBytesPerLine + x] = 0;
    RasterPage shortPage = page;
    shortPage.header.cupsHeight = h.cupsHeight / 3 + 5;  // not a multiple of the screened parts
    shortPage.pixels.resize(size_t(h.cupsBytesPerLine) * shortPage.header.cupsHeight);
    const std::string full = dir / "full.ras", shortRas = dir / "short.ras", cut = dir / "cut.ras";
    ASSERT_TRUE(WriteRaster(full, {page}, false));
    ASSERT_TRUE(WriteRaster(shortRas, {shortPage}, false));
    const unsigned delivered = h.cupsHeight / 2 + 7;
    {
        std::ifstream in(full, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        bytes.resize(bytes.size() - size_t(h.cupsHeight - delivered) * h.cupsBytesPerLine);
        std::ofstream(cut, std::ios::binary) << bytes;
    }
    RasterPage cutPage = page;
    cutPage.header.cupsHeight = delivered;
    struct Case {
        const char* what;
        std::string raster;
        const RasterPage& expect;
        int status;
    } cases[] = {
        {"full page", full, page, 0}, {"short page", shortRas, shortPage, 0}, {"ending early", cut, cutPage, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProcessResult r = RunFilter(Ppd("raster-m.ppd"), "", c.raster);
        EXPECT_EQ(c.status, r.status) << r.err;
        ComparePages(r, M, {c.expect}, {false}, 0);
    }
}

TEST_F(RasterEndToEnd, SigtermMidPage)
{
    cups_page_header2_t h = GreyHeader(144, 288);
    h.NumCopies = 2;
    std::vector<unsigned char> line(h.cupsBytesPerLine, 0);  // black pages
    const std::string path = dir / "term.ras";
    ASSERT_TRUE(WriteRaster(path, {{h, line}, {h, line}, {h, line}}, false));
    std::vector<unsigned char> stream;
    {
        std::ifstream in(path, std::ios::binary);
        stream.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    for (Dialect dialect : {C, M}) {
        SCOPED_TRACE(dialect);
        FilterRun run =
            Job(Ppd(dialect == C ? "raster-c.ppd" : "raster-m.ppd"), {"9", "user", "title", "2", "Collate=True"});
        run.stdinFrom = ProcessSpec::In::Pipe;
        FilterHarness harness;
        ASSERT_TRUE(harness.Start(run));
        ProcessRunner& filter = harness.Filter();
        // Everything up to the middle of page 3.
        const size_t upTo = stream.size() * 5 / 6;
        filter.WriteStdin(std::string(stream.begin(), stream.begin() + long(upTo)));
        ASSERT_TRUE(filter.WaitForErr("INFO: Printing page 3, 0% complete", std::chrono::seconds(60)))
            << filter.ErrSoFar();
        // The filter waits for the rest of page 3.
        EXPECT_TRUE(WaitsInPoll(filter.Pid(), std::chrono::seconds(60)));
        filter.Signal(SIGTERM);
        ProcessResult r = harness.Finish();
        EXPECT_EQ(0, r.status) << r.err;
        PrinterData data = ReadPrinterData(r.out);
        ASSERT_TRUE(data.ok()) << data.error;
        std::vector<PrinterPage> pages = ExtractPages(data);
        if (dialect == M) {
            // The cancelled page is abandoned after its start; no job end.
            ASSERT_EQ(2u, pages.size());
            EXPECT_EQ("M:2[17]", data.items.back().Name());  // custom paper
        } else {
            ASSERT_EQ(3u, pages.size());  // no collated copies after the cancel
            std::string error;
            std::vector<uint8_t> third = DecodePage(pages[2], C, &error);
            ASSERT_FALSE(third.empty()) << error;
            const size_t lineBytes = pages[2].width / 8;
            EXPECT_NE(0, third[0]);                         // black lines came in
            EXPECT_EQ(0, third[third.size() - lineBytes]);  // white from the cancel on
            EXPECT_EQ("\r\n", data.items.back().Name());    // the job end follows
        }
        EXPECT_TRUE(TempDir::Entries(tmp).empty()) << "cache files left in TMPDIR";
    }
}

// A stream that ends inside the header of a later page is cut like one that
// ends inside a page's lines: the pages before it are printed and the job is
// closed, then the job fails with an "ERROR:" line. A stream that ends right
// after a page ends cleanly. Both stream forms: plain (libcups reads a
// header straight from the stream) and compressed (libcups may hold part of
// the header in its own buffer already).
TEST_F(RasterEndToEnd, StreamCutInsideALaterPageHeaderFails)
{
    cups_page_header2_t h = GreyHeader(144, 144);
    std::vector<unsigned char> line(h.cupsBytesPerLine, 255);
    std::fill(line.begin() + 100, line.begin() + 300, 0);
    const std::string whole = dir / "whole.ras", cut = dir / "cut.ras";
    for (bool compressed : {false, true}) {
        ASSERT_TRUE(WriteRaster(whole, {{h, line}, {h, line}}, compressed));
        const std::string bytes = FileBytes(whole);
        // Both pages have the same header: page 2's is the second copy of
        // the bytes after the synchronisation word.
        const std::string header = bytes.substr(4, sizeof(cups_page_header2_t));
        const size_t second = bytes.find(header, 4 + header.size());
        ASSERT_NE(std::string::npos, second);
        struct Cut {
            const char* what;
            size_t size;
            int status;
        } cuts[] = {{"100 bytes into page 2's header", second + 100, 1},
                    {"one byte short of page 2's header", second + header.size() - 1, 1},
                    {"right after page 1", second, 0}};
        for (const char* ppd : {"raster-c.ppd", "raster-z.ppd", "raster-m.ppd"}) {
            // The runs use the program with a fixed job time: a cut job's
            // printer data equal those of the job of page 1 alone.
            std::string clean;
            for (const Cut& c : cuts) {
                SCOPED_TRACE(std::string(compressed ? "compressed, " : "plain, ") + c.what + ", " + ppd);
                std::ofstream(cut, std::ios::binary) << bytes.substr(0, c.size);
                ProcessResult r = RunFilter(Ppd(ppd), "", cut, kFixedTimeFilter);
                EXPECT_EQ(c.status, r.status) << r.err;
                if (c.status != 0) {
                    EXPECT_NE(std::string::npos, r.err.find("ERROR: The raster data of page 2 ended early\n")) << r.err;
                    EXPECT_EQ(std::string::npos, r.err.find("INFO: Ready to print.")) << r.err;
                } else {
                    EXPECT_EQ(std::string::npos, r.err.find("ERROR:")) << r.err;
                    clean = r.out;
                }
                // Page 1 is printed and the job closed.
                PrinterData data = ReadPrinterData(r.out);
                ASSERT_TRUE(data.ok()) << data.error;
                EXPECT_EQ(1u, ExtractPages(data).size());
            }
            ASSERT_FALSE(clean.empty());
            for (const Cut& c : cuts) {
                SCOPED_TRACE(std::string(compressed ? "compressed, " : "plain, ") + c.what + ", " + ppd);
                std::ofstream(cut, std::ios::binary) << bytes.substr(0, c.size);
                EXPECT_TRUE(clean == RunFilter(Ppd(ppd), "", cut, kFixedTimeFilter).out);
            }
        }
    }
}

// CUPS cancels a job with SIGTERM, whatever the filter before this one
// does. With its input pipe open and silent, waiting for the next page's
// header or for the rest of a page, the filter ends at once (the test
// allows a minute and holds the pipe open all that time), closing the job
// as after any cancel (no copies or second sides replayed, no pause).
TEST_F(RasterEndToEnd, SigtermWhileTheInputIsSilent)
{
    cups_page_header2_t h = GreyHeader(144, 144);
    h.NumCopies = 2;
    std::vector<unsigned char> line(h.cupsBytesPerLine, 255);
    std::fill(line.begin(), line.begin() + 400, 0);
    const std::string path = dir / "silent.ras";
    ASSERT_TRUE(WriteRaster(path, {{h, line}, {h, line}}, false));
    const std::string stream = FileBytes(path);
    const size_t pageBytes = (stream.size() - 4) / 2;
    struct Case {
        const char* ppd;
        const char* options;
        size_t upTo;          // bytes written before the input falls silent
        const char* waitFor;  // the filter's message before the signal
        size_t pages;         // pages printed: a page begun is finished (dropped on M)
    } cases[] = {
        {"raster-c.ppd", "Collate=True", 4 + pageBytes, "DEBUG: ##page is 1,", 1},
        {"raster-c.ppd", "", 4 + pageBytes + pageBytes / 2, "INFO: Printing page 2, 0% complete", 2},
        {"raster-z.ppd", "Collate=True", 4 + pageBytes, "DEBUG: ##page is 1,", 1},
        {"raster-z.ppd", "", 4 + pageBytes + pageBytes / 2, "INFO: Printing page 2, 0% complete", 2},
        {"raster-m.ppd", "", 4 + pageBytes, "DEBUG: ##page is 1,", 1},
        {"raster-m.ppd", "ManualDuplex=True", 4 + pageBytes, "DEBUG: ##page is 1,", 1},
        {"raster-m.ppd", "ManualDuplex=True", 4 + pageBytes + pageBytes / 2, "INFO: Printing page 2, 0% complete", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ppd) + " " + c.options + " after " + std::to_string(c.upTo) + " bytes");
        FilterRun run = Job(Ppd(c.ppd), {"9", "user", "title", "2", c.options});
        run.stdinFrom = ProcessSpec::In::Pipe;
        FilterHarness harness;
        ASSERT_TRUE(harness.Start(run));
        ProcessRunner& filter = harness.Filter();
        ASSERT_TRUE(filter.WriteStdin(stream.substr(0, c.upTo)));
        ASSERT_TRUE(filter.WaitForErr(c.waitFor, std::chrono::seconds(60))) << filter.ErrSoFar();
        // The page's records are written meanwhile; then the filter waits.
        EXPECT_TRUE(WaitsInPoll(filter.Pid(), std::chrono::seconds(60)));
        // The pipe stays open, silent, far longer than the filter may take
        // to end: it must end while the pipe is still held.
        const int keepOpen = dup(filter.StdinFd());
        ASSERT_GE(keepOpen, 0);
        filter.Signal(SIGTERM);
        EXPECT_TRUE(EndsWithin(filter, std::chrono::seconds(60))) << "the filter runs on after SIGTERM";
        close(keepOpen);
        ProcessResult r = harness.Finish();
        EXPECT_EQ(0, r.status) << r.err;
        ExpectWholeLines(r.err);
        PrinterData data = ReadPrinterData(r.out);
        ASSERT_TRUE(data.ok()) << data.error;
        EXPECT_EQ(c.pages, ExtractPages(data).size()) << "no copy and no second side after the cancel";
        EXPECT_TRUE(TempDir::Entries(tmp).empty()) << "cache files left in TMPDIR";
    }
}

// A full temporary directory while the collate cache or the manual-duplex
// caches are written: the job fails with an "ERROR:" line, and what reaches
// the printer is whole: every record complete, every page it received
// decodes, no failure text inside a page, and the job end closes the
// stream. The pages are noise, so that their data overflow a 16 KiB file
// system; on the M dialect they take several records each.
TEST_F(RasterEndToEnd, AFullTemporaryDirectoryKeepsEveryRecordWhole)
{
    cups_page_header2_t h = GreyHeader(144, 144);
    RasterPage noise;
    noise.header = h;
    noise.pixels.resize(size_t(h.cupsBytesPerLine) * h.cupsHeight);
    std::mt19937 random(28);
    for (unsigned char& p : noise.pixels)
        p = static_cast<unsigned char>(random());
    RasterPage white;
    white.header = h;
    const std::string noisy = dir / "noise.ras", whiteFirst = dir / "white-first.ras";
    ASSERT_TRUE(WriteRaster(noisy, {noise, noise, noise}));
    ASSERT_TRUE(WriteRaster(whiteFirst, {white, noise, noise}));
    struct Case {
        const char* ppd;
        Dialect dialect;
        const char* options;
        unsigned copies;
        std::string raster;
    } cases[] = {
        {"raster-m.ppd", M, "ManualDuplex=True", 1, noisy},       // the odd cache fills on page 1
        {"raster-m.ppd", M, "ManualDuplex=True", 1, whiteFirst},  // the even cache fills on page 2
        {"raster-m.ppd", M, "ManualDuplex=True Collate=True", 2, noisy},
        {"raster-z.ppd", Z, "Collate=True", 2, noisy},
        {"raster-c.ppd", C, "Collate=True", 2, noisy},
        {"raster-zmd.ppd", Z, "Duplex=DuplexNoTumble", 1, whiteFirst},  // automatic duplex made manual
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ppd) + " " + c.options + (c.raster == noisy ? " noise" : " white first"));
        // The copies come from the raster header.
        std::vector<RasterPage> pages = ReadRaster(c.raster);
        for (RasterPage& p : pages)
            p.header.NumCopies = c.copies;
        const std::string raster = dir / "job.ras";
        ASSERT_TRUE(WriteRaster(raster, pages));
        // The same job with room: its last item is the job end.
        ProcessResult roomy = RunFilter(Ppd(c.ppd), c.options, raster, kFixedTimeFilter);
        ASSERT_EQ(0, roomy.status) << roomy.err;
        PrinterData full = ReadPrinterData(roomy.out);
        ASSERT_TRUE(full.ok()) << full.error;

        ASSERT_EQ(0, mount("tmpfs", tmp.c_str(), "tmpfs", 0, "size=16k,mode=0700"))
            << "a private mount namespace (tests/isolate) is needed";
        ProcessResult r = RunFilter(Ppd(c.ppd), c.options, raster, kFixedTimeFilter);
        umount2(tmp.c_str(), MNT_DETACH);
        EXPECT_EQ(1, r.status) << r.err;
        EXPECT_NE(std::string::npos, r.err.find("ERROR: Unable to write the page cache")) << r.err;
        EXPECT_EQ(std::string::npos, r.err.find("INFO: Ready to print.")) << r.err;
        EXPECT_EQ(std::string::npos, r.out.find("Fail")) << "failure text in the printer data";
        PrinterData data = ReadPrinterData(r.out);
        EXPECT_TRUE(data.ok()) << data.error;
        if (!data.ok() || data.items.empty())
            continue;
        EXPECT_EQ(full.items.back().Name(), data.items.back().Name()) << "the job end closes the stream";
        const std::vector<PrinterPage> printed = ExtractPages(data);
        EXPECT_FALSE(printed.empty());
        for (size_t i = 0; i < printed.size(); ++i) {
            SCOPED_TRACE("page " + std::to_string(i + 1));
            std::string error;
            std::vector<uint8_t> bits = DecodePage(printed[i], c.dialect, &error);
            EXPECT_EQ(size_t(printed[i].width / 8) * printed[i].height, bits.size()) << error;
        }
        // The pages that did reach the printer are those of the job with
        // room.
        const std::vector<PrinterPage> expected = ExtractPages(full);
        ASSERT_LE(printed.size(), expected.size());
        for (size_t i = 0; i < printed.size(); ++i) {
            EXPECT_TRUE(printed[i].data == expected[i].data) << "page " << i + 1;
            EXPECT_EQ(printed[i].bands.size(), expected[i].bands.size()) << "page " << i + 1;
        }
    }
}

// The printer end of the filter's standard output: a pipe the test reads as
// far as it likes, or not at all (a printer that stalls).
class PrinterPipe {
public:
    PrinterPipe()
    {
        EXPECT_EQ(0, pipe2(fds_, O_CLOEXEC));
        capacity_ = static_cast<size_t>(fcntl(fds_[0], F_GETPIPE_SZ));
        // A writing end of the test's own that never waits: it tells when
        // the pipe is full and fills it (the filter's end stays blocking).
        const std::string self = "/proc/self/fd/" + std::to_string(fds_[1]);
        probe_ = open(self.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        EXPECT_GE(probe_, 0);
    }
    ~PrinterPipe()
    {
        for (int fd : {fds_[0], fds_[1], probe_})
            if (fd >= 0)
                close(fd);
    }
    PrinterPipe(const PrinterPipe&) = delete;
    PrinterPipe& operator=(const PrinterPipe&) = delete;

    // The filter's standard output.
    void Attach(FilterRun& run) const
    {
        run.stdoutTo = ProcessSpec::Out::Fd;
        run.stdoutFd = fds_[1];
    }
    // Once the filter runs, the test keeps the writing end only to fill the
    // pipe itself.
    void CloseWriteEnd()
    {
        for (int* fd : {&fds_[1], &probe_}) {
            if (*fd >= 0)
                close(*fd);
            *fd = -1;
        }
    }
    // Reads until n bytes came in all, the end came or the limit passed;
    // true when n bytes came.
    bool ReadUntil(size_t n, std::chrono::seconds limit)
    {
        return ReadUntilDone([&] { return data.size() >= n; }, n, limit);
    }
    // Reads everything up to the end (all writers gone).
    void ReadToEnd()
    {
        std::vector<char> buf(65536);
        for (;;) {
            const ssize_t got = read(fds_[0], buf.data(), buf.size());
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return;
            data.append(buf.data(), static_cast<size_t>(got));
        }
    }
    // Reads until the data hold the given items, 00 00 separators aside
    // (each keep-alive tick adds one), and at least n bytes; false when the
    // end came or the limit passed first. Once they came, every write of
    // those items is done.
    bool ReadUntilItems(const std::vector<PrinterItem>& items, size_t n, std::chrono::seconds limit)
    {
        const std::vector<std::vector<unsigned char>> want = Unseparated(items);
        const auto cameIn = [&] {
            if (data.size() < n)
                return false;
            const std::vector<std::vector<unsigned char>> got = Unseparated(ReadPrinterData(data).items);
            return got.size() >= want.size() && std::equal(want.begin(), want.end(), got.begin());
        };
        return ReadUntilDone(cameIn, SIZE_MAX, limit);
    }
    // Waits until the pipe is full (no room for another write): the
    // filter's writes then wait for the printer. True when it filled within
    // the limit.
    bool WaitFull(std::chrono::seconds limit) const
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            struct pollfd p = {probe_, POLLOUT, 0};
            if (poll(&p, 1, 0) == 0)
                return true;
            if (std::chrono::steady_clock::now() >= end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // Fills the pipe from the test's side.
    bool Fill()
    {
        const std::string junk(capacity_, 'j');
        while (write(probe_, junk.data(), junk.size()) > 0) {
        }
        return errno == EAGAIN;
    }

    std::string data;  // what the test read

private:
    // Reads, no more than most bytes in all, until done() holds; false when
    // the end came or the limit passed first.
    template <class Done>
    bool ReadUntilDone(Done done, size_t most, std::chrono::seconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        std::vector<char> buf(65536);
        while (!done()) {
            if (data.size() >= most || std::chrono::steady_clock::now() >= end)
                return false;
            struct pollfd p = {fds_[0], POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            const ssize_t got = read(fds_[0], buf.data(), std::min(buf.size(), most - data.size()));
            if (got <= 0)
                return false;
            data.append(buf.data(), static_cast<size_t>(got));
        }
        return true;
    }
    static std::vector<std::vector<unsigned char>> Unseparated(const std::vector<PrinterItem>& items)
    {
        std::vector<std::vector<unsigned char>> bytes;
        for (const PrinterItem& item : items)
            if (item.kind != PrinterItem::Sep)
                bytes.push_back(item.bytes);
        return bytes;
    }

    int fds_[2] = {-1, -1};
    int probe_ = -1;
    size_t capacity_ = 0;
};

// Noise pages of 144 x 144 points with the given copies: their compressed
// data are larger than a replay's blocks, so that a cut between blocks
// falls inside a record.
std::string NoiseJob(const std::string& path, size_t pages, unsigned copies)
{
    cups_page_header2_t h = GreyHeader(144, 144);
    h.NumCopies = copies;
    RasterPage noise;
    noise.header = h;
    noise.pixels.resize(size_t(h.cupsBytesPerLine) * h.cupsHeight);
    std::mt19937 random(33);
    for (unsigned char& p : noise.pixels)
        p = static_cast<unsigned char>(random());
    EXPECT_TRUE(WriteRaster(path, std::vector<RasterPage>(pages, noise)));
    return path;
}

// SIGTERM while the collate cache or a manual-duplex cache is replayed: the
// replay stops between two records (the record under way is finished, the
// next one is not begun), and the job end closes the stream. The printer
// data are those of the uncancelled job up to the end of a record, then the
// job's end, with no turn-over command or blank page after the cancel. The
// signal comes once the test has read a given share of the uncancelled
// job's data: the filter, held by the pipe, cannot be more than a pipe's
// worth ahead, so it is inside the replay then.
TEST_F(RasterEndToEnd, CancelDuringAReplayStopsBetweenRecords)
{
    const std::string raster = NoiseJob(dir / "noise.ras", 2, 8);
    struct Case {
        const char* ppd;
        const char* options;
        double share;  // of the uncancelled job's data read before the signal
    } cases[] = {
        {"raster-c.ppd", "Collate=True", 0.5},
        {"raster-z.ppd", "Collate=True", 0.5},
        {"raster-m.ppd", "Collate=True", 0.5},
        {"raster-m.ppd", "ManualDuplex=True Collate=True", 0.25},  // the odd side's copies
        {"raster-m.ppd", "ManualDuplex=True Collate=True", 0.75},  // the even side
        {"raster-c.ppd", "ManualDuplex=True Collate=True", 0.25},
        {"raster-zmd.ppd", "Duplex=DuplexNoTumble Collate=True", 0.75},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ppd) + " " + c.options + " at " + std::to_string(c.share));
        // The runs use the program with a fixed job time: the cancelled
        // job's data are the uncancelled job's up to the cancel.
        const ProcessResult whole = RunFilter(Ppd(c.ppd), c.options, raster, kFixedTimeFilter);
        ASSERT_EQ(0, whole.status) << whole.err;
        const PrinterData full = ReadPrinterData(whole.out);
        ASSERT_TRUE(full.ok()) << full.error;
        const size_t cancelAt = static_cast<size_t>(static_cast<double>(whole.out.size()) * c.share);
        ASSERT_GT(whole.out.size() - cancelAt, size_t(256) * 1024) << "the job is too short for the pipe";

        PrinterPipe printer;
        // The job arguments of RunFilter: the job header is the same.
        FilterRun run = Job(Ppd(c.ppd), {"7", "user", "Shapes job", "1", c.options, raster}, kFixedTimeFilter);
        printer.Attach(run);
        FilterHarness harness;
        ASSERT_TRUE(harness.Start(run));
        printer.CloseWriteEnd();
        ProcessRunner& filter = harness.Filter();
        ASSERT_TRUE(printer.ReadUntil(cancelAt, std::chrono::seconds(60)));
        filter.Signal(SIGTERM);
        printer.ReadToEnd();
        const ProcessResult r = harness.Finish();
        ExpectWholeLines(r.err);
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_NE(std::string::npos, r.err.find("INFO: Ready to print.\n")) << r.err;
        EXPECT_TRUE(TempDir::Entries(tmp).empty()) << "cache files left in TMPDIR";

        const PrinterData data = ReadPrinterData(printer.data);
        ASSERT_TRUE(data.ok()) << "a record was cut: " << data.error;
        EXPECT_LT(ExtractPages(data).size(), ExtractPages(full).size());
        // Whole items of the uncancelled job, then its last items (the job
        // end) and nothing else.
        size_t same = 0;
        while (same < data.items.size() && same < full.items.size() &&
               data.items[same].bytes == full.items[same].bytes && data.items[same].offset == full.items[same].offset)
            ++same;
        EXPECT_GE(data.items.size() > same ? data.items[same].offset : printer.data.size(), cancelAt);
        ASSERT_LT(same, data.items.size()) << "no job end";
        const size_t rest = data.items.size() - same;
        ASSERT_LT(rest, full.items.size());
        for (size_t i = 0; i < rest; ++i) {
            const PrinterItem& got = data.items[same + i];
            const PrinterItem& want = full.items[full.items.size() - rest + i];
            EXPECT_TRUE(got.bytes == want.bytes)
                << "item " << got.Name() << " after the cancel, expected " << want.Name() << " of the job end";
        }
    }
}

// SIGTERM while the printer takes no data: the filter ends within seconds
// though nobody reads its output, wherever it waits (a page's records, a
// replay, the keep-alive between records), and the job fails. The test
// holds the printer's end of the pipe, unread, until the filter has ended
// or far longer than the filter may take.
TEST_F(RasterEndToEnd, SigtermWithAStalledPrinterEndsTheFilter)
{
    const std::string raster = NoiseJob(dir / "noise.ras", 2, 4);
    struct Case {
        const char* ppd;
        const char* options;
        double share;    // of the uncancelled job's data read before the printer stalls
        bool keepAlive;  // the printer stalls between records and the keep-alive ticks
    } cases[] = {
        {"raster-c.ppd", "", 0, false},
        {"raster-z.ppd", "", 0, false},
        {"raster-m.ppd", "", 0, false},
        {"raster-c.ppd", "Collate=True", 0.5, false},
        {"raster-m.ppd", "ManualDuplex=True Collate=True", 0.75, false},
        {"raster-c.ppd", "", 0, true},
        {"raster-z.ppd", "", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ppd) + " " + c.options + (c.keepAlive ? " keep-alive" : ""));
        PrinterPipe printer;
        // The runs use the program with a fixed job time, so that their
        // data have the same length as the test's runs for reference.
        std::vector<std::string> args = {"7", "user", "Shapes job", "1", c.options};
        if (!c.keepAlive)
            args.push_back(raster);
        FilterRun run = Job(Ppd(c.ppd), args, kFixedTimeFilter);
        printer.Attach(run);
        if (c.keepAlive)
            run.stdinFrom = ProcessSpec::In::Pipe;
        FilterHarness harness;
        ASSERT_TRUE(harness.Start(run));
        ProcessRunner& filter = harness.Filter();
        if (c.keepAlive) {
            // Page 1 whole, then the input falls silent before page 2's
            // header: the filter waits between records. Up to then it
            // writes the two-page job's data up to page 2's start, the
            // separator in front of page 2's page-spec record. The test
            // fills the pipe only once all of them came in: the filter then
            // writes nothing until the input goes on (the keep-alive aside,
            // which needs room), so that no write of the filter can find
            // the room it polled taken by the test's own. Then the
            // keep-alive ticks.
            const ProcessResult two = RunFilter(Ppd(c.ppd), c.options, raster, kFixedTimeFilter);
            ASSERT_EQ(0, two.status) << two.err;
            const PrinterData full = ReadPrinterData(two.out);
            ASSERT_TRUE(full.ok()) << full.error;
            std::vector<PrinterItem> page1;
            int pageSpecs = 0;
            for (const PrinterItem& item : full.items) {
                if (item.kind == PrinterItem::Record && item.opcode == GDI_PAGE_SPEC::kOpcode &&
                    item.bytes.size() == GDI_PAGE_SPEC::kLength && ++pageSpecs == 2)
                    break;
                page1.push_back(item);
            }
            ASSERT_EQ(2, pageSpecs) << "no page 2 in the job's data";
            ASSERT_EQ(PrinterItem::Sep, page1.back().kind) << "page 2 does not start with a separator";
            const size_t page1End = page1.back().offset;
            page1.pop_back();
            ASSERT_GT(page1End, 1024u);
            const std::string stream = FileBytes(raster);
            ASSERT_TRUE(filter.WriteStdin(stream.substr(0, 4 + (stream.size() - 4) / 2)));  // of two equal pages
            ASSERT_TRUE(printer.ReadUntilItems(page1, page1End, std::chrono::seconds(60)))
                << "page 1's data do not come in";
            ASSERT_TRUE(printer.Fill());
            printer.CloseWriteEnd();
            filter.Signal(SIGALRM);
        } else {
            if (c.share > 0) {
                const ProcessResult whole = RunFilter(Ppd(c.ppd), c.options, raster, kFixedTimeFilter);
                ASSERT_EQ(0, whole.status) << whole.err;
                ASSERT_TRUE(printer.ReadUntil(static_cast<size_t>(static_cast<double>(whole.out.size()) * c.share),
                                              std::chrono::seconds(60)));
            }
            ASSERT_TRUE(printer.WaitFull(std::chrono::seconds(60))) << "the filter does not fill the pipe";
            printer.CloseWriteEnd();
        }
        const int keepInput = dup(filter.StdinFd());
        filter.Signal(SIGTERM);
        std::chrono::steady_clock::duration took{};
        const bool ended = EndsWithin(filter, std::chrono::seconds(60), &took);
        EXPECT_TRUE(ended) << "the filter waits for the stalled printer after SIGTERM";
        std::cout << "[ figure ] SIGTERM to exit with a stalled printer: "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
        if (keepInput >= 0)
            close(keepInput);
        printer.ReadToEnd();  // lets a filter that still waits go on
        const ProcessResult r = harness.Finish();
        ExpectWholeLines(r.err);
        EXPECT_EQ(1, r.status) << r.err;
        EXPECT_NE(std::string::npos,
                  r.err.find("ERROR: Unable to write print data: the printer has taken no data since the job was "
                             "cancelled\n"))
            << r.err;
        EXPECT_EQ(std::string::npos, r.err.find("INFO: Ready to print.")) << r.err;
        EXPECT_TRUE(TempDir::Entries(tmp).empty()) << "cache files left in TMPDIR";
    }
}

// The page records carry 16 bits of copies: a raster NumCopies above 65535
// asks for the most they carry (with an "INFO:" line), never for its low
// bits; sound counts are written as they are. Collated copies, which the
// filter makes itself, follow the same rule.
TEST_F(RasterEndToEnd, CopiesAboveTheRecordsFieldAreTheMost)
{
    struct Case {
        unsigned asked;
        unsigned written;
        bool noted;
    } cases[] = {{3, 3, false}, {65535, 65535, false}, {65536, 65535, true}, {0x80000000u, 65535, true}};
    for (const char* ppd : {"raster-c.ppd", "raster-z.ppd", "raster-m.ppd"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(ppd) + " " + std::to_string(c.asked) + " copies");
            cups_page_header2_t h = GreyHeader(144, 144);
            h.NumCopies = c.asked;
            const std::string path = dir / "copies.ras";
            ASSERT_TRUE(WriteRaster(path, {{h, {}}}));
            ProcessResult r = RunFilter(Ppd(ppd), "", path);
            EXPECT_EQ(0, r.status) << r.err;
            EXPECT_EQ(c.noted, r.err.find("INFO: " + std::to_string(c.asked) +
                                          " copies asked; the printer takes at most 65535, which are printed\n") !=
                                   std::string::npos)
                << r.err;
            PrinterData data = ReadPrinterData(r.out);
            ASSERT_TRUE(data.ok()) << data.error;
            std::vector<unsigned> copies;
            for (const PrinterItem& item : data.items) {
                if (item.kind == PrinterItem::Record && item.opcode == GDI_PAGE_SPEC::kOpcode &&
                    item.bytes.size() == GDI_PAGE_SPEC::kLength)
                    copies.push_back(item.bytes[GDI_PAGE_SPEC::OFF_COPIES] |
                                     (item.bytes[GDI_PAGE_SPEC::OFF_COPIES + 1] << 8));
                for (size_t i = 0; i < item.params.size(); ++i)
                    if (item.kind == PrinterItem::CommandM && item.params[i] == 0x0004)  // copies
                        copies.push_back(item.paramValues[i]);
            }
            EXPECT_EQ(std::vector<unsigned>{c.written}, copies);
        }
    }
    // Collated: more copies than the old silent cap of 9999.
    cups_page_header2_t h = GreyHeader(144, 144);
    h.NumCopies = 10000;
    const std::string path = dir / "collated.ras";
    ASSERT_TRUE(WriteRaster(path, {{h, {}}}));
    ProcessResult r = RunFilter(Ppd("raster-m.ppd"), "Collate=True", path);
    EXPECT_EQ(0, r.status) << r.err;
    PrinterData data = ReadPrinterData(r.out);
    ASSERT_TRUE(data.ok()) << data.error;
    EXPECT_EQ(10000u, ExtractPages(data).size());
}

// A page the filter refuses (its size) ends the job: the job end follows,
// and nothing else after the refused page - no blank back page of automatic
// or manual duplex, no collated copies, no second side.
TEST_F(RasterEndToEnd, ARefusedPageEndsTheJobWithItsEndAlone)
{
    cups_page_header2_t good = GreyHeader(144, 144);
    good.NumCopies = 2;
    std::vector<unsigned char> line(good.cupsBytesPerLine, 255);
    std::fill(line.begin(), line.begin() + 300, 0);
    cups_page_header2_t refused = good;
    refused.PageSize[0] = refused.PageSize[1] = 7860;  // larger than the largest paper
    struct Case {
        const char* ppd;
        const char* options;
        size_t goodPages;  // before the refused page
        size_t printed;
    } cases[] = {
        {"raster-m.ppd", "ManualDuplex=True", 0, 0},       {"raster-c.ppd", "ManualDuplex=True", 0, 0},
        {"raster-zmd.ppd", "Duplex=DuplexNoTumble", 0, 0},  // automatic duplex made manual
        {"raster-m.ppd", "ManualDuplex=True", 2, 1},        // page 1 went out while reading
        {"raster-c.ppd", "Duplex=DuplexNoTumble", 2, 2},   {"raster-m.ppd", "Collate=True", 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ppd) + " " + c.options + " after " + std::to_string(c.goodPages) + " pages");
        std::vector<RasterPage> pages(c.goodPages, RasterPage{good, line});
        pages.push_back(RasterPage{refused, line});
        const std::string path = dir / "refused.ras";
        ASSERT_TRUE(WriteRaster(path, pages));
        // The program whose pauses (after a manual-duplex job) return at once.
        ProcessResult r = RunFilter(Ppd(c.ppd), c.options, path, kFixedTimeFilter);
        EXPECT_EQ(1, r.status) << r.err;
        EXPECT_NE(std::string::npos, r.err.find("ERROR: Unsupported page size")) << r.err;
        PrinterData data = ReadPrinterData(r.out);
        ASSERT_TRUE(data.ok()) << data.error;
        EXPECT_EQ(c.printed, ExtractPages(data).size());
        // The same queue's job end closes the stream right after the last
        // page (or the job header).
        std::vector<RasterPage> sound(std::max<size_t>(c.goodPages, 1), RasterPage{good, line});
        for (RasterPage& p : sound)
            p.header.NumCopies = 1;
        const std::string soundPath = dir / "sound.ras";
        ASSERT_TRUE(WriteRaster(soundPath, sound));
        ProcessResult ok = RunFilter(Ppd(c.ppd), "", soundPath, kFixedTimeFilter);
        PrinterData okData = ReadPrinterData(ok.out);
        ASSERT_TRUE(okData.ok()) << okData.error;
        EXPECT_EQ(okData.items.back().Name(), data.items.back().Name());
        // No page start after the last page printed: count the page starts.
        size_t starts = 0;
        for (const PrinterItem& item : data.items)
            starts += (item.kind == PrinterItem::Record && item.opcode == GDI_PAGE_SPEC::kOpcode) ||
                      (item.kind == PrinterItem::CommandM && item.opcode == 2 && !item.params.empty());
        EXPECT_EQ(c.printed, starts) << "a page begun after the refused one";
        EXPECT_TRUE(TempDir::Entries(tmp).empty()) << "cache files left in TMPDIR";
    }
}

}  // namespace
