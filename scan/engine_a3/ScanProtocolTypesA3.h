// Wire structures and message numbers of the A3 scan message protocol.
//
// Every multi-byte field on the wire is little-endian. The engine keeps the
// structures below in host order; the ...Ton functions write a structure
// field by field at its fixed offsets into a wire buffer and the ...Toh
// functions read one back, so the code is the same on hosts of either byte
// order and no structure is ever reinterpreted in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// First field of every header (bytes 01 50 53 41 on the wire).
constexpr uint32_t SCAN_COOKIE_A3 = 0x41535001u;
// Direction of a request and of a reply or data message.
constexpr uint16_t SCAN_DIRECTION_REQUEST_A3 = 0;
constexpr uint16_t SCAN_DIRECTION_REPLY_A3 = 0x80;

// Request numbers (the Status of a request header).
enum SCAN_MESSAGE_TYPE_A3 : uint16_t {
    e_A3_LockScanner = 0,
    e_A3_UnlockScanner = 1,
    e_A3_StartScanJob = 2,
    e_A3_CancelScanJob = 3,
    e_A3_EndScanJob = 4,
    e_A3_RequestImageData = 5,
    e_A3_GetScanJobSettings = 6,
    e_A3_SetScanJobSettings = 7,
    e_A3_ResetScanJobSettings = 8,
    e_A3_GetADFPaperStatus = 11,
    e_A3_ResetXmitBuffers = 12,
    e_A3_ResetTimeOut = 13,
    e_A3_LapControl = 14,
    e_A3_SetSerialNumber = 16,
    e_A3_GetSerialNumber = 17,
    e_A3_SetSleepMode = 18,
    e_A3_GetSleepMode = 19,
    e_A3_SetLanguage = 20,
    e_A3_GetLanguage = 21,
    e_A3_CheckVersion = 30,
    e_A3_GetFWVersion = 32,
    e_A3_SetPIDVID = 33,
    e_A3_GetPIDVID = 34,
    e_A3_SetOemName = 35,
    e_A3_GetOemName = 36,
    e_A3_GetDeviceInfo = 37,
    // Writes the device clock; like every other setting it is the number
    // just below its reading message.
    e_A3_SetTime = 38,
    e_A3_GetTime = 39,
};

// Data codes (the Status of a data message).
enum SCAN_DATA_CODE_A3 : uint16_t {
    e_A3_Success = 0,
    e_A3_AbortJob = 13,
    e_A3_MunualDuplexWaitStart = 14,
    e_A3_MunualDuplexWaitEnd = 15,
    e_A3_ImageStart = 16,
    e_A3_ImageEnd = 17,
    e_A3_ScanEnd = 18,
    e_A3_NotReady = 19,
};

// SCAN_DATA_HEADER_A3.DataType of JPEG data.
constexpr uint8_t SCAN_DATA_TYPE_JPEG_A3 = 14;

namespace ScanWireA3 {

inline void Put16(uint8_t* wire, size_t offset, uint16_t value)
{
    wire[offset] = static_cast<uint8_t>(value);
    wire[offset + 1] = static_cast<uint8_t>(value >> 8);
}

inline void Put32(uint8_t* wire, size_t offset, uint32_t value)
{
    wire[offset] = static_cast<uint8_t>(value);
    wire[offset + 1] = static_cast<uint8_t>(value >> 8);
    wire[offset + 2] = static_cast<uint8_t>(value >> 16);
    wire[offset + 3] = static_cast<uint8_t>(value >> 24);
}

inline uint16_t Get16(const uint8_t* wire, size_t offset)
{
    return static_cast<uint16_t>(wire[offset] | (wire[offset + 1] << 8));
}

inline uint32_t Get32(const uint8_t* wire, size_t offset)
{
    return static_cast<uint32_t>(wire[offset]) | (static_cast<uint32_t>(wire[offset + 1]) << 8) |
           (static_cast<uint32_t>(wire[offset + 2]) << 16) | (static_cast<uint32_t>(wire[offset + 3]) << 24);
}

}  // namespace ScanWireA3

// ---------------------------------------------------------------------------
// SCAN_HEADER_A3: 12 bytes at the start of every message.
struct SCAN_HEADER_A3 {
    uint32_t Cookie;
    uint16_t Direction;   // 0 request, 0x80 reply or data message
    uint16_t Status;      // request: message number; reply: device status; data: data code
    uint32_t DataLength;  // bytes following the 12-byte header
};

namespace ScanHeaderA3Offset {
constexpr size_t Cookie = 0;
constexpr size_t Direction = 4;
constexpr size_t Status = 6;
constexpr size_t DataLength = 8;
constexpr size_t Size = 12;
}  // namespace ScanHeaderA3Offset

constexpr size_t SCAN_HEADER_A3_SIZE = ScanHeaderA3Offset::Size;
static_assert(sizeof(SCAN_HEADER_A3) == SCAN_HEADER_A3_SIZE, "SCAN_HEADER_A3 is 12 bytes");
static_assert(offsetof(SCAN_HEADER_A3, Direction) == ScanHeaderA3Offset::Direction, "SCAN_HEADER_A3 layout");
static_assert(offsetof(SCAN_HEADER_A3, Status) == ScanHeaderA3Offset::Status, "SCAN_HEADER_A3 layout");
static_assert(offsetof(SCAN_HEADER_A3, DataLength) == ScanHeaderA3Offset::DataLength, "SCAN_HEADER_A3 layout");

inline void ScanHeaderTon(const SCAN_HEADER_A3& h, uint8_t* wire)
{
    using namespace ScanHeaderA3Offset;
    ScanWireA3::Put32(wire, Cookie, h.Cookie);
    ScanWireA3::Put16(wire, Direction, h.Direction);
    ScanWireA3::Put16(wire, Status, h.Status);
    ScanWireA3::Put32(wire, DataLength, h.DataLength);
}

inline void ScanHeaderToh(const uint8_t* wire, SCAN_HEADER_A3& h)
{
    using namespace ScanHeaderA3Offset;
    h.Cookie = ScanWireA3::Get32(wire, Cookie);
    h.Direction = ScanWireA3::Get16(wire, Direction);
    h.Status = ScanWireA3::Get16(wire, Status);
    h.DataLength = ScanWireA3::Get32(wire, DataLength);
}

// A request header: all fields cleared, then the cookie, direction 0 and
// the message number; DataLength stays 0 unless the caller sets it.
inline void initScanHeader(SCAN_HEADER_A3* h, unsigned short message)
{
    memset(h, 0, sizeof(*h));
    h->Cookie = SCAN_COOKIE_A3;
    h->Direction = SCAN_DIRECTION_REQUEST_A3;
    h->Status = message;
}

// ---------------------------------------------------------------------------
// SCAN_DIMENSIONS_A3: a window in pixels of the device resolution.
struct SCAN_DIMENSIONS_A3 {
    int16_t Top;
    int16_t Left;
    int16_t Bottom;
    int16_t Right;
};

namespace ScanDimensionsA3Offset {
constexpr size_t Top = 0;
constexpr size_t Left = 2;
constexpr size_t Bottom = 4;
constexpr size_t Right = 6;
constexpr size_t Size = 8;
}  // namespace ScanDimensionsA3Offset

static_assert(sizeof(SCAN_DIMENSIONS_A3) == ScanDimensionsA3Offset::Size, "SCAN_DIMENSIONS_A3 is 8 bytes");

inline void ScanDimensionsTon(const SCAN_DIMENSIONS_A3& d, uint8_t* wire)
{
    using namespace ScanDimensionsA3Offset;
    ScanWireA3::Put16(wire, Top, static_cast<uint16_t>(d.Top));
    ScanWireA3::Put16(wire, Left, static_cast<uint16_t>(d.Left));
    ScanWireA3::Put16(wire, Bottom, static_cast<uint16_t>(d.Bottom));
    ScanWireA3::Put16(wire, Right, static_cast<uint16_t>(d.Right));
}

inline void ScanDimensionsToh(const uint8_t* wire, SCAN_DIMENSIONS_A3& d)
{
    using namespace ScanDimensionsA3Offset;
    d.Top = static_cast<int16_t>(ScanWireA3::Get16(wire, Top));
    d.Left = static_cast<int16_t>(ScanWireA3::Get16(wire, Left));
    d.Bottom = static_cast<int16_t>(ScanWireA3::Get16(wire, Bottom));
    d.Right = static_cast<int16_t>(ScanWireA3::Get16(wire, Right));
}

// ---------------------------------------------------------------------------
// SCAN_DATA_HEADER_A3: 32 bytes at the head of every data message.
struct SCAN_DATA_HEADER_A3 {
    SCAN_HEADER_A3 Header;  // Status: data code; DataLength: 20 + payload
    uint8_t DataType;       // 14 JPEG; 0, 1, 10, 11, 12 raw colour; else raw grey
    uint8_t DuplexSide;     // 2 back side, 3 flatbed, else ADF front side
    uint8_t BytesPerPixelPerColor;
    uint8_t Reserved15;
    uint32_t StartLine;
    uint32_t LineCount;
    uint32_t PixelsPerRow;
    uint32_t PixelsPerRowPadded;
};

namespace ScanDataHeaderA3Offset {
constexpr size_t Header = 0;
constexpr size_t DataType = 12;
constexpr size_t DuplexSide = 13;
constexpr size_t BytesPerPixelPerColor = 14;
constexpr size_t Reserved15 = 15;
constexpr size_t StartLine = 16;
constexpr size_t LineCount = 20;
constexpr size_t PixelsPerRow = 24;
constexpr size_t PixelsPerRowPadded = 28;
constexpr size_t Size = 32;
// The part of DataLength that the data header itself takes.
constexpr uint32_t BodySize = Size - ScanHeaderA3Offset::Size;
}  // namespace ScanDataHeaderA3Offset

constexpr size_t SCAN_DATA_HEADER_A3_SIZE = ScanDataHeaderA3Offset::Size;
static_assert(sizeof(SCAN_DATA_HEADER_A3) == SCAN_DATA_HEADER_A3_SIZE, "SCAN_DATA_HEADER_A3 is 32 bytes");
static_assert(offsetof(SCAN_DATA_HEADER_A3, DataType) == ScanDataHeaderA3Offset::DataType, "data header layout");
static_assert(offsetof(SCAN_DATA_HEADER_A3, StartLine) == ScanDataHeaderA3Offset::StartLine, "data header layout");
static_assert(offsetof(SCAN_DATA_HEADER_A3, PixelsPerRowPadded) == ScanDataHeaderA3Offset::PixelsPerRowPadded,
              "data header layout");

inline void ScanDataHeaderTon(const SCAN_DATA_HEADER_A3& d, uint8_t* wire)
{
    using namespace ScanDataHeaderA3Offset;
    ScanHeaderTon(d.Header, wire + Header);
    wire[DataType] = d.DataType;
    wire[DuplexSide] = d.DuplexSide;
    wire[BytesPerPixelPerColor] = d.BytesPerPixelPerColor;
    wire[Reserved15] = d.Reserved15;
    ScanWireA3::Put32(wire, StartLine, d.StartLine);
    ScanWireA3::Put32(wire, LineCount, d.LineCount);
    ScanWireA3::Put32(wire, PixelsPerRow, d.PixelsPerRow);
    ScanWireA3::Put32(wire, PixelsPerRowPadded, d.PixelsPerRowPadded);
}

inline void ScanDataHeaderToh(const uint8_t* wire, SCAN_DATA_HEADER_A3& d)
{
    using namespace ScanDataHeaderA3Offset;
    ScanHeaderToh(wire + Header, d.Header);
    d.DataType = wire[DataType];
    d.DuplexSide = wire[DuplexSide];
    d.BytesPerPixelPerColor = wire[BytesPerPixelPerColor];
    d.Reserved15 = wire[Reserved15];
    d.StartLine = ScanWireA3::Get32(wire, StartLine);
    d.LineCount = ScanWireA3::Get32(wire, LineCount);
    d.PixelsPerRow = ScanWireA3::Get32(wire, PixelsPerRow);
    d.PixelsPerRowPadded = ScanWireA3::Get32(wire, PixelsPerRowPadded);
}

// The abort reason of an e_A3_AbortJob message from a platform type 14
// device: the four bytes at offset 12 read as one 32-bit value.
inline uint32_t ScanDataHeaderAbortReason(const uint8_t* wire)
{
    return ScanWireA3::Get32(wire, ScanDataHeaderA3Offset::DataType);
}

// ---------------------------------------------------------------------------
// SCAN_JOB_SETTINGS_A3: the 128-byte job-settings block of messages 6 and 7.
// Bytes without a name are kept as they are (0, or as the device returned
// them) and go back out unchanged.
struct SCAN_JOB_SETTINGS_A3 {
    uint32_t DataType;  // 14 JPEG, 0 raw
    SCAN_DIMENSIONS_A3 ScanWindow;
    SCAN_DIMENSIONS_A3 ScannableArea;
    uint8_t Reserved20[8];
    uint8_t BitsPerPixel;  // 8 or 24
    uint8_t Resolution;    // resolution index
    uint8_t ScanType;      // 1 grey / black and white, 2 colour
    uint8_t Reserved31[9];
    uint8_t MediaType;
    uint8_t Source;
    uint8_t ManualDuplex;
    uint8_t Reserved43;
    uint8_t DocumentType;
    uint8_t Reserved45[5];
    uint8_t CardScanMode;
    uint8_t Reserved51[2];
    uint8_t ImageMerge;
    uint8_t Reserved54[4];
    uint8_t CompressMode;  // 1 JPEG, 0 raw
    uint8_t MixedSize;
    uint8_t SideBySide;
    uint8_t Reserved61[67];
};

namespace ScanJobSettingsA3Offset {
constexpr size_t DataType = 0;
constexpr size_t ScanWindow = 4;
constexpr size_t ScannableArea = 12;
constexpr size_t Reserved20 = 20;
constexpr size_t BitsPerPixel = 28;
constexpr size_t Resolution = 29;
constexpr size_t ScanType = 30;
constexpr size_t Reserved31 = 31;
constexpr size_t MediaType = 40;
constexpr size_t Source = 41;
constexpr size_t ManualDuplex = 42;
constexpr size_t Reserved43 = 43;
constexpr size_t DocumentType = 44;
constexpr size_t Reserved45 = 45;
constexpr size_t CardScanMode = 50;
constexpr size_t Reserved51 = 51;
constexpr size_t ImageMerge = 53;
constexpr size_t Reserved54 = 54;
constexpr size_t CompressMode = 58;
constexpr size_t MixedSize = 59;
constexpr size_t SideBySide = 60;
constexpr size_t Reserved61 = 61;
constexpr size_t Size = 128;
}  // namespace ScanJobSettingsA3Offset

constexpr size_t SCAN_JOB_SETTINGS_A3_SIZE = ScanJobSettingsA3Offset::Size;
static_assert(sizeof(SCAN_JOB_SETTINGS_A3) == SCAN_JOB_SETTINGS_A3_SIZE, "SCAN_JOB_SETTINGS_A3 is 128 bytes");
static_assert(offsetof(SCAN_JOB_SETTINGS_A3, ScanWindow) == ScanJobSettingsA3Offset::ScanWindow, "settings layout");
static_assert(offsetof(SCAN_JOB_SETTINGS_A3, ScannableArea) == ScanJobSettingsA3Offset::ScannableArea,
              "settings layout");
static_assert(offsetof(SCAN_JOB_SETTINGS_A3, BitsPerPixel) == ScanJobSettingsA3Offset::BitsPerPixel, "settings layout");
static_assert(offsetof(SCAN_JOB_SETTINGS_A3, MediaType) == ScanJobSettingsA3Offset::MediaType, "settings layout");
static_assert(offsetof(SCAN_JOB_SETTINGS_A3, DocumentType) == ScanJobSettingsA3Offset::DocumentType, "settings layout");
static_assert(offsetof(SCAN_JOB_SETTINGS_A3, CardScanMode) == ScanJobSettingsA3Offset::CardScanMode, "settings layout");
static_assert(offsetof(SCAN_JOB_SETTINGS_A3, ImageMerge) == ScanJobSettingsA3Offset::ImageMerge, "settings layout");
static_assert(offsetof(SCAN_JOB_SETTINGS_A3, CompressMode) == ScanJobSettingsA3Offset::CompressMode, "settings layout");
static_assert(offsetof(SCAN_JOB_SETTINGS_A3, SideBySide) == ScanJobSettingsA3Offset::SideBySide, "settings layout");
static_assert(offsetof(SCAN_JOB_SETTINGS_A3, Reserved61) == ScanJobSettingsA3Offset::Reserved61, "settings layout");

inline void ScanJobSettingsTon(const SCAN_JOB_SETTINGS_A3& s, uint8_t* wire)
{
    using namespace ScanJobSettingsA3Offset;
    ScanWireA3::Put32(wire, DataType, s.DataType);
    ScanDimensionsTon(s.ScanWindow, wire + ScanWindow);
    ScanDimensionsTon(s.ScannableArea, wire + ScannableArea);
    memcpy(wire + Reserved20, s.Reserved20, sizeof(s.Reserved20));
    wire[BitsPerPixel] = s.BitsPerPixel;
    wire[Resolution] = s.Resolution;
    wire[ScanType] = s.ScanType;
    memcpy(wire + Reserved31, s.Reserved31, sizeof(s.Reserved31));
    wire[MediaType] = s.MediaType;
    wire[Source] = s.Source;
    wire[ManualDuplex] = s.ManualDuplex;
    wire[Reserved43] = s.Reserved43;
    wire[DocumentType] = s.DocumentType;
    memcpy(wire + Reserved45, s.Reserved45, sizeof(s.Reserved45));
    wire[CardScanMode] = s.CardScanMode;
    memcpy(wire + Reserved51, s.Reserved51, sizeof(s.Reserved51));
    wire[ImageMerge] = s.ImageMerge;
    memcpy(wire + Reserved54, s.Reserved54, sizeof(s.Reserved54));
    wire[CompressMode] = s.CompressMode;
    wire[MixedSize] = s.MixedSize;
    wire[SideBySide] = s.SideBySide;
    memcpy(wire + Reserved61, s.Reserved61, sizeof(s.Reserved61));
}

inline void ScanJobSettingsToh(const uint8_t* wire, SCAN_JOB_SETTINGS_A3& s)
{
    using namespace ScanJobSettingsA3Offset;
    s.DataType = ScanWireA3::Get32(wire, DataType);
    ScanDimensionsToh(wire + ScanWindow, s.ScanWindow);
    ScanDimensionsToh(wire + ScannableArea, s.ScannableArea);
    memcpy(s.Reserved20, wire + Reserved20, sizeof(s.Reserved20));
    s.BitsPerPixel = wire[BitsPerPixel];
    s.Resolution = wire[Resolution];
    s.ScanType = wire[ScanType];
    memcpy(s.Reserved31, wire + Reserved31, sizeof(s.Reserved31));
    s.MediaType = wire[MediaType];
    s.Source = wire[Source];
    s.ManualDuplex = wire[ManualDuplex];
    s.Reserved43 = wire[Reserved43];
    s.DocumentType = wire[DocumentType];
    memcpy(s.Reserved45, wire + Reserved45, sizeof(s.Reserved45));
    s.CardScanMode = wire[CardScanMode];
    memcpy(s.Reserved51, wire + Reserved51, sizeof(s.Reserved51));
    s.ImageMerge = wire[ImageMerge];
    memcpy(s.Reserved54, wire + Reserved54, sizeof(s.Reserved54));
    s.CompressMode = wire[CompressMode];
    s.MixedSize = wire[MixedSize];
    s.SideBySide = wire[SideBySide];
    memcpy(s.Reserved61, wire + Reserved61, sizeof(s.Reserved61));
}
