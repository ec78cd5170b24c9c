// Careless and forking front ends against libscanlld.so (dlopen) and the
// scanner stand-ins on 127.0.0.1:9200 in a private network namespace and
// /tmp: a handle closed twice or by two threads at once, calls on a handle
// that is closed, raw access to the device while a scan runs, and a forked
// child that ends with exit() while its parent's job runs.
#include "A3StandInTest.h"
#include "ProtocolBytes.h"
#include "ScanBed.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace scanbed;

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A forked child of a test ends here: after the library's exit handlers
// and destructors (registered later, they run first), before the end-of-
// process checks of the sanitizers (registered earlier), which would count
// what the parent's threads hold as the child's leaks.
std::atomic<bool> g_forkedChild{false};

void EndForkedChild()
{
    if (g_forkedChild.load())
        _exit(0);
}

const int g_endForkedChildRegistered = std::atexit(EndForkedChild);

using RawFunction = UINT8 (*)(DeviceHandle, void*, UINT32);
using VersionFunction = UINT32 (*)();

// A message number no engine sends: the stand-in answers it with a header
// of the same number (status 3).
constexpr uint32_t kRawMessage = 20;
constexpr size_t kHeaderBytes = 32;

const char kRelease[] = "/tmp/scanbed/release";

// The functions the shared test bed does not load.
struct MoreLld {
    RawFunction cmd_read = nullptr;
    RawFunction cmd_write = nullptr;
    VersionFunction get_lld_version = nullptr;

    explicit MoreLld(const Lld& lld)
    {
        cmd_read = reinterpret_cast<RawFunction>(dlsym(lld.lib, "lld_cmd_read"));
        cmd_write = reinterpret_cast<RawFunction>(dlsym(lld.lib, "lld_cmd_write"));
        get_lld_version = reinterpret_cast<VersionFunction>(dlsym(lld.lib, "lld_get_lld_version"));
    }
};

// Every per-device function the front end has on a handle, with valid
// arguments; each answer in order.
std::vector<int> CallEverything(const Lld& lld, const MoreLld& more, DeviceHandle h)
{
    std::vector<UINT8> buf(64);
    UINT32 got = 0;
    UINT8 pageEnd = 0, jobEnd = 0, status = 0;
    ScanParameter p = Params(1, 2, 300, 200, 150);
    ScannerAbility a;
    const ProtocolBytes::Bytes request = ProtocolBytes::Header(kRawMessage);
    return {
        lld.read_scan(h, buf.data(), static_cast<UINT32>(buf.size()), &got, &pageEnd, &jobEnd),
        lld.start_scan(h),
        lld.cancel_scan(h),
        lld.get_adf_status(h, &status),
        lld.set_scan_param(h, &p),
        lld.get_scan_param(h, &p),
        lld.get_device_ability(h, &a),
        lld.set_jpegtool_path(h, "/bin/sh"),
        lld.reset_timeout(h),
        more.cmd_write(h, const_cast<uint8_t*>(request.data()), static_cast<UINT32>(request.size())),
        more.cmd_read(h, buf.data(), kHeaderBytes),
        lld.close_device(h),
    };
}

// Closes the handle twice, one close after the other or from two threads
// at once; the two answers in ascending order.
std::vector<int> CloseTwice(const Lld& lld, DeviceHandle h, bool threads)
{
    std::vector<int> results(2, -1);
    if (threads) {
        std::atomic<int> ready{0};
        std::vector<std::thread> closers;
        for (int i = 0; i < 2; ++i) {
            closers.emplace_back([&, i] {
                ready.fetch_add(1);
                while (ready.load() < 2) {
                }
                results[i] = lld.close_device(h);
            });
        }
        for (auto& t : closers)
            t.join();
    } else {
        results[0] = lld.close_device(h);
        results[1] = lld.close_device(h);
    }
    std::sort(results.begin(), results.end());
    return results;
}

class LldHandles : public ::testing::Test {
protected:
    void SetUp() override
    {
        mkdir("/tmp/scanbed", 0700);
        unlink(kRelease);
        ASSERT_TRUE(lld.Load()) << "cannot load " << SCANLLD_PATH;
        more.reset(new MoreLld(lld));
        ASSERT_NE(nullptr, more->cmd_read);
        ASSERT_NE(nullptr, more->cmd_write);
        ASSERT_NE(nullptr, more->get_lld_version);
    }

    void TearDown() override { unlink(kRelease); }

    // Opens the stand-in as a device of the platform type.
    DeviceHandle Open(int platformType)
    {
        tagDevice dev = StandInDevice();
        dev.PlatformType = static_cast<uint8_t>(platformType);
        DeviceHandle h = nullptr;
        EXPECT_EQ(0, lld.open_device(&dev, &h));
        return h;
    }

    // Starts a feeder job of grey pages of 200 x 150 on an open handle.
    void Start(DeviceHandle h)
    {
        ScanParameter p = Params(1, 2, 300, 200, 150);
        EXPECT_EQ(0, lld.set_scan_param(h, &p));
        EXPECT_EQ(0, lld.start_scan(h));
    }

    int Requests(unsigned message) const
    {
        int n = 0;
        for (const auto& q : standin.Requests())
            n += q.message == message ? 1 : 0;
        return n;
    }

    // Reads until the job's first page description; false when none came.
    bool FirstPageDescribed(DeviceHandle h)
    {
        std::vector<UINT8> buf(65536);
        const auto start = Clock::now();
        while (SecondsSince(start) < 30) {
            UINT32 got = 0;
            UINT8 pageEnd = 0, jobEnd = 0;
            const UINT8 r = lld.read_scan(h, buf.data(), static_cast<UINT32>(buf.size()), &got, &pageEnd, &jobEnd);
            if (r == 243)
                return true;
            if ((r != 0 && r != 255) || jobEnd)
                return false;
        }
        return false;
    }

    // A raw exchange with the device: the request kRawMessage and its reply.
    void RawExchange(DeviceHandle h)
    {
        ProtocolBytes::Bytes request = ProtocolBytes::Header(kRawMessage);
        EXPECT_EQ(0, more->cmd_write(h, request.data(), static_cast<UINT32>(request.size())));
        ProtocolBytes::Bytes reply(kHeaderBytes, 0);
        EXPECT_EQ(0, more->cmd_read(h, reply.data(), kHeaderBytes));
        EXPECT_EQ(ProtocolBytes::kCookie, ProtocolBytes::WordAt(reply, 0));
        EXPECT_EQ(kRawMessage, ProtocolBytes::WordAt(reply, 4));
    }

    // Every page of the job is the stand-in's page as djpeg decodes it.
    static void ExpectAllPages(const JobResult& r, const TestPage& page, size_t pages)
    {
        EXPECT_EQ(242, r.final);
        ASSERT_EQ(pages, r.pages.size());
        for (size_t i = 0; i < pages; ++i) {
            EXPECT_EQ(static_cast<unsigned>(page.width), r.pages[i].info.Width) << "page " << i;
            EXPECT_EQ(static_cast<unsigned>(page.height), r.pages[i].info.Lines) << "page " << i;
            EXPECT_TRUE(r.pages[i].data == page.decoded) << "page " << i << " differs from djpeg";
        }
    }

    Lld lld;
    std::unique_ptr<MoreLld> more;
    StandIn standin;
};

// A handle closed twice, one after the other or by two threads at once,
// with no job or with a job running: one close closes it (the job is
// cancelled), every other close gets 1 (no connection: the handle names no
// open device, as a NULL one does) and touches nothing; so does every other
// call on the closed handle.
TEST_F(LldHandles, ClosingTwiceOrFromTwoThreads)
{
    const TestPage page = MakePage("twice", 200, 150, 1, 1);
    for (int type : {7, 9}) {
        for (bool job : {false, true}) {
            for (bool threads : {false, true}) {
                SCOPED_TRACE(std::to_string(type) + (job ? " job" : " idle") + (threads ? " threads" : " serial"));
                ASSERT_TRUE(standin.Start(
                    {"--page", page.path, "--repeat", "300", "--chunk", "2000", "--chunk-delay", "0.02"}));
                DeviceHandle h = Open(type);
                ASSERT_NE(nullptr, h);
                if (job) {
                    Start(h);
                    // The job is under way once its first page is described.
                    ASSERT_TRUE(FirstPageDescribed(h));
                }
                EXPECT_EQ((std::vector<int>{0, 1}), CloseTwice(lld, h, threads));
                EXPECT_EQ(std::vector<int>(12, 1), CallEverything(lld, *more, h));
                standin.Stop();
                EXPECT_EQ(job ? 1 : 0, Requests(3)) << "a running job is cancelled once";
                EXPECT_EQ(0, Requests(kRawMessage)) << "nothing reaches the device through the closed handle";
                EXPECT_TRUE(LeftoverScanFiles().empty());
            }
        }
    }
}

// Raw access during a scan would take bytes out of the job's stream: it is
// refused with 4 from the job's start to the end of its exchanges with the
// device, and works before and after. The job delivers every page.
TEST_F(LldHandles, RawAccessIsRefusedWhileAScanRuns)
{
    const TestPage page = MakePage("raw", 200, 150, 1, 2);
    for (int type : {7, 9}) {
        SCOPED_TRACE(type);
        unlink(kRelease);
        // The device stalls after its second chunk until the test lets it
        // go on: the scan runs for certain meanwhile.
        ASSERT_TRUE(standin.Start({"--page", page.path, "--repeat", "5", "--chunk", "1000", "--hold-after-chunks", "2",
                                   "--release", kRelease}));
        DeviceHandle h = Open(type);
        ASSERT_NE(nullptr, h);
        RawExchange(h);
        Start(h);
        ProtocolBytes::Bytes request = ProtocolBytes::Header(kRawMessage);
        ProtocolBytes::Bytes reply(kHeaderBytes, 0);
        EXPECT_EQ(4, more->cmd_read(h, reply.data(), kHeaderBytes));
        EXPECT_EQ(4, more->cmd_write(h, request.data(), static_cast<UINT32>(request.size())));
        WriteFile(kRelease, {});
        const JobResult r = ReadJob(lld, h);
        ExpectAllPages(r, page, 5);
        // After the job's end the scan thread still unlocks the device;
        // raw access works once it has ended.
        const auto start = Clock::now();
        UINT8 after = 4;
        while (after == 4 && SecondsSince(start) < 30) {
            after = more->cmd_write(h, request.data(), static_cast<UINT32>(request.size()));
            if (after == 4)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(0, after);
        EXPECT_EQ(0, more->cmd_read(h, reply.data(), kHeaderBytes));
        EXPECT_EQ(kRawMessage, ProtocolBytes::WordAt(reply, 4));
        EXPECT_EQ(0, lld.close_device(h));
        standin.Stop();
        EXPECT_EQ(2, Requests(kRawMessage)) << "before and after the job only";
        EXPECT_TRUE(LeftoverScanFiles().empty());
    }
}

// Waits up to limit seconds for the child's end; kills it when it does not
// end. The child's exit status, or -1 when it had to be killed.
int WaitForChild(pid_t child, double limit, double& took)
{
    const auto start = Clock::now();
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(child, &status, WNOHANG);
        took = SecondsSince(start);
        if (r == child)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        if (r < 0 || took > limit) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// A front end forks while its job runs (a daemonising front end, an exec
// that failed) and the child ends with exit(): the child inherited the open
// handle but leaves it alone. It exits at once (it neither waits for the
// job nor for a lock another thread of the parent held at the fork), and
// the parent's job goes on over the same connection and page files to its
// last page and its end.
TEST_F(LldHandles, ForkedChildExitLeavesTheParentsJobAlone)
{
    ASSERT_EQ(0, g_endForkedChildRegistered);
    const TestPage page = MakePage("fork", 200, 150, 1, 3);
    for (int type : {7, 9}) {
        SCOPED_TRACE(type);
        unlink(kRelease);
        ASSERT_TRUE(standin.Start({"--page", page.path, "--repeat", "30", "--chunk", "1000", "--hold-after-chunks", "6",
                                   "--release", kRelease}));
        DeviceHandle h = Open(type);
        ASSERT_NE(nullptr, h);
        Start(h);
        // A thread of the front end logs through the library all the time,
        // so that its log lock is often held at a fork.
        std::atomic<bool> logging{true};
        std::thread logger([&] {
            while (logging.load())
                more->get_lld_version();
        });
        for (int i = 0; i < 3; ++i) {
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                g_forkedChild.store(true);
                exit(0);
            }
            double took = 0;
            EXPECT_EQ(0, WaitForChild(child, 30.0, took)) << "child " << i << " after " << took << " s";
        }
        logging.store(false);
        logger.join();
        const Bytes log = ReadFile("/tmp/scanlld_debug.log");
        EXPECT_EQ(std::string::npos, std::string(log.begin(), log.end()).find("left open at exit"))
            << "a child wrote of its parent's handle";
        WriteFile(kRelease, {});
        const JobResult r = ReadJob(lld, h);
        ExpectAllPages(r, page, 30);
        EXPECT_EQ(0, lld.close_device(h));
        standin.Stop();
        EXPECT_EQ(0, Requests(3)) << "nobody cancelled the job";
        EXPECT_TRUE(LeftoverScanFiles().empty());
    }
}

using A3Handles = A3StandInTest;

// The same for the A3 engine: closing twice, or from two threads at once,
// while a job runs; raw access is refused during the job.
TEST_F(A3Handles, ClosingTwiceOrFromTwoThreadsAndRawAccessDuringAScan)
{
    MoreLld more(lld);
    const TestPage page = MakePage("a3twice", 1240, 1300, 1, 4);
    for (bool threads : {false, true}) {
        SCOPED_TRACE(threads ? "threads" : "serial");
        ASSERT_TRUE(Serve(
            {"--page", page.path + ":1240:1300:14", "--repeat", "40", "--chunk", "7000", "--chunk-delay", "0.02"}));
        ASSERT_NO_FATAL_FAILURE(Open(14));
        ScanParameter p = Params(1, 2, 300, 1240, 1300);
        ASSERT_EQ(0, lld.set_scan_param(h, &p));
        ASSERT_EQ(0, lld.start_scan(h));
        std::vector<UINT8> buf(kHeaderBytes);
        EXPECT_EQ(4, more.cmd_read(h, buf.data(), kHeaderBytes));
        EXPECT_EQ(4, more.cmd_write(h, buf.data(), kHeaderBytes));
        EXPECT_EQ((std::vector<int>{0, 1}), CloseTwice(lld, h, threads));
        EXPECT_EQ(std::vector<int>(12, 1), CallEverything(lld, more, h));
        h = nullptr;
        EXPECT_TRUE(LeftoverScanFiles().empty());
    }
}

}  // namespace
