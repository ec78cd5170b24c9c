// The strip scaler: one horizontal strip of a page resized with OpenCV's
// bilinear interpolation.
#pragma once

#include <cstdint>

struct MY_SCALE_IMG_INFO {
    uint32_t inputImgH;        // input lines
    uint32_t inputImgW;        // input pixels a line
    uint8_t inChannels;        // bytes per pixel of both sides (1 or 3)
    uint8_t colorMode;         // 0 grey (one channel), 1 colour (three channels)
    uint32_t inDataLineByte;   // input line stride in bytes
    uint32_t inDataLen;        // input length in bytes
    uint32_t outputImgH;       // output lines
    uint32_t outputImgW;       // output pixels a line
    uint32_t outDataLineByte;  // output line stride in bytes
    uint32_t outDataLen;       // output capacity in bytes
};

// 0 on success; -1 for a strip record that does not describe its data (or a
// strip OpenCV could not scale), -2 for a NULL buffer, -3 for a colour mode
// other than 0 and 1.
int myScale(unsigned char* input, unsigned char* output, MY_SCALE_IMG_INFO* info);
