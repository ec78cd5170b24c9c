// TCP transport to a network scanner: one connection to the device's scan
// port carries the message protocol. Open connects with retries and bounded
// time-outs, walks the local IPv6 scopes for a link-local address without
// one, and finds a moved device again by its MAC address.
#pragma once

#include "ITStream.h"

#include <sys/socket.h>

#include <cstdint>
#include <memory>

class CNetworkStream : public ITStream {
public:
    // How socket_connect spends a time budget of ms milliseconds.
    struct ConnectPlan {
        int limitSec;     // whole seconds after which no attempt is started
        long attemptSec;  // time-out of one attempt
        long attemptUsec;
        unsigned int intervalMs;  // pause between attempts
        int attempts;             // attempts at most
    };

    CNetworkStream();
    ~CNetworkStream() override;

    unsigned int Open(tagDevice* dev) override;
    unsigned int Close() override;
    unsigned int Read(char* buffer, unsigned int length, unsigned int* count) override;
    unsigned int Write(char* buffer, unsigned int length, unsigned int* count) override;
    unsigned int Read(char* buffer, unsigned int length) override;
    unsigned int Write(char* buffer, unsigned int length) override;
    unsigned int SetMFPTimeOut(int seconds) override;
    void Abort() override;

    // Connects to host:port; the connected socket or -1.
    int tcp_connect(const char* host, const char* port);
    // Connects socket to address within ms milliseconds; 0 or -1.
    int socket_connect(int socket, const sockaddr* address, unsigned int length, unsigned int milliseconds);
    // Scope ids of the host's IPv6 interface addresses (not lo), at most 16.
    static int getIPv6ScopeId(int* ids);
    // The device's model name by a unicast SLP request; 1 when set.
    int GetDeviceName(tagDevice* dev);
    // Looks the device up again by its MAC address; 1 when DeviceAddr changed.
    int GetDeviceNewIP(tagDevice* dev);
    // SLP model-name parser (the text between key and the next ';').
    int findPrintName(const char* reply, int length, const char* key, char* name);

    static ConnectPlan PlanConnect(unsigned int milliseconds);
    // TCP scan port of a platform type: "9200" or "23010".
    static const char* ScanPort(int platformType);

    // The clock of the connect retries and the read deadline (empty
    // members: the system's); tests give one that takes no real time.
    void SetClock(const ScanClock& clock) override;
    // The kept address of the connected peer (after a successful connect).
    bool HasPeerAddress() const { return m_hasPeer; }
    const sockaddr_storage& PeerAddress() const { return m_peer; }
    socklen_t PeerAddressLength() const { return m_peerLength; }
    int Socket() const { return m_socket; }

private:
    void KeepPeer(int family, int socktype, int protocol, const sockaddr* address, socklen_t length);
    void ForgetPeer();
    bool ConnectAttempt(int socket, const sockaddr* address, socklen_t length, int timeoutMs);
    // Sets the socket's receive time-out unless it is set to that already.
    void ApplyReceiveTimeout(uint64_t ms);
    // Copies up to length bytes received ahead into buffer; how many.
    size_t TakeReadAhead(char* buffer, size_t length);
    // Receives what has arrived (at least one byte, waiting as a receive
    // does) into the read-ahead buffer; the result of recv.
    ssize_t FillReadAhead();

    unsigned int m_timeoutMs = 120000;  // transfer time-out, applied in whole seconds
    bool m_hasPeer = false;
    int m_peerFamily = 0;
    int m_peerSocktype = 0;
    int m_peerProtocol = 0;
    socklen_t m_peerLength = 0;
    sockaddr_storage m_peer{};
    int m_socket = -1;
    ScanClock m_clock;
    // The socket's receive time-out as last set by Read (ms), -1 unknown.
    int64_t m_receiveTimeoutMs = -1;
    // Bytes received ahead of the reader: the engines read payloads in
    // small pieces, and one receive per piece costs more in the kernel than
    // the copy out of this buffer. Only Read takes bytes from the socket.
    std::unique_ptr<char[]> m_readAhead;
    size_t m_readAheadStart = 0;
    size_t m_readAheadEnd = 0;
};
