/*
 * Searches the local networks for devices over UDP. Run clears the table, plans the probe types
 * for each usable interface address and starts one thread per type; each thread opens its own
 * socket, sends its request, listens, and inserts parsed replies into the shared table. The
 * threads point into the interface list and the argument blocks, so Run joins them before it frees
 * either. Run does not take SearchMutex itself; a caller that needs searches serialised must hold
 * it.
 */
#include "NetDiscovery.h"

#include "DiscoveryRequests.h"
#include "NetReplyParser.h"
#include "ScanLog.h"
#include "ScanUtil.h"
#include "searchMFP.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

namespace {

constexpr size_t kReplyBufferSize = 10240;
constexpr const char* kIpv4Broadcast = "255.255.255.255";
constexpr const char* kIpv6SlpMulticast = "FF02::116";
constexpr const char* kPortSlp = "427";
constexpr const char* kPortMdns = "5353";
constexpr const char* kPortSnmp = "161";
constexpr long kRecvTimeoutExtraUs = 500;

std::mutex g_timingMutex;
NetProbeTiming g_timing;

// getifaddrs may list an interface without an address, so the null test has to come before the
// family is read. Loopback is recognised by the name "lo" alone.
bool UsableAddress(const struct ifaddrs* ifa)
{
    if (ifa->ifa_addr == nullptr || ifa->ifa_name == nullptr || strcmp(ifa->ifa_name, "lo") == 0)
        return false;
    return ifa->ifa_addr->sa_family == AF_INET || ifa->ifa_addr->sa_family == AF_INET6;
}

socklen_t SockaddrLength(int family)
{
    return family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

bool SetReceiveTimeout(int fd, unsigned int ms, long extraUs)
{
    struct timeval tv;
    tv.tv_sec = ms / 1000;
    tv.tv_usec = static_cast<long>(ms % 1000) * 1000 + extraUs;
    // tv_usec must stay below one million, so an excess is carried into the seconds. For example,
    // 1000 ms with 500 us extra gives 1 s and 500 us, and 999 ms with 500 us gives 999500 us
    // without a carry.
    if (tv.tv_usec >= 1000000) {
        tv.tv_sec += 1;
        tv.tv_usec -= 1000000;
    }
    return setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) == 0;
}

// The accepting rule of SNMP replies: the model must be in the table for the
// thread's platform type; an all-types search accepts both SNMP types.
bool SnmpNameSupported(char* name, const ProbeArgs& args)
{
    // The all-types plan starts one SNMP thread, of type 18, so checking platformType alone would
    // drop the models listed under 19.
    if (args.filter == ZRL_PLATFORM_ALL)
        return isSupportScanner(name, 18) || isSupportScanner(name, 19);
    return isSupportScanner(name, static_cast<unsigned char>(args.platformType)) != 0;
}

}  // namespace

NetDiscovery::ProbeKind NetDiscovery::KindOf(int platformType)
{
    switch (platformType) {
    case 2:
    case 4:
    case 5:
    case 6:
        return kProbeMdns;
    case 18:
    case 19:
        return kProbeSnmp;
    default:
        return kProbeSlp;
    }
}

std::vector<int> NetDiscovery::PlanProbes(unsigned char filter, int family)
{
    std::vector<int> types;
    const bool all = filter == ZRL_PLATFORM_ALL;
    const bool mdns = filter == 2 || filter == 4 || filter == 5 || filter == 6;
    const bool snmp = filter == 18 || filter == 19;
    // An all-types search needs one probe per protocol, so 2 stands for the mDNS group and 18 for
    // the SNMP group. Filter 255 gives 2, 18, 255 on IPv4 and 18, 255 on IPv6; filter 4 gives 4 on
    // IPv4 and an empty plan on IPv6.
    if (family == AF_INET && (mdns || all))
        types.push_back(all ? 2 : filter);
    if (snmp || all)
        types.push_back(all ? 18 : filter);
    // Also true for the all-types filter, whose own value KindOf maps to SLP.
    if (!mdns && !snmp)
        types.push_back(filter);
    return types;
}

std::mutex& NetDiscovery::SearchMutex()
{
    // Created on first use, which the language makes thread-safe, so it does not depend on the
    // start-up order of globals.
    static std::mutex m;
    return m;
}

void NetDiscovery::SetTiming(const NetProbeTiming& timing)
{
    std::lock_guard<std::mutex> lock(g_timingMutex);
    g_timing = timing;
    // The probe threads call the clock's sleep and tickMs without checking them, so the clock kept
    // here is the one Filled() returns, not the caller's as it came.
    g_timing.clock = timing.clock.Filled();
}

NetProbeTiming NetDiscovery::GetTiming()
{
    std::lock_guard<std::mutex> lock(g_timingMutex);
    return g_timing;
}

int NetDiscovery::Run(unsigned char filter, NetResultsTable& table)
{
    // Cleared before anything can fail, so a search that cannot list the interfaces leaves an
    // empty table and not the previous rows.
    table.Clear();
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        scani_debug_msg("%s: getifaddrs Error!\n", "searchMFP::SearchNetMFPAll");
        return 0;
    }

    int usable = 0;
    for (struct ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
        if (UsableAddress(ifa))
            ++usable;
    }
    // Timing and SNMP request are taken once, so all threads of a search work with the same values
    // even if a setting changes meanwhile.
    const NetProbeTiming timing = GetTiming();
    const std::vector<unsigned char> snmpRequest =
        DiscoveryRequests::BuildSnmpRequest(DiscoveryRequests::GetSnmpCommunity());

    // Argument blocks live until every thread has been joined.
    std::vector<std::unique_ptr<ProbeArgs>> args;
    std::vector<std::thread> threads;
    // Three probes per address is the most PlanProbes returns for an all-types search, and one
    // otherwise. With the room reserved, storing the block after its thread has started needs no
    // reallocation that could throw while threads are still unjoined.
    args.reserve(static_cast<size_t>(usable) * (filter == ZRL_PLATFORM_ALL ? 3 : 1));
    threads.reserve(args.capacity());
    for (struct ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
        if (!UsableAddress(ifa))
            continue;
        for (int type : PlanProbes(filter, ifa->ifa_addr->sa_family)) {
            auto a = std::make_unique<ProbeArgs>();
            a->table = &table;
            a->ifa = ifa;
            a->platformType = type;
            a->filter = filter;
            a->timing = timing;
            if (KindOf(type) == kProbeSnmp)
                a->snmpRequest = snmpRequest;
            try {
                // The thread is started first, so a block is kept only for a thread that runs.
                // Moving the unique_ptr does not move the block, and the pointer the thread holds
                // stays valid. If the start fails, the block is released and the other probes go
                // on.
                threads.emplace_back(probe_device, a.get());
                args.push_back(std::move(a));
            } catch (const std::system_error& e) {
                scani_debug_msg("searchMFP::SearchNetMFPAll: cannot start a probe thread (%s)\n", e.what());
            }
        }
    }
    const int started = static_cast<int>(threads.size());
    for (auto it = threads.rbegin(); it != threads.rend(); ++it)
        it->join();
    freeifaddrs(list);
    return started;
}

void NetDiscovery::probe_device(ProbeArgs* args)
{
    const struct ifaddrs* ifa = args->ifa;
    const int family = ifa->ifa_addr->sa_family;
    const ProbeKind kind = KindOf(args->platformType);

    char local[NI_MAXHOST] = "";
    getnameinfo(ifa->ifa_addr, SockaddrLength(family), local, sizeof(local), nullptr, 0, NI_NUMERICHOST);
    scani_debug_msg("probe_device: [%s] %s platformType=%d\n", ifa->ifa_name, local, args->platformType);

    const char* port = kind == kProbeSnmp ? kPortSnmp : (kind == kProbeMdns ? kPortMdns : kPortSlp);
    struct addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    // The destinations are numeric literals, so no name lookup can delay the thread.
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_family = family;
    // Once getaddrinfo has succeeded, this thread owns dest, and each later return has to free it.
    struct addrinfo* dest = nullptr;
    int fd = -1;

    if (family == AF_INET6) {
        int err = getaddrinfo(kIpv6SlpMulticast, port, &hints, &dest);
        if (err != 0 || dest == nullptr) {
            scani_debug_msg("[%s] [IPV6] failed to getaddrinfo with error(%d).\n", local, err);
            return;
        }
        // The multicast goes out on this address's interface; an address
        // without a scope id (a global one) names its interface by index.
        uint32_t scope = reinterpret_cast<const sockaddr_in6*>(ifa->ifa_addr)->sin6_scope_id;
        if (scope == 0)
            scope = if_nametoindex(ifa->ifa_name);
        // FF02::116 is a link-local multicast address and the literal names no interface, so the
        // scope is filled in here.
        reinterpret_cast<sockaddr_in6*>(dest->ai_addr)->sin6_scope_id = scope;
        fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            scani_debug_msg("[%s] [IPV6] failed to create socket.\n", local);
            freeaddrinfo(dest);
            return;
        }
        unsigned int ifindex = scope;
        setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_IF, &ifindex, sizeof(ifindex));
    } else {
        int err = getaddrinfo(kIpv4Broadcast, port, &hints, &dest);
        if (err != 0 || dest == nullptr) {
            if (kind == kProbeMdns)
                scani_debug_msg("[%s] [IPV4] failed to getaddrinfo for Platform_L.\n", local);
            else if (kind == kProbeSnmp)
                scani_debug_msg("[%s] [IPV4] failed to getaddrinfo for Platform_FB.\n", local);
            else
                scani_debug_msg("[%s] [IPV4] failed to getaddrinfo.\n", local);
            return;
        }
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            scani_debug_msg("[%s] [IPV4] failed to create socket.\n", local);
            freeaddrinfo(dest);
            return;
        }
        int on = 1;
        // Without this option the system refuses to send to 255.255.255.255.
        if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) != 0)
            scani_debug_msg("[%s] [IPV4] setsockopt(SO_BROADCAST) failed (%d).\n", local, errno);
        // Binding to the interface's own address makes it the source that devices answer to, and
        // port 0 lets the system choose a free port. A failed bind is only logged and the probe
        // goes on.
        struct sockaddr_in bindAddr;
        memcpy(&bindAddr, ifa->ifa_addr, sizeof(bindAddr));
        bindAddr.sin_port = 0;
        if (bind(fd, reinterpret_cast<sockaddr*>(&bindAddr), sizeof(bindAddr)) != 0)
            scani_debug_msg("[%s] [IPV4] bind failed (%d).\n", local, errno);
    }

    const unsigned char* request = requestCmd2;
    size_t requestSize = kSlpRequestSize;
    if (kind == kProbeMdns) {
        request = requestCmd_L;
        requestSize = kMdnsRequestSize;
    } else if (kind == kProbeSnmp) {
        // Run fills snmpRequest for SNMP threads; a block without one falls back to the fixed
        // request for the default community.
        request = args->snmpRequest.empty() ? requestCmd_FB : args->snmpRequest.data();
        requestSize = args->snmpRequest.empty() ? kSnmpRequestSize : args->snmpRequest.size();
    }
    // The delay comes before each send, so with the defaults the requests go out after about 500
    // and 1000 ms. Listening starts only afterwards; replies to the first request wait in the
    // socket until then. A failed send is logged and does not stop the others.
    for (int i = 0; i < args->timing.sends; ++i) {
        args->timing.clock.sleep(args->timing.sendDelayMs);
        ssize_t sent = sendto(fd, request, requestSize, MSG_NOSIGNAL, dest->ai_addr, dest->ai_addrlen);
        if (sent != static_cast<ssize_t>(requestSize))
            scani_debug_msg("[%s] sendto failed (%d).\n", local, errno);
    }

    // The extra byte holds the NUL written after a reply that fills all 10240 bytes.
    auto buffer = std::make_unique<char[]>(kReplyBufferSize + 1);
    // The deadline counts from the end of sending, so with the defaults a thread lasts about 6
    // seconds at most: 1 to send and 5 to listen.
    const uint64_t start = args->timing.clock.tickMs();
    for (;;) {
        uint64_t elapsed = args->timing.clock.tickMs() - start;
        if (elapsed >= args->timing.listenDeadlineMs) {
            scani_debug_msg("[%s] probe_device: listening deadline reached.\n", local);
            break;
        }
        uint64_t remaining = args->timing.listenDeadlineMs - elapsed;
        unsigned int wait = args->timing.recvTimeoutMs;
        long extraUs = kRecvTimeoutExtraUs;
        // Shortens the last wait so that it does not run past the deadline. With the defaults, at
        // 4300 ms the 700 ms left replace the usual 1000 and the extra 500 us are dropped.
        if (remaining < wait) {
            wait = static_cast<unsigned int>(remaining);
            extraUs = 0;
        }
        // SO_RCVTIMEO takes zero as no time-out at all, so a zero wait must not get as far as the
        // call.
        if (wait == 0 && extraUs == 0)
            break;
        // Without a receive time-out the loop could block for ever.
        if (!SetReceiveTimeout(fd, wait, extraUs)) {
            scani_debug_msg("[%s] probe_device: setsockopt(SO_RCVTIMEO) failed (%d).\n", local, errno);
            break;
        }

        struct sockaddr_storage from;
        socklen_t fromLen = sizeof(from);
        ssize_t n = recvfrom(fd, buffer.get(), kReplyBufferSize, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        // An interrupted call is simply repeated; the wait is worked out afresh from the clock, so
        // signals do not extend the deadline.
        if (n < 0 && errno == EINTR)
            continue;
        // A time-out arrives here as -1, so one quiet period ends the listening before the
        // deadline.
        if (n <= 0)
            break;
        buffer[static_cast<size_t>(n)] = '\0';
        const int length = static_cast<int>(n);
        scani_debug_msg("[%s] probe_device: reply of %d bytes\n", local, length);

        char name[kSlpNameBufferSize];
        name[0] = '\0';
        int nameLen = 0;
        if (kind == kProbeMdns)
            nameLen = findPrintName_L(buffer.get(), length, name);
        else if (kind == kProbeSnmp)
            nameLen = findPrintName_FB(buffer.get(), length, name);
        else
            nameLen = findPrintName(buffer.get(), length, "MDL:", name);
        // A datagram without a model name adds no row, but the next wait starts in full again, as
        // after any reply.
        if (nameLen <= 0)
            continue;

        char peer[256] = "";
        getnameinfo(reinterpret_cast<sockaddr*>(&from), fromLen, peer, sizeof(peer), nullptr, 0, NI_NUMERICHOST);
        // Only SNMP names are checked against the model table at this point; names from SLP and
        // mDNS replies go straight on to the table.
        if (kind == kProbeSnmp && !SnmpNameSupported(name, *args)) {
            scani_debug_msg("[%s]printName (FB): ip=%s, atchPrintName = %s not support\n", local, peer, name);
            continue;
        }

        // Both start as empty texts, which is how a row shows that the reply carried no such
        // attribute.
        char mac[kMacFieldSize] = "";
        char netname[kNetNameFieldSize] = "";
        findPrintMac(buffer.get(), length, mac);
        findPrintNetName(buffer.get(), length, netname);
        args->table->Insert(name, peer, mac, netname);
    }

    close(fd);
    freeaddrinfo(dest);
}
