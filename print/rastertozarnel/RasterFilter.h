// The raster filter program: reads CUPS raster pages of 8-bit grey, places,
// turns and screens each page and writes it in the printer's page language;
// at the end of the job it adds a blank back page where automatic duplex
// needs one, replays the collate and manual-duplex caches and ends the job.
#pragma once

#include "GdiParams.h"
#include "PrintClock.h"
#include "RasterJobState.h"

#include <cups/raster.h>

#include <csignal>
#include <cstdint>
#include <functional>

// The SIGTERM handler: marks the job cancelled and wakes a read waiting for
// input (gCancelWakeFd), so that a job whose input stays silent ends.
void CancelJob(int sig);

struct RasterFilterHooks {
    // The job's clock: the job time and date in the printer data and the
    // pauses (10 seconds at the end of a manual-duplex job, 1 second after
    // a raster file that cannot be opened). Unset members are the system
    // clock's.
    PrintClock clock;
    // Reads every page whole before screening it, as turned pages are (the
    // printer data are the same; tests compare the two ways).
    bool wholePages = false;
};

// The whole program: CUPS filter arguments (job-id user title copies options
// [file]) and the environment variable PPD. Returns the exit status.
int RasterFilterMain(int argc, char** argv, const RasterFilterHooks& hooks = RasterFilterHooks());

// Turns an image of one byte per pixel by 180 degrees in place. 1 on
// success, 0 for a null image or a zero size.
int Rotate180(unsigned char* image, uint32_t widthBytes, uint32_t height);
// Turns it by 90 degrees clockwise in place: it becomes height bytes wide and
// widthBytes lines high. 1 on success, 0 for a null image, a zero size or a
// failed allocation.
int Rotate90(unsigned char* image, uint32_t widthBytes, uint32_t height);

// Whether a page is turned by 180 degrees: by the automatic duplex mode, the
// ImageRotation option and, for manual duplex, whether the page is the back
// of a sheet that the printer feeds flipped.
bool RotatePage180(int autoDuplex, int imageRotation, int page, int manualDuplex, int feedEdge, int platform,
                   int mDuplexType);

// Writes one empty page of the size of the given start-page record.
int InsertBlankPage(const cups_page_header2_t* header, GDI_START_PAGE_PARAM* record, int platform);
