// Closing an A3 handle whose job still runs, on a scripted stream with a
// fake clock: the job is cancelled first, and a device that ignores the
// cancel (it goes on answering "not ready", as during a manual-duplex wait)
// keeps Close no longer than its close wait, far below the drain limit.
// Runs with a private /tmp.
#include "CTScanner_A3.h"

#include "FakeStream.h"
#include "ProtocolBytes.h"
#include "ResultCodes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

namespace {

using Bytes = FakeStream::Bytes;
using ProtocolBytes::A3Data;
using ProtocolBytes::A3MessageOf;
using ProtocolBytes::A3Reply;
using ProtocolBytes::A3ReplyWith;

// A device whose data phase never ends by itself: after the image-data
// request every read of a data header finds a "not ready", or the device's
// start of a manual-duplex wait followed by them. It answers the cancel with its job's end unless told
// to ignore it.
class EndlessDevice : public FakeStream {
public:
    explicit EndlessDevice(std::atomic<bool>& aborted) : m_aborted(aborted) {}

    void Abort() override
    {
        FakeStream::Abort();
        m_aborted.store(true);
    }

    unsigned int Read(char* buffer, unsigned int length) override
    {
        if (!Aborted() && dataPhase.load() && PendingReadBytes() < length) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            if (duplexStart.exchange(false))
                QueueRead(A3Data(e_A3_MunualDuplexWaitStart));
            else
                QueueRead(A3Data(e_A3_NotReady));
        }
        return FakeStream::Read(buffer, length);
    }
    using FakeStream::Read;

    std::atomic<bool> dataPhase{false};
    std::atomic<bool> duplexStart{false};

private:
    std::atomic<bool>& m_aborted;
};

struct Device {
    EndlessDevice* stream = nullptr;  // owned by the engine
    bool ignoreCancel = false;
    bool duplexWait = false;
    std::vector<uint16_t> messages;  // scan thread and caller: read after Close
    std::atomic<int> cancels{0};
    std::atomic<bool> aborted{false};  // the engine ended the connection

    void Answer(FakeStream& s, const Bytes& w)
    {
        const uint16_t m = A3MessageOf(w);
        messages.push_back(m);
        switch (m) {
        case e_A3_GetScanJobSettings:
            s.QueueRead(A3ReplyWith(0, Bytes(128, 0)));
            break;
        case e_A3_GetADFPaperStatus:
            s.QueueRead(A3ReplyWith(0, Bytes{1, 0, 0, 0}));
            break;
        case e_A3_RequestImageData:
            stream->duplexStart.store(duplexWait);
            stream->dataPhase.store(true);
            break;
        case e_A3_CancelScanJob:
            ++cancels;
            if (!ignoreCancel) {
                stream->dataPhase.store(false);
                s.QueueRead(A3Data(e_A3_AbortJob));
            }
            break;
        default:
            s.QueueRead(A3Reply(0));
            break;
        }
    }
};

// A device that answers the probe of the automatic source up to its paper
// query and then stays silent: a read waits until the engine ends the
// connection, or the test hangs up.
class SilentProbeDevice : public FakeStream {
public:
    explicit SilentProbeDevice(std::atomic<bool>& aborted) : m_aborted(aborted) {}

    void Abort() override
    {
        FakeStream::Abort();
        m_aborted.store(true);
    }
    unsigned int Read(char* buffer, unsigned int length, unsigned int* count) override
    {
        while (!Aborted() && !hungUp.load() && PendingReadBytes() < length)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return FakeStream::Read(buffer, length, count);
    }
    using FakeStream::Read;

    std::atomic<bool> hungUp{false};

private:
    std::atomic<bool>& m_aborted;
};

class CTScannerA3Close : public ::testing::Test {
protected:
    void Start(CTScanner_A3& engine, int scanSrc)
    {
        engine.SetStreamFactory([this](bool) -> ITStream* {
            device.stream = new EndlessDevice(device.aborted);
            device.stream->SetResponder([this](FakeStream& s, const Bytes& w) { device.Answer(s, w); });
            return device.stream;
        });
        ASSERT_NO_FATAL_FAILURE(Prepare(engine, scanSrc));
        ASSERT_EQ(engine.StartScan(), ERROR_None);
        // The job is in its data phase when the front end closes.
        for (int i = 0; i < 10000 && !device.stream->dataPhase.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(device.stream->dataPhase.load());
    }

    // Opens the engine (on the stream its factory makes) with the test's
    // clock and sets the job's parameters.
    void Prepare(CTScanner_A3& engine, int scanSrc)
    {
        closing.store(false);
        ScanTimingA3 t;
        // Once the front end closes, only the closing thread's pauses move
        // the engine's clock. The job's threads loop far faster in real time
        // than the close's wait steps; a clock that every thread moved
        // measured how often they ran, not how long the close waited.
        t.clock.sleep = [this](unsigned ms) {
            if (!closing.load() || closer.load() == std::this_thread::get_id())
                clockMs += ms;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        };
        t.clock.tickMs = [this] { return clockMs.load(); };
        t.clock.wallSeconds = [] { return static_cast<int64_t>(5000000); };
        t.pollMs = 10;
        engine.SetTiming(t);
        gA3UnlockTick.store(0);
        tagDevice d;
        memset(&d, 0, sizeof(d));
        strncpy(d.DeviceName, "Zarnel A3", sizeof(d.DeviceName) - 1);
        strncpy(d.DeviceAddr, "10.1.2.3", sizeof(d.DeviceAddr) - 1);
        d.ConnectType = ZRL_CONNECT_NET;
        d.PlatformType = 13;
        ASSERT_EQ(engine.Open(&d), ERROR_None);
        tagScanParameter p;
        memset(&p, 0, sizeof(p));
        p.scanSrc = static_cast<uint8_t>(scanSrc);
        p.colorMode = 2;
        p.resX = p.resY = 300;
        p.Width = 1300;
        p.Height = 1700;
        ASSERT_EQ(engine.SetScanParameter(&p), ERROR_None);
    }

    // Closes; a Close that does not return within real seconds fails the
    // test program rather than hang it.
    void CloseOrDie(CTScanner_A3& engine)
    {
        auto done = std::async(std::launch::async, [this, &engine] {
            closer.store(std::this_thread::get_id());
            closing.store(true);
            engine.Close();
        });
        if (done.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
            fprintf(stderr, "Close() did not return\n");
            fflush(stderr);
            std::_Exit(1);
        }
    }

    std::atomic<uint64_t> clockMs{1000};
    std::atomic<bool> closing{false};
    std::atomic<std::thread::id> closer{};
    Device device;
};

// The device answers the cancel: Close cancels the job first, the device
// ends it, and Close returns after the job's end request and the unlock.
TEST_F(CTScannerA3Close, CloseCancelsTheRunningJob)
{
    CTScanner_A3 engine;
    ASSERT_NO_FATAL_FAILURE(Start(engine, 1));
    const uint64_t closedAt = clockMs.load();
    CloseOrDie(engine);
    EXPECT_EQ(1, device.cancels.load());
    EXPECT_LT(clockMs.load() - closedAt, 10000u);
    ASSERT_GE(device.messages.size(), 2u);
    EXPECT_EQ(std::vector<uint16_t>(device.messages.end() - 2, device.messages.end()),
              (std::vector<uint16_t>{e_A3_EndScanJob, e_A3_UnlockScanner}));
    EXPECT_FALSE(device.aborted.load());
}

// The device ignores the cancel and goes on answering "not ready" (in a
// job, or in a manual-duplex wait): Close ends the connection after its
// close wait, well within ten seconds of the engine's clock and long before
// the drain limit; nothing reaches the device after that.
TEST_F(CTScannerA3Close, CloseReturnsWhenTheDeviceIgnoresTheCancel)
{
    for (bool duplex : {false, true}) {
        SCOPED_TRACE(duplex ? "manual-duplex wait" : "not ready");
        device.ignoreCancel = true;
        device.duplexWait = duplex;
        device.messages.clear();
        device.cancels.store(0);
        device.aborted.store(false);
        CTScanner_A3 engine;
        ASSERT_NO_FATAL_FAILURE(Start(engine, duplex ? 3 : 1));
        const uint64_t closedAt = clockMs.load();
        CloseOrDie(engine);
        EXPECT_EQ(1, device.cancels.load());
        EXPECT_LT(clockMs.load() - closedAt, 10000u);
        EXPECT_TRUE(device.aborted.load());
    }
}

// The front end closes while StartScan probes the automatic source and the
// device does not answer the probe's paper query: Close cancels the probe,
// gives it the close wait, then ends the connection, so that the probe's
// read fails at once; no job is started. (The probe's exchanges have read
// time-outs of their own, far longer than the close wait.)
TEST_F(CTScannerA3Close, CloseDuringTheProbeOfTheAutomaticSource)
{
    CTScanner_A3 engine;
    std::atomic<bool> aborted{false};
    std::atomic<bool> paperAsked{false};
    std::vector<uint16_t> messages;  // StartScan's thread: read after it ended
    SilentProbeDevice* stream = nullptr;
    engine.SetStreamFactory([&](bool) -> ITStream* {
        stream = new SilentProbeDevice(aborted);
        stream->SetResponder([&](FakeStream& s, const Bytes& w) {
            const uint16_t m = A3MessageOf(w);
            messages.push_back(m);
            if (m == e_A3_GetScanJobSettings)
                s.QueueRead(A3ReplyWith(0, Bytes(128, 0)));
            else if (m == e_A3_GetADFPaperStatus)
                paperAsked.store(true);  // no answer
            else
                s.QueueRead(A3Reply(0));
        });
        return stream;
    });
    ASSERT_NO_FATAL_FAILURE(Prepare(engine, 4));
    std::atomic<int> started{-1};
    std::thread starter([&] { started.store(engine.StartScan()); });
    for (int i = 0; i < 20000 && !paperAsked.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(paperAsked.load());
    const uint64_t closedAt = clockMs.load();
    auto done = std::async(std::launch::async, [&] {
        closer.store(std::this_thread::get_id());
        closing.store(true);
        engine.Close();
    });
    const bool returned = done.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    if (!returned) {
        stream->hungUp.store(true);
        done.wait();
    }
    starter.join();
    EXPECT_TRUE(returned) << "Close waited for the probe's read";
    EXPECT_TRUE(aborted.load());
    EXPECT_LE(clockMs.load() - closedAt, 6000u);
    EXPECT_NE(ERROR_None, started.load());
    EXPECT_EQ(std::count(messages.begin(), messages.end(), e_A3_StartScanJob), 0);
}

}  // namespace
