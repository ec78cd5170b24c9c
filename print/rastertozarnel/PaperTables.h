// Paper tables of the raster filter: the printers know their paper sizes by
// codes of their own and want page images of fixed pixel sizes.
#pragma once

#include "FilterBuild.h"

#include <cstddef>
#include <cstdint>

// Page-language dialects (the platform value of every page-language call).
enum : int {
    PLATFORM_NONE = 0,
    PLATFORM_C = 1,
    PLATFORM_Z = 2,
    PLATFORM_M = 3,
};

struct PAPER_SIZE_INFO {
    int32_t cupsPaperW;  // points as CUPS gives them; -1 ends a table
    int32_t cupsPaperH;
    int32_t fwPaperW;  // page image size in 600-dpi pixels
    int32_t fwPaperH;
    int32_t fwPaperNum;  // the printer's paper code
    uint16_t fwPaperMarginX;
    uint16_t fwPaperMarginY;
    char strPageSize[15];  // PPD PageSize name, zero-padded, not always terminated
};

extern const PAPER_SIZE_INFO gPaperSizeArray_KQ9073[];
extern const PAPER_SIZE_INFO gPaperSizeArray_KQ9073MFP[];
extern const PAPER_SIZE_INFO gPaperSizeArray_ZR5200_ZRM7400_Standard[];
extern const PAPER_SIZE_INFO gPaperSizeArray_ZR5200_ZRM7400_B[];
extern const PAPER_SIZE_INFO gPaperSizeArray_ZR4100_ZRM8300[];

// The ZR5200/ZRM7400 table of the given build (default: the running build).
const PAPER_SIZE_INFO* PaperSizeArray_ZR5200_ZRM7400(FilterBuild build);
const PAPER_SIZE_INFO* PaperSizeArray_ZR5200_ZRM7400();

// Number of rows before the end marker.
size_t PaperTableRows(const PAPER_SIZE_INFO* table);

// Row index of a page size in points, or -1 (custom size). A page of exactly
// 421 x 595 points (A5 with a rounded width) is row 0 and sets *longEdgeFeed
// to 1 when longEdgeFeed is given.
int GetPaperArrayIndex(uint32_t pageW, uint32_t pageH, const PAPER_SIZE_INFO* table, int* longEdgeFeed);
