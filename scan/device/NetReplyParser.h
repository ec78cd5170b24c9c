// Parsers of discovery replies. Every search is bounded by the reply's byte
// count: replies are binary (SLP and SNMP headers hold zero bytes) and are not
// terminated. Each parser returns the length of the text it wrote into the
// caller's buffer, or 0 (and writes nothing) when the text is absent.
#pragma once

#include <cstddef>

// Size of the model-name buffer of an SLP reply.
constexpr size_t kSlpNameBufferSize = 1024;
// Field sizes of NetPrinterInfo / tagDevice for the MAC and the printer name.
constexpr size_t kMacFieldSize = 20;
constexpr size_t kNetNameFieldSize = 65;
// The mDNS name's closing quote must lie within this many bytes of the key.
constexpr size_t kMdnsNameWindow = 32;
// An SNMP sysDescr name keeps at most this many bytes.
constexpr size_t kSnmpNameMax = 32;

// SLP: the text between key (normally "MDL:") and the next ';'.
int findPrintName(const char* reply, int length, const char* key, char* name, size_t nameSize = kSlpNameBufferSize);
// mDNS: the text after 1284STRID 1 " up to the closing quote.
int findPrintName_L(const char* reply, int length, char* name, size_t nameSize = kSlpNameBufferSize);
// SNMP: the sysDescr value (at most 32 bytes), cut at its first ';'.
int findPrintName_FB(const char* reply, int length, char* name, size_t nameSize = kSlpNameBufferSize);
// SLP attribute text: the x-mac-addr= value.
int findPrintMac(const char* reply, int length, char* mac, size_t macSize = kMacFieldSize);
// SLP attribute text: the printer-name= value.
int findPrintNetName(const char* reply, int length, char* netname, size_t netnameSize = kNetNameFieldSize);

// Bounded search of needle in the first length bytes of hay; nullptr when
// absent. Zero bytes in hay are ordinary bytes.
const char* FindBytes(const char* hay, size_t length, const char* needle, size_t needleLength);
