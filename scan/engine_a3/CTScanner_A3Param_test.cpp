// Scan parameters of the A3 engine: corrections of the caller's block,
// geometry, device resolution, window, media type, pools and tone values.
// The engines are opened on a scripted stream; the in-use marker of each
// test process has a name of its own (the address holds the process id) and
// the library's log is off, so the test needs no private /tmp.
#include "CTScanner_A3.h"

#include "FakeStream.h"
#include "ResultCodes.h"
#include "ScanLog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <unistd.h>

namespace {

// Closes the engine (which removes its marker) before deleting it.
struct CloseEngine {
    // A unique_ptr calls its deleter only for a non-null pointer, so no null check is needed here.
    // Engines close at the end of their scope, even when an ASSERT leaves the test early.
    void operator()(CTScanner_A3* e) const
    {
        e->Close();
        delete e;
    }
};
using Engine = std::unique_ptr<CTScanner_A3, CloseEngine>;

// Opens an engine of the given platform type. Failure to open is reported by EXPECT, because
// ASSERT cannot be used in a function that returns a value; the test then runs on with an engine
// that is not open.
Engine OpenEngine(uint8_t type, const char* name = "A3 Model")
{
    scani_set_log_lever(0, nullptr);
    Engine engine(new CTScanner_A3());
    ScanTimingA3 t;
    // Sleeps return at once and the wall clock stands still at 1000000 seconds, so a test neither
    // waits nor depends on the real time. Timing and stream factory are set before Open so that
    // they are in place when it runs.
    t.clock.sleep = [](unsigned int) {};
    t.clock.wallSeconds = [] { return int64_t{1000000}; };
    engine->SetTiming(t);
    engine->SetStreamFactory([](bool) { return new FakeStream(); });
    tagDevice d;
    memset(&d, 0, sizeof(d));
    // The copy stops one byte short of the field, and the memset above has zeroed the rest, so
    // even a name that is too long stays terminated.
    strncpy(d.DeviceName, name, sizeof(d.DeviceName) - 1);
    // The address depends on the process alone. Engines that are open together in one test, such
    // as e and f, therefore share it, and Open has to succeed for both.
    snprintf(d.DeviceAddr, sizeof(d.DeviceAddr), "10.0.%ld", static_cast<long>(getpid()));
    d.PlatformType = type;
    d.ConnectType = ZRL_CONNECT_NET;
    EXPECT_EQ(engine->Open(&d), ERROR_None);
    return engine;
}

// Builds a zeroed block in which a test sets just the fields it examines. A width and height of 0
// ask for the largest area. The scale rate of 100 leaves the page size as it is; PoolSizes shows
// what 200 does.
tagScanParameter Params(int res, int colorMode, int scanSrc, uint32_t width = 0, uint32_t height = 0)
{
    tagScanParameter p;
    memset(&p, 0, sizeof(p));
    p.resX = p.resY = static_cast<uint16_t>(res);
    p.colorMode = static_cast<uint8_t>(colorMode);
    p.scanSrc = static_cast<uint8_t>(scanSrc);
    p.Width = width;
    p.Height = height;
    p.ImageScaleRate = 100;
    return p;
}

// WindowOf fills this by position, so the order top, left, bottom, right must stay the same in
// both places.
struct Window {
    int top, left, bottom, right;
};

Window WindowOf(const CTScanner_A3& e)
{
    const auto& w = e.GetJobSettings().ScanWindow;
    return Window{w.Top, w.Left, w.Bottom, w.Right};
}

TEST(CTScannerA3Param, FullAreaFlatbedType11)
{
    auto e = OpenEngine(11);
    tagScanParameter p = Params(300, 4, 0);
    // The call writes its corrections back into the caller's block: the zero size becomes 3510 x
    // 5100, which is 11.7 x 17 inches at 300 dpi.
    ASSERT_EQ(e->SetScanParameter(&p), ERROR_None);
    EXPECT_EQ(p.Width, 3510u);
    EXPECT_EQ(p.Height, 5100u);
    // The input width is 3510 rounded up to a multiple of 4. The window sent to the device and the
    // output width keep the unrounded 3510.
    EXPECT_EQ(e->GetInWidth(), 3512u);
    EXPECT_EQ(e->GetInLength(), 5100u);
    Window w = WindowOf(*e);
    EXPECT_EQ(w.top, 0);
    EXPECT_EQ(w.left, 0);
    EXPECT_EQ(w.bottom, 5100);
    EXPECT_EQ(w.right, 3510);
    const auto& s = e->GetJobSettings();
    EXPECT_EQ(s.Source, 1);
    EXPECT_EQ(s.Resolution, 3);
    EXPECT_EQ(s.ScanType, 2);
    EXPECT_EQ(s.BitsPerPixel, 24);
    EXPECT_EQ(s.DataType, 14u);
    EXPECT_EQ(s.CompressMode, 1);
    EXPECT_EQ(e->GetLineBytesIn(), 10536);  // 3 x 3512 rounded up to 4
    // Output lines carry no padding: 3 x 3510 = 10530 bytes, 6 fewer than an input line.
    EXPECT_EQ(e->GetLineBytesOut(), 10530);
    EXPECT_EQ(e->GetBitsPerPixel(), 24);
    EXPECT_EQ(e->GetOutWidth(), 3510u);
    EXPECT_EQ(e->GetOutLength(), 5100u);
    // In this job the device pool counts 36 bytes more for each line, 5100 x 10572 in total, while
    // the application pool holds bare output lines. The image buffer has a margin in both
    // directions: 32 lines and 164 bytes per line.
    EXPECT_EQ(e->GetDevicePoolSize(), 5100ull * (10536 + 36));
    EXPECT_EQ(e->GetAppPoolSize(), 5100ull * 10530);
    EXPECT_EQ(e->GetImageBufferSize(), (5100ull + 32) * (10536 + 164));
    EXPECT_TRUE(e->IsParamSet());
    EXPECT_TRUE(e->IsParamReady());
    EXPECT_EQ(e->GetLastError(), 0);
    tagScanParameter back;
    ASSERT_EQ(e->GetScanParameter(&back), ERROR_None);
    EXPECT_EQ(back.BitsPerPixelOut, 24);
    EXPECT_EQ(back.Width, 3510u);
}

// Asks for the largest area of several models. The lengths are inches times resolution: 300 x
// 11.69 = 3507, 600 x 11.69 = 7014 and 600 x 14 = 8400. Types 14 and 17 appear twice because the
// device name, too, decides the result.
TEST(CTScannerA3Param, LargestAreaByType)
{
    const struct {
        uint8_t type;
        const char* name;
        int res;
        unsigned inWidth, inLength;
        int bottom;
    } table[] = {
        {15, "AD1000", 300, 2552, 3507, 3507}, {14, "AC1000", 300, 2560, 3507, 3507},  // width rounded up to 32
        {14, "AC1210", 300, 2552, 3507, 3507},                                         // card-scan models keep it
        {17, "AE1000", 600, 5100, 7014, 7014}, {17, "AE1100", 600, 5100, 8400, 8400},  // long flatbed: 14 inches
        {13, "AB1000", 300, 3512, 5100, 5100},
    };
    for (const auto& t : table) {
        SCOPED_TRACE(t.name);
        auto e = OpenEngine(t.type, t.name);
        tagScanParameter p = Params(t.res, 2, 0);
        ASSERT_EQ(e->SetScanParameter(&p), ERROR_None);
        EXPECT_EQ(e->GetInWidth(), t.inWidth);
        EXPECT_EQ(e->GetInLength(), t.inLength);
        EXPECT_EQ(WindowOf(*e).bottom, t.bottom);
        // Grey takes one byte per pixel, and each width in the table is already a multiple of 4,
        // so the line needs no further padding.
        EXPECT_EQ(e->GetLineBytesIn(), static_cast<int64_t>(t.inWidth));
        EXPECT_EQ(e->GetJobSettings().ScanType, 1);
        EXPECT_EQ(e->GetJobSettings().BitsPerPixel, 8);
    }
}

TEST(CTScannerA3Param, ShortAdfWindowStopsTheEngine)
{
    auto e = OpenEngine(15, "AD1000");
    // 1000 lines at 300 dpi are 3.33 inches, too short for the feeder. The refusal also stops the
    // engine and sets its last error, so the passing case below starts with a fresh engine.
    tagScanParameter p = Params(300, 4, 1, 2000, 1000);
    EXPECT_EQ(e->SetScanParameter(&p), ERROR_ParameterInvalid);
    EXPECT_EQ(e->GetState(), CTScanner_A3::A3_State_Stop);
    EXPECT_EQ(e->GetLastError(), ERROR_ParameterInvalid);
    EXPECT_FALSE(e->IsParamReady());
    tagScanParameter back;
    e->GetScanParameter(&back);
    EXPECT_EQ(back.Height, 1000u);  // the block is kept

    // 1239 lines (4.13 inches) pass.
    auto f = OpenEngine(15, "AD1000");
    tagScanParameter q = Params(300, 4, 1, 2000, 1239);
    EXPECT_EQ(f->SetScanParameter(&q), ERROR_None);
}

TEST(CTScannerA3Param, SmallestArea)
{
    auto e = OpenEngine(11);
    // A window of 50 x 50 is raised to 120 x 120 for the device, 0.4 inch at 300 dpi. The output
    // width stays at the 50 pixels asked for, so input and output sizes must not be taken as
    // equal.
    tagScanParameter p = Params(300, 2, 0, 50, 50);
    ASSERT_EQ(e->SetScanParameter(&p), ERROR_None);
    EXPECT_EQ(e->GetInWidth(), 120u);
    EXPECT_EQ(e->GetInLength(), 120u);
    EXPECT_EQ(e->GetOutWidth(), 50u);
    // ADF widths are raised to the model's minimum.
    auto f = OpenEngine(13, "AB1000");
    tagScanParameter q = Params(300, 2, 1, 100, 2000);
    ASSERT_EQ(f->SetScanParameter(&q), ERROR_None);
    EXPECT_EQ(f->GetInWidth(), 1064u);  // 354 x 3 = 1062, rounded up to 4
}

TEST(CTScannerA3Param, ResolutionTable)
{
    // The flag scale says that the device scans at another resolution than the one asked for, and
    // resMFP is the one it uses. In rows without scaling resMFP equals res. The same resolution
    // can go either way by type and source: 1200 dpi on type 13 is direct from source 0 but
    // scanned at 600 from source 1.
    const struct {
        int res;
        uint8_t type;
        int src;
        bool scale;
        int resMFP;
    } table[] = {
        {300, 14, 0, false, 300},   {600, 11, 1, false, 600},   {200, 13, 0, false, 200},  {200, 14, 0, true, 300},
        {150, 11, 0, true, 300},    {150, 15, 0, false, 150},   {75, 11, 0, true, 300},    {75, 13, 0, true, 150},
        {75, 20, 0, false, 75},     {100, 11, 0, true, 200},    {100, 20, 1, true, 200},   {100, 17, 0, false, 100},
        {100, 14, 0, true, 150},    {1200, 13, 1, true, 600},   {1200, 11, 0, true, 600},  {1200, 13, 0, false, 1200},
        {2400, 15, 1, true, 600},   {2400, 11, 0, true, 600},   {2400, 14, 0, true, 1200}, {2400, 17, 0, true, 1200},
        {2400, 13, 0, false, 2400}, {2400, 20, 0, false, 2400}, {400, 15, 0, true, 600},   {250, 13, 0, true, 600},
    };
    for (const auto& t : table) {
        SCOPED_TRACE(std::to_string(t.res) + " dpi, type " + std::to_string(t.type) + ", source " +
                     std::to_string(t.src));
        auto e = OpenEngine(t.type);
        // The page is one inch wide and six inches long at each resolution, which keeps the feeder
        // rows above the minimum length.
        tagScanParameter p = Params(t.res, 2, t.src, t.res, t.res * 6);
        ASSERT_EQ(e->SetScanParameter(&p), ERROR_None);
        EXPECT_EQ(e->IsImageScale(), t.scale);
        EXPECT_EQ(e->GetResMFP(), t.resMFP);
        EXPECT_EQ(e->GetJobSettings().Resolution, CScanProtocolA3::MapDPI2Index(t.scale ? t.resMFP : t.res));
        // An unsupported resolution is not the job's error.
        EXPECT_EQ(e->GetLastError(), 0);
    }
}

TEST(CTScannerA3Param, ScaledWindow)
{
    auto e = OpenEngine(13, "AB1000");
    // Type 13 scans 1200 dpi from the feeder at 600, so sizes and offsets are halved: 4800 x 7200
    // becomes 2400 x 3600, and the start (100, 200) becomes (50, 100). The right edge is then 50 +
    // 2400 = 2450 and the bottom 100 + 3600 = 3700.
    tagScanParameter p = Params(1200, 4, 1, 4800, 7200);
    p.startX = 100;
    p.startY = 200;
    ASSERT_EQ(e->SetScanParameter(&p), ERROR_None);
    EXPECT_EQ(e->GetResMFP(), 600);
    EXPECT_EQ(e->GetJobSettings().Resolution, 4);
    EXPECT_EQ(e->GetInWidth(), 2400u);
    EXPECT_EQ(e->GetInLength(), 3600u);
    Window w = WindowOf(*e);
    EXPECT_EQ(w.left, 50);
    EXPECT_EQ(w.top, 100);
    EXPECT_EQ(w.right, 2450);
    EXPECT_EQ(w.bottom, 3700);
    EXPECT_EQ(e->GetJobSettings().Source, 2);
    EXPECT_EQ(e->GetJobSettings().MediaType, 18);  // no paper of this size: 0, sent as 18
}

TEST(CTScannerA3Param, NarrowWindowAtTheRightEdgeGrowsToTheLeft)
{
    auto e = OpenEngine(11);
    tagScanParameter p = Params(300, 2, 0, 120, 600);
    // The window would end at 3505 + 120 = 3625, beyond the limit of 3510. Cutting it there leaves
    // 5 pixels, so the left edge moves back to 3475 and the window becomes 35 wide, above the
    // tenth of an inch (30 pixels) that WindowStaysInBounds demands.
    p.startX = 3505;
    ASSERT_EQ(e->SetScanParameter(&p), ERROR_None);
    Window w = WindowOf(*e);
    EXPECT_EQ(w.right, 3510);
    EXPECT_EQ(w.left, 3475);
}

TEST(CTScannerA3Param, WindowValuesAboveSixteenBitsAreClamped)
{
    auto e = OpenEngine(13, "AB1000");
    tagScanParameter p = Params(2400, 2, 0, 1000, 5000);
    // The bottom would be 30000 + 5000 = 35000, more than a signed 16-bit value can hold. It is
    // cut to 32767 and the top stays where it was.
    p.startY = 30000;
    ASSERT_EQ(e->SetScanParameter(&p), ERROR_None);
    EXPECT_FALSE(e->IsImageScale());
    EXPECT_EQ(e->GetJobSettings().Resolution, 5);
    Window w = WindowOf(*e);
    EXPECT_EQ(w.top, 30000);
    EXPECT_EQ(w.bottom, 32767);
}

// Sweeps types, sources, resolutions, offsets and sizes, and checks limits instead of exact
// values. One engine serves all the combinations of a type, so each block is also applied after
// whatever the previous one left behind.
TEST(CTScannerA3Param, WindowStaysInBounds)
{
    const uint8_t types[] = {11, 13, 14, 15, 17, 20};
    const int resolutions[] = {75, 100, 150, 200, 300, 600, 1200};
    for (uint8_t type : types) {
        auto e = OpenEngine(type);
        for (int src = 0; src <= 6; ++src) {
            for (int res : resolutions) {
                for (uint32_t start : {0u, 7u, 1000u, 2500u}) {
                    for (uint32_t size : {1u, 300u, 2000u, 9000u}) {
                        tagScanParameter p = Params(res, 2, src, size, size * 2 + 1000);
                        // Offsets are meant at 300 dpi and converted to the resolution under test:
                        // 1000 becomes 250 at 75 dpi and 4000 at 1200 dpi. Sizes are not
                        // converted; they are plain pixels.
                        p.startX = start * static_cast<uint32_t>(res) / 300;
                        p.startY = start * static_cast<uint32_t>(res) / 300;
                        int ret = e->SetScanParameter(&p);
                        if (ret != ERROR_None)
                            continue;  // an ADF page too short
                        // The window is in device pixels, so the limits must use the resolution
                        // the device scans at, not the one asked for.
                        const int r = e->IsImageScale() ? e->GetResMFP() : res;
                        const bool narrow = type != 11 && type != 13;
                        // The widest window is 11.70 inches on types 11 and 13 and 8.53 inches on
                        // the others. At 300 dpi that gives 3510 and 2559 pixels; the
                        // multiplication comes first so that the integer division loses little.
                        const int maxX = r * (narrow ? 853 : 1170) / 100;
                        Window w = WindowOf(*e);
                        SCOPED_TRACE(std::to_string(type) + "/" + std::to_string(src) + "/" + std::to_string(res) +
                                     "/" + std::to_string(start) + "/" + std::to_string(size));
                        EXPECT_GE(w.left, 0);
                        EXPECT_GE(w.top, 0);
                        EXPECT_LE(w.right, maxX);
                        // However far the start lies outside the page, at least a tenth of an inch
                        // must remain in each direction, 30 pixels at 300 dpi.
                        EXPECT_GE(w.right - w.left, r / 10);
                        EXPECT_GE(w.bottom - w.top, r / 10);
                    }
                }
            }
        }
    }
}

TEST(CTScannerA3Param, BlockCorrections)
{
    auto e = OpenEngine(13, "AB1000");
    // The width of 1001 is raised to 1004, the next multiple of 4, and this correction is visible
    // in the caller's block.
    tagScanParameter p = Params(300, 4, 0, 1001, 1200);
    p.Denoise = 2;
    p.EdgeErase[0] = 6000;
    p.EdgeErase[1] = 10;
    p.AutoSize = 2;
    p.AutoDeskew = 1;
    p.ScanDataType = 3;
    p.ColorCorrection = 2;
    ASSERT_EQ(e->SetScanParameter(&p), ERROR_None);
    EXPECT_EQ(p.Denoise, 0);
    EXPECT_EQ(p.EdgeErase[0], 5000);
    EXPECT_EQ(p.EdgeErase[1], 10);
    EXPECT_EQ(p.AutoDeskew, 0);
    EXPECT_EQ(p.Width, 1004u);
    EXPECT_EQ(p.ScanDataType, 0);
    // The engine's own copy can differ from the corrected block: ScanDataType is 0 in p but still
    // 3 here. Code that needs the value asked for has to read this copy.
    tagScanParameter kept;
    e->GetScanParameter(&kept);
    EXPECT_EQ(kept.ScanDataType, 3);  // the data path reads the caller's value
    EXPECT_EQ(e->GetJobSettings().CardScanMode, 1);
    EXPECT_EQ(e->GetJobSettings().DocumentType, 3);

    // Identity-card scans need the flatbed; side-by-side sets every margin.
    tagScanParameter q = Params(300, 0, 1, 2000, 3000);
    q.AutoSize = 2;
    q.SideBySide = 1;
    q.EdgeErase[2] = 7000;
    ASSERT_EQ(e->SetScanParameter(&q), ERROR_None);
    EXPECT_EQ(q.AutoSize, 0);
    EXPECT_EQ(q.EdgeErase[0], 100);
    EXPECT_EQ(q.EdgeErase[2], 100);
    EXPECT_EQ(e->GetJobSettings().SideBySide, 1);
    // Set once, the card-scan mode and document type stay.
    EXPECT_EQ(e->GetJobSettings().CardScanMode, 1);
    EXPECT_EQ(e->GetJobSettings().DocumentType, 3);
    // Black and white: one bit out, the 8-bit grey scan in.
    EXPECT_EQ(e->GetBitsPerPixel(), 1);
    EXPECT_EQ(e->GetJobSettings().ScanType, 1);
}

TEST(CTScannerA3Param, MixedSizeOnAutomaticSourceType13)
{
    auto e = OpenEngine(13, "AB1000");
    tagScanParameter p = Params(300, 4, 4, 2550, 3300);
    // The flag is cleared in the caller's block and not sent to the device, yet the engine's copy
    // keeps the 2. The output takes the largest area, 3510 x 5100, in place of the 2550 x 3300
    // asked for.
    p.MixedSize = 2;
    ASSERT_EQ(e->SetScanParameter(&p), ERROR_None);
    EXPECT_EQ(p.MixedSize, 0);
    EXPECT_EQ(e->GetJobSettings().MixedSize, 0);
    EXPECT_EQ(e->GetJobSettings().Source, 0);
    tagScanParameter kept;
    e->GetScanParameter(&kept);
    EXPECT_EQ(kept.MixedSize, 2);
    EXPECT_EQ(e->GetOutWidth(), 3510u);
    EXPECT_EQ(e->GetOutLength(), 5100u);

    // From the ADF on type 15 the flag becomes 1 and goes to the device.
    auto f = OpenEngine(15, "AD1000");
    tagScanParameter q = Params(300, 4, 1, 2550, 3300);
    q.MixedSize = 2;
    ASSERT_EQ(f->SetScanParameter(&q), ERROR_None);
    EXPECT_EQ(q.MixedSize, 1);
    EXPECT_EQ(f->GetJobSettings().MixedSize, 1);
    // and is refused on the flatbed of type 15.
    auto g = OpenEngine(15, "AD1000");
    tagScanParameter r = Params(300, 4, 0, 2550, 3300);
    r.MixedSize = 1;
    ASSERT_EQ(g->SetScanParameter(&r), ERROR_None);
    EXPECT_EQ(r.MixedSize, 0);
    EXPECT_EQ(g->GetJobSettings().MixedSize, 0);
    // With the flag refused, the window asked for counts again, unlike in the first job.
    EXPECT_EQ(g->GetOutWidth(), 2550u);
}

TEST(CTScannerA3Param, AutoCenterNeedsAPaperSize)
{
    auto e = OpenEngine(11);
    tagScanParameter p = Params(300, 4, 1, 2000, 3000);
    // Without a paper size there is nothing to centre on. The flag is cleared in the caller's
    // block and in the engine's copy as well, unlike MixedSize, whose kept value survives.
    p.AutoCenter = 1;
    ASSERT_EQ(e->SetScanParameter(&p), ERROR_None);
    tagScanParameter back;
    e->GetScanParameter(&back);
    EXPECT_EQ(back.AutoCenter, 0);
    EXPECT_EQ(p.AutoCenter, 0);

    // With A4 (id 18) the scan takes the paper's size.
    tagScanParameter q = Params(300, 4, 1, 2000, 3000);
    q.AutoCenter = 1;
    q.PaperSize = 18;
    ASSERT_EQ(e->SetScanParameter(&q), ERROR_None);
    EXPECT_EQ(e->GetInWidth(), 2480u);   // 300 x 21000 / 2540 = 2480.3
    EXPECT_EQ(e->GetInLength(), 3507u);  // 300 x 29700 / 2540 = 3507.8
    // The paper's size applies to the input only; the output keeps the width of 2000 asked for.
    EXPECT_EQ(e->GetOutWidth(), 2000u);
    EXPECT_EQ(e->GetJobSettings().MediaType, 0);  // A4 is sent as 0
}

TEST(CTScannerA3Param, MediaType)
{
    // The ids 0 and 18 change places on the way to the device: A4 is 18 in PaperSize and sent as
    // 0, and no match is 0 and sent as 18. The media column holds the value sent. Letter is found
    // because 2550 x 3300 at 300 dpi is 8.5 x 11 inches.
    const struct {
        uint8_t type;
        uint32_t paper;
        uint32_t startX;
        uint32_t width, height;
        int media;
    } table[] = {
        {11, 0, 0, 2550, 3300, 5},                                   // letter found by size
        {11, 0, 0, 1500, 1500, 18},                                  // nothing found: 0 sent as 18
        {11, 18, 0, 2480, 3507, 0},                                  // A4 sent as 0
        {11, 5, 30, 2550, 3300, 18},                                 // a window off the corner
        {11, 33, 0, 2000, 1500, 18},                                 // 32-35 only on type 13
        {13, 33, 0, 2000, 1500, 33}, {13, 0x105, 0, 2550, 3300, 5},  // low 8 bits
    };
    for (const auto& t : table) {
        SCOPED_TRACE(t.paper);
        auto e = OpenEngine(t.type);
        tagScanParameter p = Params(300, 4, 0, t.width, t.height);
        p.PaperSize = t.paper;
        p.startX = t.startX;
        ASSERT_EQ(e->SetScanParameter(&p), ERROR_None);
        EXPECT_EQ(e->GetJobSettings().MediaType, t.media);
    }
}

TEST(CTScannerA3Param, PoolSizes)
{
    // Colour, scale rate 200: four times the page.
    auto e = OpenEngine(15, "AD1000");
    tagScanParameter p = Params(300, 4, 1, 2500, 3000);
    // The rate applies to both directions: 3000 lines of 7500 bytes are 22500000 bytes, and twice
    // the width and height make 90000000. The device pool below is not affected by it.
    p.ImageScaleRate = 200;
    ASSERT_EQ(e->SetScanParameter(&p), ERROR_None);
    EXPECT_EQ(e->GetLineBytesOut(), 7500);
    EXPECT_EQ(e->GetAppPoolSize(), 90000000u);
    EXPECT_EQ(e->GetDevicePoolSize(), 3000ull * e->GetLineBytesIn());

    // Black and white: room for the packed lines.
    auto f = OpenEngine(15, "AD1000");
    tagScanParameter q = Params(300, 0, 1, 2500, 3000);
    ASSERT_EQ(f->SetScanParameter(&q), ERROR_None);
    // The width gets 96 spare pixels before it is packed eight to a byte, and the division drops
    // the remainder: 2596 / 8 gives 324 bytes for each of 3032 lines.
    EXPECT_EQ(f->GetAppPoolSize(), (3000ull + 32) * ((2500 + 96) / 8));

    // Push scan on type 13.
    auto g = OpenEngine(13, "AB1000");
    tagScanParameter r = Params(300, 2, 1, 2500, 3000);
    r.PushScanFlag = 1;
    ASSERT_EQ(g->SetScanParameter(&r), ERROR_None);
    // Grey push scan has the same margins of 32 lines and 96 pixels, but at a whole byte per
    // pixel: 3032 x 2596.
    EXPECT_EQ(g->GetAppPoolSize(), (3000ull + 32) * (2500 + 96));
}

TEST(CTScannerA3Param, PushScanWithCustomSize)
{
    auto e = OpenEngine(13, "AB1000");
    // With push scan a size of 0 x 0 means a custom size. The zeros stay in the caller's block,
    // whereas FullAreaFlatbedType11 has them replaced, and the engine still plans for the largest
    // area.
    tagScanParameter p = Params(300, 4, 1);
    p.PushScanFlag = 1;
    ASSERT_EQ(e->SetScanParameter(&p), ERROR_None);
    EXPECT_TRUE(e->IsPushCustomSize());
    EXPECT_EQ(p.Width, 0u);
    EXPECT_EQ(p.Height, 0u);
    EXPECT_EQ(e->GetOutWidth(), 3510u);
    EXPECT_EQ(e->GetOutLength(), 5100u);
    EXPECT_EQ(e->GetInWidth(), 3512u);
    EXPECT_EQ(e->GetInLength(), 5100u);
}

TEST(CTScannerA3Param, SourcesAndDuplex)
{
    // Source 2 is sent as 4 on type 13 but as 6 on types 11 and 20. The unknown source 9 is sent
    // as 0, the same as the automatic source 4. Manual duplex belongs to source 3 alone.
    const struct {
        uint8_t type;
        int src;
        int source;
    } table[] = {{13, 0, 1}, {13, 1, 2}, {13, 2, 4}, {11, 2, 6}, {20, 2, 6},
                 {13, 3, 3}, {13, 4, 0}, {13, 5, 7}, {13, 6, 8}, {13, 9, 0}};
    for (const auto& t : table) {
        SCOPED_TRACE(t.src);
        auto e = OpenEngine(t.type);
        tagScanParameter p = Params(300, 4, t.src, 2400, 3300);
        ASSERT_EQ(e->SetScanParameter(&p), ERROR_None);
        EXPECT_EQ(e->GetJobSettings().Source, t.source);
        EXPECT_EQ(e->IsManualDuplex(), t.src == 3);
        EXPECT_EQ(e->GetJobSettings().ManualDuplex, t.src == 3 ? 1 : 0);
    }
}

TEST(CTScannerA3Param, ToneAdjustmentAndRawData)
{
    auto e = OpenEngine(11);
    tagScanParameter p = Params(300, 0, 0, 2400, 3300);
    // The tone arrays are ordered All, R, G, B: index 0 acts on the whole image and index 3 on
    // blue. Each array is tested at a different index so that a swapped order shows up.
    p.Brightness[0] = -20;
    p.Brightness[3] = 7;
    p.Contrast[1] = -5;
    p.ColorCurse[2] = 3;
    p.Threshold = 140;
    p.Fade = 2;
    p.ImageOpposite = 1;
    p.Saturation = 50;
    p.ScanDataType = 1;
    ASSERT_EQ(e->SetScanParameter(&p), ERROR_None);
    const AdjustParameter& a = e->GetAdjustParam();
    EXPECT_EQ(a.stBright.All, -20);
    EXPECT_EQ(a.stBright.B, 7);
    EXPECT_EQ(a.stContrast.R, -5);
    EXPECT_EQ(a.stColorCurse.G, 3);
    // Gamma was left at 0 in the block, which is replaced by 10; the next job shows that a given
    // value such as 18 passes unchanged.
    EXPECT_EQ(a.iGamma, 10);
    EXPECT_EQ(a.iThreshold, 140);
    EXPECT_EQ(a.iFade, 2);
    EXPECT_EQ(a.iImgOpposite, 1);
    EXPECT_EQ(a.iSaturation, 0);
    // Raw data turns compression off: data type and compress mode are both 0 here, against 14 and
    // 1 in the colour job of FullAreaFlatbedType11.
    EXPECT_EQ(e->GetJobSettings().DataType, 0u);
    EXPECT_EQ(e->GetJobSettings().CompressMode, 0);

    tagScanParameter q = Params(300, 0, 0, 2400, 3300);
    // Halftone replaces the threshold with -1. The grey job after it must follow on the same
    // engine, because its own threshold of 10 is ignored and the -1 is what remains.
    q.Halftone = 1;
    q.Gamma = 18;
    ASSERT_EQ(e->SetScanParameter(&q), ERROR_None);
    EXPECT_EQ(e->GetAdjustParam().iThreshold, -1);
    EXPECT_EQ(e->GetAdjustParam().iGamma, 18);
    // Grey keeps the earlier threshold.
    tagScanParameter r = Params(300, 2, 0, 2400, 3300);
    r.Threshold = 10;
    ASSERT_EQ(e->SetScanParameter(&r), ERROR_None);
    EXPECT_EQ(e->GetAdjustParam().iThreshold, -1);
}

TEST(CTScannerA3Param, RefusalsAndShortForm)
{
    auto e = OpenEngine(11);
    EXPECT_EQ(e->SetScanParameter(nullptr), ERROR_NULL_Point);
    // A resolution of 0 is refused before the parameters count as set, so IsParamSet stays false.
    tagScanParameter p = Params(0, 4, 0, 100, 100);
    EXPECT_EQ(e->SetScanParameter(&p), ERROR_ParameterInvalid);
    EXPECT_FALSE(e->IsParamSet());
    // A feeder page too long for the pages' line counter.
    tagScanParameter q = Params(75, 2, 1, 1000, 0xFFFFFFF0u);
    EXPECT_EQ(e->SetScanParameter(&q), ERROR_ParameterInvalid);

    auto f = OpenEngine(11);
    // The short form takes single values instead of a block. It succeeds without marking the
    // parameters as set, so IsParamSet cannot tell whether this form was used.
    EXPECT_EQ(f->SetScanParameter(300, 300, 4, 0, 0, 2550, 3300, 0, 0), ERROR_None);
    EXPECT_FALSE(f->IsParamSet());
    unsigned w = 0, l = 0;
    EXPECT_EQ(f->GetScanParameter(&w, &l), ERROR_None);
    EXPECT_EQ(w, 2550u);
    EXPECT_EQ(l, 3300u);
    EXPECT_EQ(f->GetScanParameter(nullptr, &l), ERROR_NULL_Point);
}

TEST(CTScannerA3Param, ImageBufferGrowsForALargerWindow)
{
    auto e = OpenEngine(11);
    tagScanParameter p = Params(300, 2, 0, 600, 600);
    ASSERT_EQ(e->SetScanParameter(&p), ERROR_None);
    const uint64_t small = e->GetImageBufferSize();
    // Grey takes 600 bytes per line, so the buffer is 632 x 764 = 482848 bytes. The next window
    // would need only 332 x 464 = 154048, and the larger buffer is kept.
    EXPECT_EQ(small, (600ull + 32) * (600 + 164));
    tagScanParameter q = Params(300, 2, 0, 300, 300);
    ASSERT_EQ(e->SetScanParameter(&q), ERROR_None);
    EXPECT_EQ(e->GetImageBufferSize(), small);  // large enough: kept
    tagScanParameter r = Params(300, 4, 0, 2000, 2000);
    ASSERT_EQ(e->SetScanParameter(&r), ERROR_None);
    // Colour needs 3 x 2000 = 6000 bytes per line, so the buffer grows to 2032 x 6164 bytes.
    EXPECT_EQ(e->GetImageBufferSize(), (2000ull + 32) * (6000 + 164));
}

// A width of 0 becomes resX x 11.7 inches, cut to whole pixels; at
// resolutions such as 170 or 350 dpi the product lies just below the whole
// number (1988.99..., 4094.99...).
TEST(CTScannerA3Param, DefaultWidthIsTheTruncatedProduct)
{
    // Rounding to the nearest pixel would give 1989 and 4095 for the last two rows. The expected
    // 1988 and 4094 fix the truncation, so a change in how the product is computed or converted
    // fails here.
    const struct {
        int res;
        uint32_t width;
    } table[] = {{300, 3510}, {170, 1988}, {350, 4094}};
    for (const auto& t : table) {
        SCOPED_TRACE(t.res);
        auto e = OpenEngine(11);
        tagScanParameter p = Params(t.res, 2, 0);
        ASSERT_EQ(e->SetScanParameter(&p), ERROR_None);
        EXPECT_EQ(p.Width, t.width);
        EXPECT_EQ(e->GetOutWidth(), t.width);
    }
}

}  // namespace
