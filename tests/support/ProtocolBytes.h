// Device-side bytes of the two scan message protocols, written out by hand
// from their wire tables (independent of the library's own encoders), for
// tests that script a device: the standard protocol's big-endian 32-byte
// headers, settings block and image-data messages, and the A3 protocol's
// little-endian 12-byte headers and data messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace ProtocolBytes {

using Bytes = std::vector<uint8_t>;

// First word of every header of both protocols.
constexpr uint32_t kCookie = 0x41535001u;

// Appends from to the end of to.
void Append(Bytes& to, const Bytes& from);
// The parts one after the other.
Bytes Concat(std::initializer_list<Bytes> parts);

// ---- Standard protocol: every field a big-endian 32-bit word.

// Appends one big-endian word.
void AppendWord(Bytes& b, uint32_t value);
// The big-endian word at offset.
uint32_t WordAt(const Bytes& b, size_t offset);
// Big-endian words one after the other.
Bytes Words(std::initializer_list<uint32_t> words);
// The message number of a request the host wrote (its header's second
// word); kNotARequest when the bytes are shorter than a header or lack the
// cookie.
constexpr uint32_t kNotARequest = 0xFFFFFFFFu;
uint32_t MessageOf(const Bytes& request);
// A 32-byte header: cookie, message, param1, param2 0, status, data length,
// two reserved words 0.
Bytes Header(uint32_t message, uint32_t status = 0, uint32_t param1 = 0, uint32_t dataLength = 0,
             uint32_t cookie = kCookie);
// The 100-byte job settings block a device returns: 25 words, all 0 but
// the scannable area's bottom (word 22) and right (word 23) in 1/100 inch.
Bytes SettingsBlock(uint32_t scannableBottom, uint32_t scannableRight);
// Headers of messages without payload, one after the other.
Bytes Messages(std::initializer_list<uint32_t> messages);
// The device's e_StartJob message (message 9): its header announcing the
// 100-byte settings block, then the block.
Bytes StartJobMessage(const Bytes& settings);
// A whole e_ScanImageData message: header (param1: the side), the 24-byte
// data header (data type, first line, line count, bytes per pixel and
// colour, reserved 0, pixels per line) and the payload.
Bytes ImageData(uint32_t dataType, uint32_t firstLine, uint32_t lines, uint32_t bytesPerPixel, uint32_t pixelsPerLine,
                const Bytes& payload, uint32_t param1 = 0);

// A grey test image of width x lines bytes; seed varies the pattern, and
// every line differs from its neighbours.
Bytes Grey(uint32_t width, uint32_t lines, int seed);

// ---- A3 protocol: little-endian cookie, direction, status, length.

// A reply header (direction 0x80) announcing length bytes.
Bytes A3Reply(uint16_t status, uint32_t length = 0, uint16_t direction = 0x80, uint32_t cookie = kCookie);
// A reply header followed by its payload.
Bytes A3ReplyWith(uint16_t status, const Bytes& payload);
// A request header as the host sends it (direction 0, message number in
// the status field).
Bytes A3Request(uint8_t message, uint32_t length = 0);
// A request header followed by its payload.
Bytes A3RequestWith(uint8_t message, const Bytes& payload);
// A data message: header with the data code, the 20-byte data body (data
// type first, the rest 0) and payloadBytes zero bytes of payload.
Bytes A3Data(uint16_t code, uint32_t payloadBytes = 0, uint8_t dataType = 14);
// Message number of a request the host wrote; 0xFFFF when too short.
uint16_t A3MessageOf(const Bytes& request);

}  // namespace ProtocolBytes
