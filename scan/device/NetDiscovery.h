// The network half of a device search: one probe thread per interface
// address and protocol (SLP, mDNS over IPv4, SNMP) broadcasting (IPv4) or
// multicasting to FF02::116 (IPv6), collecting replies into a results table.
#pragma once

#include "NetResultsTable.h"
#include "ScanUtil.h"

#include <ifaddrs.h>

#include <mutex>
#include <string>
#include <vector>

// Timing of the probe threads: their clock and limits. The defaults are the
// system clock and the protocol's values; tests may replace them
// (DeviceTestHooks).
struct NetProbeTiming {
    ScanClock clock;
    unsigned int sendDelayMs = 500;        // wait before each of the sends
    int sends = 2;                         // requests sent per thread
    unsigned int recvTimeoutMs = 1000;     // quiet time that ends listening (plus 500 us)
    unsigned int listenDeadlineMs = 5000;  // listening ends after this much time in any case
};

// Argument of one probe thread.
struct ProbeArgs {
    NetResultsTable* table = nullptr;        // shared results table
    const struct ifaddrs* ifa = nullptr;     // interface name and address (scope id for IPv6)
    int platformType = 0;                    // decides the probe kind
    unsigned char filter = 0;                // the search's platform-type filter
    std::vector<unsigned char> snmpRequest;  // SNMP request for the configured community
    NetProbeTiming timing;
};

class NetDiscovery {
public:
    enum ProbeKind { kProbeSlp, kProbeMdns, kProbeSnmp };

    // Probe kind of a thread's platform type: 2, 4, 5, 6 mDNS; 18, 19 SNMP;
    // everything else SLP.
    static ProbeKind KindOf(int platformType);
    // Platform types of the threads started for one address of the given
    // family (AF_INET or AF_INET6) under a search filter, in start order.
    static std::vector<int> PlanProbes(unsigned char filter, int family);

    // Runs one whole search on the calling thread: clears the table, starts
    // the probe threads for every non-loopback IPv4/IPv6 address and waits
    // for all of them. Returns the number of threads started.
    static int Run(unsigned char filter, NetResultsTable& table);

    // Body of one probe thread.
    static void probe_device(ProbeArgs* args);

    // Serialises whole network searches in the process (a front-end search
    // and a stream's rediscovery must not overlap).
    static std::mutex& SearchMutex();

    // The timing of the next searches.
    static NetProbeTiming GetTiming();

private:
    friend class DeviceTestHooks;
    static void SetTiming(const NetProbeTiming& timing);
};
