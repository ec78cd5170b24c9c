// Halftone screening of the raster filter: 8-bit grey (0 = black,
// 255 = white) to the printer's bit image by ordered dithering against a
// threshold matrix chosen by dialect, resolution and model; one bit per
// pixel, or two bits per pixel on PLATFORM_M.
#pragma once

#include "FilterBuild.h"

#include <cstdint>

// The model with its own 96 x 96 screens on PLATFORM_Z: every PPD model name
// beginning with these 26 characters.
constexpr const char kK3920ModelPrefix[] = "Zarnel K3920DW Plus Series";

// Screens srcImgHpixels lines of srcImgWbytes grey bytes into pTarImgData,
// which must be zero on entry and receives srcImgWbytes / 8 bytes per line
// (srcImgWbytes / 4 in two-bit mode). Widths that are not a multiple of 8
// (of 4) let the bits run on into the next line. The screen starts in phase
// at the first line of the call.
//   realImgWByte: width of the real image in pixels; what lies beyond is
//                 padding, which negative printing leaves unprinted.
//   bNegative:    negative printing.
//   b1200dpi:     1200-dpi screens on C and Z; two bits per pixel on M.
//   platform:     PLATFORM_C, PLATFORM_Z or PLATFORM_M.
// The model (gPPDFile) chooses the K3920 screens, gFilterBuild the 600-dpi
// screen. On C and Z the black dots are added to gImageCoverage. Writes one
// debug line to standard error. Returns 1, or 0 (target and count untouched)
// when a buffer is missing or the platform is not one of the three.
int HalftoneDither(const unsigned char* pSrcImgData, uint32_t srcImgWbytes, uint32_t srcImgHpixels,
                   unsigned char* pTarImgData, uint32_t realImgWByte, int bNegative, int b1200dpi, int platform);

// HalftoneDither without the debug line, for a page screened in parts: the
// first part goes through HalftoneDither, each later one through this, every
// part starting at a line that is a multiple of the screen's period (the
// bits then equal those of screening the page in one call).
int HalftoneDitherPart(const unsigned char* pSrcImgData, uint32_t srcImgWbytes, uint32_t srcImgHpixels,
                       unsigned char* pTarImgData, uint32_t realImgWByte, int bNegative, int b1200dpi, int platform);

// The threshold matrix a page gets: period x period entries, row = line.
struct HalftoneScreen {
    const unsigned char* table = nullptr;
    uint32_t period = 0;
};
// None (table null) for an unknown platform.
HalftoneScreen SelectHalftoneScreen(int b1200dpi, int platform, const char* modelName, FilterBuild build);

// The screening itself with every choice explicit; HalftoneDither fills them
// from the process state. Adds the dot count to *dotCount on C and Z when
// dotCount is not null.
int HalftoneDitherWith(const unsigned char* pSrcImgData, uint32_t srcImgWbytes, uint32_t srcImgHpixels,
                       unsigned char* pTarImgData, uint32_t realImgWByte, int bNegative, int b1200dpi, int platform,
                       const char* modelName, FilterBuild build, uint64_t* dotCount);
