/*
 * Starts and stops the peers that the network tests search for, and changes the addresses on both
 * ends of the test link. Commands for the device side are wrapped in nsenter, with the namespace
 * found through a PID in the environment. Run waits for a command to end, while Start returns an
 * object that owns the running peer, its output pipe and its files. The two peer starters return
 * only once the peer is ready, so a test can search straight away; if it does not get ready,
 * dropping the object stops it.
 */
#include "NetBed.h"

#include "DiscoveryRequests.h"
#include "ProcessEnvironment.h"
#include "ProcessRunner.h"
#include "TempDir.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

// Only the network namespace is entered (-n), so paths such as a temporary configuration file mean
// the same inside. The "--" keeps nsenter from taking the command's options as its own.
std::vector<std::string> InDevice(const std::vector<std::string>& argv)
{
    std::vector<std::string> full = {"nsenter", "-t", std::to_string(NetBed::DevicePid()), "-n", "--"};
    full.insert(full.end(), argv.begin(), argv.end());
    return full;
}

// The settings common to both ways of running a command; Start then replaces the output target and
// the time-out.
ProcessSpec SpecOf(const std::vector<std::string>& argv)
{
    ProcessSpec spec;
    spec.argv = argv;
    spec.env = ProcessEnvironment();
    spec.stdoutTo = ProcessSpec::Out::Discard;
    spec.captureStderr = false;
    return spec;
}

// True when an SNMP agent at address (numeric; IPv6 with its scope) answers
// a GetRequest of sysDescr.0 for community within 100 ms.
bool SnmpAnswers(const std::string& address, const std::string& community)
{
    struct addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    // Only numeric addresses are accepted, so no name lookup can delay the polling in StartSnmpd.
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_socktype = SOCK_DGRAM;
    struct addrinfo* res = nullptr;
    if (getaddrinfo(address.c_str(), "161", &hints, &res) != 0)
        return false;
    bool answered = false;
    const int fd = socket(res->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
        const std::vector<uint8_t> request = DiscoveryRequests::BuildSnmpRequest(community);
        if (sendto(fd, request.data(), request.size(), 0, res->ai_addr, res->ai_addrlen) ==
            static_cast<ssize_t>(request.size())) {
            struct pollfd p = {fd, POLLIN, 0};
            char reply[1500];
            // Any non-empty datagram counts as an answer; its contents are not decoded.
            answered = poll(&p, 1, 100) == 1 && recv(fd, reply, sizeof(reply), 0) > 0;
        }
        close(fd);
    }
    freeaddrinfo(res);
    return answered;
}

}  // namespace

NetBedProcess::NetBedProcess(std::unique_ptr<ProcessRunner> process, int outFd, std::unique_ptr<TempDir> dir)
    : m_process(std::move(process)), m_out(outFd), m_dir(std::move(dir))
{
}

// The peer is ended and reaped in the body because members are destroyed in reverse order: m_dir
// would otherwise go before m_process and take the files from a running peer.
NetBedProcess::~NetBedProcess()
{
    m_process->Signal(SIGTERM);
    m_process->Wait();
    m_process.reset();
    if (m_out >= 0)
        close(m_out);
}

pid_t NetBedProcess::Pid() const
{
    return m_process->Pid();
}

// Output is collected across calls and never removed, so text split over two reads is found, and
// text that came earlier matches at once.
bool NetBedProcess::WaitForLine(const std::string& text, int ms)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (m_buffer.find(text) == std::string::npos) {
        // Recomputed for each read, so that many small outputs together cannot exceed ms.
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        if (left <= 0 || m_out < 0)
            return false;
        struct pollfd p = {m_out, POLLIN, 0};
        if (poll(&p, 1, left) <= 0)
            return false;
        char buf[512];
        ssize_t n = read(m_out, buf, sizeof(buf));
        // Zero means that the peer closed its output, usually because it ended; waiting longer
        // would bring nothing.
        if (n <= 0)
            return false;
        m_buffer.append(buf, static_cast<size_t>(n));
    }
    return true;
}

pid_t NetBed::DevicePid()
{
    const char* v = getenv("ZRL_NETBED_DEV_PID");
    return v != nullptr ? static_cast<pid_t>(atoi(v)) : 0;
}

int NetBed::Run(const std::vector<std::string>& argv, bool inDevice)
{
    const ProcessResult r = ProcessRunner::Run(SpecOf(inDevice ? InDevice(argv) : argv));
    // A time-out or a status outside 0 to 127 is reported as -1.
    return r.status >= 0 && r.status < 128 && !r.timedOut ? r.status : -1;
}

std::unique_ptr<NetBedProcess> NetBed::Start(const std::vector<std::string>& argv, std::unique_ptr<TempDir> dir)
{
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return nullptr;
    ProcessSpec spec = SpecOf(InDevice(argv));
    spec.stdoutTo = ProcessSpec::Out::Fd;
    spec.stdoutFd = pipeFds[1];
    spec.timeout = std::chrono::milliseconds(0);  // runs until the test stops it
    auto process = std::make_unique<ProcessRunner>();
    const bool started = process->Start(spec);
    // The parent's copy of the write end has to go, or reading would never see the end of the
    // output after the peer exits.
    close(pipeFds[1]);
    if (!started) {
        close(pipeFds[0]);
        return nullptr;
    }
    return std::make_unique<NetBedProcess>(std::move(process), pipeFds[0], std::move(dir));
}

bool NetBed::AddDeviceAddresses(const std::vector<std::string>& cidrs)
{
    TempDir dir("netbed");
    std::string batch;
    for (const auto& c : cidrs)
        batch += "addr replace " + c + " dev " + kDevIf + "\n";
    return Run({"ip", "-batch", dir.WriteFile("addr.batch", batch)}, true) == 0;
}

bool NetBed::DelHostAddress(const std::string& cidr)
{
    return Run({"ip", "addr", "del", cidr, "dev", kHostIf}, false) == 0;
}

bool NetBed::AddHostAddress(const std::string& cidr)
{
    return Run({"ip", "addr", "replace", cidr, "dev", kHostIf}, false) == 0;
}

NetProbeTiming NetBed::ShortProbeWindows()
{
    NetProbeTiming t;
    t.sendDelayMs = 0;
    t.sends = 2;
    t.recvTimeoutMs = 400;
    t.listenDeadlineMs = 1500;
    return t;
}

// With the short windows this is (2 * 0 + 400) / 1000 = 0.4 s.
double NetBed::ShortestSearchSeconds(const NetProbeTiming& t)
{
    return (t.sends * t.sendDelayMs + t.recvTimeoutMs) / 1000.0;
}

std::unique_ptr<NetBedProcess> NetBed::StartResponder(const std::string& json)
{
    auto p = Start({"/usr/bin/python3", std::string(ZRL_SOURCE_DIR) + "/tests/net/responder.py", json});
    if (p == nullptr || !p->WaitForLine("ready", 5000))
        return nullptr;
    return p;
}

std::unique_ptr<NetBedProcess> NetBed::StartSnmpd(const std::string& sysDescr, const std::string& agent,
                                                  const std::string& readyAddress, const std::string& community)
{
    auto dir = std::make_unique<TempDir>("snmpd");
    const std::string conf =
        dir->WriteFile("snmpd.conf", "agentAddress " + agent + "\n" + "rocommunity " + community + " default\n" +
                                         "rocommunity6 " + community + " default\n" + "sysDescr " + sysDescr + "\n");
    setenv("SNMP_PERSISTENT_DIR", dir->path().c_str(), 1);
    setenv("MIBS", "", 1);
    // Has to be built before dir is moved into Start, which leaves the pointer null.
    const std::string log = *dir / "snmpd.log";
    // With -f snmpd stays in the foreground, so the process started here is the one later
    // signalled. -C with -c makes it read this configuration only.
    auto p = Start({"/usr/sbin/snmpd", "-f", "-Lf", log, "-C", "-c", conf}, std::move(dir));
    if (p == nullptr)
        return nullptr;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The log goes to a file, so there is no output line to wait for; the agent is asked instead,
    // up to 100 ms per try with 20 ms between.
    while (std::chrono::steady_clock::now() < deadline) {
        if (SnmpAnswers(readyAddress, community))
            return p;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return nullptr;
}
