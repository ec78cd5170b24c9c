// Network discovery against real peers in the test network: snmpd for SNMP,
// scripted SLP and mDNS responders.
#include "DeviceInfoEntry.h"
#include "DeviceTestHooks.h"
#include "DiscoveryRequests.h"
#include "NetBed.h"
#include "NetDiscovery.h"
#include "searchMFP.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// The fourth column is the platform type that the tests expect. A reported name may go on after
// the table's: "ZX SlpScan 500" matches "ZX SlpScan". The row with the empty name ends the table,
// which is passed without a count.
const DeviceInfoEntry kTable[] = {
    {"ZX SnmpBox", 0, 0x00FF, 18, 1, 1, 0},
    {"ZX SnmpNine", 0, 0x00FF, 19, 3, 1, 0},
    {"ZX SlpScan", 0x2F5A, 0x0101, 7, 7, 1, 0},
    {"ZX MdnsBox", 0x2F5A, 0x0102, 2, 6, 1, 0},
    {"", 0, 0, 0, 0, 0, 0},
};

// The MDL field supplies the expected device name, the second attribute the MAC and the third the
// network name.
const char kSlpAttrs[] = "(printer-device-id=MFG:Zarnel;MDL:ZX SlpScan 500;CMD:PJL;),(x-mac-addr=00:11:22:33:44:55),"
                         "(printer-name=Office)";

// Builds one responder entry. The text in extra is pasted in before the closing brace, so it has
// to begin with a comma, as in the repeat_ms test.
std::string SlpJson(const std::string& from, const std::string& extra = "")
{
    return R"({"from": ")" + from + R"(", "attrs": ")" + kSlpAttrs + "\"" + extra + "}";
}

// The device table, the community and the probe windows are settings of the whole process.
// TearDown resets them after each test, so a test may change them without affecting the next.
class Discovery : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(NetBed::DevicePid(), 0) << "must run inside tests/net/netbed";
        SetDeviceInfoTable(kTable);
        DeviceTestHooks::SetNetProbeTiming(NetBed::ShortProbeWindows());
    }
    void TearDown() override
    {
        SetDeviceInfoTable(nullptr);
        DiscoveryRequests::SetSnmpCommunity(DiscoveryRequests::kDefaultCommunity);
        DeviceTestHooks::SetNetProbeTiming(NetProbeTiming());
    }

    // One network-only search; the devices found by address.
    std::map<std::string, tagDevice> Search(unsigned char filter, double* seconds = nullptr, int* count = nullptr)
    {
        // A separate search object, so these tests leave the global searchDev alone.
        searchMFP s;
        s.init(filter, false, true);
        int total = -1;
        auto t0 = std::chrono::steady_clock::now();
        s.SearchMFP(&total);
        if (seconds != nullptr)
            *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (count != nullptr)
            *count = total;
        std::vector<tagDevice> list(255);
        // In and out: the list's capacity going in, the number of entries copied coming out. 255
        // is the most an unsigned char can ask for.
        unsigned char cap = 255;
        s.getDevicesList(list.data(), &cap);
        std::map<std::string, tagDevice> byAddr;
        for (int i = 0; i < cap; ++i) {
            // Checked before the insertion, because the map would silently merge two entries with
            // the same address.
            EXPECT_EQ(byAddr.count(list[i].DeviceAddr), 0u) << "listed twice: " << list[i].DeviceAddr;
            byAddr[list[i].DeviceAddr] = list[i];
        }
        return byAddr;
    }
};

TEST_F(Discovery, FindsSnmpSlpAndMdnsDevices)
{
    auto snmpd = NetBed::StartSnmpd("ZX SnmpBox; fw 1.2", "udp:161", NetBed::kDevV4);
    ASSERT_NE(snmpd, nullptr);
    // The peers reply from these addresses, so the device's interface needs them before the
    // responder is used.
    ASSERT_TRUE(NetBed::AddDeviceAddresses({"10.77.0.3/16", "10.77.0.4/16", "10.77.0.6/16"}));
    // 10.77.0.6 answers without MAC and printer name.
    auto peers =
        NetBed::StartResponder(R"({"slp": [)" + SlpJson("10.77.0.3") +
                               R"J(, {"from": "10.77.0.6", "attrs": "(printer-device-id=MDL:ZX SlpScan 300;)"}],)J" +
                               R"( "mdns": [{"from": "10.77.0.4", "name": "ZX MdnsBox 20"}]})");
    ASSERT_NE(peers, nullptr);

    // The global search object, as the exported interface uses it.
    searchDev.init(255, true, true);
    int total = 0;
    searchDev.SearchMFP(&total);
    // One SNMP agent at .2, two SLP devices at .3 and .6, and one mDNS device at .4.
    EXPECT_EQ(total, 4);
    std::vector<tagDevice> list(8);
    unsigned char cap = 8;
    ASSERT_EQ(searchDev.getDevicesList(list.data(), &cap), 0);
    ASSERT_EQ(cap, 4);
    std::map<std::string, tagDevice> found;
    for (int i = 0; i < cap; ++i)
        found[list[i].DeviceAddr] = list[i];

    ASSERT_EQ(found.count("10.77.0.2"), 1u);
    const tagDevice& snmp = found["10.77.0.2"];
    EXPECT_STREQ(snmp.DeviceName, "ZX SnmpBox");  // the table row's name for SNMP types
    EXPECT_EQ(snmp.PlatformType, 18);
    EXPECT_EQ(snmp.Capability, 1);
    EXPECT_EQ(snmp.ConnectType, 2);
    EXPECT_EQ(snmp.VID, 0);
    EXPECT_EQ(snmp.PID, 0);
    EXPECT_STREQ(snmp.DeviceMac, "");

    ASSERT_EQ(found.count("10.77.0.3"), 1u);
    const tagDevice& slp = found["10.77.0.3"];
    EXPECT_STREQ(slp.DeviceName, "ZX SlpScan 500");
    EXPECT_EQ(slp.PlatformType, 7);
    EXPECT_EQ(slp.ConnectType, 2);
    EXPECT_STREQ(slp.DeviceMac, "00:11:22:33:44:55");
    EXPECT_STREQ(slp.NetName, "Office");

    ASSERT_EQ(found.count("10.77.0.6"), 1u);
    EXPECT_STREQ(found["10.77.0.6"].DeviceName, "ZX SlpScan 300");
    EXPECT_STREQ(found["10.77.0.6"].DeviceMac, "");
    EXPECT_STREQ(found["10.77.0.6"].NetName, "");

    ASSERT_EQ(found.count("10.77.0.4"), 1u);
    EXPECT_STREQ(found["10.77.0.4"].DeviceName, "ZX MdnsBox 20");
    EXPECT_EQ(found["10.77.0.4"].PlatformType, 2);
    // Leaves the shared object with both kinds of search switched off.
    searchDev.init(255, false, false);
}

// Both replies come from one address, and which is taken is left open. The name and the type must
// belong to the same protocol, though: a mix of the two rows fails.
TEST_F(Discovery, DeviceAnsweringTwoProtocolsIsListedOnce)
{
    ASSERT_TRUE(NetBed::AddDeviceAddresses({"10.77.0.5/16"}));
    auto peers = NetBed::StartResponder(R"({"slp": [)" + SlpJson("10.77.0.5") +
                                        R"(], "mdns": [{"from": "10.77.0.5", "name": "ZX MdnsBox 20"}]})");
    ASSERT_NE(peers, nullptr);
    int total = 0;
    auto found = Search(255, nullptr, &total);
    EXPECT_EQ(total, 1);
    ASSERT_EQ(found.size(), 1u);
    ASSERT_EQ(found.count("10.77.0.5"), 1u);
    const tagDevice& d = found["10.77.0.5"];
    EXPECT_TRUE((d.PlatformType == 7 && strcmp(d.DeviceName, "ZX SlpScan 500") == 0) ||
                (d.PlatformType == 2 && strcmp(d.DeviceName, "ZX MdnsBox 20") == 0))
        << d.DeviceName << " type " << int(d.PlatformType);
}

TEST_F(Discovery, Ipv6LinkLocalSnmpThroughMulticast)
{
    // The agent listens on the device's end, but a link-local address is only usable with the
    // interface of the asking side, hence veth-h in the ready address and in the result.
    auto snmpd = NetBed::StartSnmpd("ZX SnmpBox", "udp6:161", "fe80::2%veth-h");
    ASSERT_NE(snmpd, nullptr);
    auto found = Search(18);
    ASSERT_EQ(found.size(), 1u);
    ASSERT_EQ(found.count("fe80::2%veth-h"), 1u) << found.begin()->first;
    EXPECT_EQ(found["fe80::2%veth-h"].PlatformType, 18);
    EXPECT_STREQ(found["fe80::2%veth-h"].DeviceName, "ZX SnmpBox");
}

TEST_F(Discovery, Ipv6LinkLocalSlpThroughMulticast)
{
    // The responder names its own interface, veth-d. The host receives the reply on veth-h, so
    // that is the scope expected in the found address.
    auto peers = NetBed::StartResponder(R"({"slp": [)" + SlpJson("fe80::2%veth-d") + "]}");
    ASSERT_NE(peers, nullptr);
    auto found = Search(7);
    ASSERT_EQ(found.size(), 1u);
    ASSERT_EQ(found.count("fe80::2%veth-h"), 1u) << found.begin()->first;
    EXPECT_STREQ(found["fe80::2%veth-h"].DeviceMac, "00:11:22:33:44:55");
    EXPECT_EQ(found["fe80::2%veth-h"].PlatformType, 7);
}

TEST_F(Discovery, SnmpTypeNineteenWithItsFilterOrAllTypes)
{
    auto snmpd = NetBed::StartSnmpd("ZX SnmpNine", "udp:161", NetBed::kDevV4);
    ASSERT_NE(snmpd, nullptr);
    // A filter of 18 must not let type 19 through, although both are found over SNMP.
    EXPECT_EQ(Search(18).size(), 0u);
    auto f19 = Search(19);
    ASSERT_EQ(f19.count("10.77.0.2"), 1u);
    EXPECT_EQ(f19["10.77.0.2"].PlatformType, 19);
    auto all = Search(255);
    ASSERT_EQ(all.count("10.77.0.2"), 1u);
    EXPECT_EQ(all["10.77.0.2"].PlatformType, 19);
}

TEST_F(Discovery, CommunityIsASetting)
{
    // The agent accepts only "scanners", so the search has to miss it until the setting is
    // changed; TearDown puts the default back.
    auto snmpd = NetBed::StartSnmpd("ZX SnmpBox", "udp:161", NetBed::kDevV4, "scanners");
    ASSERT_NE(snmpd, nullptr);
    EXPECT_EQ(Search(18).size(), 0u);  // snmpd ignores the default community
    ASSERT_TRUE(DiscoveryRequests::SetSnmpCommunity("scanners"));
    EXPECT_EQ(Search(18).count("10.77.0.2"), 1u);
}

TEST_F(Discovery, OverlappingSearchesRunOneAfterTheOther)
{
    ASSERT_TRUE(NetBed::AddDeviceAddresses({"10.77.0.3/16"}));
    auto peers = NetBed::StartResponder(R"({"slp": [)" + SlpJson("10.77.0.3") + "]}");
    ASSERT_NE(peers, nullptr);
    std::map<std::string, tagDevice> first;
    auto t0 = std::chrono::steady_clock::now();
    std::thread other([&] { first = Search(7); });
    auto second = Search(7);
    // Joined before first is read, since the other thread writes it, and before the clock is read,
    // so that the time covers both searches. One after the other they need more than 2 * 0.4 = 0.8
    // s.
    other.join();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(first.size(), 1u);
    EXPECT_EQ(second.size(), 1u);
    EXPECT_EQ(second.count("10.77.0.3"), 1u);
    // Two whole searches, one after the other.
    EXPECT_GT(seconds, 2 * NetBed::ShortestSearchSeconds(NetBed::ShortProbeWindows()));
}

TEST_F(Discovery, QuietNetworkReturnsInAboutTwoSeconds)
{
    // The protocol's own windows: two sends 500 ms apart, then 1 s of quiet.
    // The waits before the sends run on the search's clock (recorded here),
    // the quiet window is the sockets' real receive time-out.
    std::mutex mutex;
    std::vector<unsigned int> sleeps;
    NetProbeTiming timing;
    // Records the wait and returns at once, so the waits before the sends cost no real time. The
    // probe threads call it concurrently, hence the mutex.
    timing.clock.sleep = [&](unsigned int ms) {
        std::lock_guard<std::mutex> lock(mutex);
        sleeps.push_back(ms);
    };
    // One IPv4 and one IPv6 address on the host side: 3 + 2 threads (no
    // quiet window needed to count them).
    NetProbeTiming counting = timing;
    counting.recvTimeoutMs = 0;
    DeviceTestHooks::SetNetProbeTiming(counting);
    auto table = std::make_unique<NetResultsTable>();
    // The result is the number of threads started: three for the IPv4 address and two for the IPv6
    // one, which has no mDNS probe.
    EXPECT_EQ(NetDiscovery::Run(255, *table), 5);

    DeviceTestHooks::SetNetProbeTiming(timing);
    // The counting run went through the same recording clock, so its entries must go before the
    // search that is measured.
    sleeps.clear();
    double seconds = 0;
    int total = -1;
    auto found = Search(255, &seconds, &total);
    EXPECT_EQ(total, 0);
    EXPECT_TRUE(found.empty());
    // Each of the 5 threads waits 500 ms before each of its two sends.
    EXPECT_EQ(sleeps, std::vector<unsigned int>(10, 500));
    // Only the quiet window of about 1 s passes in real time.
    EXPECT_GT(seconds, 0.95);
    EXPECT_LT(seconds, 2.0);
    // Adds back the two skipped waits of 0.5 s. The threads wait side by side, so two of the ten
    // recorded waits count, not all: about 1 + 1 = 2 s for a real search.
    const double searchSeconds = seconds + 2 * 0.5;
    EXPECT_GT(searchSeconds, 1.9);
    EXPECT_LT(searchSeconds, 3.0);
}

TEST_F(Discovery, MdnsFilterOnIpv6OnlyHostSendsNothing)
{
    // Without its IPv4 address the host has only IPv6 left, where filter 4 has no probe to start:
    // Run reports 0 threads.
    ASSERT_TRUE(NetBed::DelHostAddress("10.77.0.1/16"));
    // The later tests of the process run in the same bed.
    struct Restore {
        // A destructor, so the address also comes back when a check leaves the test early.
        ~Restore() { EXPECT_TRUE(NetBed::AddHostAddress("10.77.0.1/16")); }
    } restore;
    auto table = std::make_unique<NetResultsTable>();
    EXPECT_EQ(NetDiscovery::Run(4, *table), 0);
    // Starts above the limit, so the check below can pass only if the search really stored its
    // time.
    double seconds = 10;
    EXPECT_TRUE(Search(4, &seconds).empty());
    EXPECT_LT(seconds, 0.5);
}

TEST_F(Discovery, MoreThan256Responders)
{
    std::vector<std::string> cidrs;
    std::string from;
    for (int i = 0; i < 300; ++i) {
        std::string a = "10.77." + std::to_string(1 + i / 200) + "." + std::to_string(1 + i % 200);
        cidrs.push_back(a + "/16");
        from += (from.empty() ? "\"" : ", \"") + a + "\"";
    }
    ASSERT_TRUE(NetBed::AddDeviceAddresses(cidrs));
    auto peers = NetBed::StartResponder(R"({"slp": [{"from": [)" + from + R"(], "attrs": ")" + kSlpAttrs +
                                        R"(", "gap_ms": 1}]})");
    ASSERT_NE(peers, nullptr);
    searchMFP s;
    s.init(7, false, true);
    int total = 0;
    s.SearchMFP(&total);
    EXPECT_EQ(total, 256);  // the results table holds 256 addresses
    std::vector<tagDevice> list(255);
    unsigned char cap = 255;
    s.getDevicesList(list.data(), &cap);
    // One fewer than the total: the capacity is an unsigned char, so a list cannot take all 256
    // entries in one call.
    EXPECT_EQ(cap, 255);
}

TEST_F(Discovery, ResponderThatKeepsReplyingIsCutOff)
{
    ASSERT_TRUE(NetBed::AddDeviceAddresses({"10.77.0.3/16"}));
    auto peers = NetBed::StartResponder(R"({"slp": [)" + SlpJson("10.77.0.3", R"(, "repeat_ms": 100)") + "]}");
    ASSERT_NE(peers, nullptr);
    // A deadline shorter than the usual short windows' but longer than
    // their quiet window: only the deadline can end this search.
    NetProbeTiming t = NetBed::ShortProbeWindows();
    // A reply every 100 ms never lets the 400 ms quiet window run out, so the search goes on until
    // 600 ms.
    t.listenDeadlineMs = 600;
    ASSERT_GT(t.listenDeadlineMs, t.recvTimeoutMs);
    DeviceTestHooks::SetNetProbeTiming(t);
    double seconds = 0;
    auto found = Search(7, &seconds);
    // The repeated replies still make a single entry.
    EXPECT_EQ(found.size(), 1u);
    // The sends, then listening up to the deadline although replies keep
    // coming every 100 ms.
    const double cutOff = (t.sends * t.sendDelayMs + t.listenDeadlineMs) / 1000.0;
    // The cut-off is (2 * 0 + 600) / 1000 = 0.6 s, so the accepted range is 0.55 s to 2.1 s; the
    // wide upper side allows for a slow machine.
    EXPECT_GT(seconds, cutOff - 0.05);
    EXPECT_LT(seconds, cutOff + 1.5);
}

TEST_F(Discovery, MalformedRepliesAreIgnored)
{
    ASSERT_TRUE(NetBed::AddDeviceAddresses(
        {"10.77.0.3/16", "10.77.0.6/16", "10.77.0.7/16", "10.77.0.8/16", "10.77.0.9/16", "10.77.0.10/16"}));
    // Raw replies hold bytes that JSON text cannot carry, so each byte is sent as two digits: 0x30
    // becomes "30". Taking c as unsigned keeps the index c >> 4 between 0 and 15 for bytes from
    // 0x80 up.
    auto hex = [](const std::string& s) {
        static const char d[] = "0123456789abcdef";
        std::string out;
        for (unsigned char c : s) {
            out.push_back(d[c >> 4]);
            out.push_back(d[c & 15]);
        }
        return out;
    };
    std::string zeros(40, '\0');
    std::string binary;
    // A fixed byte pattern, the same in each run: 0, 239, 222 and so on. The factor is odd, so
    // every 256 bytes in a row contain each byte value once.
    for (int i = 0; i < 4000; ++i)
        binary.push_back(static_cast<char>((i * 7919) & 0xFF));
    // The name would only appear after the 10240 bytes a reply is read to.
    std::string oversized = std::string(10236, 'x') + "MDL:ZX SlpScan;";
    // The explicit sizes keep the zero bytes inside the literals, where a plain C string would
    // end. The value's length is in BER's long form, 0x81 then 0x0a, not the single byte 0x0a.
    std::string snmpLongForm = std::string("\x30\x2a\x02\x01\x00\x04\x06tarnow\xa2\x1d", 15) +
                               std::string("\x06\x08\x2b\x06\x01\x02\x01\x01\x01\x00\x04\x81\x0aZX SnmpBox", 22);
    // One good reply among five bad ones: a tag with nothing after it, the byte pattern, a name
    // starting just past the limit (10236 + 4 = 10240), an mDNS name that is not in the table, and
    // the long-form SNMP reply.
    std::string json = R"({"slp": [)" + SlpJson("10.77.0.3") + R"(], "raw": [)" +
                       R"({"port": 427, "from": "10.77.0.6", "hex": ")" + hex(zeros + "xxMDL:") + R"("},)" +
                       R"({"port": 427, "from": "10.77.0.7", "hex": ")" + hex(binary) + R"("},)" +
                       R"({"port": 427, "from": "10.77.0.8", "hex": ")" + hex(oversized) + R"("},)" +
                       R"({"port": 5353, "from": "10.77.0.9", "hex": ")" +
                       hex(zeros + "1284STRID 1 \"" + std::string(40, 'a') + "\"") + R"("},)" +
                       R"({"port": 161, "from": "10.77.0.10", "hex": ")" + hex(snmpLongForm) + R"("}]})";
    auto peers = NetBed::StartResponder(json);
    ASSERT_NE(peers, nullptr);
    auto found = Search(255);
    // Only the good SLP device may remain, which also shows that the bad replies did not end the
    // search early.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found.count("10.77.0.3"), 1u);
}

}  // namespace
