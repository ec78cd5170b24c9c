/*
 * Carries the scanner's message protocol over one TCP connection. Open picks the port from the
 * platform type and connects through tcp_connect, and on port 9200 it searches the network once
 * for a moved device before it gives up. Read hands out bytes from a read-ahead buffer before it
 * receives more, so that buffer belongs to the current socket and Close empties it. A successful
 * connect also keeps the peer's address, which GetDeviceName falls back on when the address text
 * cannot be parsed. Read and Write return ERROR_NoConnet until Open has succeeded.
 */
#include "CNetworkStream.h"

#include "DiscoveryRequests.h"
#include "NetReplyParser.h"
#include "ResultCodes.h"
#include "ScanLog.h"
#include "ScanUtil.h"
#include "searchMFP.h"

#include <fcntl.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Callers of getIPv6ScopeId must pass an array of this size, since the function takes no length.
constexpr int kMaxScopeIds = 16;
constexpr long kConnectedTimeoutSec = 30;
constexpr unsigned int kConnectMs = 12000;
constexpr unsigned int kScopeConnectMs = 1000;
constexpr long kScopeSocketTimeoutUsec = 200000;
constexpr socklen_t kSockaddrIn6Length = 28;
constexpr const char* kSlpPort = "427";
constexpr size_t kReplyBufferSize = 10240;
// A device that keeps answering without a model name cannot hold the name
// query for longer than this.
constexpr uint64_t kNameQueryDeadlineMs = 5000;
// The largest count that fits the unsigned char in which GetDeviceNewIP passes its capacity.
constexpr unsigned int kMaxFoundDevices = 255;
// Read-ahead buffer of a connection, and the step in which a read lowers
// the socket's receive time-out towards its deadline. The engines read image
// data in pieces of 64 KiB: one receive of up to 1 MiB serves sixteen of
// them (measured: a quarter less of the scan thread's time than 256 KiB).
constexpr size_t kReadAheadBytes = 1024 * 1024;
constexpr uint64_t kTimeoutStepMs = 1000;

void SetSocketTimeouts(int s, long sec, long usec)
{
    struct timeval tv;
    tv.tv_sec = sec;
    tv.tv_usec = usec;
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
}

// Splits ms into seconds and microseconds: 1500 becomes 1 s and 500000 us. Zero turns the time-out
// off, so the call then waits without limit.
bool SetOneTimeout(int s, int option, uint64_t ms)
{
    struct timeval tv;
    tv.tv_sec = static_cast<time_t>(ms / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    return setsockopt(s, SOL_SOCKET, option, &tv, sizeof(tv)) == 0;
}

// The family is tested first because the cast to sockaddr_in6 is valid for AF_INET6 alone.
bool IsLinkLocal(const sockaddr* a)
{
    if (a->sa_family != AF_INET6)
        return false;
    const uint8_t* b = reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr.s6_addr;
    return b[0] == 0xFE && b[1] == 0x80;
}

// Platform types for which GetDeviceNewIP does not search.
bool IsAddressPlatformL(int type)
{
    return type == 2 || type == 4 || type == 5 || type == 6;
}

}  // namespace

CNetworkStream::CNetworkStream() {}

CNetworkStream::~CNetworkStream()
{
    // A stream destroyed without Close would otherwise leak its connection.
    if (m_socket >= 0)
        close(m_socket);
    ForgetPeer();
}

void CNetworkStream::SetClock(const ScanClock& clock)
{
    // Filled puts defaults in place of empty members, so the rest of the class can call the
    // clock's functions without testing them.
    m_clock = clock.Filled();
}

void CNetworkStream::KeepPeer(int family, int socktype, int protocol, const sockaddr* address, socklen_t length)
{
    if (length > sizeof(m_peer))
        length = sizeof(m_peer);
    // Clearing the whole storage first leaves zeros behind a short IPv4 address; GetDeviceName
    // later copies the full structure.
    memset(&m_peer, 0, sizeof(m_peer));
    memcpy(&m_peer, address, length);
    m_peerFamily = family;
    m_peerSocktype = socktype;
    m_peerProtocol = protocol;
    m_peerLength = length;
    m_hasPeer = true;
}

void CNetworkStream::ForgetPeer()
{
    m_hasPeer = false;
    m_peerLength = 0;
    memset(&m_peer, 0, sizeof(m_peer));
}

// Types 1, 7 to 17 and 20 use "9200"; others, such as 18 and 19, use "23010". Open also reads the
// port as the sign of whether a failed connect is worth a network search.
const char* CNetworkStream::ScanPort(int platformType)
{
    if (platformType == 1 || (platformType >= 7 && platformType <= 17) || platformType == 20)
        return "9200";
    return "23010";
}

unsigned int CNetworkStream::Open(tagDevice* dev)
{
    if (dev == nullptr)
        return ERROR_NoConnet;
    // Reopening must not leak the old socket or let bytes read ahead from the old connection reach
    // the next Read.
    Close();
    const char* port = ScanPort(dev->PlatformType);
    char host[sizeof(dev->DeviceAddr)];
    CopyTextField(host, sizeof(host), dev->DeviceAddr);
    m_socket = tcp_connect(host, port);
    // One search and one more connect at most; a device on port 23010 fails at once.
    if (m_socket < 0 && strcmp(port, "9200") == 0) {
        scani_debug_msg("CNetworkStream: tcp_connect(%s) failed!, Update ip addr\n", host);
        if (GetDeviceNewIP(dev)) {
            // GetDeviceNewIP writes the new address into dev, so the local copy has to be taken
            // again.
            CopyTextField(host, sizeof(host), dev->DeviceAddr);
            m_socket = tcp_connect(host, port);
        }
    }
    if (m_socket < 0) {
        scani_debug_msg("CNetworkStream: tcp_connect failed!\n");
        return ERROR_NoConnet;
    }
    scani_debug_msg("CNetworkStream::Open: m_socket=%d\n", m_socket);
    return ERROR_None;
}

// May be called repeatedly: without an open socket it just resets the read state.
unsigned int CNetworkStream::Close()
{
    if (m_socket >= 0) {
        close(m_socket);
        m_socket = -1;
    }
    // The cached time-out describes the closed socket. If it were kept, ApplyReceiveTimeout could
    // skip the setting on the next one.
    m_receiveTimeoutMs = -1;
    m_readAheadStart = m_readAheadEnd = 0;
    return ERROR_None;
}

void CNetworkStream::Abort()
{
    // The socket stays open until Close: the reader on another thread sees
    // the connection end (no byte more, every send refused).
    if (m_socket >= 0)
        shutdown(m_socket, SHUT_RDWR);
}

void CNetworkStream::ApplyReceiveTimeout(uint64_t ms)
{
    if (m_receiveTimeoutMs == static_cast<int64_t>(ms))
        return;
    // A failed call stores -1, which equals no requested value, so the next call tries again.
    m_receiveTimeoutMs = SetOneTimeout(m_socket, SO_RCVTIMEO, ms) ? static_cast<int64_t>(ms) : -1;
}

// Serves what is buffered and no more: with 100 bytes held, two requests for 60 give 60 and then
// 40. An empty buffer gives 0 without touching m_readAhead, which may not be allocated yet.
size_t CNetworkStream::TakeReadAhead(char* buffer, size_t length)
{
    const size_t n = std::min(length, m_readAheadEnd - m_readAheadStart);
    if (n > 0) {
        memcpy(buffer, m_readAhead.get() + m_readAheadStart, n);
        m_readAheadStart += n;
    }
    return n;
}

// Call it only when the buffered bytes are used up, because both indexes are reset before the
// receive. Read keeps to this: it gets here only after TakeReadAhead returned less than was asked
// for.
ssize_t CNetworkStream::FillReadAhead()
{
    if (!m_readAhead) {
        m_readAhead.reset(new (std::nothrow) char[kReadAheadBytes]);
        if (!m_readAhead) {
            // A failed allocation is reported like a failed recv, so Read handles both in one
            // place.
            errno = ENOMEM;
            return -1;
        }
    }
    m_readAheadStart = m_readAheadEnd = 0;
    ssize_t n = recv(m_socket, m_readAhead.get(), kReadAheadBytes, 0);
    if (n > 0)
        m_readAheadEnd = static_cast<size_t>(n);
    return n;
}

// Blocks until length bytes are there, the peer closes or the time-out passes. A close counts as
// success with a short *count; on an error *count is left unwritten, even if some bytes already
// reached the buffer.
unsigned int CNetworkStream::Read(char* buffer, unsigned int length, unsigned int* count)
{
    if (m_socket < 0 || (buffer == nullptr && length > 0))
        return ERROR_NoConnet;
    // Bytes received ahead come first.
    unsigned int total = static_cast<unsigned int>(TakeReadAhead(buffer, length));
    if (total == length) {
        if (count != nullptr)
            *count = total;
        return ERROR_None;
    }
    // Whole seconds, as the device's time-out is given.
    ApplyReceiveTimeout(m_timeoutMs / 1000 * 1000);
    // The time-out bounds the whole read, not only each receive: a peer
    // that trickles bytes cannot hold the reader for ever.
    const uint64_t deadline = m_timeoutMs != 0 ? m_clock.tickMs() + m_timeoutMs : 0;
    while (total < length) {
        // Large requests go straight into the caller's buffer, small ones
        // through the read-ahead buffer.
        const unsigned int want = length - total;
        ssize_t n;
        // The read-ahead buffer is empty at this point, so receiving straight into the caller's
        // buffer cannot overtake older bytes. It saves a copy for requests of 1 MiB and more.
        if (want >= kReadAheadBytes) {
            n = recv(m_socket, buffer + total, want, 0);
        } else {
            n = FillReadAhead();
            if (n > 0)
                n = static_cast<ssize_t>(TakeReadAhead(buffer + total, want));
        }
        if (n > 0) {
            total += static_cast<unsigned int>(n);
            // The deadline is looked at only while bytes are still wanted, so a read whose last
            // piece arrives late still succeeds.
            if (deadline != 0 && total < length) {
                uint64_t now = m_clock.tickMs();
                if (now >= deadline) {
                    scani_debug_msg("CNetworkStream::Read: time-out after %u of %u bytes\n", total, length);
                    return ERROR_NoConnet;
                }
                // The time-out is lowered towards the deadline in steps of
                // a second, not at every receive: a receive may wait at most
                // a second past it.
                const uint64_t left = deadline - now;
                // With 120000 ms set, 900 ms later left is 119100 and the setting stays (120000 <
                // 120100); after 1000 ms left is 119000 and the setting is lowered to that. A
                // value of 0 or -1 is no usable bound and is replaced at once.
                if (m_receiveTimeoutMs <= 0 || static_cast<uint64_t>(m_receiveTimeoutMs) >= left + kTimeoutStepMs)
                    ApplyReceiveTimeout(left);
            }
            continue;
        }
        if (n == 0) {
            scani_debug_msg("Read zero byte, connection closed\n");
            if (count != nullptr)
                *count = total;
            return ERROR_None;
        }
        // A signal is not a failure, so the receive is repeated. A receive that timed out sets
        // EAGAIN and ends the read below.
        if (errno == EINTR)
            continue;
        scani_debug_msg("CNetworkStream::Read: recv failed (errno=%d) after %u of %u bytes\n", errno, total, length);
        return ERROR_NoConnet;
    }
    if (count != nullptr)
        *count = total;
    return ERROR_None;
}

// Sends the block with one call. A partial send counts as a failure and *count is not written,
// though part of the block may already have gone out.
unsigned int CNetworkStream::Write(char* buffer, unsigned int length, unsigned int* count)
{
    if (m_socket < 0 || (buffer == nullptr && length > 0))
        return ERROR_NoConnet;
    // Whole seconds, as the device's time-out is given.
    SetOneTimeout(m_socket, SO_SNDTIMEO, m_timeoutMs / 1000 * 1000);
    ssize_t n;
    do {
        // MSG_NOSIGNAL: a peer that has gone must not end the process.
        n = send(m_socket, buffer, length, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(length)) {
        scani_debug_msg("send() failed with error: iResult=%d < needsend=%d\n", static_cast<int>(n),
                        static_cast<int>(length));
        return ERROR_NoConnet;
    }
    if (count != nullptr)
        *count = length;
    return ERROR_None;
}

// The all-or-nothing form: a connection that closes early, which the three-argument Read reports
// as success, becomes ERROR_DeviceFail here.
unsigned int CNetworkStream::Read(char* buffer, unsigned int length)
{
    unsigned int count = 0;
    unsigned int r = Read(buffer, length, &count);
    if (r != ERROR_None)
        return r;
    return count == length ? ERROR_None : ERROR_DeviceFail;
}

unsigned int CNetworkStream::Write(char* buffer, unsigned int length)
{
    unsigned int count = 0;
    unsigned int r = Write(buffer, length, &count);
    if (r != ERROR_None)
        return r;
    return count == length ? ERROR_None : ERROR_DeviceFail;
}

// Takes effect with the next Read or Write, as both take the value when they start.
unsigned int CNetworkStream::SetMFPTimeOut(int seconds)
{
    scani_debug_msg("NetworkStream::SetMFPTimeOut: timeout=%d sec\n", seconds);
    m_timeoutMs = static_cast<unsigned int>(seconds) * 1000u;
    return ERROR_None;
}

// 12000 ms gives a limit of 12 s, attempts of 5 s, pauses of 1000 ms and at most 12 attempts; 1000
// ms gives 1 s, 1 s, 500 ms and 2. A rest of more than 100 ms rounds the limit up, so 1200 ms
// gives 2 s. With 100 ms or less the limit and the attempts are 0, and socket_connect fails
// without trying.
CNetworkStream::ConnectPlan CNetworkStream::PlanConnect(unsigned int ms)
{
    ConnectPlan p;
    p.limitSec = static_cast<int>(ms / 1000) + (ms % 1000 > 100 ? 1 : 0);
    p.attemptSec = static_cast<long>(ms / 1000);
    p.attemptUsec = static_cast<long>(ms % 1000) * 1000;
    if (p.limitSec >= 5 && p.attemptSec > 5)
        p.attemptSec = 5;
    p.intervalMs = p.limitSec >= 3 ? 1000 : 500;
    p.attempts = static_cast<int>(static_cast<unsigned int>(p.limitSec) * 1000u / p.intervalMs);
    return p;
}

// Makes or continues one connect on a non-blocking socket. It may be called again on the same
// socket while the connection is pending.
bool CNetworkStream::ConnectAttempt(int s, const sockaddr* address, socklen_t length, int timeoutMs)
{
    if (connect(s, address, length) == 0)
        return true;
    // The pending connection of an earlier attempt was completed in the meantime.
    if (errno == EISCONN)
        return true;
    if (errno != EINPROGRESS && errno != EALREADY && errno != EINTR)
        return false;
    // Still connecting: wait for the outcome up to the attempt time-out; a
    // connection that is still pending carries over to the next attempt.
    const uint64_t start = GetTickCount();
    for (;;) {
        // Worked out anew in each round, so that signals cannot stretch the wait.
        int left = timeoutMs - static_cast<int>(GetTickCount() - start);
        if (left < 0)
            left = 0;
        struct pollfd pfd;
        pfd.fd = s;
        pfd.events = POLLOUT;
        pfd.revents = 0;
        int r = poll(&pfd, 1, left);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        // poll also reports the socket when the connect has failed; only SO_ERROR tells the two
        // apart. The code is put into errno for the callers' log lines.
        int err = 0;
        socklen_t errLen = sizeof(err);
        if (getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &errLen) != 0)
            return false;
        if (err == 0)
            return true;
        errno = err;
        return false;
    }
}

// Repeats ConnectAttempt by the plan. The limit is tested after an attempt and before the pause,
// so the last attempt may run past it: with 12000 ms and a silent peer, attempts start at about 0,
// 6 and 12 s and the call ends near 17 s.
int CNetworkStream::socket_connect(int s, const sockaddr* address, unsigned int length, unsigned int ms)
{
    const ConnectPlan p = PlanConnect(ms);
    scani_debug_msg("socket_connect:timeoutLimit = %d, ms_timeout=%d, tryTimes=%d\n", p.limitSec, static_cast<int>(ms),
                    p.attempts);
    SetSocketTimeouts(s, p.attemptSec, p.attemptUsec);
    const int attemptMs = static_cast<int>(p.attemptSec * 1000 + p.attemptUsec / 1000);

    const int flags = fcntl(s, F_GETFL);
    // Non-blocking mode makes connect return at once, which leaves the waiting to poll and its
    // time limit.
    if (flags >= 0)
        fcntl(s, F_SETFL, flags | O_NONBLOCK);
    const uint64_t start = m_clock.tickMs();
    bool connected = false;
    for (int i = 0; i < p.attempts; ++i) {
        if (ConnectAttempt(s, address, static_cast<socklen_t>(length), attemptMs)) {
            connected = true;
            break;
        }
        const uint64_t elapsedSec = (m_clock.tickMs() - start) / 1000;
        if (elapsedSec >= static_cast<uint64_t>(p.limitSec) || i + 1 == p.attempts)
            break;
        scani_debug_msg("socket_connect: attempt %d failed (errno=%d), retry in %u ms\n", i + 1, errno, p.intervalMs);
        m_clock.sleep(p.intervalMs);
    }
    // Read and Write rely on a blocking socket with time-outs, so the old mode must be back before
    // the socket is handed out.
    if (flags >= 0)
        fcntl(s, F_SETFL, flags);
    if (connected) {
        // Replaces the short attempt time-outs; Read and Write later set their own.
        SetSocketTimeouts(s, kConnectedTimeoutSec, 0);
        scani_debug_msg("socket_connect:connect success \n");
        return 0;
    }
    scani_debug_msg("socket_connect:connect failed \n");
    return -1;
}

// Gives one id per IPv6 address, so an interface with several addresses can appear more than once.
// On failure it returns 0 and the callers' loops do not run.
int CNetworkStream::getIPv6ScopeId(int* ids)
{
    if (ids == nullptr)
        return 0;
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return 0;
    int n = 0;
    for (struct ifaddrs* ifa = list; ifa != nullptr && n < kMaxScopeIds; ifa = ifa->ifa_next) {
        // Interfaces without an address are listed too, with a null ifa_addr.
        if (ifa->ifa_addr == nullptr || ifa->ifa_name == nullptr || strcmp(ifa->ifa_name, "lo") == 0)
            continue;
        if (ifa->ifa_addr->sa_family != AF_INET6)
            continue;
        ids[n++] = static_cast<int>(reinterpret_cast<const sockaddr_in6*>(ifa->ifa_addr)->sin6_scope_id);
    }
    freeifaddrs(list);
    return n;
}

int CNetworkStream::tcp_connect(const char* host, const char* port)
{
    scani_debug_msg("tcp_connect: ip=%s, port=%s\n", host, port);
    // Cleared before anything can fail, so a failed connect never leaves the address of an earlier
    // peer.
    ForgetPeer();
    if (host == nullptr || port == nullptr)
        return -1;

    struct addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* res = nullptr;
    // Waits after the first and second failed lookup; the third failure returns before the array
    // is indexed again.
    const unsigned int retryWaitMs[] = {1000, 2000};
    for (int attempt = 0;; ++attempt) {
        int n = getaddrinfo(host, port, &hints, &res);
        if (n == 0)
            break;
        scani_debug_msg("tcp_connect: getaddrinfo error for %s, %s: n=%d (%s)\n", host, port, n, gai_strerror(n));
        res = nullptr;
        if (attempt >= 2)
            return -1;
        m_clock.sleep(retryWaitMs[attempt]);
    }

    int s = -1;
    // Tries the resolved addresses in order. Each failed one closes its socket and leaves s at -1,
    // so after the loop s >= 0 means connected.
    for (struct addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
        s = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (s < 0)
            continue;
        SetSocketTimeouts(s, kConnectedTimeoutSec, 0);
        if (ai->ai_family == AF_INET6) {
            if (socket_connect(s, ai->ai_addr, kSockaddrIn6Length, kConnectMs) == 0) {
                KeepPeer(AF_INET6, ai->ai_socktype, ai->ai_protocol, ai->ai_addr, kSockaddrIn6Length);
                break;
            }
            scani_debug_msg("connect error(ipv6): %d\n", errno);
            bool connected = false;
            // A link-local address is valid on one interface only. Without a scope id the system
            // cannot tell which, so the local scopes are tried in turn.
            if (IsLinkLocal(ai->ai_addr)) {
                scani_debug_msg("connect(ipv6)  with  try sin6_scope_id 0-31\n");
                int ids[kMaxScopeIds];
                int count = getIPv6ScopeId(ids);
                sockaddr_in6 a6;
                // Works on a copy, so the resolver's list stays as it was.
                memcpy(&a6, ai->ai_addr, sizeof(a6));
                for (int i = 0; i < count && !connected; ++i) {
                    a6.sin6_scope_id = static_cast<uint32_t>(ids[i]);
                    // Each scope gets a new socket, since the old one may still have a connect
                    // pending for the previous scope.
                    close(s);
                    s = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
                    if (s < 0)
                        continue;
                    SetSocketTimeouts(s, 0, kScopeSocketTimeoutUsec);
                    if (socket_connect(s, reinterpret_cast<sockaddr*>(&a6), kSockaddrIn6Length, kScopeConnectMs) == 0) {
                        SetSocketTimeouts(s, kConnectedTimeoutSec, 0);
                        // Keeps the address with the scope id that worked, so that later datagrams
                        // to this peer take the same interface.
                        KeepPeer(AF_INET6, ai->ai_socktype, ai->ai_protocol, reinterpret_cast<sockaddr*>(&a6),
                                 kSockaddrIn6Length);
                        connected = true;
                    }
                }
            }
            if (connected)
                break;
            // s is already -1 when creating the socket for the last scope failed.
            if (s >= 0)
                close(s);
            s = -1;
        } else {
            if (socket_connect(s, ai->ai_addr, ai->ai_addrlen, kConnectMs) == 0) {
                KeepPeer(ai->ai_family, ai->ai_socktype, ai->ai_protocol, ai->ai_addr, ai->ai_addrlen);
                break;
            }
            scani_debug_msg("connect error: %d\n", errno);
            close(s);
            s = -1;
        }
    }
    // KeepPeer made its own copy, so the list can go.
    freeaddrinfo(res);
    if (s < 0) {
        scani_debug_msg("tcp_connect error\n");
        return -1;
    }
    scani_debug_msg("tcp_connect: sockfd=%d\n", s);
    return s;
}

// name must have room for kSlpNameBufferSize bytes, the size passed on to the parser.
int CNetworkStream::findPrintName(const char* reply, int length, const char* key, char* name)
{
    return ::findPrintName(reply, length, key, name, kSlpNameBufferSize);
}

// Sends one SLP request over UDP and waits for a reply with an "MDL:" entry. DeviceName is written
// only when one is found; otherwise it keeps its text and the result is 0.
int CNetworkStream::GetDeviceName(tagDevice* dev)
{
    if (dev == nullptr)
        return 0;
    char host[sizeof(dev->DeviceAddr)];
    CopyTextField(host, sizeof(host), dev->DeviceAddr);
    scani_debug_msg("GetDeviceName: ip=%s, port=%s\n", host, kSlpPort);

    struct addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    // Numeric addresses only, so no name lookup can delay the query. A host name fails here and
    // leads to the kept peer address.
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    struct addrinfo* res = nullptr;
    sockaddr_storage dest;
    socklen_t destLength = 0;
    int err = getaddrinfo(host, kSlpPort, &hints, &res);
    if (err == 0 && res != nullptr) {
        memcpy(&dest, res->ai_addr, res->ai_addrlen);
        destLength = res->ai_addrlen;
    } else {
        scani_debug_msg("GetDeviceName: getaddrinfo error for %s, %s: err=%d(%s)\n", host, kSlpPort, err,
                        gai_strerror(err));
        res = nullptr;
        if (!m_hasPeer)
            return 0;
        memcpy(&dest, &m_peer, sizeof(dest));
        destLength = m_peerLength;
        // The kept address carries the scan port, so the SLP port has to replace it.
        const uint16_t port = htons(427);
        if (dest.ss_family == AF_INET6)
            reinterpret_cast<sockaddr_in6*>(&dest)->sin6_port = port;
        else
            reinterpret_cast<sockaddr_in*>(&dest)->sin_port = port;
    }

    int result = 0;
    int s = socket(dest.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s >= 0) {
        int on = 1;
        if (setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) != 0)
            scani_debug_msg("GetDeviceName:setsockopt: fail\n");
        sockaddr* to = reinterpret_cast<sockaddr*>(&dest);
        if (sendto(s, requestCmd2, kSlpRequestSize, MSG_NOSIGNAL, to, destLength) !=
            static_cast<ssize_t>(kSlpRequestSize)) {
            scani_debug_msg("GetDeviceName:sendto: fail\n");
            if (IsLinkLocal(to)) {
                scani_debug_msg("GetDeviceName: try sin6_scope_id 0-31\n");
                int ids[kMaxScopeIds];
                int count = getIPv6ScopeId(ids);
                // The request goes out on every scope and the send results are ignored; whether a
                // reply arrives decides.
                for (int i = 0; i < count; ++i) {
                    reinterpret_cast<sockaddr_in6*>(&dest)->sin6_scope_id = static_cast<uint32_t>(ids[i]);
                    sendto(s, requestCmd2, kSlpRequestSize, MSG_NOSIGNAL, to, destLength);
                }
            }
        }
        if (!SetOneTimeout(s, SO_RCVTIMEO, 1000)) {
            scani_debug_msg("GetDeviceName:closesocket(fdSocket)\n");
        } else {
            m_clock.sleep(50);
            scani_debug_msg("GetDeviceName:receive data ...\n");
            // The extra byte holds the terminator when a datagram fills all 10240 bytes.
            auto buffer = std::make_unique<char[]>(kReplyBufferSize + 1);
            const uint64_t start = GetTickCount();
            // Replies without a name are skipped until the deadline. It is tested between
            // receives, so one that starts just before 5000 ms can add its own second.
            while (GetTickCount() - start < kNameQueryDeadlineMs) {
                ssize_t n = recvfrom(s, buffer.get(), kReplyBufferSize, 0, nullptr, nullptr);
                if (n < 0 && errno == EINTR)
                    continue;
                // Silence for a second, an error or an empty datagram ends the query.
                if (n < 1) {
                    m_clock.sleep(1);
                    break;
                }
                buffer[static_cast<size_t>(n)] = '\0';
                char name[kSlpNameBufferSize];
                if (::findPrintName(buffer.get(), static_cast<int>(n), "MDL:", name, sizeof(name)) > 0) {
                    CopyTextField(dev->DeviceName, sizeof(dev->DeviceName), name);
                    scani_debug_msg("GetDeviceName:Model Name: (%s) %s (%s)\n", host, dev->DeviceName, name);
                    result = 1;
                    break;
                }
            }
        }
        close(s);
    }
    if (res != nullptr)
        freeaddrinfo(res);
    return result;
}

// Searches the network for a device with the same MAC address and copies its address into dev.
// Without a match dev stays unchanged. The result is 1 for a match even if the address found
// equals the old one.
int CNetworkStream::GetDeviceNewIP(tagDevice* dev)
{
    static const char* const kFunc = "CNetworkStream::GetDeviceNewIP";
    scani_debug_msg("CNetworkStream::GetDeviceNewIP: start.\n");
    if (dev == nullptr)
        return 0;
    if (IsAddressPlatformL(dev->PlatformType)) {
        scani_debug_msg("CNetworkStream::GetDeviceNewIP: exit(unsupport PlatforType=%d).\n", dev->PlatformType);
        return 0;
    }
    char mac[sizeof(dev->DeviceMac)];
    CopyTextField(mac, sizeof(mac), dev->DeviceMac);
    // Without a MAC address there is nothing to match, so the search is skipped.
    if (mac[0] == '\0') {
        scani_debug_msg("CNetworkStream::GetDeviceNewIP: exit(DeviceMac=%s).\n", mac);
        return 0;
    }
    // A colon marks an IPv6 address. strnlen keeps the test inside the field even if it has no
    // terminator.
    const bool ipv6 = memchr(dev->DeviceAddr, ':', strnlen(dev->DeviceAddr, sizeof(dev->DeviceAddr))) != nullptr;

    auto search = std::make_unique<searchMFP>();
    search->init(dev->PlatformType, false, true);
    int total = 0;
    search->SearchMFP(&total);
    std::vector<tagDevice> found(kMaxFoundDevices);
    unsigned char capacity = static_cast<unsigned char>(kMaxFoundDevices);
    search->getDevicesList(found.data(), &capacity);

    int result = 0;
    for (unsigned int i = 0; i < capacity; ++i) {
        const tagDevice& d = found[i];
        const bool dIpv6 = memchr(d.DeviceAddr, ':', strnlen(d.DeviceAddr, sizeof(d.DeviceAddr))) != nullptr;
        // A device may be listed under both families; only an entry of the family used so far is
        // taken.
        if (dIpv6 != ipv6)
            continue;
        // The texts must match exactly, upper and lower case included; the first match ends the
        // loop.
        if (strncmp(d.DeviceMac, mac, sizeof(d.DeviceMac)) != 0)
            continue;
        scani_debug_msg("CNetworkStream::GetDeviceNewIP:Found Mac :( %s )\n", d.DeviceMac);
        scani_debug_msg("CNetworkStream::GetDeviceNewIP:Found Net IP :( %s )\n", d.DeviceAddr);
        memset(dev->DeviceAddr, 0, sizeof(dev->DeviceAddr));
        CopyTextField(dev->DeviceAddr, sizeof(dev->DeviceAddr), d.DeviceAddr);
        result = 1;
        break;
    }
    scani_debug_msg("%s: exit(nRet=%d).\n", kFunc, result);
    return result;
}
