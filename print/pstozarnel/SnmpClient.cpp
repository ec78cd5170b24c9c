/*
 * Sends one SNMP request over a short-lived UDP socket and waits a bounded time for the printer.
 * Both public calls open a connected socket, build the datagram with the request object, try up to
 * three times and close the socket before returning. The keep-alive is done as soon as one send
 * succeeds, while the status query goes on until a reply passes the parser or the attempts run
 * out.
 */
#include "SnmpClient.h"

#include "FilterLog.h"

#include <cerrno>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {
const int kAttempts = 3;
}

int SnmpClient::Connect(const char* host, bool logResolve) const
{
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* result = nullptr;
    int error = getaddrinfo(host, port_.c_str(), &hints, &result);
    if (error != 0 || result == nullptr) {
        if (logResolve)
            FilterLog::Printf("getaddrinfo fail return %d.\n", error);
        return -1;
    }
    int fd = socket(result->ai_family, result->ai_socktype | SOCK_CLOEXEC, result->ai_protocol);
    if (fd < 0) {
        FilterLog::Printf("create socket fail\n");
        freeaddrinfo(result);
        return -1;
    }
    // The milliseconds are split into seconds and microseconds: 2000 gives {2, 0} and 1500 gives
    // {1, 500000}.
    timeval timeout = {receiveTimeoutMs_ / 1000, (receiveTimeoutMs_ % 1000) * 1000};
    if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0)
        FilterLog::Printf("setsockopt fail\n");
    // Connected: the kernel passes on only datagrams from the printer.
    if (connect(fd, result->ai_addr, result->ai_addrlen) != 0) {
        close(fd);
        fd = -1;
    }
    // The address list is freed only now because connect still reads the address from it.
    freeaddrinfo(result);
    return fd;
}

int SnmpClient::SenddummyCmdToNet(const char* host) const
{
    if (host == nullptr) {
        FilterLog::Printf("hostname == NULL.\n");
        return -1;
    }
    int fd = Connect(host, true);
    if (fd < 0)
        return -1;
    const SnmpRequests::Bytes request = requests_.KeepAlive();
    int result = -1;
    // Only a failed send is repeated. Once a datagram is out, the loop ends whether the receive
    // brought an answer or timed out.
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
            FilterLog::Printf("<SNMP> socket sendto error. (dest_addr=%s)\n", FilterLog::Escape(host).c_str());
            continue;
        }
        unsigned char reply[512];
        ssize_t ignored = recv(fd, reply, sizeof reply, 0);
        (void)ignored;
        result = 0;
        break;
    }
    close(fd);
    return result;
}

bool SnmpClient::QueryStatusToNet(const char* address, std::string& value, int& count) const
{
    FilterLog::Printf("->SendSNMPCmd()\n");
    count = 0;
    if (address == nullptr || *address == '\0') {
        FilterLog::Printf("cancelthread::QueryStatusToNet::pIPaddr is null\n");
        return false;
    }
    int fd = Connect(address, false);
    if (fd < 0) {
        FilterLog::Printf("<-SendSNMPCmd()\n");
        return false;
    }
    const SnmpRequests::Bytes request = requests_.Status();
    bool answered = false;
    // With the default time-out, a silent printer costs at most four receives (2 + 1 + 1) of 2 s
    // each, about 8 s in all.
    for (int attempt = 0; attempt < kAttempts && !answered; ++attempt) {
        if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
            FilterLog::Printf("<SNMP> socket sendto error. (dest_addr=%s)\n", FilterLog::Escape(address).c_str());
            continue;
        }
        FilterLog::Printf("<SNMP> socket sendto success. (dest_addr=%s)\n", FilterLog::Escape(address).c_str());
        // The first request gets two chances to be answered, later ones one.
        for (int receive = 0; receive < (attempt == 0 ? 2 : 1) && !answered; ++receive) {
            unsigned char reply[1024];
            ssize_t got = recv(fd, reply, sizeof reply, 0);
            FilterLog::Printf("nRecv = %d\n", static_cast<int>(got));
            // The test for got > 0 must come first, as a time-out returns -1, which would become a
            // huge size_t. A reply longer than the buffer is cut, so its outer length no longer
            // fits and the parser rejects it. A rejected datagram uses up one receive.
            if (got > 0 && requests_.ParseStatusReply(reply, static_cast<size_t>(got), value)) {
                count = static_cast<int>(got);
                answered = true;
            }
        }
    }
    close(fd);
    if (!answered)
        FilterLog::Printf("<-SendSNMPCmd()\n");
    return answered;
}
