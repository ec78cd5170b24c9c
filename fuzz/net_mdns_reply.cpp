// An mDNS reply: the model name after the 1284STRID key, MAC address, printer name.
#include "NetReplyFuzz.h"
#include "NetReplyParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::CheckNetReply(data, size,
                        [](const char* reply, int length, char* name) { return findPrintName_L(reply, length, name); });
    return 0;
}
