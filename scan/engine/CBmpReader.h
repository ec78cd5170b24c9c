// Reads the BMP file the external JPEG-to-BMP tool writes: a 14-byte file
// header, a 40-byte (or longer) information header, an optional colour
// table and the pixel lines. Returns packed lines from top to bottom, one
// byte per pixel for 8-bit files and R, G, B for 24-bit files.
//
// The headers are checked, never trusted: the line stride is computed from
// width and depth ((width x bits + 31) / 32 x 4), the pixels are read from
// the header's pixel offset, bottom-up and top-down files are both
// accepted, and the image must fit both the file and the caller's limit.
#pragma once

#include <cstdint>
#include <cstdio>

class CBmpReader {
public:
    enum Status {
        Ok = 0,
        BadFormat,  // not a BMP, or a header the reader refuses
        Mismatch,   // depth or size does not fit the job
        Truncated,  // the file ends before the last line
        NoMemory,
    };

    // bitsWanted: 8 or 24. heightOverride: when not 0 and smaller than the
    // file's height, only that many lines (from the top) are read.
    static unsigned char* Read(FILE* file, int bitsWanted, uint64_t maxBytes, int heightOverride, int& width,
                               int& height, int& components, Status& status);
};
