/*
 * Builds SNMP messages as nested BER elements and takes the status reply apart again. Encoding
 * runs from the inside out: each content is complete before its tag and length go in front, so
 * lengths never need patching. Decoding runs the other way with a reader that narrows its bounds
 * at each level. Both directions use the same OID builder, so the name a reply must carry is the
 * one the request asked for.
 */
#include "SnmpRequests.h"

#include <algorithm>

namespace {

// Writes a BER length in its shortest form, for contents up to 65535 bytes: 45 becomes 2D, 200
// becomes 81 C8 and 300 becomes 82 01 2C.
void AppendLength(SnmpRequests::Bytes& out, size_t length)
{
    if (length < 0x80) {
        out.push_back(static_cast<uint8_t>(length));
    } else if (length < 0x100) {
        out.push_back(0x81);
        out.push_back(static_cast<uint8_t>(length));
    } else {
        out.push_back(0x82);
        out.push_back(static_cast<uint8_t>(length >> 8));
        out.push_back(static_cast<uint8_t>(length));
    }
}

SnmpRequests::Bytes Tlv(uint8_t tag, const SnmpRequests::Bytes& content)
{
    SnmpRequests::Bytes out{tag};
    AppendLength(out, content.size());
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

SnmpRequests::Bytes Concat(std::initializer_list<SnmpRequests::Bytes> parts)
{
    SnmpRequests::Bytes out;
    for (const auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// A BER reader over one datagram: every element must lie within it.
class Reader {
public:
    Reader(const uint8_t* data, size_t length) : data_(data), end_(length) {}
    // Moves past one element and reports where its content lies. On a wrong tag or a bad length it
    // returns false and the position stays put. A first length byte with bit 7 set gives the
    // number of length bytes that follow; zero of them (the indefinite form) or more than two are
    // refused.
    bool Next(uint8_t expectedTag, size_t& start, size_t& length)
    {
        if (pos_ + 2 > end_ || data_[pos_] != expectedTag)
            return false;
        size_t at = pos_ + 1;
        size_t len = data_[at++];
        if (len & 0x80) {
            size_t bytes = len & 0x7f;
            if (bytes == 0 || bytes > 2 || at + bytes > end_)
                return false;
            len = 0;
            for (size_t i = 0; i < bytes; ++i)
                len = (len << 8) | data_[at++];
        }
        if (at + len > end_)
            return false;
        start = at;
        length = len;
        pos_ = at + len;
        return true;
    }
    // Enters a constructed element: the reader continues inside it.
    bool Enter(uint8_t tag)
    {
        size_t start, length;
        if (!Next(tag, start, length))
            return false;
        // Next has already stepped over the element, so the position goes back to its content. The
        // end shrinks with it and is never widened again, so siblings after the element are out of
        // reach.
        pos_ = start;
        end_ = start + length;
        return true;
    }
    bool Integer(long& value)
    {
        size_t start, length;
        if (!Next(0x02, start, length) || length == 0 || length > 4)
            return false;
        // The first byte carries the sign, so FF reads as -1 while 00 80 reads as 128.
        value = static_cast<int8_t>(data_[start]);
        for (size_t i = 1; i < length; ++i)
            value = (value << 8) | data_[start + i];
        return true;
    }
    const uint8_t* data_;
    size_t pos_ = 0;
    size_t end_;
};

}  // namespace

SnmpRequests::SnmpRequests() : settings_() {}

SnmpRequests::Bytes SnmpRequests::Oid(std::initializer_list<uint8_t> tail) const
{
    Bytes oid{0x2B, 0x06, 0x01, 0x04, 0x01};
    // The enterprise number in base 128, high groups first with bit 7 set.
    Bytes groups;
    uint32_t n = settings_.enterprise;
    // For 24680 the groups come out as 68, then C0, then 81, giving 81 C0 68. The loop runs at
    // least once so that zero still yields a byte.
    do {
        groups.insert(groups.begin(), static_cast<uint8_t>((n & 0x7f) | (groups.empty() ? 0 : 0x80)));
        n >>= 7;
    } while (n != 0);
    oid.insert(oid.end(), groups.begin(), groups.end());
    oid.insert(oid.end(), tail.begin(), tail.end());
    return oid;
}

// Wraps an already encoded value. The three zeros in the PDU are request id, error status and
// error index; the outer one is the version, 0 for SNMPv1. For the keep-alive the sizes grow from
// 17 (OID and value) to 19, 21, 32 and finally 45 bytes.
SnmpRequests::Bytes SnmpRequests::Message(uint8_t pduType, const Bytes& oid, const Bytes& value) const
{
    const Bytes zero = Tlv(0x02, {0x00});
    Bytes varbind = Tlv(0x30, Concat({Tlv(0x06, oid), value}));
    Bytes pdu = Tlv(pduType, Concat({zero, zero, zero, Tlv(0x30, varbind)}));
    Bytes community(settings_.community.begin(), settings_.community.end());
    return Tlv(0x30, Concat({zero, Tlv(0x04, community), pdu}));
}

SnmpRequests::Bytes SnmpRequests::KeepAlive() const
{
    return Message(0xA3, Oid({0x01, 0x01, 0x04, 0x0D}), Tlv(0x02, {0x01}));
}

SnmpRequests::Bytes SnmpRequests::Status() const
{
    return Message(0xA0, Oid({0x01, 0x01, 0x03, 0x10, 0x02}), Bytes{0x05, 0x00});
}

// Walks the fields in wire order, since the reader cannot go back. The error index is read just to
// get past it. Only the first variable binding is looked at, and value is written after every
// check has passed.
bool SnmpRequests::ParseStatusReply(const uint8_t* data, size_t length, std::string& value) const
{
    Reader reader(data, length);
    long version = -1, requestId = -1, error = -1, index = -1;
    size_t start, size;
    if (!reader.Enter(0x30) || !reader.Integer(version) || version != 0 || !reader.Next(0x04, start, size))
        return false;
    if (!reader.Enter(0xA2) || !reader.Integer(requestId) || requestId != 0 || !reader.Integer(error) || error != 0 ||
        !reader.Integer(index))
        return false;
    if (!reader.Enter(0x30) || !reader.Enter(0x30) || !reader.Next(0x06, start, size))
        return false;
    const Bytes oid = Oid({0x01, 0x01, 0x03, 0x10, 0x02});
    if (size != oid.size() || !std::equal(oid.begin(), oid.end(), data + start))
        return false;
    if (!reader.Next(0x04, start, size))
        return false;
    // The length is passed explicitly, so zero bytes inside the value survive.
    value.assign(reinterpret_cast<const char*>(data + start), size);
    return true;
}
