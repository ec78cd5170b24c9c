// End-to-end scans of the M-family engine through libscanlld.so (dlopen)
// against the scanner stand-in playing an M-family device on
// 127.0.0.1:9200, in a private network namespace and /tmp. Raw pages are
// built in the device's pixel layouts from a known picture with OpenCV, so
// the delivered page is checked against the picture, not against the
// library's own converters.
#include "ScanBed.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <dlfcn.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

using namespace scanbed;

namespace {

// OpenCV (the oracle here, and the library's scaler in the same process)
// does its work on the calling thread. Its pool's worker threads would live
// on across the tests, each of which loads and unloads the library, and
// LeakSanitizer's scan of such threads at exit crashes now and then.
[[maybe_unused]] const bool kOpenCvOnCallingThread = (cv::setNumThreads(1), true);

// The device's raw layouts of an RGB picture (rows of packed R, G, B).
// Each layout is what the device sends for the data type; the engine must
// turn it back into the picture.
Bytes DeviceLayout(const cv::Mat& rgb, int dataType)
{
    cv::Mat out;
    switch (dataType) {
    case 14:  // packed B, G, R
        cv::cvtColor(rgb, out, cv::COLOR_RGB2BGR);
        break;
    case 1:  // B, G, R, X words
        cv::cvtColor(rgb, out, cv::COLOR_RGB2BGRA);
        break;
    case 10: {  // three planes per line: B, R, G
        std::vector<cv::Mat> c;
        cv::split(rgb, c);
        cv::hconcat(std::vector<cv::Mat>{c[2], c[0], c[1]}, out);
        break;
    }
    case 12: {  // three planes per line, pixel order reversed: G, B, R
        std::vector<cv::Mat> c, f(3);
        cv::split(rgb, c);
        for (int i = 0; i < 3; ++i)
            cv::flip(c[i], f[i], 1);
        cv::hconcat(std::vector<cv::Mat>{f[1], f[2], f[0]}, out);
        break;
    }
    default:  // packed R, G, B or grey
        out = rgb;
        break;
    }
    out = out.clone();
    return Bytes(out.data, out.data + out.total() * out.elemSize());
}

cv::Mat Picture(int width, int height, int components, int seed)
{
    Bytes p = Pattern(width, height, components, seed);
    cv::Mat m(height, width, components == 3 ? CV_8UC3 : CV_8UC1);
    memcpy(m.data, p.data(), p.size());
    return m;
}

Bytes MatBytes(const cv::Mat& m)
{
    cv::Mat c = m.clone();
    return Bytes(c.data, c.data + c.total() * c.elemSize());
}

// Events the front end's callback received.
struct CallbackLog {
    std::mutex mutex;
    std::vector<int> events;
    std::function<void(int)> onEvent;
};

unsigned OnEvent(void* user, EscanNotification event, unsigned, void*)
{
    auto* log = static_cast<CallbackLog*>(user);
    {
        std::lock_guard<std::mutex> lock(log->mutex);
        log->events.push_back(static_cast<int>(event));
    }
    if (log->onEvent)
        log->onEvent(static_cast<int>(event));
    return 0;
}

class LldMScan : public ::testing::Test {
protected:
    void SetUp() override
    {
        mkdir("/tmp/scanbed", 0700);
        ASSERT_TRUE(lld.Load()) << "cannot load " << SCANLLD_PATH;
        setCallback =
            reinterpret_cast<UINT8 (*)(DeviceHandle, pScanCallBackFun, void*)>(dlsym(lld.lib, "lld_set_callback_fun"));
        ASSERT_NE(nullptr, setCallback);
    }

    // A raw page file of the picture in the layout of dataType; returns
    // the stand-in's page argument.
    std::string RawPage(const std::string& name, const cv::Mat& picture, int dataType)
    {
        std::string path = "/tmp/scanbed/" + name + ".raw";
        WriteFile(path, DeviceLayout(picture, dataType));
        return path + ":" + std::to_string(picture.cols) + ":" + std::to_string(picture.rows) + ":" +
               std::to_string(dataType);
    }

    std::string JpegPage(const std::string& name, const cv::Mat& picture)
    {
        const int comps = picture.channels();
        std::string pnm = "/tmp/scanbed/" + name + (comps == 1 ? ".pgm" : ".ppm");
        std::string jpg = "/tmp/scanbed/" + name + ".jpg";
        WritePnm(pnm, MatBytes(picture), picture.cols, picture.rows, comps);
        EXPECT_TRUE(MakeJpeg(pnm, jpg));
        return jpg;
    }

    DeviceHandle Open(int platformType, const char* name = "Zarnel MC1000")
    {
        tagDevice dev = StandInDevice();
        dev.PlatformType = static_cast<uint8_t>(platformType);
        snprintf(dev.DeviceName, sizeof(dev.DeviceName), "%s", name);
        DeviceHandle h = nullptr;
        EXPECT_EQ(0, lld.open_device(&dev, &h));
        return h;
    }

    JobResult Scan(int platformType, ScanParameter p, unsigned buffer = 65536, CallbackLog* cb = nullptr)
    {
        DeviceHandle h = Open(platformType);
        if (h == nullptr)
            return JobResult();
        if (cb != nullptr) {
            EXPECT_EQ(0, setCallback(h, OnEvent, cb));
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
    UINT8 (*setCallback)(DeviceHandle, pScanCallBackFun, void*) = nullptr;
};

std::vector<int> Expected(int pages, int final = 242)
{
    std::vector<int> e;
    for (int i = 0; i < pages; ++i) {
        e.push_back(243);
        e.push_back(0);
        e.push_back(i + 1 == pages ? final : 241);
    }
    return e;
}

TEST_F(LldMScan, RawPagesOfEveryDataTypeAreTheDevicesPicture)
{
    struct Case {
        int platform;  // 10: fitted chunk by chunk; 9: from the page file
        int dataType;
        int colorMode;
    } cases[] = {
        {10, 14, 4}, {10, 10, 4}, {10, 12, 4}, {10, 1, 4}, {10, 0, 4}, {10, 2, 2},
        {9, 14, 4},  {9, 10, 4},  {9, 12, 4},  {9, 1, 4},  {9, 0, 4},  {9, 2, 2},
    };
    // One stand-in plays the device of every case, one connection each.
    std::vector<std::vector<std::string>> jobs;
    for (const auto& c : cases) {
        cv::Mat pic = Picture(200, 150, c.colorMode == 4 ? 3 : 1, c.dataType);
        jobs.push_back({"--page", RawPage("p" + std::to_string(c.dataType), pic, c.dataType), "--chunk", "10000"});
    }
    ASSERT_TRUE(standin.StartJobs(jobs));
    for (const auto& c : cases) {
        SCOPED_TRACE("platform " + std::to_string(c.platform) + " type " + std::to_string(c.dataType));
        const int comps = c.colorMode == 4 ? 3 : 1;
        cv::Mat pic = Picture(200, 150, comps, c.dataType);
        JobResult r = Scan(c.platform, Params(0, c.colorMode, 300, 200, 150));
        ASSERT_EQ(Expected(1), Compact(r.events));
        const TagPageInfo& info = r.pages[0].info;
        EXPECT_EQ(200u, info.Width);
        EXPECT_EQ(150u, info.Lines);
        EXPECT_EQ(200u * comps, info.BytesPerLine);
        EXPECT_EQ(8 * comps, info.BitsPerPixel);
        EXPECT_EQ(300, info.Resolution);
        const Bytes want = MatBytes(pic);
        ASSERT_EQ(want.size(), r.pages[0].data.size());
        size_t diff = 0;
        while (diff < want.size() && want[diff] == r.pages[0].data[diff])
            ++diff;
        EXPECT_EQ(want.size(), diff) << "page differs from the device's picture at byte " << diff;
    }
}

TEST_F(LldMScan, OnTimeFittingGivesTheWholePageFitting)
{
    // The same raw pages, fitted chunk by chunk (type 10) and from the page
    // file (type 12 with a feature that needs the whole page is not needed:
    // type 9 never fits on time), with cropping, padding and edge erase.
    cv::Mat pic = Picture(180, 300, 3, 5);
    ASSERT_TRUE(standin.Start({"--page", RawPage("q", pic, 10), "--chunk", "20000"}));
    for (unsigned width : {160u, 200u}) {
        SCOPED_TRACE(width);
        ScanParameter p = Params(1, 4, 150, width, 280);
        p.EdgeErase[0] = 300;  // 1/100 mm
        p.EdgeErase[1] = 500;
        p.EdgeErase[3] = 700;
        JobResult pages[2];
        int platforms[2] = {10, 9};
        for (int i = 0; i < 2; ++i) {
            pages[i] = Scan(platforms[i], p);
            ASSERT_EQ(Expected(1), Compact(pages[i].events));
        }
        EXPECT_EQ(pages[0].pages[0].info.Lines, pages[1].pages[0].info.Lines);
        EXPECT_TRUE(pages[0].pages[0].data == pages[1].pages[0].data);
    }
}

TEST_F(LldMScan, ResolutionTableOnTheWireAndInThePage)
{
    struct Case {
        int scanSrc;
        int res;
        unsigned wire;
    } cases[] = {
        {0, 75, 75},   {0, 100, 150},   {0, 150, 150}, {0, 200, 300},  {0, 300, 300}, {0, 400, 1200},
        {0, 600, 600}, {0, 1200, 1200}, {1, 400, 600}, {1, 1200, 600}, {1, 100, 150},
    };
    // One inch square in the requested resolution; the device scans it at
    // its own resolution. One stand-in connection per case.
    std::vector<std::vector<std::string>> jobs;
    for (const auto& c : cases) {
        cv::Mat pic = Picture(static_cast<int>(c.wire), static_cast<int>(c.wire), 1, 3);
        jobs.push_back({"--page", RawPage("r" + std::to_string(c.wire), pic, 2), "--chunk", "400000"});
    }
    ASSERT_TRUE(standin.StartJobs(jobs));
    unsigned connection = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.scanSrc) + "/" + std::to_string(c.res));
        JobResult r = Scan(10, Params(c.scanSrc, 2, c.res, static_cast<unsigned>(c.res), static_cast<unsigned>(c.res)));
        std::vector<uint32_t> settings = standin.LastSettings(connection++);
        ASSERT_EQ(25u, settings.size());
        EXPECT_EQ(c.wire, settings[3]) << "Resolution word";
        ASSERT_EQ(Expected(1), Compact(r.events));
        EXPECT_EQ(static_cast<unsigned>(c.res), r.pages[0].info.Width);
        EXPECT_EQ(static_cast<unsigned>(c.res), r.pages[0].info.Lines);
        EXPECT_EQ(c.res, r.pages[0].info.Resolution);
        EXPECT_EQ(static_cast<size_t>(c.res) * c.res, r.pages[0].data.size());
    }
}

TEST_F(LldMScan, ResolutionScalingMatchesOpenCvLinear)
{
    // 100 dpi is scanned at 150 and scaled to the requested size.
    cv::Mat pic = Picture(300, 240, 3, 9);
    ASSERT_TRUE(standin.Start({"--page", RawPage("s", pic, 0), "--chunk", "1000000"}));
    for (int platform : {9, 10}) {
        SCOPED_TRACE(platform);
        JobResult r = Scan(platform, Params(0, 4, 100, 200, 160));
        ASSERT_EQ(Expected(1), Compact(r.events));
        cv::Mat want;
        cv::resize(pic, want, cv::Size(200, 160), 0, 0, cv::INTER_LINEAR);
        EXPECT_TRUE(r.pages[0].data == MatBytes(want));
    }
}

TEST_F(LldMScan, AutomaticDuplexDeliversFrontBackFrontBack)
{
    cv::Mat f1 = Picture(120, 100, 3, 1), b1 = Picture(120, 100, 3, 2);
    cv::Mat f2 = Picture(120, 100, 3, 3), b2 = Picture(120, 100, 3, 4);
    std::vector<std::vector<std::string>> jobs = {
        {"--chunk", "9000", "--page", RawPage("f1", f1, 14), "--page", RawPage("f2", f2, 14), "--back",
         RawPage("b1", b1, 14), "--back", RawPage("b2", b2, 14)},
        {"--chunk", "9000", "--page", JpegPage("f1", f1), "--page", JpegPage("f2", f2), "--back", JpegPage("b1", b1),
         "--back", JpegPage("b2", b2)}};
    ASSERT_TRUE(standin.StartJobs(jobs));
    for (int type : {14, 15}) {
        SCOPED_TRACE(type);
        JobResult r = Scan(10, Params(2, 4, 300, 120, 100));
        ASSERT_EQ(Expected(4), Compact(r.events));
        const cv::Mat* want[4] = {&f1, &b1, &f2, &b2};
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(120u, r.pages[i].info.Width);
            EXPECT_EQ(100u, r.pages[i].info.Lines);
            if (type == 14) {
                EXPECT_TRUE(r.pages[i].data == MatBytes(*want[i]));
            } else {
                Bytes d;
                int w = 0, h = 0;
                const char* names[4] = {"f1", "b1", "f2", "b2"};
                ASSERT_TRUE(Djpeg(std::string("/tmp/scanbed/") + names[i] + ".jpg", 3, d, w, h));
                EXPECT_TRUE(r.pages[i].data == d);
            }
        }
    }
}

TEST_F(LldMScan, BlackAndWhiteFeederPageOfAPaperSizeFromThePageFile)
{
    // Type 9 fits raw pages from the page file. Black and white from the
    // feeder with a paper size (A6, 105 x 148 mm): the device is asked for
    // the whole sheet at 75 dpi (312 x 437 pixels, the width rounded up to
    // a multiple of 4) and sends it in grey; the front end gets the top left
    // 300 x 400 it asked for, 1 bit per pixel: grey at or above the
    // threshold is a 1 bit (white), most significant bit first.
    const int sheetW = 312, sheetH = 437, w = 300, h = 400;
    cv::Mat pic = Picture(sheetW, sheetH, 1, 17);
    ASSERT_TRUE(standin.Start({"--page", RawPage("bw", pic, 2), "--chunk", "20000"}));
    ScanParameter p = Params(1, 0, 75, w, h);
    p.PaperSize = 13;
    JobResult r = Scan(9, p);
    ASSERT_EQ(Expected(1), Compact(r.events));
    const TagPageInfo& info = r.pages[0].info;
    EXPECT_EQ(1, info.BitsPerPixel);
    EXPECT_EQ(0, info.ColorMode);
    EXPECT_EQ(static_cast<uint32_t>(w), info.Width);
    EXPECT_EQ(static_cast<uint32_t>(h), info.Lines);
    const int line = (w + 7) / 8;
    EXPECT_EQ(static_cast<uint32_t>(line), info.BytesPerLine);
    EXPECT_EQ(75, info.Resolution);
    Bytes want(static_cast<size_t>(line) * h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (pic.at<uint8_t>(y, x) >= 128)
                want[y * line + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    // Fill bits of each line's last byte are not compared.
    Bytes got = r.pages[0].data;
    ASSERT_EQ(want.size(), got.size());
    for (int y = 0; y < h; ++y)
        got[y * line + line - 1] &= static_cast<uint8_t>(0xFF << (8 * line - w));
    EXPECT_TRUE(got == want);
    // The window asked of the device is the sheet's: 312 x 437 pixels at
    // 75 dpi in 1/100 inch (Top, Left, Bottom, Right at bytes 64 to 79).
    bool sent = false;
    for (const auto& req : standin.Requests()) {
        if (req.message != 7)
            continue;
        sent = true;
        ASSERT_GE(req.payload.size(), 100u);
        auto word = [&](size_t at) {
            return static_cast<uint32_t>(req.payload[at]) << 24 | static_cast<uint32_t>(req.payload[at + 1]) << 16 |
                   static_cast<uint32_t>(req.payload[at + 2]) << 8 | req.payload[at + 3];
        };
        EXPECT_EQ(0u, word(64));
        EXPECT_EQ(0u, word(68));
        EXPECT_EQ(583u, word(72));  // ceil(437 x 100 / 75)
        EXPECT_EQ(416u, word(76));  // 312 x 100 / 75
    }
    EXPECT_TRUE(sent);
}

TEST_F(LldMScan, FeederPageWithoutImageDataIsAnEmptyPageAndTheJobGoesOn)
{
    // The device's second page sends no image data: the front end gets it
    // as a page of 0 lines, and the third page whole after it.
    cv::Mat p1 = Picture(120, 100, 1, 5), p3 = Picture(120, 100, 1, 6);
    WriteFile("/tmp/scanbed/none.raw", Bytes());
    for (int platform : {9, 10}) {
        SCOPED_TRACE(platform);
        ASSERT_TRUE(standin.Start({"--page", RawPage("e1", p1, 2), "--page", "/tmp/scanbed/none.raw:120:0:2", "--page",
                                   RawPage("e3", p3, 2), "--chunk", "3000"}));
        JobResult r = Scan(platform, Params(1, 2, 300, 120, 100));
        standin.Stop();
        // The empty page: its description and its end, no data.
        ASSERT_EQ((std::vector<int>{243, 0, 241, 243, 241, 243, 0, 242}), Compact(r.events));
        EXPECT_EQ(100u, r.pages[0].info.Lines);
        EXPECT_TRUE(r.pages[0].data == MatBytes(p1));
        EXPECT_EQ(0u, r.pages[1].info.Lines);
        EXPECT_EQ(120u, r.pages[1].info.Width);
        EXPECT_TRUE(r.pages[1].data.empty());
        EXPECT_EQ(100u, r.pages[2].info.Lines);
        EXPECT_TRUE(r.pages[2].data == MatBytes(p3));
    }
}

TEST_F(LldMScan, PagesEndedBeforeTheDeviceAbortsAreDeliveredFirst)
{
    // Two whole pages, then the device aborts (status 3): both pages reach
    // the front end, then the abort's code (19), on both raw paths.
    cv::Mat p1 = Picture(120, 100, 1, 7), p2 = Picture(120, 100, 1, 8);
    for (int platform : {9, 10}) {
        SCOPED_TRACE(platform);
        ASSERT_TRUE(standin.Start({"--page", RawPage("a1", p1, 2), "--page", RawPage("a2", p2, 2), "--chunk", "3000",
                                   "--abort-after-pages", "2", "--abort-status", "3"}));
        JobResult r = Scan(platform, Params(1, 2, 300, 120, 100));
        standin.Stop();
        // Each page to its end, then the abort's code.
        ASSERT_EQ((std::vector<int>{243, 0, 241, 243, 0, 241, 19}), Compact(r.events));
        EXPECT_TRUE(r.pages[0].data == MatBytes(p1));
        EXPECT_TRUE(r.pages[1].data == MatBytes(p2));
    }
}

TEST_F(LldMScan, FeederWithoutPaperIsRefused)
{
    cv::Mat pic = Picture(64, 64, 1, 1);
    ASSERT_TRUE(standin.Start({"--page", RawPage("n", pic, 2), "--adf-paper", "0"}));
    DeviceHandle h = Open(10);
    ScanParameter p = Params(1, 2, 300, 64, 64);
    ASSERT_EQ(0, lld.set_scan_param(h, &p));
    ASSERT_EQ(0, lld.start_scan(h));
    JobResult r = ReadJob(lld, h);
    EXPECT_EQ(6, r.final);
    EXPECT_EQ(0, lld.close_device(h));
    // The feeder is asked right after the lock: without paper no settings
    // are exchanged, the job never starts and the device is unlocked.
    std::vector<uint32_t> messages;
    for (const auto& req : standin.Requests())
        messages.push_back(req.message);
    EXPECT_EQ((std::vector<uint32_t>{0, 15, 1}), messages);
}

TEST_F(LldMScan, OutputAbove2048MiBAbove1200DpiIsRefused)
{
    ASSERT_TRUE(standin.Start({}));
    DeviceHandle h = Open(10);
    // 2400 dpi, 20400 x 40000 colour pixels: 2334 MiB.
    ScanParameter p = Params(0, 4, 2400, 20400, 40000);
    ASSERT_EQ(0, lld.set_scan_param(h, &p));
    EXPECT_EQ(14, lld.start_scan(h));
    EXPECT_EQ(0, lld.close_device(h));
    // Exactly 1200 dpi has no limit (the job starts).
    h = Open(10);
    p = Params(0, 4, 1200, 10200, 14000);
    ASSERT_EQ(0, lld.set_scan_param(h, &p));
    EXPECT_EQ(0, lld.start_scan(h));
    lld.cancel_scan(h);
    EXPECT_EQ(0, lld.close_device(h));
}

// Reads one page (description, data, its end) of a running job.
struct PageRead {
    Page page;
    int end = -1;  // 241 page end, 242 job end, else an error code
};

PageRead ReadOnePage(const Lld& lld, DeviceHandle h, unsigned timeoutMs = 20000)
{
    PageRead out;
    Bytes buf(65536);
    auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(timeoutMs)) {
        UINT32 got = 0;
        UINT8 pageEnd = 0, jobEnd = 0;
        int r = lld.read_scan(h, buf.data(), static_cast<UINT32>(buf.size()), &got, &pageEnd, &jobEnd);
        if (r == 255)
            continue;
        if (r == 243) {
            memcpy(&out.page.info, buf.data(), sizeof(TagPageInfo));
            continue;
        }
        if (r != 0) {
            out.end = r;
            return out;
        }
        out.page.data.insert(out.page.data.end(), buf.begin(), buf.begin() + got);
        if (jobEnd) {
            out.end = 242;
            return out;
        }
        if (pageEnd) {
            out.end = 241;
            return out;
        }
    }
    return out;
}

TEST_F(LldMScan, ManualDuplexTellsTheFrontEndAndTurnsTheBacks)
{
    cv::Mat front = Picture(96, 80, 3, 1), back = Picture(96, 80, 3, 2);
    ASSERT_TRUE(standin.Start({"--page", RawPage("mf", front, 14), "--page", RawPage("mb", back, 14),
                               "--manual-duplex-after", "1", "--duplex-wait", "0.3"}));
    CallbackLog cb;
    DeviceHandle h = Open(10);
    ASSERT_EQ(0, setCallback(h, OnEvent, &cb));
    ScanParameter p = Params(3, 4, 300, 96, 80);
    p.PushScanFlag = 1;
    ASSERT_EQ(0, lld.set_scan_param(h, &p));
    ASSERT_EQ(0, lld.start_scan(h));
    // Once the device waits for the stack to be turned and the front end has
    // read the first page, the ADF status says so (asked when the front end
    // is told of the wait).
    std::atomic<int> adf{-1};
    cb.onEvent = [&](int event) {
        if (event == e_NotifyDuplexWaitStart) {
            UINT8 status = 0;
            adf = lld.get_adf_status(h, &status);
        }
    };
    PageRead first = ReadOnePage(lld, h);
    ASSERT_EQ(241, first.end);
    EXPECT_TRUE(first.page.data == MatBytes(front));
    EXPECT_EQ(0, first.page.info.isDADFBackSide);
    PageRead second = ReadOnePage(lld, h);
    EXPECT_EQ(25, adf.load());
    ASSERT_EQ(242, second.end);
    cv::Mat turned;
    cv::rotate(back, turned, cv::ROTATE_180);
    EXPECT_TRUE(second.page.data == MatBytes(turned));
    EXPECT_EQ(1, second.page.info.isDADFBackSide);
    EXPECT_EQ(0, lld.close_device(h));
    std::lock_guard<std::mutex> lock(cb.mutex);
    EXPECT_EQ((std::vector<int>{e_NotifyDuplexWaitStart, e_NotifyDuplexWaitEnd}), cb.events);
}

TEST_F(LldMScan, ManualDuplexWaitThatNeverEndsCanBeCancelled)
{
    cv::Mat front = Picture(64, 64, 1, 1);
    ASSERT_TRUE(standin.Start({"--page", RawPage("w", front, 2), "--page", RawPage("w2", front, 2),
                               "--manual-duplex-after", "1", "--duplex-wait", "3600"}));
    CallbackLog cb;
    DeviceHandle h = Open(9);
    // The front end cancels when it is told that the device waits (its
    // reader is still waiting for the next page).
    cb.onEvent = [&](int event) {
        if (event == e_NotifyDuplexWaitStart) {
            EXPECT_EQ(0, lld.cancel_scan(h));
        }
    };
    ASSERT_EQ(0, setCallback(h, OnEvent, &cb));
    ScanParameter p = Params(3, 2, 300, 64, 64);
    ASSERT_EQ(0, lld.set_scan_param(h, &p));
    ASSERT_EQ(0, lld.start_scan(h));
    JobResult rest = ReadJob(lld, h, 65536, 20000);
    EXPECT_EQ(16, rest.final);
    EXPECT_EQ(0, lld.close_device(h));
    std::lock_guard<std::mutex> lock(cb.mutex);
    EXPECT_EQ((std::vector<int>{e_NotifyDuplexWaitStart, e_NotifyDuplexWaitEnd}), cb.events);
    EXPECT_TRUE(LeftoverScanFiles().empty());
}

TEST_F(LldMScan, CloseFromInsideTheCallbackIsRefused)
{
    cv::Mat pic = Picture(64, 64, 1, 1);
    ASSERT_TRUE(standin.Start({"--page", RawPage("c1", pic, 2), "--page", RawPage("c2", pic, 2),
                               "--manual-duplex-after", "1", "--duplex-wait", "0.2"}));
    CallbackLog cb;
    DeviceHandle h = Open(9);
    std::atomic<int> closeResult{-1};
    cb.onEvent = [&](int event) {
        if (event == e_NotifyDuplexWaitStart)
            closeResult = lld.close_device(h);
    };
    ASSERT_EQ(0, setCallback(h, OnEvent, &cb));
    ScanParameter p = Params(3, 2, 300, 64, 64);
    ASSERT_EQ(0, lld.set_scan_param(h, &p));
    ASSERT_EQ(0, lld.start_scan(h));
    JobResult r = ReadJob(lld, h);
    EXPECT_EQ(Expected(2), Compact(r.events));
    EXPECT_EQ(5, closeResult.load());
    EXPECT_EQ(0, lld.close_device(h));
}

TEST_F(LldMScan, CancelAndDeviceErrorMidJob)
{
    cv::Mat pic = Picture(200, 300, 3, 4);
    const std::string page = RawPage("x", pic, 14);
    // Connection 0: pages keep arriving until the cancel. Connection 1: the
    // device aborts after the first page with status 4 (mapped to 4).
    ASSERT_TRUE(
        standin.StartJobs({{"--page", page, "--repeat", "50", "--chunk", "6000", "--chunk-delay", "0.002"},
                           {"--page", page, "--repeat", "3", "--abort-after-pages", "1", "--abort-status", "4"}}));
    DeviceHandle h = Open(10);
    ScanParameter p = Params(1, 4, 300, 200, 300);
    ASSERT_EQ(0, lld.set_scan_param(h, &p));
    ASSERT_EQ(0, lld.start_scan(h));
    ASSERT_EQ(241, ReadOnePage(lld, h).end);
    EXPECT_EQ(0, lld.cancel_scan(h));
    JobResult rest = ReadJob(lld, h);
    EXPECT_EQ(16, rest.final);
    EXPECT_EQ(0, lld.close_device(h));
    EXPECT_TRUE(LeftoverScanFiles().empty());
    bool cancelSent = false;
    for (const auto& req : standin.Requests())
        cancelSent = cancelSent || (req.message == 3 && req.connection == 0);
    EXPECT_TRUE(cancelSent);

    JobResult r = Scan(10, Params(1, 4, 300, 200, 300));
    EXPECT_EQ(4, r.final);
}

TEST_F(LldMScan, BadDeviceDataEndsTheJobWithAnError)
{
    cv::Mat pic = Picture(100, 80, 3, 2);
    const std::string raw = RawPage("b", pic, 14);
    const std::string other = RawPage("o", pic, 10);
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int scanSrc;
        int final;
    } cases[] = {
        {"data type other than the job's", {"--page", raw, "--page", other}, 1, 3},
        {"back side without a page", {"--page", raw, "--back", raw, "--back-without-front"}, 2, 3},
        {"payload above the cap", {"--page", raw, "--bad-length", "2000000000"}, 1, 3},
        {"absurd width", {"--page", raw, "--bad-width", "4000000000"}, 1, 3},
        {"bytes per pixel of another job", {"--page", raw, "--bytes-per-pixel", "7"}, 1, 3},
        {"device closes mid-page", {"--page", raw, "--close-after-chunks", "1", "--chunk", "3000"}, 1, -1},
        {"device closes mid-back-side",
         {"--page", raw, "--back", raw, "--close-after-chunks", "2", "--close-in-back", "--chunk", "3000"},
         2,
         -1},
    };
    std::vector<std::vector<std::string>> jobs;
    for (int round = 0; round < 2; ++round)
        for (const auto& c : cases)
            jobs.push_back(c.args);
    ASSERT_TRUE(standin.StartJobs(jobs));
    for (int platform : {9, 10}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " on platform " + std::to_string(platform));
            JobResult r = Scan(platform, Params(c.scanSrc, 4, 300, 100, 80));
            EXPECT_NE(242, r.final);
            EXPECT_NE(-2, r.final) << "the job never ended";
            if (c.final >= 0) {
                EXPECT_EQ(c.final, r.final);
            }
        }
    }
}

TEST_F(LldMScan, OutputScaleAndRotation)
{
    // ImageScaleRate 25..400 (not 100) scales the fitted page like OpenCV's
    // linear resize and marks the source; 24, 100 and 401 leave it.
    cv::Mat pic = Picture(160, 120, 3, 6);
    struct Case {
        int rate;
        int rotate;
        bool scaled;
    } cases[] = {{50, 0, true},   {200, 0, true},  {24, 0, false}, {100, 0, false},
                 {401, 0, false}, {100, 2, false}, {100, 3, false}};
    ASSERT_TRUE(standin.Start({"--page", RawPage("sr", pic, 0)}));
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + "/" + std::to_string(c.rotate));
        ScanParameter p = Params(1, 4, 300, 160, 120);
        p.ImageScaleRate = static_cast<int16_t>(c.rate);
        p.ImageRotateVal = static_cast<uint8_t>(c.rotate);
        JobResult r = Scan(10, p);
        ASSERT_EQ(Expected(1), Compact(r.events));
        const TagPageInfo& info = r.pages[0].info;
        cv::Mat want;
        if (c.scaled) {
            const int w = 160 * c.rate / 100, h = 120 * c.rate / 100;
            cv::resize(pic, want, cv::Size(w, h), 0, 0, cv::INTER_LINEAR);
            EXPECT_EQ(2, info.isAutoSrcADF);
        } else if (c.rotate == 2) {
            cv::rotate(pic, want, cv::ROTATE_180);
        } else if (c.rotate == 3) {
            cv::rotate(pic, want, cv::ROTATE_90_COUNTERCLOCKWISE);  // 90 degrees: counter-clockwise
        } else {
            want = pic;
            EXPECT_EQ(0, info.isAutoSrcADF);
        }
        EXPECT_EQ(static_cast<unsigned>(want.cols), info.Width);
        EXPECT_EQ(static_cast<unsigned>(want.rows), info.Lines);
        EXPECT_TRUE(r.pages[0].data == MatBytes(want));
    }
}

TEST_F(LldMScan, ParameterRefusalsAndLargeSizes)
{
    ASSERT_TRUE(standin.Start({}));
    DeviceHandle h = Open(10);
    // Zero resolution or size: refused with 4 (nothing is divided by it).
    for (auto change : {+[](ScanParameter& p) { p.resX = 0; }, +[](ScanParameter& p) { p.resY = 0; },
                        +[](ScanParameter& p) { p.Width = 0; }, +[](ScanParameter& p) { p.Height = 0; }}) {
        ScanParameter p = Params(0, 4, 300, 100, 100);
        change(p);
        EXPECT_EQ(4, lld.set_scan_param(h, &p));
    }
    EXPECT_EQ(4, lld.start_scan(h)) << "no accepted parameters";
    // 1200 dpi at 400 %: sizes beyond 32 bits are computed in full.
    ScanParameter p = Params(0, 4, 1200, 10200, 14000);
    p.ImageScaleRate = 400;
    EXPECT_EQ(0, lld.set_scan_param(h, &p));
    ScanParameter back;
    EXPECT_EQ(0, lld.get_scan_param(h, &back));
    EXPECT_EQ(24, back.BitsPerPixelOut);
    EXPECT_EQ(0, lld.close_device(h));
}

TEST_F(LldMScan, BackSideLargerThanTheReplayBufferArrivesWhole)
{
    // One back-side chunk of 17.3 MB: more than the 16 MiB the back side is
    // replayed through at a time. The front brings a few lines only; the
    // rest of its page is white.
    cv::Mat front = Picture(2400, 8, 3, 1), back = Picture(2400, 2400, 3, 2);
    ASSERT_TRUE(
        standin.Start({"--page", RawPage("lf", front, 14), "--back", RawPage("lb", back, 14), "--chunk", "20000000"}));
    JobResult r = Scan(10, Params(2, 4, 300, 2400, 2400), 1 << 20);
    standin.Stop();
    ASSERT_EQ(Expected(2), Compact(r.events));
    Bytes wantFront = MatBytes(front);
    wantFront.resize(static_cast<size_t>(2400) * 2400 * 3, 0xFF);
    EXPECT_TRUE(r.pages[0].data == wantFront);
    EXPECT_TRUE(r.pages[1].data == MatBytes(back));
}

}  // namespace
