// The life of a job on the standard engine (CTScanner) and the M-family
// engine (CTScanner_M), in-process against a scripted device on a fake
// stream whose clock is the test's: the drain after a cancel ends at its
// limit, closing a handle cancels its running job (telling the device at
// once) and returns in bounded time even when the device ignores the
// cancel, closing stops the data path, the manual-duplex wait has a limit
// of its own, a callback that reads or starts does not hold up the job, and
// several threads reading one handle get each piece of the job once and its
// end each. Runs with a private /tmp.
#include "CTScanner.h"
#include "CTScanner_M.h"
#include "ScanParams.h"

#include "FakeStream.h"
#include "ProtocolBytes.h"
#include "ResultCodes.h"
#include "ScanPageFiles.h"
#include "ScanProtocolTypes.h"
#include "TestJpeg.h"
#include "tagDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace ProtocolBytes;

// One grey page of the M-family devices: sheet, page, one chunk, ends.
Bytes GreyPage(uint32_t width, uint32_t lines, int seed)
{
    Bytes b = Messages({e_StartSheet, e_StartPage});
    Append(b, ImageData(2, 0, lines, 1, width, Grey(width, lines, seed)));
    Append(b, Messages({e_EndPage, e_EndSheet}));
    return b;
}

// One grey JPEG page, the standard engine's form.
Bytes JpegPage(uint32_t width, uint32_t lines, int seed)
{
    const Bytes jpeg = TestJpeg::Encode(TestJpeg::Pattern(static_cast<int>(width), static_cast<int>(lines), 1, seed),
                                        static_cast<int>(width), static_cast<int>(lines), 1);
    Bytes b = Messages({e_StartSheet, e_StartPage});
    Append(b, ImageData(SCAN_DATA_TYPE_JPEG, 0, lines, 1, width, jpeg));
    Append(b, Messages({e_EndPage, e_EndSheet}));
    return b;
}

// The engine's clock, moved by the engine's own sleeps and by the device's
// reads (a device that sends takes time, one that is silent makes the read
// wait for its time-out).
struct TestClock {
    std::atomic<uint64_t> ms{1000000};

    ScanTiming Timing()
    {
        ScanTiming t;
        t.clock.sleep = [this](unsigned m) {
            ms += m;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        };
        t.clock.tickMs = [this] { return ms.load(); };
        t.pollMs = 20;
        return t;
    }
};

// A device on a fake stream. Reads wait for the device's bytes; when the
// queue runs dry, the device may add more (refill: a device that goes on
// sending), or the read times out on the engine's clock (timeoutWhenDry: a
// silent device read in polls), or it waits until the test hangs up or the
// engine ends the connection.
class DeviceStream : public FakeStream {
public:
    DeviceStream(TestClock& clock, std::atomic<bool>& aborted) : m_clock(clock), m_aborted(aborted) {}

    void Feed(const Bytes& bytes)
    {
        QueueRead(bytes);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_cv.notify_all();
    }
    void HangUp()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_hungUp = true;
        m_cv.notify_all();
    }
    void Abort() override
    {
        FakeStream::Abort();
        m_aborted.store(true);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_cv.notify_all();
    }
    unsigned int Read(char* buffer, unsigned int length, unsigned int* count) override
    {
        reads++;
        m_clock.ms += readCostMs;
        for (;;) {
            if (Aborted() || PendingReadBytes() >= length)
                break;
            bool refilled = false;
            {
                // A refill runs to its end before the device's next answer
                // (SetRefill waits for it): nothing it adds comes after the
                // answer to a cancel.
                std::lock_guard<std::mutex> refill(m_refillMutex);
                std::function<void(DeviceStream&)> more;
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    more = m_refill;
                }
                if (more) {
                    more(*this);
                    refilled = true;
                }
            }
            if (refilled && PendingReadBytes() >= length)
                break;
            if (timeoutWhenDry.load()) {
                // The read's time-out passes; the device stays silent.
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                m_clock.ms += static_cast<uint64_t>(CurrentTimeout()) * 1000;
                if (count != nullptr)
                    *count = 0;
                return 2;
            }
            std::unique_lock<std::mutex> lock(m_mutex);
            if (m_hungUp)
                break;
            m_cv.wait_for(lock, std::chrono::milliseconds(20));
        }
        return FakeStream::Read(buffer, length, count);
    }
    using FakeStream::Read;

    void SetRefill(std::function<void(DeviceStream&)> f)
    {
        std::lock_guard<std::mutex> refill(m_refillMutex);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_refill = std::move(f);
    }

    std::atomic<bool> timeoutWhenDry{false};
    std::atomic<unsigned> reads{0};
    unsigned readCostMs = 0;

private:
    TestClock& m_clock;
    std::atomic<bool>& m_aborted;
    std::mutex m_mutex;
    std::mutex m_refillMutex;  // held while a refill runs
    std::condition_variable m_cv;
    bool m_hungUp = false;
    std::function<void(DeviceStream&)> m_refill;
};

// The device side of a job: answers the preamble and, at the start
// request, sends the job. It answers a cancel with an abort unless told to
// ignore it.
struct Device {
    DeviceStream* stream = nullptr;  // owned by the engine
    Bytes job;
    bool ignoreCancel = false;
    std::atomic<int> cancels{0};
    std::atomic<int> unlocks{0};
    std::atomic<int> unlocksAfterCancel{0};
    std::atomic<bool> started{false};  // the start request came
    std::atomic<bool> aborted{false};  // the engine ended the connection
    TestClock* clock = nullptr;
    std::atomic<uint64_t> cancelAtMs{0};  // the engine's clock at the first cancel
    std::function<void(DeviceStream&)> refill;
    unsigned readCostMs = 0;

    void Attach(DeviceStream* s)
    {
        stream = s;
        s->SetRefill(refill);
        s->readCostMs = readCostMs;
        s->SetResponder([this](FakeStream& f, const Bytes& out) { Answer(static_cast<DeviceStream&>(f), out); });
    }
    void Answer(DeviceStream& s, const Bytes& out)
    {
        const uint32_t message = MessageOf(out);
        if (message == kNotARequest)
            return;
        switch (message) {
        case e_CancelScanJob:
            if (cancels++ == 0 && clock != nullptr)
                cancelAtMs.store(clock->ms.load());
            if (!ignoreCancel) {
                s.SetRefill(nullptr);
                s.Feed(Header(e_AbortScanJob));
            }
            return;
        case e_UnlockScanner:
            ++unlocks;
            if (cancels.load() > 0)
                ++unlocksAfterCancel;
            s.Feed(Header(message));
            return;
        case e_GetScanJobSettings: {
            Bytes r = Header(message);
            Append(r, SettingsBlock(1400, 853));
            s.Feed(r);
            return;
        }
        case e_GetADFPaperStatus:
            s.Feed(Header(message, 0, 1));
            return;
        case e_StartScanJob: {
            Bytes r = Header(message);
            Append(r, StartJobMessage(SettingsBlock(1400, 853)));
            Append(r, job);
            started.store(true);
            s.Feed(r);
            return;
        }
        default:
            s.Feed(Header(message));
        }
    }
};

// Runs fn; when it has not returned within seconds of real time, the device
// hangs up (so that the test ends) and the test fails.
bool ReturnsWithin(int seconds, Device& device, const std::function<void()>& fn)
{
    auto done = std::async(std::launch::async, fn);
    if (done.wait_for(std::chrono::seconds(seconds)) == std::future_status::ready)
        return true;
    if (device.stream != nullptr) {
        device.stream->SetRefill(nullptr);
        device.stream->timeoutWhenDry.store(false);
        device.stream->HangUp();
    }
    if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        fprintf(stderr, "the engine does not return even after the device hung up\n");
        fflush(stderr);
        std::_Exit(1);
    }
    return false;
}

// Waits until cond holds (or real seconds pass); whether it holds.
bool WaitUntil(const std::function<bool()>& cond, int seconds = 20)
{
    const auto start = std::chrono::steady_clock::now();
    while (!cond()) {
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(seconds))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class CScanEngineTest : public ::testing::Test {
protected:
    std::unique_ptr<CScanEngine> Make(int platformType) { return Make(platformType, device); }
    std::unique_ptr<CScanEngine> Make(int platformType, Device& device,
                                      const std::function<void(ScanTiming&)>& adjust = nullptr)
    {
        std::unique_ptr<CScanEngine> e;
        if (platformType == 7)
            e.reset(new CTScanner());
        else
            e.reset(new CTScanner_M());
        Open(e.get(), platformType, device, adjust);
        return e;
    }
    // Opens an engine made by the test on the device.
    void Open(CScanEngine* e, int platformType, Device& device, const std::function<void(ScanTiming&)>& adjust)
    {
        ScanTiming timing = clock.Timing();
        if (adjust)
            adjust(timing);
        e->SetTiming(timing);
        device.clock = &clock;
        e->SetStreamFactory([this, &device](bool) {
            auto* s = new DeviceStream(clock, device.aborted);
            device.Attach(s);
            return s;
        });
        tagDevice dev;
        memset(&dev, 0, sizeof(dev));
        dev.ConnectType = ZRL_CONNECT_USB;
        dev.PlatformType = static_cast<uint8_t>(platformType);
        dev.VID = 0x1D6B;
        dev.PID = 0x0FFF;
        EXPECT_EQ(ERROR_None, e->Open(&dev));
    }

    // Reads until the job's last answer (or real seconds pass).
    static int ReadToEnd(CScanEngine& e, std::vector<Bytes>* pages = nullptr, int seconds = 20)
    {
        std::vector<unsigned char> buf(1 << 16);
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(seconds)) {
            unsigned n = 0;
            const int r = e.ReadScanData(buf.data(), static_cast<int>(buf.size()), &n);
            if (r == ERROR_IMAGE_INFO) {
                if (pages != nullptr)
                    pages->emplace_back();
                continue;
            }
            if (pages != nullptr && !pages->empty() && n > 0 &&
                (r == ERROR_None || r == ERROR_PageEnd || r == ERROR_JobEnd))
                pages->back().insert(pages->back().end(), buf.begin(), buf.begin() + n);
            if (r == ERROR_None || r == ERROR_PageEnd || r == ERROR_DataNotReady)
                continue;
            return r;
        }
        return -1;
    }

    TestClock clock;
    Device device;
};

// A page the engine refuses (its chunk claims more lines than the job's
// pages have) is ended on the device with a cancel; the device ignores it
// and keeps sending. What it sends is thrown away for the drain limit of
// the engine's clock, then the connection is ended: the job's threads end
// by themselves and the front end keeps the refusal's code.
TEST_F(CScanEngineTest, DrainAfterARefusedPageEndsAtItsLimit)
{
    const uint32_t width = 40, lines = 30;
    device.job = Messages({e_StartSheet, e_StartPage});
    // A chunk of 4000 lines in a job of 30-line pages.
    Append(device.job, ImageData(2, 0, 4000, 1, width, Grey(width, 2, 1)));
    device.ignoreCancel = true;
    device.readCostMs = 50;
    // Page data, for ever.
    device.refill = [](DeviceStream& s) { s.Feed(ImageData(2, 0, 2, 1, 40, Grey(40, 2, 2))); };
    auto e = Make(9);
    tagScanParameter p = MakeScanParams<tagScanParameter>(1, 2, 300, width, lines);
    ASSERT_EQ(ERROR_None, e->SetScanParameter(&p));
    ASSERT_EQ(ERROR_None, e->StartScan());
    EXPECT_EQ(ERROR_BadResponse, ReadToEnd(*e));
    // The connection ends without a Close.
    const auto start = std::chrono::steady_clock::now();
    while (!device.aborted.load() && std::chrono::steady_clock::now() - start < std::chrono::seconds(60))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(device.aborted.load()) << "the device was read for ever";
    const uint64_t drained = clock.ms.load() - device.cancelAtMs.load();
    EXPECT_GE(drained, 60000u) << "the drain lasted its limit";
    EXPECT_LT(drained, 62000u);
    EXPECT_EQ(1, device.cancels.load());
    EXPECT_TRUE(ReturnsWithin(60, device, [&] { e->Close(); }));
    // No unlock could reach the device after the connection ended.
    EXPECT_EQ(0, device.unlocksAfterCancel.load());
    EXPECT_TRUE(LeftoverScanFiles().empty());
}

// Closing a handle once a long job has started: the job is cancelled first
// (the device is told once and answers), the threads end, the device is
// unlocked, and Close returns without waiting for the pages nobody reads.
// The close wait is out of reach: only the device's answer ends the job.
TEST_F(CScanEngineTest, CloseCancelsTheRunningJob)
{
    for (int type : {7, 9}) {
        SCOPED_TRACE(type);
        Device device;
        // Pages, for ever (until the device is told to cancel).
        const Bytes page = type == 7 ? JpegPage(40, 30, 3) : GreyPage(40, 30, 3);
        device.refill = [page](DeviceStream& s) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            s.Feed(page);
        };
        auto e = Make(type, device, [](ScanTiming& t) { t.closeWaitMs = UINT64_MAX / 4; });
        tagScanParameter p = MakeScanParams<tagScanParameter>(1, 2, 300, 40, 30);
        ASSERT_EQ(ERROR_None, e->SetScanParameter(&p));
        ASSERT_EQ(ERROR_None, e->StartScan());
        ASSERT_TRUE(WaitUntil([&] { return device.started.load(); }));
        EXPECT_TRUE(ReturnsWithin(60, device, [&] { e->Close(); }));
        EXPECT_EQ(1, device.cancels.load());
        EXPECT_EQ(1, device.unlocksAfterCancel.load()) << "the device is unlocked after the cancel";
        EXPECT_FALSE(device.aborted.load());
        EXPECT_TRUE(LeftoverScanFiles().empty());
    }
}

// The device ignores the cancel of a closed handle: in the middle of a
// page (it stalls), or during a manual-duplex wait (it stays silent). Close
// tells it to cancel at once, gives the job its close wait on the engine's
// clock, then ends the connection, and returns; no unlock reaches the
// device. Close comes once the device has sent everything it will send (an
// event, not a pause), and the real-time bound only catches a Close that
// never returns.
TEST_F(CScanEngineTest, CloseReturnsWhenTheDeviceIgnoresTheCancel)
{
    struct Case {
        const char* what;
        int type;
        int scanSrc;
        bool duplexWait;
    } cases[] = {
        {"standard engine, stalled page", 7, 1, false},
        {"M engine, stalled page", 9, 1, false},
        {"M engine, manual-duplex wait", 9, 3, true},
    };
    const uint64_t closeWaitMs = 1000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Device device;
        device.ignoreCancel = true;
        if (c.duplexWait) {
            device.job = GreyPage(40, 30, 4);
            Append(device.job, Header(e_StartMannalDuplexWait));
        } else {
            device.job = Messages({e_StartSheet, e_StartPage});
            Append(device.job, ImageData(2, 0, 10, 1, 40, Grey(40, 10, 5)));
        }
        // The job's other limits are out of reach: only the close's own wait
        // may end it. (The silent device's polls move the clock much faster
        // than the close's wait steps; on a busy machine they reached the
        // drain or duplex-wait limit first, and that job ended by itself.)
        auto e = Make(c.type, device, [&](ScanTiming& t) {
            t.drainLimitMs = UINT64_MAX / 4;
            t.duplexWaitLimitMs = UINT64_MAX / 4;
            t.dataAdjDeadlineMs = UINT64_MAX / 4;
            t.closeWaitMs = closeWaitMs;
        });
        if (c.duplexWait)
            device.stream->timeoutWhenDry.store(true);
        tagScanParameter p = MakeScanParams<tagScanParameter>(c.scanSrc, 2, 300, 40, 30);
        ASSERT_EQ(ERROR_None, e->SetScanParameter(&p));
        ASSERT_EQ(ERROR_None, e->StartScan());
        ASSERT_TRUE(WaitUntil([&] { return device.started.load() && device.stream->PendingReadBytes() == 0; }));
        const uint64_t closedAt = clock.ms.load();
        EXPECT_TRUE(ReturnsWithin(60, device, [&] { e->Close(); }));
        EXPECT_TRUE(device.aborted.load());
        EXPECT_EQ(1, device.cancels.load());
        EXPECT_GE(clock.ms.load() - closedAt, closeWaitMs);
        EXPECT_LE(clock.ms.load() - closedAt, 60000u);
        EXPECT_EQ(0, device.unlocksAfterCancel.load());
        EXPECT_TRUE(LeftoverScanFiles().empty());
    }
}

// A device that is silent for long within its job (a slow page) and answers
// a cancel: Close tells it to cancel at once, before its close wait begins,
// and waits for the device's answer and the unlock, however long the close
// wait would be. Without the cancel from the closing thread the device
// would never hear of it: the scan thread waits for its next message.
TEST_F(CScanEngineTest, CloseTellsASilentDeviceToCancelAtOnce)
{
    for (int type : {7, 9}) {
        SCOPED_TRACE(type);
        Device device;
        device.job = Messages({e_StartSheet, e_StartPage});
        auto e = Make(type, device, [](ScanTiming& t) { t.closeWaitMs = UINT64_MAX / 4; });
        tagScanParameter p = MakeScanParams<tagScanParameter>(1, 2, 300, 40, 30);
        ASSERT_EQ(ERROR_None, e->SetScanParameter(&p));
        ASSERT_EQ(ERROR_None, e->StartScan());
        ASSERT_TRUE(WaitUntil([&] { return device.started.load() && device.stream->PendingReadBytes() == 0; }));
        const uint64_t closedAt = clock.ms.load();
        EXPECT_TRUE(ReturnsWithin(60, device, [&] { EXPECT_EQ(ERROR_None, e->Close()); }));
        EXPECT_EQ(1, device.cancels.load());
        // Before the close's first wait step (which moves the clock).
        EXPECT_LT(device.cancelAtMs.load() - closedAt, clock.Timing().pollMs);
        EXPECT_EQ(1, device.unlocksAfterCancel.load());
        EXPECT_FALSE(device.aborted.load());
        EXPECT_TRUE(LeftoverScanFiles().empty());
    }
}

// The data path of an engine stops at its first page until the engine says
// that it must stop (or real seconds pass).
template <class Engine>
class HeldAtFirstChunk : public Engine {
public:
    std::atomic<bool> held{false};

protected:
    bool OnChunk(const ScanChunkRecord& rec, unsigned char* data, unsigned n, bool pageEnd, unsigned pageNo) override
    {
        if (!m_done) {
            m_done = true;
            held.store(true);
            const auto start = std::chrono::steady_clock::now();
            while (!this->DataPathMustStop() && std::chrono::steady_clock::now() - start < std::chrono::seconds(30))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return Engine::OnChunk(rec, data, n, pageEnd, pageNo);
    }

private:
    bool m_done = false;
};

// The device has sent its whole job of 80 pages and its end, and has been
// unlocked; the front end read nothing and closes. Close stops the data
// path: the pages nobody will read are not decoded, fitted and written
// (the data path is held in its first page until it is told to stop), and
// no page file stays.
TEST_F(CScanEngineTest, CloseAfterTheDevicesEndStopsTheDataPath)
{
    const int kPages = 80;
    for (int type : {7, 9}) {
        SCOPED_TRACE(type);
        Device device;
        for (int i = 0; i < kPages; ++i)
            Append(device.job, type == 7 ? JpegPage(40, 30, i) : GreyPage(40, 30, i));
        Append(device.job, Header(e_EndJob));
        std::unique_ptr<CScanEngine> e;
        std::atomic<bool>* held = nullptr;
        if (type == 7) {
            auto* x = new HeldAtFirstChunk<CTScanner>();
            held = &x->held;
            e.reset(x);
        } else {
            auto* x = new HeldAtFirstChunk<CTScanner_M>();
            held = &x->held;
            e.reset(x);
        }
        Open(e.get(), type, device, nullptr);
        tagScanParameter p = MakeScanParams<tagScanParameter>(1, 2, 300, 40, 30);
        ASSERT_EQ(ERROR_None, e->SetScanParameter(&p));
        ASSERT_EQ(ERROR_None, e->StartScan());
        ASSERT_TRUE(WaitUntil([&] { return device.unlocks.load() == 1 && held->load(); }));
        EXPECT_TRUE(ReturnsWithin(60, device, [&] { EXPECT_EQ(ERROR_None, e->Close()); }));
        EXPECT_LE(e->GetPageNum(), 1u) << "pages made after the close";
        EXPECT_EQ(0, device.cancels.load()) << "the device's job had ended";
        EXPECT_EQ(1, device.unlocks.load());
        EXPECT_FALSE(device.aborted.load());
        EXPECT_TRUE(LeftoverScanFiles().empty());
    }
}

// What the front end's callback did when it was told of the manual-duplex
// wait.
struct CallbackCalls {
    CScanEngine* engine = nullptr;
    std::atomic<int> readResult{-1};
    std::atomic<int> startResult{-1};
};

unsigned CallEngineFromCallback(void* user, EscanNotification event, unsigned, void*)
{
    auto* calls = static_cast<CallbackCalls*>(user);
    if (event != e_NotifyDuplexWaitStart)
        return 0;
    // The front end's reader has read the front page and waits in the
    // engine for the next one.
    WaitUntil([&] { return calls->engine->GetReadPages() >= 1; });
    unsigned n = 0;
    unsigned char buf[256];
    calls->readResult.store(calls->engine->ReadScanData(buf, sizeof(buf), &n));
    calls->startResult.store(calls->engine->StartScan());
    return 0;
}

// A manual-duplex job on type 10 whose callback, told of the wait, reads
// the handle and starts a scan while the front end's reader waits for the
// back page: the read is refused at once (the callback runs on the scan
// thread, which the reader waits for), the start is the no-op of a running
// job, and the job goes on to its back page and its end.
TEST_F(CScanEngineTest, CallbackThatReadsOrStartsDoesNotHoldUpTheJob)
{
    const uint32_t width = 40, lines = 30;
    device.job = GreyPage(width, lines, 21);
    Append(device.job, Messages({e_StartMannalDuplexWait, e_EndMannalDuplexWait}));
    Append(device.job, GreyPage(width, lines, 22));
    Append(device.job, Header(e_EndJob));
    auto e = Make(10);
    CallbackCalls calls;
    calls.engine = e.get();
    ASSERT_EQ(ERROR_None, e->SetScanCallBackFun(CallEngineFromCallback, &calls));
    tagScanParameter p = MakeScanParams<tagScanParameter>(3, 2, 300, width, lines);
    ASSERT_EQ(ERROR_None, e->SetScanParameter(&p));
    ASSERT_EQ(ERROR_None, e->StartScan());
    std::vector<Bytes> pages;
    int final = -1;
    EXPECT_TRUE(ReturnsWithin(60, device, [&] { final = ReadToEnd(*e, &pages, 50); }));
    EXPECT_EQ(ERROR_JobEnd, final);
    ASSERT_EQ(2u, pages.size());
    EXPECT_EQ(Grey(width, lines, 21), pages[0]);
    const Bytes back = Grey(width, lines, 22);
    EXPECT_EQ(Bytes(back.rbegin(), back.rend()), pages[1]);  // grey: 180 degrees
    EXPECT_EQ(ScanDrv_STATUS_DEVICE_BUSY, calls.readResult.load());
    EXPECT_EQ(ERROR_None, calls.startResult.load());
    EXPECT_EQ(ERROR_None, e->Close());
    EXPECT_TRUE(LeftoverScanFiles().empty());
}

// Nobody turns the stack: after the wait's limit (ten minutes of the
// engine's clock, read in polls of a second) the job ends as busy, the
// device is told to end its job and is unlocked; the front page was read.
TEST_F(CScanEngineTest, ManualDuplexWaitHasALimit)
{
    const uint32_t width = 40, lines = 30;
    device.job = GreyPage(width, lines, 6);
    Append(device.job, Header(e_StartMannalDuplexWait));
    auto e = Make(9);
    tagScanParameter p = MakeScanParams<tagScanParameter>(3, 2, 300, width, lines);
    ASSERT_EQ(ERROR_None, e->SetScanParameter(&p));
    const uint64_t startedAt = clock.ms.load();
    ASSERT_EQ(ERROR_None, e->StartScan());
    // The front page is read first (the reader then waits in the engine for
    // the next page); then the wait's polls time out.
    std::thread user([&] {
        const auto start = std::chrono::steady_clock::now();
        while (e->GetReadPages() < 1 && std::chrono::steady_clock::now() - start < std::chrono::seconds(60))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        device.stream->timeoutWhenDry.store(true);
    });
    std::vector<Bytes> pages;
    int final = -1;
    EXPECT_TRUE(ReturnsWithin(60, device, [&] { final = ReadToEnd(*e, &pages, 50); }));
    user.join();
    EXPECT_EQ(ScanDrv_STATUS_DEVICE_BUSY, final);
    ASSERT_EQ(1u, pages.size());
    EXPECT_EQ(Grey(width, lines, 6), pages[0]);
    const uint64_t limit = ScanTiming().duplexWaitLimitMs;
    EXPECT_EQ(600000u, limit);
    EXPECT_GE(clock.ms.load() - startedAt, limit);
    EXPECT_LT(clock.ms.load() - startedAt, limit + 100000u);
    EXPECT_TRUE(ReturnsWithin(60, device, [&] { e->Close(); }));
    EXPECT_EQ(1, device.cancels.load());
    EXPECT_EQ(1, device.unlocksAfterCancel.load());
}

// Three threads read one handle of a 40-page job: every byte of every page
// reaches one of them, in order, and the job's end reaches each of them (a
// job that ended stays ended for every reader). A further StartScan (no
// second job) does not change that.
TEST_F(CScanEngineTest, ReadersOfOneHandleShareTheJob)
{
    const uint32_t width = 40, lines = 30;
    const int kPages = 40;
    for (int i = 0; i < kPages; ++i)
        Append(device.job, GreyPage(width, lines, i));
    Append(device.job, Header(e_EndJob));
    auto e = Make(9);
    tagScanParameter p = MakeScanParams<tagScanParameter>(1, 2, 300, width, lines);
    ASSERT_EQ(ERROR_None, e->SetScanParameter(&p));
    ASSERT_EQ(ERROR_None, e->StartScan());

    std::mutex m;
    Bytes all;  // the bytes in the order the readers got them (under m)
    int infos = 0, pageEnds = 0, jobEnds = 0, noJob = 0, other = 0;
    std::atomic<bool> stop{false};
    auto reader = [&] {
        std::vector<unsigned char> buf(600);  // 15 lines
        const auto start = std::chrono::steady_clock::now();
        while (!stop && std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
            unsigned n = 0;
            std::unique_lock<std::mutex> lock(m, std::defer_lock);
            const int r = e->ReadScanData(buf.data(), static_cast<int>(buf.size()), &n);
            lock.lock();
            if (r == ERROR_IMAGE_INFO) {
                ++infos;
                continue;
            }
            if (r == ERROR_None || r == ERROR_PageEnd || r == ERROR_JobEnd)
                all.insert(all.end(), buf.begin(), buf.begin() + n);
            if (r == ERROR_PageEnd)
                ++pageEnds;
            if (r == ERROR_None || r == ERROR_PageEnd || r == ERROR_DataNotReady)
                continue;
            if (r == ERROR_JobEnd) {
                // The last page's end comes with the job's end.
                if (n > 0)
                    ++pageEnds;
                ++jobEnds;
            } else if (r == ERROR_ParameterInvalid) {
                ++noJob;
            } else {
                ++other;
            }
            return;
        }
    };
    std::thread a(reader), b(reader), c(reader);
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(3, jobEnds);
    EXPECT_EQ(0, noJob);
    EXPECT_EQ(0, other);
    EXPECT_EQ(kPages, infos);
    EXPECT_EQ(kPages, pageEnds);
    // Each read carries whole lines: the lines received, in any order, are
    // the job's lines, each once.
    std::vector<Bytes> expected, got;
    for (int i = 0; i < kPages; ++i) {
        const Bytes page = Grey(width, lines, i);
        for (uint32_t l = 0; l < lines; ++l)
            expected.emplace_back(page.begin() + l * width, page.begin() + (l + 1) * width);
    }
    ASSERT_EQ(0u, all.size() % width);
    for (size_t o = 0; o < all.size(); o += width)
        got.emplace_back(all.begin() + static_cast<long>(o), all.begin() + static_cast<long>(o + width));
    std::sort(expected.begin(), expected.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(expected.size(), got.size());
    EXPECT_TRUE(expected == got);
    // No second job; the end is reported again, on any thread.
    EXPECT_EQ(ERROR_None, e->StartScan());
    for (int i = 0; i < 2; ++i) {
        unsigned n = 1;
        unsigned char buf[256];
        EXPECT_EQ(ERROR_JobEnd, e->ReadScanData(buf, sizeof(buf), &n));
        EXPECT_EQ(0u, n);
        std::thread([&] {
            n = 1;
            EXPECT_EQ(ERROR_JobEnd, e->ReadScanData(buf, sizeof(buf), &n));
            EXPECT_EQ(0u, n);
        }).join();
    }
    EXPECT_EQ(ERROR_None, e->Close());
}

}  // namespace
