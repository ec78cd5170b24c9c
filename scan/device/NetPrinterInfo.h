// One row of the network search's results table: what one replying address
// told about itself. Every text is NUL-terminated within its field.
#pragma once

#include <cstddef>

struct NetPrinterInfo {
    char name[256];    // model name from the reply
    char addr[256];    // replying peer's numeric address ("%scope" kept for link-local IPv6)
    char mac[20];      // MAC address text, empty when the reply carried none
    char netname[65];  // network printer name, empty when the reply carried none
};

static_assert(offsetof(NetPrinterInfo, name) == 0, "name offset");
static_assert(offsetof(NetPrinterInfo, addr) == 256, "addr offset");
static_assert(offsetof(NetPrinterInfo, mac) == 512, "mac offset");
static_assert(offsetof(NetPrinterInfo, netname) == 532, "netname offset");
static_assert(sizeof(NetPrinterInfo) == 597, "NetPrinterInfo is 597 bytes");
