// Libraries the raster filter loads at run time: libcupsimage and libcups by
// their fixed paths (every function falls back to the linked one when the
// library or the symbol is missing), and the colour-management library when
// it is installed.
#pragma once

#include "CmsRecords.h"

#include <cups/cups.h>
#include <cups/ppd.h>
#include <cups/raster.h>
#include <cups/sidechannel.h>

// Every CUPS call of the filter goes through this table.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
struct CupsFunctions {
    decltype(&::cupsRasterReadPixels) cupsRasterReadPixels;
    decltype(&::cupsRasterClose) cupsRasterClose;
    decltype(&::cupsRasterReadHeader2) cupsRasterReadHeader2;
    decltype(&::cupsRasterOpen) cupsRasterOpen;
    decltype(&::ppdClose) ppdClose;
    decltype(&::ppdOpenFile) ppdOpenFile;
    decltype(&::ppdLocalizeIPPReason) ppdLocalizeIPPReason;
    decltype(&::cupsGetOption) cupsGetOption;
    decltype(&::cupsParseOptions) cupsParseOptions;
    decltype(&::cupsSideChannelDoRequest) cupsSideChannelDoRequest;
    decltype(&::cupsTempFd) cupsTempFd;
    decltype(&::ppdFindOption) ppdFindOption;
    decltype(&::cupsRasterOpenIO) cupsRasterOpenIO;
};
#pragma GCC diagnostic pop
extern CupsFunctions gCupsFn;

// Handles of the loaded libraries (null when not loaded) and whether the
// colour-management library is in use.
extern void* m_hCUPS;
extern void* m_hCUPSImage;
extern void* m_hCMS;
extern int IsUseCMSLib;
extern GetTintoVersionFn gGetTintoVersion;
extern TintomainFn gTintomain;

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
// file that is not regular). Parsed by the linked libcups.
ppd_file_t* OpenPpdFile(const char* path);

// Always 1; kept for callers that ask.
int isIntelCPU();
