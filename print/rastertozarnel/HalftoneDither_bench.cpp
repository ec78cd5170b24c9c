// Screening throughput on an A4 600-dpi grey page (4960 x 7016 pixels) for
// the screens of each period, against memcpy of the same grey bytes in the
// same run. Counters: Gpx_s (pixels per second) and x_memcpy (screening time
// / memcpy time: 1 would be as fast as copying the page).
#include "HalftoneDither.h"
#include "PaperTables.h"
#include "TestImages.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

// A4 at 600 dpi; the test suite's smoke run (ZRL_BENCH_SMOKE set) takes a
// small page, as it only shows that every screen runs.
const bool kSmoke = getenv("ZRL_BENCH_SMOKE") != nullptr;
const uint32_t kWidth = kSmoke ? 256 : 4960;
const uint32_t kHeight = kSmoke ? 64 : 7016;

// The screening writes one debug line per call; keep it off the report.
class QuietStderr {
public:
    QuietStderr() : saved_(dup(2))
    {
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) {
            dup2(null, 2);
            close(null);
        }
    }
    ~QuietStderr()
    {
        if (saved_ >= 0) {
            dup2(saved_, 2);
            close(saved_);
        }
    }

private:
    int saved_;
};

void BM_Screen(benchmark::State& state, int platform, int b1200, const char* model, int negative)
{
    const std::vector<uint8_t> grey = zrltest::MakeGreyGradient(kWidth, kHeight);
    std::vector<uint8_t> copy(grey.size());
    std::vector<uint8_t> bits(grey.size() / (platform == PLATFORM_M && b1200 ? 4 : 8));
    uint64_t dots = 0;
    double tScreen = 0, tCopy = 0;
    QuietStderr quiet;
    for (auto _ : state) {
        std::memset(bits.data(), 0, bits.size());
        auto t0 = std::chrono::steady_clock::now();
        HalftoneDitherWith(grey.data(), kWidth, kHeight, bits.data(), kWidth - 100, negative, b1200, platform, model,
                           FilterBuild::Standard, &dots);
        auto t1 = std::chrono::steady_clock::now();
        std::memcpy(copy.data(), grey.data(), grey.size());
        benchmark::ClobberMemory();
        auto t2 = std::chrono::steady_clock::now();
        const double s = std::chrono::duration<double>(t1 - t0).count();
        tScreen += s;
        tCopy += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(s);
    }
    benchmark::DoNotOptimize(dots);
    const double px = double(kWidth) * kHeight * double(state.iterations());
    state.counters["Gpx_s"] = tScreen > 0 ? px / tScreen / 1e9 : 0;
    state.counters["x_memcpy"] = tCopy > 0 ? tScreen / tCopy : 0;
}

BENCHMARK_CAPTURE(BM_Screen, z600_period16, PLATFORM_Z, 0, "", 0)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Screen, c1200_period28, PLATFORM_C, 1, "", 0)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Screen, k3920_period96, PLATFORM_Z, 0, "Zarnel K3920DW Plus Series", 0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Screen, m600_period16, PLATFORM_M, 0, "", 0)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Screen, z600_negative, PLATFORM_Z, 0, "", 1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Screen, m_twobit, PLATFORM_M, 1, "", 0)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
