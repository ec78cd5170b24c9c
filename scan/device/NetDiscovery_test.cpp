// Which probe threads a search starts per address, and the probe kinds.
#include "NetDiscovery.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <vector>

namespace {

struct PlanCase {
    unsigned char filter;
    int family;
    std::vector<int> types;
};

TEST(NetDiscovery, ProbePlan)
{
    const PlanCase cases[] = {
        {255, AF_INET, {2, 18, 255}},  // mDNS, SNMP, SLP
        {255, AF_INET6, {18, 255}},    // no mDNS over IPv6
        {4, AF_INET, {4}},
        {4, AF_INET6, {}},  // an mDNS type sends nothing over IPv6
        {18, AF_INET6, {18}},
        {19, AF_INET, {19}},
        {7, AF_INET, {7}},
        {7, AF_INET6, {7}},
        {1, AF_INET, {1}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NetDiscovery::PlanProbes(c.filter, c.family), c.types) << int(c.filter) << "/" << c.family;
}

TEST(NetDiscovery, ProbeKinds)
{
    for (int t : {2, 4, 5, 6})
        EXPECT_EQ(NetDiscovery::KindOf(t), NetDiscovery::kProbeMdns) << t;
    for (int t : {18, 19})
        EXPECT_EQ(NetDiscovery::KindOf(t), NetDiscovery::kProbeSnmp) << t;
    for (int t : {1, 3, 7, 8, 17, 20, 255})
        EXPECT_EQ(NetDiscovery::KindOf(t), NetDiscovery::kProbeSlp) << t;
}

}  // namespace
