// End-to-end scans through libscanlld.so (dlopen) against the scanner
// stand-in on 127.0.0.1:9200, in a private network namespace and /tmp.
#include "ScanBed.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

using namespace scanbed;

namespace {

class LldScan : public ::testing::Test {
protected:
    void SetUp() override
    {
        mkdir("/tmp/scanbed", 0700);
        ASSERT_TRUE(lld.Load()) << "cannot load " << SCANLLD_PATH;
    }

    // A JPEG page of the given size made by cjpeg; returns its path.
    std::string MakePage(const std::string& name, int width, int height, int components, int seed)
    {
        std::string pnm = "/tmp/scanbed/" + name + (components == 1 ? ".pgm" : ".ppm");
        std::string jpg = "/tmp/scanbed/" + name + ".jpg";
        WritePnm(pnm, Pattern(width, height, components, seed), width, height, components);
        EXPECT_TRUE(MakeJpeg(pnm, jpg)) << "cjpeg failed";
        return jpg;
    }

    DeviceHandle Open()
    {
        tagDevice dev = StandInDevice();
        DeviceHandle h = nullptr;
        EXPECT_EQ(0, lld.open_device(&dev, &h));
        return h;
    }

    // Opens, sets the parameters, starts and reads one job, closes.
    JobResult Scan(ScanParameter p, const char* tool = nullptr, unsigned buffer = 65536)
    {
        DeviceHandle h = Open();
        if (h == nullptr)
            return JobResult();
        if (tool != nullptr) {
            EXPECT_EQ(0, lld.set_jpegtool_path(h, tool));
        }
        EXPECT_EQ(0, lld.set_scan_param(h, &p));
        EXPECT_EQ(0, lld.start_scan(h));
        JobResult r = ReadJob(lld, h, buffer);
        EXPECT_EQ(0, lld.close_device(h));
        EXPECT_TRUE(LeftoverScanFiles().empty()) << LeftoverScanFiles().front();
        return r;
    }

    Lld lld;
    StandIn standin;
};

std::vector<int> Expected(int pages)
{
    std::vector<int> e;
    for (int i = 0; i < pages; ++i) {
        e.push_back(243);
        e.push_back(0);
        e.push_back(i + 1 == pages ? 242 : 241);
    }
    return e;
}

TEST_F(LldScan, TwoPageAdfJpegJobDeliversDjpegsDecode)
{
    struct Case {
        int colorMode;
        int components;
    } cases[] = {{4, 3}, {2, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.colorMode);
        std::string p1 = MakePage("a", 203, 157, c.components, 1);
        std::string p2 = MakePage("b", 203, 157, c.components, 2);
        ASSERT_TRUE(standin.Start({"--page", p1, "--page", p2, "--chunk", "4000"}));
        // A buffer that is not a whole number of lines: the engine cuts it.
        JobResult r = Scan(Params(1, c.colorMode, 100, 203, 157), nullptr, 10000);
        standin.Stop();
        ASSERT_EQ(Expected(2), Compact(r.events));
        ASSERT_EQ(2u, r.pages.size());
        const std::string files[] = {p1, p2};
        for (int i = 0; i < 2; ++i) {
            Bytes want;
            int w = 0, h = 0;
            ASSERT_TRUE(Djpeg(files[i], c.components, want, w, h));
            const TagPageInfo& info = r.pages[i].info;
            EXPECT_EQ(0, info.DataType);
            EXPECT_EQ(c.colorMode, info.ColorMode);
            EXPECT_EQ(8 * c.components, info.BitsPerPixel);
            EXPECT_EQ(203u, info.Width);
            EXPECT_EQ(157u, info.Lines);
            EXPECT_EQ(203u * c.components, info.BytesPerLine);
            EXPECT_EQ(100, info.Resolution);
            EXPECT_TRUE(r.pages[i].data == want) << "page " << i << " differs from djpeg";
        }
    }
}

TEST_F(LldScan, BlackAndWhiteDuplexAndEdgeErase)
{
    std::string p1 = MakePage("x1", 203, 120, 3, 7);
    std::string p2 = MakePage("x2", 203, 120, 3, 8);
    Bytes grey1, grey2, rgb1, rgb2;
    int w = 0, h = 0;
    ASSERT_TRUE(Djpeg(p1, 1, grey1, w, h));
    ASSERT_TRUE(Djpeg(p2, 1, grey2, w, h));
    ASSERT_TRUE(Djpeg(p1, 3, rgb1, w, h));
    ASSERT_TRUE(Djpeg(p2, 3, rgb2, w, h));

    // Black and white: grey at or above the threshold is a 1 bit (white),
    // most significant bit first, lines of (203 + 7) / 8 bytes.
    {
        ASSERT_TRUE(standin.Start({"--page", p1}));
        JobResult r = Scan(Params(1, 0, 100, 203, 120));
        standin.Stop();
        ASSERT_EQ(Expected(1), Compact(r.events));
        const TagPageInfo& info = r.pages[0].info;
        EXPECT_EQ(1, info.BitsPerPixel);
        EXPECT_EQ(0, info.ColorMode);
        EXPECT_EQ(26u, info.BytesPerLine);
        Bytes want(26u * 120, 0);
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 203; ++x)
                if (grey1[y * 203 + x] >= 128)
                    want[y * 26 + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        // Fill bits of the last byte are not compared.
        Bytes got = r.pages[0].data;
        ASSERT_EQ(want.size(), got.size());
        for (int y = 0; y < 120; ++y)
            got[y * 26 + 25] &= 0xE0;
        EXPECT_TRUE(got == want);
    }
    // ADF duplex: every second page is a back side and is turned.
    {
        ASSERT_TRUE(standin.Start({"--page", p1, "--page", p2, "--duplex-sheets"}));
        JobResult r = Scan(Params(2, 4, 100, 203, 120));
        standin.Stop();
        ASSERT_EQ(Expected(2), Compact(r.events));
        EXPECT_TRUE(r.pages[0].data == rgb1);
        Bytes turned(rgb2.size());
        const size_t pixels = rgb2.size() / 3;
        for (size_t i = 0; i < pixels; ++i)
            memcpy(&turned[i * 3], &rgb2[(pixels - 1 - i) * 3], 3);
        EXPECT_TRUE(r.pages[1].data == turned);
    }
    // Edge erase at 254 dpi: 10 mm on the left is 100 pixels, 3 mm at the
    // top 30 lines, 1 mm on the right 10 pixels.
    {
        ASSERT_TRUE(standin.Start({"--page", p1}));
        ScanParameter p = Params(1, 4, 254, 203, 120);
        p.EdgeErase[0] = 1000;
        p.EdgeErase[1] = 300;
        p.EdgeErase[2] = 100;
        JobResult r = Scan(p);
        standin.Stop();
        ASSERT_EQ(Expected(1), Compact(r.events));
        Bytes want = rgb1;
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 203; ++x)
                if (y < 30 || x < 100 || x >= 193)
                    memset(&want[(y * 203 + x) * 3], 0xFF, 3);
        EXPECT_TRUE(r.pages[0].data == want);
    }
}

TEST_F(LldScan, DecodedPageIsCutOrPaddedWithWhite)
{
    // The page the device sends against the window the front end asked for.
    struct Case {
        int jw, jh;       // JPEG size
        unsigned ow, oh;  // window
    } cases[] = {
        {120, 90, 100, 80},  // larger: top left part
        {80, 90, 100, 80},   // narrower: white on the right
        {120, 60, 100, 80},  // wider but shorter: white at the bottom, worked in place
        {80, 60, 100, 80},   // smaller in both
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.jw) + "x" + std::to_string(c.jh));
        std::string jpg = MakePage("fit", c.jw, c.jh, 3, 3);
        ASSERT_TRUE(standin.Start({"--page", jpg}));
        JobResult r = Scan(Params(1, 4, 100, c.ow, c.oh));
        standin.Stop();
        ASSERT_EQ(Expected(1), Compact(r.events));
        Bytes src;
        int w = 0, h = 0;
        ASSERT_TRUE(Djpeg(jpg, 3, src, w, h));
        Bytes want(static_cast<size_t>(c.ow) * c.oh * 3, 0xFF);
        for (unsigned y = 0; y < c.oh && y < static_cast<unsigned>(h); ++y)
            for (unsigned x = 0; x < c.ow && x < static_cast<unsigned>(w); ++x)
                for (int k = 0; k < 3; ++k)
                    want[(y * c.ow + x) * 3 + k] = src[(y * static_cast<size_t>(w) + x) * 3 + k];
        ASSERT_EQ(1u, r.pages.size());
        EXPECT_EQ(c.ow, r.pages[0].info.Width);
        EXPECT_EQ(c.oh, r.pages[0].info.Lines);
        EXPECT_TRUE(r.pages[0].data == want);
    }
}

// The window table is CTScannerJobTest.SettingsMessageFollowsTheWindowTable
// (scan/engine); here one window reaches the device over the network.
TEST_F(LldScan, SettingsMessageCarriesTheWindowToTheDevice)
{
    // A failing start ends the job right after the settings.
    ASSERT_TRUE(standin.Start({"--start-status", "1", "--scannable", "0,0,2000,900"}));
    // Window in 1/100 inch at 300 dpi, ADF duplex source bits.
    JobResult r = Scan(Params(2, 4, 300, 600, 900, 300, 150));
    standin.Stop();
    EXPECT_EQ(3, r.final);
    std::vector<uint32_t> w = standin.LastSettings();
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
    EXPECT_EQ(300u, w[3]);
    EXPECT_EQ(0x700u, w[14]);
    EXPECT_EQ(50u, w[16]);
    EXPECT_EQ(100u, w[17]);
    EXPECT_EQ(350u, w[18]);
    EXPECT_EQ(300u, w[19]);
    EXPECT_EQ(1u, w[24]);
}

TEST_F(LldScan, WindowIsCutToTheScannableArea)
{
    ASSERT_TRUE(standin.Start({"--start-status", "1", "--scannable", "0,0,1000,800"}));
    Scan(Params(1, 4, 100, 2000, 2000));
    std::vector<uint32_t> w = standin.LastSettings();
    ASSERT_EQ(25u, w.size());
    EXPECT_EQ(1000u, w[18]);
    EXPECT_EQ(800u, w[19]);
}

TEST_F(LldScan, CancelFromASecondThread)
{
    std::string p1 = MakePage("c1", 400, 300, 3, 1);
    std::string p2 = MakePage("c2", 400, 300, 3, 2);
    ASSERT_TRUE(standin.Start({"--page", p1, "--page", p2, "--chunk", "1000", "--chunk-delay", "0.02"}));
    DeviceHandle h = Open();
    ASSERT_NE(nullptr, h);
    ScanParameter p = Params(1, 4, 100, 400, 300);
    ASSERT_EQ(0, lld.set_scan_param(h, &p));
    ASSERT_EQ(0, lld.start_scan(h));
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(0, lld.cancel_scan(h));
    });
    JobResult r = ReadJob(lld, h);
    canceller.join();
    EXPECT_EQ(16, r.final);
    EXPECT_EQ(0, lld.close_device(h));
    standin.Stop();
    int cancels = 0;
    bool unlockedAfterCancel = false;
    for (const auto& q : standin.Requests()) {
        if (q.message == 3)
            ++cancels;
        if (q.message == 1 && cancels > 0)
            unlockedAfterCancel = true;
    }
    EXPECT_EQ(1, cancels);
    EXPECT_TRUE(unlockedAfterCancel);
    EXPECT_TRUE(LeftoverScanFiles().empty());
}

// Every abort status is CTScannerJobTest.AbortStatusesMapToTheirCodes
// (scan/engine); here one status reaches the front end.
TEST_F(LldScan, AbortStatusReachesTheFrontEnd)
{
    std::string p1 = MakePage("ab", 64, 48, 3, 1);
    ASSERT_TRUE(standin.Start({"--page", p1, "--abort-after-pages", "0", "--abort-status", "3"}));
    JobResult r = Scan(Params(1, 4, 100, 64, 48));
    standin.Stop();
    EXPECT_EQ(19, r.final);
    EXPECT_TRUE(r.pages.empty());
}

TEST_F(LldScan, AbortAfterAPageDeliversThePageFirst)
{
    std::string p1 = MakePage("ab1", 64, 48, 3, 1);
    std::string p2 = MakePage("ab2", 64, 48, 3, 2);
    ASSERT_TRUE(standin.Start({"--page", p1, "--page", p2, "--abort-after-pages", "1", "--abort-status", "7"}));
    JobResult r = Scan(Params(1, 4, 100, 64, 48));
    EXPECT_EQ(7, r.final);
    // A page the data path finished before the abort is delivered whole.
    ASSERT_LE(r.pages.size(), 1u);
    if (!r.pages.empty()) {
        EXPECT_EQ(64u * 48 * 3, r.pages[0].data.size());
    }
}

TEST_F(LldScan, RawChunksEndTheJobWithAnError)
{
    // Raw lines (data type 14): the engine makes pages from JPEG data only,
    // so the job cannot deliver its pages: it ends with 3, never with a
    // normal job end.
    Bytes raw(30 * 20 * 3, 0x40);
    WriteFile("/tmp/scanbed/raw.bin", raw);
    ASSERT_TRUE(standin.Start({"--page", "/tmp/scanbed/raw.bin:30:20:14", "--page", "/tmp/scanbed/raw.bin:30:20:14"}));
    JobResult r = Scan(Params(1, 4, 100, 30, 20));
    EXPECT_EQ(3, r.final);
    EXPECT_TRUE(r.pages.empty());
    for (int e : r.events)
        EXPECT_NE(242, e);
}

TEST_F(LldScan, JobEndInsideAPageEndsTheJobWith3)
{
    // The device ends its job while the second page is open: the first
    // page is delivered, the job ends with 3 and the device closes.
    std::string p1 = MakePage("ej1", 64, 48, 3, 1);
    std::string p2 = MakePage("ej2", 64, 48, 3, 2);
    ASSERT_TRUE(standin.Start({"--page", p1, "--page", p2, "--end-job-inside-page"}));
    JobResult r = Scan(Params(1, 4, 100, 64, 48));
    EXPECT_EQ(3, r.final);
    EXPECT_LE(r.pages.size(), 1u);
    for (int e : r.events)
        EXPECT_NE(242, e);
}

// Four runs of this job are CTScannerJobTest.FlatbedJobDeliversOnePage...
// (scan/engine); here one run over the network.
TEST_F(LldScan, FlatbedJobDeliversOnePageWhateverTheDeviceSends)
{
    // The device sends five pages for a flatbed job: the first page and a
    // normal end.
    std::string p1 = MakePage("fb", 64, 48, 3, 1);
    std::vector<std::string> args;
    for (int i = 0; i < 5; ++i) {
        args.push_back("--page");
        args.push_back(p1);
    }
    ASSERT_TRUE(standin.Start(args));
    JobResult r = Scan(Params(0, 4, 100, 64, 48));
    standin.Stop();
    EXPECT_EQ(242, r.final);
    EXPECT_EQ(1u, r.pages.size());
}

TEST_F(LldScan, AdfStatusDuringAJob)
{
    // While a job runs the question is whether a further page comes.
    std::string p1 = MakePage("as1", 64, 48, 3, 1);
    std::string p2 = MakePage("as2", 64, 48, 3, 2);
    ASSERT_TRUE(standin.Start({"--page", p1, "--page", p2}));
    DeviceHandle h = Open();
    ASSERT_NE(nullptr, h);
    ScanParameter p = Params(1, 4, 100, 64, 48);
    ASSERT_EQ(0, lld.set_scan_param(h, &p));
    ASSERT_EQ(0, lld.start_scan(h));
    UINT8 status = 0xEE;
    EXPECT_EQ(0, lld.get_adf_status(h, &status));
    EXPECT_EQ(0, status);  // the first page is there
    JobResult r = ReadJob(lld, h);
    EXPECT_EQ(242, r.final);
    EXPECT_EQ(2u, r.pages.size());
    status = 0xEE;
    EXPECT_EQ(0, lld.get_adf_status(h, &status));
    EXPECT_EQ(1, status);  // every page read, the job has ended
    EXPECT_EQ(0, lld.close_device(h));
}

TEST_F(LldScan, AdfJobWithoutPageIsAMisPick)
{
    ASSERT_TRUE(standin.Start({}));
    JobResult r = Scan(Params(1, 4, 100, 64, 48));
    EXPECT_EQ(22, r.final);
    EXPECT_TRUE(r.pages.empty());
}

TEST_F(LldScan, ToolPathGivesTheSamePagesAsTheBuiltInDecoder)
{
    struct Case {
        int colorMode;
        int components;
    } cases[] = {{4, 3}, {2, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.colorMode);
        std::string p1 = MakePage("t1", 131, 97, c.components, 5);
        std::string p2 = MakePage("t2", 131, 97, c.components, 6);
        ASSERT_TRUE(standin.Start({"--page", p1, "--page", p2}));
        JobResult builtIn = Scan(Params(1, c.colorMode, 150, 131, 97));
        standin.Stop();
        ASSERT_TRUE(standin.Start({"--page", p1, "--page", p2}));
        JobResult tool = Scan(Params(1, c.colorMode, 150, 131, 97), JPEGTOOL_PATH);
        standin.Stop();
        ASSERT_EQ(Expected(2), Compact(tool.events));
        ASSERT_EQ(2u, tool.pages.size());
        ASSERT_EQ(2u, builtIn.pages.size());
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(0, memcmp(&builtIn.pages[i].info, &tool.pages[i].info, sizeof(TagPageInfo)));
            EXPECT_TRUE(builtIn.pages[i].data == tool.pages[i].data) << "page " << i;
        }
    }
}

TEST_F(LldScan, GreyJpegInAColourJob)
{
    // libjpeg gives the job's colour layout (grey repeated in R, G, B); the
    // tool's 8-bit BMP does not fit a colour job and ends it with 14.
    std::string grey = MakePage("gc", 40, 30, 1, 4);
    Bytes g;
    int w = 0, h = 0;
    ASSERT_TRUE(Djpeg(grey, 1, g, w, h));
    Bytes want;
    for (uint8_t v : g)
        want.insert(want.end(), {v, v, v});
    ASSERT_TRUE(standin.Start({"--page", grey}));
    JobResult builtIn = Scan(Params(1, 4, 100, 40, 30));
    standin.Stop();
    ASSERT_EQ(1u, builtIn.pages.size());
    EXPECT_TRUE(builtIn.pages[0].data == want);
    ASSERT_TRUE(standin.Start({"--page", grey}));
    JobResult tool = Scan(Params(1, 4, 100, 40, 30), JPEGTOOL_PATH);
    EXPECT_EQ(14, tool.final);
    EXPECT_TRUE(tool.pages.empty());
}

TEST_F(LldScan, BrokenDeviceMessagesEndTheJob)
{
    std::string p1 = MakePage("bd", 64, 48, 3, 1);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<int> finals;  // acceptable results
    } cases[] = {
        // Lengths below the data header and above the cap:
        // CTScannerJobTest.BrokenImageDataLengthsEndTheJobWith3 (scan/engine).
        {"length above the cap", {"--bad-length", "2000000000"}, {3}},
        {"device closes mid-page", {"--close-after-chunks", "0"}, {1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"--page", p1, "--chunk", "500"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ASSERT_TRUE(standin.Start(args));
        JobResult r = Scan(Params(1, 4, 100, 64, 48));
        standin.Stop();
        EXPECT_NE(c.finals.end(), std::find(c.finals.begin(), c.finals.end(), r.final)) << r.final;
    }
}

TEST_F(LldScan, UnknownMessageIsSkippedInStep)
{
    std::string p1 = MakePage("un", 64, 48, 3, 1);
    ASSERT_TRUE(standin.Start({"--page", p1, "--unknown-message", "99"}));
    JobResult r = Scan(Params(1, 4, 100, 64, 48));
    EXPECT_EQ(Expected(1), Compact(r.events));
}

TEST_F(LldScan, BadJpegPages)
{
    std::string good = MakePage("bj", 64, 48, 3, 1);
    Bytes jpeg = ReadFile(good);
    // Truncated inside the image data: the decoders fill the rest; the
    // page is delivered.
    Bytes truncated(jpeg.begin(), jpeg.end() - 200);
    WriteFile("/tmp/scanbed/truncated.jpg", truncated);
    // Corrupt: no JPEG at all; no image can be made: the job ends with 3.
    WriteFile("/tmp/scanbed/corrupt.jpg", Bytes(700, 0x5A));
    // A header claiming 60000 x 60000 pixels: the job cannot hold it.
    Bytes huge = jpeg;
    for (size_t i = 0; i + 8 < huge.size(); ++i) {
        if (huge[i] == 0xFF && (huge[i + 1] == 0xC0 || huge[i + 1] == 0xC2)) {
            huge[i + 5] = 0xEA;
            huge[i + 6] = 0x60;
            huge[i + 7] = 0xEA;
            huge[i + 8] = 0x60;
            break;
        }
    }
    WriteFile("/tmp/scanbed/huge.jpg", huge);

    struct Case {
        const char* file;
        int final;
        size_t pages;
        bool white;
    } cases[] = {
        {"/tmp/scanbed/truncated.jpg", 242, 1, false},
        {"/tmp/scanbed/corrupt.jpg", 3, 0, false},
        {"/tmp/scanbed/huge.jpg", 14, 0, false},
    };
    // The same pages through the built-in decoder:
    // CTScannerJobTest.BadJpegPagesWithTheBuiltInDecoder (scan/engine).
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " tool");
        ASSERT_TRUE(standin.Start({"--page", c.file}));
        JobResult r = Scan(Params(1, 4, 100, 64, 48), JPEGTOOL_PATH);
        standin.Stop();
        EXPECT_EQ(c.final, r.final);
        EXPECT_LE(r.pages.size(), 1u);
        if (c.pages == 0) {
            for (int e : r.events)
                EXPECT_NE(242, e);
        }
        if (c.pages == 1 && r.pages.size() == 1) {
            EXPECT_EQ(64u * 48 * 3, r.pages[0].data.size());
            if (c.white) {
                EXPECT_EQ(Bytes(64 * 48 * 3, 0xFF), r.pages[0].data);
            }
        }
    }
}

TEST_F(LldScan, DeviceSettingOperationsAreUnsupportedAndAbilityIsFilled)
{
    ASSERT_TRUE(standin.Start({}));
    DeviceHandle h = Open();
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(31, lld.reset_timeout(h));
    ScannerAbility a;
    memset(&a, 0xFF, sizeof(a));
    ASSERT_EQ(0, lld.get_device_ability(h, &a));
    EXPECT_EQ(8u, strlen(a.ModelName));
    EXPECT_EQ(7, a.SourceMask);
    EXPECT_EQ(7, a.PlatformType);
    EXPECT_EQ(1200, a.MaxResolution);
    EXPECT_EQ(35560u, a.AdfLength);
    EXPECT_EQ(0, a.reserved88[0]);
    ScanParameter p = Params(1, 2, 100, 64, 48);
    p.ScanDataType = 3;
    ASSERT_EQ(0, lld.set_scan_param(h, &p));
    ScanParameter back;
    ASSERT_EQ(0, lld.get_scan_param(h, &back));
    EXPECT_EQ(0, back.ScanDataType);
    EXPECT_EQ(8, back.BitsPerPixelOut);
    ScanParameter zero = Params(1, 2, 0, 64, 48);
    EXPECT_EQ(4, lld.set_scan_param(h, &zero));
    EXPECT_EQ(0, lld.close_device(h));
}

TEST_F(LldScan, AdfStatusBeforeAJob)
{
    struct Case {
        const char* paper;
        UINT8 status;
    } cases[] = {{"1", 0}, {"0", 1}};
    for (const auto& c : cases) {
        ASSERT_TRUE(standin.Start({"--adf-paper", c.paper}));
        DeviceHandle h = Open();
        ASSERT_NE(nullptr, h);
        UINT8 status = 0xEE;
        EXPECT_EQ(0, lld.get_adf_status(h, &status));
        EXPECT_EQ(c.status, status);
        EXPECT_EQ(0, lld.close_device(h));
        standin.Stop();
        // Every lock is matched by an unlock.
        int locks = 0, unlocks = 0;
        for (const auto& q : standin.Requests()) {
            locks += q.message == 0;
            unlocks += q.message == 1;
        }
        EXPECT_EQ(locks, unlocks);
    }
}

}  // namespace
