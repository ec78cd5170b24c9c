// Decodes a page's JPEG file, the one way every engine does it: with
// libjpeg (CJpegDecoder), or, when the front end named the external
// JPEG-to-BMP tool, by running the tool (CJpegTool) into a private BMP file
// beside the JPEG file ("<jpeg path>_temp.bmp") and reading that
// (CBmpReader). The result is packed lines from top to bottom, one byte per
// pixel for grey and R, G, B for colour, held in the caller's buffer.
#pragma once

#include "ScanImageBuffer.h"

#include <cstdint>
#include <string>

class CJpegFileDecoder {
public:
    enum Status {
        Ok = 0,
        OpenFailed,  // the JPEG file cannot be opened
        Corrupt,     // the data holds no image the decoder can produce
        Mismatch,    // size or components do not fit the job
        NoMemory,    // the image buffer cannot be allocated
        ToolFailed,  // the tool cannot run, or its BMP file is missing or unreadable
    };

    // components: 1 (grey) or 3 (RGB); maxBytes: the largest image accepted.
    // tool: the tool's path, empty for libjpeg. Returns the image (in out),
    // or nullptr with status set.
    static unsigned char* Decode(const char* path, const std::string& tool, int components, uint64_t maxBytes,
                                 ScanImageBuffer& out, int& width, int& height, int& outComponents, Status& status);

private:
    static unsigned char* DecodeWithTool(const char* path, const std::string& tool, int components, uint64_t maxBytes,
                                         ScanImageBuffer& out, int& width, int& height, int& outComponents,
                                         Status& status);
};
