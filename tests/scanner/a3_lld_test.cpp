// A3 scan jobs end to end: libscanlld.so driven through its lld_ functions
// against the A3 stand-in (a3_standin.py) on 127.0.0.1:9200 in the test's
// private network namespace; pages checked against djpeg's decode of the
// JPEG files the stand-in sent.
#include "A3StandInTest.h"
#include "ScanBed.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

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

size_t Count(const std::vector<unsigned>& v, unsigned x)
{
    return static_cast<size_t>(std::count(v.begin(), v.end(), x));
}

class A3Job : public A3StandInTest {
protected:
    // A grey feeder job of the 1240 x 1300 frame at 300 dpi on a platform
    // type 14 device that sends JPEG pages of widths[i] x 1300 (seeds
    // firstSeed, firstSeed + 1, ...); the pages sent go to *pages. extra
    // adds to the stand-in's arguments.
    void GreyFeederJob(const std::string& name, const std::vector<int>& widths, int firstSeed,
                       std::vector<TestPage>* pages, JobResult* res, const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> args = extra;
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
    EXPECT_TRUE(LeftoverScanFiles().empty());
    const auto m = Messages();
    // Lock, device settings read, job settings, start, data, end, unlock.
    EXPECT_EQ(m, (std::vector<unsigned>{0, 6, 7, 2, 5, 4, 1}));
}

// A whole data message (32 bytes) whose DataLength is 0 inside the second
// page of a three-page grey feeder job carries no payload: the job goes on,
// and the three pages are the device's.
TEST_F(A3Job, DataMessageWithoutPayloadInsideAPage)
{
    std::vector<TestPage> pages;
    JobResult res;
    ASSERT_NO_FATAL_FAILURE(GreyFeederJob("empty", {1240, 1240, 1240}, 31, &pages, &res,
                                          {"--empty-message-after", "2", "--empty-message-page", "1"}));
    EXPECT_EQ(res.final, 242);
    ASSERT_EQ(res.pages.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(res.pages[i].info.Lines, 1300u);
        EXPECT_TRUE(res.pages[i].data == pages[i].decoded);
    }
    EXPECT_EQ(lld.close_device(h), 0);
    h = nullptr;
    EXPECT_TRUE(LeftoverScanFiles().empty());
    const auto m = Messages();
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
    EXPECT_TRUE(LeftoverScanFiles().empty());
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
    EXPECT_TRUE(LeftoverScanFiles().empty());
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
    EXPECT_TRUE(LeftoverScanFiles().empty());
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
        EXPECT_EQ(LastJobBlock(), expected);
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
        auto m = Messages();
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
    const auto m = Messages();
    EXPECT_EQ(Count(m, 3), 1u);
    auto cancel = std::find(m.begin(), m.end(), 3u);
    ASSERT_NE(cancel, m.end());
    EXPECT_EQ(std::vector<unsigned>(cancel, m.end()), (std::vector<unsigned>{3, 4, 1}));
    EXPECT_TRUE(LeftoverScanFiles().empty());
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
        const auto m = Messages();
        EXPECT_EQ(std::vector<unsigned>(m.end() - 2, m.end()), (std::vector<unsigned>{4, 1}));
        EXPECT_TRUE(LeftoverScanFiles().empty());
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
        const auto m = Messages();
        ASSERT_GE(m.size(), 2u);
        EXPECT_EQ(m.back(), 1u);  // unlocked
        EXPECT_TRUE(LeftoverScanFiles().empty());
    }
}

// Devices whose data the engine cannot take: a raw chunk that announces no
// lines, or a settings reply, inside a grey page; a data message that ends
// where its DataLength (below 20) says, which puts the stream out of step;
// raw pages in a job that asked for the device's JPEG data. The job ends with 3 and no page (never with shifted lines or a
// clean end), the device is unlocked and nothing is left in /tmp.
TEST_F(A3Job, DataTheEngineCannotTake)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int scanDataType;
    };
    mkdir("/tmp/scanbed", 0700);
    WriteFile("/tmp/scanbed/grey.bin", Pattern(1300, 1700, 1, 5));
    const std::string grey = "/tmp/scanbed/grey.bin:1300:1700:2";
    // What the device sends on out of step is dropped before the job's end
    // and the unlock get their replies: a small page.
    WriteFile("/tmp/scanbed/small.bin", Pattern(200, 200, 1, 6));
    const std::string small = "/tmp/scanbed/small.bin:200:200:2";
    const std::vector<Case> cases = {
        {"chunk of no lines before line 32", {"--page", grey, "--zero-chunk-at", "32"}, 0},
        {"settings reply before line 32", {"--page", grey, "--settings-reply-at", "32"}, 0},
        {"bare data header", {"--page", small, "--short-length", "0"}, 0},
        {"data body cut short", {"--page", small, "--short-length", "8"}, 0},
        {"raw pages in a pass-through job", {"--page", grey, "--page", grey}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Serve(c.args));
        Open(14);
        ScanParameter p = Params(1, 2, 300, 1300, 1700);
        p.ScanDataType = static_cast<UINT8>(c.scanDataType);
        ASSERT_EQ(lld.set_scan_param(h, &p), 0);
        ASSERT_EQ(lld.start_scan(h), 0);
        JobResult res = ReadJob(lld, h, 65536);
        EXPECT_EQ(res.final, 3);
        EXPECT_TRUE(res.pages.empty());
        lld.close_device(h);
        h = nullptr;
        const auto m = Messages();
        ASSERT_GE(m.size(), 2u);
        EXPECT_EQ(m.back(), 1u);  // unlocked
        EXPECT_TRUE(LeftoverScanFiles().empty());
    }
}

// A paper reply longer than its 4-byte value is the paper's answer, on the
// types that ask with the first form (13) and with the second (15); the
// handle stays usable and the lock the query took is given back at close.
TEST_F(A3Job, PaperReplyLongerThanItsValue)
{
    for (uint8_t type : {uint8_t{13}, uint8_t{15}}) {
        SCOPED_TRACE(static_cast<int>(type));
        ASSERT_TRUE(Serve({"--paper", "1", "--paper-extra", "4"}));
        Open(type);
        UINT8 status = 9;
        EXPECT_EQ(lld.get_adf_status(h, &status), 0);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(lld.get_adf_status(h, &status), 0);
        lld.close_device(h);
        h = nullptr;
        const auto m = Messages();
        ASSERT_FALSE(m.empty());
        EXPECT_EQ(m.back(), 1u);
        EXPECT_EQ(Count(m, 1), 1u);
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
        auto m = Messages();
        EXPECT_EQ(m, paper ? (std::vector<unsigned>{0, 6, 7, 11}) : (std::vector<unsigned>{0, 6, 7, 11, 1}));
        const Bytes block = LastJobBlock();
        ASSERT_EQ(block.size(), 128u);
        EXPECT_EQ(block[41], 2);  // the feeder
        lld.close_device(h);
        h = nullptr;
        m = Messages();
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
    const auto m = Messages();
    // Lock, probe settings read and written, paper query, then the job on
    // the same lock.
    EXPECT_EQ(m, (std::vector<unsigned>{0, 6, 7, 11, 6, 7, 2, 5, 4, 1}));
    EXPECT_EQ(LastJobBlock()[41], 0);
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
        EXPECT_EQ(LastJobBlock()[0], 0);   // raw data asked for
        EXPECT_EQ(LastJobBlock()[58], 0);  // no compression
        lld.close_device(h);
        h = nullptr;
        EXPECT_TRUE(LeftoverScanFiles().empty());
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
        EXPECT_TRUE(LeftoverScanFiles().empty());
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
    EXPECT_EQ(LastJobBlock()[41], 3);
}

// Page fitting of the A3 engine seen by the front end: turned, erased,
// converted and padded pages, and pages whose tone steps cannot all be
// applied.
class A3Fit : public A3Job {
protected:
    // One page job on a platform type 14 device; the page the device sends
    // is page.
    JobResult OnePage(const TestPage& page, ScanParameter p, const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> args = {"--page", page.path};
        args.insert(args.end(), extra.begin(), extra.end());
        EXPECT_TRUE(Serve(args));
        Open(14);
        EXPECT_EQ(lld.set_scan_param(h, &p), 0);
        EXPECT_EQ(lld.start_scan(h), 0);
        JobResult res = ReadJob(lld, h, 65536);
        lld.close_device(h);
        h = nullptr;
        return res;
    }
};

// out[line][col] of an image of w x hgt pixels turned by 90 degrees
// counter-clockwise (rot90), 270, or 180.
Bytes Turn(const Bytes& src, int w, int hgt, int degrees)
{
    Bytes out(src.size());
    for (int y = 0; y < hgt; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t v = src[static_cast<size_t>(y) * w + x];
            size_t at = 0;
            if (degrees == 90)  // (x, y) -> column y, line w - 1 - x
                at = static_cast<size_t>(w - 1 - x) * hgt + y;
            else if (degrees == 270)  // (x, y) -> column hgt - 1 - y, line x
                at = static_cast<size_t>(x) * hgt + (hgt - 1 - y);
            else if (degrees == 180)
                at = static_cast<size_t>(hgt - 1 - y) * w + (w - 1 - x);
            else
                at = static_cast<size_t>(y) * w + x;
            out[at] = v;
        }
    return out;
}

// The page's turn for the document orientation, source, side and page-flip
// mode: Width and Lines of the description are exchanged for a quarter
// turn, and the pixels are those of the turned page.
TEST_F(A3Fit, TurnedPages)
{
    struct Case {
        const char* name;
        int scanSrc, orientation, flip, rotateVal;
        bool back;  // the device marks the page as a back side
        int degrees;
    };
    const Case cases[] = {
        {"flatbed D1", 0, 1, 0, 0, false, 270},      {"feeder front D1", 1, 1, 0, 0, false, 90},
        {"feeder front D4", 1, 4, 0, 0, false, 180}, {"feeder front D1 + ImageRotateVal 2", 1, 1, 0, 2, false, 270},
        {"duplex back D1", 2, 1, 0, 0, true, 270},   {"duplex back D1 flip 1", 2, 1, 1, 0, true, 90},
    };
    const int w = 1240, hgt = 1300;
    TestPage page = MakePage("turn", w, hgt, 1, 51);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScanParameter p = Params(c.scanSrc, 2, 300, w, hgt);
        p.DocumentOrientation = static_cast<uint8_t>(c.orientation);
        p.PageFlipMode = static_cast<uint8_t>(c.flip);
        p.ImageRotateVal = static_cast<uint8_t>(c.rotateVal);
        std::vector<std::string> extra;
        if (c.back)
            extra = {"--page", page.path, "--duplex-backs"};
        JobResult res = OnePage(page, p, extra);
        ASSERT_EQ(res.final, 242);
        ASSERT_EQ(res.pages.size(), c.back ? 2u : 1u);
        const Page& got = res.pages.back();
        const bool quarter = c.degrees == 90 || c.degrees == 270;
        EXPECT_EQ(got.info.Width, static_cast<unsigned>(quarter ? hgt : w));
        EXPECT_EQ(got.info.Lines, static_cast<unsigned>(quarter ? w : hgt));
        EXPECT_EQ(got.info.BytesPerLine, got.info.Width);
        EXPECT_EQ(got.info.isDADFBackSide, 0);  // only the second pass of a manual duplex job
        EXPECT_TRUE(got.data == Turn(page.decoded, w, hgt, c.degrees));
    }
}

// Edge erase with ImageRotateVal 2: the page is turned by 180 degrees and
// the stored top margin lies on its bottom.
TEST_F(A3Fit, EdgeEraseFollowsTheTurn)
{
    const int w = 1240, hgt = 1300;
    TestPage page = MakePage("erase", w, hgt, 1, 53);
    ScanParameter p = Params(1, 2, 300, w, hgt);
    p.DocumentOrientation = 3;  // no turn of its own
    p.ImageRotateVal = 2;
    p.EdgeErase[1] = 1000;  // top, 10 mm: 118 lines at 300 dpi
    JobResult res = OnePage(page, p);
    ASSERT_EQ(res.final, 242);
    ASSERT_EQ(res.pages.size(), 1u);
    Bytes want = Turn(page.decoded, w, hgt, 180);
    std::fill(want.begin() + static_cast<long>(hgt - 118) * w, want.end(), 0xFF);
    EXPECT_TRUE(res.pages[0].data == want);
}

// A feeder page with fewer lines than the frame ends in white lines.
TEST_F(A3Fit, ShortPageEndsInWhite)
{
    const int w = 1240, hgt = 1300, frameH = 1500;
    TestPage page = MakePage("short", w, hgt, 3, 55);
    ScanParameter p = Params(1, 4, 300, w, frameH);
    JobResult res = OnePage(page, p);
    ASSERT_EQ(res.final, 242);
    ASSERT_EQ(res.pages.size(), 1u);
    EXPECT_EQ(res.pages[0].info.Lines, static_cast<unsigned>(frameH));
    Bytes want = page.decoded;
    want.resize(static_cast<size_t>(w) * frameH * 3, 0xFF);
    EXPECT_TRUE(res.pages[0].data == want);
}

// Black and white: the description says 1 bit, the lines are packed.
TEST_F(A3Fit, BlackAndWhitePage)
{
    const int w = 1240, hgt = 1300;
    TestPage page = MakePage("bw", w, hgt, 1, 57);
    ScanParameter p = Params(1, 0, 300, w, hgt);
    JobResult res = OnePage(page, p);
    ASSERT_EQ(res.final, 242);
    ASSERT_EQ(res.pages.size(), 1u);
    const TagPageInfo& info = res.pages[0].info;
    EXPECT_EQ(info.ColorMode, 0);
    EXPECT_EQ(info.BitsPerPixel, 1);
    EXPECT_EQ(info.Width, static_cast<unsigned>(w));
    EXPECT_EQ(info.Lines, static_cast<unsigned>(hgt));
    EXPECT_EQ(info.BytesPerLine, static_cast<unsigned>((w + 7) / 8));
    EXPECT_EQ(res.pages[0].data.size(), static_cast<size_t>(info.BytesPerLine) * hgt);
}

// Tone values the tone chain refuses (brightness above 100, a fading level
// above 3): the page is still delivered, as far as it was adjusted.
TEST_F(A3Fit, RefusedToneStepStillDeliversThePage)
{
    struct Case {
        const char* name;
        int colorMode, components;
        int8_t brightness;
        uint8_t fade;
    };
    for (const Case& c : {Case{"grey, brightness 120", 2, 1, 120, 0}, Case{"colour, fade 5", 4, 3, 0, 5}}) {
        SCOPED_TRACE(c.name);
        const int w = 1240, hgt = 1300;
        TestPage page = MakePage("tone", w, hgt, c.components, 59);
        ScanParameter p = Params(1, c.colorMode, 300, w, hgt);
        p.Brightness[0] = c.brightness;
        p.Fade = c.fade;
        JobResult res = OnePage(page, p);
        EXPECT_EQ(res.final, 242);
        EXPECT_EQ(res.pages.size(), 1u);
        if (res.pages.size() == 1u) {
            EXPECT_TRUE(res.pages[0].data == page.decoded);
        }
    }
}

// 1200 dpi from the feeder: scanned at 600 dpi and scaled up to the frame.
TEST_F(A3Fit, FeederAt1200IsScaledUp)
{
    const int w = 4960, hgt = 5000;  // the frame at 1200 dpi
    const int mw = 2480, mh = 2500;  // the device's page at 600 dpi
    TestPage page = MakePage("hi", mw, mh, 1, 61);
    ScanParameter p = Params(1, 2, 1200, w, hgt);
    JobResult res = OnePage(page, p);
    ASSERT_EQ(res.final, 242);
    ASSERT_EQ(res.pages.size(), 1u);
    EXPECT_EQ(res.pages[0].info.Width, static_cast<unsigned>(w));
    EXPECT_EQ(res.pages[0].info.Lines, static_cast<unsigned>(hgt));
    EXPECT_EQ(res.pages[0].info.Resolution, 1200);
    cv::Mat src(mh, mw, CV_8UC1, page.decoded.data());
    cv::Mat want;
    cv::resize(src, want, cv::Size(w, hgt), 0, 0, cv::INTER_LINEAR);
    ASSERT_EQ(res.pages[0].data.size(), want.total());
    size_t off = 0;
    for (size_t i = 0; i < want.total(); ++i)
        off += std::abs(int(res.pages[0].data[i]) - int(want.data[i])) > 1 ? 1 : 0;
    EXPECT_EQ(off, 0u);
}

// Reading a page of 7500-byte lines with a 100000-byte buffer: the
// description, then 13 whole lines a call, the page end with the rest. A
// buffer below 128 bytes at the description gets 14 and the description
// stays waiting.
TEST_F(A3Fit, WholeLinesAndShortBufferAtTheDescription)
{
    const int w = 2500, hgt = 1300;
    TestPage page = MakePage("lines", w, hgt, 3, 63);
    ASSERT_TRUE(Serve({"--page", page.path}));
    Open(14);
    ScanParameter p = Params(1, 4, 300, w, hgt);
    ASSERT_EQ(lld.set_scan_param(h, &p), 0);
    ASSERT_EQ(lld.start_scan(h), 0);
    Bytes buf(100000);
    UINT32 got = 0;
    UINT8 pe = 0, je = 0;
    int r = 255;
    for (int i = 0; i < 200 && r == 255; ++i)
        r = lld.read_scan(h, buf.data(), 100, &got, &pe, &je);
    EXPECT_EQ(r, 14);
    r = lld.read_scan(h, buf.data(), 100000, &got, &pe, &je);
    EXPECT_EQ(r, 243);
    EXPECT_EQ(got, 128u);
    std::vector<unsigned> sizes;
    Bytes data;
    for (int i = 0; i < 10000; ++i) {
        r = lld.read_scan(h, buf.data(), 100000, &got, &pe, &je);
        if (r == 255)
            continue;
        ASSERT_EQ(r, 0);
        if (got > 0) {
            sizes.push_back(got);
            data.insert(data.end(), buf.begin(), buf.begin() + got);
        }
        if (pe || je)
            break;
    }
    EXPECT_EQ(pe, 1);
    ASSERT_FALSE(sizes.empty());
    for (size_t i = 0; i + 1 < sizes.size(); ++i)
        EXPECT_EQ(sizes[i] % 7500, 0u) << i;
    EXPECT_EQ(sizes.front(), 97500u);
    EXPECT_TRUE(data == page.decoded);
    lld.close_device(h);
    h = nullptr;
}

// The feeder status during a job: 0 while a further page has been begun,
// no paper after the job end.
TEST_F(A3Fit, FeederStatusDuringTheJob)
{
    TestPage a = MakePage("adf1", 1240, 1300, 1, 65);
    TestPage b = MakePage("adf2", 1240, 1300, 1, 66);
    ASSERT_TRUE(Serve({"--page", a.path, "--page", b.path}));
    Open(14);
    ScanParameter p = Params(1, 2, 300, 1240, 1300);
    ASSERT_EQ(lld.set_scan_param(h, &p), 0);
    ASSERT_EQ(lld.start_scan(h), 0);
    Bytes buf(65536);
    UINT32 got = 0;
    UINT8 pe = 0, je = 0;
    int r = 255;
    // Read the first page.
    for (int i = 0; i < 100000 && !pe; ++i) {
        r = lld.read_scan(h, buf.data(), 65536, &got, &pe, &je);
        ASSERT_TRUE(r == 0 || r == 243 || r == 255) << r;
    }
    UINT8 status = 9;
    // The second page has been begun by now or soon.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(lld.get_adf_status(h, &status), 0);
    EXPECT_EQ(status, 0);
    JobResult rest = ReadJob(lld, h, 65536);
    EXPECT_EQ(rest.final, 242);
    status = 9;
    EXPECT_EQ(lld.get_adf_status(h, &status), 0);
    EXPECT_EQ(status, 1);
    lld.close_device(h);
    h = nullptr;
}

// A manual-duplex job whose front end set no callback, on a device that
// ends its wait at once: the page scanned before the wait is a front side
// however late the data-adjust thread fits it; the page after it is a back.
TEST_F(A3Fit, ManualDuplexFrontStaysFrontWithoutCallback)
{
    const int w = 2480, hgt = 3500;
    TestPage a = MakePage("mfront", w, hgt, 1, 67);
    TestPage b = MakePage("mback", w, hgt, 1, 68);
    // Platform type 15 also turns the second pass by 180 degrees more.
    for (int type : {14, 15, 14}) {
        SCOPED_TRACE(type);
        ASSERT_TRUE(Serve({"--page", a.path, "--page", b.path, "--manual-duplex", "--duplex-wait", "0"}));
        Open(static_cast<uint8_t>(type));
        ScanParameter p = Params(3, 2, 300, w, hgt);
        p.DocumentOrientation = 1;  // a turn makes the fitting take its time
        ASSERT_EQ(lld.set_scan_param(h, &p), 0);
        ASSERT_EQ(lld.start_scan(h), 0);
        JobResult res = ReadJob(lld, h, 1 << 20);
        lld.close_device(h);
        h = nullptr;
        ASSERT_EQ(res.final, 242);
        ASSERT_EQ(res.pages.size(), 2u);
        EXPECT_EQ(res.pages[0].info.isDADFBackSide, 0);
        EXPECT_EQ(res.pages[1].info.isDADFBackSide, 1);
        // The front of a feeder page with orientation 1 is turned by 90.
        EXPECT_TRUE(res.pages[0].data == Turn(a.decoded, w, hgt, 90));
        EXPECT_TRUE(res.pages[1].data == Turn(b.decoded, w, hgt, type == 15 ? 270 : 90));
    }
}

// Black and white with a scale rate (each strip made 1 bit) and with the
// 32-pixel alignment the parameters ask for.
TEST_F(A3Fit, BlackAndWhiteGeometry)
{
    struct Case {
        const char* name;
        int rate;
        uint8_t align;
        unsigned width, lines, bytesPerLine;
    };
    const Case cases[] = {
        {"rate 50", 50, 0, 620, 650, 78},
        {"rate 150", 150, 0, 1860, 1950, 233},
        {"aligned", 100, 1, 1248, 1312, 156},
    };
    TestPage page = MakePage("bwgeo", 1240, 1300, 1, 69);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScanParameter p = Params(1, 0, 300, 1240, 1300);
        p.ImageScaleRate = static_cast<int16_t>(c.rate);
        p.BWAlign32 = c.align;
        JobResult res = OnePage(page, p);
        ASSERT_EQ(res.final, 242);
        ASSERT_EQ(res.pages.size(), 1u);
        const TagPageInfo& info = res.pages[0].info;
        EXPECT_EQ(info.BitsPerPixel, 1);
        EXPECT_EQ(info.Width, c.width);
        EXPECT_EQ(info.Lines, c.lines);
        EXPECT_EQ(info.BytesPerLine, c.bytesPerLine);
        EXPECT_EQ(res.pages[0].data.size(), static_cast<size_t>(c.bytesPerLine) * c.lines);
    }
}

// A push scan waiting for the stack to be turned: the feeder status is 25
// once every page scanned so far has been read.
TEST_F(A3Fit, PushScanFeederStatusDuringTheDuplexWait)
{
    TestPage a = MakePage("pfront", 1240, 1300, 1, 71);
    TestPage b = MakePage("pback", 1240, 1300, 1, 72);
    ASSERT_TRUE(Serve({"--page", a.path, "--page", b.path, "--manual-duplex", "--duplex-wait", "3"}));
    Open(14);
    ScanParameter p = Params(3, 2, 300, 1240, 1300);
    p.PushScanFlag = 1;
    ASSERT_EQ(lld.set_scan_param(h, &p), 0);
    ASSERT_EQ(lld.start_scan(h), 0);
    Bytes buf(65536);
    UINT32 got = 0;
    UINT8 pe = 0, je = 0;
    for (int i = 0; i < 100000 && !pe; ++i) {
        int r = lld.read_scan(h, buf.data(), 65536, &got, &pe, &je);
        ASSERT_TRUE(r == 0 || r == 243 || r == 255) << r;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    UINT8 status = 9;
    EXPECT_EQ(lld.get_adf_status(h, &status), 25);
    JobResult rest = ReadJob(lld, h, 65536);
    EXPECT_EQ(rest.final, 242);
    EXPECT_EQ(rest.pages.size(), 1u);
    lld.close_device(h);
    h = nullptr;
}

// An identification-card scan in black and white: the device scans colour,
// the front end gets a 1-bit page of the frame.
TEST_F(A3Fit, CardScanBlackAndWhite)
{
    const int w = 1000, hgt = 700;
    TestPage page = MakePage("card", w, hgt, 3, 73);
    ScanParameter p = Params(0, 0, 300, w, hgt);
    p.AutoSize = 2;
    JobResult res = OnePage(page, p);
    ASSERT_EQ(res.final, 242);
    ASSERT_EQ(res.pages.size(), 1u);
    const TagPageInfo& info = res.pages[0].info;
    EXPECT_EQ(info.ColorMode, 0);
    EXPECT_EQ(info.BitsPerPixel, 1);
    EXPECT_EQ(info.Width, static_cast<unsigned>(w));
    EXPECT_EQ(info.Lines, static_cast<unsigned>(hgt));
    EXPECT_EQ(info.BytesPerLine, static_cast<unsigned>((w + 7) / 8));
    EXPECT_EQ(info.isAutoSrcADF, 1);
    EXPECT_EQ(res.pages[0].data.size(), static_cast<size_t>(info.BytesPerLine) * hgt);
}

// 200 dpi on platform type 14: scanned at 300 dpi, the whole scanned page
// scaled to the frame.
TEST_F(A3Fit, ScaledDownToTheFrame)
{
    const int w = 1000, hgt = 1000;  // the frame at 200 dpi
    const int mw = 1536, mh = 1500;  // 1024 x 1000 at 300 dpi
    TestPage page = MakePage("down", mw, mh, 3, 75);
    ScanParameter p = Params(1, 4, 200, w, hgt);
    JobResult res = OnePage(page, p);
    ASSERT_EQ(res.final, 242);
    ASSERT_EQ(res.pages.size(), 1u);
    EXPECT_EQ(res.pages[0].info.Width, static_cast<unsigned>(w));
    EXPECT_EQ(res.pages[0].info.Lines, static_cast<unsigned>(hgt));
    EXPECT_EQ(res.pages[0].info.Resolution, 200);
    cv::Mat src(mh, mw, CV_8UC3, page.decoded.data());
    cv::Mat want;
    cv::resize(src, want, cv::Size(w, hgt), 0, 0, cv::INTER_LINEAR);
    ASSERT_EQ(res.pages[0].data.size(), want.total() * 3);
    size_t off = 0;
    for (size_t i = 0; i < want.total() * 3; ++i)
        off += std::abs(int(res.pages[0].data[i]) - int(want.data[i])) > 1 ? 1 : 0;
    EXPECT_EQ(off, 0u);
}

// A device page without any image data between a page start and a page
// end: the front end never gets a page end without its description.
TEST_F(A3Fit, EmptyDevicePage)
{
    mkdir("/tmp/scanbed", 0700);
    WriteFile("/tmp/scanbed/empty.jpg", Bytes{});
    TestPage b = MakePage("afterempty", 1240, 1300, 1, 77);
    ASSERT_TRUE(Serve({"--page", "/tmp/scanbed/empty.jpg", "--page", b.path}));
    Open(14);
    ScanParameter p = Params(1, 2, 300, 1240, 1300);
    ASSERT_EQ(lld.set_scan_param(h, &p), 0);
    ASSERT_EQ(lld.start_scan(h), 0);
    JobResult res = ReadJob(lld, h, 65536);
    lld.close_device(h);
    h = nullptr;
    const std::vector<int> events = Compact(res.events);
    ::testing::Message all;
    for (int e : events)
        all << e << " ";
    SCOPED_TRACE(all);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), 243);
    for (size_t i = 0; i < events.size(); ++i)
        if (events[i] == 241) {
            EXPECT_TRUE(i >= 1 && (events[i - 1] == 0 || events[i - 1] == 243)) << i;
        }
    EXPECT_EQ(res.final, 242);
    EXPECT_EQ(res.pages.size(), 1u);
}

// A page narrower and shorter than the frame: each line is the page's line
// with white after it, and the missing lines are white.
TEST_F(A3Fit, NarrowPageIsPaddedWithWhite)
{
    const int w = 1200, hgt = 1250, frameW = 1240, frameH = 1300;
    TestPage page = MakePage("narrow", w, hgt, 3, 79);
    ScanParameter p = Params(1, 4, 300, frameW, frameH);
    JobResult res = OnePage(page, p);
    ASSERT_EQ(res.final, 242);
    ASSERT_EQ(res.pages.size(), 1u);
    EXPECT_EQ(res.pages[0].info.Width, static_cast<unsigned>(frameW));
    EXPECT_EQ(res.pages[0].info.Lines, static_cast<unsigned>(frameH));
    Bytes want(static_cast<size_t>(frameW) * frameH * 3, 0xFF);
    for (int y = 0; y < hgt; ++y)
        std::copy_n(page.decoded.begin() + static_cast<long>(y) * w * 3, w * 3,
                    want.begin() + static_cast<long>(y) * frameW * 3);
    EXPECT_TRUE(res.pages[0].data == want);
}

// Background removal by channel mask (colour) and by an exact grey value
// (range 0).
TEST_F(A3Fit, BackgroundRemovalByMaskAndByColour)
{
    const int w = 1240, hgt = 1300;
    {
        SCOPED_TRACE("mask");
        TestPage page = MakePage("bgmask", w, hgt, 3, 81);
        ScanParameter p = Params(1, 4, 300, w, hgt);
        p.RemoveBackGround = 3;
        p.BgColorMask[0] = 0;
        p.BgColorMask[1] = 9;  // channel 2: the second byte of every pixel becomes 0
        p.BgColorMask[2] = 0;
        JobResult res = OnePage(page, p);
        ASSERT_EQ(res.final, 242);
        ASSERT_EQ(res.pages.size(), 1u);
        Bytes want = page.decoded;
        for (size_t i = 1; i < want.size(); i += 3)
            want[i] = 0;
        EXPECT_TRUE(res.pages[0].data == want);
    }
    {
        SCOPED_TRACE("grey value");
        TestPage page = MakePage("bgcolour", w, hgt, 1, 83);
        const uint8_t v = page.decoded[static_cast<size_t>(hgt / 2) * w + w / 2];
        ScanParameter p = Params(1, 2, 300, w, hgt);
        p.RemoveBackGround = 2;
        p.BgColorMask[0] = v;
        JobResult res = OnePage(page, p);
        ASSERT_EQ(res.final, 242);
        ASSERT_EQ(res.pages.size(), 1u);
        Bytes want = page.decoded;
        for (auto& b : want)
            if (b == v)
                b = 0xFF;
        EXPECT_TRUE(res.pages[0].data == want);
    }
}

// The order rules of the interface on an A3 handle: nothing is read before
// a job, a job needs parameters, and the handle's other calls answer with
// their own codes.
TEST_F(A3Job, OrderRulesBeforeAJob)
{
    TestPage a = MakePage("order", 1240, 1300, 1, 41);
    ASSERT_TRUE(Serve({"--page", a.path}));
    Open(14);
    UINT8 buf[256];
    UINT32 got = 7;
    UINT8 pageEnd = 7, jobEnd = 7;
    EXPECT_EQ(lld.read_scan(h, buf, sizeof(buf), &got, &pageEnd, &jobEnd), 255);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(pageEnd, 0);
    EXPECT_EQ(jobEnd, 0);
    EXPECT_EQ(lld.start_scan(h), 4);  // no parameters yet
    ScanParameter back;
    memset(&back, 0xAB, sizeof(back));
    EXPECT_EQ(lld.get_scan_param(h, &back), 0);
    EXPECT_EQ(back.resX, 0);  // the stored copy: all zero before any block
    EXPECT_EQ(lld.set_jpegtool_path(h, "/nonexistent/tool"), 21);
    auto setCallback =
        reinterpret_cast<UINT8 (*)(DeviceHandle, pScanCallBackFun, void*)>(dlsym(lld.lib, "lld_set_callback_fun"));
    ASSERT_NE(setCallback, nullptr);
    EXPECT_EQ(setCallback(h, nullptr, nullptr), 20);
    ScanParameter p = Params(1, 2, 300, 1240, 1300);
    p.ScanDataType = 3;
    ASSERT_EQ(lld.set_scan_param(h, &p), 0);
    EXPECT_EQ(p.ScanDataType, 0);
    ASSERT_EQ(lld.get_scan_param(h, &back), 0);
    EXPECT_EQ(back.ScanDataType, 3);
    EXPECT_EQ(back.BitsPerPixelOut, 8);
    ASSERT_EQ(lld.start_scan(h), 0);
    JobResult res = ReadJob(lld, h, 100000);
    EXPECT_EQ(res.final, 242);
    EXPECT_EQ(lld.start_scan(h), 0);  // one job per open: nothing more starts
}

unsigned int CloseFromCallback(void* user, EscanNotification event, unsigned int, void*)
{
    auto* ctx = static_cast<std::pair<const Lld*, DeviceHandle>*>(user);
    if (event == e_NotifyDuplexWaitStart)
        ctx->first->close_device(ctx->second);
    return 0;
}

// A front end that closes the device from inside the callback (on the
// scan thread): the close is refused and the job goes on, as on the other
// engine that calls back; nothing hangs or aborts (the alarm ends a hung
// run).
class A3Callback : public A3Job {};

TEST_F(A3Callback, CloseFromTheCallbackIsRefused)
{
    TestPage a = MakePage("cbfront", 1300, 1300, 1, 51);
    TestPage b = MakePage("cbback", 1300, 1300, 1, 52);
    ASSERT_TRUE(Serve({"--page", a.path, "--page", b.path, "--manual-duplex", "--duplex-wait", "0.3"}));
    alarm(60);
    Open(14);
    auto setCallback =
        reinterpret_cast<UINT8 (*)(DeviceHandle, pScanCallBackFun, void*)>(dlsym(lld.lib, "lld_set_callback_fun"));
    ASSERT_NE(setCallback, nullptr);
    std::pair<const Lld*, DeviceHandle> ctx(&lld, h);
    ASSERT_EQ(setCallback(h, CloseFromCallback, &ctx), 0);
    ScanParameter p = Params(3, 2, 300, 1300, 1300);
    ASSERT_EQ(lld.set_scan_param(h, &p), 0);
    ASSERT_EQ(lld.start_scan(h), 0);
    JobResult res = ReadJob(lld, h, 65536);
    alarm(0);
    EXPECT_EQ(res.final, 242);
    EXPECT_EQ(res.pages.size(), 2u);
}

// A cancel before any job: after the engine's wait for a job to start, the
// job that follows never starts and every answer is the cancel; nothing
// reaches the device.
TEST_F(A3Job, CancelBeforeStart)
{
    TestPage a = MakePage("cancelfirst", 1240, 1300, 1, 61);
    ASSERT_TRUE(Serve({"--page", a.path}));
    Open(14);
    ScanParameter p = Params(1, 2, 300, 1240, 1300);
    ASSERT_EQ(lld.set_scan_param(h, &p), 0);
    EXPECT_EQ(lld.cancel_scan(h), 0);
    EXPECT_EQ(lld.start_scan(h), 16);
    UINT8 buf[256];
    UINT32 got = 7;
    UINT8 pageEnd = 7, jobEnd = 7;
    EXPECT_EQ(lld.read_scan(h, buf, sizeof(buf), &got, &pageEnd, &jobEnd), 16);
    EXPECT_EQ(got, 0u);
    UINT8 status = 9;
    EXPECT_EQ(lld.get_adf_status(h, &status), 0);  // a stopped engine answers 0
    EXPECT_EQ(status, 0);
    lld.close_device(h);
    h = nullptr;
    EXPECT_TRUE(Messages().empty());
}

// Refusals by the device, seen by the front end: the mapped code of the
// refused step (an unsupported step answers 31, except in the paper query,
// which reports it as 35); the device is left unlocked when it was locked.
TEST_F(A3Job, DeviceRefusalsThroughTheInterface)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int scanSrc;
        int start;  // lld_start_scan
        int read;   // the first answer of lld_read_scan that is not 255
    };
    const std::vector<Case> cases = {
        {"lock busy", {"--lock-status", "2"}, 1, 0, 5},
        {"settings refused", {"--settings-status", "4"}, 1, 0, 4},
        {"settings unsupported", {"--settings-status", "3"}, 1, 0, 31},
        {"start refused", {"--start-status", "2"}, 1, 0, 5},
        {"paper query unsupported", {"--paper-status", "3"}, 4, 35, 35},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Serve(c.args));
        Open(14);
        ScanParameter p = Params(c.scanSrc, 2, 300, 1240, 1300);
        ASSERT_EQ(lld.set_scan_param(h, &p), 0);
        EXPECT_EQ(lld.start_scan(h), c.start);
        UINT8 buf[256];
        UINT32 got = 0;
        UINT8 pageEnd = 0, jobEnd = 0;
        int r = 255;
        for (int i = 0; i < 100 && r == 255; ++i)
            r = lld.read_scan(h, buf, sizeof(buf), &got, &pageEnd, &jobEnd);
        EXPECT_EQ(r, c.read);
        lld.close_device(h);
        h = nullptr;
        const auto m = Messages();
        ASSERT_FALSE(m.empty());
        if (std::string(c.name) != "lock busy") {
            EXPECT_EQ(m.back(), 1u);  // unlocked
        }
    }
}

// The idle paper query of a device that does not support it answers 35.
TEST_F(A3Job, IdlePaperQueryUnsupported)
{
    for (uint8_t type : {13, 15}) {
        SCOPED_TRACE(type);
        ASSERT_TRUE(Serve({"--paper-status", "3"}));
        Open(type);
        UINT8 status = 9;
        EXPECT_EQ(lld.get_adf_status(h, &status), 35);
        EXPECT_EQ(status, 9);
        lld.close_device(h);
        h = nullptr;
    }
}

// A front end that fills only the first 85 bytes of the parameter block
// scans the same as one that clears the block.
TEST_F(A3Job, BytesBeyondTheNamedFieldsAreNotRead)
{
    TestPage a = MakePage("garbage", 1240, 1300, 3, 71);
    std::vector<Bytes> blocks;
    std::vector<JobResult> results;
    for (int fill : {0x00, 0xA5}) {
        SCOPED_TRACE(fill);
        ASSERT_TRUE(Serve({"--page", a.path + ":1240:1300:14"}));
        Open(14);
        ScanParameter p = Params(1, 4, 300, 1240, 1300);
        uint8_t* raw = reinterpret_cast<uint8_t*>(&p);
        memset(raw + 85, fill, sizeof(p) - 85);
        raw[38] = raw[39] = raw[62] = static_cast<uint8_t>(fill);
        raw[78] = raw[79] = raw[80] = raw[81] = static_cast<uint8_t>(fill);
        ASSERT_EQ(lld.set_scan_param(h, &p), 0);
        ASSERT_EQ(lld.start_scan(h), 0);
        results.push_back(ReadJob(lld, h, 65536));
        lld.close_device(h);
        h = nullptr;
        blocks.push_back(LastJobBlock());
    }
    EXPECT_EQ(blocks[0], blocks[1]);
    ASSERT_EQ(results[0].final, 242);
    ASSERT_EQ(results[1].final, 242);
    ASSERT_EQ(results[0].pages.size(), 1u);
    ASSERT_EQ(results[1].pages.size(), 1u);
    EXPECT_TRUE(results[0].pages[0].data == results[1].pages[0].data);
    EXPECT_EQ(memcmp(&results[0].pages[0].info, &results[1].pages[0].info, sizeof(TagPageInfo)), 0);
}

// An idle paper query that finds the device busy stops the engine: the
// query answers busy, a job cannot start, and the device is not asked
// again.
TEST_F(A3Job, IdlePaperQueryOnABusyDevice)
{
    ASSERT_TRUE(Serve({"--lock-status", "2"}));
    Open(13);
    UINT8 status = 9;
    EXPECT_EQ(lld.get_adf_status(h, &status), 5);
    EXPECT_EQ(status, 9);
    ScanParameter p = Params(1, 2, 300, 1240, 1800);
    ASSERT_EQ(lld.set_scan_param(h, &p), 0);
    EXPECT_EQ(lld.start_scan(h), 5);
    EXPECT_EQ(lld.get_adf_status(h, &status), 0);  // a stopped engine answers 0
    EXPECT_EQ(status, 0);
    lld.close_device(h);
    h = nullptr;
    EXPECT_EQ(Messages(), std::vector<unsigned>{0});  // one lock request, nothing to unlock
}

}  // namespace
