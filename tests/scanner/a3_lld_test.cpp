// A3 scan jobs end to end: libscanlld.so driven through its lld_ functions
// against the A3 stand-in (a3_standin.py) on 127.0.0.1:9200 in the test's
// private network namespace; pages checked against djpeg's decode of the
// JPEG files the stand-in sent.
#include "ScanBed.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace scanbed;

namespace {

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

std::vector<unsigned> Messages(const StandIn& s)
{
    std::vector<unsigned> m;
    for (const auto& r : s.Requests())
        m.push_back(r.message);
    return m;
}

// The last job block (message 7) the stand-in received.
Bytes LastJobBlock(const StandIn& s)
{
    Bytes block;
    for (const auto& r : s.Requests())
        if (r.message == 7)
            block = r.payload;
    return block;
}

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
        standin.Stop();
    }
    void Open(uint8_t type)
    {
        tagDevice d = A3Device(type);
        ASSERT_EQ(lld.open_device(&d, &h), 0);
    }

    Lld lld;
    StandIn standin;
    DeviceHandle h = nullptr;
};

TEST_F(A3Job, FeederGreyJpegPagesThroughLld)
{
    std::vector<TestPage> pages;
    for (int i = 0; i < 3; ++i)
        pages.push_back(MakePage("feed" + std::to_string(i), 1260, 1300, 1, i + 1));
    std::vector<std::string> args;
    for (const auto& p : pages)
        args.insert(args.end(), {"--page", p.path + ":1260:1300:14", "--chunk", "7000"});
    ASSERT_TRUE(standin.Start(args, "a3_standin.py"));
    Open(14);
    ScanParameter p = Params(1, 2, 300, 1240, 1300);
    ASSERT_EQ(lld.set_scan_param(h, &p), 0);
    ASSERT_EQ(lld.start_scan(h), 0);
    JobResult res = ReadJob(lld, h, 100000);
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

} // namespace
