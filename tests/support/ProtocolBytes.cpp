/*
 * Builds whole protocol messages as byte vectors and reads single fields back out of them. The
 * standard protocol's words go through AppendWord and the A3 fields through AppendLe, so each byte
 * order is settled in one place. A message is made by building its header first, with a length
 * worked out from the payload, and then adding the payload behind it. A3 requests and replies
 * share one header layout and therefore one builder.
 */
#include "ProtocolBytes.h"

namespace ProtocolBytes {

namespace {

// Low byte first; value bits above the given number of bytes are dropped. bytes may be at most 4,
// since a 32-bit value cannot be shifted by 32.
void AppendLe(Bytes& b, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        b.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

void Append(Bytes& to, const Bytes& from)
{
    // The two vectors must be different ones: insert may not take iterators into the vector it
    // grows.
    to.insert(to.end(), from.begin(), from.end());
}

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        Append(out, p);
    return out;
}

void AppendWord(Bytes& b, uint32_t value)
{
    // shift is signed so that the loop can end, at -8.
    for (int shift = 24; shift >= 0; shift -= 8)
        b.push_back(static_cast<uint8_t>(value >> shift));
}

uint32_t WordAt(const Bytes& b, size_t offset)
{
    // at() throws when fewer than four bytes follow offset. The casts come before the shifts
    // because a byte of 0x80 or more would overflow a signed int at 24.
    return (uint32_t(b.at(offset)) << 24) | (uint32_t(b.at(offset + 1)) << 16) | (uint32_t(b.at(offset + 2)) << 8) |
           b.at(offset + 3);
}

Bytes Words(std::initializer_list<uint32_t> words)
{
    Bytes b;
    for (uint32_t w : words)
        AppendWord(b, w);
    return b;
}

Bytes Header(uint32_t message, uint32_t status, uint32_t param1, uint32_t dataLength, uint32_t cookie)
{
    // The word order is not the parameter order: status is word 4 (byte 16), dataLength word 5
    // (byte 20).
    return Words({cookie, message, param1, 0u, status, dataLength, 0u, 0u});
}

Bytes SettingsBlock(uint32_t scannableBottom, uint32_t scannableRight)
{
    Bytes b;
    for (uint32_t i = 0; i < 25; ++i)
        AppendWord(b, i == 22 ? scannableBottom : i == 23 ? scannableRight : 0u);
    return b;
}

Bytes Messages(std::initializer_list<uint32_t> messages)
{
    Bytes b;
    for (uint32_t m : messages)
        Append(b, Header(m));
    return b;
}

Bytes StartJobMessage(const Bytes& settings)
{
    Bytes b = Header(9, 0, 0, static_cast<uint32_t>(settings.size()));
    Append(b, settings);
    return b;
}

Bytes Grey(uint32_t width, uint32_t lines, int seed)
{
    Bytes b(static_cast<size_t>(width) * lines);
    // With width 5 each byte is 36 more, modulo 251, than the one above it (5 * 7 + 1). A width of
    // 0 gives an empty image, so the division never runs.
    for (size_t i = 0; i < b.size(); ++i)
        b[i] = static_cast<uint8_t>((i * 7 + static_cast<size_t>(seed) * 31 + i / width) % 251);
    return b;
}

Bytes ImageData(uint32_t dataType, uint32_t firstLine, uint32_t lines, uint32_t bytesPerPixel, uint32_t pixelsPerLine,
                const Bytes& payload, uint32_t param1)
{
    // The announced length counts the 24-byte data header too: a 2-byte payload gives 26.
    Bytes m = Header(5, 0, param1, static_cast<uint32_t>(24 + payload.size()));
    Append(m, Words({dataType, firstLine, lines, bytesPerPixel, 0u, pixelsPerLine}));
    Append(m, payload);
    return m;
}

Bytes A3Reply(uint16_t status, uint32_t length, uint16_t direction, uint32_t cookie)
{
    Bytes b;
    AppendLe(b, cookie, 4);
    AppendLe(b, direction, 2);
    AppendLe(b, status, 2);
    AppendLe(b, length, 4);
    return b;
}

Bytes A3ReplyWith(uint16_t status, const Bytes& payload)
{
    Bytes b = A3Reply(status, static_cast<uint32_t>(payload.size()));
    Append(b, payload);
    return b;
}

Bytes A3Request(uint8_t message, uint32_t length)
{
    return A3Reply(message, length, 0);
}

Bytes A3RequestWith(uint8_t message, const Bytes& payload)
{
    Bytes b = A3Request(message, static_cast<uint32_t>(payload.size()));
    Append(b, payload);
    return b;
}

Bytes A3Data(uint16_t code, uint32_t payloadBytes, uint8_t dataType)
{
    // The length leaves out the 12-byte header, the vector's size includes it: 4 payload bytes
    // give length 24 and 36 bytes in all.
    Bytes b = A3Reply(code, 20 + payloadBytes);
    b.resize(32 + payloadBytes, 0);
    b[12] = dataType;
    return b;
}

uint32_t MessageOf(const Bytes& request)
{
    // The size is tested first because WordAt throws on short input.
    return request.size() >= 32 && WordAt(request, 0) == kCookie ? WordAt(request, 4) : kNotARequest;
}

uint16_t A3MessageOf(const Bytes& request)
{
    // Needs only the first 8 bytes and does not look at the cookie.
    return request.size() >= 8 ? static_cast<uint16_t>(request[6] | (request[7] << 8)) : 0xFFFF;
}

}  // namespace ProtocolBytes
