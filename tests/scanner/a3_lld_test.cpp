// A3 scan jobs end to end: libscanlld.so driven through its lld_ functions
// against the A3 stand-in (a3_standin.py) on 127.0.0.1:9200 in the test's
// private network namespace; pages checked against djpeg's decode of the
// JPEG files the stand-in sent.
#include "ScanBed.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace scanbed;

namespace {

// OpenCV (the oracle here, and the library's scaler in the same process)
// does its work on the calling thread. Its pool's worker threads would live
// on across the tests, each of which loads and unloads the library, and
// LeakSanitizer's scan of such threads at exit crashes now and then.
[[maybe_unused]] const bool kOpenCvOnCallingThread = (cv::setNumThreads(1), true);

tagDevice A3Device(uint8_t platformType)
{
    tagDevice d;
    memset(&d, 0, sizeof(d));
    snprintf(d.DeviceName, sizeof(d.DeviceName), "Zarnel A3 %u", platformType);
    snprintf(d.DeviceAddr, sizeof(d.DeviceAddr), "127.0.0.1");
    d.ConnectType = ZRL_CONNECT_NET;
    d.PlatformType = platformType;
    return d;
}

// A JPEG test page made by cjpeg; its djpeg decode is the expected image.
struct TestPage {
    std::string path;
    Bytes decoded;
    int width = 0;
    int height = 0;
    int components = 0;
};

TestPage MakePage(const std::string& name, int width, int height, int components, int seed)
{
    TestPage t;
    mkdir("/tmp/scanbed", 0700);
    const std::string pnm = "/tmp/scanbed/" + name + ".pnm";
    t.path = "/tmp/scanbed/" + name + ".jpg";
    WritePnm(pnm, Pattern(width, height, components, seed), width, height, components);
    EXPECT_TRUE(MakeJpeg(pnm, t.path));
    EXPECT_TRUE(Djpeg(t.path, components, t.decoded, t.width, t.height));
    t.components = components;
    return t;
}

// The lines of an image cut to a frame: x from left, width w, all lines.
Bytes Crop(const Bytes& image, int width, int components, int height, int left, int w)
{
    Bytes out;
    for (int y = 0; y < height; ++y) {
        const uint8_t* line = image.data() + (static_cast<size_t>(y) * width + left) * components;
        out.insert(out.end(), line, line + static_cast<size_t>(w) * components);
    }
    return out;
}

size_t g_mark = 0;  // requests of earlier cases of the same test

std::vector<unsigned> Messages(const StandIn& s)
{
    std::vector<unsigned> m;
    const auto all = s.Requests();
    for (size_t i = g_mark; i < all.size(); ++i)
        m.push_back(all[i].message);
    return m;
}

// The last job block (message 7) the stand-in received.
Bytes LastJobBlock(const StandIn& s)
{
    Bytes block;
    const auto all = s.Requests();
    for (size_t i = g_mark; i < all.size(); ++i)
        if (all[i].message == 7)
            block = all[i].payload;
    return block;
}

const char kArgsFile[] = "/tmp/scanbed/a3-args";

size_t Count(const std::vector<unsigned>& v, unsigned x)
{
    return static_cast<size_t>(std::count(v.begin(), v.end(), x));
}

class A3Job : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(lld.Load()); }
    void TearDown() override
    {
        if (h != nullptr)
            lld.close_device(h);
    }
    // Sets the stand-in up for the next connection: it is started once per
    // test and reads these arguments at each connection.
    bool Serve(const std::vector<std::string>& args)
    {
        mkdir("/tmp/scanbed", 0700);
        std::string text;
        for (const auto& a : args)
            text += a + "\n";
        WriteFile(kArgsFile, Bytes(text.begin(), text.end()));
        if (!started) {
            started = standin.Start({"--args-file", kArgsFile}, "a3_standin.py");
            g_mark = 0;
        } else {
            g_mark = standin.Requests().size();
        }
        return started;
    }

    void Open(uint8_t type)
    {
        // Each A3 lock waits until eight seconds have passed since the last
        // unlock in the process; the tests do not wait out that pause.
        if (auto* tick = reinterpret_cast<int64_t*>(dlsym(lld.lib, "gA3UnlockTick")))
            __atomic_store_n(tick, 0, __ATOMIC_SEQ_CST);
        tagDevice d = A3Device(type);
        ASSERT_EQ(lld.open_device(&d, &h), 0);
    }

    // A grey feeder job of the 1240 x 1300 frame at 300 dpi on a platform
    // type 14 device that sends JPEG pages of widths[i] x 1300 (seeds
    // firstSeed, firstSeed + 1, ...); the pages sent go to *pages.
    void GreyFeederJob(const std::string& name, const std::vector<int>& widths, int firstSeed,
                       std::vector<TestPage>* pages, JobResult* res)
    {
        std::vector<std::string> args;
        for (size_t i = 0; i < widths.size(); ++i) {
            const int width = widths[i];
            pages->push_back(MakePage(name + std::to_string(i), width, 1300, 1, firstSeed + static_cast<int>(i)));
            args.insert(args.end(),
                        {"--page", pages->back().path + ":" + std::to_string(width) + ":1300:14", "--chunk", "7000"});
        }
        ASSERT_TRUE(Serve(args));
        ASSERT_NO_FATAL_FAILURE(Open(14));
        ScanParameter p = Params(1, 2, 300, 1240, 1300);
        ASSERT_EQ(lld.set_scan_param(h, &p), 0);
        ASSERT_EQ(lld.start_scan(h), 0);
        *res = ReadJob(lld, h, 100000);
    }

    Lld lld;
    StandIn standin;
    bool started = false;
    DeviceHandle h = nullptr;
};

TEST_F(A3Job, FeederGreyJpegPagesThroughLld)
{
    std::vector<TestPage> pages;
    JobResult res;
    ASSERT_NO_FATAL_FAILURE(GreyFeederJob("feed", {1260, 1260, 1260}, 1, &pages, &res));
    ASSERT_EQ(res.final, 242);
    // The last page end comes on its own, the job end on the next call.
    EXPECT_EQ(Compact(res.events), (std::vector<int>{243, 0, 241, 243, 0, 241, 243, 0, 241, 242}));
    ASSERT_EQ(res.pages.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const TagPageInfo& info = res.pages[i].info;
        EXPECT_EQ(info.Width, 1240u);
        EXPECT_EQ(info.Lines, 1300u);
        EXPECT_EQ(info.BitsPerPixel, 8);
        EXPECT_EQ(info.BytesPerLine, 1240u);
        EXPECT_EQ(info.Resolution, 300);
        EXPECT_EQ(info.isAutoSrcADF, 2);
        // A feeder page wider than the frame loses 10 pixels on each side.
        EXPECT_TRUE(res.pages[i].data == Crop(pages[i].decoded, 1260, 1, 1300, 10, 1240));
    }
    EXPECT_EQ(lld.close_device(h), 0);
    h = nullptr;
    EXPECT_TRUE(LeftoverPageFiles().empty());
    const auto m = Messages(standin);
    // Lock, device settings read, job settings, start, data, end, unlock.
    EXPECT_EQ(m, (std::vector<unsigned>{0, 6, 7, 2, 5, 4, 1}));
}

// Pages of exactly the frame's size need no fitting: they reach the front
// end as they are decoded, strip by strip, and equal djpeg's decode.
TEST_F(A3Job, FeederGreyPagesOfTheFrameSize)
{
    std::vector<TestPage> pages;
    JobResult res;
    ASSERT_NO_FATAL_FAILURE(GreyFeederJob("frame", {1240, 1240}, 11, &pages, &res));
    ASSERT_EQ(res.final, 242);
    EXPECT_EQ(Compact(res.events), (std::vector<int>{243, 0, 241, 243, 0, 241, 242}));
    ASSERT_EQ(res.pages.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(res.pages[i].info.Width, 1240u);
        EXPECT_EQ(res.pages[i].info.Lines, 1300u);
        EXPECT_EQ(res.pages[i].info.BytesPerLine, 1240u);
        EXPECT_TRUE(res.pages[i].data == pages[i].decoded);
    }
    EXPECT_EQ(lld.close_device(h), 0);
    h = nullptr;
    EXPECT_TRUE(LeftoverPageFiles().empty());
}

// Pages that go straight and pages that are fitted in one job: each page
// comes whole, in order and with its own description, whichever way the
// page before it went.
TEST_F(A3Job, FeederPagesStraightAndFittedInOneJob)
{
    const std::vector<int> widths = {1240, 1260, 1240, 1240, 1260};
    std::vector<TestPage> pages;
    JobResult res;
    ASSERT_NO_FATAL_FAILURE(GreyFeederJob("mixed", widths, 31, &pages, &res));
    ASSERT_EQ(res.final, 242);
    ASSERT_EQ(res.pages.size(), widths.size());
    for (size_t i = 0; i < widths.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(res.pages[i].info.Width, 1240u);
        EXPECT_EQ(res.pages[i].info.Lines, 1300u);
        EXPECT_EQ(res.pages[i].info.BytesPerLine, 1240u);
        const int left = (widths[i] - 1240) / 2;
        EXPECT_TRUE(res.pages[i].data == Crop(pages[i].decoded, widths[i], 1, 1300, left, 1240));
    }
    EXPECT_EQ(lld.close_device(h), 0);
    h = nullptr;
    EXPECT_TRUE(LeftoverPageFiles().empty());
}

TEST_F(A3Job, FlatbedColourPageThroughLld)
{
    TestPage page = MakePage("flat", 1000, 800, 3, 5);
    ASSERT_TRUE(Serve({"--page", page.path + ":1000:800:14", "--chunk", "30000"}));
    Open(13);
    ScanParameter p = Params(0, 4, 300, 1000, 800);
    ASSERT_EQ(lld.set_scan_param(h, &p), 0);
    ASSERT_EQ(lld.start_scan(h), 0);
    JobResult res = ReadJob(lld, h, 65536);
    ASSERT_EQ(res.final, 242);
    ASSERT_EQ(res.pages.size(), 1u);
    const TagPageInfo& info = res.pages[0].info;
    EXPECT_EQ(info.Width, 1000u);
    EXPECT_EQ(info.Lines, 800u);
    EXPECT_EQ(info.BitsPerPixel, 24);
    EXPECT_EQ(info.ColorMode, 4);
    EXPECT_EQ(info.BytesPerLine, 3000u);
    EXPECT_EQ(info.isAutoSrcADF, 1);
    EXPECT_TRUE(res.pages[0].data == page.decoded);
    EXPECT_EQ(lld.close_device(h), 0);
    h = nullptr;
    EXPECT_TRUE(LeftoverPageFiles().empty());
}

// The job block on the wire, byte for byte as the parameters give it.
TEST_F(A3Job, JobBlockOnTheWire)
{
    struct Case {
        const char* name;
        uint8_t type;
        ScanParameter params;
        std::vector<std::pair<size_t, uint8_t>> bytes;  // every byte not listed is 0
        unsigned pageW, pageH;                          // the page the device sends
        unsigned outW, outH;                            // the page delivered
    };
    ScanParameter feeder = Params(1, 2, 300, 1240, 1300);
    // 75 dpi on platform type 13: scanned at 150 dpi and scaled.
    ScanParameter scaled = Params(0, 4, 75, 600, 750, 30, 15);
    const std::vector<Case> cases = {
        {"feeder grey 300 dpi, type 14",
         14,
         feeder,
         {{0, 14},
          {8, 0x14},
          {9, 0x05},
          {10, 0xE0},
          {11, 0x04},  // window 0, 0, 1300, 1248
          {16, 0x14},
          {17, 0x05},
          {18, 0xE0},
          {19, 0x04},  // scannable area = window
          {28, 8},
          {29, 3},
          {30, 1},
          {40, 18},
          {41, 2},
          {58, 1}},
         1248,
         1300,
         1240,
         1300},
        {"flatbed colour 75 dpi scaled, type 13",
         13,
         scaled,
         {{0, 14},
          {4, 30},
          {6, 60},
          {8, 0xFA},
          {9, 0x05},
          {10, 0xEC},
          {11, 0x04},  // 30, 60, 1530, 1260
          {12, 30},
          {14, 60},
          {16, 0xFA},
          {17, 0x05},
          {18, 0xEC},
          {19, 0x04},
          // The device's own bytes the engine does not set stay as they came.
          {20, 0xD0},
          {21, 0xD1},
          {22, 0xD2},
          {23, 0xD3},
          {24, 0xD4},
          {25, 0xD5},
          {26, 0xD6},
          {27, 0xD7},
          {28, 24},
          {29, 1},
          {30, 2},
          {40, 18},
          {41, 1},
          {58, 1},
          {100, 0xAA},
          {101, 0xBB},
          {102, 0xCC},
          {103, 0xDD}},
         1200,
         1500,
         600,
         750},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestPage page =
            MakePage("block", static_cast<int>(c.pageW), static_cast<int>(c.pageH), c.params.colorMode == 4 ? 3 : 1, 3);
        ASSERT_TRUE(Serve({"--page", page.path}));
        Open(c.type);
        ScanParameter p = c.params;
        ASSERT_EQ(lld.set_scan_param(h, &p), 0);
        ASSERT_EQ(lld.start_scan(h), 0);
        JobResult res = ReadJob(lld, h, 65536);
        EXPECT_EQ(res.final, 242);
        ASSERT_EQ(res.pages.size(), 1u);
        EXPECT_EQ(res.pages[0].info.Width, c.outW);
        EXPECT_EQ(res.pages[0].info.Lines, c.outH);
        EXPECT_EQ(res.pages[0].data.size(), static_cast<size_t>(c.outW) * c.outH * (c.params.colorMode == 4 ? 3 : 1));
        lld.close_device(h);
        h = nullptr;
        Bytes expected(128, 0);
        for (const auto& b : c.bytes)
            expected[b.first] = b.second;
        EXPECT_EQ(LastJobBlock(standin), expected);
    }
}

class A3Cancel : public A3Job, public ::testing::WithParamInterface<int> {};

// A cancel in the middle of a page: one cancel request on the wire (from
// the caller's thread, or from the scan thread on platform type 13), the
// rest of the job drained, the job ended, the device unlocked, and 16 for
// the front end.
TEST_P(A3Cancel, MidPage)
{
    TestPage page = MakePage("cancel", 1600, 2000, 3, 7);
    ASSERT_TRUE(Serve({"--page", page.path, "--chunk", "4096", "--chunk-delay", "0.01"}));
    Open(static_cast<uint8_t>(GetParam()));
    ScanParameter p = Params(1, 4, 300, 1600, 2000);
    ASSERT_EQ(lld.set_scan_param(h, &p), 0);
    ASSERT_EQ(lld.start_scan(h), 0);
    // Wait until the device is sending the page.
    for (int i = 0; i < 200; ++i) {
        auto m = Messages(standin);
        if (Count(m, 5) == 1)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(lld.cancel_scan(h), 0);
    Bytes buf(65536);
    for (int i = 0; i < 3; ++i) {
        UINT32 got = 0;
        UINT8 pe = 0, je = 0;
        EXPECT_EQ(lld.read_scan(h, buf.data(), static_cast<UINT32>(buf.size()), &got, &pe, &je), 16);
    }
    EXPECT_EQ(lld.close_device(h), 0);
    h = nullptr;
    const auto m = Messages(standin);
    EXPECT_EQ(Count(m, 3), 1u);
    auto cancel = std::find(m.begin(), m.end(), 3u);
    ASSERT_NE(cancel, m.end());
    EXPECT_EQ(std::vector<unsigned>(cancel, m.end()), (std::vector<unsigned>{3, 4, 1}));
    EXPECT_TRUE(LeftoverPageFiles().empty());
}

INSTANTIATE_TEST_SUITE_P(Types, A3Cancel, ::testing::Values(13, 14));

// The device ends the job after the first page: that page is delivered,
// then the device's code.
TEST_F(A3Job, DeviceAbortAfterFirstPage)
{
    struct Case {
        uint8_t type;
        const char* reason;
        int expected;
    };
    TestPage a = MakePage("abort1", 1300, 1700, 1, 1);
    TestPage b = MakePage("abort2", 1300, 1700, 1, 2);
    for (const Case& c : {Case{13, "0", 15}, Case{14, "5", 33}, Case{14, "3", 7}}) {
        SCOPED_TRACE(std::to_string(c.type) + "/" + c.reason);
        ASSERT_TRUE(
            Serve({"--page", a.path, "--page", b.path, "--abort-after-pages", "1", "--abort-reason", c.reason}));
        Open(c.type);
        ScanParameter p = Params(1, 2, 300, 1300, 1700);
        ASSERT_EQ(lld.set_scan_param(h, &p), 0);
        ASSERT_EQ(lld.start_scan(h), 0);
        JobResult res = ReadJob(lld, h, 65536);
        EXPECT_EQ(res.final, c.expected);
        ASSERT_GE(res.pages.size(), 1u);
        EXPECT_EQ(res.pages[0].data.size(), 1300u * 1700u);
        EXPECT_EQ(Compact(res.events), (std::vector<int>{243, 0, 241, c.expected}));
        lld.close_device(h);
        h = nullptr;
        const auto m = Messages(standin);
        EXPECT_EQ(std::vector<unsigned>(m.end() - 2, m.end()), (std::vector<unsigned>{4, 1}));
        EXPECT_TRUE(LeftoverPageFiles().empty());
    }
}

// Broken devices: the job ends with the error, the device is unlocked and
// nothing is left in /tmp.
TEST_F(A3Job, BrokenDevices)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int expected;
    };
    mkdir("/tmp/scanbed", 0700);
    WriteFile("/tmp/scanbed/corrupt.jpg", Bytes{0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    // A page whose geometry disagrees with the job: its header announces
    // 60000 x 60000 pixels.
    TestPage huge = MakePage("huge", 64, 64, 1, 2);
    {
        Bytes j = ReadFile(huge.path);
        for (size_t i = 0; i + 8 < j.size(); ++i)
            if (j[i] == 0xFF && j[i + 1] == 0xC0) {
                j[i + 5] = j[i + 7] = 0xEA;  // height and width 0xEA60
                j[i + 6] = j[i + 8] = 0x60;
                break;
            }
        WriteFile(huge.path, j);
    }
    const std::vector<Case> cases = {
        {"data length above any page", {"--bad-length", "2147483647"}, 3},
        {"invalid data code", {"--bad-code", "5"}, 6},
        {"no image in the JPEG", {"--page", "/tmp/scanbed/corrupt.jpg"}, 14},
        {"JPEG far larger than the job", {"--page", huge.path}, 14},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Serve(c.args));
        Open(14);
        ScanParameter p = Params(1, 2, 300, 1300, 1300);
        p.Width = 1300;
        ASSERT_EQ(lld.set_scan_param(h, &p), 0);
        ASSERT_EQ(lld.start_scan(h), 0);
        JobResult res = ReadJob(lld, h, 65536);
        EXPECT_EQ(res.final, c.expected);
        EXPECT_TRUE(res.pages.empty());
        lld.close_device(h);
        h = nullptr;
        const auto m = Messages(standin);
        ASSERT_GE(m.size(), 2u);
        EXPECT_EQ(m.back(), 1u);  // unlocked
        EXPECT_TRUE(LeftoverPageFiles().empty());
    }
}

// The paper query while no job runs: lock, the device's settings with the
// feeder as source, the query; with paper the device stays locked for the
// job, without paper it is unlocked.
TEST_F(A3Job, IdleFeederQuery)
{
    for (int paper : {1, 0}) {
        SCOPED_TRACE(paper);
        ASSERT_TRUE(Serve({"--paper", std::to_string(paper)}));
        Open(13);
        UINT8 status = 9;
        EXPECT_EQ(lld.get_adf_status(h, &status), 0);
        EXPECT_EQ(status, paper ? 0 : 1);
        auto m = Messages(standin);
        EXPECT_EQ(m, paper ? (std::vector<unsigned>{0, 6, 7, 11}) : (std::vector<unsigned>{0, 6, 7, 11, 1}));
        const Bytes block = LastJobBlock(standin);
        ASSERT_EQ(block.size(), 128u);
        EXPECT_EQ(block[41], 2);  // the feeder
        lld.close_device(h);
        h = nullptr;
        m = Messages(standin);
        EXPECT_EQ(m.back(), 1u);
    }
}

// An automatic source with an empty feeder scans from the flatbed: the
// device keeps source 0, the page is described as a flatbed page.
TEST_F(A3Job, AutomaticSourceEmptyFeederScansTheFlatbed)
{
    TestPage page = MakePage("auto", 1200, 1700, 1, 9);
    ASSERT_TRUE(Serve({"--page", page.path, "--paper", "0"}));
    Open(13);
    ScanParameter p = Params(4, 2, 300, 1200, 1700);
    ASSERT_EQ(lld.set_scan_param(h, &p), 0);
    ASSERT_EQ(lld.start_scan(h), 0);
    JobResult res = ReadJob(lld, h, 65536);
    ASSERT_EQ(res.final, 242);
    ASSERT_EQ(res.pages.size(), 1u);
    EXPECT_EQ(res.pages[0].info.isAutoSrcADF, 1);
    EXPECT_TRUE(res.pages[0].data == page.decoded);
    lld.close_device(h);
    h = nullptr;
    const auto m = Messages(standin);
    // Lock, probe settings read and written, paper query, then the job on
    // the same lock.
    EXPECT_EQ(m, (std::vector<unsigned>{0, 6, 7, 11, 6, 7, 2, 5, 4, 1}));
    EXPECT_EQ(LastJobBlock(standin)[41], 0);
}

// The JPEG data themselves when the front end asks for them.
TEST_F(A3Job, JpegPassThrough)
{
    TestPage page = MakePage("pass", 1300, 1300, 1, 11);
    ASSERT_TRUE(Serve({"--page", page.path, "--page", page.path}));
    Open(14);
    ScanParameter p = Params(1, 2, 300, 1300, 1300);
    p.ScanDataType = 3;
    ASSERT_EQ(lld.set_scan_param(h, &p), 0);
    ASSERT_EQ(lld.start_scan(h), 0);
    JobResult res = ReadJob(lld, h, 65536);
    ASSERT_EQ(res.final, 242);
    ASSERT_EQ(res.pages.size(), 2u);
    for (const auto& pg : res.pages) {
        EXPECT_EQ(pg.info.DataType, 1);
        EXPECT_EQ(pg.data, ReadFile(page.path));
    }
}

// Raw pages (the device sends lines, not JPEG data): grey and colour lines
// as the device sent them, cut to the frame.
TEST_F(A3Job, RawPages)
{
    struct Case {
        const char* name;
        int colorMode;
        int components;
        const char* dataType;
    };
    for (const Case& c : {Case{"grey", 2, 1, "2"}, Case{"colour", 4, 3, "0"}}) {
        SCOPED_TRACE(c.name);
        const Bytes lines = Pattern(1320, 1700, c.components, 21);
        mkdir("/tmp/scanbed", 0700);
        WriteFile("/tmp/scanbed/raw.bin", lines);
        ASSERT_TRUE(
            Serve({"--page", std::string("/tmp/scanbed/raw.bin:1320:1700:") + c.dataType, "--chunk", "100000"}));
        Open(14);
        ScanParameter p = Params(1, c.colorMode, 300, 1300, 1700);
        p.ScanDataType = 1;
        ASSERT_EQ(lld.set_scan_param(h, &p), 0);
        ASSERT_EQ(lld.start_scan(h), 0);
        JobResult res = ReadJob(lld, h, 65536);
        ASSERT_EQ(res.final, 242);
        ASSERT_EQ(res.pages.size(), 1u);
        EXPECT_EQ(res.pages[0].info.Width, 1300u);
        EXPECT_EQ(res.pages[0].info.Lines, 1700u);
        EXPECT_TRUE(res.pages[0].data == Crop(lines, 1320, c.components, 1700, 10, 1300));
        EXPECT_EQ(LastJobBlock(standin)[0], 0);   // raw data asked for
        EXPECT_EQ(LastJobBlock(standin)[58], 0);  // no compression
        lld.close_device(h);
        h = nullptr;
        EXPECT_TRUE(LeftoverPageFiles().empty());
    }
}

// AutoCenter: a page smaller than the frame lands in its middle on white,
// a larger one loses the same on both sides.
TEST_F(A3Job, AutoCenterPlacesThePageInTheFrame)
{
    struct Case {
        int w, h;  // the page the device sends
    };
    const int frameW = 1200, frameH = 1400;
    for (const Case& c : {Case{1000, 1000}, Case{1400, 1600}}) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        TestPage page = MakePage("centre", c.w, c.h, 1, 41);
        ASSERT_TRUE(Serve({"--page", page.path}));
        Open(14);
        ScanParameter p = Params(1, 2, 300, frameW, frameH);
        p.AutoCenter = 1;
        p.PaperSize = 18;  // A4: the device scans the paper, the frame stays
        ASSERT_EQ(lld.set_scan_param(h, &p), 0);
        ASSERT_EQ(lld.start_scan(h), 0);
        JobResult res = ReadJob(lld, h, 65536);
        ASSERT_EQ(res.final, 242);
        ASSERT_EQ(res.pages.size(), 1u);
        EXPECT_EQ(res.pages[0].info.Width, static_cast<unsigned>(frameW));
        EXPECT_EQ(res.pages[0].info.Lines, static_cast<unsigned>(frameH));
        Bytes want(static_cast<size_t>(frameW) * frameH, 0xFF);
        const int dx = (frameW - c.w) / 2, dy = (frameH - c.h) / 2;  // (100, 200) or (-100, -100)
        for (int y = 0; y < frameH; ++y)
            for (int x = 0; x < frameW; ++x) {
                const int sx = x - dx, sy = y - dy;
                if (sx >= 0 && sx < c.w && sy >= 0 && sy < c.h)
                    want[static_cast<size_t>(y) * frameW + x] = page.decoded[static_cast<size_t>(sy) * c.w + sx];
            }
        EXPECT_TRUE(res.pages[0].data == want);
        lld.close_device(h);
        h = nullptr;
    }
}

// A scale rate: the fitted page scaled as OpenCV's linear resize does it.
TEST_F(A3Job, ScaleRateMatchesOpenCvLinear)
{
    for (int rate : {50, 150}) {
        SCOPED_TRACE(rate);
        TestPage page = MakePage("rate", 1300, 1320, 1, 43);
        ASSERT_TRUE(Serve({"--page", page.path}));
        Open(14);
        ScanParameter p = Params(1, 2, 300, 1300, 1320);
        p.ImageScaleRate = static_cast<int16_t>(rate);
        ASSERT_EQ(lld.set_scan_param(h, &p), 0);
        ASSERT_EQ(lld.start_scan(h), 0);
        JobResult res = ReadJob(lld, h, 65536);
        ASSERT_EQ(res.final, 242);
        ASSERT_EQ(res.pages.size(), 1u);
        const int w = 1300 * rate / 100, hh = 1320 * rate / 100;
        EXPECT_EQ(res.pages[0].info.Width, static_cast<unsigned>(w));
        EXPECT_EQ(res.pages[0].info.Lines, static_cast<unsigned>(hh));
        cv::Mat src(1320, 1300, CV_8UC1, page.decoded.data());
        cv::Mat want;
        cv::resize(src, want, cv::Size(w, hh), 0, 0, cv::INTER_LINEAR);
        ASSERT_EQ(res.pages[0].data.size(), want.total());
        EXPECT_TRUE(std::equal(res.pages[0].data.begin(), res.pages[0].data.end(), want.data));
        lld.close_device(h);
        h = nullptr;
    }
}

// The external JPEG-to-BMP tool (a stand-in around djpeg): the same
// pages as the built-in decoder, grey and colour, and no file left.
TEST_F(A3Job, ExternalJpegToolGivesTheSamePages)
{
    for (int components : {1, 3}) {
        SCOPED_TRACE(components);
        TestPage page = MakePage("tool", 1302, 1300, components, 47);
        ASSERT_TRUE(Serve({"--page", page.path, "--page", page.path}));
        Open(14);
        ASSERT_EQ(lld.set_jpegtool_path(h, JPEGTOOL_PATH), 0);
        ScanParameter p = Params(1, components == 3 ? 4 : 2, 300, 1302, 1300);
        ASSERT_EQ(lld.set_scan_param(h, &p), 0);
        ASSERT_EQ(lld.start_scan(h), 0);
        JobResult res = ReadJob(lld, h, 65536);
        ASSERT_EQ(res.final, 242);
        ASSERT_EQ(res.pages.size(), 2u);
        for (const auto& pg : res.pages) {
            EXPECT_EQ(pg.info.Width, 1302u);
            EXPECT_TRUE(pg.data == page.decoded);
        }
        lld.close_device(h);
        h = nullptr;
        EXPECT_TRUE(LeftoverPageFiles().empty());
    }
}

std::vector<int> g_events;

unsigned int RecordEvent(void*, EscanNotification event, unsigned int, void*)
{
    g_events.push_back(static_cast<int>(event));
    return 0;
}

// A manual-duplex job: the front end is told when the device waits for the
// stack to be turned and when it goes on; the pages after the wait are the
// backs.
TEST_F(A3Job, ManualDuplexCallbacks)
{
    TestPage a = MakePage("front", 1300, 1300, 1, 31);
    TestPage b = MakePage("back", 1300, 1300, 1, 32);
    ASSERT_TRUE(Serve({"--page", a.path, "--page", b.path, "--manual-duplex", "--duplex-wait", "0.3"}));
    Open(14);
    auto setCallback =
        reinterpret_cast<UINT8 (*)(DeviceHandle, pScanCallBackFun, void*)>(dlsym(lld.lib, "lld_set_callback_fun"));
    ASSERT_NE(setCallback, nullptr);
    g_events.clear();
    ASSERT_EQ(setCallback(h, RecordEvent, nullptr), 0);
    ScanParameter p = Params(3, 2, 300, 1300, 1300);
    ASSERT_EQ(lld.set_scan_param(h, &p), 0);
    ASSERT_EQ(lld.start_scan(h), 0);
    JobResult res = ReadJob(lld, h, 65536);
    ASSERT_EQ(res.final, 242);
    ASSERT_EQ(res.pages.size(), 2u);
    EXPECT_EQ(res.pages[0].info.isDADFBackSide, 0);
    EXPECT_EQ(res.pages[1].info.isDADFBackSide, 1);
    EXPECT_TRUE(res.pages[1].data == b.decoded);
    lld.close_device(h);  // the scan thread has ended
    h = nullptr;
    EXPECT_EQ(g_events, (std::vector<int>{e_NotifyDuplexWaitStart, e_NotifyDuplexWaitEnd}));
    EXPECT_EQ(LastJobBlock(standin)[41], 3);
}

}  // namespace
