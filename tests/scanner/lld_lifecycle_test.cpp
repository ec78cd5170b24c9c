// The life of a handle through libscanlld.so (dlopen), against the scanner
// stand-ins on 127.0.0.1:9200 in a private network namespace and /tmp:
// closing a handle whose job runs (the device answering the cancel, or
// ignoring it, or silent for a while), several threads reading one handle,
// reads after the job's end, a callback that reads or starts while the
// front end's reader waits, and a front end that unloads the library or
// exits while a job runs.
#include "A3StandInTest.h"
#include "ScanBed.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

using namespace scanbed;

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// What several threads reading one handle got together.
struct SharedRead {
    std::mutex m;
    uint64_t bytes = 0;
    uint64_t described = 0;  // bytes of the pages as their descriptions give them
    int infos = 0;
    int jobEnds = 0;
    int noJob = 0;  // told that no job runs any more (4)
    int other = 0;  // any other final answer
};

// After a clean end every further read reports the job's end again: 0 with
// the page-end and job-end flags and no bytes.
void ExpectEndAgain(const Lld& lld, DeviceHandle h)
{
    for (int i = 0; i < 2; ++i) {
        std::vector<UINT8> buf(4096);
        UINT32 got = 7;
        UINT8 pageEnd = 0, jobEnd = 0;
        EXPECT_EQ(0, lld.read_scan(h, buf.data(), static_cast<UINT32>(buf.size()), &got, &pageEnd, &jobEnd));
        EXPECT_EQ(0u, got);
        EXPECT_EQ(1, pageEnd);
        EXPECT_EQ(1, jobEnd);
    }
}

// Reads the handle from threads threads until each has its final answer.
void ReadFromThreads(const Lld& lld, DeviceHandle h, int threads, SharedRead& out)
{
    auto reader = [&] {
        std::vector<UINT8> buf(30000);
        const auto start = Clock::now();
        while (SecondsSince(start) < 60) {
            UINT32 got = 0;
            UINT8 pageEnd = 0, jobEnd = 0;
            const UINT8 r = lld.read_scan(h, buf.data(), static_cast<UINT32>(buf.size()), &got, &pageEnd, &jobEnd);
            std::lock_guard<std::mutex> lock(out.m);
            if (r == 243) {
                TagPageInfo info;
                memcpy(&info, buf.data(), sizeof(info));
                out.described += static_cast<uint64_t>(info.BytesPerLine) * info.Lines;
                ++out.infos;
                continue;
            }
            if (r == 0)
                out.bytes += got;
            if (r == 0 && jobEnd) {
                ++out.jobEnds;
                return;
            }
            if (r == 0 || r == 255)
                continue;
            if (r == 4)
                ++out.noJob;
            else
                ++out.other;
            return;
        }
    };
    std::vector<std::thread> t;
    for (int i = 0; i < threads; ++i)
        t.emplace_back(reader);
    for (auto& x : t)
        x.join();
}

class LldLifecycle : public ::testing::Test {
protected:
    void SetUp() override
    {
        mkdir("/tmp/scanbed", 0700);
        ASSERT_TRUE(lld.Load()) << "cannot load " << SCANLLD_PATH;
    }

    std::string MakePage(const std::string& name, int width, int height, int components, int seed)
    {
        std::string pnm = "/tmp/scanbed/" + name + (components == 1 ? ".pgm" : ".ppm");
        std::string jpg = "/tmp/scanbed/" + name + ".jpg";
        WritePnm(pnm, Pattern(width, height, components, seed), width, height, components);
        EXPECT_TRUE(MakeJpeg(pnm, jpg)) << "cjpeg failed";
        return jpg;
    }

    // Opens the stand-in as a device of the platform type and starts a
    // feeder job of grey pages of 200 x 150.
    DeviceHandle StartJob(const Lld& with, int platformType)
    {
        tagDevice dev = StandInDevice();
        dev.PlatformType = static_cast<uint8_t>(platformType);
        DeviceHandle h = nullptr;
        EXPECT_EQ(0, with.open_device(&dev, &h));
        if (h == nullptr)
            return nullptr;
        ScanParameter p = Params(1, 2, 300, 200, 150);
        EXPECT_EQ(0, with.set_scan_param(h, &p));
        EXPECT_EQ(0, with.start_scan(h));
        return h;
    }

    int Requests(unsigned message) const
    {
        int n = 0;
        for (const auto& q : standin.Requests())
            n += q.message == message ? 1 : 0;
        return n;
    }

    Lld lld;
    StandIn standin;
};

// A front end closes 0.1 s into a 300-page job: the job is cancelled (the
// device is told and ends it), the device is unlocked, Close returns (a
// Close that cut the device off would have sent no unlock) and no page is
// left in /tmp.
TEST_F(LldLifecycle, CloseDuringALongJobCancelsIt)
{
    const std::string page = MakePage("long", 200, 150, 1, 1);
    for (int type : {7, 9}) {
        SCOPED_TRACE(type);
        ASSERT_TRUE(standin.Start({"--page", page, "--repeat", "300", "--chunk", "2000", "--chunk-delay", "0.02"}));
        DeviceHandle h = StartJob(lld, type);
        ASSERT_NE(nullptr, h);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto start = Clock::now();
        EXPECT_EQ(0, lld.close_device(h));
        EXPECT_LT(SecondsSince(start), 30.0);
        standin.Stop();
        EXPECT_EQ(1, Requests(3)) << "the device is told to cancel once";
        EXPECT_EQ(1, Requests(1)) << "and unlocked";
        EXPECT_TRUE(LeftoverScanFiles().empty());
    }
}

// The device ignores the cancel and goes on sending its 300 pages: Close
// still returns after its close wait of five seconds, far within the drain
// limit of a minute (it ends the connection; no unlock can reach the
// device then).
TEST_F(LldLifecycle, CloseReturnsWhenTheDeviceIgnoresTheCancel)
{
    const std::string page = MakePage("deaf", 200, 150, 1, 2);
    for (int type : {7, 9}) {
        SCOPED_TRACE(type);
        ASSERT_TRUE(standin.Start(
            {"--page", page, "--repeat", "300", "--chunk", "2000", "--chunk-delay", "0.02", "--ignore-cancel"}));
        DeviceHandle h = StartJob(lld, type);
        ASSERT_NE(nullptr, h);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto start = Clock::now();
        EXPECT_EQ(0, lld.close_device(h));
        EXPECT_LT(SecondsSince(start), 30.0);
        standin.Stop();
        EXPECT_EQ(1, Requests(3));
        EXPECT_EQ(0, Requests(1));
        EXPECT_TRUE(LeftoverScanFiles().empty());
    }
}

// Three threads read one handle: the job's bytes reach them once in all,
// every page description once, and the job's end each of them; a further
// read reports the end again.
TEST_F(LldLifecycle, ThreadsReadingOneHandleShareTheJob)
{
    const std::string page = MakePage("shared", 200, 150, 1, 3);
    for (int type : {7, 9}) {
        SCOPED_TRACE(type);
        ASSERT_TRUE(standin.Start({"--page", page, "--repeat", "30", "--chunk", "3000"}));
        DeviceHandle h = StartJob(lld, type);
        ASSERT_NE(nullptr, h);
        SharedRead r;
        ReadFromThreads(lld, h, 3, r);
        EXPECT_EQ(3, r.jobEnds);
        EXPECT_EQ(0, r.noJob);
        EXPECT_EQ(0, r.other);
        EXPECT_EQ(30, r.infos);
        EXPECT_EQ(30u * 200u * 150u, r.described);
        EXPECT_EQ(r.described, r.bytes);
        ExpectEndAgain(lld, h);
        EXPECT_EQ(0, lld.close_device(h));
        standin.Stop();
        EXPECT_TRUE(LeftoverScanFiles().empty());
    }
}

// The device is silent for 30 s after the start of its job (a slow first
// page) and hears a cancel meanwhile. The front end closes: the device is
// told to cancel at once, answers, and is unlocked; Close returns long
// before the device would have sent anything.
TEST_F(LldLifecycle, CloseTellsASlowDeviceToCancel)
{
    const std::string page = MakePage("slow", 200, 150, 1, 6);
    for (int type : {7, 9}) {
        SCOPED_TRACE(type);
        ASSERT_TRUE(standin.Start({"--page", page, "--start-delay", "30"}));
        DeviceHandle h = StartJob(lld, type);
        ASSERT_NE(nullptr, h);
        // The job has started on the device.
        const auto wait = Clock::now();
        while (Requests(2) == 0 && SecondsSince(wait) < 20)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(1, Requests(2));
        // The engine takes the start of the job and waits for the device's
        // next message. (Should it be slower, its parser sends the cancel
        // itself: the test then passes without proving anything.)
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const auto start = Clock::now();
        EXPECT_EQ(0, lld.close_device(h));
        const double closeSeconds = SecondsSince(start);
        printf("close took %.2f s\n", closeSeconds);
        EXPECT_LT(closeSeconds, 25.0);
        standin.Stop();
        EXPECT_EQ(1, Requests(3)) << "the device is told to cancel";
        EXPECT_EQ(1, Requests(1)) << "and unlocked";
        EXPECT_TRUE(LeftoverScanFiles().empty());
    }
}

// What the callback of a front end did when it was told of the
// manual-duplex wait.
struct CallbackCalls {
    const Lld* lld = nullptr;
    DeviceHandle h = nullptr;
    std::atomic<int> readResult{-1};
    std::atomic<int> startResult{-1};
};

unsigned CallLldFromCallback(void* user, EscanNotification event, unsigned, void*)
{
    auto* calls = static_cast<CallbackCalls*>(user);
    if (event != e_NotifyDuplexWaitStart)
        return 0;
    std::vector<UINT8> buf(4096);
    UINT32 got = 0;
    UINT8 pageEnd = 0, jobEnd = 0;
    calls->readResult =
        calls->lld->read_scan(calls->h, buf.data(), static_cast<UINT32>(buf.size()), &got, &pageEnd, &jobEnd);
    calls->startResult = calls->lld->start_scan(calls->h);
    return 0;
}

// A manual-duplex job on type 10: the front end reads on its own thread,
// and its callback, told of the wait, reads the handle and starts a scan.
// The read is refused (the callback runs on the engine's scan thread, which
// the front end's reader waits for), the start changes nothing, and the
// job ends with both pages.
TEST_F(LldLifecycle, CallbackThatReadsOrStartsDoesNotHoldUpTheJob)
{
    const std::string front = MakePage("cbfront", 200, 150, 1, 7);
    const std::string back = MakePage("cbback", 200, 150, 1, 8);
    ASSERT_TRUE(standin.Start({"--page", front, "--page", back, "--manual-duplex-after", "1", "--duplex-wait", "0.3"}));
    auto setCallback =
        reinterpret_cast<UINT8 (*)(DeviceHandle, pScanCallBackFun, void*)>(dlsym(lld.lib, "lld_set_callback_fun"));
    ASSERT_NE(nullptr, setCallback);
    tagDevice dev = StandInDevice();
    dev.PlatformType = 10;
    DeviceHandle h = nullptr;
    ASSERT_EQ(0, lld.open_device(&dev, &h));
    CallbackCalls calls;
    calls.lld = &lld;
    calls.h = h;
    ASSERT_EQ(0, setCallback(h, CallLldFromCallback, &calls));
    ScanParameter p = Params(3, 2, 300, 200, 150);
    ASSERT_EQ(0, lld.set_scan_param(h, &p));
    ASSERT_EQ(0, lld.start_scan(h));
    // A reader that never returns fails the test program rather than hang
    // it.
    auto job = std::async(std::launch::async, [&] { return ReadJob(lld, h); });
    if (job.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        fprintf(stderr, "the front end's reader does not return\n");
        fflush(stderr);
        std::_Exit(1);
    }
    const JobResult r = job.get();
    EXPECT_EQ(242, r.final);
    EXPECT_EQ(2u, r.pages.size());
    EXPECT_EQ(5, calls.readResult.load());
    EXPECT_EQ(0, calls.startResult.load());
    EXPECT_EQ(0, lld.close_device(h));
    standin.Stop();
    EXPECT_TRUE(LeftoverScanFiles().empty());
}

// A front end (a child process here) unloads the library while its job
// runs, or exits without closing the handle: no crash, the process ends
// normally, and no page file stays in /tmp.
TEST_F(LldLifecycle, UnloadOrExitWhileAJobRuns)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a forked child cannot start threads under ThreadSanitizer";
#endif
    const std::string page = MakePage("unload", 200, 150, 1, 4);
    for (bool unload : {true, false}) {
        SCOPED_TRACE(unload ? "dlclose" : "exit without close");
        ASSERT_TRUE(standin.Start({"--page", page, "--repeat", "300", "--chunk", "2000", "--chunk-delay", "0.02"}));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            Lld front;
            if (!front.Load())
                _exit(3);
            DeviceHandle h = StartJob(front, 9);
            if (h == nullptr)
                _exit(4);
            // Part of the job arrives (pages wait in /tmp for the reader).
            std::vector<UINT8> buf(4096);
            UINT32 got = 0;
            UINT8 pageEnd = 0, jobEnd = 0;
            for (int i = 0; i < 3; ++i)
                front.read_scan(h, buf.data(), static_cast<UINT32>(buf.size()), &got, &pageEnd, &jobEnd);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            if (unload) {
                // Every reference of the process goes.
                dlclose(front.lib);
                front.lib = nullptr;
                dlclose(lld.lib);
                lld.lib = nullptr;
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
            }
            exit(0);
        }
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        EXPECT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(0, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        standin.Stop();
        EXPECT_TRUE(LeftoverScanFiles().empty()) << LeftoverScanFiles().size() << " files";
    }
}

using A3Lifecycle = A3StandInTest;

// Two threads read one A3 handle: together they get the job's bytes once,
// and each gets its end; a further read reports the end again.
TEST_F(A3Lifecycle, ThreadsReadingOneHandleShareTheJob)
{
    const TestPage page = MakePage("a3shared", 1240, 1300, 1, 5);
    ASSERT_TRUE(Serve({"--page", page.path + ":1240:1300:14", "--repeat", "6", "--chunk", "7000"}));
    ASSERT_NO_FATAL_FAILURE(Open(14));
    ScanParameter p = Params(1, 2, 300, 1240, 1300);
    ASSERT_EQ(0, lld.set_scan_param(h, &p));
    ASSERT_EQ(0, lld.start_scan(h));
    SharedRead r;
    ReadFromThreads(lld, h, 2, r);
    EXPECT_EQ(2, r.jobEnds);
    EXPECT_EQ(0, r.noJob);
    EXPECT_EQ(0, r.other);
    EXPECT_EQ(6, r.infos);
    EXPECT_GT(r.described, 0u);
    EXPECT_EQ(r.described, r.bytes);
    ExpectEndAgain(lld, h);
}

// The same callback on an A3 manual-duplex job: the read from inside the
// callback is refused as on the M engine, and the job ends with both
// pages.
TEST_F(A3Lifecycle, CallbackThatReadsOrStartsDoesNotHoldUpTheJob)
{
    const TestPage front = MakePage("a3cbfront", 1300, 1300, 1, 11);
    const TestPage back = MakePage("a3cbback", 1300, 1300, 1, 12);
    ASSERT_TRUE(Serve({"--page", front.path, "--page", back.path, "--manual-duplex", "--duplex-wait", "0.3"}));
    ASSERT_NO_FATAL_FAILURE(Open(14));
    auto setCallback =
        reinterpret_cast<UINT8 (*)(DeviceHandle, pScanCallBackFun, void*)>(dlsym(lld.lib, "lld_set_callback_fun"));
    ASSERT_NE(nullptr, setCallback);
    CallbackCalls calls;
    calls.lld = &lld;
    calls.h = h;
    ASSERT_EQ(0, setCallback(h, CallLldFromCallback, &calls));
    ScanParameter p = Params(3, 2, 300, 1300, 1300);
    ASSERT_EQ(0, lld.set_scan_param(h, &p));
    ASSERT_EQ(0, lld.start_scan(h));
    const JobResult r = ReadJob(lld, h, 65536);
    EXPECT_EQ(242, r.final);
    ASSERT_EQ(2u, r.pages.size());
    EXPECT_TRUE(r.pages[1].data == back.decoded);
    EXPECT_EQ(5, calls.readResult.load());
    EXPECT_EQ(0, calls.startResult.load());
}

}  // namespace
