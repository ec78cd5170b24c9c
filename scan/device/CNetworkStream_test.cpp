// Connect planning and port choice of the TCP stream; transfers on a stream
// that is not connected.
#include "CNetworkStream.h"

#include <gtest/gtest.h>

namespace {

struct PlanCase {
    unsigned int ms;
    int limit;
    long sec, usec;
    unsigned int interval;
    int attempts;
};

TEST(CNetworkStream, ConnectPlan)
{
    const PlanCase cases[] = {
        {12000, 12, 5, 0, 1000, 12},                                   // at most 12 attempts of up to 5 s, 1 s apart
        {1000, 1, 1, 0, 500, 2},                                       // two attempts of up to 1 s, 500 ms apart
        {2500, 3, 2, 500000, 1000, 3},                                 // limit 3 s, attempt 2.5 s, three attempts
        {1100, 1, 1, 100000, 500, 2},                                  // 100 ms over a second does not add a second
        {1101, 2, 1, 101000, 500, 4},  {5500, 6, 5, 500000, 1000, 6},  // seconds cut to 5
        {4000, 4, 4, 0, 1000, 4},      {200, 1, 0, 200000, 500, 2},
    };
    for (const auto& c : cases) {
        auto p = CNetworkStream::PlanConnect(c.ms);
        EXPECT_EQ(p.limitSec, c.limit) << c.ms;
        EXPECT_EQ(p.attemptSec, c.sec) << c.ms;
        EXPECT_EQ(p.attemptUsec, c.usec) << c.ms;
        EXPECT_EQ(p.intervalMs, c.interval) << c.ms;
        EXPECT_EQ(p.attempts, c.attempts) << c.ms;
    }
}

TEST(CNetworkStream, ScanPortByPlatformType)
{
    for (int t = 1; t <= 20; ++t) {
        bool scan9200 = t == 1 || (t >= 7 && t <= 17) || t == 20;
        EXPECT_STREQ(CNetworkStream::ScanPort(t), scan9200 ? "9200" : "23010") << t;
    }
}

TEST(CNetworkStream, NotConnected)
{
    CNetworkStream s;
    char buf[4] = {};
    unsigned int count = 77;
    EXPECT_EQ(s.Read(buf, 4, &count), 1u);
    EXPECT_EQ(count, 77u);
    EXPECT_EQ(s.Write(buf, 4, &count), 1u);
    EXPECT_EQ(s.Read(buf, 4), 1u);
    EXPECT_EQ(s.Write(buf, 4), 1u);
    EXPECT_EQ(s.Close(), 0u);
    EXPECT_EQ(s.SetMFPTimeOut(3), 0u);
    EXPECT_EQ(s.Open(nullptr), 1u);
    EXPECT_FALSE(s.HasPeerAddress());
}

TEST(CNetworkStream, NoRediscoveryWithoutMacOrForMdnsTypes)
{
    CNetworkStream s;
    tagDevice dev{};
    strcpy(dev.DeviceAddr, "10.1.2.3");
    dev.PlatformType = 7;
    EXPECT_EQ(s.GetDeviceNewIP(&dev), 0);  // empty MAC: no search at all
    strcpy(dev.DeviceMac, "00:11:22:33:44:55");
    dev.PlatformType = 4;
    EXPECT_EQ(s.GetDeviceNewIP(&dev), 0);  // mDNS types are never looked up again
    EXPECT_STREQ(dev.DeviceAddr, "10.1.2.3");
}

}  // namespace
