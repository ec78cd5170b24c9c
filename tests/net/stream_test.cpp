// TCP stream against scripted devices in the test network.
#include "CNetworkStream.h"
#include "DeviceInfoEntry.h"
#include "DeviceTestHooks.h"
#include "NetBed.h"
#include "ScanUtil.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

const DeviceInfoEntry kTable[] = {
    {"ZX SlpScan", 0x2F5A, 0x0101, 7, 7, 1, 0},
    {"ZX SnmpBox", 0, 0x00FF, 18, 1, 1, 0},
    {"", 0, 0, 0, 0, 0, 0},
};

const char kMac[] = "00:11:22:33:44:55";
const std::string kAttrs =
    std::string("(printer-device-id=MFG:Zarnel;MDL:ZX SlpScan 500;),(x-mac-addr=") + kMac + "),(printer-name=Office)";

tagDevice Device(const char* addr, int type, const char* mac = "")
{
    tagDevice d;
    memset(&d, 0, sizeof(d));
    strcpy(d.DeviceAddr, addr);
    strcpy(d.DeviceMac, mac);
    d.PlatformType = static_cast<uint8_t>(type);
    d.ConnectType = 2;
    return d;
}

std::string Tcp(const std::string& addr, int port, const std::string& mode, const std::string& hex = "", int after = 0)
{
    return R"({"addr": ")" + addr + R"(", "port": )" + std::to_string(port) + R"(, "mode": ")" + mode +
           R"(", "hex": ")" + hex + R"(", "after": )" + std::to_string(after) + "}";
}

class Stream : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(NetBed::DevicePid(), 0) << "must run inside tests/net/netbed";
        SetDeviceInfoTable(kTable);
        // The default action of SIGPIPE ends the process: a send on a closed
        // connection must not raise it.
        signal(SIGPIPE, SIG_DFL);
    }
    void TearDown() override
    {
        SetDeviceInfoTable(nullptr);
        DeviceTestHooks::SetNetProbeTiming(NetProbeTiming());
    }

    // Replaces the stream's waits: sleeps are recorded and only advance the
    // clock, so retry series cost no real time.
    void FakeTime(CNetworkStream& s)
    {
        s.SetClock({[this](unsigned int ms) {
                        sleeps.push_back(ms);
                        offset += ms;
                    },
                    [this] { return GetTickCount() + offset.load(); }});
    }

    // Starts a scripted peer on the scan port of the device address (mode:
    // its behaviour, see responder.py) and opens s on it (use with
    // ASSERT_NO_FATAL_FAILURE).
    void OpenOnPeer(CNetworkStream& s, const std::string& mode, const std::string& hex = "", int after = 0)
    {
        peer = NetBed::StartResponder(R"({"tcp": [)" + Tcp(NetBed::kDevV4, 9200, mode, hex, after) + "]}");
        ASSERT_NE(peer, nullptr);
        tagDevice d = Device(NetBed::kDevV4, 7);
        ASSERT_EQ(s.Open(&d), 0u);
    }

    static double Since(std::chrono::steady_clock::time_point t0)
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }

    std::vector<unsigned int> sleeps;
    std::atomic<uint64_t> offset{0};
    std::unique_ptr<NetBedProcess> peer;
};

TEST_F(Stream, PeerClosingDuringReadGivesShortCount)
{
    auto dev =
        NetBed::StartResponder(R"({"tcp": [)" + Tcp(NetBed::kDevV4, 9200, "send_close", "00112233445566778899") + "]}");
    ASSERT_NE(dev, nullptr);
    tagDevice d = Device(NetBed::kDevV4, 7);
    char buf[36];

    CNetworkStream a;
    ASSERT_EQ(a.Open(&d), 0u);
    unsigned int count = 0;
    EXPECT_EQ(a.Read(buf, 36, &count), 0u);
    EXPECT_EQ(count, 10u);
    EXPECT_EQ(memcmp(buf, "\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99", 10), 0);
    a.Close();

    CNetworkStream b;
    ASSERT_EQ(b.Open(&d), 0u);
    EXPECT_EQ(b.Read(buf, 36), 2u);
    b.Close();

    CNetworkStream c;  // a NULL count is allowed
    ASSERT_EQ(c.Open(&d), 0u);
    EXPECT_EQ(c.Read(buf, 36, nullptr), 0u);
}

TEST_F(Stream, ExactExchange)
{
    CNetworkStream s;
    ASSERT_NO_FATAL_FAILURE(OpenOnPeer(s, "close_after", "0102030405060708", 5));
    char out[5] = {'h', 'e', 'l', 'l', 'o'};
    unsigned int count = 0;
    EXPECT_EQ(s.Write(out, 5, &count), 0u);
    EXPECT_EQ(count, 5u);
    char in[8];
    EXPECT_EQ(s.Read(in, 8), 0u);
    EXPECT_EQ(memcmp(in, "\x01\x02\x03\x04\x05\x06\x07\x08", 8), 0);
    EXPECT_TRUE(s.HasPeerAddress());
    EXPECT_EQ(s.PeerAddress().ss_family, AF_INET);
}

TEST_F(Stream, ReadsOfEverySizeGiveTheBytesInOrder)
{
    // Small reads are served from what an earlier receive brought in, large
    // ones straight from the socket: mixed sizes must still give every byte
    // once and in order, and the peer's close ends the last read short.
    const unsigned int total = 5000000;
    CNetworkStream s;
    ASSERT_NO_FATAL_FAILURE(OpenOnPeer(s, "pattern", "", static_cast<int>(total)));
    const unsigned int sizes[] = {1, 65536, 7, 1048576, 300000, 1048577, 100000, 262144, 1048575, 3};
    std::vector<char> got;
    std::vector<char> buf(1048577);
    for (size_t i = 0;; ++i) {
        const unsigned int want = sizes[i % (sizeof(sizes) / sizeof(sizes[0]))];
        unsigned int count = 0;
        ASSERT_EQ(s.Read(buf.data(), want, &count), 0u);
        got.insert(got.end(), buf.begin(), buf.begin() + count);
        if (count < want)
            break;
    }
    ASSERT_EQ(got.size(), total);
    for (unsigned int i = 0; i < total; ++i)
        ASSERT_EQ(static_cast<unsigned char>(got[i]), (i * 7) % 251) << "byte " << i;
}

TEST_F(Stream, DeviceThatAcceptsAndCloses)
{
    CNetworkStream s;
    ASSERT_NO_FATAL_FAILURE(OpenOnPeer(s, "accept_close"));
    char buf[16];
    unsigned int count = 99;
    EXPECT_EQ(s.Read(buf, 16, &count), 0u);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(s.Read(buf, 16), 2u);
}

TEST_F(Stream, SilentPeerTimesOut)
{
    CNetworkStream s;
    ASSERT_NO_FATAL_FAILURE(OpenOnPeer(s, "silent"));
    EXPECT_EQ(s.SetMFPTimeOut(2), 0u);
    char buf[4];
    unsigned int count = 1234;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(s.Read(buf, 4, &count), 1u);
    double seconds = Since(t0);
    EXPECT_EQ(count, 1234u);  // not set on failure
    EXPECT_GT(seconds, 1.8);
    EXPECT_LT(seconds, 3.0);
}

TEST_F(Stream, TricklingPeerCannotHoldAReadBeyondTheTimeOut)
{
    // One byte every 300 ms: every single receive succeeds, the whole read
    // of 100 bytes would take 30 s. The read's deadline runs on the stream's
    // clock, which here moves a whole second at each reading: the read ends
    // after its first byte, without waiting out the second of real time.
    CNetworkStream s;
    ASSERT_NO_FATAL_FAILURE(OpenOnPeer(s, "trickle", "5a", 300));
    std::atomic<int> readings{0};
    s.SetClock({nullptr, [&readings] { return 1000u * static_cast<uint64_t>(++readings); }});
    EXPECT_EQ(s.SetMFPTimeOut(1), 0u);
    char buf[100];
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(s.Read(buf, 100), 1u);
    double seconds = Since(t0);
    // The deadline was taken, a byte came, and the clock said it had passed.
    EXPECT_EQ(readings.load(), 2);
    EXPECT_LT(seconds, 0.9);
}

TEST_F(Stream, WriteAfterPeerClosedFailsAndProcessSurvives)
{
    CNetworkStream s;
    ASSERT_NO_FATAL_FAILURE(OpenOnPeer(s, "accept_close"));
    std::vector<char> block(65536, 'x');
    unsigned int r = 0;
    // The first sends may still be taken by the kernel; once the peer's
    // reset has arrived every send fails.
    for (int i = 0; i < 100 && r == 0; ++i) {
        unsigned int count = 0;
        r = s.Write(block.data(), static_cast<unsigned int>(block.size()), &count);
        if (r == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(r, 1u);
    EXPECT_EQ(s.Write(block.data(), 16), 1u);
}

TEST_F(Stream, ConnectAttemptsFollowThePlan)
{
    struct Case {
        unsigned int ms;
        std::vector<unsigned int> sleeps;
    };
    const Case cases[] = {
        {12000, std::vector<unsigned int>(11, 1000)},  // 12 attempts, 1 s apart
        {1000, {500}},                                 // 2 attempts, 500 ms apart
        {2500, {1000, 1000}},                          // 3 attempts
    };
    sockaddr_in a;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_port = htons(9300);  // nothing listens: every attempt is refused at once
    inet_pton(AF_INET, NetBed::kDevV4, &a.sin_addr);
    for (const auto& c : cases) {
        CNetworkStream s;
        FakeTime(s);
        sleeps.clear();
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(s.socket_connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a), c.ms), -1);
        EXPECT_LT(Since(t0), 1.0);
        EXPECT_EQ(sleeps, c.sleeps) << c.ms;
        close(fd);
    }
}

TEST_F(Stream, LinkLocalAddressWithoutScopeConnectsThroughScopeWalk)
{
    auto dev = NetBed::StartResponder(R"({"tcp": [)" + Tcp("fe80::2%veth-d", 9200, "sink") + "]}");
    ASSERT_NE(dev, nullptr);
    tagDevice d = Device("fe80::2", 7);
    CNetworkStream s;
    FakeTime(s);
    ASSERT_EQ(s.Open(&d), 0u);
    // Twelve attempts without a scope fail first, then the walk connects.
    EXPECT_EQ(sleeps, std::vector<unsigned int>(11, 1000));
    ASSERT_TRUE(s.HasPeerAddress());
    ASSERT_EQ(s.PeerAddress().ss_family, AF_INET6);
    const auto& a6 = reinterpret_cast<const sockaddr_in6&>(s.PeerAddress());
    EXPECT_EQ(a6.sin6_scope_id, if_nametoindex(NetBed::kHostIf));
    EXPECT_EQ(s.PeerAddressLength(), 28u);
    EXPECT_STREQ(d.DeviceAddr, "fe80::2");  // the record keeps its text
    char out[3] = {'a', 'b', 'c'};
    EXPECT_EQ(s.Write(out, 3), 0u);
}

TEST_F(Stream, MovedDeviceIsFoundByItsMac)
{
    // The old address refuses (nothing listens there any more); the device
    // now answers discovery and its scan port at the new address.
    ASSERT_TRUE(NetBed::AddDeviceAddresses({"10.77.0.7/16", "10.77.0.8/16"}));
    auto dev = NetBed::StartResponder(R"({"slp": [{"from": "10.77.0.8", "attrs": ")" + kAttrs + R"("}], "tcp": [)" +
                                      Tcp("10.77.0.8", 9200, "sink") + "]}");
    ASSERT_NE(dev, nullptr);
    tagDevice d = Device("10.77.0.7", 7, kMac);
    CNetworkStream s;
    FakeTime(s);
    DeviceTestHooks::SetNetProbeTiming(NetBed::ShortProbeWindows());
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(s.Open(&d), 0u);
    EXPECT_STREQ(d.DeviceAddr, "10.77.0.8");
    // One real network search.
    EXPECT_GT(Since(t0), NetBed::ShortestSearchSeconds(NetBed::ShortProbeWindows()) - 0.05);
    const auto& a4 = reinterpret_cast<const sockaddr_in&>(s.PeerAddress());
    char text[INET_ADDRSTRLEN];
    EXPECT_STREQ(inet_ntop(AF_INET, &a4.sin_addr, text, sizeof(text)), "10.77.0.8");
}

TEST_F(Stream, DeviceWithoutMacOrOtherMacIsNotRediscovered)
{
    ASSERT_TRUE(NetBed::AddDeviceAddresses({"10.77.0.7/16", "10.77.0.8/16"}));
    auto dev = NetBed::StartResponder(R"({"slp": [{"from": "10.77.0.8", "attrs": ")" + kAttrs + R"("}], "tcp": [)" +
                                      Tcp("10.77.0.8", 9200, "sink") + "]}");
    ASSERT_NE(dev, nullptr);
    {
        tagDevice d = Device("10.77.0.7", 7);
        CNetworkStream s;
        FakeTime(s);
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(s.Open(&d), 1u);
        EXPECT_LT(Since(t0), 1.0);  // no search was run
        EXPECT_STREQ(d.DeviceAddr, "10.77.0.7");
    }
    {
        // A search runs and finds only another MAC.
        DeviceTestHooks::SetNetProbeTiming(NetBed::ShortProbeWindows());
        tagDevice d = Device("10.77.0.7", 7, "00:11:22:33:44:5A");
        CNetworkStream s;
        FakeTime(s);
        EXPECT_EQ(s.Open(&d), 1u);
        EXPECT_STREQ(d.DeviceAddr, "10.77.0.7");
    }
}

TEST_F(Stream, OtherPlatformTypesUsePort23010WithoutRediscovery)
{
    ASSERT_TRUE(NetBed::AddDeviceAddresses({"10.77.0.8/16"}));
    auto dev = NetBed::StartResponder(R"({"slp": [{"from": "10.77.0.8", "attrs": ")" + kAttrs + R"("}], "tcp": [)" +
                                      Tcp(NetBed::kDevV4, 23010, "sink") + "]}");
    ASSERT_NE(dev, nullptr);
    tagDevice d = Device(NetBed::kDevV4, 18);
    CNetworkStream s;
    ASSERT_EQ(s.Open(&d), 0u);
    s.Close();

    tagDevice gone = Device("10.77.0.8", 18, kMac);  // nothing on 23010 there
    CNetworkStream t;
    FakeTime(t);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(t.Open(&gone), 1u);
    EXPECT_LT(Since(t0), 1.0);
    EXPECT_STREQ(gone.DeviceAddr, "10.77.0.8");
}

TEST_F(Stream, HostNameIsResolved)
{
    // A listener of the test's own on the loopback of its private network.
    int l = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(l, 0);
    sockaddr_in a;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_port = htons(9200);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(l, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    ASSERT_EQ(listen(l, 4), 0);
    CNetworkStream s;
    FakeTime(s);  // "localhost" may resolve to ::1 first, which refuses
    int fd = s.tcp_connect("localhost", "9200");
    EXPECT_GE(fd, 0);
    EXPECT_TRUE(s.HasPeerAddress());
    EXPECT_EQ(s.PeerAddress().ss_family, AF_INET);
    if (fd >= 0)
        close(fd);
    close(l);
}

TEST_F(Stream, UnknownHostNameFailsAfterThreeResolutions)
{
    CNetworkStream s;
    FakeTime(s);
    EXPECT_EQ(s.tcp_connect("no-such-host.invalid", "9200"), -1);
    EXPECT_EQ(sleeps, (std::vector<unsigned int>{1000, 2000}));
    EXPECT_FALSE(s.HasPeerAddress());
}

TEST_F(Stream, DeviceNameByUnicastSlp)
{
    auto dev = NetBed::StartResponder(R"({"slp": [{"from": "10.77.0.2", "attrs": ")" + kAttrs + R"("}], "tcp": [)" +
                                      Tcp(NetBed::kDevV4, 9200, "sink") + "]}");
    ASSERT_NE(dev, nullptr);
    tagDevice d = Device(NetBed::kDevV4, 7);
    CNetworkStream s;
    ASSERT_EQ(s.Open(&d), 0u);

    tagDevice q;
    memset(&q, 0, sizeof(q));
    strcpy(q.DeviceAddr, NetBed::kDevV4);
    EXPECT_EQ(s.GetDeviceName(&q), 1);
    EXPECT_STREQ(q.DeviceName, "ZX SlpScan 500");

    // A name that is not numeric is not resolved: the kept peer is asked.
    tagDevice byName;
    memset(&byName, 0, sizeof(byName));
    strcpy(byName.DeviceAddr, "scanner.example");
    EXPECT_EQ(s.GetDeviceName(&byName), 1);
    EXPECT_STREQ(byName.DeviceName, "ZX SlpScan 500");
}

TEST_F(Stream, DeviceNameWithoutAnswer)
{
    CNetworkStream s;  // never connected: no kept peer
    tagDevice q;
    memset(&q, 0, sizeof(q));
    strcpy(q.DeviceName, "keep");
    strcpy(q.DeviceAddr, "scanner.example");
    EXPECT_EQ(s.GetDeviceName(&q), 0);
    strcpy(q.DeviceAddr, NetBed::kDevV4);  // nobody answers SLP there
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(s.GetDeviceName(&q), 0);
    EXPECT_LT(Since(t0), 2.0);
    EXPECT_STREQ(q.DeviceName, "keep");
}

}  // namespace
