// Reply parsers: reply bytes -> model name, MAC address and printer name.
#include "NetReplyParser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Chooses the function RunParser calls and, for kMac and kNetName, the output size the table test
// passes.
enum Parser { kSlp, kMdns, kSnmp, kMac, kNetName };

struct Case {
    const char* what;
    Parser parser;
    std::string reply;
    std::string expected;  // empty: nothing found (result 0)
};

std::string Bytes(std::initializer_list<int> b)
{
    // Built byte by byte because a character literal with zero bytes would end at the first of
    // them when converted to a std::string.
    std::string s;
    for (int c : b)
        s.push_back(static_cast<char>(c));
    return s;
}

// An SNMP GetResponse carrying sysDescr.0 = value (short-form lengths).
std::string SnmpReply(const std::string& value, int lengthByte = -1)
{
    std::string varbind = Bytes({0x06, 0x08, 0x2B, 0x06, 0x01, 0x02, 0x01, 0x01, 0x01, 0x00, 0x04});
    // A negative lengthByte means the real size. Passing 0x81 or 0 changes only this byte and
    // leaves the value as it is, so a case can make the announced length disagree with the bytes
    // that follow.
    varbind.push_back(static_cast<char>(lengthByte < 0 ? static_cast<int>(value.size()) : lengthByte));
    varbind += value;
    // The enclosing length bytes stay 0x00 however long the value is, so the cases that expect a
    // name need a parser that does not rely on them.
    std::string head =
        Bytes({0x30, 0x00, 0x02, 0x01, 0x00, 0x04, 0x06}) + "tarnow" +
        Bytes({0xA2, 0x00, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x30, 0x00, 0x30, 0x00});
    return head + varbind;
}

// The third byte is already zero. A search that treated the reply as a C string would stop there
// and never reach the attributes appended after this header.
const std::string kSlpHeader = Bytes({0x02, 0x07, 0x00, 0x00, 0x60, 0x00, 0x00, 0x00, 0x00, 0x00,
                                      0x31, 0xCC, 0x00, 0x02, 'e',  'n',  0x00, 0x00, 0x00, 0x50});
// The MAC value is closed by "),", while the printer name is the last attribute and has only ")"
// after it. The two value parsers are thus tried on different endings.
const std::string kSlpAttrs =
    "(printer-device-id=MFG:X;MDL:Model A1;CMD:Y;),(x-mac-addr=00:11:22:33:44:55),(printer-name=Office)";
const std::string kMdnsKey = "1284STRID 1 \"";

int RunParser(Parser p, const std::string& reply, char* out, size_t size)
{
    const char* r = reply.data();
    int n = static_cast<int>(reply.size());
    switch (p) {
    case kSlp:
        return findPrintName(r, n, "MDL:", out, size);
    case kMdns:
        return findPrintName_L(r, n, out, size);
    case kSnmp:
        return findPrintName_FB(r, n, out, size);
    case kMac:
        return findPrintMac(r, n, out, size);
    case kNetName:
        return findPrintNetName(r, n, out, size);
    }
    // No parser returns -1, so a Parser value without a case above would fail the found and the
    // not-found expectations alike.
    return -1;
}

TEST(NetReplyParser, Table)
{
    const std::string sixty(60, 'N');
    // Several rows sit on a limit. A 31-character mDNS name puts its quote in byte 32 and is
    // found; with 32 characters the quote is byte 33 and the result is 0. The overlong MAC keeps
    // 19 characters, leaving one byte of its 20 for the terminator. An SNMP value one byte shorter
    // than its length byte says gives nothing, not a shortened name.
    const std::vector<Case> cases = {
        {"slp name behind zero bytes", kSlp, kSlpHeader + kSlpAttrs, "Model A1"},
        {"slp mac", kMac, kSlpHeader + kSlpAttrs, "00:11:22:33:44:55"},
        {"slp printer name, last attribute", kNetName, kSlpHeader + kSlpAttrs, "Office"},
        {"slp printer name, middle attribute", kNetName, kSlpHeader + "(printer-name=Desk 2),(x=y)", "Desk 2"},
        {"slp without mac", kMac, kSlpHeader + "(printer-device-id=MDL:B;),(printer-name=P)", ""},
        {"slp mac as last attribute is not closed by ),", kMac, kSlpHeader + "(x-mac-addr=00:11:22:33:44:55)", ""},
        {"slp empty name", kSlp, kSlpHeader + "MDL:;", ""},
        {"slp no semicolon", kSlp, kSlpHeader + "(MDL:Model A1)", ""},
        {"slp key at the very end", kSlp, kSlpHeader + "xxMDL:", ""},
        {"slp key cut at the end", kSlp, kSlpHeader + "xxMDL", ""},
        {"slp empty reply", kSlp, "", ""},
        {"slp mac cut to its field", kMac, "(x-mac-addr=0011223344556677889900AABB),", "0011223344556677889"},
        {"slp empty mac value", kMac, "(x-mac-addr=),(", ""},
        {"mdns name", kMdns, Bytes({0, 0, 0x84, 0, 0, 0}) + kMdnsKey + "Scan Box\";MORE", "Scan Box"},
        {"mdns 31-character name", kMdns, kMdnsKey + std::string(31, 'a') + "\"", std::string(31, 'a')},
        {"mdns no quote within 32 bytes", kMdns, kMdnsKey + std::string(32, 'a') + "\"", ""},
        {"mdns zero byte before quote", kMdns, kMdnsKey + "ab" + Bytes({0}) + "cd\"", ""},
        {"mdns key at the very end", kMdns, "zz" + kMdnsKey, ""},
        {"mdns empty name", kMdns, kMdnsKey + "\"", ""},
        {"snmp 12-character sysDescr", kSnmp, SnmpReply("Zarnel NF100"), "Zarnel NF100"},
        {"snmp 60-character sysDescr keeps 32", kSnmp, SnmpReply(sixty), std::string(32, 'N')},
        {"snmp cut at ;", kSnmp, SnmpReply("Model B2; more"), "Model B2"},
        {"snmp long-form length ignored", kSnmp, SnmpReply("Model B2", 0x81), ""},
        {"snmp zero length", kSnmp, SnmpReply("", 0), ""},
        {"snmp value truncated", kSnmp, SnmpReply("Model B2").substr(0, SnmpReply("Model B2").size() - 1), ""},
        {"snmp oid at the very end", kSnmp, SnmpReply("x").substr(0, 30), ""},
        {"snmp starts with ;", kSnmp, SnmpReply(";Model"), ""},
    };
    for (const Case& c : cases) {
        // The reply is copied into an exactly sized heap block so that any
        // read past its end is caught by the address sanitizer.
        std::vector<char> reply(c.reply.begin(), c.reply.end());
        std::string exact(reply.begin(), reply.end());
        char out[1024];
        // The filler is neither zero nor part of an expected text, so an untouched buffer can be
        // told from one that received an empty string.
        memset(out, 0x5A, sizeof(out));
        // The MAC and printer name get their real field sizes, so cutting happens at 19 and 64
        // characters; the model names get the whole buffer.
        size_t size = c.parser == kMac ? kMacFieldSize : (c.parser == kNetName ? kNetNameFieldSize : sizeof(out));
        int n = RunParser(c.parser, exact, out, size);
        if (c.expected.empty()) {
            EXPECT_EQ(n, 0) << c.what;
            // Even a lone terminator written for an absent text would change this byte.
            EXPECT_EQ(out[0], 0x5A) << c.what << ": nothing is written";
        } else {
            EXPECT_EQ(n, static_cast<int>(c.expected.size())) << c.what;
            // Reading out as a C string also checks the terminator: without it, filler bytes would
            // follow the name and the comparison would fail.
            EXPECT_EQ(std::string(out), c.expected) << c.what;
        }
    }
}

// The buffer is far larger than these values, so a result of 0 cannot come from lack of room.
// "MDL:abc" has no ';', and "x-mac-addr=abc)" lacks the comma that must follow the bracket.
TEST(NetReplyParser, ReadsNothingOutsideTheReply)
{
    // Each key placed so that its value would run past the end of the reply.
    const std::vector<std::pair<Parser, std::string>> cases = {
        {kSlp, "MDL:abc"},
        {kMdns, kMdnsKey + "abc"},
        {kMac, "x-mac-addr=abc)"},
        {kNetName, "printer-name=abc"},
        {kSnmp, SnmpReply("abcdef").substr(0, 27)},
    };
    for (const auto& c : cases) {
        auto block = std::make_unique<char[]>(c.second.size());
        memcpy(block.get(), c.second.data(), c.second.size());
        char out[1024];
        std::string exact(block.get(), c.second.size());
        EXPECT_EQ(RunParser(c.first, exact, out, sizeof(out)), 0) << c.second;
    }
}

TEST(NetReplyParser, SlpNameIsCutToTheBuffer)
{
    std::string reply = "MDL:" + std::string(2000, 'x') + ";";
    char out[1024];
    // With nameSize left out, the default of 1024 applies: 1023 of the 2000 characters are kept,
    // plus the terminator. The result is the cut length, not the length found in the reply.
    EXPECT_EQ(findPrintName(reply.data(), static_cast<int>(reply.size()), "MDL:", out), 1023);
    char small[8];
    EXPECT_EQ(findPrintName(reply.data(), static_cast<int>(reply.size()), "MDL:", small, sizeof(small)), 7);
}

TEST(NetReplyParser, NegativeLengthFindsNothing)
{
    char out[64];
    // The text holds a complete match, so only the length can make the result 0. Lengths are int
    // but FindBytes takes size_t, where -5 would become a huge bound.
    EXPECT_EQ(findPrintName("MDL:x;", -5, "MDL:", out), 0);
    EXPECT_EQ(findPrintName_FB("x", -1, out), 0);
}

}  // namespace
