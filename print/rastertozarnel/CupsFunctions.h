// The table through which the raster filter makes every CUPS call: the
// functions of the libraries it loads at run time, or the linked ones.
#pragma once

#include <cups/cups.h>
#include <cups/ppd.h>
#include <cups/raster.h>
#include <cups/sidechannel.h>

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

// Every entry the linked function: the table before any library is loaded.
inline constexpr CupsFunctions kLinkedCupsFunctions = {
    ::cupsRasterReadPixels,     ::cupsRasterClose, ::cupsRasterReadHeader2,
    ::cupsRasterOpen,           ::ppdClose,        ::ppdOpenFile,
    ::ppdLocalizeIPPReason,     ::cupsGetOption,   ::cupsParseOptions,
    ::cupsSideChannelDoRequest, ::cupsTempFd,      ::ppdFindOption,
    ::cupsRasterOpenIO,
};
#pragma GCC diagnostic pop
