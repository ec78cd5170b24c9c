// Time per page of rastertoZarnel against a peer driver's raster filter
// (rastertoqpdl of printer-driver-splix) on the same PDF pages, each filter
// given raster rendered by CUPS's own filters for its own PPD: 8-bit grey A4
// at 600 dpi for rastertoZarnel, the peer's 1-bit raster for rastertoqpdl.
// Reports both times per page, their ratio (target <= 0.8) and the peak
// memory of rastertoZarnel against two pages of its raster (target <= 1).
#include "RasterJobRunner.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>

using namespace rastertest;

namespace {

struct Document {
    std::string name;
    std::string zarnelRaster;
    std::string peerRaster;
    int pages = 0;
    double rasterPageBytes = 0;
};

struct Fixture {
    TempDir dir;
    std::string peerPpd;
    std::vector<Document> docs;
    std::string error;
};

void WriteTextPs(const std::string& path)
{
    std::ofstream f(path);
    f << "%!PS\n<< /PageSize [595 842] >> setpagedevice\n/Times-Roman findfont 10 scalefont setfont\n";
    for (int page = 0; page < 3; ++page) {
        for (int line = 0; line < 64; ++line)
            f << "50 " << 800 - line * 12 << " moveto (Page " << page + 1 << " line " << line
              << ": The quick brown fox jumps over the lazy dog, 0123456789 times.) show\n";
        f << "showpage\n";
    }
}

// A photo-like page: a smooth grey field with noise, sampled at 300 x 400
// and scaled to the page.
void WritePhotoPs(const std::string& path)
{
    const int w = 300, h = 400;
    std::mt19937 rng(7);
    std::ofstream f(path);
    f << "%!PS\n<< /PageSize [595 842] >> setpagedevice\n/line " << w << " string def\n"
      << "20 20 translate 555 802 scale\n"
      << w << " " << h << " 8 [" << w << " 0 0 -" << h << " 0 " << h << "] { currentfile line readhexstring pop } image\n";
    char hex[3];
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            double v = 128 + 90 * std::sin(x * 0.03) * std::cos(y * 0.02) + int(rng() % 40) - 20;
            int g = v < 0 ? 0 : v > 255 ? 255 : int(v);
            snprintf(hex, sizeof hex, "%02x", g);
            f << hex;
        }
        f << "\n";
    }
    f << "showpage\n";
}

std::string Pdf(const TempDir& dir, const std::string& ps, const std::string& name)
{
    ProcessOptions o;
    o.env = {{"PATH", "/usr/bin:/bin"}};
    const std::string pdf = dir.File(name);
    ProcessResult r =
        RunProcess({"/usr/bin/gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite", "-o", pdf, ps}, o);
    return r.status == 0 ? pdf : std::string();
}

std::string PeerRaster(Fixture& fx, const std::string& pdf, const std::string& name)
{
    ProcessOptions o;
    o.env = {{"PATH", "/usr/bin:/bin"}, {"TMPDIR", fx.dir.path()}};
    ProcessResult r = RunProcess({"/usr/sbin/cupsfilter", "-p", fx.peerPpd, "-m", "application/vnd.cups-raster", "-o",
                                  "PageSize=A4", pdf},
                                 o);
    if (r.status != 0 || r.stdoutBytes.empty())
        return std::string();
    const std::string path = fx.dir.File(name);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(r.stdoutBytes.data()), std::streamsize(r.stdoutBytes.size()));
    return path;
}

Fixture& Get()
{
    static std::unique_ptr<Fixture> fx;
    if (fx)
        return *fx;
    fx = std::make_unique<Fixture>();
    ProcessOptions o;
    o.env = {{"PATH", "/usr/bin:/bin"}};
    const std::string ppdDir = fx->dir.File("splix");
    RunProcess({"/usr/bin/ppdc", "-d", ppdDir, "/usr/share/cups/drv/splix-samsung.drv"}, o);
    fx->peerPpd = ppdDir + "/ml2250.ppd";
    if (access(fx->peerPpd.c_str(), R_OK) != 0 || access("/usr/lib/cups/filter/rastertoqpdl", X_OK) != 0) {
        fx->error = "printer-driver-splix (rastertoqpdl, splix-samsung.drv) is not installed";
        return *fx;
    }
    const std::string ppd = SourcePath("tests/raster/ppd/raster-m.ppd");
    WriteTextPs(fx->dir.File("text.ps"));
    WritePhotoPs(fx->dir.File("photo.ps"));
    for (auto doc : {std::pair<std::string, int>{"text", 3}, {"photo", 1}}) {
        Document d;
        d.name = doc.first;
        d.pages = doc.second;
        const std::string pdf = Pdf(fx->dir, fx->dir.File(d.name + ".ps"), d.name + ".pdf");
        d.zarnelRaster = MakeRaster(fx->dir, pdf, ppd, "", d.name + "-8bit.ras");
        d.peerRaster = PeerRaster(*fx, pdf, d.name + "-peer.ras");
        std::vector<RasterPage> pages = ReadRaster(d.zarnelRaster);
        if (pdf.empty() || d.zarnelRaster.empty() || d.peerRaster.empty() || int(pages.size()) != d.pages) {
            fx->error = "could not render " + d.name;
            return *fx;
        }
        d.rasterPageBytes = double(pages[0].header.cupsBytesPerLine) * pages[0].header.cupsHeight;
        fx->docs.push_back(d);
    }
    return *fx;
}

double Run(const std::vector<std::string>& argv, const std::string& ppd, const std::string& tmp, long* rssKb)
{
    ProcessOptions o;
    o.env = {{"PATH", "/usr/bin:/bin"}, {"PPD", ppd}, {"TMPDIR", tmp}};
    o.discardStdout = true;
    const auto start = std::chrono::steady_clock::now();
    ProcessResult r = RunProcess(argv, o);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (rssKb != nullptr)
        *rssKb = r.maxRssKb;
    return r.status == 0 ? seconds : -1;
}

void BM_FilterPerPage(benchmark::State& state)
{
    Fixture& fx = Get();
    if (!fx.error.empty()) {
        state.SkipWithError(fx.error.c_str());
        return;
    }
    const Document& d = fx.docs[size_t(state.range(0))];
    const std::string ppd = SourcePath(state.range(1) == 3 ? "tests/raster/ppd/raster-m.ppd" : "tests/raster/ppd/raster-z.ppd");
    state.SetLabel(d.name + (state.range(1) == 3 ? " M dialect" : " Z dialect"));
    const std::string filter = BinaryPath("print/rastertozarnel/rastertoZarnel");
    double ours = 0, peer = 0;
    long rss = 0;
    for (auto _ : state) {
        long r = 0;
        const double a = Run({filter, "1", "user", "bench", "1", "", d.zarnelRaster},
                             ppd, fx.dir.path(), &r);
        const double b = Run({"/usr/lib/cups/filter/rastertoqpdl", "1", "user", "bench", "1", "PageSize=A4",
                              d.peerRaster},
                             fx.peerPpd, fx.dir.path(), nullptr);
        if (a < 0 || b < 0) {
            state.SkipWithError("a filter failed");
            return;
        }
        ours += a;
        peer += b;
        rss = std::max(rss, r);
        state.SetIterationTime(a / d.pages);
    }
    const double n = double(state.iterations()) * d.pages;
    state.counters["zarnel_ms_per_page"] = 1000 * ours / n;
    state.counters["qpdl_ms_per_page"] = 1000 * peer / n;
    state.counters["ratio"] = ours / peer;
    state.counters["peak_MB"] = rss / 1024.0;
    state.counters["peak_per_two_pages"] = rss * 1024.0 / (2 * d.rasterPageBytes);
}
// Arguments: document (0 text, 1 photo-like), dialect (2 Z, 3 M). The
// raster is the same for both dialects (both tables make A4 4736 pixels wide).
BENCHMARK(BM_FilterPerPage)->Args({0, 2})->Args({1, 2})->Args({0, 3})->Args({1, 3})->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
