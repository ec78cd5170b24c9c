/*
 * Splits a printer stream into checked items and gathers the pages from them. Reader moves a
 * single position through the bytes, adding items as it goes; the first error stops it, and the
 * items read so far are kept. Escape sequences, separators, records and text are recognised by
 * their first bytes, while after "JZJZ" everything but an escape is read as an M command.
 * ExtractPages works on the items alone and relies on Reader placing a Data item directly behind
 * the record or command that announced it.
 */
#include "PrinterDataReader.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

uint32_t BE32(const unsigned char* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
uint32_t LE32(const unsigned char* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
uint32_t LE16(const unsigned char* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8);
}

class Reader {
public:
    explicit Reader(const std::vector<unsigned char>& s) : s_(s) {}

    PrinterData Run()
    {
        // Each round either moves pos_ forward or sets the error, so the loop ends.
        while (pos_ < s_.size() && out_.error.empty()) {
            // M commands start with a binary length whose first byte is often zero, which Next
            // would take for a separator. Only an escape leads back to Next.
            if (mDialect_ && s_[pos_] != 0x1B)
                CommandM();
            else
                Next();
        }
        return out_;
    }

private:
    // Copies the bytes at pos_ and moves past them. Callers must have checked that length bytes
    // are there.
    void Add(PrinterItem::Kind kind, size_t length, unsigned opcode = 0)
    {
        PrinterItem it;
        it.kind = kind;
        it.offset = pos_;
        it.bytes.assign(s_.begin() + long(pos_), s_.begin() + long(pos_ + length));
        it.opcode = opcode;
        out_.items.push_back(std::move(it));
        pos_ += length;
    }
    // pos_ never passes the end, so the subtraction can't wrap, while pos_ + n could for a huge n.
    bool Have(size_t n) const { return s_.size() - pos_ >= n; }
    bool StartsWith(const char* text) const
    {
        size_t n = strlen(text);
        return Have(n) && memcmp(s_.data() + pos_, text, n) == 0;
    }
    void Error(const std::string& what) { out_.error = what + " at offset " + std::to_string(pos_); }

    void Next()
    {
        const unsigned char b = s_[pos_];
        if (b == 0x1B) {
            // Nine bytes: the escape, '%' or 0xFF, then the seven characters compared here. Have
            // comes first so that the comparison stays inside the stream.
            if (!Have(9) || memcmp(s_.data() + pos_ + 2, "-12345X", 7) != 0 ||
                (s_[pos_ + 1] != '%' && s_[pos_ + 1] != 0xFF))
                return Error("bad escape");
            mDialect_ = false;
            Add(s_[pos_ + 1] == 0xFF ? PrinterItem::UelC : PrinterItem::Uel, 9);
            return;
        }
        if (b == 0x00) {
            if (!Have(2) || s_[pos_ + 1] != 0x00)
                return Error("lone zero byte");
            Add(PrinterItem::Sep, 2);
            return;
        }
        if (b == 0x0B)
            return Record();
        if (StartsWith("versions=3.1.2.1"))
            return Add(PrinterItem::Text, 16);
        if (StartsWith("JZJZ")) {
            Add(PrinterItem::Text, 4);
            // Set after the text is added; the next byte is already the start of a command.
            mDialect_ = true;
            return;
        }
        if (b == '@' || b == '\r') {
            // The item includes its line feed: "\r\n" gives end = pos_ + 1 and an item of 2 bytes.
            size_t end = pos_;
            while (end < s_.size() && s_[end] != '\n')
                ++end;
            if (end == s_.size())
                return Error("unterminated text line");
            Add(PrinterItem::Text, end - pos_ + 1);
            return;
        }
        Error("unexpected byte");
    }

    // A record is 0x0B, its total length, the opcode, a body and a byte that brings the sum of all
    // bytes to 0 modulo 256. For example 0B 04 01 F0 adds up to 0x100 and passes. Four is thus the
    // smallest length.
    void Record()
    {
        if (!Have(3))
            return Error("truncated record");
        const size_t length = s_[pos_ + 1];
        if (length < 4 || !Have(length))
            return Error("bad record length");
        unsigned sum = 0;
        for (size_t i = 0; i < length; ++i)
            sum += s_[pos_ + i];
        if ((sum & 0xFF) != 0)
            return Error("record checksum");
        const unsigned opcode = s_[pos_ + 2];
        const unsigned char* r = s_.data() + pos_;
        // The data size stands inside the record, little-endian. Testing the record length along
        // with the opcode keeps these reads within the record; other records have no data behind
        // them.
        size_t data = 0;
        if (opcode == 0x0C && length == 18)
            data = LE32(r + 13);  // C: compressed bytes follow the raster record
        else if (opcode == 0x1A && length == 48)
            data = LE32(r + 23);  // Z: one band's data follows its header
        Add(PrinterItem::Record, length, opcode);
        if (data > 0) {
            // Add has moved pos_ behind the record, so this error gives the offset where the data
            // should start, and the record itself stays in the items.
            if (!Have(data))
                return Error("truncated page data");
            Add(PrinterItem::Data, data);
        }
    }

    // A command has a 16-byte header with big-endian fields: total length, type, parameter count,
    // parameter length in two bytes, and two signature bytes. With 14 parameters the parameter
    // length is 168 and the total 184.
    void CommandM()
    {
        if (!Have(16))
            return Error("truncated M command");
        const unsigned char* h = s_.data() + pos_;
        const uint32_t cmdLen = BE32(h);
        const uint32_t type = BE32(h + 4);
        const uint32_t params = BE32(h + 8);
        const uint32_t paramLen = (uint32_t(h[12]) << 8) | h[13];
        if (h[14] != 0x5A || h[15] != 0x5A)
            return Error("M signature");
        if (cmdLen < 16 || paramLen != params * 12)
            return Error("M header lengths");
        if (type == 5) {  // data command: header then data
            if (!Have(cmdLen))
                return Error("truncated M data");
            // Split in two so that the data can be taken without the header. A command of exactly
            // 16 bytes still gets an empty Data item, which keeps the pairs ExtractPages looks
            // for.
            Add(PrinterItem::CommandM, 16, type);
            Add(PrinterItem::Data, cmdLen - 16);
            return;
        }
        if (!Have(cmdLen))
            return Error("truncated M command");
        // Without parameters the body may have any length; it is kept in bytes unchecked.
        if (params > 0 && cmdLen != 16 + paramLen)
            return Error("M parameter length");
        PrinterItem it;
        it.kind = PrinterItem::CommandM;
        it.offset = pos_;
        it.opcode = type;
        it.bytes.assign(h, h + cmdLen);
        for (uint32_t i = 0; i < params; ++i) {
            // Each parameter takes 12 bytes: its own length, a two-byte code, the fixed bytes 1
            // and 0, and a four-byte value. A bad one returns before the item is added, so no
            // half-read command appears in the result.
            const unsigned char* p = h + 16 + 12 * i;
            if (BE32(p) != 12 || p[6] != 1 || p[7] != 0)
                return Error("M parameter");
            it.params.push_back((uint32_t(p[4]) << 8) | p[5]);
            it.paramValues.push_back(BE32(p + 8));
        }
        out_.items.push_back(std::move(it));
        pos_ += cmdLen;
    }

    // A reference, so the stream must outlive the Reader.
    const std::vector<unsigned char>& s_;
    size_t pos_ = 0;
    bool mDialect_ = false;
    PrinterData out_;
};

}  // namespace

// Opcodes are in hexadecimal, lengths and counts in decimal: opcode 0x0C with 18 bytes gives
// "0B:0C/18", type 10 with two parameters "M:A[2]".
std::string PrinterItem::Name() const
{
    char buf[64];
    switch (kind) {
    case Uel:
        return "UEL";
    case UelC:
        return "UELC";
    case Sep:
        return "00";
    case Record:
        snprintf(buf, sizeof buf, "0B:%02X/%zu", opcode, bytes.size());
        return buf;
    case CommandM:
        if (params.empty())
            snprintf(buf, sizeof buf, "M:%X", opcode);
        else
            snprintf(buf, sizeof buf, "M:%X[%zu]", opcode, params.size());
        return buf;
    case Data:
        return "DATA";
    case Text:
    default:
        return std::string(bytes.begin(), bytes.end());
    }
}

std::vector<std::string> PrinterData::Names() const
{
    std::vector<std::string> names;
    for (const auto& it : items)
        names.push_back(it.Name());
    return names;
}

PrinterData ReadPrinterData(const std::vector<unsigned char>& stream)
{
    return Reader(stream).Run();
}

// Each page start takes the items that belong to it and leaves i on the last one taken, so the
// outer loop goes on with the next.
std::vector<PrinterPage> ExtractPages(const PrinterData& data)
{
    std::vector<PrinterPage> pages;
    const auto& items = data.items;
    for (size_t i = 0; i < items.size(); ++i) {
        const PrinterItem& it = items[i];
        if (it.kind == PrinterItem::Record && it.opcode == 0x0C && it.bytes.size() == 18) {
            PrinterPage page;
            page.width = LE16(it.bytes.data() + 5);
            page.height = LE16(it.bytes.data() + 7);
            if (i + 1 < items.size() && items[i + 1].kind == PrinterItem::Data) {
                page.data = items[i + 1].bytes;  // C
                ++i;
            }
            // Z: band headers with their data follow.
            while (i + 2 < items.size() && items[i + 1].kind == PrinterItem::Record && items[i + 1].opcode == 0x1A &&
                   items[i + 1].bytes.size() == 48) {
                const unsigned char* h = items[i + 1].bytes.data();
                PrinterPage::Band band;
                band.lines = LE32(h + 11);
                band.posVert = LE32(h + 35);
                // The loop condition has made sure that this item exists. A header that announced
                // no data has no Data item and gives an empty band.
                if (items[i + 2].kind == PrinterItem::Data) {
                    band.data = items[i + 2].bytes;
                    i += 2;
                } else {
                    i += 1;
                }
                page.bands.push_back(std::move(band));
            }
            pages.push_back(std::move(page));
        } else if (it.kind == PrinterItem::CommandM && it.opcode == 4 && it.bytes.size() == 36) {
            PrinterPage page;
            // The 36 bytes are the 16-byte header and a 20-byte body; width, height and l0 are at
            // body offsets 4, 8 and 12.
            page.width = BE32(it.bytes.data() + 20);
            page.height = BE32(it.bytes.data() + 24);
            page.l0 = BE32(it.bytes.data() + 28);
            // Joins the data of consecutive data commands, header and Data item by pairs. The
            // first other item ends the page.
            while (i + 2 < items.size() && items[i + 1].kind == PrinterItem::CommandM && items[i + 1].opcode == 5 &&
                   items[i + 2].kind == PrinterItem::Data) {
                page.data.insert(page.data.end(), items[i + 2].bytes.begin(), items[i + 2].bytes.end());
                i += 2;
            }
            pages.push_back(std::move(page));
        }
    }
    return pages;
}

std::vector<unsigned char> ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

PrinterData ReadPrinterData(const std::string& stream)
{
    return ReadPrinterData(std::vector<unsigned char>(stream.begin(), stream.end()));
}
