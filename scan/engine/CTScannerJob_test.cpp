// The standard engine's scan job against a scripted device on a FakeStream:
// what each abort status of the device ends the job with, the window and
// source words of the settings message for each kind of job, broken
// image-data lengths, a flatbed job with too many pages and broken JPEG
// pages. The stand-in tests (tests/scanner) keep one end-to-end case of
// each. Runs with a private /tmp (page pools and the default log).
#include "CTScanner.h"
#include "FakeStream.h"
#include "FileSizeLimit.h"
#include "ProtocolBytes.h"
#include "ResultCodes.h"
#include "ScanLog.h"
#include "ScanParams.h"
#include "ScanProtocolTypes.h"
#include "TestJpeg.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Bytes = FakeStream::Bytes;
using ProtocolBytes::Append;
using ProtocolBytes::Header;
using ProtocolBytes::WordAt;

// The device side of the standard protocol, as the scanner stand-in plays
// it: its own settings block, plain answers to lock, unlock and settings
// requests, and after the start request the whole job at once.
class ScriptedScanner {
public:
    ScriptedScanner()
    {
        m_settings = {0x11111111, 0x22222222, 0x33333333, 300,        0x44, 0x55,  0x66, 0x77, 0x88888888,
                      0x99999999, 8,          0xAAAAAAAA, 0xBBBBBBBB, 0,    0x100, 0xCC, 0,    0,
                      0,          0,          0,          0,          1169, 853,   0};
    }

    // The device's scannable area in 1/100 inch.
    void SetScannable(uint32_t top, uint32_t left, uint32_t bottom, uint32_t right)
    {
        m_settings[20] = top;
        m_settings[21] = left;
        m_settings[22] = bottom;
        m_settings[23] = right;
    }
    // The status of the answer to the start request; not 0: no job follows.
    uint32_t startStatus = 0;
    // The job is aborted with abortStatus before page abortAfterPages
    // (-1: never).
    int abortAfterPages = -1;
    uint32_t abortStatus = 1;
    // Pages of the job: JPEG data sent in one image-data message each, or
    // in messages of at most chunkBytes (not 0).
    std::vector<Bytes> pages;
    size_t chunkBytes = 0;
    // Not 0: the first image-data message is a bare header with this
    // DataLength, and nothing follows.
    uint32_t badLength = 0;
    // e_CancelScanJob messages received.
    std::atomic<int> cancels{0};

    void Attach(FakeStream& stream)
    {
        stream.SetResponder([this](FakeStream& s, const Bytes& w) { Answer(s, w); });
    }
    // Payloads of the e_SetScanJobSettings requests, in order.
    std::vector<Bytes> SettingsSent() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_settingsSent;
    }
    // Words of the last settings payload.
    std::vector<uint32_t> LastSettings() const
    {
        std::vector<uint32_t> words;
        const auto sent = SettingsSent();
        if (!sent.empty())
            for (size_t i = 0; i + 4 <= sent.back().size(); i += 4)
                words.push_back(WordAt(sent.back(), i));
        return words;
    }

private:
    Bytes SettingsBlock() const
    {
        Bytes b;
        for (uint32_t w : m_settings)
            ProtocolBytes::AppendWord(b, w);
        return b;
    }

    Bytes Job() const
    {
        Bytes job = Header(e_StartJob, 0, 0, 100);
        Append(job, SettingsBlock());
        for (size_t n = 0; n < pages.size(); ++n) {
            if (abortAfterPages >= 0 && n >= static_cast<size_t>(abortAfterPages)) {
                Append(job, Header(e_AbortScanJob, abortStatus));
                return job;
            }
            Append(job, Header(e_StartSheet));
            Append(job, Header(e_StartPage));
            if (badLength != 0) {
                Append(job, Header(e_ScanImageData, 0, 0, badLength));
                return job;
            }
            const Bytes& page = pages[n];
            const size_t piece = chunkBytes == 0 ? page.size() : chunkBytes;
            for (size_t at = 0; at < page.size() || at == 0; at += piece) {
                const size_t end = std::min(page.size(), at + piece);
                Append(job, ProtocolBytes::ImageData(SCAN_DATA_TYPE_JPEG, 0, 0, 1, 0,
                                                     Bytes(page.begin() + at, page.begin() + end)));
                if (page.empty())
                    break;
            }
            Append(job, Header(e_EndPage));
            Append(job, Header(e_EndSheet));
        }
        if (abortAfterPages >= 0)
            Append(job, Header(e_AbortScanJob, abortStatus));
        else
            Append(job, Header(e_EndJob));
        return job;
    }

    void Answer(FakeStream& s, const Bytes& w)
    {
        if (w.size() < SCAN_HEADER_SIZE || WordAt(w, 0) != SCAN_COOKIE)
            return;
        const uint32_t message = WordAt(w, 4);
        switch (message) {
        case e_LockScanner:
        case e_UnlockScanner:
        case e_ResetScanJobSettings:
            s.QueueRead(Header(message));
            break;
        case e_GetScanJobSettings:
            s.QueueRead(ProtocolBytes::Concat({Header(message), SettingsBlock()}));
            break;
        case e_SetScanJobSettings: {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_settingsSent.emplace_back(w.begin() + SCAN_HEADER_SIZE, w.end());
            s.QueueRead(Header(message));
            break;
        }
        case e_GetADFPaperStatus:
            s.QueueRead(Header(message, 0, 1));
            break;
        case e_StartScanJob:
            s.QueueRead(Header(message, startStatus));
            if (startStatus == 0)
                s.QueueRead(Job());
            break;
        case e_CancelScanJob:
            ++cancels;
            break;
        default:
            s.QueueRead(Header(message, 3));
        }
    }

    std::vector<uint32_t> m_settings;
    mutable std::mutex m_mutex;
    std::vector<Bytes> m_settingsSent;
};

tagScanParameter Params(int scanSrc, int colorMode, int res, unsigned width, unsigned height, unsigned startX = 0,
                        unsigned startY = 0)
{
    return MakeScanParams<tagScanParameter>(scanSrc, colorMode, res, width, height, startX, startY);
}

class CTScannerJobTest : public ::testing::Test {
protected:
    // Opens the engine on a FakeStream played by device, with short polls.
    void Open(CTScanner& s)
    {
        ScanTiming t;
        t.clock.sleep = [](unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms > 2 ? 2 : ms)); };
        t.pollMs = 2;
        t.jobTimeoutSeconds = 1;
        s.SetTiming(t);
        s.SetStreamFactory([this](bool) {
            auto* stream = new FakeStream;
            device.Attach(*stream);
            return stream;
        });
        tagDevice dev;
        memset(&dev, 0, sizeof(dev));
        strcpy(dev.DeviceName, "ZR-MFP07");
        strcpy(dev.DeviceAddr, "10.0.0.7");
        dev.ConnectType = ZRL_CONNECT_NET;
        dev.PlatformType = 7;
        ASSERT_EQ(ERROR_None, s.Open(&dev));
    }

    // Runs one job with the parameters; its final answer (242 at a normal
    // end) and the pages delivered.
    int Scan(tagScanParameter p, std::vector<Bytes>* pages = nullptr)
    {
        CTScanner s;
        return Scan(s, p, pages);
    }
    // seconds: the real time the job may take at most.
    int Scan(CTScanner& s, tagScanParameter p, std::vector<Bytes>* pages = nullptr, int seconds = 20)
    {
        Open(s);
        EXPECT_EQ(ERROR_None, s.SetScanParameter(&p));
        EXPECT_EQ(ERROR_None, s.StartScan());
        std::vector<unsigned char> buf(65536);
        std::vector<Bytes> delivered;
        int result = -1;
        const auto start = std::chrono::steady_clock::now();
        while (result < 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(seconds)) {
            unsigned n = 0;
            int r = s.ReadScanData(buf.data(), static_cast<int>(buf.size()), &n);
            if (r == ERROR_IMAGE_INFO) {
                delivered.emplace_back();
                continue;
            }
            if ((r == ERROR_None || r == ERROR_PageEnd || r == ERROR_JobEnd) && !delivered.empty())
                delivered.back().insert(delivered.back().end(), buf.begin(), buf.begin() + n);
            if (r == ERROR_None || r == ERROR_PageEnd || r == ERROR_DataNotReady)
                continue;
            result = r;
        }
        EXPECT_EQ(ERROR_None, s.Close());
        if (pages != nullptr)
            *pages = delivered;
        return result;
    }

    ScriptedScanner device;
};

// The engine with its data path held after its first chunk until the scan
// thread has ended: the device's whole job, its end or abort, is taken in
// before the data path goes on.
class HeldDataPath : public CTScanner {
protected:
    bool OnChunk(const ScanChunkRecord& rec, unsigned char* data, unsigned n, bool pageEnd, unsigned pageNo) override
    {
        const bool ok = CTScanner::OnChunk(rec, data, n, pageEnd, pageNo);
        if (++m_chunks == 1) {
            const auto start = std::chrono::steady_clock::now();
            while (!m_bScanThreadDone.load() && std::chrono::steady_clock::now() - start < std::chrono::seconds(20))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return ok;
    }

private:
    unsigned m_chunks = 0;
};

TEST_F(CTScannerJobTest, AbortStatusesMapToTheirCodes)
{
    // Device abort status -> the job's final answer (unmapped: 15).
    const int expected[] = {15, 2, 5, 19, 4, 6, 22, 7, 8, 9, 15};
    device.pages = {Bytes(600, 0x5A)};
    device.abortAfterPages = 0;
    for (uint32_t status = 0; status <= 10; ++status) {
        SCOPED_TRACE(status);
        device.abortStatus = status;
        std::vector<Bytes> pages;
        EXPECT_EQ(expected[status], Scan(Params(1, 4, 100, 64, 48), &pages));
        EXPECT_TRUE(pages.empty());
    }
}

TEST_F(CTScannerJobTest, SettingsMessageFollowsTheWindowTable)
{
    struct Case {
        const char* name;
        tagScanParameter p;
        uint32_t top, left, bottom, right, source, scanType, resolution;
    } cases[] = {
        // Flatbed: Right + 10 would pass 853, so Left moves 10 to the left.
        {"flatbed minimum window at the edge", Params(0, 4, 100, 1, 200, 850, 0), 0, 840, 200, 851, 0x100, 1, 100},
        // 50 lines become 96: Bottom = 96 / 100 inch.
        {"short page", Params(0, 2, 100, 300, 50), 0, 0, 96, 300, 0x100, 0, 100},
        // Flatbed limits: 853 wide, below 1170 long.
        {"flatbed limits", Params(0, 0, 100, 2000, 2000), 0, 0, 1169, 853, 0x100, 0, 100},
        // Feeder limits: 850 wide, 1500 long.
        {"ADF limits", Params(1, 4, 100, 2000, 2000), 0, 0, 1500, 850, 0x300, 1, 100},
        // Window in 1/100 inch at 300 dpi, ADF duplex source bits.
        {"ADF duplex window", Params(2, 4, 300, 600, 900, 300, 150), 50, 100, 350, 300, 0x700, 1, 300},
        // Automatic source: no source bits of its own.
        {"automatic source", Params(4, 2, 200, 400, 400), 0, 0, 200, 200, 0x100, 0, 200},
        // Feeder minimum window away from the edge: Right moves right.
        {"ADF minimum window", Params(1, 2, 100, 5, 5, 100, 100), 100, 100, 196, 115, 0x300, 0, 100},
    };
    // A failing start ends the job right after the settings.
    device.startStatus = 1;
    device.SetScannable(0, 0, 2000, 900);
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ERROR_BadResponse, Scan(c.p));
        std::vector<uint32_t> w = device.LastSettings();
        ASSERT_EQ(25u, w.size());
        // Device words come back unchanged.
        EXPECT_EQ(0x11111111u, w[0]);
        EXPECT_EQ(0x22222222u, w[1]);
        EXPECT_EQ(0x33333333u, w[2]);
        EXPECT_EQ(0x44u, w[4]);
        EXPECT_EQ(0x77u, w[7]);
        EXPECT_EQ(0x88888888u, w[8]);
        EXPECT_EQ(8u, w[10]);
        EXPECT_EQ(0xBBBBBBBBu, w[12]);
        EXPECT_EQ(0xCCu, w[15]);
        EXPECT_EQ(c.resolution, w[3]);
        EXPECT_EQ(c.source, w[14]);
        EXPECT_EQ(c.top, w[16]);
        EXPECT_EQ(c.left, w[17]);
        EXPECT_EQ(c.bottom, w[18]);
        EXPECT_EQ(c.right, w[19]);
        EXPECT_EQ(c.scanType, w[24]);
    }
}

TEST_F(CTScannerJobTest, BrokenImageDataLengthsEndTheJobWith3)
{
    device.pages = {Bytes(600, 0x5A)};
    // Below the 24-byte data header, and above the cap on a message.
    for (uint32_t length : {10u, 2000000000u}) {
        SCOPED_TRACE(length);
        device.badLength = length;
        device.cancels = 0;
        std::vector<Bytes> pages;
        EXPECT_EQ(ERROR_BadResponse, Scan(Params(1, 4, 100, 64, 48), &pages));
        EXPECT_TRUE(pages.empty());
        // The message cannot be followed to its end: the parser stops, and
        // the device, whose job runs on, is told once.
        EXPECT_EQ(1, device.cancels.load());
    }
}

TEST_F(CTScannerJobTest, PageFileThatCannotBeWrittenEndsTheJobWith13AndTellsTheDeviceOnce)
{
    // The device-side page file cannot take the page (the file size limit
    // stands for a full disk): the job ends with 13, the device is told
    // once, and the parser reads on to the device's end of the job.
    device.pages = {Bytes(400000, 0x5A), Bytes(600, 0x5B)};
    std::vector<Bytes> pages;
    int result;
    {
        FileSizeLimit limit(128 * 1024);
        ASSERT_TRUE(limit.Active());
        result = Scan(Params(1, 4, 100, 64, 48), &pages);
    }
    EXPECT_EQ(ERROR_NoEnoughSpace, result);
    EXPECT_TRUE(pages.empty());
    EXPECT_EQ(1, device.cancels.load());
}

TEST_F(CTScannerJobTest, FlatbedJobDeliversOnePageWhateverTheDeviceSends)
{
    // The device sends five pages for a flatbed job: the outcome is the
    // same in every run, the first page and a normal end.
    const Bytes jpeg = TestJpeg::Encode(TestJpeg::Pattern(64, 48, 3, 1), 64, 48, 3);
    device.pages = std::vector<Bytes>(5, jpeg);
    for (int run = 0; run < 4; ++run) {
        SCOPED_TRACE(run);
        std::vector<Bytes> pages;
        EXPECT_EQ(ERROR_JobEnd, Scan(Params(0, 4, 100, 64, 48), &pages));
        ASSERT_EQ(1u, pages.size());
        EXPECT_EQ(TestJpeg::Decode(jpeg), pages[0]);
    }
}

TEST_F(CTScannerJobTest, BadJpegPagesWithTheBuiltInDecoder)
{
    const Bytes good = TestJpeg::Encode(TestJpeg::Pattern(64, 48, 3, 1), 64, 48, 3);
    // Truncated inside the image data: the decoder fills the rest; the page
    // is delivered.
    const Bytes truncated(good.begin(), good.end() - 200);
    // Corrupt: no JPEG at all; no image can be made.
    const Bytes corrupt(700, 0x5A);
    // A header claiming 60000 x 60000 pixels: the job cannot hold it.
    Bytes huge = good;
    for (size_t i = 0; i + 8 < huge.size(); ++i) {
        if (huge[i] == 0xFF && (huge[i + 1] == 0xC0 || huge[i + 1] == 0xC2)) {
            huge[i + 5] = 0xEA;
            huge[i + 6] = 0x60;
            huge[i + 7] = 0xEA;
            huge[i + 8] = 0x60;
            break;
        }
    }
    struct Case {
        const char* name;
        const Bytes& page;
        int final;
        size_t pages;
    } cases[] = {
        {"truncated", truncated, ERROR_JobEnd, 1},
        {"corrupt", corrupt, ERROR_BadResponse, 0},
        {"huge", huge, ERROR_NoEnoughMemory, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        device.pages = {c.page};
        std::vector<Bytes> pages;
        EXPECT_EQ(c.final, Scan(Params(1, 4, 100, 64, 48), &pages));
        EXPECT_LE(pages.size(), c.pages);
        if (!pages.empty()) {
            EXPECT_EQ(64u * 48 * 3, pages[0].size());
        }
    }
}

TEST_F(CTScannerJobTest, DevicePageWithoutImageDataGivesAnEmptyPageAndTheJobGoesOn)
{
    // The middle page of three carries no image data (its data message has
    // no payload): it is a page of 0 lines, and the pages around it are
    // whole. Held: the data path reaches it after the device has moved on.
    const Bytes jpeg[2] = {TestJpeg::Encode(TestJpeg::Pattern(64, 48, 3, 1), 64, 48, 3),
                           TestJpeg::Encode(TestJpeg::Pattern(64, 48, 3, 2), 64, 48, 3)};
    device.pages = {jpeg[0], Bytes(), jpeg[1]};
    for (bool held : {false, true}) {
        SCOPED_TRACE(held ? "held" : "not held");
        std::vector<Bytes> pages;
        HeldDataPath h;
        CTScanner plain;
        EXPECT_EQ(ERROR_JobEnd, Scan(held ? h : plain, Params(1, 4, 100, 64, 48), &pages));
        ASSERT_EQ(3u, pages.size());
        EXPECT_EQ(TestJpeg::Decode(jpeg[0]), pages[0]);
        EXPECT_TRUE(pages[1].empty());
        EXPECT_EQ(TestJpeg::Decode(jpeg[1]), pages[2]);
    }
}

TEST_F(CTScannerJobTest, PagesEndedBeforeTheDeviceAbortsAreDelivered)
{
    // Two whole pages, then the device aborts; the data path is held after
    // the first page until the abort is recorded. Both pages reach the
    // front end, then the abort's code.
    const Bytes jpeg[2] = {TestJpeg::Encode(TestJpeg::Pattern(64, 48, 3, 3), 64, 48, 3),
                           TestJpeg::Encode(TestJpeg::Pattern(64, 48, 3, 4), 64, 48, 3)};
    device.pages = {jpeg[0], jpeg[1]};
    device.abortAfterPages = 2;
    device.abortStatus = 3;
    std::vector<Bytes> pages;
    HeldDataPath s;
    EXPECT_EQ(19, Scan(s, Params(1, 4, 100, 64, 48), &pages));
    ASSERT_EQ(2u, pages.size());
    EXPECT_EQ(TestJpeg::Decode(jpeg[0]), pages[0]);
    EXPECT_EQ(TestJpeg::Decode(jpeg[1]), pages[1]);
}

TEST_F(CTScannerJobTest, JpegPageLargerThanTheRawPageIsDeliveredWhole)
{
    // A valid JPEG page whose file is larger than the job's raw page (its
    // application segments make it so) is stored whole: the front end gets
    // the decoded page and a normal end.
    const Bytes jpeg = TestJpeg::WithAppData(TestJpeg::Encode(TestJpeg::Pattern(64, 48, 3, 5), 64, 48, 3), 200000);
    ASSERT_GT(jpeg.size(), 2u * 64 * 48 * 3);
    for (size_t chunk : {size_t(0), size_t(7000)}) {
        SCOPED_TRACE(chunk);
        device.pages = {jpeg};
        device.chunkBytes = chunk;
        std::vector<Bytes> pages;
        EXPECT_EQ(ERROR_JobEnd, Scan(Params(1, 4, 100, 64, 48), &pages));
        ASSERT_EQ(1u, pages.size());
        EXPECT_EQ(TestJpeg::Decode(jpeg), pages[0]);
    }
}

TEST_F(CTScannerJobTest, PagePastItsCapacityIsRefusedWith3AfterTheEarlierPages)
{
    // Page 2 is a JPEG file with more application data than a page of the
    // job can hold (the payload cap of 64 MiB on top of the raw page), sent
    // in messages below the cap. The data path is held inside page 1 until
    // the device's job is over. The device is told to stop while it sends
    // page 2, page 1 reaches the front end, then the refusal's 3; page 2
    // never comes.
    const Bytes first = TestJpeg::Encode(TestJpeg::Pattern(64, 48, 3, 6), 64, 48, 3);
    const Bytes second =
        TestJpeg::WithAppData(TestJpeg::Encode(TestJpeg::Pattern(64, 48, 3, 7), 64, 48, 3), (64u << 20) + 400000);
    device.pages = {first, second};
    device.chunkBytes = 8u << 20;
    std::vector<Bytes> pages;
    HeldDataPath s;
    // Some 130 MiB pass through files: far more time than that takes under
    // the slowest sanitizer.
    EXPECT_EQ(ERROR_BadResponse, Scan(s, Params(1, 4, 100, 64, 48), &pages, 600));
    ASSERT_EQ(1u, pages.size());
    EXPECT_EQ(TestJpeg::Decode(first), pages[0]);
    EXPECT_EQ(1, device.cancels.load());
}

// While the data path takes the job's first chunk, the process can open no
// further file (its descriptors are used up): the page's work file and the
// front end's page file cannot be had.
class NoFileForTheFirstChunk : public CTScanner {
protected:
    bool OnChunk(const ScanChunkRecord& rec, unsigned char* data, unsigned n, bool pageEnd, unsigned pageNo) override
    {
        if (++m_chunks != 1)
            return CTScanner::OnChunk(rec, data, n, pageEnd, pageNo);
        struct rlimit old;
        getrlimit(RLIMIT_NOFILE, &old);
        const int lowest = fcntl(0, F_DUPFD_CLOEXEC, 0);
        if (lowest >= 0)
            close(lowest);
        struct rlimit none = old;
        none.rlim_cur = static_cast<rlim_t>(lowest);
        setrlimit(RLIMIT_NOFILE, &none);
        const bool ok = CTScanner::OnChunk(rec, data, n, pageEnd, pageNo);
        setrlimit(RLIMIT_NOFILE, &old);
        return ok;
    }

private:
    unsigned m_chunks = 0;
};

TEST_F(CTScannerJobTest, DataPathFilesThatCannotBeOpenedEndTheJobWith13)
{
    // Nobody cancelled: the job ends with the data path's code (13), not
    // with the cancel's 16, and the log tells the job's error.
    static int run = 0;
    std::string name = "/tmp/t7-nofile-" + std::to_string(++run) + ".log";
    std::vector<char> logPath(name.begin(), name.end());
    logPath.push_back('\0');
    scani_set_log_lever(1, logPath.data());
    device.pages = {TestJpeg::Encode(TestJpeg::Pattern(64, 48, 3, 8), 64, 48, 3)};
    std::vector<Bytes> pages;
    NoFileForTheFirstChunk s;
    EXPECT_EQ(ERROR_NoEnoughSpace, Scan(s, Params(1, 4, 100, 64, 48), &pages));
    EXPECT_TRUE(pages.empty());
    std::ifstream in(name);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(std::string::npos, text.str().find("CTScanner::DataAdj: the job's error is 13\n"));
    unlink(name.c_str());
}

}  // namespace
