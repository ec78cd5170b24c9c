// Throughput of the standard engine's data path from the scanner stand-in
// on 127.0.0.1:9200 to lld_read_scan. Run it inside a private network
// namespace and /tmp: tests/isolate <build>/tests/scanner/scanner_bench
//
// MRawPages, MPeakMemory: raw pages through the M-family engine (the
// parser and both page pools; the standard engine makes pages from JPEG
// data only): the counters bytes_per_second (binary units) and GB_per_s
// are the transfer rate; and its peak memory for one 600-dpi colour A4
// flatbed page. BENCH_LIBRARY_CPUS confines the library to some CPUs while
// the stand-in keeps the others (see LibraryCpus).
// JpegPages: JPEG pages decoded and fitted by the data path; the counter
// ratio is its time over the time libjpeg-turbo alone needs to decode the
// same JPEG data, measured in the same run.
#include "ScanBed.h"

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <dlfcn.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <jpeglib.h>

using namespace scanbed;

namespace {

Lld& Library()
{
    static Lld lld;
    static bool loaded = lld.Load();
    if (!loaded)
        fprintf(stderr, "cannot load %s\n", SCANLLD_PATH);
    return lld;
}

// The library's log level: 1 (the default, every line written) or 0.
void SetLogLevel(int level)
{
    auto fn = reinterpret_cast<void (*)(UINT8, char*)>(dlsym(Library().lib, "lld_set_lldlog_lever"));
    if (fn != nullptr)
        fn(static_cast<UINT8>(level), nullptr);
}

// The scanner stand-in announced as a device of the given platform type.
tagDevice PlatformDevice(int platformType)
{
    tagDevice dev = StandInDevice();
    dev.PlatformType = static_cast<uint8_t>(platformType);
    return dev;
}

// CPU time of this process (every thread) in seconds.
double ProcessCpuSeconds()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// User and system CPU time of this process (every thread) in seconds.
void ProcessUserSystemSeconds(double& user, double& system)
{
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    user = static_cast<double>(u.ru_utime.tv_sec) + static_cast<double>(u.ru_utime.tv_usec) / 1e6;
    system = static_cast<double>(u.ru_stime.tv_sec) + static_cast<double>(u.ru_stime.tv_usec) / 1e6;
}

// A raw page of lines equal lines of packed pixels (3 bytes each, byte i
// of a line is i x step) in a file of the bench's private /tmp.
std::string WriteRawPage(const char* name, int width, int lines, unsigned step)
{
    mkdir("/tmp/scanbed", 0700);
    const std::string path = std::string("/tmp/scanbed/") + name;
    Bytes line(static_cast<size_t>(width) * 3);
    for (size_t i = 0; i < line.size(); ++i)
        line[i] = static_cast<uint8_t>(i * step);
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr)
        return path;
    for (int y = 0; y < lines; ++y)
        fwrite(line.data(), 1, line.size(), f);
    fclose(f);
    return path;
}

// A line of /proc/self/status in kB ("VmRSS:", "VmHWM:"), -1 when absent.
long ResidentKb(const char* key)
{
    FILE* f = fopen("/proc/self/status", "r");
    if (f == nullptr)
        return -1;
    char line[256];
    long kb = -1;
    const size_t n = strlen(key);
    while (fgets(line, sizeof(line), f) != nullptr)
        if (strncmp(line, key, n) == 0) {
            kb = atol(line + n);
            break;
        }
    fclose(f);
    return kb;
}

// Sets the process's peak resident size (VmHWM) back to its current size.
void ResetPeakResident()
{
    if (FILE* f = fopen("/proc/self/clear_refs", "w")) {
        fputs("5", f);
        fclose(f);
    }
}

// BENCH_LIBRARY_CPUS ("6-7", "2,3"), when set, confines the benchmark's
// thread, and with it the library's threads it starts, to those CPUs once
// the stand-in runs: the stand-in plays a device on another machine and
// keeps the CPUs it was started on. Restores the earlier set when it ends.
class LibraryCpus {
public:
    LibraryCpus()
    {
        const char* list = getenv("BENCH_LIBRARY_CPUS");
        if (list == nullptr || *list == '\0' || sched_getaffinity(0, sizeof(m_before), &m_before) != 0)
            return;
        cpu_set_t set;
        CPU_ZERO(&set);
        // Ranges and single CPUs separated by commas.
        for (const char* p = list;;) {
            char* end = nullptr;
            const long first = strtol(p, &end, 10);
            if (end == p)
                break;
            long last = first;
            if (*end == '-')
                last = strtol(end + 1, &end, 10);
            for (long c = first; c <= last && c >= 0 && c < CPU_SETSIZE; ++c)
                CPU_SET(static_cast<int>(c), &set);
            if (*end != ',')
                break;
            p = end + 1;
        }
        m_set = CPU_COUNT(&set) > 0 && sched_setaffinity(0, sizeof(set), &set) == 0;
        m_count = m_set ? CPU_COUNT(&set) : 0;
    }
    ~LibraryCpus()
    {
        if (m_set)
            sched_setaffinity(0, sizeof(m_before), &m_before);
    }
    // CPUs the library runs on; 0 when not confined.
    int Count() const { return m_count; }

private:
    cpu_set_t m_before;
    bool m_set = false;
    int m_count = 0;
};

// The threads of this process.
std::vector<int> Tasks()
{
    std::vector<int> tids;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                tids.push_back(atoi(e->d_name));
        closedir(d);
    }
    std::sort(tids.begin(), tids.end());
    return tids;
}

// CPU time of one thread of this process in seconds (-1 once it has ended).
double TaskCpuSeconds(int tid)
{
    char path[64];
    snprintf(path, sizeof(path), "/proc/self/task/%d/schedstat", tid);
    FILE* f = fopen(path, "r");
    if (f == nullptr)
        return -1;
    unsigned long long ns = 0;
    const bool ok = fscanf(f, "%llu", &ns) == 1;
    fclose(f);
    return ok ? static_cast<double>(ns) / 1e9 : -1;
}

// One job through the lld_ interface; the image bytes delivered. scanCpu,
// when given, receives the CPU time of the job's scan thread: the thread
// lld_start_scan starts (the data-adjust thread comes later, with the
// device's first data), sampled every millisecond until it ends.
bool RunJob(const ScanParameter& param, uint64_t* bytes, tagDevice dev = StandInDevice(), Lld& lld = Library(),
            double* scanCpu = nullptr)
{
    DeviceHandle h = nullptr;
    if (lld.open_device(&dev, &h) != 0)
        return false;
    ScanParameter p = param;
    const std::vector<int> before = Tasks();
    bool ok = lld.set_scan_param(h, &p) == 0 && lld.start_scan(h) == 0;
    int scanTid = 0;
    for (int tid : Tasks())
        if (!std::binary_search(before.begin(), before.end(), tid)) {
            scanTid = tid;
            break;
        }
    std::atomic<double> scanSeconds{0};
    std::atomic<bool> sampling{scanCpu != nullptr && scanTid != 0};
    std::thread sampler([&] {
        while (sampling.load()) {
            const double s = TaskCpuSeconds(scanTid);
            if (s < 0)
                break;  // the scan thread has ended
            scanSeconds.store(s);
            usleep(1000);
        }
    });
    static std::vector<UINT8> buf(4 << 20);
    uint64_t total = 0;
    while (ok) {
        UINT32 got = 0;
        UINT8 pageEnd = 0, jobEnd = 0;
        int r = lld.read_scan(h, buf.data(), static_cast<UINT32>(buf.size()), &got, &pageEnd, &jobEnd);
        if (r == 255 || r == 243)
            continue;
        if (r != 0) {
            ok = false;
            break;
        }
        total += got;
        if (jobEnd)
            break;
    }
    sampling.store(false);
    sampler.join();
    lld.close_device(h);
    *bytes = total;
    if (scanCpu != nullptr)
        *scanCpu = scanSeconds.load();
    return ok;
}

// The M-family engine: raw pages of packed B, G, R lines fitted chunk by
// chunk as they arrive (platform type 10) or from the page file as whole
// pages (platform type 9). Arguments: lines, pages, platform type.
void MRawPages(benchmark::State& state)
{
    const int lines = static_cast<int>(state.range(0));
    const int pages = static_cast<int>(state.range(1));
    const int platform = static_cast<int>(state.range(2));
    SetLogLevel(0);
    const int width = 10000;  // pixels, 3 bytes each
    const std::string raw = WriteRawPage("mraw.bin", width, lines, 7);
    StandIn standin;
    if (!standin.Start({"--page", raw + ":" + std::to_string(width) + ":" + std::to_string(lines) + ":14", "--repeat",
                        std::to_string(pages), "--chunk", "1048576", "--adf-paper", "1"})) {
        state.SkipWithError("stand-in did not start");
        return;
    }
    const uint64_t jobBytes = static_cast<uint64_t>(width) * 3 * lines * pages;
    const LibraryCpus libraryCpus;
    double cpu = 0, user = 0, system = 0;
    for (auto _ : state) {
        uint64_t delivered = 0;
        const double c0 = ProcessCpuSeconds();
        double u0, s0, u1, s1;
        ProcessUserSystemSeconds(u0, s0);
        if (!RunJob(Params(1, 4, 300, width, static_cast<unsigned>(lines)), &delivered, PlatformDevice(platform)) ||
            delivered != jobBytes) {
            state.SkipWithError("job failed");
            break;
        }
        cpu += ProcessCpuSeconds() - c0;
        ProcessUserSystemSeconds(u1, s1);
        user += u1 - u0;
        system += s1 - s0;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * jobBytes));
    // bytes_per_second is shown in binary units (M = 2^20); the same rate in
    // decimal gigabytes per second:
    if (state.iterations() > 0)
        state.counters["GB_per_s"] =
            benchmark::Counter(static_cast<double>(state.iterations() * jobBytes) / 1e9, benchmark::Counter::kIsRate);
    // The library's CPU time (all its threads, and the reading loop) per GB
    // delivered, in all and split into user and system (kernel) time: the
    // stand-in is another process and is not counted, nor is the time other
    // programs take from the benchmark's cores.
    if (state.iterations() > 0) {
        const double gb = static_cast<double>(state.iterations()) * static_cast<double>(jobBytes) / 1e9;
        state.counters["cpu_s_per_GB"] = cpu / gb;
        state.counters["user_s_per_GB"] = user / gb;
        state.counters["sys_s_per_GB"] = system / gb;
    }
    if (libraryCpus.Count() > 0)
        state.counters["library_cpus"] = libraryCpus.Count();
    standin.Stop();
    SetLogLevel(1);
    unlink(raw.c_str());
}

// Peak memory of one 600-dpi colour A4 flatbed job of the M-family engine
// (platform type 9: the page is read back and fitted whole; 10: chunk by
// chunk). The counter page_sizes is the growth of the process's peak
// resident size during the job over the size of the page.
void MPeakMemory(benchmark::State& state)
{
    const int platform = static_cast<int>(state.range(0));
    SetLogLevel(0);
    const int width = 4960, lines = 7014;  // A4 at 600 dpi
    const std::string raw = WriteRawPage("a4.bin", width, lines, 3);
    StandIn standin;
    if (!standin.Start({"--page", raw + ":" + std::to_string(width) + ":" + std::to_string(lines) + ":14", "--chunk",
                        "1048576"})) {
        state.SkipWithError("stand-in did not start");
        return;
    }
    const double pageBytes = static_cast<double>(width) * 3 * lines;
    double ratio = 0;
    for (auto _ : state) {
        // The peak is that of this job, whatever ran before it in the
        // process: the kernel's high-water mark is reset first.
        ResetPeakResident();
        const long before = ResidentKb("VmRSS:");
        uint64_t delivered = 0;
        if (!RunJob(Params(0, 4, 600, width, static_cast<unsigned>(lines)), &delivered, PlatformDevice(platform))) {
            state.SkipWithError("job failed");
            break;
        }
        ratio = static_cast<double>(ResidentKb("VmHWM:") - before) * 1024.0 / pageBytes;
    }
    state.counters["page_sizes"] = ratio;
    standin.Stop();
    SetLogLevel(1);
    unlink(raw.c_str());
}

struct JpegError {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

void JpegErrorExit(j_common_ptr c)
{
    longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1);
}

// libjpeg-turbo alone: the JPEG data decoded from memory to RGB lines.
bool DecodeOnly(const Bytes& jpeg, Bytes& out)
{
    jpeg_decompress_struct cinfo;
    JpegError err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = JpegErrorExit;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    const size_t stride = static_cast<size_t>(cinfo.output_width) * cinfo.output_components;
    out.resize(stride * cinfo.output_height);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out.data() + cinfo.output_scanline * stride;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

void JpegPages(benchmark::State& state)
{
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const int pages = static_cast<int>(state.range(2));
    SetLogLevel(static_cast<int>(state.range(3)));
    mkdir("/tmp/scanbed", 0700);
    const std::string ppm = "/tmp/scanbed/bench.ppm";
    const std::string jpg = "/tmp/scanbed/bench.jpg";
    WritePnm(ppm, Pattern(width, height, 3, 11), width, height, 3);
    if (!MakeJpeg(ppm, jpg, 90)) {
        state.SkipWithError("cjpeg failed");
        return;
    }
    unlink(ppm.c_str());
    const Bytes jpeg = ReadFile(jpg);

    // The reference: the same pages decoded by libjpeg-turbo alone.
    Bytes decoded;
    double reference = 1e30;
    for (int round = 0; round < 3; ++round) {
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < pages; ++i)
            DecodeOnly(jpeg, decoded);
        reference = std::min(reference, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }

    StandIn standin;
    if (!standin.Start({"--page", jpg, "--repeat", std::to_string(pages)})) {
        state.SkipWithError("stand-in did not start");
        return;
    }
    double best = 1e30;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        uint64_t delivered = 0;
        const uint64_t expected = static_cast<uint64_t>(width) * height * 3 * pages;
        if (!RunJob(Params(1, 4, 200, static_cast<unsigned>(width), static_cast<unsigned>(height)), &delivered) ||
            delivered != expected) {
            static std::string message;
            message = "job failed: " + std::to_string(delivered) + " of " + std::to_string(expected) + " bytes";
            state.SkipWithError(message.c_str());
            break;
        }
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    state.counters["decode_only_s"] = reference;
    state.counters["ratio"] = best / reference;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * width * height * 3 * pages);
    standin.Stop();
    SetLogLevel(1);
}

// The A3 engine (platform type 14) against the A3 stand-in.
tagDevice A3StandInDevice()
{
    tagDevice d = StandInDevice();
    snprintf(d.DeviceName, sizeof(d.DeviceName), "ZR-A3");
    d.PlatformType = 14;
    return d;
}

// A3JpegPages: JPEG feeder pages decoded and fitted by the A3 data path.
// Each iteration decodes the same JPEG pages with libjpeg-turbo alone and
// then runs the job, so both see the same load; the counters are medians
// over the iterations:
// - ratio: job wall time over decode wall time; cpu_ratio: the process's
//   CPU time during the job over the decoding's;
// - ratio_wo_pauses: ratio without the 150 ms the device protocol itself
//   pauses in every job (50 ms after the job settings, 100 ms after the
//   start of the job), which only more pages per job amortise;
// - page_ratio: the same as ratio for the pages alone: the job's time less
//   that of a one-page job, over the decoding of the other pages (the lock,
//   the device's settings and start pauses and the first page's transfer
//   are paid once per job);
// - scan_share_110MBps: the scan thread's CPU time per byte the device
//   sent, as the share of a core it needs at 110 MB/s (gigabit Ethernet);
// - cores, load1: the cores the benchmark may use and the load average
//   when it started.
// A3_BASELINE_LLD may name another build of the library (for instance
// that of the main branch): its jobs run interleaved with this build's and
// its counters carry the prefix base_. The two take turns at running first
// (the iterations are even in number).
// A3PassThrough (last argument 1): the same pages delivered as the JPEG
// data the device sent (scan thread and pools only); MB_per_s is the
// transfer rate, cpu_per_gb the process's CPU seconds per GB moved.
double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The library build named by A3_BASELINE_LLD, or nullptr.
Lld* Baseline()
{
    static Lld lld;
    static const bool loaded = [] {
        const char* path = getenv("A3_BASELINE_LLD");
        if (path == nullptr || *path == '\0')
            return false;
        if (!lld.Load(path)) {
            fprintf(stderr, "cannot load %s\n", path);
            return false;
        }
        return true;
    }();
    return loaded ? &lld : nullptr;
}

// The device protocol's own pauses in every A3 job (seconds).
constexpr double kA3ProtocolPauses = 0.150;

// The figures of one library build over the iterations.
struct A3Figures {
    std::vector<double> ratios, cpuRatios, ratiosWithoutPauses, pageRatios, rates, cpuPerGb, scanShares;
    void Report(benchmark::State& state, const std::string& prefix, bool passThrough) const
    {
        if (passThrough) {
            state.counters[prefix + "MB_per_s"] = Median(rates);
            state.counters[prefix + "cpu_per_gb"] = Median(cpuPerGb);
        } else {
            state.counters[prefix + "ratio"] = Median(ratios);
            state.counters[prefix + "cpu_ratio"] = Median(cpuRatios);
            state.counters[prefix + "ratio_wo_pauses"] = Median(ratiosWithoutPauses);
            if (!pageRatios.empty())
                state.counters[prefix + "page_ratio"] = Median(pageRatios);
        }
        state.counters[prefix + "scan_share_110MBps"] = Median(scanShares);
    }
};

void A3JpegPages(benchmark::State& state)
{
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const int pages = static_cast<int>(state.range(2));
    const bool passThrough = state.range(3) != 0;
    SetLogLevel(getenv("A3LOG") ? 1 : 0);
    double load[1] = {0};
    getloadavg(load, 1);
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    sched_getaffinity(0, sizeof(cpus), &cpus);
    mkdir("/tmp/scanbed", 0700);
    const std::string ppm = "/tmp/scanbed/a3bench.ppm";
    const std::string jpg = "/tmp/scanbed/a3bench.jpg";
    WritePnm(ppm, Pattern(width, height, 3, 13), width, height, 3);
    if (!MakeJpeg(ppm, jpg, passThrough ? 100 : 90)) {
        state.SkipWithError("cjpeg failed");
        return;
    }
    unlink(ppm.c_str());
    const Bytes jpeg = ReadFile(jpg);
    Bytes decoded;
    StandIn standin;
    StandIn single;
    if (!standin.Start({"--page", jpg, "--repeat", std::to_string(pages), "--chunk", "1048576"}, "a3_standin.py")) {
        state.SkipWithError("stand-in did not start");
        return;
    }
    ScanParameter p = Params(1, 4, 300, static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (passThrough)
        p.ScanDataType = 3;
    const uint64_t pageBytes = passThrough ? jpeg.size() : static_cast<uint64_t>(width) * height * 3;
    const uint64_t expected = pageBytes * pages;
    const double wireBytes = static_cast<double>(jpeg.size()) * pages;
    Lld* base = Baseline();
    std::vector<Lld*> builds = {&Library()};
    if (base != nullptr)
        builds.push_back(base);
    // Every A3 lock waits until eight seconds have passed since the last
    // unlock; the benchmark measures the jobs, not that pause.
    auto job = [&](Lld& lld, uint64_t want, double& wall, double& cpu, double& scanCpu) {
        if (auto* unlockTick = reinterpret_cast<int64_t*>(dlsym(lld.lib, "gA3UnlockTick")))
            __atomic_store_n(unlockTick, 0, __ATOMIC_SEQ_CST);
        const double c0 = ProcessCpuSeconds();
        auto t0 = std::chrono::steady_clock::now();
        uint64_t delivered = 0;
        if (!RunJob(p, &delivered, A3StandInDevice(), lld, &scanCpu) || delivered != want) {
            static std::string message;
            message = "job failed: " + std::to_string(delivered) + " of " + std::to_string(want) + " bytes";
            state.SkipWithError(message.c_str());
            return false;
        }
        wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        cpu = ProcessCpuSeconds() - c0;
        return true;
    };
    std::vector<A3Figures> figures(builds.size());
    std::vector<double> refs;
    // The job that runs first after the decoding is measured slower (by a
    // quarter in ten-page jobs when both builds are the same one): the
    // builds take turns at running first.
    size_t turn = 0;
    for (auto _ : state) {
        std::vector<size_t> order(builds.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = (i + turn) % order.size();
        ++turn;
        const double c0 = ProcessCpuSeconds();
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < pages; ++i)
            DecodeOnly(jpeg, decoded);
        const double ref = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double refCpu = ProcessCpuSeconds() - c0;
        refs.push_back(ref);
        std::vector<double> walls(builds.size());
        bool ok = true;
        for (size_t b : order) {
            if (!ok)
                break;
            double wall = 0, cpu = 0, scanCpu = 0;
            ok = job(*builds[b], expected, wall, cpu, scanCpu);
            A3Figures& f = figures[b];
            walls[b] = wall;
            f.ratios.push_back(wall / ref);
            f.cpuRatios.push_back(cpu / refCpu);
            f.ratiosWithoutPauses.push_back((wall - kA3ProtocolPauses) / ref);
            f.rates.push_back(static_cast<double>(expected) / wall / 1e6);
            f.cpuPerGb.push_back(cpu / (static_cast<double>(expected) / 1e9));
            f.scanShares.push_back(scanCpu / wireBytes * 110e6);
        }
        if (!ok)
            break;
        if (!passThrough && pages > 1) {
            // The same job with one page, from a stand-in of its own.
            standin.Stop();
            if (!single.Start({"--page", jpg, "--repeat", "1", "--chunk", "1048576"}, "a3_standin.py")) {
                state.SkipWithError("stand-in did not start");
                break;
            }
            for (size_t b : order) {
                if (!ok)
                    break;
                double wall1 = 0, cpu1 = 0, scan1 = 0;
                ok = job(*builds[b], pageBytes, wall1, cpu1, scan1);
                figures[b].pageRatios.push_back((walls[b] - wall1) / (ref * (pages - 1) / pages));
            }
            single.Stop();
            if (!ok)
                break;
            if (!standin.Start({"--page", jpg, "--repeat", std::to_string(pages), "--chunk", "1048576"},
                               "a3_standin.py")) {
                state.SkipWithError("stand-in did not start");
                break;
            }
        }
    }
    if (!passThrough)
        state.counters["decode_only_s"] = Median(refs);
    for (size_t b = 0; b < builds.size(); ++b)
        figures[b].Report(state, b == 0 ? "" : "base_", passThrough);
    state.counters["cores"] = CPU_COUNT(&cpus);
    state.counters["load1"] = load[0];
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * expected));
    standin.Stop();
    SetLogLevel(1);
}

}  // namespace

// Full size: 40 A4 colour pages at 200 dpi. Last argument: the log level
// (1 is the library's default).
BENCHMARK(JpegPages)
    ->Args({1654, 2339, 40, 1})
    ->Args({1654, 2339, 40, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
// A4 colour feeder pages at 300 dpi through the A3 engine: decoded and
// fitted, and passed through as JPEG data; one page is a flatbed scan's
// job.
BENCHMARK(A3JpegPages)
    ->Args({2480, 3508, 1, 0})
    ->Args({2480, 3508, 10, 0})
    ->Args({2480, 3508, 40, 0})
    ->Args({2480, 3508, 10, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(6);
// Smoke sizes for the test suite.
BENCHMARK(JpegPages)->Name("Smoke/JpegPages")->Args({200, 150, 2, 1})->UseRealTime()->Iterations(1);
BENCHMARK(A3JpegPages)->Name("Smoke/A3JpegPages")->Args({1300, 1300, 2, 0})->UseRealTime()->Iterations(1);

BENCHMARK(MRawPages)
    ->Args({8738, 4, 10})
    ->Args({8738, 4, 9})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
// Each job's own peak: the process's high-water mark is reset before it.
BENCHMARK(MPeakMemory)->Arg(9)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(MRawPages)->Name("Smoke/MRawPages")->Args({100, 2, 10})->UseRealTime()->Iterations(1);
BENCHMARK_MAIN();
