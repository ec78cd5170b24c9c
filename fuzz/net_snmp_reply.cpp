// An SNMP GetResponse: the sysDescr model name, then the model table check.
// The reply is handled as the discovery probe thread handles a datagram: a
// buffer holding the received bytes and one terminating zero, the name
// parser, the MAC and printer-name parsers and the results table.
#include "FuzzSupport.h"
#include "NetReplyParser.h"
#include "NetResultsTable.h"
#include "searchMFP.h"

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Init();
    if (size > 65535)
        return 0;
    std::vector<char> reply(data, data + size);
    reply.push_back('\0');
    const int length = static_cast<int>(size);

    char name[kSlpNameBufferSize];
    memset(name, 0x5A, sizeof(name));
    const int nameLen = findPrintName_FB(reply.data(), length, name);
    FUZZ_CHECK(nameLen >= 0 && static_cast<size_t>(nameLen) < sizeof(name));
    if (nameLen == 0)
        return 0;
    FUZZ_CHECK(strlen(name) <= static_cast<size_t>(nameLen));
    FUZZ_CHECK(static_cast<size_t>(nameLen) <= kSnmpNameMax);
    isSupportScanner(name, 18);
    isSupportScanner(name, 19);

    char mac[kMacFieldSize];
    char netname[kNetNameFieldSize];
    memset(mac, 0x5A, sizeof(mac));
    memset(netname, 0x5A, sizeof(netname));
    const int macLen = findPrintMac(reply.data(), length, mac);
    const int netLen = findPrintNetName(reply.data(), length, netname);
    FUZZ_CHECK(macLen >= 0 && static_cast<size_t>(macLen) < sizeof(mac));
    FUZZ_CHECK(netLen >= 0 && static_cast<size_t>(netLen) < sizeof(netname));
    if (macLen == 0)
        mac[0] = '\0';
    if (netLen == 0)
        netname[0] = '\0';

    static NetResultsTable table;
    table.Clear();
    FUZZ_CHECK(table.Insert(name, "192.0.2.1", mac, netname));
    FUZZ_CHECK(!table.Insert(name, "192.0.2.1", mac, netname));
    return 0;
}
