// The three records handed to the colour-management library: packed,
// little-endian, each starting with a structure version (0) and its own size.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
// Packing matters for the size, not the offsets: natural alignment would keep each field where it
// is but pad the record from 37 to 40 bytes.
struct CMS_TRANSFER_SRC {
    int32_t iStructVersion;
    int32_t cbStructSize;
    unsigned char* ColorSrcData;  // grey page, one byte per pixel, 255 white
    // Width times height, as there is one byte per pixel: 4736 x 6780 gives 32110080.
    int32_t cbSize;
    uint16_t InputDataX;
    uint16_t InputDataY;
    uint16_t InputDataWidth;
    uint16_t InputDataHeight;
    // Set to the width in pixels, so grey lines follow each other without padding.
    uint32_t InputDataLineByte;
    uint8_t Scan_flag;
    uint8_t Reserved[4];
};

// Without packing, its 18 bytes would be rounded up to 20.
struct CMS_SETTINGS {
    int32_t iStructVersion;
    int32_t cbStructSize;
    uint16_t PaperSize;
    // 3 when is1200dpi is set, otherwise 0; OutputBitMode in the destination record follows the
    // same rule.
    uint8_t DpiMode;
    uint8_t BitMode;
    uint8_t TonerSaveMode;
    uint8_t TonerDensityLevel;
    uint8_t Reserved[4];
};

// Filled after the source record, because the position, width and height are copied from it.
struct CMS_TRANSFER_DST {
    int32_t iStructVersion;
    int32_t cbStructSize;
    unsigned char* ColorDstData;  // bit page, 1 = black
    // Size of the buffer the caller provides, not a product of the fields below: at 1200 dpi the
    // tests pass half of width times height over 8.
    int32_t cbSize;
    uint16_t OutputDataX;
    uint16_t OutputDataY;
    uint16_t OutputDataWidth;
    uint16_t OutputDataHeight;
    // Sixteen bits are enough: even a 65535-pixel line gives 8191 here.
    uint16_t OutputDataLineByte;
    uint8_t OutputBitMode;
    uint8_t Reserved[4];
};
#pragma pack(pop)

static_assert(sizeof(void*) == 8, "the library's records hold 64-bit pointers");
// These checks stop the build when an edit moves a field, which the library would otherwise read
// at the wrong offset.
static_assert(sizeof(CMS_TRANSFER_SRC) == 37, "record size");
static_assert(offsetof(CMS_TRANSFER_SRC, cbStructSize) == 4 && offsetof(CMS_TRANSFER_SRC, ColorSrcData) == 8 &&
                  offsetof(CMS_TRANSFER_SRC, cbSize) == 16 && offsetof(CMS_TRANSFER_SRC, InputDataX) == 20 &&
                  offsetof(CMS_TRANSFER_SRC, InputDataY) == 22 && offsetof(CMS_TRANSFER_SRC, InputDataWidth) == 24 &&
                  offsetof(CMS_TRANSFER_SRC, InputDataHeight) == 26 &&
                  offsetof(CMS_TRANSFER_SRC, InputDataLineByte) == 28 && offsetof(CMS_TRANSFER_SRC, Scan_flag) == 32 &&
                  offsetof(CMS_TRANSFER_SRC, Reserved) == 33,
              "source record offsets");
static_assert(sizeof(CMS_SETTINGS) == 18, "record size");
static_assert(offsetof(CMS_SETTINGS, PaperSize) == 8 && offsetof(CMS_SETTINGS, DpiMode) == 10 &&
                  offsetof(CMS_SETTINGS, BitMode) == 11 && offsetof(CMS_SETTINGS, TonerSaveMode) == 12 &&
                  offsetof(CMS_SETTINGS, TonerDensityLevel) == 13 && offsetof(CMS_SETTINGS, Reserved) == 14,
              "settings record offsets");
static_assert(sizeof(CMS_TRANSFER_DST) == 35, "record size");
static_assert(offsetof(CMS_TRANSFER_DST, ColorDstData) == 8 && offsetof(CMS_TRANSFER_DST, cbSize) == 16 &&
                  offsetof(CMS_TRANSFER_DST, OutputDataX) == 20 && offsetof(CMS_TRANSFER_DST, OutputDataY) == 22 &&
                  offsetof(CMS_TRANSFER_DST, OutputDataWidth) == 24 &&
                  offsetof(CMS_TRANSFER_DST, OutputDataHeight) == 26 &&
                  offsetof(CMS_TRANSFER_DST, OutputDataLineByte) == 28 &&
                  offsetof(CMS_TRANSFER_DST, OutputBitMode) == 30 && offsetof(CMS_TRANSFER_DST, Reserved) == 31,
              "destination record offsets");

// The library's two functions.
typedef uint64_t (*GetTintoVersionFn)();
typedef int32_t (*TintomainFn)(CMS_TRANSFER_SRC* src, CMS_SETTINGS* settings, CMS_TRANSFER_DST* dst);
