// Wire structures and message numbers of the standard scan message protocol.
//
// Every field on the wire is an unsigned 32-bit word in network byte order.
// The engines keep the structures below in host order; the ...Ton functions
// write a structure word by word at its fixed offsets into a wire buffer and
// the ...Toh functions read one back, so no structure is ever reinterpreted
// in place and no word can be swapped twice.
#pragma once

#include <cstddef>
#include <cstdint>

// First word of every header.
constexpr uint32_t SCAN_COOKIE = 0x41535001u;

// Message numbers.
enum SCAN_MESSAGE_TYPE : uint32_t {
    // These values travel in the Message word of SCAN_HEADER, so each one is written out and must
    // keep its number. Inserting an entry without a value would not renumber the others, but it
    // could collide with one of them.
    e_LockScanner = 0,
    e_UnlockScanner = 1,
    e_StartScanJob = 2,
    e_CancelScanJob = 3,
    e_AbortScanJob = 4,
    e_ScanImageData = 5,
    e_GetScanJobSettings = 6,
    e_SetScanJobSettings = 7,
    e_ResetScanJobSettings = 8,
    e_StartJob = 9,
    e_StartSheet = 10,
    e_StartPage = 11,
    e_EndJob = 12,
    e_EndSheet = 13,
    e_EndPage = 14,
    e_GetADFPaperStatus = 15,
    // The numbers jump from 15 to 24 and from 24 to 27. A received Message is a plain uint32_t and
    // can hold a value with no name here, so a switch over it needs a default path.
    e_NewPage = 24,
    e_StartMannalDuplexWait = 27,
    e_EndMannalDuplexWait = 28,
};

// Scan source bits of SCAN_JOB_SETTINGS.SourceFlags.
constexpr uint32_t SCAN_SOURCE_FLATBED = 0x100;
// Each source has a bit of its own, so they can be combined and must be tested with a mask: 0x600
// carries both the ADF and the duplex bit and equals neither constant.
constexpr uint32_t SCAN_SOURCE_ADF = 0x200;
constexpr uint32_t SCAN_SOURCE_DUPLEX = 0x400;

// SCAN_DATA_HEADER.DataType of a JPEG piece.
constexpr uint32_t SCAN_DATA_TYPE_JPEG = 15;

namespace ScanWire {

// Shifts work on the value and not on its memory layout, so the most significant byte comes first
// on any host. SCAN_COOKIE, 0x41535001, becomes the bytes 41 53 50 01. Writing single bytes also
// means that wire + offset needs no alignment.
inline void PutWord(uint8_t* wire, size_t offset, uint32_t value)
{
    wire[offset] = static_cast<uint8_t>(value >> 24);
    wire[offset + 1] = static_cast<uint8_t>(value >> 16);
    wire[offset + 2] = static_cast<uint8_t>(value >> 8);
    wire[offset + 3] = static_cast<uint8_t>(value);
}

// Each byte is widened to uint32_t before the shift. Without the cast it would be promoted to a
// signed int, and a first byte of 0x80 or more shifted left by 24 would reach the sign bit.
inline uint32_t GetWord(const uint8_t* wire, size_t offset)
{
    return (static_cast<uint32_t>(wire[offset]) << 24) | (static_cast<uint32_t>(wire[offset + 1]) << 16) |
           (static_cast<uint32_t>(wire[offset + 2]) << 8) | static_cast<uint32_t>(wire[offset + 3]);
}

}  // namespace ScanWire

// ---------------------------------------------------------------------------
// SCAN_HEADER: 32 bytes at the start of every message.
struct SCAN_HEADER {
    uint32_t Cookie;
    // Holds a SCAN_MESSAGE_TYPE number, but is declared as a plain word so that a number outside
    // the enum can be stored too.
    uint32_t Message;
    uint32_t Param1;
    uint32_t Param2;
    uint32_t Status;
    // The header's own 32 bytes are not counted: a settings message of 132 bytes in all has 100
    // here.
    uint32_t DataLength;  // bytes following the header in the same message
    uint32_t Reserved24;
    uint32_t Reserved28;
};

namespace ScanHeaderOffset {
// Offsets into the wire form, counted from the first header byte. The Reserved names carry their
// byte offset, not their word number.
constexpr size_t Cookie = 0;
constexpr size_t Message = 4;
constexpr size_t Param1 = 8;
constexpr size_t Param2 = 12;
constexpr size_t Status = 16;
constexpr size_t DataLength = 20;
constexpr size_t Reserved24 = 24;
constexpr size_t Reserved28 = 28;
constexpr size_t Size = 32;
}  // namespace ScanHeaderOffset

constexpr size_t SCAN_HEADER_SIZE = ScanHeaderOffset::Size;
static_assert(sizeof(SCAN_HEADER) == SCAN_HEADER_SIZE, "SCAN_HEADER is 32 bytes");
static_assert(offsetof(SCAN_HEADER, DataLength) == ScanHeaderOffset::DataLength, "SCAN_HEADER layout");

// Needs 32 writable bytes at wire. The bare names are the offsets from ScanHeaderOffset and the h.
// names are the values, so a new member needs an entry in the struct, the offsets and both
// conversion functions.
inline void ScanHeaderTon(const SCAN_HEADER& h, uint8_t* wire)
{
    using namespace ScanHeaderOffset;
    ScanWire::PutWord(wire, Cookie, h.Cookie);
    ScanWire::PutWord(wire, Message, h.Message);
    ScanWire::PutWord(wire, Param1, h.Param1);
    ScanWire::PutWord(wire, Param2, h.Param2);
    ScanWire::PutWord(wire, Status, h.Status);
    ScanWire::PutWord(wire, DataLength, h.DataLength);
    ScanWire::PutWord(wire, Reserved24, h.Reserved24);
    ScanWire::PutWord(wire, Reserved28, h.Reserved28);
}

// Needs 32 readable bytes, so a partly received header must be completed first. Cookie and
// DataLength are handed over as received; comparing the cookie with SCAN_COOKIE and the length
// with the buffer size is left to the caller.
inline void ScanHeaderToh(const uint8_t* wire, SCAN_HEADER& h)
{
    using namespace ScanHeaderOffset;
    h.Cookie = ScanWire::GetWord(wire, Cookie);
    h.Message = ScanWire::GetWord(wire, Message);
    h.Param1 = ScanWire::GetWord(wire, Param1);
    h.Param2 = ScanWire::GetWord(wire, Param2);
    h.Status = ScanWire::GetWord(wire, Status);
    h.DataLength = ScanWire::GetWord(wire, DataLength);
    h.Reserved24 = ScanWire::GetWord(wire, Reserved24);
    h.Reserved28 = ScanWire::GetWord(wire, Reserved28);
}

// Builds a request header in wire order: all 32 bytes cleared, then the
// cookie, the message number and both parameters.
inline void initScanHeader(uint8_t* wire, uint32_t message, uint32_t param1, uint32_t param2)
{
    // Clearing first leaves Status, DataLength and both reserved words at 0. A message with data
    // after the header therefore needs its DataLength written after this call, since a value
    // written before it would be wiped.
    for (size_t i = 0; i < SCAN_HEADER_SIZE; ++i)
        wire[i] = 0;
    // The words go straight into the wire buffer in network order, so a request built here needs
    // no SCAN_HEADER and no ScanHeaderTon.
    ScanWire::PutWord(wire, ScanHeaderOffset::Cookie, SCAN_COOKIE);
    ScanWire::PutWord(wire, ScanHeaderOffset::Message, message);
    ScanWire::PutWord(wire, ScanHeaderOffset::Param1, param1);
    ScanWire::PutWord(wire, ScanHeaderOffset::Param2, param2);
}

// ---------------------------------------------------------------------------
// XY_SCALE_TYPE: four words of the device's own, sent back unchanged.
struct XY_SCALE_TYPE {
    // The number in each name is the byte offset within this 16-byte block, not within the
    // settings that contain it: Word4 here is at byte 20 of SCAN_JOB_SETTINGS.
    uint32_t Word0;
    uint32_t Word4;
    uint32_t Word8;
    uint32_t Word12;
};

namespace XyScaleOffset {
constexpr size_t Word0 = 0;
constexpr size_t Word4 = 4;
constexpr size_t Word8 = 8;
constexpr size_t Word12 = 12;
constexpr size_t Size = 16;
}  // namespace XyScaleOffset

static_assert(sizeof(XY_SCALE_TYPE) == XyScaleOffset::Size, "XY_SCALE_TYPE is 16 bytes");

// wire points at the start of the block and not at the start of the message, because the offsets
// used here begin at 0.
inline void XyScaleTypeTon(const XY_SCALE_TYPE& s, uint8_t* wire)
{
    ScanWire::PutWord(wire, XyScaleOffset::Word0, s.Word0);
    ScanWire::PutWord(wire, XyScaleOffset::Word4, s.Word4);
    ScanWire::PutWord(wire, XyScaleOffset::Word8, s.Word8);
    ScanWire::PutWord(wire, XyScaleOffset::Word12, s.Word12);
}

// Keeps all four words, since XyScaleTypeTon has to send the same values back to the device.
inline void XyScaleTypeToh(const uint8_t* wire, XY_SCALE_TYPE& s)
{
    s.Word0 = ScanWire::GetWord(wire, XyScaleOffset::Word0);
    s.Word4 = ScanWire::GetWord(wire, XyScaleOffset::Word4);
    s.Word8 = ScanWire::GetWord(wire, XyScaleOffset::Word8);
    s.Word12 = ScanWire::GetWord(wire, XyScaleOffset::Word12);
}

// ---------------------------------------------------------------------------
// SCAN_DIMENSIONS: an area in 1/100 inch from the top left corner of the
// scannable area.
struct SCAN_DIMENSIONS {
    // The vertical edge comes before the horizontal one in each pair, so an initialiser list has
    // to follow top, left, bottom, right. In units of 1/100 inch, a Right of 850 is 8.5 inches, or
    // 5100 pixels at 600 dpi.
    uint32_t Top;
    uint32_t Left;
    uint32_t Bottom;
    uint32_t Right;
};

namespace ScanDimensionsOffset {
constexpr size_t Top = 0;
constexpr size_t Left = 4;
constexpr size_t Bottom = 8;
constexpr size_t Right = 12;
constexpr size_t Size = 16;
}  // namespace ScanDimensionsOffset

static_assert(sizeof(SCAN_DIMENSIONS) == ScanDimensionsOffset::Size, "SCAN_DIMENSIONS is 16 bytes");

// Writes 16 bytes at wire, which is the start of this block. ScanJobSettingsTon calls it twice,
// once for each area, with different starting points.
inline void ScanDimensionsTon(const SCAN_DIMENSIONS& d, uint8_t* wire)
{
    ScanWire::PutWord(wire, ScanDimensionsOffset::Top, d.Top);
    ScanWire::PutWord(wire, ScanDimensionsOffset::Left, d.Left);
    ScanWire::PutWord(wire, ScanDimensionsOffset::Bottom, d.Bottom);
    ScanWire::PutWord(wire, ScanDimensionsOffset::Right, d.Right);
}

// Copies the edges without comparing them, so a Bottom smaller than Top passes through and would
// wrap when subtracted as unsigned words.
inline void ScanDimensionsToh(const uint8_t* wire, SCAN_DIMENSIONS& d)
{
    d.Top = ScanWire::GetWord(wire, ScanDimensionsOffset::Top);
    d.Left = ScanWire::GetWord(wire, ScanDimensionsOffset::Left);
    d.Bottom = ScanWire::GetWord(wire, ScanDimensionsOffset::Bottom);
    d.Right = ScanWire::GetWord(wire, ScanDimensionsOffset::Right);
}

// ---------------------------------------------------------------------------
// SCAN_JOB_SETTINGS: 100 bytes. Words the engines do not interpret are the
// device's own values and are sent back as read.
struct SCAN_JOB_SETTINGS {
    // The WordN names give the byte offset in the 100-byte block, so Word36 is the tenth word.
    uint32_t Word0;
    uint32_t Word4;
    uint32_t Word8;
    uint32_t Resolution;  // dots per inch, both directions
    // Takes up bytes 16 to 31, which is why the next member is Word32.
    XY_SCALE_TYPE XyScale;
    uint32_t Word32;
    uint32_t Word36;
    uint32_t BitDepth;  // bits per pixel
    uint32_t Word44;
    uint32_t Word48;
    uint32_t RemoteScan;
    uint32_t SourceFlags;  // SCAN_SOURCE_* bits
    uint32_t DataType;
    // The area to scan, at bytes 64 to 79. ScannableArea follows with the same layout at 80 to 95,
    // so exchanging the two members would keep the size and be noticed only by the offset checks.
    SCAN_DIMENSIONS ScanWindow;
    SCAN_DIMENSIONS ScannableArea;
    uint32_t ScanType;  // 1 colour, 0 grey or black and white
};

namespace ScanJobSettingsOffset {
constexpr size_t Word0 = 0;
constexpr size_t Word4 = 4;
constexpr size_t Word8 = 8;
constexpr size_t Resolution = 12;
// The start of a nested block of four words. Its inner positions come from XyScaleOffset, added by
// passing wire + XyScale to the block's own functions.
constexpr size_t XyScale = 16;
constexpr size_t Word32 = 32;
constexpr size_t Word36 = 36;
constexpr size_t BitDepth = 40;
constexpr size_t Word44 = 44;
constexpr size_t Word48 = 48;
constexpr size_t RemoteScan = 52;
constexpr size_t SourceFlags = 56;
constexpr size_t DataType = 60;
constexpr size_t ScanWindow = 64;
constexpr size_t ScannableArea = 80;
constexpr size_t ScanType = 96;
constexpr size_t Size = 100;
}  // namespace ScanJobSettingsOffset

// The size is 25 words: 13 single ones and three nested blocks of four, which gives 25 x 4 = 100
// bytes.
constexpr size_t SCAN_JOB_SETTINGS_SIZE = ScanJobSettingsOffset::Size;
static_assert(sizeof(SCAN_JOB_SETTINGS) == SCAN_JOB_SETTINGS_SIZE, "SCAN_JOB_SETTINGS is 100 bytes");
// The total size cannot reveal two members that changed places, so the nested blocks and the words
// the engines use most directly for the source and type are checked by position.
static_assert(offsetof(SCAN_JOB_SETTINGS, XyScale) == ScanJobSettingsOffset::XyScale, "XyScale offset");
static_assert(offsetof(SCAN_JOB_SETTINGS, SourceFlags) == ScanJobSettingsOffset::SourceFlags, "SourceFlags offset");
static_assert(offsetof(SCAN_JOB_SETTINGS, ScanWindow) == ScanJobSettingsOffset::ScanWindow, "ScanWindow offset");
static_assert(offsetof(SCAN_JOB_SETTINGS, ScannableArea) == ScanJobSettingsOffset::ScannableArea,
              "ScannableArea offset");
static_assert(offsetof(SCAN_JOB_SETTINGS, ScanType) == ScanJobSettingsOffset::ScanType, "ScanType offset");

// Writes all 25 words, so the 100 bytes need no clearing beforehand. The uninterpreted words must
// be included, or the device would get back something other than what it reported.
inline void ScanJobSettingsTon(const SCAN_JOB_SETTINGS& s, uint8_t* wire)
{
    using namespace ScanJobSettingsOffset;
    ScanWire::PutWord(wire, Word0, s.Word0);
    ScanWire::PutWord(wire, Word4, s.Word4);
    ScanWire::PutWord(wire, Word8, s.Word8);
    ScanWire::PutWord(wire, Resolution, s.Resolution);
    // The nested function adds its own offsets to this start: Word12 of the scale block lands at
    // 16 + 12 = 28.
    XyScaleTypeTon(s.XyScale, wire + XyScale);
    ScanWire::PutWord(wire, Word32, s.Word32);
    ScanWire::PutWord(wire, Word36, s.Word36);
    ScanWire::PutWord(wire, BitDepth, s.BitDepth);
    ScanWire::PutWord(wire, Word44, s.Word44);
    ScanWire::PutWord(wire, Word48, s.Word48);
    ScanWire::PutWord(wire, RemoteScan, s.RemoteScan);
    ScanWire::PutWord(wire, SourceFlags, s.SourceFlags);
    ScanWire::PutWord(wire, DataType, s.DataType);
    ScanDimensionsTon(s.ScanWindow, wire + ScanWindow);
    ScanDimensionsTon(s.ScannableArea, wire + ScannableArea);
    ScanWire::PutWord(wire, ScanType, s.ScanType);
}

// The usual way to change settings is to read them with this function, alter single members and
// write them back with ScanJobSettingsTon; that keeps the device's own words intact.
inline void ScanJobSettingsToh(const uint8_t* wire, SCAN_JOB_SETTINGS& s)
{
    using namespace ScanJobSettingsOffset;
    s.Word0 = ScanWire::GetWord(wire, Word0);
    s.Word4 = ScanWire::GetWord(wire, Word4);
    s.Word8 = ScanWire::GetWord(wire, Word8);
    s.Resolution = ScanWire::GetWord(wire, Resolution);
    XyScaleTypeToh(wire + XyScale, s.XyScale);
    s.Word32 = ScanWire::GetWord(wire, Word32);
    s.Word36 = ScanWire::GetWord(wire, Word36);
    s.BitDepth = ScanWire::GetWord(wire, BitDepth);
    s.Word44 = ScanWire::GetWord(wire, Word44);
    s.Word48 = ScanWire::GetWord(wire, Word48);
    s.RemoteScan = ScanWire::GetWord(wire, RemoteScan);
    s.SourceFlags = ScanWire::GetWord(wire, SourceFlags);
    s.DataType = ScanWire::GetWord(wire, DataType);
    ScanDimensionsToh(wire + ScanWindow, s.ScanWindow);
    ScanDimensionsToh(wire + ScannableArea, s.ScannableArea);
    s.ScanType = ScanWire::GetWord(wire, ScanType);
}

// ---------------------------------------------------------------------------
// SCAN_DATA_HEADER: the first 24 bytes after the header of e_ScanImageData.
struct SCAN_DATA_HEADER {
    // The members are ordered differently from those of ScanChunkRecord, where LineCount comes
    // second and OffsetHeight fourth. Moving values from one to the other has to go member by
    // member.
    uint32_t DataType;      // SCAN_DATA_TYPE_JPEG or a raw line type
    uint32_t OffsetHeight;  // first page line of the chunk
    uint32_t LineCount;
    uint32_t BytesPerPixelPerColor;
    uint32_t Reserved16;
    uint32_t PixelsPerRowPadded;  // pixels per line including fill pixels
};

namespace ScanDataHeaderOffset {
constexpr size_t DataType = 0;
constexpr size_t OffsetHeight = 4;
constexpr size_t LineCount = 8;
constexpr size_t BytesPerPixelPerColor = 12;
constexpr size_t Reserved16 = 16;
constexpr size_t PixelsPerRowPadded = 20;
constexpr size_t Size = 24;
}  // namespace ScanDataHeaderOffset

// DataLength in the message header counts these 24 bytes too, so a DataLength of 1024 leaves 1000
// bytes of image data, starting at byte 56 of the message. A DataLength below 24 would wrap in
// that unsigned subtraction.
constexpr size_t SCAN_DATA_HEADER_SIZE = ScanDataHeaderOffset::Size;
static_assert(sizeof(SCAN_DATA_HEADER) == SCAN_DATA_HEADER_SIZE, "SCAN_DATA_HEADER is 24 bytes");
static_assert(offsetof(SCAN_DATA_HEADER, PixelsPerRowPadded) == ScanDataHeaderOffset::PixelsPerRowPadded,
              "SCAN_DATA_HEADER layout");

// Fills only the 24 bytes of this header; the image data behind it is not touched or swapped.
inline void ScanDataHeaderTon(const SCAN_DATA_HEADER& d, uint8_t* wire)
{
    using namespace ScanDataHeaderOffset;
    ScanWire::PutWord(wire, DataType, d.DataType);
    ScanWire::PutWord(wire, OffsetHeight, d.OffsetHeight);
    ScanWire::PutWord(wire, LineCount, d.LineCount);
    ScanWire::PutWord(wire, BytesPerPixelPerColor, d.BytesPerPixelPerColor);
    ScanWire::PutWord(wire, Reserved16, d.Reserved16);
    ScanWire::PutWord(wire, PixelsPerRowPadded, d.PixelsPerRowPadded);
}

// Expects wire to point just behind the 32-byte SCAN_HEADER. LineCount and the padded width come
// back unchecked, so a product of them should be formed in 64 bits.
inline void ScanDataHeaderToh(const uint8_t* wire, SCAN_DATA_HEADER& d)
{
    using namespace ScanDataHeaderOffset;
    d.DataType = ScanWire::GetWord(wire, DataType);
    d.OffsetHeight = ScanWire::GetWord(wire, OffsetHeight);
    d.LineCount = ScanWire::GetWord(wire, LineCount);
    d.BytesPerPixelPerColor = ScanWire::GetWord(wire, BytesPerPixelPerColor);
    d.Reserved16 = ScanWire::GetWord(wire, Reserved16);
    d.PixelsPerRowPadded = ScanWire::GetWord(wire, PixelsPerRowPadded);
}

// Size of the e_SetScanJobSettings message: header plus settings.
static_assert(SCAN_HEADER_SIZE + SCAN_JOB_SETTINGS_SIZE == 132, "settings message is 132 bytes");
