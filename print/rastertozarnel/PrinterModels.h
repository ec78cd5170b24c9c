// Printer models known to the raster filter: which dialect and paper table a
// model name selects, and the colour-management model family.
#pragma once

#include "PaperTables.h"
#include "RasterJobState.h"

#include <cstddef>

constexpr size_t kPlatformModelCount = 54;
constexpr size_t kCmsModelCount = 18;

// Four consecutive groups: 2 names for PLATFORM_C with the KQ9073 table,
// 2 for PLATFORM_C with the KQ9073MFP table, 19 for PLATFORM_Z with the
// ZR5200/ZRM7400 table and 31 for PLATFORM_M with the ZR4100/ZRM8300 table.
extern const char* const gPlatformModelNames[kPlatformModelCount];
// The colour-management family; its dialect comes from the PPD keyword.
extern const char* const gCmsModelNames[kCmsModelCount];

// Dialect and paper table of a model name (exact, case-sensitive match with
// a listed name); no match gives PLATFORM_NONE and no table.
const PAPER_SIZE_INFO* GetPaperSizeArray(const char* modelName, int* platform);

// True when the name is one of gCmsModelNames (exact match).
bool IsCmsModel(const char* modelName);
// The same test for the queue's model, gPPDFile.
bool IsCmsModel();

// Dialect and table named by the PPD's "PlatForm" text, compared ignoring
// case: "PLATFORM_C", "PLATFORM_Z" or "PLATFORM_M"; anything else none.
const PAPER_SIZE_INFO* PaperSizeArrayForPlatformText(const char* text, int* platform);
