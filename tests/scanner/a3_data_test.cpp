// The A3 data path end to end: JPEG pages of sizes that change from page to
// page, pages the decoder cannot produce in the middle of a feeder job, and
// the size a device reports for a page. libscanlld.so is driven through its
// lld_ functions against the A3 stand-in (a3_standin.py) in the test's
// private network namespace and /tmp.
#include "A3StandInTest.h"
#include "ScanBed.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace scanbed;

namespace {

class A3Data : public A3StandInTest {};

// A feeder job whose first page is small and whose second page has exactly
// the frame's size: both pages fit the job, whatever the size of the page
// before them. (A colour frame of 4800 x 4800 pixels at 600 dpi, 8 inches
// square, decodes to 69 MB.)
TEST_F(A3Data, PageOfTheFrameAfterASmallPage)
{
    const int frame = 4800;
    TestPage small = MakePage("small", 400, 400, 3, 3);
    TestPage full = MakePage("full", frame, frame, 3, 4);
    ASSERT_TRUE(Serve({"--page", small.path, "--page", full.path}));
    ASSERT_NO_FATAL_FAILURE(Open(14));
    ScanParameter p = Params(1, 4, 600, frame, frame);
    ASSERT_EQ(lld.set_scan_param(h, &p), 0);
    ASSERT_EQ(lld.start_scan(h), 0);
    JobResult res = ReadJob(lld, h, 1 << 20, 120000);
    EXPECT_EQ(res.final, 242);
    ASSERT_EQ(res.pages.size(), 2u);
    EXPECT_EQ(res.pages[1].info.Width, static_cast<unsigned>(frame));
    EXPECT_EQ(res.pages[1].info.Lines, static_cast<unsigned>(frame));
    EXPECT_TRUE(res.pages[1].data == full.decoded);
    EXPECT_EQ(lld.close_device(h), 0);
    h = nullptr;
    EXPECT_TRUE(LeftoverScanFiles().empty());
}

// A page the decoder cannot produce in the middle of a feeder job ends the
// job with 14 and cancels it: the device is told (one cancel request from
// the caller's side on platform type 14) instead of feeding the rest of
// the stack. Built-in decoder (a page without an image) and external tool
// (a file that is no program).
TEST_F(A3Data, UndecodablePageCancelsTheJob)
{
    mkdir("/tmp/scanbed", 0700);
    WriteFile("/tmp/scanbed/corrupt.jpg", Bytes{0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    WriteFile("/tmp/scanbed/notatool", Bytes{'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h', '\n'});
    chmod("/tmp/scanbed/notatool", 0644);
    TestPage good = MakePage("good", 1300, 1300, 1, 5);
    struct Case {
        const char* name;
        std::vector<std::string> pages;
        const char* tool;
    };
    const std::vector<Case> cases = {
        {"built-in decoder, corrupt first page",
         {"/tmp/scanbed/corrupt.jpg", good.path, good.path, good.path},
         nullptr},
        {"external tool that cannot run", {good.path, good.path, good.path, good.path}, "/tmp/scanbed/notatool"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"--chunk", "4096", "--chunk-delay", "0.02"};
        for (const auto& pg : c.pages)
            args.insert(args.end(), {"--page", pg});
        ASSERT_TRUE(Serve(args));
        ASSERT_NO_FATAL_FAILURE(Open(14));
        if (c.tool != nullptr) {
            ASSERT_EQ(lld.set_jpegtool_path(h, c.tool), 0);
        }
        ScanParameter p = Params(1, 2, 300, 1300, 1300);
        ASSERT_EQ(lld.set_scan_param(h, &p), 0);
        ASSERT_EQ(lld.start_scan(h), 0);
        JobResult res = ReadJob(lld, h, 65536, 60000);
        EXPECT_EQ(res.final, 14);
        EXPECT_TRUE(res.pages.empty());
        lld.close_device(h);
        h = nullptr;
        const auto m = Messages();
        EXPECT_EQ(std::count(m.begin(), m.end(), 3u), 1) << "cancel requests on the wire";
        EXPECT_TRUE(LeftoverScanFiles().empty());
    }
}

// A mixed-size JPEG page: the front end receives the page as it was
// decoded (the decoded size is the page's own size), also when the page
// end's line count is another.
TEST_F(A3Data, MixedSizeJpegPageKeepsItsDecodedSize)
{
    TestPage page = MakePage("mixed", 1000, 800, 1, 6);
    // The data messages of the page (and its end) carry 700 lines.
    ASSERT_TRUE(Serve({"--page", page.path + ":1000:700:14"}));
    ASSERT_NO_FATAL_FAILURE(Open(14));
    ScanParameter p = Params(1, 2, 300, 1240, 1700);
    p.MixedSize = 1;
    ASSERT_EQ(lld.set_scan_param(h, &p), 0);
    ASSERT_EQ(lld.start_scan(h), 0);
    JobResult res = ReadJob(lld, h, 65536);
    EXPECT_EQ(res.final, 242);
    ASSERT_EQ(res.pages.size(), 1u);
    EXPECT_EQ(res.pages[0].info.Width, 1000u);
    EXPECT_EQ(res.pages[0].info.Lines, 800u);
    EXPECT_TRUE(res.pages[0].data == page.decoded);
    EXPECT_EQ(lld.close_device(h), 0);
    h = nullptr;
}

// With JPEG data asked for, every page reaches the front end as the JPEG
// file the device sent, whatever its size: also a grey page of a black and
// white job whose JPEG file is larger than the page would be at 1 bit.
TEST_F(A3Data, JpegPassThroughOfABlackAndWhiteJob)
{
    const int w = 1300, hh = 1300;
    Bytes noise(static_cast<size_t>(w) * hh);
    uint32_t x = 12345;
    for (auto& b : noise) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 24);
    }
    mkdir("/tmp/scanbed", 0700);
    WritePnm("/tmp/scanbed/noise.pnm", noise, w, hh, 1);
    ASSERT_TRUE(MakeJpeg("/tmp/scanbed/noise.pnm", "/tmp/scanbed/noise.jpg"));
    const Bytes jpeg = ReadFile("/tmp/scanbed/noise.jpg");
    ASSERT_GT(jpeg.size(), static_cast<size_t>(w) * hh / 8);
    ASSERT_TRUE(Serve({"--page", "/tmp/scanbed/noise.jpg"}));
    ASSERT_NO_FATAL_FAILURE(Open(14));
    ScanParameter p = Params(1, 0, 300, w, hh);
    p.ScanDataType = 3;
    ASSERT_EQ(lld.set_scan_param(h, &p), 0);
    ASSERT_EQ(lld.start_scan(h), 0);
    JobResult res = ReadJob(lld, h, 65536);
    EXPECT_EQ(res.final, 242);
    ASSERT_EQ(res.pages.size(), 1u);
    EXPECT_EQ(res.pages[0].info.DataType, 1);
    EXPECT_EQ(res.pages[0].data.size(), jpeg.size());
    EXPECT_TRUE(res.pages[0].data == jpeg);
    EXPECT_EQ(lld.close_device(h), 0);
    h = nullptr;
    EXPECT_TRUE(LeftoverScanFiles().empty());
}

// A JPEG page cut short (no FF D9 at its end) is still decoded and
// delivered: its upper part as the whole file gives it. Pages of the frame's
// size and pages that are fitted, with the built-in decoder and the tool.
TEST_F(A3Data, JpegPageCutShortIsDelivered)
{
    const int w = 1240, hh = 1300;
    for (int run = 0; run < 3; ++run) {
        const int frameW = run == 0 ? w : 1200;
        const bool tool = run == 2;
        SCOPED_TRACE(run);
        TestPage page = MakePage("short", w, hh, 1, 8);
        Bytes cut = ReadFile(page.path);
        cut.resize(cut.size() * 6 / 10);
        WriteFile("/tmp/scanbed/short-cut.jpg", cut);
        ASSERT_TRUE(Serve({"--page", "/tmp/scanbed/short-cut.jpg"}));
        ASSERT_NO_FATAL_FAILURE(Open(14));
        if (tool) {
            ASSERT_EQ(lld.set_jpegtool_path(h, JPEGTOOL_PATH), 0);
        }
        ScanParameter p = Params(1, 2, 300, static_cast<unsigned>(frameW), hh);
        ASSERT_EQ(lld.set_scan_param(h, &p), 0);
        ASSERT_EQ(lld.start_scan(h), 0);
        JobResult res = ReadJob(lld, h, 65536);
        EXPECT_EQ(res.final, 242);
        ASSERT_EQ(res.pages.size(), 1u);
        EXPECT_EQ(res.pages[0].info.Lines, static_cast<unsigned>(hh));
        ASSERT_EQ(res.pages[0].data.size(), static_cast<size_t>(frameW) * hh);
        const int left = (w - frameW) / 2;
        bool same = true;
        for (int y = 0; y < hh * 4 / 10 && same; ++y)
            same = memcmp(res.pages[0].data.data() + static_cast<size_t>(y) * frameW,
                          page.decoded.data() + static_cast<size_t>(y) * w + left, static_cast<size_t>(frameW)) == 0;
        EXPECT_TRUE(same);
        lld.close_device(h);
        h = nullptr;
        EXPECT_TRUE(LeftoverScanFiles().empty());
    }
}

// Raw colour lines of a platform type 15 device in its layouts: 4-byte
// pixels (X R G B order of the wire: b0 b1 b2 b3 -> b2 b1 b0) shrink to 3
// bytes, whether the chunk header says 4 or 3 bytes a pixel; packed B G R
// lines turn to R G B; the page has the lines of its chunks.
TEST_F(A3Data, RawLayoutsOfType15)
{
    const int w = 1300, hh = 1700;
    struct Case {
        int dataType;
        const char* headerDepth;
    };
    for (const Case& c : {Case{1, "4"}, Case{1, "3"}, Case{0, "3"}}) {
        const int dataType = c.dataType;
        SCOPED_TRACE(std::to_string(dataType) + " at " + c.headerDepth);
        const int in = dataType == 1 ? 4 : 3;
        Bytes lines(static_cast<size_t>(w) * hh * in);
        uint32_t x = 777;
        for (auto& b : lines) {
            x = x * 1103515245u + 12345u;
            b = static_cast<uint8_t>(x >> 24);
        }
        Bytes want(static_cast<size_t>(w) * hh * 3);
        for (size_t i = 0; i < static_cast<size_t>(w) * hh; ++i) {
            want[3 * i] = lines[in * i + 2];
            want[3 * i + 1] = lines[in * i + 1];
            want[3 * i + 2] = lines[in * i];
        }
        mkdir("/tmp/scanbed", 0700);
        WriteFile("/tmp/scanbed/raw15.bin", lines);
        ASSERT_TRUE(Serve({"--page",
                           "/tmp/scanbed/raw15.bin:" + std::to_string(w) + ":" + std::to_string(hh) + ":" +
                               std::to_string(dataType) + ":" + c.headerDepth,
                           "--chunk", "100000"}));
        ASSERT_NO_FATAL_FAILURE(Open(15));
        ScanParameter p = Params(1, 4, 300, w, hh);
        p.ScanDataType = 1;
        ASSERT_EQ(lld.set_scan_param(h, &p), 0);
        ASSERT_EQ(lld.start_scan(h), 0);
        JobResult res = ReadJob(lld, h, 65536);
        EXPECT_EQ(res.final, 242);
        ASSERT_EQ(res.pages.size(), 1u);
        EXPECT_EQ(res.pages[0].info.Width, static_cast<unsigned>(w));
        EXPECT_EQ(res.pages[0].info.Lines, static_cast<unsigned>(hh));
        EXPECT_EQ(res.pages[0].info.BytesPerLine, static_cast<unsigned>(3 * w));
        EXPECT_TRUE(res.pages[0].data == want);
        lld.close_device(h);
        h = nullptr;
        EXPECT_TRUE(LeftoverScanFiles().empty());
    }
}

}  // namespace
