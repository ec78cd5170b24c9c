// Parameter records of the image operations (CImageEffect).
#pragma once

#include <cstdint>

// The image or strip an operation works on; operations that change the
// geometry write it back.
struct ImageInfo {
    uint8_t bits;           // bits per pixel: 1, 8 or 24
    uint8_t bBGROrder;      // 1: 24-bit pixels are stored B, G, R
    uint8_t bAlign32;       // 1: black-and-white output rounded up to multiples of 32
    uint32_t width;         // pixels per line
    uint32_t height;        // lines
    uint32_t bytesPerLine;  // line stride in bytes
    int32_t startLine;      // index of the strip's first line within the page
    int32_t iResolution;    // dots per inch
};

struct ST_BrightParam {
    int32_t All, R, G, B;  // -100..100, 0 = unchanged
};

struct ST_ContrastParam {
    int32_t All, R, G, B;  // -100..100, 0 = unchanged
};

// Colour-curve codes: 0 none, 1 exposure up, 2 exposure down, 3 high
// contrast, 4 invert.
struct Color_Accoss {
    int32_t All, R, G, B;
};

struct AdjustParameter {
    ST_BrightParam stBright;
    ST_ContrastParam stContrast;
    Color_Accoss stColorCurse;
    int32_t iGamma;        // gamma x 10; 10 = no gamma step
    int32_t iThreshold;    // black-and-white threshold 0..255; -1 = halftone
    int32_t iDescreen;     // nonzero: descreen filter
    int32_t iFade;         // fading correction level 0..3
    int32_t iImgOpposite;  // nonzero: invert the result
    int32_t iSaturation;   // -100..100, 0 off
};

// Margins in pixels (Left, Right) and lines (Top, Bottom); 0 = none.
struct St_EdgeEraseLen {
    int32_t Left, Right, Top, Bottom;
};

// A point of a quadratic Bezier curve.
struct tag_POINT {
    int64_t x, y;
};
