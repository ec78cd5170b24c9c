// Libraries the raster filter loads at run time: libcupsimage and libcups by
// their fixed paths (every function falls back to the linked one when the
// library or the symbol is missing), and the colour-management library when
// it is installed.
#pragma once

#include "CmsRecords.h"
#include "CupsFunctions.h"
#include "RasterJobState.h"

#include <cups/cups.h>
#include <cups/ppd.h>
#include <cups/raster.h>
#include <cups/sidechannel.h>

#include <string>

constexpr const char* kCupsImageLibraryPath = "/usr/lib/libcupsimage.so";
constexpr const char* kCupsLibraryPath = "/usr/lib/libcups.so";
constexpr const char* kCmsLibraryPath = "/opt/zarnel/lib/CMSlib/libTintoLib-amd64.so";

// 1 when the library was loaded, 0 when the linked functions are used. Each
// first unloads what it loaded before. The path arguments exist for tests.
int InitCUPSIMAGEDLL(const char* path = kCupsImageLibraryPath);
int InitCUPSDLL(const char* path = kCupsLibraryPath);
// 1 when the colour-management library was loaded with both functions.
int InitCMSDLL(const char* path = kCmsLibraryPath);
// Unloads in the order libcups, colour management, libcupsimage.
void FreeRuntimeLibraries();

// The PPD at path, opened only when it is a regular file (without blocking
// on a named pipe or device); null with errno set otherwise (EINVAL for a
// file that is not regular). Parsed by the linked libcups. failure (may be
// null) is told what went wrong: the reason the file could not be opened,
// or, for a file that does not parse, libcups's reason and line number.
struct PpdOpenFailure {
    bool parse = false;  // the file was opened but is no PPD libcups can read
    std::string reason;
};
ppd_file_t* OpenPpdFile(const char* path, PpdOpenFailure* failure = nullptr);

// Always 1; kept for callers that ask.
int isIntelCPU();
