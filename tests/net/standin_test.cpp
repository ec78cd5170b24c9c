// The stand-in scanner (tests/net/standin) is found with the shipped model
// table, and its scan port accepts the TCP stream.
#include "CNetworkStream.h"
#include "DeviceTestHooks.h"
#include "NetBed.h"
#include "searchMFP.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

TEST(StandIn, ListedWithTheShippedTable)
{
    DeviceTestHooks::SetNetProbeTiming(NetBed::ShortProbeWindows());
    searchDev.init(255, false, true);  // the network only: real USB devices are left alone
    int total = 0;
    searchDev.SearchMFP(&total);
    std::vector<tagDevice> list(16);
    unsigned char cap = 16;
    searchDev.getDevicesList(list.data(), &cap);
    std::map<std::string, tagDevice> found;
    for (int i = 0; i < cap; ++i)
        found[list[i].DeviceAddr] = list[i];
    ASSERT_EQ(found.count("10.77.0.2"), 1u);
    EXPECT_STREQ(found["10.77.0.2"].DeviceName, "Zarnel NF1000");
    EXPECT_EQ(found["10.77.0.2"].PlatformType, 18);
    ASSERT_EQ(found.count("10.77.0.3"), 1u);
    tagDevice scanner = found["10.77.0.3"];
    EXPECT_STREQ(scanner.DeviceName, "Zarnel TS1000");
    EXPECT_EQ(scanner.PlatformType, 7);
    EXPECT_STREQ(scanner.DeviceMac, "02:00:0a:4d:00:03");
    EXPECT_STREQ(scanner.NetName, "standin");

    CNetworkStream s;
    EXPECT_EQ(s.Open(&scanner), 0u);
    tagDevice q;
    memset(&q, 0, sizeof(q));
    strcpy(q.DeviceAddr, scanner.DeviceAddr);
    EXPECT_EQ(s.GetDeviceName(&q), 1);
    EXPECT_STREQ(q.DeviceName, "Zarnel TS1000");
}

}  // namespace
