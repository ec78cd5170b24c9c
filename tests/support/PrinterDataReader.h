// Test-side reader of the raster filter's printer data: splits a stream of
// any of the three dialects into its items (PJL and UEL strings, 00 00
// separators, 0x0B records with their length and checksum checked, M-dialect
// commands and the compressed page data behind the image records) and
// extracts each page's compressed data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct PrinterItem {
    enum Kind { Text, Uel, UelC, Sep, Record, CommandM, Data };
    Kind kind = Text;
    size_t offset = 0;
    std::vector<unsigned char> bytes;   // the whole item
    unsigned opcode = 0;                // Record: opcode; CommandM: cmdType
    std::vector<uint32_t> params;       // CommandM: parameter codes in the order sent
    std::vector<uint32_t> paramValues;  // CommandM: parameter values, same order as params

    // Short name: "UEL", "UELC", "00", "0B:<op>/<len>", "M:<type>" (with the
    // number of parameters as "M:2[14]"), "DATA", or the text itself.
    std::string Name() const;
};

struct PrinterData {
    std::vector<PrinterItem> items;
    std::string error;  // empty when the whole stream was read
    bool ok() const { return error.empty(); }
    std::vector<std::string> Names() const;
};

// Reads a whole stream. The reader switches to the M dialect after "JZJZ".
PrinterData ReadPrinterData(const std::vector<unsigned char>& stream);
PrinterData ReadPrinterData(const std::string& stream);

// One page's compressed data and how it was framed.
struct PrinterPage {
    uint32_t width = 0;               // pixels
    uint32_t height = 0;              // lines
    uint32_t l0 = 0;                  // lines per stripe (M header, or per band on Z)
    std::vector<unsigned char> data;  // C and M: whole-page stripe data
    struct Band {
        uint32_t lines = 0;
        uint32_t posVert = 0;
        std::vector<unsigned char> data;
    };
    std::vector<Band> bands;  // Z: bands with their positions
};

// Pages in stream order; widths and heights come from the raster-image record
// (C, Z) or from the JBIG parameter command (M).
std::vector<PrinterPage> ExtractPages(const PrinterData& data);

// Reads a whole file; empty on failure.
std::vector<unsigned char> ReadWholeFile(const std::string& path);
