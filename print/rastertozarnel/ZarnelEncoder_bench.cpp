// Encoder throughput on 256-line bands of an A4 600-dpi page, against
// jbigkit with the same coding options on the same bands in the same run.
// Reports bytes of bitmap per second for our encoder and the counter
// "x_libjbig": how many times faster ours is (libjbig time / our time),
// measured on interleaved runs.
#include "JbigOracle.h"
#include "TestImages.h"
#include "ZarnelEncoder.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <vector>

namespace {

// A4 at 600 dpi; the test suite's smoke run (ZRL_BENCH_SMOKE set) takes
// narrow bands, as it only shows that every case runs.
const bool kSmoke = getenv("ZRL_BENCH_SMOKE") != nullptr;
const uint32_t kWidth = kSmoke ? 512 : 4960;
constexpr uint32_t kHeight = 7016;
constexpr uint32_t kBand = 256;

void Count(const unsigned char*, size_t n, void* ctx)
{
    *static_cast<size_t*>(ctx) += n;
}

void BM_EncodeBands(benchmark::State& state, zrltest::Content content, uint32_t bands)
{
    const std::vector<uint8_t> page = zrltest::MakeBitmap(content, kWidth, kHeight, 7);
    const size_t bandBytes = kWidth / 8 * kBand;
    const uint32_t first = (kHeight / kBand - bands) / 2;  // bands from the middle of the page
    double ours = 0, ref = 0;
    size_t outBytes = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        size_t n = 0;
        for (uint32_t b = first; b < first + bands; ++b)
            zarnel_compress(kWidth, kBand, kBand, page.data() + b * bandBytes, &n, Count);
        auto t1 = std::chrono::steady_clock::now();
        size_t m = 0;
        for (uint32_t b = first; b < first + bands; ++b)
            m += zrltest::JbigkitEncode(page.data() + b * bandBytes, kWidth, kBand, kBand).size();
        auto t2 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(m);
        const double tOurs = std::chrono::duration<double>(t1 - t0).count();
        ours += tOurs;
        ref += std::chrono::duration<double>(t2 - t1).count();
        outBytes = n;
        state.SetIterationTime(tOurs);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bands * bandBytes);
    state.counters["x_libjbig"] = ours > 0 ? ref / ours : 0;
    state.counters["ratio_in_out"] = outBytes ? double(bands * bandBytes) / double(outBytes) : 0;
}

BENCHMARK_CAPTURE(BM_EncodeBands, textlike, zrltest::Content::TextLike, 27)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EncodeBands, gradient, zrltest::Content::ScreenedGradient, 8)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EncodeBands, random, zrltest::Content::Random, 2)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
