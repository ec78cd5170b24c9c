// The 36-byte record that precedes every image-data payload in the
// device-side page pool: nine unsigned 32-bit words in host order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// All nine members are uint32_t, so the compiler inserts no padding and the struct is exactly as
// long as its encoded form. A member of another width would break the size check below.
struct ScanChunkRecord {
    uint32_t DataType;               // word 0: DataType of the data header
    uint32_t LineCount;              // word 1
    uint32_t PixelsPerRowPadded;     // word 2
    uint32_t OffsetHeight;           // word 3
    uint32_t BytesPerPixelPerColor;  // word 4
    uint32_t Reserved5;              // word 5: 0
    uint32_t Resolution;             // word 6: resolution for raw data, 0 for JPEG
    uint32_t PayloadBytes;           // word 7: payload bytes following the record
    uint32_t Reserved8;              // word 8: 0
};

namespace ScanChunkRecordOffset {
// Each offset is the word number times 4: PayloadBytes is word 7, so it sits at 28. The names
// match the struct members, which lets the encode and decode functions pair them line by line.
constexpr size_t DataType = 0;
constexpr size_t LineCount = 4;
constexpr size_t PixelsPerRowPadded = 8;
constexpr size_t OffsetHeight = 12;
constexpr size_t BytesPerPixelPerColor = 16;
constexpr size_t Reserved5 = 20;
constexpr size_t Resolution = 24;
constexpr size_t PayloadBytes = 28;
constexpr size_t Reserved8 = 32;
constexpr size_t Size = 36;
}  // namespace ScanChunkRecordOffset

constexpr size_t SCAN_CHUNK_RECORD_SIZE = ScanChunkRecordOffset::Size;
static_assert(sizeof(ScanChunkRecord) == SCAN_CHUNK_RECORD_SIZE, "ScanChunkRecord is 36 bytes");
// These two checks cover the last two words, where a member inserted or widened further up would
// show as a shift.
static_assert(offsetof(ScanChunkRecord, PayloadBytes) == ScanChunkRecordOffset::PayloadBytes, "PayloadBytes");
static_assert(offsetof(ScanChunkRecord, Reserved8) == ScanChunkRecordOffset::Reserved8, "Reserved8");

namespace ScanChunk {

// Copies with memcpy because out + offset need not be aligned for a uint32_t. The bytes stay in
// host order, unlike ScanWire::PutWord, so the two must not be mixed on one record.
inline void PutHost(uint8_t* out, size_t offset, uint32_t v)
{
    memcpy(out + offset, &v, sizeof(v));
}

inline uint32_t GetHost(const uint8_t* in, size_t offset)
{
    uint32_t v;
    memcpy(&v, in + offset, sizeof(v));
    return v;
}

}  // namespace ScanChunk

// The caller provides 36 writable bytes at out. Inside the function a bare DataType is the offset
// constant, while r.DataType is the value.
inline void ScanChunkRecordEncode(const ScanChunkRecord& r, uint8_t* out)
{
    using namespace ScanChunkRecordOffset;
    ScanChunk::PutHost(out, DataType, r.DataType);
    ScanChunk::PutHost(out, LineCount, r.LineCount);
    ScanChunk::PutHost(out, PixelsPerRowPadded, r.PixelsPerRowPadded);
    ScanChunk::PutHost(out, OffsetHeight, r.OffsetHeight);
    ScanChunk::PutHost(out, BytesPerPixelPerColor, r.BytesPerPixelPerColor);
    ScanChunk::PutHost(out, Reserved5, r.Reserved5);
    ScanChunk::PutHost(out, Resolution, r.Resolution);
    ScanChunk::PutHost(out, PayloadBytes, r.PayloadBytes);
    ScanChunk::PutHost(out, Reserved8, r.Reserved8);
}

// Reads 36 bytes and sets all nine members, so r needs no initial value. The words are taken as
// they are, with no range check on PayloadBytes.
inline void ScanChunkRecordDecode(const uint8_t* in, ScanChunkRecord& r)
{
    using namespace ScanChunkRecordOffset;
    r.DataType = ScanChunk::GetHost(in, DataType);
    r.LineCount = ScanChunk::GetHost(in, LineCount);
    r.PixelsPerRowPadded = ScanChunk::GetHost(in, PixelsPerRowPadded);
    r.OffsetHeight = ScanChunk::GetHost(in, OffsetHeight);
    r.BytesPerPixelPerColor = ScanChunk::GetHost(in, BytesPerPixelPerColor);
    r.Reserved5 = ScanChunk::GetHost(in, Reserved5);
    r.Resolution = ScanChunk::GetHost(in, Resolution);
    r.PayloadBytes = ScanChunk::GetHost(in, PayloadBytes);
    r.Reserved8 = ScanChunk::GetHost(in, Reserved8);
}
