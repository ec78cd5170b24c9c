/*
 * Holds the bytes of the three discovery requests and rebuilds the SNMP one for a given community.
 * The community is process-wide state behind one mutex: a value accepted by the setter wins over
 * the environment variable, which wins over the default. The builder takes the community as an
 * argument and does not read that state, so a caller fetches it first and passes it on.
 */
#include "DiscoveryRequests.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

// The lengths depend on each other: 16 bytes up to the language tag, then 2 + (2 + 23) + (2 + 7) +
// 2 + 2 make the 56 of the length field. Changing a text means changing its own length, the
// message length and kSlpRequestSize.
const uint8_t requestCmd2[kSlpRequestSize] = {
    0x02, 0x06,             // version 2, AttrRqst
    0x00, 0x00, 0x38,       // message length 56
    0x20, 0x00,             // flags: request multicast
    0x00, 0x00, 0x00,       // next extension offset
    0x31, 0xCC,             // XID
    0x00, 0x02, 'e',  'n',  // language tag
    0x00, 0x00,             // previous-responder list length
    0x00, 0x17,             // URL length 23
    's',  'e',  'r',  'v', 'i', 'c', 'e', ':',  'p',  'r', 'i',  'n',  't',
    'e',  'r',  ':',  'r', 'a', 'w', '-', 't',  'c',  'p', 0x00, 0x07,  // scope list length
    'D',  'E',  'F',  'A', 'U', 'L', 'T', 0x00, 0x00,                   // tag list length
    0x00, 0x00,                                                         // SLP SPI length
};

// Each label is preceded by its length and each name ends with a zero byte. The 12-byte header and
// questions of 29 and 30 bytes make 71.
const uint8_t requestCmd_L[kMdnsRequestSize] = {
    0x00, 0x00,  // ID
    0x00, 0x00,  // flags: standard query
    0x00, 0x02,  // two questions
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, '_',  'h',  'o',  's',  't',  '-',  'c',  'o',  'n',  'f',  'i',
    'g',  0x04, '_',  'u',  'd',  'p',  0x05, 'l',  'o',  'c',  'a',  'l',  0x00, 0x00, 0x21, 0x00, 0x01,  // SRV, IN
    0x0D, '_',  'n',  'e',  't',  'w',  'o',  'r',  'k',  '-',  's',  'c',  'a',  'n',  0x04, '_',  't',  'c',
    'p',  0x05, 'l',  'o',  'c',  'a',  'l',  0x00, 0x00, 0x21, 0x00, 0x01,  // SRV, IN
};

const uint8_t requestCmd_FB[kSnmpRequestSize] = {
    0x30, 0x26,                                                  // SEQUENCE, 38
    0x02, 0x01, 0x00,                                            // version 0 (SNMPv1)
    0x04, 0x06, 't',  'a',  'r',  'n',  'o',  'w',  0xA0, 0x19,  // GetRequest PDU, 25
    0x02, 0x01, 0x00,                                            // request-id
    0x02, 0x01, 0x00,                                            // error-status
    0x02, 0x01, 0x00,                                            // error-index
    0x30, 0x0E,                                                  // variable bindings
    0x30, 0x0C,                                                  // one binding
    0x06, 0x08, 0x2B, 0x06, 0x01, 0x02, 0x01, 0x01, 0x01, 0x00,  // sysDescr.0
    0x05, 0x00,                                                  // NULL
};

namespace {

std::mutex g_communityMutex;
std::string g_community = DiscoveryRequests::kDefaultCommunity;
// A separate flag is needed because an explicitly set "tarnow" must still win over the
// environment, and comparing texts could not tell it from no setting.
bool g_communitySet = false;  // set through SetSnmpCommunity

// Offsets inside the SNMP message that depend on the community's length.
constexpr size_t kSnmpTotalLengthOffset = 1;
constexpr size_t kSnmpCommunityLengthOffset = 6;
// Before the text come the outer tag and length (2 bytes), the version (3) and the community's tag
// and length (2).
constexpr size_t kSnmpCommunityOffset = 7;
constexpr size_t kSnmpDefaultCommunityLength = 6;
static_assert(kSnmpCommunityOffset + kSnmpDefaultCommunityLength == 13, "PDU follows the community");

}  // namespace

bool DiscoveryRequests::SetSnmpCommunity(const char* community)
{
    if (community == nullptr)
        return false;
    // Looking one byte past the limit is enough to tell 64 bytes, which are accepted, from
    // anything longer.
    size_t n = strnlen(community, kMaxCommunityLength + 1);
    if (n == 0 || n > kMaxCommunityLength)
        return false;
    std::lock_guard<std::mutex> lock(g_communityMutex);
    g_community.assign(community, n);
    g_communitySet = true;
    return true;
}

std::string DiscoveryRequests::GetSnmpCommunity()
{
    std::lock_guard<std::mutex> lock(g_communityMutex);
    if (!g_communitySet) {
        // Without an explicit setting the environment may name the
        // community of the site's devices.
        const char* env = getenv(kCommunityEnvironment);
        if (env != nullptr) {
            // An empty or too long value is ignored as a whole, not cut, and the stored default is
            // returned instead.
            size_t n = strnlen(env, kMaxCommunityLength + 1);
            if (n > 0 && n <= kMaxCommunityLength)
                return std::string(env, n);
        }
    }
    return g_community;
}

std::vector<uint8_t> DiscoveryRequests::BuildSnmpRequest(const std::string& community)
{
    // A longer text is cut here, not refused. At the limit the outer length is 38 - 6 + 64 = 96,
    // still below 128 and so a single BER byte.
    const size_t communityLength = community.size() < kMaxCommunityLength ? community.size() : kMaxCommunityLength;
    const size_t pduOffset = kSnmpCommunityOffset + kSnmpDefaultCommunityLength;
    const size_t pduSize = kSnmpRequestSize - pduOffset;
    std::vector<uint8_t> out(kSnmpCommunityOffset + communityLength + pduSize);
    memcpy(out.data(), requestCmd_FB, kSnmpCommunityOffset);
    out[kSnmpTotalLengthOffset] =
        static_cast<uint8_t>(requestCmd_FB[kSnmpTotalLengthOffset] - kSnmpDefaultCommunityLength + communityLength);
    out[kSnmpCommunityLengthOffset] = static_cast<uint8_t>(communityLength);
    memcpy(out.data() + kSnmpCommunityOffset, community.data(), communityLength);
    // The PDU's own lengths do not cover the community, so its 27 bytes are copied unchanged.
    memcpy(out.data() + kSnmpCommunityOffset + communityLength, requestCmd_FB + pduOffset, pduSize);
    return out;
}
