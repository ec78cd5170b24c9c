/*
 * Runs one datagram through the name, MAC and printer-name parsers, checks their returned lengths
 * against the buffers, and stops early without a name.
 */
#include "NetReplyFuzz.h"

#include "FuzzSupport.h"
#include "NetReplyParser.h"
#include "NetResultsTable.h"
#include "searchMFP.h"

#include <cstring>
#include <vector>

namespace fuzz {

void CheckNetReply(const uint8_t* data, size_t size, const NetNameParser& parseName, const NetNameCheck& checkName)
{
    Init();
    if (size > 65535)
        return;
    std::vector<char> reply(data, data + size);
    reply.push_back('\0');
    const int length = static_cast<int>(size);

    char name[kSlpNameBufferSize];
    memset(name, 0x5A, sizeof(name));
    const int nameLen = parseName(reply.data(), length, name);
    FUZZ_CHECK(nameLen >= 0 && static_cast<size_t>(nameLen) < sizeof(name));
    if (nameLen == 0)
        return;
    // Thanks to the 0x5A fill, five nonzero characters left unterminated give a strlen of at least
    // 6, above nameLen 5.
    FUZZ_CHECK(strlen(name) <= static_cast<size_t>(nameLen));
    if (checkName)
        checkName(name, nameLen);

    char mac[kMacFieldSize];
    char netname[kNetNameFieldSize];
    memset(mac, 0x5A, sizeof(mac));
    memset(netname, 0x5A, sizeof(netname));
    const int macLen = findPrintMac(reply.data(), length, mac);
    const int netLen = findPrintNetName(reply.data(), length, netname);
    FUZZ_CHECK(macLen >= 0 && static_cast<size_t>(macLen) < sizeof(mac));
    FUZZ_CHECK(netLen >= 0 && static_cast<size_t>(netLen) < sizeof(netname));
    // At length 0 the buffer may still hold the unterminated fill, so it becomes an empty string
    // before Insert.
    if (macLen == 0)
        mac[0] = '\0';
    if (netLen == 0)
        netname[0] = '\0';

    static NetResultsTable table;
    // The table outlives the call; an entry from an earlier input could make the first Insert
    // fail.
    table.Clear();
    FUZZ_CHECK(table.Insert(name, "192.0.2.1", mac, netname));
    FUZZ_CHECK(!table.Insert(name, "192.0.2.1", mac, netname));
}

}  // namespace fuzz
