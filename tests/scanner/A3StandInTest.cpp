#include "A3StandInTest.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace scanbed {

namespace {

const char kArgsFile[] = "/tmp/scanbed/a3-args";

}  // namespace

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
    unlink(pnm.c_str());
    return t;
}

void A3StandInTest::SetUp()
{
    ASSERT_TRUE(lld.Load());
}

// Closes a device that a failed assertion left open. Tests that close it themselves set h to
// nullptr, which prevents a second close here.
void A3StandInTest::TearDown()
{
    if (h != nullptr)
        lld.close_device(h);
}

bool A3StandInTest::Serve(const std::vector<std::string>& args)
{
    mkdir("/tmp/scanbed", 0700);
    std::string text;
    for (const auto& a : args)
        text += a + "\n";
    // One argument a line, so an argument cannot hold a newline. The file has to exist before the
    // first start.
    WriteFile(kArgsFile, Bytes(text.begin(), text.end()));
    if (!started) {
        started = standin.Start({"--args-file", kArgsFile}, "a3_standin.py");
        mark = 0;
    } else {
        // After a first case that logged 9 requests, mark is 9 and Messages begins at the tenth.
        mark = standin.Requests().size();
    }
    return started;
}

void A3StandInTest::Open(uint8_t type)
{
    // Without the exported symbol dlsym gives null and the tick stays as it is.
    if (auto* tick = reinterpret_cast<int64_t*>(dlsym(lld.lib, "gA3UnlockTick")))
        __atomic_store_n(tick, 0, __ATOMIC_SEQ_CST);
    tagDevice d = A3Device(type);
    ASSERT_EQ(lld.open_device(&d, &h), 0);
}

std::vector<unsigned> A3StandInTest::Messages() const
{
    std::vector<unsigned> m;
    const auto all = standin.Requests();
    for (size_t i = mark; i < all.size(); ++i)
        m.push_back(all[i].message);
    return m;
}

Bytes A3StandInTest::LastJobBlock() const
{
    Bytes block;
    const auto all = standin.Requests();
    for (size_t i = mark; i < all.size(); ++i)
        if (all[i].message == 7)
            block = all[i].payload;
    return block;
}

}  // namespace scanbed
