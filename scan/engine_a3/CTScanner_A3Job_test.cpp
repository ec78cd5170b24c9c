// The A3 engine's job steps on a scripted stream with a fake clock: the
// idle paper query with its lock pause, a cancel during the probe of the
// automatic source, a failed image-data request, and the bounded drain
// after a cancel. Runs with a private /tmp.
#include "CTScanner_A3.h"

#include "FakeStream.h"
#include "FileSizeLimit.h"
#include "ProtocolBytes.h"
#include "ResultCodes.h"
#include "ScanPageFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <thread>
#include <vector>

namespace {

using Bytes = FakeStream::Bytes;
using ProtocolBytes::A3Data;
using ProtocolBytes::A3MessageOf;
using ProtocolBytes::A3Reply;
using ProtocolBytes::A3ReplyWith;
using ProtocolBytes::Concat;

// A device that answers every request: the paper value and the settings
// block come from its members; onMessage may add to or replace an answer.
class ScriptedDevice {
public:
    ScriptedDevice()
    {
        ScanTimingA3 t;
        t.clock.sleep = [this](unsigned int ms) {
            sleeps.push_back(ms);
            clockMs += ms;
        };
        t.clock.wallSeconds = [this] { return now.load(); };
        t.clock.tickMs = [this] { return clockMs.load(); };
        t.pollMs = 1;
        engine.SetTiming(t);
        engine.SetStreamFactory([this](bool) -> ITStream* {
            stream = new FakeStream();
            stream->SetResponder([this](FakeStream& s, const Bytes& w) { Answer(s, w); });
            return stream;
        });
    }

    void Answer(FakeStream& s, const Bytes& w)
    {
        const uint16_t m = A3MessageOf(w);
        messages.push_back(m);
        if (onMessage && onMessage(s, m, w))
            return;
        switch (m) {
        case e_A3_GetScanJobSettings:
            s.QueueRead(A3ReplyWith(0, Bytes(128, 0)));
            break;
        case e_A3_GetADFPaperStatus:
            s.QueueRead(A3ReplyWith(0, Bytes{static_cast<uint8_t>(paper), 0, 0, 0}));
            break;
        case e_A3_CancelScanJob:
        case e_A3_RequestImageData:
            break;
        default:
            s.QueueRead(A3Reply(0));
            break;
        }
    }

    void Open(uint8_t type)
    {
        tagDevice d;
        memset(&d, 0, sizeof(d));
        strncpy(d.DeviceName, "Zarnel A3", sizeof(d.DeviceName) - 1);
        strncpy(d.DeviceAddr, "10.1.2.3", sizeof(d.DeviceAddr) - 1);
        d.ConnectType = ZRL_CONNECT_NET;
        d.PlatformType = type;
        ASSERT_EQ(engine.Open(&d), ERROR_None);
        messages.clear();
    }

    unsigned Steps(unsigned ms) const
    {
        unsigned n = 0;
        for (unsigned s : sleeps)
            n += s == ms ? 1 : 0;
        return n;
    }

    std::atomic<int64_t> now{5000000};
    std::atomic<uint64_t> clockMs{1};
    std::vector<unsigned> sleeps;
    std::vector<uint16_t> messages;
    unsigned paper = 1;
    std::function<bool(FakeStream&, uint16_t, const Bytes&)> onMessage;
    FakeStream* stream = nullptr;
    CTScanner_A3 engine;
};

tagScanParameter Params(int scanSrc, int res, unsigned w, unsigned h)
{
    tagScanParameter p;
    memset(&p, 0, sizeof(p));
    p.scanSrc = static_cast<uint8_t>(scanSrc);
    p.colorMode = 2;
    p.resX = p.resY = static_cast<uint16_t>(res);
    p.Width = w;
    p.Height = h;
    return p;
}

// The idle query locks (after the pause that follows the last unlock of
// any A3 engine), sets the feeder as source in the device's settings and
// asks for paper; the lock is kept when paper is there.
TEST(CTScannerA3Job, IdlePaperQueryAndLockPause)
{
    for (unsigned paper : {1u, 0u}) {
        SCOPED_TRACE(paper);
        ScriptedDevice x;
        x.paper = paper;
        x.Open(13);
        gA3UnlockTick.store(x.now.load() - 3);  // an unlock 3 s ago
        x.sleeps.clear();
        EXPECT_EQ(x.engine.GetADFStatus(), paper ? ERROR_None : ScanDrv_STATUS_NO_DOCS);
        EXPECT_EQ(x.Steps(100), 50u);  // 5 s in 100-ms steps before the lock
        EXPECT_EQ(x.messages, paper ? (std::vector<uint16_t>{0, 6, 7, 11}) : (std::vector<uint16_t>{0, 6, 7, 11, 1}));
        EXPECT_EQ(x.engine.GetLockState(), paper ? 1 : 0);
        auto writes = x.stream->Writes();
        // The settings block written back carries the feeder (2) as source.
        ASSERT_GE(writes.size(), 3u);
        ASSERT_EQ(writes[2].size(), 140u);
        EXPECT_EQ(writes[2][12 + 41], 2);
        x.engine.Close();
    }
}

// Types 11, 15 and 17 ask with the source in the request, and count the
// feeder as loaded whenever that source is not 0.
TEST(CTScannerA3Job, IdlePaperQueryWithSource)
{
    ScriptedDevice x;
    x.onMessage = [](FakeStream& s, uint16_t m, const Bytes&) {
        if (m != e_A3_GetADFPaperStatus)
            return false;
        s.QueueRead(A3ReplyWith(0, Bytes{0, 0, 0, 0}));  // the device says: no paper
        return true;
    };
    x.Open(15);
    gA3UnlockTick.store(0);
    EXPECT_EQ(x.engine.GetADFStatus(), ERROR_None);
    EXPECT_EQ(x.messages, (std::vector<uint16_t>{0, 11}));
    auto writes = x.stream->Writes();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[1], (Bytes{0x01, 0x50, 0x53, 0x41, 0, 0, 11, 0, 4, 0, 0, 0, 2, 0, 0, 0}));
    x.engine.Close();
}

// A cancel that arrives while the probe of the automatic source runs is
// not lost: the job does not start, the device is unlocked, 16.
TEST(CTScannerA3Job, CancelDuringTheProbe)
{
    ScriptedDevice x;
    x.Open(14);
    gA3UnlockTick.store(0);
    tagScanParameter p = Params(4, 300, 1300, 1300);
    ASSERT_EQ(x.engine.SetScanParameter(&p), ERROR_None);
    x.onMessage = [&x](FakeStream&, uint16_t m, const Bytes&) {
        if (m == e_A3_GetADFPaperStatus)
            x.engine.CancelScan();  // the front end cancels while the probe waits
        return false;
    };
    EXPECT_EQ(x.engine.StartScan(), ERROR_Abortscanjob);
    EXPECT_EQ(x.messages, (std::vector<uint16_t>{0, 7, 11, 1}));
    EXPECT_EQ(x.engine.GetLockState(), 0);
    unsigned read = 0;
    unsigned char buf[256];
    EXPECT_EQ(x.engine.ReadScanData(buf, sizeof(buf), &read), ERROR_Abortscanjob);
    x.engine.Close();
}

// An image-data request that cannot be sent ends the job with its error:
// the front end gets it instead of "not ready" for ever.
TEST(CTScannerA3Job, FailedImageDataRequestEndsTheJob)
{
    ScriptedDevice x;
    x.Open(14);
    gA3UnlockTick.store(0);
    tagScanParameter p = Params(1, 300, 1300, 1300);
    ASSERT_EQ(x.engine.SetScanParameter(&p), ERROR_None);
    x.onMessage = [](FakeStream& s, uint16_t m, const Bytes&) {
        if (m == e_A3_StartScanJob) {
            s.QueueRead(A3Reply(0));
            s.FailNextWrite(1);  // the request for image data
            return true;
        }
        return false;
    };
    ASSERT_EQ(x.engine.StartScan(), ERROR_None);
    unsigned char buf[4096];
    int r = ERROR_DataNotReady;
    for (int i = 0; i < 200 && r == ERROR_DataNotReady; ++i) {
        unsigned read = 0;
        r = x.engine.ReadScanData(buf, sizeof(buf), &read);
    }
    EXPECT_EQ(r, ERROR_DeviceFail);
    x.engine.Close();
}

// A stream whose device never stops sending after a cancel.
class EndlessStream : public FakeStream {
public:
    explicit EndlessStream(std::atomic<unsigned>& count) : reads(count) {}
    std::atomic<bool> endless{false};
    std::atomic<unsigned>& reads;
    unsigned int Read(char* buffer, unsigned int length) override
    {
        if (!endless.load())
            return FakeStream::Read(buffer, length);
        ++reads;
        Bytes d = A3Data(e_A3_Success, 100);
        memset(buffer, 0, length);
        if (length == 32)
            memcpy(buffer, d.data(), 32);
        return 0;
    }
};

// The drain after a cancel ends at its limit even when the device keeps
// sending; the job then ends (end request, unlock) with 16.
TEST(CTScannerA3Job, DrainHasAnUpperBound)
{
    ScriptedDevice x;
    EndlessStream* endless = nullptr;
    std::atomic<unsigned> reads{0};
    x.engine.SetStreamFactory([&](bool) -> ITStream* {
        endless = new EndlessStream(reads);
        x.stream = endless;
        endless->SetResponder([&x](FakeStream& s, const Bytes& w) { x.Answer(s, w); });
        return endless;
    });
    // Each read of the drain takes a while on the fake clock.
    x.Open(13);
    gA3UnlockTick.store(0);
    tagScanParameter p = Params(1, 300, 1300, 1700);
    ASSERT_EQ(x.engine.SetScanParameter(&p), ERROR_None);
    x.onMessage = [&](FakeStream& s, uint16_t m, const Bytes&) {
        if (m == e_A3_RequestImageData) {
            x.engine.SetCancel(true);  // the front end's cancel, seen at the next pass
            s.QueueRead(A3Data(e_A3_NotReady));
            return true;
        }
        if (m == e_A3_CancelScanJob) {
            endless->endless.store(true);
            return true;
        }
        if (m == e_A3_EndScanJob)
            endless->endless.store(false);
        return false;
    };
    ScanTimingA3 t;
    t.clock.sleep = [&x](unsigned int ms) { x.clockMs += ms; };
    t.clock.wallSeconds = [&x] { return x.now.load(); };
    // Every look at the clock is 10 ms later.
    t.clock.tickMs = [&x] { return x.clockMs += 10; };
    x.engine.SetTiming(t);
    ASSERT_EQ(x.engine.StartScan(), ERROR_None);
    // The job ends by itself; the front end closes after that (Close would
    // end a job that still runs after its close wait).
    for (int i = 0; i < 20000 && (!endless->endless.load() || x.engine.IsScanThreadRunning()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    x.engine.Close();
    EXPECT_GT(reads.load(), 100u);
    EXPECT_LT(reads.load(), 60000u);
    ASSERT_GE(x.messages.size(), 2u);
    EXPECT_EQ(std::vector<uint16_t>(x.messages.end() - 2, x.messages.end()), (std::vector<uint16_t>{4, 1}));
}

// Closes the engine; a Close that does not return (a thread that never
// ends) fails the whole test program instead of hanging it.
void CloseOrDie(CTScanner_A3& engine)
{
    auto done = std::async(std::launch::async, [&engine] { engine.Close(); });
    if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        fprintf(stderr, "Close() did not return: a thread of the job never ends\n");
        fflush(stderr);
        std::_Exit(1);
    }
}

// Reads as a front end does until the job's last answer; the answers
// other than "not ready" and image data are collected.
std::vector<int> ReadJob(CTScanner_A3& engine)
{
    std::vector<int> answers;
    unsigned char buf[8192];
    for (int i = 0; i < 2000; ++i) {
        unsigned read = 0;
        const int r = engine.ReadScanData(buf, sizeof(buf), &read);
        if (r == ERROR_DataNotReady || r == ERROR_None)
            continue;
        answers.push_back(r);
        if (r != ERROR_IMAGE_INFO && r != ERROR_PageEnd)
            break;
    }
    return answers;
}

// The device's job ends, or the device falls silent, while the device-side
// pool holds no page or an unfinished one: the job ends with an error (no
// flatbed page: 6; nothing from the feeder: 22; a page begun and never
// ended: 3; silence: the failed read's 2; an invalid data code: its mapped
// error), no page is delivered or left in /tmp, and Close returns.
TEST(CTScannerA3Job, DeviceJobEndsInsideOrWithoutAPage)
{
    struct Case {
        const char* name;
        int scanSrc;
        std::vector<Bytes> data;
        int expected;
    };
    Bytes chunk = A3Data(e_A3_Success, 100);
    chunk[12] = 14;  // JPEG data
    const std::vector<Case> cases = {
        {"flatbed, no page", 0, {A3Data(e_A3_ScanEnd)}, ScanDrv_STATUS_NO_DOCS},
        {"flatbed, invalid data code", 0, {A3Data(56)}, ERROR_DeviceFail},
        {"flatbed, page begun", 0, {A3Data(e_A3_ImageStart), A3Data(e_A3_ScanEnd)}, ERROR_BadResponse},
        {"flatbed, page with data", 0, {A3Data(e_A3_ImageStart), chunk, A3Data(e_A3_ScanEnd)}, ERROR_BadResponse},
        {"feeder, no page", 1, {A3Data(e_A3_ScanEnd)}, ERROR_MisPick},
        {"feeder, page with data", 1, {A3Data(e_A3_ImageStart), chunk, A3Data(e_A3_ScanEnd)}, ERROR_BadResponse},
        // The feeder reports paper, the device sends nothing.
        {"automatic source with paper, no page", 4, {A3Data(e_A3_ScanEnd)}, ERROR_MisPick},
        {"automatic source with paper, silent", 4, {}, ERROR_DeviceFail},
        // A page that never ends: the device falls silent inside it.
        {"page never ended, silent", 1, {A3Data(e_A3_ImageStart), chunk, chunk}, ERROR_DeviceFail},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDevice x;
        x.Open(14);
        gA3UnlockTick.store(0);
        tagScanParameter p = Params(c.scanSrc, 300, 1300, 1300);
        ASSERT_EQ(x.engine.SetScanParameter(&p), ERROR_None);
        x.onMessage = [&c](FakeStream& s, uint16_t m, const Bytes&) {
            if (m != e_A3_RequestImageData)
                return false;
            for (const auto& d : c.data)
                s.QueueRead(d);
            return true;
        };
        ASSERT_EQ(x.engine.StartScan(), ERROR_None);
        EXPECT_EQ(ReadJob(x.engine), std::vector<int>{c.expected});
        CloseOrDie(x.engine);
        EXPECT_TRUE(LeftoverScanFiles().empty());
        // After a transfer failure (2) nothing more reaches the device.
        if (c.expected != ERROR_DeviceFail) {
            EXPECT_EQ(x.engine.GetLockState(), 0);
        }
    }
}

// A raw grey chunk: lines of width pixels, every byte value.
Bytes RawChunk(uint32_t width, uint32_t lines, uint8_t value)
{
    Bytes b = A3Data(e_A3_Success, width * lines);
    b[12] = 2;  // grey lines
    b[14] = 1;  // one byte a pixel
    for (int i = 0; i < 4; ++i) {
        b[20 + i] = static_cast<uint8_t>(lines >> (8 * i));
        b[24 + i] = static_cast<uint8_t>(width >> (8 * i));
        b[28 + i] = static_cast<uint8_t>(width >> (8 * i));
    }
    std::fill(b.begin() + 32, b.end(), value);
    return b;
}

// A device that, once its script is used up, answers every data header
// read with "not ready" (idle: 1) or ends the job (2); 0 behaves as
// FakeStream (a silent device).
class IdleStream : public FakeStream {
public:
    std::atomic<int> mode{0};
    std::atomic<unsigned> idleReads{0};
    unsigned int Read(char* buffer, unsigned int length) override
    {
        const int m = mode.load();
        if (m != 0 && length == 32 && PendingReadBytes() == 0) {
            Bytes d = A3Data(m == 1 ? e_A3_NotReady : e_A3_ScanEnd);
            if (m == 2)
                mode.store(0);
            else
                ++idleReads;
            memcpy(buffer, d.data(), 32);
            return 0;
        }
        return FakeStream::Read(buffer, length);
    }
};

// Gives x's engine an IdleStream (made when the engine opens; idle points
// to it) and x's clock, with the given limit on the device's run of "not
// ready" answers (and on its manual-duplex wait). While the device idles,
// each pause also takes 50 us of real time, so that the idle answers come
// at a pace the other threads can follow.
void UseIdleDevice(ScriptedDevice& x, IdleStream*& idle, uint64_t notReadyLimitMs,
                   uint64_t duplexTurnLimitMs = ScanTimingA3().duplexTurnLimitMs)
{
    x.engine.SetStreamFactory([&x, &idle](bool) -> ITStream* {
        idle = new IdleStream();
        x.stream = idle;
        idle->SetResponder([&x](FakeStream& s, const Bytes& w) { x.Answer(s, w); });
        return idle;
    });
    ScanTimingA3 t;
    t.clock.sleep = [&x, &idle](unsigned int ms) {
        x.clockMs += ms;
        if (idle != nullptr && idle->mode.load() == 1)
            std::this_thread::sleep_for(std::chrono::microseconds(50));
    };
    t.clock.wallSeconds = [&x] { return x.now.load(); };
    t.clock.tickMs = [&x] { return x.clockMs.load(); };
    t.pollMs = 1;
    t.notReadyLimitMs = notReadyLimitMs;
    t.duplexTurnLimitMs = duplexTurnLimitMs;
    x.engine.SetTiming(t);
}

// After the front end has read the first page, a device that goes on
// saying "not ready" for 180 s (on the engine's clock) inside the next page
// has lost the later pages: the job ends with 1, never with a clean end.
// While the device waits for the user to turn the stack (manual duplex)
// the deadline does not run, and the job ends normally.
TEST(CTScannerA3Job, DataAdjustDeadlineAfterTheFirstPage)
{
    for (bool duplexWait : {false, true}) {
        SCOPED_TRACE(duplexWait);
        ScriptedDevice x;
        IdleStream* idle = nullptr;
        // The device's own run of "not ready" answers, and its wait for the
        // stack to be turned, may last: this is about the data-adjust
        // deadline.
        UseIdleDevice(x, idle, 3600000, 3600000);
        x.Open(14);
        gA3UnlockTick.store(0);
        tagScanParameter p = Params(1, 300, 1300, 1300);
        ASSERT_EQ(x.engine.SetScanParameter(&p), ERROR_None);
        x.onMessage = [&](FakeStream& s, uint16_t m, const Bytes&) {
            if (m != e_A3_RequestImageData)
                return false;
            s.QueueRead(A3Data(e_A3_ImageStart));
            s.QueueRead(RawChunk(1300, 1300, 0x40));
            s.QueueRead(A3Data(e_A3_ImageEnd));
            if (duplexWait)
                s.QueueRead(A3Data(e_A3_MunualDuplexWaitStart));
            s.QueueRead(A3Data(e_A3_ImageStart));  // the next page begins, without data
            idle->mode.store(1);
            return true;
        };
        ASSERT_EQ(x.engine.StartScan(), ERROR_None);
        std::vector<int> answers;
        unsigned char buf[65536];
        for (int i = 0; i < 20000; ++i) {
            unsigned read = 0;
            const int r = x.engine.ReadScanData(buf, sizeof(buf), &read);
            if (r == ERROR_DataNotReady || r == ERROR_None) {
                // With the duplex wait, the device goes on once it has
                // idled well past the deadline.
                if (duplexWait && idle->idleReads.load() > 2500 && idle->mode.load() == 1) {
                    x.stream->QueueRead(A3Data(e_A3_MunualDuplexWaitEnd));
                    x.stream->QueueRead(RawChunk(1300, 1300, 0x80));
                    x.stream->QueueRead(A3Data(e_A3_ImageEnd));
                    idle->mode.store(2);
                }
                continue;
            }
            answers.push_back(r);
            if (r != ERROR_IMAGE_INFO && r != ERROR_PageEnd)
                break;
        }
        if (duplexWait) {
            EXPECT_EQ(answers, (std::vector<int>{ERROR_IMAGE_INFO, ERROR_PageEnd, ERROR_IMAGE_INFO, ERROR_PageEnd,
                                                 ERROR_JobEnd}));
        } else {
            EXPECT_EQ(answers, (std::vector<int>{ERROR_IMAGE_INFO, ERROR_PageEnd, ERROR_NoConnet}));
            EXPECT_GE(x.clockMs.load(), 180000u);
        }
        idle->mode.store(2);  // the device ends its job
        CloseOrDie(x.engine);
        EXPECT_TRUE(LeftoverScanFiles().empty());
    }
}

// A device that answers "not ready" for ever, before any page, will not
// scan: after five minutes on the engine's clock the job ends as busy (5),
// is ended on the device and unlocked, and Close returns.
TEST(CTScannerA3Job, DeviceThatStaysNotReady)
{
    ScriptedDevice x;
    IdleStream* idle = nullptr;
    UseIdleDevice(x, idle, ScanTimingA3().notReadyLimitMs);
    x.Open(14);
    gA3UnlockTick.store(0);
    tagScanParameter p = Params(1, 300, 1300, 1300);
    ASSERT_EQ(x.engine.SetScanParameter(&p), ERROR_None);
    x.onMessage = [&](FakeStream&, uint16_t m, const Bytes&) {
        if (m != e_A3_RequestImageData)
            return false;
        idle->mode.store(1);
        return true;
    };
    ASSERT_EQ(x.engine.StartScan(), ERROR_None);
    EXPECT_EQ(ReadJob(x.engine), std::vector<int>{ScanDrv_STATUS_DEVICE_BUSY});
    EXPECT_GE(x.clockMs.load(), 300000u);
    EXPECT_LT(x.clockMs.load(), 400000u);
    idle->mode.store(0);
    CloseOrDie(x.engine);
    EXPECT_NE(std::find(x.messages.begin(), x.messages.end(), e_A3_EndScanJob), x.messages.end());
    EXPECT_EQ(x.engine.GetLockState(), 0);
    EXPECT_TRUE(LeftoverScanFiles().empty());
}

unsigned int IgnoreEvent(void*, EscanNotification, unsigned int, void*)
{
    return 0;
}

// Once the device has ended its manual-duplex wait (with or without a
// front-end callback), the second pass is an ordinary part of the job: a
// device that then idles for 180 s (on the engine's clock) inside the back
// page, after the front end has read the one front page, ends the job with
// 1 as it does without a duplex wait.
TEST(CTScannerA3Job, DataAdjustDeadlineAfterTheDuplexWaitEnded)
{
    for (bool callback : {false, true}) {
        SCOPED_TRACE(callback);
        ScriptedDevice x;
        IdleStream* idle = nullptr;
        // The device's own run of "not ready" answers may last: this is
        // about the data-adjust deadline.
        UseIdleDevice(x, idle, 3600000);
        x.Open(14);
        gA3UnlockTick.store(0);
        if (callback)
            x.engine.SetScanCallBackFun(IgnoreEvent, nullptr);
        tagScanParameter p = Params(1, 300, 1300, 1300);
        ASSERT_EQ(x.engine.SetScanParameter(&p), ERROR_None);
        x.onMessage = [&](FakeStream& s, uint16_t m, const Bytes&) {
            if (m != e_A3_RequestImageData)
                return false;
            s.QueueRead(A3Data(e_A3_ImageStart));
            s.QueueRead(RawChunk(1300, 1300, 0x40));
            s.QueueRead(A3Data(e_A3_ImageEnd));
            s.QueueRead(A3Data(e_A3_MunualDuplexWaitStart));
            s.QueueRead(A3Data(e_A3_MunualDuplexWaitEnd));
            s.QueueRead(A3Data(e_A3_ImageStart));  // the back page begins, without data
            idle->mode.store(1);
            return true;
        };
        ASSERT_EQ(x.engine.StartScan(), ERROR_None);
        std::vector<int> answers;
        unsigned char buf[65536];
        // Read until the job's last answer, or until the device has idled
        // for ten minutes on the engine's clock (or a minute has passed).
        const auto start = std::chrono::steady_clock::now();
        while (x.clockMs.load() < 600000 && std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
            unsigned read = 0;
            const int r = x.engine.ReadScanData(buf, sizeof(buf), &read);
            if (r == ERROR_DataNotReady || r == ERROR_None)
                continue;
            answers.push_back(r);
            if (r != ERROR_IMAGE_INFO && r != ERROR_PageEnd)
                break;
        }
        EXPECT_GE(x.clockMs.load(), 180000u);
        EXPECT_EQ(answers, (std::vector<int>{ERROR_IMAGE_INFO, ERROR_PageEnd, ERROR_NoConnet}));
        idle->mode.store(2);  // the device ends its job
        CloseOrDie(x.engine);
        EXPECT_TRUE(LeftoverScanFiles().empty());
    }
}

// The page's turn from the document orientation, the side, the source, the
// page-flip mode and the extra turn the front end asks for.
TEST(CTScannerA3Job, RotationTable)
{
    struct Case {
        int scanSrc, side, orientation, flip, rotateVal, expected;
    };
    const Case cases[] =
        {
            {0, 2, 1, 0, 0, 270},  // flatbed, whatever the side
            {1, 1, 1, 0, 0, 270},  // side 1 as the flatbed
            {1, 2, 1, 0, 0, 90},   // front of a feeder page
            {1, 2, 2, 0, 0, 270}, {1, 2, 3, 0, 0, 0},   {1, 2, 4, 0, 0, 180},
            {2, 3, 1, 0, 0, 270},  // back of a duplex sheet
            {2, 3, 1, 1, 0, 90},  {2, 3, 2, 2, 0, 270}, {2, 3, 3, 0, 0, 180},
            {2, 3, 3, 3, 0, 0},   {2, 3, 4, 4, 0, 180}, {1, 2, 5, 0, 0, 0},  // no orientation
            {1, 2, 1, 0, 2, 270},                                            // 90, then 180 more
            {1, 2, 3, 0, 1, 270}, {1, 2, 3, 0, 3, 90},
        };
    ScriptedDevice x;
    x.Open(14);
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.scanSrc << " " << c.side << " " << c.orientation << " " << c.flip << " " << c.rotateVal);
        tagScanParameter p = Params(c.scanSrc, 300, 1300, 1300);
        p.DocumentOrientation = static_cast<uint8_t>(c.orientation);
        p.PageFlipMode = static_cast<uint8_t>(c.flip);
        p.ImageRotateVal = static_cast<uint8_t>(c.rotateVal);
        ASSERT_EQ(x.engine.SetScanParameter(&p), ERROR_None);
        EXPECT_EQ(x.engine.RotationFor(c.side), c.expected);
    }
    x.engine.Close();
}

// A device that goes silent once its script is used up: a header read then
// waits (as for the read time-out) until the test lets it fail.
class SilentAfterScriptStream : public FakeStream {
public:
    std::atomic<bool> armed{false};
    std::atomic<bool> waiting{false};
    std::atomic<bool> released{false};
    unsigned int Read(char* buffer, unsigned int length, unsigned int* count) override
    {
        if (armed.load() && length == 32 && PendingReadBytes() == 0) {
            waiting.store(true);
            for (int i = 0; i < 5000 && !released.load(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            armed.store(false);
        }
        return FakeStream::Read(buffer, length, count);
    }
};

// Starts a feeder job on a device of the type that sends one message (first)
// after the image-data request and then falls silent: returns once the
// scan thread waits in the read of the next header (silent is the device's
// stream).
void StartJobWaitingForAHeader(ScriptedDevice& x, uint8_t type, uint16_t first, SilentAfterScriptStream*& silent)
{
    x.engine.SetStreamFactory([&x, &silent](bool) -> ITStream* {
        silent = new SilentAfterScriptStream();
        x.stream = silent;
        silent->SetResponder([&x](FakeStream& s, const Bytes& w) { x.Answer(s, w); });
        return silent;
    });
    x.Open(type);
    gA3UnlockTick.store(0);
    tagScanParameter p = Params(1, 300, 1300, 1700);
    ASSERT_EQ(x.engine.SetScanParameter(&p), ERROR_None);
    x.onMessage = [&silent, first](FakeStream& s, uint16_t m, const Bytes&) {
        if (m != e_A3_RequestImageData)
            return false;
        s.QueueRead(A3Data(first));
        silent->armed.store(true);
        return true;
    };
    ASSERT_EQ(x.engine.StartScan(), ERROR_None);
    for (int i = 0; i < 5000 && !silent->waiting.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(silent->waiting.load());
}

// A cancel while the scan thread waits for the device's next header: the
// wait then ends with the read's time-out, and every answer the front end
// gets for the job is still the cancel.
TEST(CTScannerA3Job, CancelKeptWhenTheNextHeaderNeverComes)
{
    for (uint8_t type : {uint8_t{13}, uint8_t{14}}) {
        SCOPED_TRACE(static_cast<int>(type));
        ScriptedDevice x;
        SilentAfterScriptStream* silent = nullptr;
        ASSERT_NO_FATAL_FAILURE(StartJobWaitingForAHeader(x, type, e_A3_NotReady, silent));
        EXPECT_EQ(x.engine.CancelScan(), ERROR_None);
        silent->released.store(true);  // the read times out
        std::vector<int> answers;
        unsigned char buf[4096];
        for (int i = 0; i < 50; ++i) {
            unsigned read = 0;
            answers.push_back(x.engine.ReadScanData(buf, sizeof(buf), &read));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(answers, std::vector<int>(50, ERROR_Abortscanjob));
        CloseOrDie(x.engine);
    }
}

// The cap on one data message's payload is the larger of the job's page
// bytes plus 1 MiB and 64 MiB. An A3 grey page at 300 dpi holds about
// 17 MB, so a message of 64 MiB + 1 payload bytes is refused with 3 and
// ends the job, before anything of it is read.
TEST(CTScannerA3Job, PayloadAboveTheCapOfAnA3GreyPage)
{
    ScriptedDevice x;
    x.Open(13);
    gA3UnlockTick.store(0);
    tagScanParameter p = Params(0, 300, 3508, 4961);
    ASSERT_EQ(x.engine.SetScanParameter(&p), ERROR_None);
    const uint64_t pageBytes = static_cast<uint64_t>(x.engine.GetLineBytesIn()) * x.engine.GetInLength();
    ASSERT_LT(pageBytes + (1u << 20), 64ull << 20);
    const uint32_t payload = (64u << 20) + 1;
    x.onMessage = [&](FakeStream& s, uint16_t m, const Bytes&) {
        if (m != e_A3_RequestImageData)
            return false;
        Bytes h = A3Data(e_A3_ImageStart, 0, 2);
        const uint32_t length = 20 + payload;
        for (int i = 0; i < 4; ++i)
            h[8 + i] = static_cast<uint8_t>(length >> (8 * i));
        s.QueueRead(h);
        return true;
    };
    ASSERT_EQ(x.engine.StartScan(), ERROR_None);
    EXPECT_EQ(ReadJob(x.engine), std::vector<int>{ERROR_BadResponse});
    // Nothing of the refused payload was read.
    for (const auto& e : x.stream->Events())
        EXPECT_FALSE(e.kind == FakeStream::Event::Read && e.length > 128) << e.length;
    CloseOrDie(x.engine);
}

// Close from another thread while StartScan ends a job cancelled during
// the probe of the automatic source: Close waits until StartScan is done
// with the device, so the device is unlocked once and Close never takes
// the stream away under StartScan's unlock.
TEST(CTScannerA3Job, CloseWaitsForTheUnlockOfACancelledProbe)
{
    ScriptedDevice x;
    ScanTimingA3 t;
    t.clock.sleep = [](unsigned int) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
    t.clock.wallSeconds = [&x] { return x.now.load(); };
    t.clock.tickMs = [&x] { return x.clockMs.load(); };
    t.pollMs = 1;
    x.engine.SetTiming(t);
    x.Open(14);
    gA3UnlockTick.store(0);
    tagScanParameter p = Params(4, 300, 1300, 1300);
    ASSERT_EQ(x.engine.SetScanParameter(&p), ERROR_None);
    std::atomic<int> unlocks{0};
    std::atomic<bool> closed{false};
    std::thread closer;
    x.onMessage = [&](FakeStream&, uint16_t m, const Bytes&) {
        if (m == e_A3_GetADFPaperStatus)
            x.engine.SetCancel(true);  // the front end's cancel, while the probe runs
        if (m != e_A3_UnlockScanner)
            return false;
        if (unlocks.fetch_add(1) != 0)
            return false;
        // StartScan's unlock is on its way: the front end closes now.
        closer = std::thread([&] {
            x.engine.Close();
            closed.store(true);
        });
        for (int i = 0; i < 1000 && !closed.load() && unlocks.load() < 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (closed.load())
            return true;  // the stream is gone: nothing more is answered
        return false;
    };
    EXPECT_EQ(x.engine.StartScan(), ERROR_Abortscanjob);
    if (closer.joinable())
        closer.join();
    EXPECT_EQ(unlocks.load(), 1);
}

// A page that cannot be stored (the disk is full) ends the job with 13 and
// cancels it as a cancel from the front end does: one cancel request on the
// wire, the rest of the job drained, then the end of the job and the unlock,
// each with its own reply.
TEST(CTScannerA3Job, PoolFailureCancelsTheDevicesJob)
{
    for (uint8_t type : {uint8_t{13}, uint8_t{14}}) {
        SCOPED_TRACE(static_cast<int>(type));
        ScriptedDevice x;
        x.Open(type);
        gA3UnlockTick.store(0);
        tagScanParameter p = Params(1, 300, 1300, 1700);
        ASSERT_EQ(x.engine.SetScanParameter(&p), ERROR_None);
        x.onMessage = [](FakeStream& s, uint16_t m, const Bytes&) {
            if (m == e_A3_CancelScanJob)
                return true;
            if (m != e_A3_RequestImageData)
                return false;
            s.QueueRead(A3Data(e_A3_ImageStart));
            for (int i = 0; i < 3; ++i)
                s.QueueRead(RawChunk(1300, 100, 0x40));
            s.QueueRead(A3Data(e_A3_ImageEnd));
            s.QueueRead(A3Data(e_A3_ScanEnd));
            return true;
        };
        std::vector<int> answers;
        {
            FileSizeLimit limit(100000);
            ASSERT_TRUE(limit.Active());
            ASSERT_EQ(x.engine.StartScan(), ERROR_None);
            answers = ReadJob(x.engine);
            // The job ends on the device by itself (Close would end a job
            // that still runs after its close wait, which this clock's
            // sleeps pass at once).
            for (int i = 0; i < 10000 && x.engine.IsScanThreadRunning(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            CloseOrDie(x.engine);
        }
        EXPECT_EQ(answers, std::vector<int>{ERROR_NoEnoughSpace});
        EXPECT_EQ(std::count(x.messages.begin(), x.messages.end(), e_A3_CancelScanJob), 1);
        const auto cancel = std::find(x.messages.begin(), x.messages.end(), e_A3_CancelScanJob);
        if (cancel != x.messages.end()) {
            EXPECT_EQ(std::vector<uint16_t>(cancel, x.messages.end()), (std::vector<uint16_t>{3, 4, 1}));
        }
        EXPECT_EQ(x.engine.GetLockState(), 0);
        EXPECT_TRUE(LeftoverScanFiles().empty());
    }
}

// A colour flatbed job at 1200 dpi whose window starts far down waits longer
// for its first header (180 s for a top of 12001), and 120 s again once the
// page has begun; the job's end and the unlock read with 30 s.
TEST(CTScannerA3Job, LongWaitForTheFirstHeader)
{
    ScriptedDevice x;
    x.Open(13);
    gA3UnlockTick.store(0);
    tagScanParameter p = Params(0, 1200, 1200, 1200);
    p.colorMode = 4;
    p.startY = 12001;
    ASSERT_EQ(x.engine.SetScanParameter(&p), ERROR_None);
    EXPECT_EQ(x.engine.GetJobSettings().ScanWindow.Top, 12001);
    x.onMessage = [](FakeStream& s, uint16_t m, const Bytes&) {
        if (m != e_A3_RequestImageData)
            return false;
        s.QueueRead(A3Data(e_A3_NotReady));
        s.QueueRead(A3Data(e_A3_ImageStart));
        s.QueueRead(A3Data(e_A3_ScanEnd));
        return true;
    };
    ASSERT_EQ(x.engine.StartScan(), ERROR_None);
    ReadJob(x.engine);
    const std::vector<int> timeouts = x.stream->Timeouts();
    CloseOrDie(x.engine);
    EXPECT_EQ(timeouts, (std::vector<int>{45, 120, 180, 120, 30}));
}

// A chunk's payload is read in pieces of at most 64 KiB.
TEST(CTScannerA3Job, ChunkReadInPiecesOf64KiB)
{
    ScriptedDevice x;
    x.Open(14);
    gA3UnlockTick.store(0);
    tagScanParameter p = Params(1, 300, 1300, 1300);
    ASSERT_EQ(x.engine.SetScanParameter(&p), ERROR_None);
    x.onMessage = [](FakeStream& s, uint16_t m, const Bytes&) {
        if (m != e_A3_RequestImageData)
            return false;
        s.QueueRead(A3Data(e_A3_ImageStart));
        s.QueueRead(A3Data(e_A3_Success, 100000, 14));
        s.QueueRead(A3Data(e_A3_ImageEnd));
        s.QueueRead(A3Data(e_A3_ScanEnd));
        return true;
    };
    ASSERT_EQ(x.engine.StartScan(), ERROR_None);
    ReadJob(x.engine);
    std::vector<unsigned> reads;
    for (const auto& e : x.stream->Events())
        if (e.kind == FakeStream::Event::Read && e.length != 12 && e.length != 32 && e.length != 128)
            reads.push_back(e.length);
    CloseOrDie(x.engine);
    EXPECT_EQ(reads, (std::vector<unsigned>{65536, 34464}));
}

// After a cancel the job's threads still run (the scan thread drains the
// device, the data-adjust thread finishes its page); new parameters must not
// change the frame, the pools or the page buffer they work with.
TEST(CTScannerA3Job, ParametersKeptWhileTheCancelledJobStillRuns)
{
    ScriptedDevice x;
    SilentAfterScriptStream* silent = nullptr;
    // A page begins (the data-adjust thread starts), then the device says
    // nothing more.
    ASSERT_NO_FATAL_FAILURE(StartJobWaitingForAHeader(x, 13, e_A3_ImageStart, silent));
    const unsigned inWidth = x.engine.GetInWidth();
    const int64_t lineBytesIn = x.engine.GetLineBytesIn();
    EXPECT_EQ(x.engine.CancelScan(), ERROR_None);
    tagScanParameter q = Params(1, 600, 6000, 9000);
    q.colorMode = 4;
    x.engine.SetScanParameter(&q);
    EXPECT_EQ(x.engine.GetInWidth(), inWidth);
    EXPECT_EQ(x.engine.GetLineBytesIn(), lineBytesIn);
    silent->released.store(true);
    CloseOrDie(x.engine);
}

// A device setting asked for while the scan thread waits for the device's
// next data message must not put a request on the job's connection (its
// reply would be read as image data, or the scan thread's data as the reply).
TEST(CTScannerA3Job, NoSettingRequestDuringAJob)
{
    ScriptedDevice x;
    SilentAfterScriptStream* silent = nullptr;
    ASSERT_NO_FATAL_FAILURE(StartJobWaitingForAHeader(x, 13, e_A3_NotReady, silent));
    const size_t before = x.stream->Writes().size();
    unsigned int language = 0;
    EXPECT_NE(x.engine.GetLanguage(&language), ERROR_None);
    EXPECT_EQ(x.stream->Writes().size(), before);
    x.engine.CancelScan();
    silent->released.store(true);
    CloseOrDie(x.engine);
}

// The front end may take its callback back (set it to NULL) at any time,
// for instance while the scan thread pauses before telling it that the
// manual-duplex wait has started: the scan thread then calls nothing.
TEST(CTScannerA3Job, CallbackTakenBackDuringTheDuplexPause)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ScriptedDevice x;
            std::atomic<bool> cleared{false};
            std::atomic<int> steps{0};
            ScanTimingA3 t;
            // The first 50-ms pause follows the job settings; the next ones
            // are the duplex pause's steps.
            t.clock.sleep = [&](unsigned int ms) {
                x.clockMs += ms;
                if (ms == 50 && steps.fetch_add(1) == 1 && !cleared.exchange(true))
                    x.engine.SetScanCallBackFun(nullptr, nullptr);
            };
            t.clock.wallSeconds = [&x] { return x.now.load(); };
            t.clock.tickMs = [&x] { return x.clockMs.load(); };
            t.pollMs = 1;
            x.engine.SetTiming(t);
            x.Open(14);
            gA3UnlockTick.store(0);
            x.engine.SetScanCallBackFun(IgnoreEvent, nullptr);
            tagScanParameter p = Params(1, 300, 1300, 1300);
            if (x.engine.SetScanParameter(&p) != ERROR_None)
                std::_Exit(2);
            x.onMessage = [&](FakeStream& s, uint16_t m, const Bytes&) {
                if (m != e_A3_RequestImageData)
                    return false;
                s.QueueRead(A3Data(e_A3_ImageStart));
                s.QueueRead(RawChunk(1300, 1300, 0x40));
                s.QueueRead(A3Data(e_A3_ImageEnd));
                s.QueueRead(A3Data(e_A3_MunualDuplexWaitStart));
                s.QueueRead(A3Data(e_A3_MunualDuplexWaitEnd));
                s.QueueRead(A3Data(e_A3_ScanEnd));
                return true;
            };
            if (x.engine.StartScan() != ERROR_None)
                std::_Exit(3);
            // The first page stays unread until the pause has begun.
            for (int i = 0; i < 5000 && !cleared.load(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ReadJob(x.engine);
            CloseOrDie(x.engine);
            std::_Exit(cleared.load() ? 0 : 4);
        },
        ::testing::ExitedWithCode(0), "");
}

// A paper reply that carries more than its 4-byte value counts with the
// value (the word at offset 12) and is read whole: the handle stays usable
// and the lock the query took is given back at close. Types 11, 15 and 17
// ask with the feeder as source and count it loaded whatever the value.
TEST(CTScannerA3Job, PaperReplyLongerThanItsValue)
{
    struct Case {
        uint8_t type;
        uint8_t value;
        int expected;
    };
    for (const Case& c : {Case{13, 1, ERROR_None}, Case{13, 0, ScanDrv_STATUS_NO_DOCS}, Case{11, 0, ERROR_None},
                          Case{15, 1, ERROR_None}, Case{17, 0, ERROR_None}}) {
        SCOPED_TRACE(static_cast<int>(c.type));
        SCOPED_TRACE(static_cast<int>(c.value));
        ScriptedDevice x;
        x.onMessage = [&c](FakeStream& s, uint16_t m, const Bytes&) {
            if (m != e_A3_GetADFPaperStatus)
                return false;
            s.QueueRead(A3ReplyWith(0, Bytes{c.value, 0, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE}));
            return true;
        };
        x.Open(c.type);
        gA3UnlockTick.store(0);
        EXPECT_EQ(x.engine.GetADFStatus(), c.expected);
        EXPECT_EQ(x.stream->PendingReadBytes(), 0u);
        EXPECT_EQ(x.engine.GetLastError(), ERROR_None);
        // The next request goes out and is answered.
        unsigned int language = 0;
        EXPECT_EQ(x.engine.GetLanguage(&language), ERROR_None);
        EXPECT_EQ(x.messages.back(), e_A3_GetLanguage);
        x.engine.Close();
        // The lock is given back once: at once without paper, else at close.
        EXPECT_EQ(std::count(x.messages.begin(), x.messages.end(), e_A3_UnlockScanner), 1);
        EXPECT_EQ(x.messages.back(), c.expected == ERROR_None ? e_A3_UnlockScanner : e_A3_GetLanguage);
        EXPECT_EQ(x.engine.GetLockState(), 0);
    }
}

// Whatever a reply said, a handle that holds the device's lock sends the
// unlock: after a paper reply whose status maps to 2, or which the second
// form refuses with 2, at close; after a data code that maps to 2, at the
// job's end.
TEST(CTScannerA3Job, UnlockSentWhateverTheReplySaid)
{
    struct Case {
        const char* name;
        uint8_t type;
        Bytes paperReply;  // empty: a job whose device sends data code 25
        int expected;
    };
    const std::vector<Case> cases = {
        {"first form, status 22", 13, A3Reply(22), ERROR_DeviceFail},
        {"second form, status 11", 15, A3Reply(11), ERROR_DeviceFail},
        {"second form, wrong cookie", 17, A3Reply(0, 0, 0x80, 0x12345678u), ERROR_DeviceFail},
        {"job, data code 25", 14, Bytes(), ERROR_DeviceFail},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDevice x;
        x.onMessage = [&c](FakeStream& s, uint16_t m, const Bytes&) {
            if (m == e_A3_GetADFPaperStatus && !c.paperReply.empty()) {
                s.QueueRead(c.paperReply);
                return true;
            }
            if (m == e_A3_RequestImageData) {
                s.QueueRead(A3Data(25));
                return true;
            }
            return false;
        };
        x.Open(c.type);
        gA3UnlockTick.store(0);
        if (!c.paperReply.empty()) {
            EXPECT_EQ(x.engine.GetADFStatus(), c.expected);
            EXPECT_EQ(x.engine.GetLockState(), 1);
            x.engine.Close();
        } else {
            tagScanParameter p = Params(1, 300, 1300, 1300);
            ASSERT_EQ(x.engine.SetScanParameter(&p), ERROR_None);
            ASSERT_EQ(x.engine.StartScan(), ERROR_None);
            EXPECT_EQ(ReadJob(x.engine), std::vector<int>{c.expected});
            CloseOrDie(x.engine);
        }
        EXPECT_EQ(x.messages.back(), e_A3_UnlockScanner);
        EXPECT_EQ(x.engine.GetLockState(), 0);
    }
}

// After a transfer that failed (the paper reply never came whole) the
// stream is out of step with the device: no unlock is written to it, and
// Close ends the connection.
TEST(CTScannerA3Job, NoUnlockAfterAFailedTransfer)
{
    ScriptedDevice x;
    x.onMessage = [](FakeStream& s, uint16_t m, const Bytes&) {
        if (m != e_A3_GetADFPaperStatus)
            return false;
        s.QueueReadError(2, 6);  // half a reply header, then the time-out
        return true;
    };
    x.Open(15);
    gA3UnlockTick.store(0);
    EXPECT_EQ(x.engine.GetADFStatus(), ERROR_DeviceFail);
    EXPECT_EQ(x.engine.GetLockState(), 1);
    const std::vector<uint16_t> before = x.messages;
    x.engine.Close();
    EXPECT_EQ(x.messages, before);
    EXPECT_EQ(x.engine.GetStream(), nullptr);
}

// A raw chunk that announces no lines (or no geometry at all) but carries
// payload cannot be laid into the page: the job ends with the device-data
// error (3), never with shifted lines, and the device's job is cancelled,
// drained, ended and unlocked. A settings reply that arrives in the data
// phase reads as such a chunk (status 0, 128 zero bytes).
TEST(CTScannerA3Job, ChunkWithoutLinesIsRefused)
{
    Bytes zeroLines = RawChunk(1300, 0, 0x77);
    zeroLines.resize(32 + 108, 0x77);
    zeroLines[8] = 20 + 108;
    Bytes noGeometry = A3Data(e_A3_Success, 108, 0);
    Bytes noWidth = RawChunk(1300, 1, 0x77);
    for (int i = 0; i < 8; ++i)
        noWidth[24 + i] = 0;
    struct Case {
        const char* name;
        Bytes chunk;
    };
    const std::vector<Case> cases = {
        {"no lines", zeroLines},
        {"all-zero geometry", noGeometry},
        {"no width", noWidth},
        {"a settings reply", A3ReplyWith(0, Bytes(128, 0))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDevice x;
        x.Open(14);
        gA3UnlockTick.store(0);
        tagScanParameter p = Params(1, 300, 1300, 1700);
        ASSERT_EQ(x.engine.SetScanParameter(&p), ERROR_None);
        x.onMessage = [&c](FakeStream& s, uint16_t m, const Bytes&) {
            if (m == e_A3_CancelScanJob)
                return true;
            if (m != e_A3_RequestImageData)
                return false;
            s.QueueRead(A3Data(e_A3_ImageStart));
            s.QueueRead(RawChunk(1300, 32, 0x40));
            s.QueueRead(c.chunk);
            s.QueueRead(RawChunk(1300, 1668, 0x80));
            s.QueueRead(A3Data(e_A3_ImageEnd));
            s.QueueRead(A3Data(e_A3_ScanEnd));
            return true;
        };
        ASSERT_EQ(x.engine.StartScan(), ERROR_None);
        EXPECT_EQ(ReadJob(x.engine), std::vector<int>{ERROR_BadResponse});
        CloseOrDie(x.engine);
        const auto cancel = std::find(x.messages.begin(), x.messages.end(), e_A3_CancelScanJob);
        EXPECT_EQ(std::vector<uint16_t>(cancel, x.messages.end()), (std::vector<uint16_t>{3, 4, 1}));
        EXPECT_EQ(x.engine.GetLockState(), 0);
        EXPECT_TRUE(LeftoverScanFiles().empty());
    }
}

// Raw pages in a job whose front end asked for the device's JPEG data
// (ScanDataType above 2) cannot be passed through: the job ends with an
// error, never with a page end without a page or a clean end.
TEST(CTScannerA3Job, RawPagesInAJpegPassThroughJob)
{
    ScriptedDevice x;
    x.Open(14);
    gA3UnlockTick.store(0);
    tagScanParameter p = Params(1, 300, 1300, 1300);
    p.ScanDataType = 3;
    ASSERT_EQ(x.engine.SetScanParameter(&p), ERROR_None);
    x.onMessage = [](FakeStream& s, uint16_t m, const Bytes&) {
        if (m == e_A3_CancelScanJob)
            return true;
        if (m != e_A3_RequestImageData)
            return false;
        for (int page = 0; page < 2; ++page) {
            s.QueueRead(A3Data(e_A3_ImageStart));
            s.QueueRead(RawChunk(1300, 1300, 0x40));
            s.QueueRead(A3Data(e_A3_ImageEnd));
        }
        s.QueueRead(A3Data(e_A3_ScanEnd));
        return true;
    };
    ASSERT_EQ(x.engine.StartScan(), ERROR_None);
    EXPECT_EQ(ReadJob(x.engine), std::vector<int>{ERROR_BadResponse});
    CloseOrDie(x.engine);
    EXPECT_EQ(x.engine.GetLockState(), 0);
    EXPECT_TRUE(LeftoverScanFiles().empty());
}

std::atomic<int> gDuplexStarts{0};
std::atomic<int> gDuplexEnds{0};

unsigned int CountDuplexEvents(void*, EscanNotification event, unsigned int, void*)
{
    if (event == e_NotifyDuplexWaitStart)
        ++gDuplexStarts;
    if (event == e_NotifyDuplexWaitEnd)
        ++gDuplexEnds;
    return 0;
}

// The device waits for the person to turn the stack (manual duplex) and
// says "not ready" for ever: the wait has a deadline of its own (ten
// minutes on the engine's clock), after which the job ends as busy (5), the
// device's job is cancelled and ended and the device unlocked; a front end
// that was told of the wait is told that it is over.
TEST(CTScannerA3Job, ManualDuplexWaitHasADeadline)
{
    const uint64_t limit = ScanTimingA3().duplexTurnLimitMs;
    EXPECT_EQ(limit, 600000u);
    for (bool callback : {false, true}) {
        SCOPED_TRACE(callback);
        gDuplexStarts.store(0);
        gDuplexEnds.store(0);
        ScriptedDevice x;
        IdleStream* idle = nullptr;
        UseIdleDevice(x, idle, ScanTimingA3().notReadyLimitMs);
        x.Open(14);
        gA3UnlockTick.store(0);
        if (callback)
            x.engine.SetScanCallBackFun(CountDuplexEvents, nullptr);
        tagScanParameter p = Params(1, 300, 1300, 1300);
        ASSERT_EQ(x.engine.SetScanParameter(&p), ERROR_None);
        x.onMessage = [&](FakeStream& s, uint16_t m, const Bytes&) {
            if (m == e_A3_CancelScanJob) {
                idle->mode.store(0);  // the device stops
                return true;
            }
            if (m != e_A3_RequestImageData)
                return false;
            s.QueueRead(A3Data(e_A3_ImageStart));
            s.QueueRead(RawChunk(1300, 1300, 0x40));
            s.QueueRead(A3Data(e_A3_ImageEnd));
            s.QueueRead(A3Data(e_A3_MunualDuplexWaitStart));
            idle->mode.store(1);
            return true;
        };
        ASSERT_EQ(x.engine.StartScan(), ERROR_None);
        std::vector<int> answers;
        unsigned char buf[65536];
        const auto start = std::chrono::steady_clock::now();
        while (x.clockMs.load() < 3 * limit && std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
            unsigned read = 0;
            const int r = x.engine.ReadScanData(buf, sizeof(buf), &read);
            if (r == ERROR_DataNotReady || r == ERROR_None)
                continue;
            answers.push_back(r);
            if (r != ERROR_IMAGE_INFO && r != ERROR_PageEnd)
                break;
        }
        EXPECT_EQ(answers, (std::vector<int>{ERROR_IMAGE_INFO, ERROR_PageEnd, ScanDrv_STATUS_DEVICE_BUSY}));
        EXPECT_GE(x.clockMs.load(), limit);
        EXPECT_LT(x.clockMs.load(), limit + 60000);
        if (idle->mode.load() == 1)
            idle->mode.store(2);  // the device ends its job
        CloseOrDie(x.engine);
        const auto cancel = std::find(x.messages.begin(), x.messages.end(), e_A3_CancelScanJob);
        EXPECT_EQ(std::vector<uint16_t>(cancel, x.messages.end()), (std::vector<uint16_t>{3, 4, 1}));
        EXPECT_EQ(x.engine.GetLockState(), 0);
        EXPECT_EQ(gDuplexStarts.load(), callback ? 1 : 0);
        EXPECT_EQ(gDuplexEnds.load(), callback ? 1 : 0);
        EXPECT_TRUE(LeftoverScanFiles().empty());
    }
}

// A page as the front end reads it: its description and its bytes.
struct ReadPage {
    TagPageInfo info;
    Bytes data;
};

// Reads the whole job as a front end does; returns the job's last answer.
int ReadPages(CTScanner_A3& engine, std::vector<ReadPage>& pages)
{
    std::vector<unsigned char> buf(1 << 20);
    for (int i = 0; i < 100000; ++i) {
        unsigned read = 0;
        const int r = engine.ReadScanData(buf.data(), static_cast<int>(buf.size()), &read);
        if (r == ERROR_DataNotReady)
            continue;
        if (r == ERROR_IMAGE_INFO) {
            pages.emplace_back();
            memcpy(&pages.back().info, buf.data(), sizeof(TagPageInfo));
            continue;
        }
        if (r != ERROR_None && r != ERROR_PageEnd)
            return r;
        if (!pages.empty())
            pages.back().data.insert(pages.back().data.end(), buf.begin(), buf.begin() + read);
    }
    return -1;
}

// A raw grey chunk of lines whose pixels run from dark to light across the
// line and down the page (first is the index of the chunk's first line).
Bytes GradientChunk(uint32_t width, uint32_t lines, uint32_t first, uint32_t height)
{
    Bytes b = RawChunk(width, lines, 0);
    for (uint32_t y = 0; y < lines; ++y)
        for (uint32_t x = 0; x < width; ++x)
            b[32 + static_cast<size_t>(y) * width + x] =
                static_cast<uint8_t>((x * 255 / width + (first + y) * 255 / height) / 2);
    return b;
}

// A black-and-white halftone page scaled by a rate is produced in strips;
// the halftone screen goes on across the strips, so the page equals the
// one produced in a single strip.
TEST(CTScannerA3Job, HalftoneContinuesAcrossScaledStrips)
{
    std::vector<std::vector<ReadPage>> runs;
    for (uint64_t strip : {ScanTimingA3().stripLimit, uint64_t{40000}}) {
        SCOPED_TRACE(strip);
        ScriptedDevice x;
        ScanTimingA3 t;
        t.clock.sleep = [&x](unsigned int ms) { x.clockMs += ms; };
        t.clock.wallSeconds = [&x] { return x.now.load(); };
        t.clock.tickMs = [&x] { return x.clockMs.load(); };
        t.pollMs = 1;
        t.stripLimit = strip;
        x.engine.SetTiming(t);
        x.Open(14);
        gA3UnlockTick.store(0);
        tagScanParameter p = Params(1, 300, 1300, 1300);
        p.colorMode = 0;
        p.Halftone = 1;
        p.ImageScaleRate = 50;
        ASSERT_EQ(x.engine.SetScanParameter(&p), ERROR_None);
        x.onMessage = [](FakeStream& s, uint16_t m, const Bytes&) {
            if (m != e_A3_RequestImageData)
                return false;
            s.QueueRead(A3Data(e_A3_ImageStart));
            for (uint32_t first = 0; first < 1300; first += 100)
                s.QueueRead(GradientChunk(1300, 100, first, 1300));
            s.QueueRead(A3Data(e_A3_ImageEnd));
            s.QueueRead(A3Data(e_A3_ScanEnd));
            return true;
        };
        ASSERT_EQ(x.engine.StartScan(), ERROR_None);
        runs.emplace_back();
        EXPECT_EQ(ReadPages(x.engine, runs.back()), ERROR_JobEnd);
        CloseOrDie(x.engine);
        ASSERT_EQ(runs.back().size(), 1u);
        const TagPageInfo& info = runs.back()[0].info;
        EXPECT_EQ(info.BitsPerPixel, 1);
        EXPECT_EQ(info.Width, 650u);
        EXPECT_EQ(info.Lines, 650u);
        EXPECT_EQ(runs.back()[0].data.size(), static_cast<size_t>(info.BytesPerLine) * info.Lines);
    }
    ASSERT_EQ(runs.size(), 2u);
    const Bytes& whole = runs[0][0].data;
    // A screen, not a threshold: both colours on every line of a grey ramp.
    const size_t line = runs[0][0].info.BytesPerLine;
    ASSERT_GT(line, 0u);
    for (size_t y = 0; y < whole.size() / line; ++y) {
        const auto b = whole.begin() + static_cast<std::ptrdiff_t>(y * line);
        EXPECT_TRUE(std::any_of(b, b + static_cast<std::ptrdiff_t>(line), [](uint8_t v) { return v != 0; })) << y;
        EXPECT_TRUE(std::any_of(b, b + static_cast<std::ptrdiff_t>(line), [](uint8_t v) { return v != 0xFF; })) << y;
    }
    EXPECT_TRUE(runs[1][0].data == whole);
}

// A flatbed merge job (ImageMerge): after each page the engine pauses 3 s
// (30 steps) before it reads on, the pools take more than one flatbed
// page, and the feeder status during the job answers 0 (another page may
// come) once the pages so far are read.
TEST(CTScannerA3Job, FlatbedMergeJob)
{
    constexpr unsigned kStep = 7;  // the engine's polling step here: only the merge pause sleeps it
    ScriptedDevice x;
    SilentAfterScriptStream* silent = nullptr;
    x.engine.SetStreamFactory([&x, &silent](bool) -> ITStream* {
        silent = new SilentAfterScriptStream();
        x.stream = silent;
        silent->SetResponder([&x](FakeStream& s, const Bytes& w) { x.Answer(s, w); });
        return silent;
    });
    ScanTimingA3 t;
    t.clock.sleep = [&x](unsigned int ms) {
        x.sleeps.push_back(ms);
        x.clockMs += ms;
    };
    t.clock.wallSeconds = [&x] { return x.now.load(); };
    t.clock.tickMs = [&x] { return x.clockMs.load(); };
    t.pollMs = kStep;
    x.engine.SetTiming(t);
    x.Open(14);
    gA3UnlockTick.store(0);
    tagScanParameter p = Params(0, 300, 1300, 1300);
    p.ImageMerge = 1;
    p.PushScanFlag = 1;
    ASSERT_EQ(x.engine.SetScanParameter(&p), ERROR_None);
    x.onMessage = [&silent](FakeStream& s, uint16_t m, const Bytes&) {
        if (m != e_A3_RequestImageData)
            return false;
        s.QueueRead(A3Data(e_A3_ImageStart));
        s.QueueRead(GradientChunk(1300, 1300, 0, 1300));
        s.QueueRead(A3Data(e_A3_ImageEnd));
        silent->armed.store(true);  // the next page waits for the person at the flatbed
        return true;
    };
    ASSERT_EQ(x.engine.StartScan(), ERROR_None);
    // The first page, read whole.
    std::vector<int> answers;
    unsigned char buf[65536];
    for (int i = 0; i < 100000 && answers.size() < 2; ++i) {
        unsigned read = 0;
        const int r = x.engine.ReadScanData(buf, sizeof(buf), &read);
        if (r != ERROR_DataNotReady && r != ERROR_None)
            answers.push_back(r);
    }
    EXPECT_EQ(answers, (std::vector<int>{ERROR_IMAGE_INFO, ERROR_PageEnd}));
    for (int i = 0; i < 5000 && !silent->waiting.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(silent->waiting.load());
    EXPECT_EQ(x.Steps(kStep), 30u);  // the pause before the next header
    EXPECT_EQ(x.engine.GetADFStatus(), ERROR_None);
    // The person puts the next page on the glass; then the job ends.
    x.stream->QueueRead(A3Data(e_A3_ImageStart));
    x.stream->QueueRead(GradientChunk(1300, 1300, 0, 1300));
    x.stream->QueueRead(A3Data(e_A3_ImageEnd));
    x.stream->QueueRead(A3Data(e_A3_ScanEnd));
    silent->released.store(true);
    std::vector<ReadPage> pages;
    EXPECT_EQ(ReadPages(x.engine, pages), ERROR_JobEnd);
    EXPECT_EQ(pages.size(), 1u);  // the second page of the job
    CloseOrDie(x.engine);
    EXPECT_EQ(x.Steps(kStep), 60u);
    EXPECT_EQ(std::count(x.messages.begin(), x.messages.end(), e_A3_CancelScanJob), 0);
    EXPECT_EQ(x.messages.back(), e_A3_UnlockScanner);
}

// A cancel during the merge pause is sent from the pause itself (platform
// type 13: the scan thread sends it), the pause runs out, the device's job
// is drained, ended and unlocked, and the front end gets 16.
TEST(CTScannerA3Job, CancelDuringTheMergePause)
{
    constexpr unsigned kStep = 7;
    ScriptedDevice x;
    std::atomic<unsigned> steps{0};
    std::atomic<unsigned> stepOfCancel{0};
    ScanTimingA3 t;
    t.clock.sleep = [&](unsigned int ms) {
        x.clockMs += ms;
        if (ms == kStep && ++steps == 10)
            x.engine.SetCancel(true);  // the front end's cancel, seen at the next check
    };
    t.clock.wallSeconds = [&x] { return x.now.load(); };
    t.clock.tickMs = [&x] { return x.clockMs.load(); };
    t.pollMs = kStep;
    x.engine.SetTiming(t);
    x.Open(13);
    gA3UnlockTick.store(0);
    tagScanParameter p = Params(0, 300, 1300, 1300);
    p.ImageMerge = 1;
    ASSERT_EQ(x.engine.SetScanParameter(&p), ERROR_None);
    x.onMessage = [&](FakeStream& s, uint16_t m, const Bytes&) {
        if (m == e_A3_CancelScanJob) {
            stepOfCancel.store(steps.load());
            return true;
        }
        if (m != e_A3_RequestImageData)
            return false;
        s.QueueRead(A3Data(e_A3_ImageStart));
        s.QueueRead(GradientChunk(1300, 1300, 0, 1300));
        s.QueueRead(A3Data(e_A3_ImageEnd));
        return true;
    };
    ASSERT_EQ(x.engine.StartScan(), ERROR_None);
    std::vector<ReadPage> pages;
    EXPECT_EQ(ReadPages(x.engine, pages), ERROR_Abortscanjob);
    CloseOrDie(x.engine);
    EXPECT_EQ(stepOfCancel.load(), 10u);  // sent by the check after the tenth step
    EXPECT_EQ(steps.load(), 30u);
    const auto cancel = std::find(x.messages.begin(), x.messages.end(), e_A3_CancelScanJob);
    EXPECT_EQ(std::vector<uint16_t>(cancel, x.messages.end()), (std::vector<uint16_t>{3, 4, 1}));
    EXPECT_EQ(x.engine.GetLockState(), 0);
}

// StartScan while the job runs: 0, and nothing changes (no request to the
// device, the job goes on and ends as it would).
TEST(CTScannerA3Job, StartScanWhileTheJobRuns)
{
    ScriptedDevice x;
    SilentAfterScriptStream* silent = nullptr;
    ASSERT_NO_FATAL_FAILURE(StartJobWaitingForAHeader(x, 14, e_A3_ImageStart, silent));
    const std::vector<uint16_t> before = x.messages;
    const int state = x.engine.GetState();
    EXPECT_EQ(x.engine.StartScan(), ERROR_None);
    EXPECT_EQ(x.messages, before);
    EXPECT_EQ(x.engine.GetState(), state);
    EXPECT_EQ(x.engine.GetLastError(), ERROR_None);
    x.stream->QueueRead(RawChunk(1300, 1700, 0x40));
    x.stream->QueueRead(A3Data(e_A3_ImageEnd));
    x.stream->QueueRead(A3Data(e_A3_ScanEnd));
    silent->released.store(true);
    std::vector<ReadPage> pages;
    EXPECT_EQ(ReadPages(x.engine, pages), ERROR_JobEnd);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].data, Bytes(1300u * 1700u, 0x40));
    CloseOrDie(x.engine);
    EXPECT_EQ(std::count(x.messages.begin(), x.messages.end(), e_A3_StartScanJob), 1);
    EXPECT_EQ(std::count(x.messages.begin(), x.messages.end(), e_A3_LockScanner), 1);
}

// A raw chunk of lines in the given data type, bytes a pixel and width:
// every byte different along the line and down the page, and from page to
// page (seed), so that a line laid at the wrong place shows.
Bytes PatternChunk(uint32_t width, uint32_t lines, uint32_t first, uint8_t seed, uint8_t dataType = 2,
                   uint8_t depth = 1)
{
    Bytes b = RawChunk(width, lines, 0);
    b.resize(32 + static_cast<size_t>(width) * lines * depth);
    const uint32_t length = 20 + width * lines * depth;
    for (int i = 0; i < 4; ++i)
        b[8 + i] = static_cast<uint8_t>(length >> (8 * i));
    b[12] = dataType;
    b[14] = depth;
    for (int i = 0; i < 4; ++i)
        b[16 + i] = static_cast<uint8_t>(first >> (8 * i));
    for (size_t i = 32; i < b.size(); ++i) {
        const size_t at = i - 32 + static_cast<size_t>(first) * width * depth;
        b[i] = static_cast<uint8_t>(at * 7 + at / (width * depth) * 13 + seed * 31u);
    }
    return b;
}

// The payload of a data message.
Bytes PayloadOf(const Bytes& message)
{
    return Bytes(message.begin() + 32, message.end());
}

// A grey page of the 1300 x 1700 frame sent in four chunks of 425 lines,
// with extra messages queued after its second chunk; the page's bytes are
// appended to *image.
void QueueGreyPage(FakeStream& s, uint8_t seed, const std::vector<Bytes>& afterSecond, Bytes* image)
{
    s.QueueRead(A3Data(e_A3_ImageStart));
    for (uint32_t c = 0; c < 4; ++c) {
        const Bytes chunk = PatternChunk(1300, 425, 425 * c, seed);
        s.QueueRead(chunk);
        if (image != nullptr) {
            const Bytes payload = PayloadOf(chunk);
            image->insert(image->end(), payload.begin(), payload.end());
        }
        if (c == 1)
            for (const auto& m : afterSecond)
                s.QueueRead(m);
    }
    s.QueueRead(A3Data(e_A3_ImageEnd));
}

// A data message of the given code whose DataLength says length (below
// 20) but which is sent whole, 32 bytes with a body describing the page.
Bytes FullMessageOfLength(uint16_t code, uint32_t length)
{
    Bytes b = PatternChunk(1300, 1, 0, 0);
    b.resize(32);
    b[6] = static_cast<uint8_t>(code);
    b[7] = static_cast<uint8_t>(code >> 8);
    for (int i = 0; i < 4; ++i)
        b[8 + i] = static_cast<uint8_t>(length >> (8 * i));
    return b;
}

// A data message whose DataLength is below 20 carries no payload: it is
// still read as 32 bytes, and the job goes on. A three-page grey feeder
// job with such a message inside its second page delivers the three pages
// as the device sent them and ends normally, without a cancel.
TEST(CTScannerA3Job, DataMessageBelow20BytesCarriesNoPayload)
{
    struct Case {
        const char* name;
        Bytes message;
    };
    const std::vector<Case> cases = {
        {"image data, DataLength 0", FullMessageOfLength(e_A3_Success, 0)},
        {"not ready, DataLength 0", FullMessageOfLength(e_A3_NotReady, 0)},
        {"image data, DataLength 8", FullMessageOfLength(e_A3_Success, 8)},
        {"image data, DataLength 19", FullMessageOfLength(e_A3_Success, 19)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDevice x;
        x.Open(14);
        gA3UnlockTick.store(0);
        tagScanParameter p = Params(1, 300, 1300, 1700);
        ASSERT_EQ(x.engine.SetScanParameter(&p), ERROR_None);
        std::vector<Bytes> images(3);
        x.onMessage = [&c, &images](FakeStream& s, uint16_t m, const Bytes&) {
            if (m != e_A3_RequestImageData)
                return false;
            for (uint8_t page = 0; page < 3; ++page)
                QueueGreyPage(s, page, page == 1 ? std::vector<Bytes>{c.message} : std::vector<Bytes>{}, &images[page]);
            s.QueueRead(A3Data(e_A3_ScanEnd));
            return true;
        };
        ASSERT_EQ(x.engine.StartScan(), ERROR_None);
        std::vector<ReadPage> pages;
        EXPECT_EQ(ReadPages(x.engine, pages), ERROR_JobEnd);
        CloseOrDie(x.engine);
        ASSERT_EQ(pages.size(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(pages[i].info.Width, 1300u);
            EXPECT_EQ(pages[i].info.Lines, 1700u);
            EXPECT_TRUE(pages[i].data == images[i]) << "page " << i;
        }
        EXPECT_EQ(std::count(x.messages.begin(), x.messages.end(), e_A3_CancelScanJob), 0);
        EXPECT_EQ(x.engine.GetLockState(), 0);
        EXPECT_TRUE(LeftoverScanFiles().empty());
    }
}

// A device that really sends a data message shorter than 32 bytes (a bare
// header, or a body cut short) puts the stream out of step: the next
// header's cookie ends the job with 3. The page that came whole before is
// delivered as the device sent it. (What the device sends on is out of
// step too: the connection is closed once too much of it was dropped.)
TEST(CTScannerA3Job, DataMessageShorterThan32BytesPutsTheStreamOutOfStep)
{
    for (uint32_t length : {0u, 8u}) {
        SCOPED_TRACE(length);
        ScriptedDevice x;
        x.Open(14);
        gA3UnlockTick.store(0);
        tagScanParameter p = Params(1, 300, 1300, 1700);
        ASSERT_EQ(x.engine.SetScanParameter(&p), ERROR_None);
        Bytes first;
        x.onMessage = [length, &first](FakeStream& s, uint16_t m, const Bytes&) {
            if (m == e_A3_CancelScanJob)
                return true;
            if (m != e_A3_RequestImageData)
                return false;
            QueueGreyPage(s, 0, {}, &first);
            const Bytes shortMessage = Concat({A3Reply(e_A3_NotReady, length), Bytes(length, 0)});
            QueueGreyPage(s, 1, {shortMessage}, nullptr);
            QueueGreyPage(s, 2, {}, nullptr);
            s.QueueRead(A3Data(e_A3_ScanEnd));
            return true;
        };
        ASSERT_EQ(x.engine.StartScan(), ERROR_None);
        std::vector<ReadPage> pages;
        EXPECT_EQ(ReadPages(x.engine, pages), ERROR_BadResponse);
        CloseOrDie(x.engine);
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_TRUE(pages[0].data == first);
        EXPECT_TRUE(LeftoverScanFiles().empty());
    }
}

// A chunk that cannot be laid into its page (self-consistent, with its
// lines continuing, but wider or narrower than the page's first chunk, of
// another data type, or of other bytes a pixel than the job's) ends the job
// with 3: never a re-wrapped or spliced page with a clean end, never a
// memory error. The page that came whole before it is delivered as the
// device sent it, then the 3; the device's job is cancelled, ended and the
// device unlocked.
TEST(CTScannerA3Job, ChunkThatDoesNotMatchItsPageIsRefused)
{
    Bytes jpegChunk = A3Data(e_A3_Success, 1000, SCAN_DATA_TYPE_JPEG_A3);
    std::fill(jpegChunk.begin() + 32, jpegChunk.end(), 0x5A);
    struct Case {
        const char* name;
        Bytes chunk;
    };
    const std::vector<Case> cases = {
        {"wider lines", PatternChunk(1340, 425, 850, 1)},
        {"narrower lines", PatternChunk(1260, 425, 850, 1)},
        {"JPEG data", jpegChunk},
        {"colour lines", PatternChunk(1300, 425, 850, 1, 0, 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDevice x;
        x.Open(14);
        gA3UnlockTick.store(0);
        tagScanParameter p = Params(1, 300, 1300, 1700);
        ASSERT_EQ(x.engine.SetScanParameter(&p), ERROR_None);
        Bytes first;
        x.onMessage = [&c, &first](FakeStream& s, uint16_t m, const Bytes&) {
            if (m == e_A3_CancelScanJob)
                return true;
            if (m != e_A3_RequestImageData)
                return false;
            QueueGreyPage(s, 0, {}, &first);
            s.QueueRead(A3Data(e_A3_ImageStart));
            s.QueueRead(PatternChunk(1300, 850, 0, 1));
            s.QueueRead(c.chunk);
            s.QueueRead(PatternChunk(1300, 425, 1275, 1));
            s.QueueRead(A3Data(e_A3_ImageEnd));
            QueueGreyPage(s, 2, {}, nullptr);
            s.QueueRead(A3Data(e_A3_ScanEnd));
            return true;
        };
        ASSERT_EQ(x.engine.StartScan(), ERROR_None);
        std::vector<ReadPage> pages;
        EXPECT_EQ(ReadPages(x.engine, pages), ERROR_BadResponse);
        CloseOrDie(x.engine);
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_EQ(pages[0].info.Width, 1300u);
        EXPECT_EQ(pages[0].info.Lines, 1700u);
        EXPECT_TRUE(pages[0].data == first);
        const auto cancel = std::find(x.messages.begin(), x.messages.end(), e_A3_CancelScanJob);
        EXPECT_EQ(std::vector<uint16_t>(cancel, x.messages.end()), (std::vector<uint16_t>{3, 4, 1}));
        EXPECT_EQ(x.engine.GetLockState(), 0);
        EXPECT_TRUE(LeftoverScanFiles().empty());
    }
}

// A raw page in a job whose front end asked for the device's JPEG data is
// refused with 3 after the JPEG page before it, which reaches the front
// end as the device sent it.
TEST(CTScannerA3Job, RawPageAfterAPassedThroughJpegPage)
{
    ScriptedDevice x;
    x.Open(14);
    gA3UnlockTick.store(0);
    tagScanParameter p = Params(1, 300, 1300, 1300);
    p.ScanDataType = 3;
    ASSERT_EQ(x.engine.SetScanParameter(&p), ERROR_None);
    Bytes jpeg = A3Data(e_A3_Success, 5000, SCAN_DATA_TYPE_JPEG_A3);
    for (size_t i = 32; i < jpeg.size(); ++i)
        jpeg[i] = static_cast<uint8_t>(i * 11);
    x.onMessage = [&jpeg](FakeStream& s, uint16_t m, const Bytes&) {
        if (m == e_A3_CancelScanJob)
            return true;
        if (m != e_A3_RequestImageData)
            return false;
        s.QueueRead(A3Data(e_A3_ImageStart));
        s.QueueRead(jpeg);
        s.QueueRead(A3Data(e_A3_ImageEnd));
        s.QueueRead(A3Data(e_A3_ImageStart));
        s.QueueRead(RawChunk(1300, 1300, 0x40));
        s.QueueRead(A3Data(e_A3_ImageEnd));
        s.QueueRead(A3Data(e_A3_ScanEnd));
        return true;
    };
    ASSERT_EQ(x.engine.StartScan(), ERROR_None);
    std::vector<ReadPage> pages;
    EXPECT_EQ(ReadPages(x.engine, pages), ERROR_BadResponse);
    CloseOrDie(x.engine);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_TRUE(pages[0].data == PayloadOf(jpeg));
    EXPECT_EQ(x.engine.GetLockState(), 0);
    EXPECT_TRUE(LeftoverScanFiles().empty());
}

// The front end's callback runs on the scan thread. A close made from there
// cannot wait for that thread: it is refused (busy) and the engine keeps its
// stream, so that the lld_ layer does not delete the engine under its own
// running thread.
std::atomic<int> gCloseFromCallback{-1};
std::atomic<bool> gStreamAfterCallbackClose{false};

unsigned int CloseFromCallback(void* user, EscanNotification event, unsigned int, void*)
{
    if (event == e_NotifyDuplexWaitStart) {
        auto* engine = static_cast<CTScanner_A3*>(user);
        gCloseFromCallback.store(engine->Close());
        gStreamAfterCallbackClose.store(engine->GetStream() != nullptr);
    }
    return 0;
}

}  // namespace

TEST(CTScannerA3CallbackClose, RefusedOnTheScanThread)
{
    ScriptedDevice x;
    x.Open(14);
    gA3UnlockTick.store(0);
    gCloseFromCallback.store(-1);
    x.engine.SetScanCallBackFun(CloseFromCallback, &x.engine);
    tagScanParameter p = Params(1, 300, 1300, 1300);
    ASSERT_EQ(x.engine.SetScanParameter(&p), ERROR_None);
    x.onMessage = [&](FakeStream& s, uint16_t m, const Bytes&) {
        if (m != e_A3_RequestImageData)
            return false;
        s.QueueRead(A3Data(e_A3_ImageStart));
        s.QueueRead(RawChunk(1300, 1300, 0x40));
        s.QueueRead(A3Data(e_A3_ImageEnd));
        s.QueueRead(A3Data(e_A3_MunualDuplexWaitStart));
        s.QueueRead(A3Data(e_A3_MunualDuplexWaitEnd));
        s.QueueRead(A3Data(e_A3_ScanEnd));
        return true;
    };
    ASSERT_EQ(x.engine.StartScan(), ERROR_None);
    unsigned char buf[65536];
    const auto start = std::chrono::steady_clock::now();
    while (gCloseFromCallback.load() == -1 && std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
        unsigned read = 0;
        x.engine.ReadScanData(buf, sizeof(buf), &read);
    }
    if (gCloseFromCallback.load() == -1) {
        fprintf(stderr, "Close() from the callback did not return\n");
        fflush(stderr);
        std::_Exit(1);
    }
    EXPECT_EQ(gCloseFromCallback.load(), ScanDrv_STATUS_DEVICE_BUSY);
    EXPECT_TRUE(gStreamAfterCallbackClose.load());
    CloseOrDie(x.engine);
}
