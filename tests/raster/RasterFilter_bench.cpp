// rastertoZarnel against a peer driver's raster filter (rastertoqpdl of
// printer-driver-splix) on the same PDF pages, run one after the other in
// the same run (interleaved), each filter given raster rendered by CUPS's
// own filters for its own PPD: 8-bit grey A4 at 600 dpi for rastertoZarnel,
// the peer's 1-bit raster for rastertoqpdl.
//
// BM_Filter: the filter alone, per page type (one text, photo-like or blank
// page, 20 and 50 text pages) and dialect (C, Z, M). Reports the medians of
// both filters' wall time and CPU time per page, their ratios, CPU/wall of
// rastertoZarnel and its peak memory.
// BM_Chain: the whole chain (pdftopdf and gstoraster through cupsfilter,
// then the filter) on the 20-page document against the same chain ending in
// rastertoqpdl.
// Run it under tests/isolate on an otherwise quiet machine, and repeat.
#include "ProcessRunner.h"
#include "RasterFixtures.h"
#include "TempDir.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace rastertest;

namespace {

struct Document {
    std::string name;
    std::string pdf;
    std::string zarnelRaster;
    std::string peerRaster;
    int pages = 0;
};

// Runs a program (argument vector, no shell) in the environment; standard
// output captured, or sent to the file or dropped.
ProcessResult RunProgram(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                         ProcessSpec::Out out = ProcessSpec::Out::Capture, const std::string& path = "")
{
    ProcessSpec spec;
    spec.argv = argv;
    spec.env = env;
    spec.stdoutTo = out;
    spec.stdoutPath = path;
    spec.timeout = std::chrono::milliseconds(0);
    return ProcessRunner::Run(spec);
}

struct Fixture {
    TempDir dir{"bench"};
    std::string peerPpd;
    std::vector<Document> docs;
    std::string error;
};

void WriteBlankPs(const std::string& path)
{
    std::ofstream(path) << "%!PS\n<< /PageSize [595 842] >> setpagedevice\nshowpage\n";
}

void WriteTextPs(const std::string& path, int pages)
{
    std::ofstream f(path);
    f << "%!PS\n<< /PageSize [595 842] >> setpagedevice\n/Times-Roman findfont 10 scalefont setfont\n";
    for (int page = 0; page < pages; ++page) {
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
      << w << " " << h << " 8 [" << w << " 0 0 -" << h << " 0 " << h
      << "] { currentfile line readhexstring pop } image\n";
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
    const std::string pdf = dir / name;
    ProcessResult r =
        RunProgram({"/usr/bin/gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite", "-o", pdf, ps},
                   {{"PATH", "/usr/bin:/bin"}});
    return r.status == 0 ? pdf : std::string();
}

std::string PeerRaster(Fixture& fx, const std::string& pdf, const std::string& name)
{
    const std::string path = fx.dir / name;
    ProcessResult r = RunProgram(
        {"/usr/sbin/cupsfilter", "-p", fx.peerPpd, "-m", "application/vnd.cups-raster", "-o", "PageSize=A4", pdf},
        {{"PATH", "/usr/bin:/bin"}, {"TMPDIR", fx.dir.path()}}, ProcessSpec::Out::File, path);
    struct stat st;
    if (r.status != 0 || stat(path.c_str(), &st) != 0 || st.st_size == 0)
        return std::string();
    return path;
}

Fixture& Get()
{
    static std::unique_ptr<Fixture> fx;
    if (fx)
        return *fx;
    fx = std::make_unique<Fixture>();
    const std::string ppdDir = fx->dir / "splix";
    RunProgram({"/usr/bin/ppdc", "-d", ppdDir, "/usr/share/cups/drv/splix-samsung.drv"}, {{"PATH", "/usr/bin:/bin"}});
    fx->peerPpd = ppdDir + "/ml2250.ppd";
    if (access(fx->peerPpd.c_str(), R_OK) != 0 || access("/usr/lib/cups/filter/rastertoqpdl", X_OK) != 0) {
        fx->error = "printer-driver-splix (rastertoqpdl, splix-samsung.drv) is not installed";
        return *fx;
    }
    const std::string ppd = SourcePath("tests/raster/ppd/raster-m.ppd");
    WriteTextPs(fx->dir / "text.ps", 1);
    WritePhotoPs(fx->dir / "photo.ps");
    WriteBlankPs(fx->dir / "blank.ps");
    WriteTextPs(fx->dir / "text20.ps", 20);
    WriteTextPs(fx->dir / "text50.ps", 50);
    for (auto doc :
         {std::pair<std::string, int>{"text", 1}, {"photo", 1}, {"blank", 1}, {"text20", 20}, {"text50", 50}}) {
        Document d;
        d.name = doc.first;
        d.pages = doc.second;
        const std::string pdf = Pdf(fx->dir, fx->dir / (d.name + ".ps"), d.name + ".pdf");
        d.pdf = pdf;
        d.zarnelRaster = MakeRaster(pdf, ppd, "", fx->dir / (d.name + "-8bit.ras"));
        d.peerRaster = PeerRaster(*fx, pdf, d.name + "-peer.ras");
        if (pdf.empty() || d.zarnelRaster.empty() || d.peerRaster.empty()) {
            fx->error = "could not render " + d.name;
            return *fx;
        }
        fx->docs.push_back(d);
    }
    return *fx;
}

struct Timing {
    double wall = -1;
    double cpu = 0;
    long rssKb = 0;
};

Timing Run(const std::vector<std::string>& argv, const std::string& ppd, const std::string& tmp)
{
    const auto start = std::chrono::steady_clock::now();
    ProcessResult r =
        RunProgram(argv, {{"PATH", "/usr/bin:/bin"}, {"PPD", ppd}, {"TMPDIR", tmp}}, ProcessSpec::Out::Discard);
    Timing t;
    if (r.status != 0) {
        // Which program failed and why: the end of its messages.
        const std::string& e = r.err;
        fprintf(stderr, "%s exited with %d:\n%s\n", argv[0].c_str(), r.status,
                e.substr(e.size() > 2000 ? e.size() - 2000 : 0).c_str());
        return t;
    }
    t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    t.cpu = r.cpuSeconds;
    t.rssKb = r.maxRssKb;
    return t;
}

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

const char* const kDialectPpd[] = {"", "tests/raster/ppd/raster-c.ppd", "tests/raster/ppd/raster-z.ppd",
                                   "tests/raster/ppd/raster-m.ppd"};
const char* const kDialectName[] = {"", "C", "Z", "M"};

const std::string kPeerFilter = "/usr/lib/cups/filter/rastertoqpdl";

void BM_Filter(benchmark::State& state)
{
    Fixture& fx = Get();
    if (!fx.error.empty()) {
        state.SkipWithError(fx.error.c_str());
        return;
    }
    const Document& d = fx.docs[size_t(state.range(0))];
    const int dialect = int(state.range(1));
    const std::string ppd = SourcePath(kDialectPpd[dialect]);
    state.SetLabel(d.name + " " + kDialectName[dialect]);
    const std::string filter = BinaryPath("print/rastertozarnel/rastertoZarnel");
    std::vector<double> ours, peer, cpu, oursCpu, peerCpu;
    long rss = 0;
    for (auto _ : state) {
        // Interleaved: one run of each, in alternating order.
        const bool peerFirst = ours.size() % 2 == 1;
        // The peer's threads now and then crash it (signal 11) on the same
        // input it filters fine the next time: such a run is run again.
        auto runPeer = [&] {
            Timing t;
            for (int attempt = 0; attempt < 3 && t.wall < 0; ++attempt)
                t = Run({kPeerFilter, "1", "user", "bench", "1", "PageSize=A4", d.peerRaster}, fx.peerPpd,
                        fx.dir.path());
            return t;
        };
        Timing b;
        if (peerFirst)
            b = runPeer();
        const Timing a = Run({filter, "1", "user", "bench", "1", "", d.zarnelRaster}, ppd, fx.dir.path());
        if (!peerFirst)
            b = runPeer();
        if (a.wall < 0 || b.wall < 0) {
            state.SkipWithError("a filter failed");
            return;
        }
        ours.push_back(a.wall / d.pages);
        peer.push_back(b.wall / d.pages);
        cpu.push_back(a.cpu / a.wall);
        oursCpu.push_back(a.cpu / d.pages);
        peerCpu.push_back(b.cpu / d.pages);
        rss = std::max(rss, a.rssKb);
        state.SetIterationTime(a.wall / d.pages);
    }
    state.counters["zarnel_ms_per_page"] = 1000 * Median(ours);
    state.counters["qpdl_ms_per_page"] = 1000 * Median(peer);
    state.counters["ratio"] = Median(ours) / Median(peer);
    state.counters["cpu_per_wall"] = Median(cpu);
    // CPU time (user and system) is steadier than wall time on a busy machine.
    state.counters["zarnel_cpu_ms_per_page"] = 1000 * Median(oursCpu);
    state.counters["qpdl_cpu_ms_per_page"] = 1000 * Median(peerCpu);
    state.counters["cpu_ratio"] = Median(oursCpu) / Median(peerCpu);
    state.counters["peak_MB"] = rss / 1024.0;
}
// Arguments: document (0 text, 1 photo-like, 2 blank, 3 20 text pages,
// 4 50 text pages), dialect (1 C, 2 Z, 3 M). The raster is the same for the
// three dialects (8-bit grey A4 at 600 dpi).
void FilterArgs(benchmark::internal::Benchmark* b)
{
    for (int doc = 0; doc < 5; ++doc)
        for (int dialect = 1; dialect <= 3; ++dialect)
            b->Args({doc, dialect});
}
BENCHMARK(BM_Filter)->Apply(FilterArgs)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// cupsfilter's chain up to the raster (pdftopdf, gstoraster) for a PPD, then
// the raster filter; seconds, -1 on failure.
double Chain(Fixture& fx, const std::string& ppd, const std::string& pdf, const std::string& filter,
             const std::string& filterOptions)
{
    const std::string raster = fx.dir / "chain.ras";
    const auto start = std::chrono::steady_clock::now();
    // Straight into the file, as the spooler's pipe would take it.
    ProcessResult r =
        RunProgram({"/usr/sbin/cupsfilter", "-p", ppd, "-m", "application/vnd.cups-raster", "-o", "PageSize=A4", pdf},
                   {{"PATH", "/usr/bin:/bin"}, {"TMPDIR", fx.dir.path()}}, ProcessSpec::Out::File, raster);
    if (r.status != 0)
        return -1;
    const Timing t = Run({filter, "1", "user", "bench", "1", filterOptions, raster}, ppd, fx.dir.path());
    unlink(raster.c_str());
    if (t.wall < 0)
        return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_Chain(benchmark::State& state)
{
    Fixture& fx = Get();
    if (!fx.error.empty()) {
        state.SkipWithError(fx.error.c_str());
        return;
    }
    const Document& d = fx.docs[3];
    const int dialect = int(state.range(0));
    const std::string ppd = SourcePath(kDialectPpd[dialect]);
    state.SetLabel(d.name + " " + kDialectName[dialect]);
    const std::string filter = BinaryPath("print/rastertozarnel/rastertoZarnel");
    std::vector<double> ours, peer;
    for (auto _ : state) {
        const bool peerFirst = ours.size() % 2 == 1;
        double b = 0;
        if (peerFirst)
            b = Chain(fx, fx.peerPpd, d.pdf, kPeerFilter, "PageSize=A4");
        const double a = Chain(fx, ppd, d.pdf, filter, "");
        if (!peerFirst)
            b = Chain(fx, fx.peerPpd, d.pdf, kPeerFilter, "PageSize=A4");
        if (a < 0 || b < 0) {
            state.SkipWithError("a chain failed");
            return;
        }
        ours.push_back(a / d.pages);
        peer.push_back(b / d.pages);
        state.SetIterationTime(a / d.pages);
    }
    state.counters["zarnel_ms_per_page"] = 1000 * Median(ours);
    state.counters["qpdl_ms_per_page"] = 1000 * Median(peer);
    state.counters["ratio"] = Median(ours) / Median(peer);
}
BENCHMARK(BM_Chain)->Arg(1)->Arg(2)->Arg(3)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
