// Runs the library's image operations on an image the front end already
// holds (lld_imgdata_process): edge erase, background removal and the
// adjustment chain, on a private copy, without a device or an engine.
#pragma once

#include "ImgProcessParam.h"

#include <cstdint>

class ImgDataProcess {
public:
    // The whole call: argument checks, the operations, the result copied to
    // `out` (which must hold the input line size x InHeight bytes) and the
    // result's geometry written back into `param`. Returns a result code;
    // never throws.
    static uint8_t Run(ImgProcessParam* param, uint8_t* out, uint32_t* outLength, const uint8_t* in,
                       uint32_t inLength) noexcept;

    // Bits per pixel of an input colour mode: 0 -> 1, 2 -> 8, others -> 24.
    static uint8_t BitsOfMode(uint8_t mode);

    // Edge-erase width in 1/100 mm to pixels at `dpi`, truncated.
    static int32_t EdgeWidthToPixels(uint16_t dpi, uint16_t width);
};
