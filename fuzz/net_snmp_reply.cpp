// An SNMP GetResponse: the sysDescr model name, then the model table check,
// MAC address, printer name.
#include "FuzzSupport.h"
#include "NetReplyFuzz.h"
#include "NetReplyParser.h"
#include "searchMFP.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::CheckNetReply(
        data, size, [](const char* reply, int length, char* name) { return findPrintName_FB(reply, length, name); },
        [](char* name, int nameLen) {
            FUZZ_CHECK(static_cast<size_t>(nameLen) <= kSnmpNameMax);
            isSupportScanner(name, 18);
            isSupportScanner(name, 19);
        });
    return 0;
}
