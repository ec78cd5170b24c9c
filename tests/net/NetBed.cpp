#include "NetBed.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

extern char** environ;

namespace {

std::vector<std::string> InDevice(const std::vector<std::string>& argv)
{
    std::vector<std::string> full = {"nsenter", "-t", std::to_string(NetBed::DevicePid()), "-n", "--"};
    full.insert(full.end(), argv.begin(), argv.end());
    return full;
}

pid_t Spawn(const std::vector<std::string>& argv, int* outFd)
{
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int pipeFds[2] = {-1, -1};
    if (outFd != nullptr) {
        if (pipe2(pipeFds, O_CLOEXEC) != 0)
            return -1;
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (outFd != nullptr) {
        close(pipeFds[1]);
        if (pid < 0)
            close(pipeFds[0]);
        else
            *outFd = pipeFds[0];
    }
    return pid;
}

std::string TempDir()
{
    char tmpl[] = "/tmp/netbed.XXXXXX";
    const char* d = mkdtemp(tmpl);
    return d != nullptr ? d : "/tmp";
}

}  // namespace

NetBedProcess::~NetBedProcess()
{
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        int status = 0;
        for (int i = 0; i < 200; ++i) {
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
        }
    }
    if (m_out >= 0)
        close(m_out);
}

bool NetBedProcess::WaitForLine(const std::string& text, int ms)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (m_buffer.find(text) == std::string::npos) {
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        if (left <= 0 || m_out < 0)
            return false;
        struct pollfd p = {m_out, POLLIN, 0};
        if (poll(&p, 1, left) <= 0)
            return false;
        char buf[512];
        ssize_t n = read(m_out, buf, sizeof(buf));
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
    pid_t pid = Spawn(inDevice ? InDevice(argv) : argv, nullptr);
    if (pid < 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

std::unique_ptr<NetBedProcess> NetBed::Start(const std::vector<std::string>& argv)
{
    int out = -1;
    pid_t pid = Spawn(InDevice(argv), &out);
    if (pid < 0)
        return nullptr;
    return std::make_unique<NetBedProcess>(pid, out);
}

bool NetBed::AddDeviceAddresses(const std::vector<std::string>& cidrs)
{
    std::string file = TempDir() + "/addr.batch";
    {
        std::ofstream f(file);
        for (const auto& c : cidrs)
            f << "addr add " << c << " dev " << kDevIf << "\n";
    }
    return Run({"ip", "-batch", file}, true) == 0;
}

bool NetBed::DelHostAddress(const std::string& cidr)
{
    return Run({"ip", "addr", "del", cidr, "dev", kHostIf}, false) == 0;
}

NetProbeTiming NetBed::ShortProbeWindows()
{
    NetProbeTiming t;
    t.sendDelayMs = 50;
    t.sends = 2;
    t.recvTimeoutMs = 400;
    t.listenDeadlineMs = 1500;
    return t;
}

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
                                                  const std::string& readyTarget, const std::string& community)
{
    std::string dir = TempDir();
    std::string conf = dir + "/snmpd.conf";
    {
        std::ofstream f(conf);
        f << "agentAddress " << agent << "\n"
          << "rocommunity " << community << " default\n"
          << "rocommunity6 " << community << " default\n"
          << "sysDescr " << sysDescr << "\n";
    }
    setenv("SNMP_PERSISTENT_DIR", dir.c_str(), 1);
    setenv("MIBS", "", 1);
    auto p = Start({"/usr/sbin/snmpd", "-f", "-Lf", dir + "/snmpd.log", "-C", "-c", conf});
    if (p == nullptr)
        return nullptr;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        if (Run({"snmpget", "-v1", "-c", community, "-t", "0.1", "-r", "0", "-Oqv", readyTarget, "1.3.6.1.2.1.1.1.0"},
                false) == 0)
            return p;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return nullptr;
}
