// The two SNMPv1 requests the filter sends to a network printer, and the
// check of the printer's answer to the status request.
//
// Keep-alive: SetRequest of <enterprise>.1.1.4.13 = INTEGER 1.
// Status:     GetRequest of <enterprise>.1.1.3.16.2.
// Both carry request-id 0; with the default community (6 characters) and a
// 3-byte enterprise number each is 45 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class SnmpRequests {
public:
    using Bytes = std::vector<uint8_t>;

    struct Settings {
        // The printer's write community; sent in the clear, never logged.
        std::string community = "tarnow";
        // The maker's private enterprise number (under 1.3.6.1.4.1).
        uint32_t enterprise = 24680;
    };

    SnmpRequests();
    explicit SnmpRequests(Settings settings) : settings_(std::move(settings)) {}

    Bytes KeepAlive() const;
    Bytes Status() const;

    // The value of a GetResponse to the status request: version 0, request
    // id 0, no error, the status OID, an OCTET STRING value. False for
    // anything else; every length is checked against the datagram.
    bool ParseStatusReply(const uint8_t* data, size_t length, std::string& value) const;

private:
    Bytes Oid(std::initializer_list<uint8_t> tail) const;
    Bytes Message(uint8_t pduType, const Bytes& oid, const Bytes& value) const;

    Settings settings_;
};
