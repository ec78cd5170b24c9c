// The 128-byte page description handed to the front end before each page's
// image data. The front end receives these bytes unchanged, so the layout is
// fixed (little-endian, unnamed bytes 0).
#pragma once

#include <cstddef>
#include <cstdint>

struct TagPageInfo {
    uint8_t DataType;        // 0x00: 0 raw image lines, 1 JPEG file data
    uint8_t ColorMode;       // 0x01: 0 black and white, 2 grey, 4 colour
    uint8_t BitsPerPixel;    // 0x02: 1, 8 or 24
    uint8_t reserved03[15];  // 0x03..0x11
    uint16_t Resolution;     // 0x12: dots per inch
    uint32_t BytesPerLine;   // 0x14
    uint32_t Width;          // 0x18: pixels per line
    uint32_t Lines;          // 0x1C
    uint8_t reserved20[6];   // 0x20..0x25
    uint8_t isDADFBackSide;  // 0x26: 1 for the back side of a duplex sheet
    uint8_t isAutoSrcADF;    // 0x27: automatic source: 1 flatbed, 2 ADF
    uint8_t reserved28[88];  // 0x28..0x7F
};

static_assert(sizeof(TagPageInfo) == 128, "TagPageInfo is 128 bytes");
static_assert(offsetof(TagPageInfo, DataType) == 0x00, "DataType offset");
static_assert(offsetof(TagPageInfo, ColorMode) == 0x01, "ColorMode offset");
static_assert(offsetof(TagPageInfo, BitsPerPixel) == 0x02, "BitsPerPixel offset");
static_assert(offsetof(TagPageInfo, Resolution) == 0x12, "Resolution offset");
static_assert(offsetof(TagPageInfo, BytesPerLine) == 0x14, "BytesPerLine offset");
static_assert(offsetof(TagPageInfo, Width) == 0x18, "Width offset");
static_assert(offsetof(TagPageInfo, Lines) == 0x1C, "Lines offset");
static_assert(offsetof(TagPageInfo, isDADFBackSide) == 0x26, "isDADFBackSide offset");
static_assert(offsetof(TagPageInfo, isAutoSrcADF) == 0x27, "isAutoSrcADF offset");
