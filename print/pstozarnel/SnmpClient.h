// SNMP requests to a network printer over UDP: the keep-alive SetRequest
// and the job-status GetRequest. Requests go to the printer's own address
// only (never broadcast), and only its answers are read.
#pragma once

#include "SnmpRequests.h"

#include <string>

class SnmpClient {
public:
    static constexpr int kReceiveTimeoutMilliseconds = 2000;

    // receiveTimeoutMs: how long an answer is waited for (tests shorten it).
    explicit SnmpClient(SnmpRequests requests = SnmpRequests(), std::string port = "161",
                        int receiveTimeoutMs = kReceiveTimeoutMilliseconds)
        : requests_(std::move(requests)), port_(std::move(port)), receiveTimeoutMs_(receiveTimeoutMs)
    {
    }

    // 0 when the keep-alive was sent (its answer, if any, is waited for up
    // to the receive time-out, 2 s, and ignored), -1 otherwise.
    int SenddummyCmdToNet(const char* host) const;
    // True with the status value (the printer's status block) when the
    // printer answered; count is the datagram's length.
    bool QueryStatusToNet(const char* address, std::string& value, int& count) const;

private:
    // A UDP socket connected to host:port_ with the receive time-out; -1
    // when the host does not resolve or the socket cannot be made.
    int Connect(const char* host, bool logResolve) const;

    SnmpRequests requests_;
    std::string port_;
    int receiveTimeoutMs_;
};
