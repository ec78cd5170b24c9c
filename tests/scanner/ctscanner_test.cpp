// The standard engine in-process against the scanner stand-in, with the
// engine's waits shortened so that time-outs and deadlines take moments.
#include "CTScanner.h"
#include "ResultCodes.h"
#include "ScanBed.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <thread>

using namespace scanbed;

namespace {

class CTScannerTest : public ::testing::Test {
protected:
    void SetUp() override { mkdir("/tmp/scanbed", 0700); }

    std::string MakePage(const std::string& name, int width, int height, int seed)
    {
        std::string pnm = "/tmp/scanbed/" + name + ".ppm";
        std::string jpg = "/tmp/scanbed/" + name + ".jpg";
        WritePnm(pnm, Pattern(width, height, 3, seed), width, height, 3);
        EXPECT_TRUE(MakeJpeg(pnm, jpg));
        return jpg;
    }

    // A fast engine: polls of 5 ms, one-second job time-out.
    static ScanTiming Fast()
    {
        ScanTiming t;
        t.clock.sleep = [](unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms > 5 ? 5 : ms)); };
        t.pollMs = 5;
        t.jobTimeoutSeconds = 1;
        return t;
    }

    bool OpenEngine(CTScanner& s, const ScanTiming& timing)
    {
        s.SetTiming(timing);
        tagDevice dev = StandInDevice();
        return s.Open(&dev) == ERROR_None;
    }

    // Opens the engine on the stand-in, sets the parameters and starts the
    // job (use with ASSERT_NO_FATAL_FAILURE).
    void StartJob(CTScanner& s, const ScanTiming& timing, tagScanParameter p)
    {
        ASSERT_TRUE(OpenEngine(s, timing));
        ASSERT_EQ(ERROR_None, s.SetScanParameter(&p));
        ASSERT_EQ(ERROR_None, s.StartScan());
    }

    // Reads until a final answer (not 0/243/241/255).
    static int ReadToEnd(CTScanner& s, std::vector<int>* events = nullptr, unsigned timeoutMs = 20000)
    {
        std::vector<unsigned char> buf(65536);
        auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(timeoutMs)) {
            unsigned n = 0;
            int r = s.ReadScanData(buf.data(), static_cast<int>(buf.size()), &n);
            if (events != nullptr && r != 255 && (events->empty() || r != 0 || events->back() != 0))
                events->push_back(r);
            if (r == 0 || r == 243 || r == 241 || r == 255)
                continue;
            return r;
        }
        return -1;
    }

    StandIn standin;
};

TEST_F(CTScannerTest, SilentDeviceEndsTheJobWithTheStreamsCode)
{
    std::string p1 = MakePage("s1", 200, 150, 1);
    ASSERT_TRUE(standin.Start({"--page", p1, "--chunk", "1000", "--silent-after-chunks", "1"}));
    CTScanner s;
    ASSERT_NO_FATAL_FAILURE(StartJob(s, Fast(), Params(1, 4, 100, 200, 150)));
    auto start = std::chrono::steady_clock::now();
    int r = ReadToEnd(s);
    EXPECT_TRUE(r == ERROR_NoConnet || r == ERROR_DeviceFail) << r;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    standin.Stop();
    EXPECT_EQ(ERROR_None, s.Close());
    EXPECT_TRUE(LeftoverScanFiles().empty());
}

TEST_F(CTScannerTest, LostLaterPagesAfterTheFirstAreAnErrorNotAJobEnd)
{
    // Page 1 arrives whole, page 2 starts and the device falls silent; the
    // data-adjust deadline runs out long before the stream time-out.
    std::string p1 = MakePage("d1", 64, 48, 1);
    std::string p2 = MakePage("d2", 64, 48, 2);
    ASSERT_TRUE(standin.Start({"--page", p1, "--page", p2, "--chunk", "100000", "--silent-after-chunks", "2"}));
    CTScanner s;
    ScanTiming t = Fast();
    t.jobTimeoutSeconds = 60;
    t.dataAdjDeadlineMs = 300;
    ASSERT_NO_FATAL_FAILURE(StartJob(s, t, Params(1, 4, 100, 64, 48)));
    std::vector<int> events;
    int r = ReadToEnd(s, &events);
    EXPECT_EQ(ERROR_NoConnet, r);
    // The first page fits one read: its data comes with the page end.
    EXPECT_EQ((std::vector<int>{243, 241, ERROR_NoConnet}), events);
    standin.Stop();
    s.Close();
}

TEST_F(CTScannerTest, CancelBeforeStartWaitsThenStops)
{
    ASSERT_TRUE(standin.Start({}));
    CTScanner s;
    std::atomic<int> sleeps{0};
    ScanTiming t = Fast();
    t.clock.sleep = [&](unsigned) { ++sleeps; };
    ASSERT_TRUE(OpenEngine(s, t));
    EXPECT_EQ(ERROR_None, s.CancelScan());
    EXPECT_EQ(80, sleeps.load());
    EXPECT_EQ(CScanEngine::State_Stop, s.GetState());
    EXPECT_EQ(ERROR_Abortscanjob, s.GetLastError());
    // A start after the cancel is refused and records 4.
    EXPECT_EQ(ERROR_ParameterInvalid, s.StartScan());
    EXPECT_EQ(ERROR_ParameterInvalid, s.GetLastError());
    s.Close();
}

TEST_F(CTScannerTest, SecondStartRunsNoSecondJob)
{
    std::string p1 = MakePage("st", 64, 48, 1);
    ASSERT_TRUE(standin.Start({"--page", p1}));
    CTScanner s;
    ASSERT_NO_FATAL_FAILURE(StartJob(s, Fast(), Params(1, 4, 100, 64, 48)));
    EXPECT_EQ(ERROR_None, s.StartScan());
    // Parameters are not changed while a job runs.
    tagScanParameter other = Params(1, 2, 300, 10, 10);
    EXPECT_EQ(ERROR_None, s.SetScanParameter(&other));
    EXPECT_EQ(64u, s.GetOutWidth());
    EXPECT_EQ(ERROR_JobEnd, ReadToEnd(s));
    // After the job the engine stays started: the end is reported at once.
    EXPECT_EQ(ERROR_None, s.StartScan());
    unsigned n = 0;
    unsigned char buf[256];
    EXPECT_EQ(ERROR_JobEnd, s.ReadScanData(buf, sizeof(buf), &n));
    s.Close();
    standin.Stop();
    int starts = 0;
    for (const auto& q : standin.Requests())
        starts += q.message == 2;
    EXPECT_EQ(1, starts);
}

TEST_F(CTScannerTest, SmallBufferAtThePageDescription)
{
    std::string p1 = MakePage("sb", 64, 48, 1);
    ASSERT_TRUE(standin.Start({"--page", p1}));
    CTScanner s;
    ASSERT_NO_FATAL_FAILURE(StartJob(s, Fast(), Params(1, 4, 100, 64, 48)));
    unsigned char buf[100];
    unsigned n = 0;
    EXPECT_EQ(ERROR_NULL_Point, s.ReadScanData(nullptr, 100, &n));
    EXPECT_EQ(ERROR_NULL_Point, s.ReadScanData(buf, 100, nullptr));
    int r = ERROR_DataNotReady;
    for (int i = 0; i < 400 && r == ERROR_DataNotReady; ++i)
        r = s.ReadScanData(buf, sizeof(buf), &n);
    EXPECT_EQ(ERROR_NoEnoughMemory, r);
    EXPECT_EQ(ERROR_JobEnd, ReadToEnd(s));
    s.Close();
}

TEST_F(CTScannerTest, BusyLockTwiceThenTheJobRuns)
{
    std::string p1 = MakePage("lk", 64, 48, 1);
    ASSERT_TRUE(standin.Start({"--page", p1, "--lock-busy", "2"}));
    CTScanner s;
    ASSERT_NO_FATAL_FAILURE(StartJob(s, Fast(), Params(1, 4, 100, 64, 48)));
    EXPECT_EQ(ERROR_JobEnd, ReadToEnd(s));
    EXPECT_EQ(ERROR_None, s.GetLastError());
    s.Close();
}

TEST_F(CTScannerTest, LockAlwaysBusyEndsTheJobWith5)
{
    std::string p1 = MakePage("lb", 64, 48, 1);
    ASSERT_TRUE(standin.Start({"--page", p1, "--lock-busy", "1000"}));
    CTScanner s;
    // A clock that moves only with the engine's sleeps.
    auto now = std::make_shared<std::atomic<uint64_t>>(0);
    ScanTiming t = Fast();
    t.clock.sleep = [now](unsigned ms) {
        now->fetch_add(ms);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    t.clock.tickMs = [now] { return now->load(); };
    ASSERT_NO_FATAL_FAILURE(StartJob(s, t, Params(1, 4, 100, 64, 48)));
    EXPECT_EQ(ScanDrv_STATUS_DEVICE_BUSY, ReadToEnd(s));
    EXPECT_EQ(CScanEngine::State_Stop, s.GetState());
    s.Close();
    standin.Stop();
    int locks = 0;
    for (const auto& q : standin.Requests())
        locks += q.message == 0;
    // Retries one second apart within three seconds.
    EXPECT_GE(locks, 3);
    EXPECT_LE(locks, 4);
}

TEST_F(CTScannerTest, UnusedTailOfTheParameterBlockIsIgnored)
{
    std::vector<uint32_t> settings[2];
    for (int garbage = 0; garbage < 2; ++garbage) {
        ASSERT_TRUE(standin.Start({"--start-status", "1"}));
        CTScanner s;
        ASSERT_TRUE(OpenEngine(s, Fast()));
        tagScanParameter p = Params(1, 4, 150, 500, 700, 30, 40);
        if (garbage) {
            memset(p.unused38, 0xA5, sizeof(p.unused38));
            p.unused62 = 0xA5;
            memset(p.unused78, 0xA5, sizeof(p.unused78));
            memset(p.unused85, 0xA5, sizeof(p.unused85));
        }
        ASSERT_EQ(ERROR_None, s.SetScanParameter(&p));
        ASSERT_EQ(ERROR_None, s.StartScan());
        EXPECT_EQ(ERROR_BadResponse, ReadToEnd(s));
        s.Close();
        standin.Stop();
        settings[garbage] = standin.LastSettings();
    }
    ASSERT_EQ(25u, settings[0].size());
    EXPECT_EQ(settings[0], settings[1]);
}

TEST_F(CTScannerTest, ParameterDerivation)
{
    CTScanner s;
    // Refused blocks.
    tagScanParameter zeroRes = Params(0, 4, 0, 100, 100);
    EXPECT_EQ(ERROR_ParameterInvalid, s.SetScanParameter(&zeroRes));
    tagScanParameter zeroWidth = Params(0, 4, 100, 0, 100);
    EXPECT_EQ(ERROR_ParameterInvalid, s.SetScanParameter(&zeroWidth));
    tagScanParameter huge = Params(0, 4, 100, 0xFFFFFFF0u, 0xFFFFFFF0u);
    EXPECT_EQ(ERROR_ParameterInvalid, s.SetScanParameter(&huge));
    // Adjustments of the caller's block.
    tagScanParameter p = Params(1, 4, 100, 101, 50);
    p.AutoSize = 2;
    p.Denoise = 1;
    p.EdgeErase[2] = 9000;
    p.ScanDataType = 1;
    ASSERT_EQ(ERROR_None, s.SetScanParameter(&p));
    EXPECT_EQ(0, p.AutoSize);  // ID scan only on the flatbed
    EXPECT_EQ(0, p.Denoise);   // no denoise in colour
    EXPECT_EQ(5000, p.EdgeErase[2]);
    EXPECT_EQ(0, p.ScanDataType);
    EXPECT_EQ(24, p.BitsPerPixelOut);
    EXPECT_EQ(96u, s.GetInLength());
    EXPECT_EQ(303u, s.GetLineBytesOut());
    tagScanParameter flat = Params(0, 0, 100, 101, 50);
    flat.AutoSize = 1;
    ASSERT_EQ(ERROR_None, s.SetScanParameter(&flat));
    EXPECT_EQ(104u, flat.Width);  // rounded up to a multiple of 4
    EXPECT_EQ(1, flat.BitsPerPixelOut);
}

TEST_F(CTScannerTest, NineValueParametersLeaveTheBlockAndItsImageValues)
{
    CTScanner s;
    tagScanParameter p = Params(0, 2, 100, 101, 200);
    p.AutoSize = 1;    // rounds the block's width; not the nine values'
    p.Threshold = 77;  // only a black-and-white block form would take it
    p.Gamma = 20;
    p.Brightness[0] = 30;
    ASSERT_EQ(ERROR_None, s.SetScanParameter(&p));
    tagScanParameter stored;
    ASSERT_EQ(ERROR_None, s.GetScanParameter(&stored));
    const AdjustParameter adjust = s.GetAdjustParam();

    // Black and white, ADF, 300 dpi, window 30,60 .. 131,210.
    ASSERT_EQ(ERROR_None, s.SetScanParameter(300, 300, 0, 30, 60, 131, 210, 0, 1));
    tagScanParameter after;
    ASSERT_EQ(ERROR_None, s.GetScanParameter(&after));
    EXPECT_EQ(0, memcmp(&stored, &after, sizeof(after))) << "the stored block changed";
    EXPECT_EQ(0, memcmp(&adjust, &s.GetAdjustParam(), sizeof(adjust))) << "the image values changed";
    unsigned w = 0, h = 0;
    ASSERT_EQ(ERROR_None, s.GetScanParameter(&w, &h));
    EXPECT_EQ(101u, w);
    EXPECT_EQ(150u, h);
    EXPECT_EQ(150u, s.GetInLength());
    EXPECT_EQ(101u, s.GetLineBytesOut());
    const SCAN_JOB_SETTINGS& js = s.GetJobSettings();
    EXPECT_EQ(0x200u, js.SourceFlags);
    EXPECT_EQ(0u, js.ScanType);
    EXPECT_EQ(300u, js.Resolution);
    // Window in 1/100 inch: 30 * 100 / 300 = 10, 60 * 100 / 300 = 20,
    // ceil(101 * 100 / 300 + 10) = 44, ceil(150 * 100 / 300 + 20) = 70.
    EXPECT_EQ(10u, js.ScanWindow.Left);
    EXPECT_EQ(20u, js.ScanWindow.Top);
    EXPECT_EQ(44u, js.ScanWindow.Right);
    EXPECT_EQ(70u, js.ScanWindow.Bottom);

    // Source words of the nine-value form.
    const struct {
        int src;
        uint32_t flags;
    } sources[] = {{0, 0x100}, {1, 0x200}, {2, 0x300}, {4, 0x600}};
    for (const auto& c : sources) {
        ASSERT_EQ(ERROR_None, s.SetScanParameter(100, 100, 4, 0, 0, 64, 48, 0, c.src));
        EXPECT_EQ(c.flags, s.GetJobSettings().SourceFlags) << c.src;
    }
    // Nothing to scan: zero resolution, an empty or inverted window.
    EXPECT_EQ(ERROR_ParameterInvalid, s.SetScanParameter(0, 100, 4, 0, 0, 64, 48, 0, 0));
    EXPECT_EQ(ERROR_ParameterInvalid, s.SetScanParameter(100, 100, 4, 64, 0, 64, 48, 0, 0));
    EXPECT_EQ(ERROR_ParameterInvalid, s.SetScanParameter(100, 100, 4, 65, 0, 64, 48, 0, 0));
}

TEST_F(CTScannerTest, StartWithoutAcceptedParametersIsRefused)
{
    ASSERT_TRUE(standin.Start({}));
    {
        // None set.
        CTScanner s;
        ASSERT_TRUE(OpenEngine(s, Fast()));
        EXPECT_EQ(ERROR_ParameterInvalid, s.StartScan());
        s.Close();
    }
    {
        // The last block was refused.
        CTScanner s;
        ASSERT_TRUE(OpenEngine(s, Fast()));
        tagScanParameter good = Params(1, 4, 100, 64, 48);
        ASSERT_EQ(ERROR_None, s.SetScanParameter(&good));
        tagScanParameter bad = Params(1, 4, 100, 0, 48);
        ASSERT_EQ(ERROR_ParameterInvalid, s.SetScanParameter(&bad));
        EXPECT_EQ(ERROR_ParameterInvalid, s.StartScan());
        s.Close();
    }
    standin.Stop();
    // The device never saw a job.
    for (const auto& q : standin.Requests())
        EXPECT_NE(2u, q.message);
}

// An engine whose cancel stalls while it records the cancel, so that a
// reader on another thread runs in between.
class SlowCancelScanner : public CTScanner {
public:
    bool RecordError(int code) override
    {
        if (code == ERROR_Abortscanjob && !m_stalled.exchange(true))
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
        return CTScanner::RecordError(code);
    }

private:
    std::atomic<bool> m_stalled{false};
};

TEST_F(CTScannerTest, EveryAnswerAfterACancelIs16)
{
    std::string p1 = MakePage("cr1", 64, 48, 1);
    std::string p2 = MakePage("cr2", 64, 48, 2);
    // The scan thread waits on the device (stalled after the first chunk)
    // while the cancel is recorded, so only the reader can see the engine in
    // between.
    const std::string release = "/tmp/scanbed/cr.release";
    ASSERT_TRUE(standin.Start(
        {"--page", p1, "--page", p2, "--chunk", "500", "--hold-after-chunks", "1", "--release", release}));
    SlowCancelScanner s;
    ScanTiming t = Fast();
    t.jobTimeoutSeconds = 10;
    ASSERT_NO_FATAL_FAILURE(StartJob(s, t, Params(1, 4, 100, 64, 48)));
    std::atomic<bool> stop{false};
    std::vector<int> answers;
    std::thread reader([&] {
        std::vector<unsigned char> buf(65536);
        while (!stop.load()) {
            unsigned n = 0;
            int r = s.ReadScanData(buf.data(), static_cast<int>(buf.size()), &n);
            if (r != ERROR_None && r != ERROR_IMAGE_INFO && r != ERROR_PageEnd && r != ERROR_DataNotReady)
                answers.push_back(r);
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(ERROR_None, s.CancelScan());
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    stop.store(true);
    reader.join();
    // The device goes on, sees the cancel and ends the job.
    WriteFile(release, {});
    ASSERT_FALSE(answers.empty());
    for (int a : answers)
        EXPECT_EQ(ERROR_Abortscanjob, a);
    s.Close();
}

TEST_F(CTScannerTest, AdfStatusAfterAnEndedJobAnswersAtOnce)
{
    // A feeder job that ends without a page (mis-pick).
    ASSERT_TRUE(standin.Start({}));
    CTScanner s;
    ScanTiming t = Fast();
    t.adfDeadlineMs = 3000;
    ASSERT_NO_FATAL_FAILURE(StartJob(s, t, Params(1, 4, 100, 64, 48)));
    EXPECT_EQ(ERROR_MisPick, ReadToEnd(s));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ScanDrv_STATUS_NO_DOCS, s.GetADFStatus());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    s.Close();
}

TEST_F(CTScannerTest, FlatbedJobWithoutAPageEndsWithAnErrorAndCloses)
{
    ASSERT_TRUE(standin.Start({}));
    CTScanner s;
    ASSERT_NO_FATAL_FAILURE(StartJob(s, Fast(), Params(0, 4, 100, 64, 48)));
    EXPECT_EQ(ERROR_DeviceAbort, ReadToEnd(s));
    // Both threads have ended: Close returns.
    auto closed = std::async(std::launch::async, [&] { return s.Close(); });
    ASSERT_EQ(std::future_status::ready, closed.wait_for(std::chrono::seconds(10)));
    EXPECT_EQ(ERROR_None, closed.get());
}

}  // namespace
