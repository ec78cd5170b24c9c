// An SLP attribute reply: model name after "MDL:", MAC address, printer name.
#include "NetReplyFuzz.h"
#include "NetReplyParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::CheckNetReply(data, size, [](const char* reply, int length, char* name) {
        return findPrintName(reply, length, "MDL:", name);
    });
    return 0;
}
