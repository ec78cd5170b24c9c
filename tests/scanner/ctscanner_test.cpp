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
        t.sleep = [](unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms > 5 ? 5 : ms)); };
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
    ASSERT_TRUE(OpenEngine(s, Fast()));
    tagScanParameter p = Params(1, 4, 100, 200, 150);
    ASSERT_EQ(ERROR_None, s.SetScanParameter(&p));
    ASSERT_EQ(ERROR_None, s.StartScan());
    auto start = std::chrono::steady_clock::now();
    int r = ReadToEnd(s);
    EXPECT_TRUE(r == ERROR_NoConnet || r == ERROR_DeviceFail) << r;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    standin.Stop();
    EXPECT_EQ(ERROR_None, s.Close());
    EXPECT_TRUE(LeftoverPageFiles().empty());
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
    ASSERT_TRUE(OpenEngine(s, t));
    tagScanParameter p = Params(1, 4, 100, 64, 48);
    ASSERT_EQ(ERROR_None, s.SetScanParameter(&p));
    ASSERT_EQ(ERROR_None, s.StartScan());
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
    t.sleep = [&](unsigned) { ++sleeps; };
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
    ASSERT_TRUE(OpenEngine(s, Fast()));
    tagScanParameter p = Params(1, 4, 100, 64, 48);
    ASSERT_EQ(ERROR_None, s.SetScanParameter(&p));
    ASSERT_EQ(ERROR_None, s.StartScan());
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
    ASSERT_TRUE(OpenEngine(s, Fast()));
    tagScanParameter p = Params(1, 4, 100, 64, 48);
    ASSERT_EQ(ERROR_None, s.SetScanParameter(&p));
    ASSERT_EQ(ERROR_None, s.StartScan());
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
    ASSERT_TRUE(OpenEngine(s, Fast()));
    tagScanParameter p = Params(1, 4, 100, 64, 48);
    ASSERT_EQ(ERROR_None, s.SetScanParameter(&p));
    ASSERT_EQ(ERROR_None, s.StartScan());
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
    t.sleep = [now](unsigned ms) {
        now->fetch_add(ms);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    t.clock = [now] { return now->load(); };
    ASSERT_TRUE(OpenEngine(s, t));
    tagScanParameter p = Params(1, 4, 100, 64, 48);
    ASSERT_EQ(ERROR_None, s.SetScanParameter(&p));
    ASSERT_EQ(ERROR_None, s.StartScan());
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
    EXPECT_EQ(0, p.AutoSize);       // ID scan only on the flatbed
    EXPECT_EQ(0, p.Denoise);        // no denoise in colour
    EXPECT_EQ(5000, p.EdgeErase[2]);
    EXPECT_EQ(0, p.ScanDataType);
    EXPECT_EQ(24, p.BitsPerPixelOut);
    EXPECT_EQ(96u, s.GetInLength());
    EXPECT_EQ(303u, s.GetLineBytesOut());
    tagScanParameter flat = Params(0, 0, 100, 101, 50);
    flat.AutoSize = 1;
    ASSERT_EQ(ERROR_None, s.SetScanParameter(&flat));
    EXPECT_EQ(104u, flat.Width);    // rounded up to a multiple of 4
    EXPECT_EQ(1, flat.BitsPerPixelOut);
}

} // namespace
