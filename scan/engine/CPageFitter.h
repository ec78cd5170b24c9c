// Page fitting steps that every engine's data path uses: cutting or padding
// a decoded image to the page the front end asked for (top-left part, white
// where the image has no data), and the image operations run on a fitted
// page (edge erase, background removal, the colour adjustment chain).
// Protocol-independent: the standard engines and the A3 engine share them.
#pragma once

#include "CImageEffect.h"
#include "ImageInfo.h"
#include "ScanRecords.h"
#include "TagPageInfo.h"

#include <cstdint>

class CPageFitter {
public:
    // Copies the top-left outWidth x outLines part of an image of inWidth x
    // inLines pixels (bytesPerPixel each, lines packed) to dst, whose lines
    // are outLineBytes apart. A narrower image copies its whole lines. dst
    // may be src (in place: an output line never lies after its input
    // line). Stops at the first input line not wholly inside length bytes.
    // Returns the number of output lines written.
    static uint64_t CopyTopLeft(const unsigned char* src, uint64_t length, uint64_t inWidth, uint64_t inLines,
                                uint64_t bytesPerPixel, unsigned char* dst, uint64_t outWidth, uint64_t outLines,
                                uint64_t outLineBytes);
    // True when the fit needs a page buffer of its own: no image, fewer
    // bytes than the page, or an image narrower than the page.
    static bool NeedsOwnBuffer(const unsigned char* src, uint64_t length, uint64_t inWidth, uint64_t outWidth,
                               uint64_t outBytes);
    // Fills lines [fromLine, lines) with white (0xFF).
    static void FillWhite(unsigned char* page, uint64_t fromLine, uint64_t lines, uint64_t lineBytes);

    // Edge-erase widths (1/100 mm, in the parameter block's order Left,
    // Top, Right, Bottom) as pixel margins at a resolution.
    static St_EdgeEraseLen EdgeMargins(const uint16_t erase[4], int resolution);
    static bool HasEdgeErase(const uint16_t erase[4]);

    // Runs edge erase (margins, when not nullptr), background removal (as
    // the parameter block asks) and the colour adjustment chain on a page
    // described by info (Width, Lines, BytesPerLine); colorMode 0 ends with
    // a 1-bit page. info receives the result's geometry and bits.
    static void ApplyEffects(CImageEffect& effect, const tagScanParameter& param, const AdjustParameter& adjust,
                             int colorMode, int resolution, const St_EdgeEraseLen* margins, unsigned char* page,
                             TagPageInfo& info);
};
