// Decodes the pages of the raster filter's printer data with jbigkit (the
// independent T.82 decoder) into bitmaps, for the scheduler tests and the
// print demo.
#pragma once

#include "PrinterDataReader.h"

#include <cstdint>
#include <string>
#include <vector>

class PrinterPageDecoder {
public:
    enum Dialect { C, Z, M };

    struct Bitmap {
        uint32_t width = 0;
        uint32_t height = 0;
        std::vector<uint8_t> bits;  // height rows of (width + 7) / 8 bytes, 1 = black
        // Share of black pixels, 0..1.
        double Coverage() const;
    };

    // The dialect of a stream: Z frames its pages in bands, M announces
    // itself with its commands, C is the rest.
    static Dialect DialectOf(const PrinterData& data, const std::vector<PrinterPage>& pages);
    static bool Decode(const PrinterPage& page, Dialect dialect, Bitmap* bitmap, std::string* error);
    // Raw PBM (P4).
    static bool WritePbm(const std::string& path, const Bitmap& bitmap);
};
