// The M-family engine in-process against a scripted device on a fake
// stream: the read time-outs of long flatbed jobs, the deadlines of the
// data-adjust thread and of the ADF status (driven by an injected clock,
// never waited out), failures of the data path's files, and the ability
// block of every platform type. Runs with a private /tmp.
#include "CTScanner_M.h"
#include "ScanParams.h"

#include "FakeStream.h"
#include "FileSizeLimit.h"
#include "ProtocolBytes.h"
#include "ResultCodes.h"
#include "ScanLog.h"
#include "ScanPageFiles.h"
#include "ScanProtocolTypes.h"
#include "TagPageInfo.h"
#include "TestJpeg.h"
#include "tagDevice.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace ProtocolBytes;

// The device's own job settings; its scannable area reaches 14 inches down.
Bytes Settings()
{
    return SettingsBlock(1400, 853);
}

// A fake stream whose reads wait for the device's bytes (the device is
// slow, not silent) until the test hangs up.
class SlowDeviceStream : public FakeStream {
public:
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
    unsigned int Read(char* buffer, unsigned int length, unsigned int* count) override
    {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_cv.wait(lock, [&] { return m_hungUp || PendingReadBytes() >= length; });
        }
        return FakeStream::Read(buffer, length, count);
    }
    using FakeStream::Read;

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_hungUp = false;
};

// A scripted M-family device: answers the job's preamble and, at the
// start request, sends the job (held back parts are fed by the test).
struct Device {
    SlowDeviceStream* stream = nullptr;  // owned by the engine
    Bytes job;
    uint32_t adfPaper = 1;
    std::atomic<int> cancels{0};  // e_CancelScanJob messages received

    void Attach(SlowDeviceStream* s)
    {
        stream = s;
        s->SetResponder([this](FakeStream& f, const Bytes& out) { Answer(static_cast<SlowDeviceStream&>(f), out); });
    }
    void Answer(SlowDeviceStream& s, const Bytes& out)
    {
        const uint32_t message = ProtocolBytes::MessageOf(out);
        if (message == ProtocolBytes::kNotARequest)
            return;
        switch (message) {
        case e_CancelScanJob:
            ++cancels;
            s.Feed(Header(e_AbortScanJob));
            return;
        case e_GetScanJobSettings: {
            Bytes r = Header(message);
            Append(r, Settings());
            s.Feed(r);
            return;
        }
        case e_GetADFPaperStatus:
            s.Feed(Header(message, 0, adfPaper));
            return;
        case e_StartScanJob: {
            Bytes r = Header(message);
            Append(r, StartJobMessage(Settings()));
            Append(r, job);
            s.Feed(r);
            return;
        }
        default:
            s.Feed(Header(message));
        }
    }
};

tagScanParameter Params(int scanSrc, int colorMode, int res, unsigned width, unsigned height, unsigned startY = 0)
{
    return MakeScanParams<tagScanParameter>(scanSrc, colorMode, res, width, height, 0, startY);
}

struct Job {
    std::vector<Bytes> pages;
    std::vector<TagPageInfo> infos;  // each page's description
    int final = -1;                  // 242 at a clean end, else the code
};

// The engine with its data path held after a chosen chunk until the scan
// thread has ended (the device's whole job, its end or its failure, has
// then been taken in): the order of the two threads is the test's, not the
// scheduler's.
class HeldDataPath : public CTScanner_M {
public:
    // The chunk (counted from 1 in the job) after which the data path waits;
    // 0: never.
    unsigned holdAfter = 0;

protected:
    bool OnChunk(const ScanChunkRecord& rec, unsigned char* data, unsigned n, bool pageEnd, unsigned pageNo) override
    {
        const bool ok = CTScanner_M::OnChunk(rec, data, n, pageEnd, pageNo);
        if (++m_chunks == holdAfter) {
            const auto start = std::chrono::steady_clock::now();
            while (!m_bScanThreadDone.load() && std::chrono::steady_clock::now() - start < std::chrono::seconds(20))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return ok;
    }

private:
    unsigned m_chunks = 0;
};

class CTScannerMTest : public ::testing::Test {
protected:
    // Short polls; the clock is the test's (it only moves when read).
    ScanTiming Timing()
    {
        ScanTiming t;
        t.clock.sleep = [](unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms > 2 ? 2 : ms)); };
        t.clock.tickMs = [this] { return clockMs.load(); };
        t.pollMs = 2;
        return t;
    }

    void Open(CTScanner_M& e, int platformType, uint16_t pid = 0x0FFF, const char* name = "")
    {
        e.SetTiming(Timing());
        e.SetStreamFactory([this](bool) {
            auto* s = new SlowDeviceStream();
            device.Attach(s);
            return s;
        });
        tagDevice dev;
        memset(&dev, 0, sizeof(dev));
        dev.ConnectType = ZRL_CONNECT_USB;
        dev.PlatformType = static_cast<uint8_t>(platformType);
        dev.VID = 0x1D6B;  // not in the model table: the ability keeps the record's name
        dev.PID = pid;
        snprintf(dev.DeviceName, sizeof(dev.DeviceName), "%s", name);
        ASSERT_EQ(ERROR_None, e.Open(&dev));
    }

    // Reads the job to its final answer.
    Job Read(CTScanner_M& e)
    {
        Job job;
        std::vector<unsigned char> buf(1 << 16);
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
            unsigned n = 0;
            const int r = e.ReadScanData(buf.data(), static_cast<int>(buf.size()), &n);
            if (r == ERROR_IMAGE_INFO) {
                job.pages.emplace_back();
                TagPageInfo info;
                memcpy(&info, buf.data(), sizeof(info));
                job.infos.push_back(info);
                continue;
            }
            if (r == ERROR_DataNotReady)
                continue;
            if ((r == ERROR_None || r == ERROR_PageEnd || r == ERROR_JobEnd) && n > 0 && !job.pages.empty())
                job.pages.back().insert(job.pages.back().end(), buf.begin(), buf.begin() + n);
            if (r == ERROR_PageEnd || r == ERROR_None)
                continue;
            job.final = r;
            break;
        }
        return job;
    }

    // Runs fn on a thread of its own once the front end has read the first
    // page (its reader then waits in the engine for the next page).
    std::thread AfterFirstPage(CTScanner_M& e, std::function<void()> fn)
    {
        return std::thread([&e, fn] {
            const auto start = std::chrono::steady_clock::now();
            while (e.GetReadPages() < 1 && std::chrono::steady_clock::now() - start < std::chrono::seconds(20))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            fn();
        });
    }
    // Moves the engine's clock on by seconds, ten seconds per millisecond
    // (steps far below the engine's deadlines of minutes).
    void Tick(unsigned seconds)
    {
        for (unsigned i = 0; i < seconds; i += kTickStepMs / 1000) {
            clockMs += kTickStepMs;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    static constexpr uint64_t kTickStepMs = 10000;

    std::atomic<uint64_t> clockMs{1000000};
    Device device;
};

TEST_F(CTScannerMTest, LongFlatbedJobsWaitLongerForTheirFirstPage)
{
    // Colour flatbed jobs at 1200 dpi: the read time-out until the first
    // page starts follows the window's top edge (1/100 inch), then 90 s.
    struct Case {
        const char* what;
        int scanSrc, colorMode, res;
        unsigned top;  // 1/100 inch
        const char* name;
        int longTimeout;  // 0: none
    } cases[] = {
        {"top 9 inches", 0, 4, 1200, 900, "", 120},
        {"top 10.5 inches", 0, 4, 1200, 1050, "", 150},
        {"top 13 inches, long flatbed", 0, 4, 1200, 1300, "Zarnel MC1050", 180},
        {"top 8 inches", 0, 4, 1200, 800, "", 0},
        {"grey", 0, 2, 1200, 900, "", 0},
        {"600 dpi", 0, 4, 600, 900, "", 0},
        {"feeder", 1, 4, 1200, 900, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t width = 64, lines = 8;
        const uint32_t bpp = c.colorMode == 4 ? 3 : 1;
        const Bytes data(static_cast<size_t>(width) * lines * bpp, 0x40);
        device.job = Messages({e_StartSheet, e_StartPage});
        Append(device.job, ImageData(bpp == 3 ? 0 : 2, 0, lines, bpp, width, data));
        Append(device.job, Messages({e_EndPage, e_EndSheet, e_EndJob}));
        CTScanner_M e;
        Open(e, 10, 0x0FFF, c.name);
        tagScanParameter p = Params(c.scanSrc, c.colorMode, c.res, width, lines, c.top * c.res / 100);
        ASSERT_EQ(ERROR_None, e.SetScanParameter(&p));
        ASSERT_EQ(ERROR_None, e.StartScan());
        Job job = Read(e);
        EXPECT_EQ(ERROR_JobEnd, job.final);
        const std::vector<int> t = device.stream->Timeouts();
        std::vector<int> longOnes;
        for (size_t i = 0; i < t.size(); ++i) {
            if (t[i] > 90) {
                longOnes.push_back(t[i]);
                ASSERT_LT(i + 1, t.size());
                EXPECT_EQ(90, t[i + 1]) << "the first page start goes back to 90 s";
            }
        }
        if (c.longTimeout == 0)
            EXPECT_TRUE(longOnes.empty());
        else
            EXPECT_EQ(std::vector<int>{c.longTimeout}, longOnes);
        EXPECT_EQ(ERROR_None, e.Close());
    }
}

TEST_F(CTScannerMTest, LostLaterPagesEndTheJobWithAnErrorAfterThreeMinutes)
{
    // Page 1 arrives and is read; page 2 starts and the device falls silent.
    // After 180 s of the engine's clock the front end gets 1, never a job end.
    const uint32_t width = 40, lines = 30;
    device.job = Messages({e_StartSheet, e_StartPage});
    Append(device.job, ImageData(2, 0, lines, 1, width, Grey(width, lines, 1)));
    Append(device.job, Messages({e_EndPage, e_EndSheet, e_StartSheet, e_StartPage}));
    Append(device.job, ImageData(2, 0, lines / 2, 1, width, Grey(width, lines / 2, 2)));
    CTScanner_M e;
    Open(e, 9);
    tagScanParameter p = Params(1, 2, 300, width, lines);
    ASSERT_EQ(ERROR_None, e.SetScanParameter(&p));
    ASSERT_EQ(ERROR_None, e.StartScan());
    // The clock runs while the front end waits for page 2.
    std::atomic<bool> run{true};
    std::thread ticker = AfterFirstPage(e, [&] {
        while (run) {
            clockMs += kTickStepMs;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    Job job = Read(e);
    run = false;
    ticker.join();
    EXPECT_EQ(ERROR_NoConnet, job.final);
    ASSERT_GE(job.pages.size(), 1u);
    EXPECT_EQ(Grey(width, lines, 1), job.pages[0]);
    device.stream->HangUp();
    EXPECT_EQ(ERROR_None, e.Close());
    EXPECT_TRUE(LeftoverScanFiles().empty());
}

TEST_F(CTScannerMTest, ManualDuplexWaitOutlastsTheDeadlines)
{
    // The device waits for the stack to be turned far longer than the
    // data-adjust deadline (180 s) and the ADF status wait (120 s) of the
    // engine's clock; the job goes on once the stack is back.
    const uint32_t width = 40, lines = 30;
    const Bytes front = Grey(width, lines, 3), back = Grey(width, lines, 4);
    device.job = Messages({e_StartSheet, e_StartPage});
    Append(device.job, ImageData(2, 0, lines, 1, width, front));
    Append(device.job, Messages({e_EndPage, e_EndSheet, e_StartMannalDuplexWait}));
    CTScanner_M e;
    Open(e, 9);
    tagScanParameter p = Params(3, 2, 300, width, lines);
    ASSERT_EQ(ERROR_None, e.SetScanParameter(&p));
    ASSERT_EQ(ERROR_None, e.StartScan());
    // 4 minutes pass on the engine's clock while the stack is turned
    // (within the wait's own limit of five).
    std::thread user = AfterFirstPage(e, [&] {
        Tick(240);
        Bytes rest = Header(e_EndMannalDuplexWait);
        Append(rest, Messages({e_StartSheet, e_StartPage}));
        Append(rest, ImageData(2, 0, lines, 1, width, back));
        Append(rest, Messages({e_EndPage, e_EndSheet, e_EndJob}));
        device.stream->Feed(rest);
    });
    Job job = Read(e);
    user.join();
    EXPECT_EQ(ERROR_JobEnd, job.final);
    ASSERT_EQ(2u, job.pages.size());
    EXPECT_EQ(front, job.pages[0]);
    Bytes turned(back.rbegin(), back.rend());  // grey: 180 degrees
    EXPECT_EQ(turned, job.pages[1]);
    EXPECT_EQ(ERROR_None, e.Close());
}

TEST_F(CTScannerMTest, AdfStatusGivesUpAfterTwoMinutesWithoutANextPage)
{
    const uint32_t width = 40, lines = 30;
    device.job = Messages({e_StartSheet, e_StartPage});
    Append(device.job, ImageData(2, 0, lines, 1, width, Grey(width, lines, 5)));
    Append(device.job, Messages({e_EndPage, e_EndSheet}));
    CTScanner_M e;
    Open(e, 9);
    tagScanParameter p = Params(1, 2, 300, width, lines);
    ASSERT_EQ(ERROR_None, e.SetScanParameter(&p));
    ASSERT_EQ(ERROR_None, e.StartScan());
    int adf = -1;
    uint64_t waited = 0;
    std::thread frontEnd = AfterFirstPage(e, [&] {
        std::atomic<bool> run{true};
        std::thread ticker([&] {
            while (run) {
                clockMs += kTickStepMs;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        const uint64_t t0 = clockMs.load();
        adf = e.GetADFStatus();
        waited = clockMs.load() - t0;
        run = false;
        ticker.join();
        device.stream->Feed(Header(e_EndJob));
    });
    Job job = Read(e);
    frontEnd.join();
    EXPECT_EQ(ScanDrv_STATUS_NO_DOCS, adf);
    EXPECT_GE(waited, 120000u);
    EXPECT_EQ(ERROR_JobEnd, job.final);
    EXPECT_EQ(ERROR_None, e.Close());
}

TEST_F(CTScannerMTest, FailedBackSideWriteEndsTheJobWith13AndLeavesNoFile)
{
    // The back side of an automatic-duplex sheet cannot be written (the
    // file size limit stands for a full disk).
    const uint32_t width = 200, lines = 20, backLines = 400;
    const Bytes front(static_cast<size_t>(width) * lines * 3, 0x11);
    const Bytes back(static_cast<size_t>(width) * backLines * 3, 0x22);  // more than the limit below
    device.job = Messages({e_StartSheet, e_StartPage});
    Append(device.job, ImageData(14, 0, lines, 3, width, front));
    Append(device.job, ImageData(14, 0, backLines, 3, width, back, 1));
    Append(device.job, Messages({e_EndPage, e_EndSheet, e_EndJob}));
    CTScanner_M e;
    Open(e, 10);
    tagScanParameter p = Params(2, 4, 300, width, lines);
    ASSERT_EQ(ERROR_None, e.SetScanParameter(&p));

    Job job;
    {
        FileSizeLimit limit(128 * 1024);
        ASSERT_TRUE(limit.Active());
        ASSERT_EQ(ERROR_None, e.StartScan());
        job = Read(e);
    }

    EXPECT_EQ(ERROR_NoEnoughSpace, job.final);
    EXPECT_LE(job.pages.size(), 1u) << "no back page";
    EXPECT_EQ(CScanJobFrame::State_Stop, e.GetState()) << "the job is cancelled";
    EXPECT_EQ(ERROR_None, e.Close());
    EXPECT_TRUE(LeftoverScanFiles().empty()) << LeftoverScanFiles().front();
}

TEST_F(CTScannerMTest, FailureInsideADeviceMessageTellsTheDeviceOnceAndEndsWithTheError)
{
    // The device scans on until it is told to stop: its job never ends on
    // its own (no e_EndJob), so only a cancel ends it, with e_AbortScanJob.
    // Whatever fails inside a message (the data cannot be stored, or is not
    // data the job can take), the engine sends exactly one cancel, keeps
    // reading until the abort, and the front end gets the failure's code.
    const uint32_t width = 200, lines = 20, bigLines = 400;
    const Bytes colour(static_cast<size_t>(width) * lines * 3, 0x11);
    const Bytes big(static_cast<size_t>(width) * bigLines * 3, 0x22);  // above the file size limit below
    const Bytes grey(static_cast<size_t>(width) * lines, 0x33);
    struct Case {
        const char* what;
        int scanSrc;
        Bytes data;       // after e_StartSheet, e_StartPage
        bool smallFiles;  // files are limited to 128 KiB (a full disk)
        int code;
        bool inStep = true;  // the message could be followed to its end
    } cases[] = {
        {"device-side page file cannot be written", 1,
         Concat({ImageData(14, 0, lines, 3, width, colour), ImageData(14, lines, bigLines, 3, width, big)}), true,
         ERROR_NoEnoughSpace},
        {"back-side file cannot be written", 2,
         Concat({ImageData(14, 0, lines, 3, width, colour), ImageData(14, 0, bigLines, 3, width, big, 1)}), true,
         ERROR_NoEnoughSpace},
        {"chunk of another data type", 1,
         Concat({ImageData(14, 0, lines, 3, width, colour), ImageData(2, lines, lines, 1, width, grey)}), false,
         ERROR_BadResponse},
        {"chunk that claims fewer bytes than it carries", 1, ImageData(14, 0, 1, 3, width, colour), false,
         ERROR_BadResponse},
        {"chunk that carries fewer bytes than its lines claim", 1,
         ImageData(14, 0, 16, 3, width, Bytes(colour.begin(), colour.begin() + 3 * width)), false, ERROR_BadResponse},
        {"message shorter than its data header", 1, Header(e_ScanImageData, 0, 0, 10), false, ERROR_BadResponse, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        device.job = Messages({e_StartSheet, e_StartPage});
        Append(device.job, c.data);
        // More of the page follows; the engine drops it.
        Append(device.job, ImageData(14, 2 * lines, lines, 3, width, colour));
        CTScanner_M e;
        Open(e, 10);
        tagScanParameter p = Params(c.scanSrc, 4, 300, width, lines);
        ASSERT_EQ(ERROR_None, e.SetScanParameter(&p));

        Job job;
        {
            std::unique_ptr<FileSizeLimit> limit;
            if (c.smallFiles) {
                limit = std::make_unique<FileSizeLimit>(128 * 1024);
                ASSERT_TRUE(limit->Active());
            }
            ASSERT_EQ(ERROR_None, e.StartScan());
            job = Read(e);
        }

        EXPECT_EQ(c.code, job.final);
        // A failure inside a message that could be read to its end cancels
        // the job; after one that cannot, the parser stops at once.
        if (c.inStep) {
            EXPECT_EQ(CScanJobFrame::State_Stop, e.GetState());
        }
        // The scan thread tells the device at its next pass (a device that
        // is never told would keep the scan thread reading).
        const auto start = std::chrono::steady_clock::now();
        while (device.cancels.load() == 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(1, device.cancels.load());
        device.stream->HangUp();
        // The job's error is still the failure's once the device has
        // answered (nothing later replaces it).
        unsigned n = 0;
        unsigned char buf[256];
        EXPECT_EQ(c.code, e.ReadScanData(buf, sizeof(buf), &n));
        EXPECT_EQ(ERROR_None, e.Close());
        EXPECT_EQ(1, device.cancels.load()) << "exactly one cancel";
        device.cancels = 0;
        EXPECT_TRUE(LeftoverScanFiles().empty()) << LeftoverScanFiles().front();
    }
}

TEST_F(CTScannerMTest, ChunkShorterThanItsLinesEndsTheJobWith3AfterTheEarlierPages)
{
    // Page 3's chunk claims all lines but carries half of them: the device
    // broke the protocol. The job ends with the device-data error (3, not
    // the full disk's 13) after pages 1 and 2, whole and padded white on
    // the right when the request is wider; page 3 is never delivered, so
    // the front end never gets a page and a failure for the same sheet.
    struct Case {
        const char* what;
        int platform;
        uint32_t requestWidth;
    } cases[] = {{"page file, same width", 9, 60}, {"page file, wider output", 9, 72}, {"on time", 10, 60}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t width = 60, lines = 100;
        const Bytes full[2] = {Grey(width, lines, 6), Grey(width, lines, 8)};
        const Bytes half = Grey(width, lines / 2, 7);
        device.job.clear();
        for (const Bytes& page : full) {
            Append(device.job, Messages({e_StartSheet, e_StartPage}));
            Append(device.job, ImageData(2, 0, lines, 1, width, page));
            Append(device.job, Messages({e_EndPage, e_EndSheet}));
        }
        // The device sends page 3 once the front end has read pages 1 and 2.
        Bytes third = Messages({e_StartSheet, e_StartPage});
        Append(third, ImageData(2, 0, lines, 1, width, half));
        Append(third, Messages({e_EndPage, e_EndSheet, e_EndJob}));
        CTScanner_M e;
        Open(e, c.platform);
        tagScanParameter p = Params(1, 2, 300, c.requestWidth, lines);
        ASSERT_EQ(ERROR_None, e.SetScanParameter(&p));
        ASSERT_EQ(ERROR_None, e.StartScan());
        std::thread later([&] {
            const auto start = std::chrono::steady_clock::now();
            while (e.GetReadPages() < 2 && std::chrono::steady_clock::now() - start < std::chrono::seconds(20))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            device.stream->Feed(third);
        });
        Job job = Read(e);
        later.join();
        EXPECT_EQ(ERROR_BadResponse, job.final);
        ASSERT_EQ(2u, job.pages.size());
        for (int i = 0; i < 2; ++i) {
            Bytes want;
            for (uint32_t y = 0; y < lines; ++y) {
                want.insert(want.end(), full[i].begin() + y * width, full[i].begin() + (y + 1) * width);
                want.insert(want.end(), c.requestWidth - width, 0xFF);
            }
            EXPECT_EQ(want, job.pages[i]) << "page " << i + 1;
        }
        device.stream->HangUp();
        EXPECT_EQ(ERROR_None, e.Close());
        EXPECT_TRUE(LeftoverScanFiles().empty());
    }
}

// A page of the device in two raw chunks (data type 2, grey).
Bytes TwoChunkPage(uint32_t width, const Bytes& page, uint32_t paramBack = 0)
{
    const uint32_t lines = static_cast<uint32_t>(page.size() / width);
    const uint32_t half = lines / 2;
    const Bytes top(page.begin(), page.begin() + static_cast<long>(half) * width);
    const Bytes bottom(page.begin() + static_cast<long>(half) * width, page.end());
    Bytes b = Messages({e_StartSheet, e_StartPage});
    Append(b, ImageData(2, 0, half, 1, width, top, paramBack));
    Append(b, ImageData(2, half, lines - half, 1, width, bottom, paramBack));
    Append(b, Messages({e_EndPage, e_EndSheet}));
    return b;
}

TEST_F(CTScannerMTest, ManualDuplexFrontsFittedAfterTheWaitEndedStayFronts)
{
    // Two fronts, the wait (no callback: the device resumes at once), two
    // backs. The data path is held inside a front page until the device's
    // whole job is in: the fronts are fitted after the wait's end. They
    // stay as sent and unmarked; the backs are turned by 180 degrees and
    // marked. On-time fitting (type 10) ends for the pages after the wait,
    // never in the middle of a page.
    struct Case {
        const char* what;
        int platform;
        unsigned holdAfter;  // chunk of the job
    } cases[] = {
        {"page file, held in front 1", 9, 1},
        {"on time, held in front 1", 10, 1},
        {"on time, held in front 2", 10, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t width = 40, lines = 100;
        const Bytes pages[4] = {Grey(width, lines, 11), Grey(width, lines, 12), Grey(width, lines, 13),
                                Grey(width, lines, 14)};
        device.job = Concat({TwoChunkPage(width, pages[0]), TwoChunkPage(width, pages[1])});
        Append(device.job, Messages({e_StartMannalDuplexWait, e_EndMannalDuplexWait}));
        Append(device.job, Concat({TwoChunkPage(width, pages[2]), TwoChunkPage(width, pages[3])}));
        Append(device.job, Header(e_EndJob));
        HeldDataPath e;
        e.holdAfter = c.holdAfter;
        Open(e, c.platform);
        tagScanParameter p = Params(3, 2, 300, width, lines);
        ASSERT_EQ(ERROR_None, e.SetScanParameter(&p));
        ASSERT_EQ(c.platform == 10, e.IsRowdataOnTime());
        ASSERT_EQ(ERROR_None, e.StartScan());
        Job job = Read(e);
        EXPECT_EQ(ERROR_JobEnd, job.final);
        ASSERT_EQ(4u, job.pages.size());
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE("page " + std::to_string(i + 1));
            const bool back = i >= 2;
            const Bytes want = back ? Bytes(pages[i].rbegin(), pages[i].rend()) : pages[i];  // grey: 180 degrees
            EXPECT_EQ(want, job.pages[i]);
            EXPECT_EQ(back ? 1 : 0, job.infos[i].isDADFBackSide);
            EXPECT_EQ(lines, job.infos[i].Lines);
        }
        EXPECT_EQ(ERROR_None, e.Close());
        EXPECT_TRUE(LeftoverScanFiles().empty());
    }
}

TEST_F(CTScannerMTest, DevicePageWithoutImageDataGivesAnEmptyPageAndTheJobGoesOn)
{
    // A feeder job whose middle page has no image data (the device-side
    // pool answers its end with 0 bytes), on every path of the data path;
    // and an automatic-duplex sheet whose back side sent no chunk. The
    // empty page is a page of 0 lines with the job's description; the pages
    // around it are whole and the job ends normally. Held: the data path
    // reaches the empty page after the device has moved on; not held: the
    // data path waits at the empty page when its end comes.
    struct Case {
        const char* what;
        int platform, scanSrc;
        bool jpeg;
        bool held;
    } cases[] = {
        {"page file, held", 9, 1, false, true},
        {"page file", 9, 1, false, false},
        {"on time, held", 10, 1, false, true},
        {"on time", 10, 1, false, false},
        {"jpeg, held", 9, 1, true, true},
        {"jpeg", 9, 1, true, false},
        {"duplex back side without chunk, page file", 9, 2, false, true},
        {"duplex back side without chunk, on time", 10, 2, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t width = 40, lines = 100;
        const Bytes pix[2] = {Grey(width, lines, 21), Grey(width, lines, 22)};
        Bytes first, rest;
        Bytes want[2];
        if (c.jpeg) {
            for (int i = 0; i < 2; ++i) {
                const Bytes jpg = TestJpeg::Encode(pix[i], width, lines, 1);
                want[i] = TestJpeg::Decode(jpg);
                Bytes page = Messages({e_StartSheet, e_StartPage});
                Append(page, ImageData(SCAN_DATA_TYPE_JPEG, 0, 0, 1, 0, Bytes(jpg.begin(), jpg.begin() + 100)));
                Append(page, ImageData(SCAN_DATA_TYPE_JPEG, 0, 0, 1, 0, Bytes(jpg.begin() + 100, jpg.end())));
                Append(page, Messages({e_EndPage, e_EndSheet}));
                Append(i == 0 ? first : rest, page);
            }
        } else {
            first = TwoChunkPage(width, pix[0]);
            rest = TwoChunkPage(width, pix[1]);
            want[0] = pix[0];
            want[1] = pix[1];
        }
        const bool duplex = c.scanSrc == 2;
        if (!duplex)
            Append(first, Messages({e_StartSheet, e_StartPage, e_EndPage, e_EndSheet}));
        device.job = first;
        const unsigned pagesWanted = duplex ? 2 : 3;
        if (c.held || duplex) {
            if (!duplex)
                Append(device.job, rest);
            Append(device.job, Header(e_EndJob));
        }
        HeldDataPath e;
        e.holdAfter = c.held ? 1 : 0;
        Open(e, c.platform);
        tagScanParameter p = Params(c.scanSrc, 2, 300, width, lines);
        ASSERT_EQ(ERROR_None, e.SetScanParameter(&p));
        ASSERT_EQ(ERROR_None, e.StartScan());
        std::thread device3;
        if (!c.held && !duplex) {
            // The rest comes once the data path has taken the empty page
            // (its page is begun for the front end), or after 2 s.
            device3 = std::thread([&] {
                const auto start = std::chrono::steady_clock::now();
                while (e.GetPageNum() < 2 && std::chrono::steady_clock::now() - start < std::chrono::seconds(2))
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                Bytes more = rest;
                Append(more, Header(e_EndJob));
                device.stream->Feed(more);
            });
        }
        Job job = Read(e);
        if (device3.joinable())
            device3.join();
        EXPECT_EQ(ERROR_JobEnd, job.final);
        ASSERT_EQ(pagesWanted, job.pages.size());
        ASSERT_EQ(pagesWanted, job.infos.size());
        const unsigned empty = 1;
        for (unsigned i = 0; i < pagesWanted; ++i) {
            SCOPED_TRACE("page " + std::to_string(i + 1));
            const TagPageInfo& info = job.infos[i];
            EXPECT_EQ(width, info.Width);
            EXPECT_EQ(width, info.BytesPerLine);
            EXPECT_EQ(8, info.BitsPerPixel);
            if (i == empty) {
                EXPECT_EQ(0u, info.Lines);
                EXPECT_TRUE(job.pages[i].empty());
            } else {
                EXPECT_EQ(lines, info.Lines);
                EXPECT_EQ(want[i == 0 ? 0 : 1], job.pages[i]);
            }
        }
        EXPECT_EQ(ERROR_None, e.Close());
        EXPECT_TRUE(LeftoverScanFiles().empty());
    }
}

TEST_F(CTScannerMTest, PageEndedBeforeTheConnectionDropsOrTheDeviceAbortsIsDelivered)
{
    // The device sends a whole page and its end, then the connection drops
    // (or the device aborts). The data path is held inside the page until
    // the scan thread has recorded the failure: the page still reaches the
    // front end, then the failure.
    struct Case {
        const char* what;
        int platform;
        bool abort;
        int code;
    } cases[] = {
        {"page file, connection drops", 9, false, ERROR_DeviceFail},
        {"page file, device aborts", 9, true, 19},
        {"on time, connection drops", 10, false, ERROR_DeviceFail},
        {"on time, device aborts", 10, true, 19},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t width = 40, lines = 100;
        const Bytes page = Grey(width, lines, 31);
        device.job = TwoChunkPage(width, page);
        if (c.abort)
            Append(device.job, Header(e_AbortScanJob, 3));
        HeldDataPath e;
        e.holdAfter = 1;
        Open(e, c.platform);
        // The device's connection ends after its last message.
        if (!c.abort)
            device.stream->HangUp();
        tagScanParameter p = Params(1, 2, 300, width, lines);
        ASSERT_EQ(ERROR_None, e.SetScanParameter(&p));
        ASSERT_EQ(ERROR_None, e.StartScan());
        Job job = Read(e);
        EXPECT_EQ(c.code, job.final);
        ASSERT_EQ(1u, job.pages.size());
        EXPECT_EQ(page, job.pages[0]);
        device.stream->HangUp();
        EXPECT_EQ(ERROR_None, e.Close());
        EXPECT_TRUE(LeftoverScanFiles().empty());
    }
}

TEST_F(CTScannerMTest, ApplicationSidePageThatCannotBeWrittenEndsTheJobWith13WithTheEnginesOwnLines)
{
    // The device's page fits the file size limit (a full disk), the page
    // the front end asked for (four times as wide) does not: the reader
    // gets the pool's failure, the job ends with 13 and is cancelled, and
    // the log has this engine's own lines for it.
    // A log of this run's own (the log keeps its file between lines).
    static int run = 0;
    std::string name = "/tmp/m-read-" + std::to_string(++run) + ".log";
    std::vector<char> logPath(name.begin(), name.end());
    logPath.push_back('\0');
    scani_set_log_lever(1, logPath.data());
    const uint32_t width = 100, lines = 1000;
    device.job = Messages({e_StartSheet, e_StartPage});
    Append(device.job, ImageData(2, 0, lines, 1, width, Grey(width, lines, 41)));
    Append(device.job, Messages({e_EndPage, e_EndSheet, e_EndJob}));
    CTScanner_M e;
    Open(e, 9);
    tagScanParameter p = Params(1, 2, 300, 4 * width, lines);
    ASSERT_EQ(ERROR_None, e.SetScanParameter(&p));
    Job job;
    {
        FileSizeLimit limit(160 * 1024);
        ASSERT_TRUE(limit.Active());
        ASSERT_EQ(ERROR_None, e.StartScan());
        job = Read(e);
    }
    EXPECT_EQ(ERROR_NoEnoughSpace, job.final);
    EXPECT_EQ(CScanJobFrame::State_Stop, e.GetState());
    device.stream->HangUp();
    EXPECT_EQ(ERROR_None, e.Close());
    std::ifstream in(name);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(std::string::npos, text.str().find("CTScanner_M::ReadScanData:ERROR_NoEnoughSpace! .\n"));
    EXPECT_NE(std::string::npos,
              text.str().find("CTScanner_M::ReadScanData: ERROR_NoEnoughSpace/ERROR_CreateFileFail and Abort Scan\n"));
    unlink(name.c_str());
    EXPECT_TRUE(LeftoverScanFiles().empty());
}

TEST_F(CTScannerMTest, AbilityBlockByPlatformTypeAndModel)
{
    struct Case {
        int platform;
        uint16_t pid;
        const char* name;
        const char* modelName;
        int sourceMask;
        int ability38;
        int ability40[3];
        uint32_t flatbedLength;
    } cases[] = {
        {9, 0x0FFF, "", "ZR-MFP10", 3, 600, {405, 149, 0}, 29700},
        {10, 0x0FFF, "Zarnel MC1000", "Zarnel MC1000", 7, 600, {405, 149, 21}, 29700},
        {10, 0x014F, "", "ZR-MFP10", 7, 600, {927, 159, 31}, 29700},
        {10, 0x0FFF, "zarnel mc1050 office", "zarnel mc1050 offic", 7, 600, {927, 159, 31}, 35560},
        {1, 0x0107, "", "ZR-MFP10", 1, 600, {405, 149, 0}, 29700},
        {1, 0x0FFF, "Zarnel MA1510", "Zarnel MA1510", 7, 600, {405, 149, 21}, 29700},
        {1, 0x0FFF, "Zarnel MA2000", "Zarnel MA2000", 3, 600, {405, 149, 0}, 29700},
        {16, 0x0FFF, "Zarnel ME1000", "Zarnel ME1000", 1, 600, {917, 149, 0}, 29700},
        {16, 0x01DE, "", "ZR-MFP10", 7, 600, {917, 149, 21}, 29700},
        {16, 0x0FFF, "", "ZR-MFP10", 3, 600, {917, 149, 0}, 29700},
        {12, 0x0FFF, "", "ZR-MFP10", 1, 600, {405, 0, 0}, 29700},
        {12, 0x0190, "", "ZR-MFP10", 3, 600, {405, 149, 0}, 29700},
        {12, 0x0FFF, "Zarnel MD1530", "Zarnel MD1530", 3, 600, {405, 149, 0}, 29700},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.platform) + " " + std::to_string(c.pid) + " " + c.name);
        CTScanner_M e;
        Open(e, c.platform, c.pid, c.name);
        EXPECT_EQ(ERROR_NULL_Point, e.GetDeviceAbility(nullptr));
        tagScannerAbility a;
        memset(&a, 0xA5, sizeof(a));
        ASSERT_EQ(ERROR_None, e.GetDeviceAbility(&a));
        EXPECT_STREQ(c.modelName, a.ModelName);
        EXPECT_EQ(c.sourceMask, a.SourceMask);
        EXPECT_EQ(c.platform, a.PlatformType);
        EXPECT_EQ(1, a.Ability22);
        EXPECT_EQ(7, a.Ability26);
        EXPECT_EQ(3, a.Ability27);
        EXPECT_EQ(1200, a.MaxResolution);
        EXPECT_EQ(c.ability38, a.Ability38);
        EXPECT_EQ(c.ability40[0], a.Ability40[0]);
        EXPECT_EQ(c.ability40[1], a.Ability40[1]);
        EXPECT_EQ(c.ability40[2], a.Ability40[2]);
        EXPECT_EQ(10500, a.Ability46[0]);
        EXPECT_EQ(3300, a.Ability46[1]);
        EXPECT_EQ(14800, a.Ability46[2]);
        EXPECT_EQ(3300, a.Ability46[3]);
        EXPECT_EQ(21590u, a.FlatbedWidth);
        EXPECT_EQ(c.flatbedLength, a.FlatbedLength);
        EXPECT_EQ(21590u, a.AdfWidth);
        EXPECT_EQ(35560u, a.AdfLength);
        // Everything else of the 672 bytes is cleared.
        for (uint8_t b : a.reserved88)
            ASSERT_EQ(0, b);
        EXPECT_EQ(ERROR_None, e.Close());
    }
}

TEST_F(CTScannerMTest, PageLargerThanTheRawPageIsDeliveredAsSent)
{
    // Pages a valid device may send that are larger than the job's raw
    // page: a JPEG file with application data (on both data paths), and a
    // raw grey page three times as wide as asked (the page file of type 9
    // and on-time fitting of type 10). The JPEG page is delivered as its
    // decode, the wide page cropped to the request, and the job ends
    // normally.
    const uint32_t width = 64, lines = 48;
    const Bytes jpeg =
        TestJpeg::WithAppData(TestJpeg::Encode(TestJpeg::Pattern(width, lines, 3, 9), width, lines, 3), 200000);
    const uint32_t wide = 3 * width;
    const Bytes widePage = Grey(wide, lines, 10);
    struct Case {
        const char* what;
        int platform;
        bool jpeg;
    } cases[] = {{"jpeg, type 9", 9, true},
                 {"jpeg, type 10", 10, true},
                 {"wide raw page, page file", 9, false},
                 {"wide raw page, on time", 10, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        device.job = Messages({e_StartSheet, e_StartPage});
        Bytes want;
        if (c.jpeg) {
            Append(device.job, ImageData(SCAN_DATA_TYPE_JPEG, 0, 0, 3, 0, Bytes(jpeg.begin(), jpeg.begin() + 90000)));
            Append(device.job, ImageData(SCAN_DATA_TYPE_JPEG, 0, 0, 3, 0, Bytes(jpeg.begin() + 90000, jpeg.end())));
            want = TestJpeg::Decode(jpeg);
        } else {
            const uint32_t half = lines / 2;
            Append(device.job, ImageData(2, 0, half, 1, wide, Bytes(widePage.begin(), widePage.begin() + half * wide)));
            Append(device.job,
                   ImageData(2, half, lines - half, 1, wide, Bytes(widePage.begin() + half * wide, widePage.end())));
            for (uint32_t y = 0; y < lines; ++y)
                want.insert(want.end(), widePage.begin() + y * wide, widePage.begin() + y * wide + width);
        }
        Append(device.job, Messages({e_EndPage, e_EndSheet, e_EndJob}));
        CTScanner_M e;
        Open(e, c.platform);
        tagScanParameter p = Params(1, c.jpeg ? 4 : 2, 300, width, lines);
        ASSERT_EQ(ERROR_None, e.SetScanParameter(&p));
        ASSERT_EQ(ERROR_None, e.StartScan());
        Job job = Read(e);
        EXPECT_EQ(ERROR_JobEnd, job.final);
        ASSERT_EQ(1u, job.pages.size());
        EXPECT_EQ(want, job.pages[0]);
        EXPECT_EQ(ERROR_None, e.Close());
        EXPECT_TRUE(LeftoverScanFiles().empty());
    }
}

TEST_F(CTScannerMTest, DataTheEngineCannotLayIntoItsPageEndsWith3AfterTheEarlierPages)
{
    // Page 1 is whole; page 2 begins with a sound chunk, then comes a chunk
    // the page cannot take: one of another width (wider or narrower), a
    // back-side chunk in a simplex feeder job, or one of another data type.
    // The data path is held inside page 1 until the device's whole job is
    // in, so the refusal comes before page 1 is fitted. Page 1 reaches the
    // front end as sent, then 3; page 2 is never delivered whole, and
    // nothing of it is sheared.
    const uint32_t width = 40, lines = 100, half = lines / 2;
    const Bytes page1 = Grey(width, lines, 51), page2 = Grey(width, lines, 52);
    struct Case {
        const char* what;
        int platform;
        Bytes bad;  // the chunk after page 2's first half
    } cases[] = {
        {"wider chunk, page file", 9, ImageData(2, half, half, 1, width + 8, Grey(width + 8, half, 53))},
        {"wider chunk, on time", 10, ImageData(2, half, half, 1, width + 8, Grey(width + 8, half, 53))},
        {"narrower chunk, page file", 9, ImageData(2, half, half, 1, width - 8, Grey(width - 8, half, 54))},
        {"narrower chunk, on time", 10, ImageData(2, half, half, 1, width - 8, Grey(width - 8, half, 54))},
        {"back-side chunk in simplex, page file", 9, ImageData(2, half, half, 1, width, Grey(width, half, 55), 1)},
        {"back-side chunk in simplex, on time", 10, ImageData(2, half, half, 1, width, Grey(width, half, 55), 1)},
        {"chunk of another data type, page file", 9, ImageData(14, half, half, 3, width, Grey(3 * width, half, 56))},
        {"chunk of another data type, on time", 10, ImageData(14, half, half, 3, width, Grey(3 * width, half, 56))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        device.job = TwoChunkPage(width, page1);
        Append(device.job, Messages({e_StartSheet, e_StartPage}));
        Append(device.job, ImageData(2, 0, half, 1, width, Bytes(page2.begin(), page2.begin() + half * width)));
        Append(device.job, c.bad);
        Append(device.job,
               ImageData(2, half, lines - half, 1, width, Bytes(page2.begin() + half * width, page2.end())));
        Append(device.job, Messages({e_EndPage, e_EndSheet, e_EndJob}));
        HeldDataPath e;
        e.holdAfter = 1;
        Open(e, c.platform);
        tagScanParameter p = Params(1, 2, 300, width, lines);
        ASSERT_EQ(ERROR_None, e.SetScanParameter(&p));
        ASSERT_EQ(ERROR_None, e.StartScan());
        Job job = Read(e);
        EXPECT_EQ(ERROR_BadResponse, job.final);
        ASSERT_GE(job.pages.size(), 1u);
        ASSERT_LE(job.pages.size(), 2u);
        EXPECT_EQ(page1, job.pages[0]);
        if (job.pages.size() == 2) {
            // On time, the sound first half of page 2 may have gone out;
            // never more.
            ASSERT_LE(job.pages[1].size(), static_cast<size_t>(half) * width);
            EXPECT_TRUE(std::equal(job.pages[1].begin(), job.pages[1].end(), page2.begin()));
        }
        EXPECT_EQ(1, device.cancels.load()) << "the device is told once";
        device.cancels = 0;
        device.stream->HangUp();
        EXPECT_EQ(ERROR_None, e.Close());
        EXPECT_TRUE(LeftoverScanFiles().empty());
    }
}

}  // namespace
