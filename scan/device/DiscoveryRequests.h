// The three discovery requests the probes send: an SLPv2 attribute request,
// an mDNS query and an SNMPv1 sysDescr.0 GetRequest. All multi-byte numbers
// are big-endian, as the protocols require.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr size_t kSlpRequestSize = 56;
constexpr size_t kMdnsRequestSize = 71;
constexpr size_t kSnmpRequestSize = 40;

// SLPv2 AttrRqst for service:printer:raw-tcp, scope DEFAULT, XID 0x31CC.
extern const uint8_t requestCmd2[kSlpRequestSize];
// DNS query with two SRV/IN questions: _host-config._udp.local and
// _network-scan._tcp.local.
extern const uint8_t requestCmd_L[kMdnsRequestSize];
// SNMPv1 GetRequest of sysDescr.0 with the default community "tarnow".
extern const uint8_t requestCmd_FB[kSnmpRequestSize];

class DiscoveryRequests {
public:
    // The devices' default discovery community.
    static constexpr const char* kDefaultCommunity = "tarnow";
    // Longest community accepted; keeps every BER length in short form.
    static constexpr size_t kMaxCommunityLength = 64;
    // Environment variable that sets the community when the program has not
    // called SetSnmpCommunity.
    static constexpr const char* kCommunityEnvironment = "SCANLLD_SNMP_COMMUNITY";

    // Process-wide SNMP community of the discovery probe. Empty or too long
    // texts are refused (false) and leave the setting unchanged.
    static bool SetSnmpCommunity(const char* community);
    static std::string GetSnmpCommunity();

    // The SNMP GetRequest for a community: byte for byte requestCmd_FB for
    // "tarnow", otherwise the same message with the lengths adjusted.
    static std::vector<uint8_t> BuildSnmpRequest(const std::string& community);
};
