// Throughput of the image operations and the page pool on an A4 page at
// 600 dpi (4960 x 7016 pixels), 8-bit grey and 24-bit colour.
//
// Every benchmark reports bytes_per_second and "vs_memcpy", its throughput
// divided by that of memcpy of the same number of bytes measured in the same
// run. Targets: LUT tone operations >= 1 GB/s; threshold and halftone
// >= 1 GB/s of grey input; 90-degree turns >= 0.5 GB/s; the page pool
// >= 1 GB/s through tmpfs with 64 KiB chunks.
//
// The page pool writes fixed /tmp names: run this program under tests/isolate
// (a private tmpfs /tmp), as the registered smoke test does.
#include "CDataPoolFile.h"
#include "CImageEffect.h"
#include "ResultCodes.h"
#include "ScanLog.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <thread>
#include <vector>

namespace {

// A4 at 600 dpi; the test suite's smoke run (ZRL_BENCH_SMOKE set) takes a
// small page, as it only shows that every benchmark runs.
const bool kSmoke = getenv("ZRL_BENCH_SMOKE") != nullptr;
const uint32_t kWidth = kSmoke ? 256 : 4960, kHeight = kSmoke ? 64 : 7016;

std::vector<unsigned char> Page(int bytesPerPixel)
{
    std::vector<unsigned char> page(static_cast<size_t>(kWidth) * kHeight * bytesPerPixel);
    std::mt19937 rng(1);
    for (size_t i = 0; i < page.size(); i += 64)
        memset(&page[i], static_cast<int>(rng() & 0xFF), std::min<size_t>(64, page.size() - i));
    return page;
}

// memcpy throughput (bytes/s) for a buffer of this size, best of five.
double MemcpyRate(size_t bytes)
{
    static std::map<size_t, double> cache;
    auto it = cache.find(bytes);
    if (it != cache.end())
        return it->second;
    std::vector<unsigned char> a(bytes, 1), b(bytes, 2);
    double best = 0;
    for (int i = 0; i < 5; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        memcpy(b.data(), a.data(), bytes);
        benchmark::ClobberMemory();
        auto t1 = std::chrono::steady_clock::now();
        best = std::max(best, bytes / std::chrono::duration<double>(t1 - t0).count());
    }
    cache[bytes] = best;
    return best;
}

void Report(benchmark::State& state, size_t bytes)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["vs_memcpy"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * bytes / MemcpyRate(bytes), benchmark::Counter::kIsRate);
}

ImageInfo Info(int bits)
{
    ImageInfo info{};
    info.bits = static_cast<uint8_t>(bits);
    info.width = kWidth;
    info.height = kHeight;
    info.bytesPerLine = kWidth * bits / 8;
    info.iResolution = 600;
    return info;
}

void BM_Memcpy(benchmark::State& state)
{
    const size_t bytes = static_cast<size_t>(kWidth) * kHeight * state.range(0);
    std::vector<unsigned char> a(bytes, 1), b(bytes, 2);
    for (auto _ : state) {
        memcpy(b.data(), a.data(), bytes);
        benchmark::ClobberMemory();
    }
    Report(state, bytes);
}
BENCHMARK(BM_Memcpy)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Gamma(benchmark::State& state)
{
    const int bpp = static_cast<int>(state.range(0));
    auto page = Page(bpp);
    CImageEffect e;
    for (auto _ : state) {
        e.GammaCorretion(page.data(), page.size(), static_cast<uint8_t>(bpp * 8), 2.2);
        benchmark::ClobberMemory();
    }
    Report(state, page.size());
}
BENCHMARK(BM_Gamma)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BrightContrast(benchmark::State& state)
{
    const int bpp = static_cast<int>(state.range(0));
    auto page = Page(bpp);
    CImageEffect e;
    ImageInfo info = Info(bpp * 8);
    for (auto _ : state) {
        e.DoBrightAndContrast(page.data(), page.size(), info, {10, 5, 0, -5}, {20, 0, 3, 0});
        benchmark::ClobberMemory();
    }
    Report(state, page.size());
}
BENCHMARK(BM_BrightContrast)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ColorCurve(benchmark::State& state)
{
    const int bpp = static_cast<int>(state.range(0));
    auto page = Page(bpp);
    CImageEffect e;
    ImageInfo info = Info(bpp * 8);
    for (auto _ : state) {
        e.ColorCurse_Ajust(page.data(), page.size(), info, {1, 3, 0, 4});
        benchmark::ClobberMemory();
    }
    Report(state, page.size());
}
BENCHMARK(BM_ColorCurve)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// Threshold (range 0) and halftone (range 1) on grey input; the conversion
// works in place, so every pass starts from a fresh copy (not timed).
void BM_BlackAndWhite(benchmark::State& state)
{
    const bool halftone = state.range(0) != 0;
    const auto page = Page(1);
    std::vector<unsigned char> work(page.size());
    CImageEffect e;
    for (auto _ : state) {
        state.PauseTiming();
        memcpy(work.data(), page.data(), page.size());
        ImageInfo info = Info(8);
        unsigned long n = 0;
        state.ResumeTiming();
        if (halftone)
            e.ConvertGraytoBWwithHalftone(work.data(), info, work.size(), &n);
        else
            e.ConvertGraytoBW(work.data(), info, work.size(), &n, 128);
        benchmark::ClobberMemory();
    }
    Report(state, page.size());
}
BENCHMARK(BM_BlackAndWhite)->ArgName("halftone")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Rotate90(benchmark::State& state)
{
    const int bpp = static_cast<int>(state.range(0));
    auto page = Page(bpp);
    CImageEffect e;
    unsigned long h = kHeight, w = kWidth;
    for (auto _ : state) {
        e.Rotate90(h, w, static_cast<uint8_t>(bpp * 8), page.data());
        std::swap(h, w);
        benchmark::ClobberMemory();
    }
    Report(state, page.size());
}
BENCHMARK(BM_Rotate90)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Rotate270(benchmark::State& state)
{
    const int bpp = static_cast<int>(state.range(0));
    auto page = Page(bpp);
    CImageEffect e;
    unsigned long h = kHeight, w = kWidth;
    for (auto _ : state) {
        e.Rotate270(h, w, static_cast<uint8_t>(bpp * 8), page.data());
        std::swap(h, w);
        benchmark::ClobberMemory();
    }
    Report(state, page.size());
}
BENCHMARK(BM_Rotate270)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void ShortWait(unsigned int)
{
    std::this_thread::yield();
}

// One page through a device-side pool: a writer thread puts 64 KiB chunks,
// the reader takes 64 KiB chunks as they arrive. The reader's poll sleep is
// replaced by a yield so that the pool itself is measured.
void BM_PagePool(benchmark::State& state)
{
    const int bpp = static_cast<int>(state.range(0));
    const auto page = Page(bpp);
    std::vector<unsigned char> got(64 * 1024);
    CDataPoolFile pool;
    pool.SetSleepFunction(ShortWait);
    pool.SetDataSize(page.size());
    for (auto _ : state) {
        pool.StartJob();
        std::thread writer([&] {
            pool.ResetPool();
            for (size_t off = 0; off < page.size(); off += 65536) {
                unsigned int count = 0;
                unsigned int len = static_cast<unsigned int>(std::min<size_t>(65536, page.size() - off));
                pool.Put(reinterpret_cast<char*>(const_cast<unsigned char*>(page.data() + off)), len, &count);
            }
            pool.EndData();
            pool.EndJob();
        });
        uint64_t total = 0;
        for (;;) {
            int r = pool.WaitForDateLen(65536);
            if (r == ERROR_JobEnd || r == ERROR_EOF || r == ERROR_NoEnoughSpace)
                break;
            if (r != ERROR_None)
                continue;
            unsigned int count = 0;
            r = pool.Get(got.data(), 65536, &count);
            total += count;
            if (r == ERROR_PageEnd)
                break;
        }
        writer.join();
        if (total != page.size())
            state.SkipWithError("page pool lost data");
    }
    Report(state, page.size());
}
BENCHMARK(BM_PagePool)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reference for the page pool: the same page written to a new tmpfs file in
// 64 KiB chunks, read back and removed, on one thread without the pool. The
// file system's own cost bounds what the pool can reach.
void BM_TmpfsReference(benchmark::State& state)
{
    const int bpp = static_cast<int>(state.range(0));
    const auto page = Page(bpp);
    std::vector<unsigned char> got(64 * 1024);
    const char* name = "/tmp/image_bench_reference.dat";
    for (auto _ : state) {
        int fd = open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            state.SkipWithError("cannot create the reference file");
            break;
        }
        for (size_t off = 0; off < page.size(); off += 65536)
            if (pwrite(fd, page.data() + off, std::min<size_t>(65536, page.size() - off), static_cast<off_t>(off)) < 0)
                state.SkipWithError("write failed");
        for (size_t off = 0; off < page.size(); off += 65536)
            if (pread(fd, got.data(), 65536, static_cast<off_t>(off)) < 0)
                state.SkipWithError("read failed");
        close(fd);
        unlink(name);
    }
    Report(state, page.size());
}
BENCHMARK(BM_TmpfsReference)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    // Entry and exit lines would dominate nothing here, but keep the log
    // out of the measurement all the same.
    scani_set_log_lever(0, nullptr);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
