// The network side of the printer threads against a fake SNMP agent on the
// loopback interface of the test's own network namespace.
#include "PrinterThreads.h"
#include "ProcessRunner.h"
#include "TempDir.h"

#include "JobState.h"
#include "PjlLines.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The expected requests byte for byte, compared with what SnmpRequests builds and with what the
// fake agent receives.
const Bytes kKeepAlive = {0x30, 0x2B, 0x02, 0x01, 0x00, 0x04, 0x06, 't',  'a',  'r',  'n',  'o',  'w',  0xA3, 0x1E,
                          0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x30, 0x13, 0x30, 0x11, 0x06, 0x0C,
                          0x2B, 0x06, 0x01, 0x04, 0x01, 0x81, 0xC0, 0x68, 0x01, 0x01, 0x04, 0x0D, 0x02, 0x01, 0x01};
// At index 13 this request has 0xA0 where the keep-alive has 0xA3; the fake agent tells the two
// apart by that byte.
const Bytes kStatus = {0x30, 0x2B, 0x02, 0x01, 0x00, 0x04, 0x06, 't',  'a',  'r',  'n',  'o',  'w',  0xA0, 0x1E,
                       0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x30, 0x13, 0x30, 0x11, 0x06, 0x0D,
                       0x2B, 0x06, 0x01, 0x04, 0x01, 0x81, 0xC0, 0x68, 0x01, 0x01, 0x03, 0x10, 0x02, 0x05, 0x00};

// GetResponse to the status request carrying the given status block.
Bytes Response(const std::string& block, uint8_t requestId = 0)
{
    // The message is built from the inside out, because each layer begins with the length of what
    // it holds. A 60-byte block gives lengths of 77, 79, 81, 90 and 103 from the varbind to the
    // body. A length takes a single byte here, which BER allows up to 127, so a much longer block
    // would need another encoding.
    Bytes oid = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x81, 0xC0, 0x68, 0x01, 0x01, 0x03, 0x10, 0x02};
    Bytes varbind = {0x06, static_cast<uint8_t>(oid.size())};
    varbind.insert(varbind.end(), oid.begin(), oid.end());
    varbind.push_back(0x04);
    varbind.push_back(static_cast<uint8_t>(block.size()));
    varbind.insert(varbind.end(), block.begin(), block.end());
    Bytes bindSeq = {0x30, static_cast<uint8_t>(varbind.size())};
    bindSeq.insert(bindSeq.end(), varbind.begin(), varbind.end());
    Bytes list = {0x30, static_cast<uint8_t>(bindSeq.size())};
    list.insert(list.end(), bindSeq.begin(), bindSeq.end());
    // The request ID is a parameter so that a test can send a reply that is sound except for
    // answering another request.
    Bytes pdu = {0x02, 0x01, requestId, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00};
    pdu.insert(pdu.end(), list.begin(), list.end());
    Bytes pduTlv = {0xA2, static_cast<uint8_t>(pdu.size())};
    pduTlv.insert(pduTlv.end(), pdu.begin(), pdu.end());
    Bytes body = {0x02, 0x01, 0x00, 0x04, 0x06, 't', 'a', 'r', 'n', 'o', 'w'};
    body.insert(body.end(), pduTlv.begin(), pduTlv.end());
    Bytes message = {0x30, static_cast<uint8_t>(body.size())};
    message.insert(message.end(), body.begin(), body.end());
    return message;
}

std::string Block(uint8_t status, const std::string& host)
{
    // The block is 60 bytes with the status first and the host from index 4, as StatusBlockCancels
    // reads it. The size stays 60 as long as the host has at most 56 characters.
    std::string block(60, '\0');
    block[0] = static_cast<char>(status);
    block.replace(4, host.size(), host);
    return block;
}

// A fake SNMP agent on 127.0.0.1:161: records requests, answers status
// requests with the block it is given.
class FakeAgent {
public:
    FakeAgent()
    {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(161);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Binding fails if the port is taken or the process may not use it. The result is kept for
        // the tests to assert, since a constructor cannot use ASSERT_TRUE.
        bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        // Without this 100 ms limit recvfrom could block for good, Serve would not see stop_, and
        // the join in the destructor would hang.
        timeval timeout = {0, 100000};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        thread_ = std::thread([this] { Serve(); });
    }
    ~FakeAgent()
    {
        // The order matters: the thread is told to stop and joined before the socket it reads from
        // is closed.
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    bool bound() const { return bound_; }
    void Answer(const Bytes& reply)
    {
        // The reply is read by the serving thread under the same lock. It stays in place for later
        // status requests until another one is set.
        std::lock_guard<std::mutex> lock(mutex_);
        reply_ = reply;
    }
    std::vector<Bytes> Requests()
    {
        // A copy is returned, so the caller can walk through it while the agent goes on recording.
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

private:
    void Serve()
    {
        while (!stop_) {
            uint8_t buffer[1500];
            sockaddr_in from = {};
            socklen_t fromLength = sizeof from;
            ssize_t got = recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
            // A timeout lands here as -1 and leads back to the test of stop_.
            if (got <= 0)
                continue;
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.emplace_back(buffer, buffer + got);
            // Until a reply has been set, status requests are recorded but left unanswered.
            if (buffer[13] == 0xA0 && !reply_.empty()) {
                sendto(fd_, reply_.data(), reply_.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
            } else if (buffer[13] == 0xA3) {
                buffer[13] = 0xA2;  // the SetRequest answered as it came
                sendto(fd_, buffer, static_cast<size_t>(got), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
            }
        }
    }
    int fd_ = -1;
    bool bound_ = false;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    Bytes reply_;
    std::vector<Bytes> requests_;
    std::thread thread_;
};

PrinterThreads::Timing Fast()
{
    // The cycle counts keep their defaults, so a network status query comes after five cycles of
    // 20 ms, about every 100 ms.
    PrinterThreads::Timing timing;
    timing.usbKeepAliveCycleMs = 10;
    timing.netKeepAliveMs = 100;
    timing.statusCycleMs = 20;
    return timing;
}

cancel_query_arg Record(const std::string& uri, const std::string& owner)
{
    // Clearing the record first leaves the fields not set below at zero; snprintf cuts an overlong
    // text and still ends it with a NUL.
    cancel_query_arg record = {};
    snprintf(record.uri, sizeof record.uri, "%s", uri.c_str());
    record.jobid = 42;
    snprintf(record.jobowner, sizeof record.jobowner, "%s", owner.c_str());
    return record;
}

}  // namespace

TEST(SnmpRequests, BytesOfBothRequests)
{
    SnmpRequests requests;
    EXPECT_EQ(kKeepAlive, requests.KeepAlive());
    EXPECT_EQ(kStatus, requests.Status());
    ASSERT_EQ(45u, requests.KeepAlive().size());
    ASSERT_EQ(45u, requests.Status().size());

    std::string value;
    Bytes good = Response(Block(0x86, "host"));
    EXPECT_TRUE(requests.ParseStatusReply(good.data(), good.size(), value));
    EXPECT_EQ(Block(0x86, "host"), value);
    // This reply differs from the accepted one in its request ID alone.
    Bytes otherId = Response(Block(0x86, "host"), 7);
    EXPECT_FALSE(requests.ParseStatusReply(otherId.data(), otherId.size(), value));
    // Each shorter piece of a good reply, from 0 bytes up to one less than the whole, has to be
    // refused, so a truncated datagram cannot pass as a status.
    for (size_t cut = 0; cut < good.size(); ++cut)
        EXPECT_FALSE(requests.ParseStatusReply(good.data(), cut, value)) << cut;
    Bytes wrongOid = good;
    // Index 40 lies inside the OID, which Response places at 30 to 42: the byte 0x03 becomes 0x02.
    // The lengths stay right, so the refusal must come from comparing the OID.
    wrongOid[40] ^= 1;
    EXPECT_FALSE(requests.ParseStatusReply(wrongOid.data(), wrongOid.size(), value));
}

TEST(PrinterThreads, StatusBlockDecidesTheCancel)
{
    EXPECT_TRUE(PrinterThreads::StatusBlockCancels(Block(0x06, "MyHost"), "myhost"));
    // The value is 66 bytes long, so the block has to be taken from its end; the owner is also
    // just a part of the name found there.
    EXPECT_TRUE(PrinterThreads::StatusBlockCancels("prefix" + Block(0x86, "myhost.lan"), "myhost"));
    EXPECT_FALSE(PrinterThreads::StatusBlockCancels(Block(0x86, "otherhost"), "myhost"));
    EXPECT_FALSE(PrinterThreads::StatusBlockCancels(Block(0x05, "myhost"), "myhost"));
    // Dropping one byte leaves 59, too few for a block, so the answer is false before the status
    // is looked at.
    EXPECT_FALSE(PrinterThreads::StatusBlockCancels(Block(0x86, "myhost").substr(1), "myhost"));
}

TEST(PrinterThreads, NetworkKeepAliveUntilTheJobEnds)
{
    FakeAgent agent;
    ASSERT_TRUE(agent.bound()) << "needs its own network namespace (ISOLATE)";
    using Clock = std::chrono::steady_clock;
    // The wait gives up after 30 seconds without failing; the assertion on the number of requests
    // reports that case.
    auto waitForRequests = [&](size_t count) {
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (agent.Requests().size() < count && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    // A request every 100 ms while the job runs, however slowly the thread
    // runs: never more than one per period of the time that passed.
    g_jobState.Reset();
    PrinterThreads threads(Fast(), SnmpClient());
    const auto start = Clock::now();
    std::thread keepAlive([&] { threads.dummy_send_tread("socket://127.0.0.1:9100"); });
    waitForRequests(3);
    g_jobState.g_bdummyEnd = 1;
    keepAlive.join();
    const double periods = std::chrono::duration<double, std::milli>(Clock::now() - start).count() / 100;
    std::vector<Bytes> requests = agent.Requests();
    ASSERT_GE(requests.size(), 3u);
    // The extra 1 stands for the request sent at the start, before the first pause. After 250 ms
    // the bound is 3.5, which fits requests at 0, 100 and 200 ms.
    EXPECT_LE(static_cast<double>(requests.size()), periods + 1);
    for (const Bytes& request : requests)
        EXPECT_EQ(kKeepAlive, request);

    // The end of the job ends the thread in its pause: with a period of two
    // minutes, a thread that slept its period out would take that long.
    g_jobState.Reset();
    PrinterThreads::Timing twoMinutes = Fast();
    twoMinutes.netKeepAliveMs = 120000;
    PrinterThreads slow(twoMinutes, SnmpClient());
    // The agent keeps the requests of the first part, so the new one is counted from here.
    const size_t before = agent.Requests().size();
    std::thread slowKeepAlive([&] { slow.dummy_send_tread("socket://127.0.0.1:9100"); });
    // Once a request has arrived, the thread has its two-minute pause ahead of it, which is the
    // state this part is about.
    waitForRequests(before + 1);
    g_jobState.g_bdummyEnd = 1;
    const auto stopped = Clock::now();
    slowKeepAlive.join();
    // The limit lies far below the 120 seconds of a full pause, yet leaves a slow machine plenty
    // of room.
    EXPECT_LT(Clock::now() - stopped, std::chrono::seconds(30));

    // A cancelled job ends the thread by itself.
    g_jobState.Reset();
    g_jobState.job_canceled = 1;
    // The call runs on the test's own thread and returns after one request and one pause of 100
    // ms. The loop itself must have raised g_bdummyEnd, since the reset cleared it.
    threads.dummy_send_tread("socket://127.0.0.1:9100");
    EXPECT_EQ(1, g_jobState.g_bdummyEnd.load());
    // No host: nothing is sent.
    g_jobState.Reset();
    // The end flag is clear, so the call returns because no host is found in the URI, not because
    // the job has ended.
    threads.dummy_send_tread("file:///dev/null");
}

TEST(PrinterThreads, NetworkStatusCancelsOnlyThisHostsJob)
{
    FakeAgent agent;
    ASSERT_TRUE(agent.bound());
    // Answers come at once; a reply that does not count is waited past for
    // half a second instead of the shipped two.
    PrinterThreads threads(Fast(), SnmpClient(SnmpRequests(), "161", 500));
    struct Case {
        std::string block;
        bool cancels;
    } cases[] = {
        {Block(0x86, "zarnel-host"), true},
        {Block(0x06, "ZARNEL-HOST"), true},
        {Block(0x06, "another-host"), false},
        {Block(0x00, "zarnel-host"), false},
    };
    for (const Case& c : cases) {
        // job_canceled stays 1 after a case that cancels, so it has to be cleared before the next.
        g_jobState.Reset();
        agent.Answer(Response(c.block));
        cancel_query_arg record = Record("socket://127.0.0.1:9100", "zarnel-host");
        // A cancel ends the thread at once; the limit only ends the cases
        // that do not cancel, and never cuts a slow run short of its cancel.
        threads.Printer_cancle_query_tread(record, c.cancels ? 60000 : 600);
        // The message leaves out the first four bytes, the status and three NULs, and prints from
        // the host name on.
        EXPECT_EQ(c.cancels ? 1 : 0, g_jobState.job_canceled.load()) << c.block.substr(4);
    }
    for (const Bytes& request : agent.Requests())
        EXPECT_EQ(kStatus, request);
    // A reply with another request id does not count.
    g_jobState.Reset();
    agent.Answer(Response(Block(0x86, "zarnel-host"), 9));
    cancel_query_arg record = Record("socket://127.0.0.1:9100", "zarnel-host");
    // The limit is tested between cycles: the query sent after about 100 ms still waits out its
    // half second, and the loop ends after that.
    threads.Printer_cancle_query_tread(record, 300);
    EXPECT_EQ(0, g_jobState.job_canceled.load());
}

// An independent decoder: net-snmp's agent takes both requests. Its pass
// script records the SET and answers the GET of the status OID.
TEST(PrinterThreads, RealSnmpAgentDecodesBothRequests)
{
    TempDir dir("snmpd");
    const std::string base = dir.path();
    const std::string script = base + "/pass.sh", log = base + "/pass.log", conf = base + "/snmpd.conf";
    // The text is 60 characters long, the size of a real status block, and can be echoed by a
    // shell script without quoting.
    const std::string block = "S" + std::string(59, 'x');
    {
        FILE* f = fopen(script.c_str(), "w");
        ASSERT_NE(nullptr, f);
        // The script logs its arguments on each call. For a GET of the status OID it prints the
        // three lines the pass protocol expects: OID, type and value. Other calls get no output.
        fprintf(f,
                "#!/bin/sh\necho \"$*\" >> %s\nif [ \"$1\" = -g ] && [ \"$2\" = .1.3.6.1.4.1.24680.1.1.3.16.2 ]; then\n"
                "  echo \"$2\"; echo string; echo %s\nfi\nexit 0\n",
                log.c_str(), block.c_str());
        fclose(f);
        chmod(script.c_str(), 0755);
        f = fopen(conf.c_str(), "w");
        ASSERT_NE(nullptr, f);
        // The community has to equal the one in the requests, or the agent would drop them. The
        // pass line hands the whole subtree to the script, which covers the OIDs of both requests.
        fprintf(f, "agentAddress udp:127.0.0.1:161\nrwcommunity tarnow 127.0.0.1\npass .1.3.6.1.4.1.24680.1.1 %s\n",
                script.c_str());
        fclose(f);
    }
    ProcessSpec snmpd;
    // With -f the agent stays in the foreground, so the process started here is the agent itself.
    // -C together with -c restricts it to this configuration file, whatever the machine has
    // installed.
    snmpd.argv = {"/usr/sbin/snmpd", "-f", "-Lf", base + "/snmpd.log", "-C", "-c", conf};
    // The persistent files go into the temporary directory as well, and the empty MIBS keeps the
    // agent from loading MIB modules.
    snmpd.env = {{"PATH", "/usr/bin:/bin"}, {"SNMP_PERSISTENT_DIR", base}, {"MIBS", ""}};
    snmpd.timeout = std::chrono::milliseconds(0);
    ProcessRunner agent;
    ASSERT_TRUE(agent.Start(snmpd)) << agent.LastError();
    SnmpClient client;
    std::string value;
    int count = 0;
    bool answered = false;
    // The agent needs a moment to open its port, so the query is repeated up to 30 times, with 100
    // ms between tries.
    for (int i = 0; i < 30 && !answered; ++i) {
        answered = client.QueryStatusToNet("127.0.0.1", value, count);
        if (!answered)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(answered) << "snmpd (net-snmp) is needed";
    // The value must be the bare block, without any of the encoding around it.
    EXPECT_EQ(block, value);
    EXPECT_GT(count, 60);
    EXPECT_EQ(0, client.SenddummyCmdToNet("127.0.0.1"));
    // The agent is stopped before the log is read, so the script no longer writes to it.
    agent.Stop(SIGTERM, std::chrono::seconds(10));
    FILE* f = fopen(log.c_str(), "r");
    ASSERT_NE(nullptr, f);
    char text[4096] = {};
    // One byte less than the buffer is read; the exact length then goes into the string.
    size_t got = fread(text, 1, sizeof text - 1, f);
    fclose(f);
    std::string calls(text, got);
    EXPECT_NE(std::string::npos, calls.find("-g .1.3.6.1.4.1.24680.1.1.3.16.2")) << calls;
    // The script is handed the SET as OID, type and value, so this line shows that net-snmp
    // decoded the keep-alive request as an integer 1.
    EXPECT_NE(std::string::npos, calls.find("-s .1.3.6.1.4.1.24680.1.1.4.13 integer 1")) << calls;
}
