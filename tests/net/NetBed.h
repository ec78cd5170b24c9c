// Helpers of the tests run inside netbed: start peers in the device
// namespace (real snmpd, the scripted responder) and stop them again.
#pragma once

#include "NetDiscovery.h"

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

class ProcessRunner;
class TempDir;

// A peer running in the device namespace; stopped (SIGTERM) and reaped when
// the object goes away.
class NetBedProcess {
public:
    NetBedProcess(std::unique_ptr<ProcessRunner> process, int outFd, std::unique_ptr<TempDir> dir);
    ~NetBedProcess();
    // Waits up to ms for a line starting with text on the process's output.
    bool WaitForLine(const std::string& text, int ms);
    pid_t Pid() const;

    NetBedProcess(const NetBedProcess&) = delete;
    NetBedProcess& operator=(const NetBedProcess&) = delete;

private:
    std::unique_ptr<ProcessRunner> m_process;
    int m_out;
    std::unique_ptr<TempDir> m_dir;  // the peer's files, removed after it ended
    std::string m_buffer;
};

class NetBed {
public:
    // Host side addresses of the bed.
    static constexpr const char* kHostV4 = "10.77.0.1";
    static constexpr const char* kDevV4 = "10.77.0.2";
    static constexpr const char* kHostIf = "veth-h";
    static constexpr const char* kDevIf = "veth-d";

    // PID holding the device namespace, 0 when not running inside netbed.
    static pid_t DevicePid();
    // Runs argv to completion (in the device namespace when inDevice) and
    // returns its exit status (-1 when it could not run).
    static int Run(const std::vector<std::string>& argv, bool inDevice);
    // Starts argv in the device namespace, its output on a pipe; dir (if
    // any) is kept until the process has ended.
    static std::unique_ptr<NetBedProcess> Start(const std::vector<std::string>& argv,
                                                std::unique_ptr<TempDir> dir = nullptr);
    // Adds addresses (CIDR form) to the device side's interface; an address
    // it already has is kept (the tests of one process share the bed).
    static bool AddDeviceAddresses(const std::vector<std::string>& cidrs);
    // Removes an address (CIDR form) from the host side's interface, or
    // adds it (again).
    static bool DelHostAddress(const std::string& cidr);
    static bool AddHostAddress(const std::string& cidr);
    // The scripted responder with a JSON configuration; null when it did not
    // become ready.
    static std::unique_ptr<NetBedProcess> StartResponder(const std::string& json);
    // Short windows of the discovery probes: the two sends at once, then
    // 400 ms of quiet; a search takes under half a second instead of two.
    // Tests that do not check the protocol's own windows set these
    // (DeviceTestHooks::SetNetProbeTiming).
    static NetProbeTiming ShortProbeWindows();
    // Shortest time a search with these windows takes: the sends, then one
    // whole quiet window.
    static double ShortestSearchSeconds(const NetProbeTiming& t);
    // A real snmpd answering sysDescr.0 with sysDescr for community; agent
    // is its listening address list; readyAddress (numeric, IPv6 with its
    // scope) the address asked on port 161 until it answers. Null when it
    // did not answer within 5 s.
    static std::unique_ptr<NetBedProcess> StartSnmpd(const std::string& sysDescr, const std::string& agent,
                                                     const std::string& readyAddress,
                                                     const std::string& community = "tarnow");
};
