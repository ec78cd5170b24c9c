// Read-only tables of the black-and-white conversion.
#pragma once

// 128 x 128 dispersed-dot threshold matrix, row = line phase, column = pixel
// phase; thresholds 1..255 (scan/image/tools/halftone_gen.cpp).
extern const unsigned char halftoneTable[128][128];
// The same matrix with every threshold above 253 lowered to 253, so that grey
// 253 and lighter is always white.
extern const unsigned char (&halftoneTable_2023)[128][128];
// Tone curve applied to grey values before halftoning below 300 dpi.
extern const unsigned char LUT[256];
