// Page set-up of the raster filter: from the raster page header, the option
// table, the dialect and paper table and the PPD's custom-size margins to the
// page geometry and the parameter records of the page-language writer.
#pragma once

#include "GdiParams.h"
#include "PaperTables.h"
#include "PrintOptions.h"

#include <cups/cups.h>
#include <cups/raster.h>

#include <cstdint>

struct PageSetupInput {
    int platform = PLATFORM_NONE;
    const PAPER_SIZE_INFO* table = nullptr;
    float customMargins[4] = {0, 0, 0, 0};  // left, bottom, right, top in points
    // Largest paper width and length the printer takes, in points (the PPD's
    // paper sizes and custom-size limits); 0 for no limit.
    float maxMedia[2] = {0, 0};
    // The custom-size range of the PPD in points (width, length); a page
    // that is no paper of the table must lie in it. 0: no limit.
    float customMin[2] = {0, 0};
    float customMax[2] = {0, 0};
    bool cmsModel = false;  // colour-management family
    bool is1200dpi = false;
    int b2Bit = 0;       // two bits per pixel
    int page = 0;        // g_page
    int numOptions = 0;  // the parsed job options
    cups_option_t* options = nullptr;
};

struct PageGeometry {
    int64_t width = 0;   // W: page image width in device pixels
    int64_t height = 0;  // H: page image height in device pixels
    int paperCode = 0;   // before the A5 long-edge rule
    int row = -1;        // paper table row, -1 for a custom size
    uint16_t marginX = 0;
    uint16_t marginY = 0;
    int resolutionX = 0;  // as sent (divided by 10 on C and Z)
    int resolutionY = 0;
    uint64_t greyBytes = 0;  // W x H
    uint64_t lineBytes = 0;  // max(cupsBytesPerLine, W)
    uint64_t bitBytes = 0;   // iMonoImgBufSize
};

// Largest bit page the filter accepts.
constexpr uint64_t kMaxBitPageBytes = uint64_t(1) << 30;

// Pages up to this many points beyond the largest paper pass (sizes in the
// raster header are rounded to whole points).
constexpr float kMediaRoundingPoints = 2.0f;

// Works out one page: may replace the header's PageSize (paper cut) and set
// the LONGEDGEFEED row (A5 of 421 x 595 points). Fills the start-page record
// and the geometry. A page larger than in.maxMedia (either way round), a
// custom page outside in.customMin to in.customMax (either way round), a
// page whose size is zero, negative, above 65535 pixels or whose bit page
// exceeds kMaxBitPageBytes is refused with an "ERROR:" line on standard
// error; the result is then false. The copies of the record are those of
// ReplayCaches::CopiesOf.
bool SetupPage(cups_page_header2_t* header, PRINT_FUNC_INFO* table, const PageSetupInput& in,
               GDI_START_PAGE_PARAM* startPage, PageGeometry* geometry);

// The job-wide record, filled at the first page.
void FillStartDocParam(GDI_START_DOC_PARAM* doc, const char* jobId, const char* title, const PRINT_FUNC_INFO* table,
                       int platform, int iSupportManDuplex);

// The send-page record from the page image size after any 90-degree turn.
void FillSendPageParam(GDI_SEND_PAGE_PARAM* send, int64_t width, int64_t height, int b2Bit, bool is1200dpi,
                       int platform, unsigned horizontalDpi, unsigned char* bitPage);

void FillEndPageParam(GDI_END_PAGE_PARAM* end, const cups_page_header2_t* header, const PRINT_FUNC_INFO* table,
                      int page);
void FillEndDocParam(GDI_END_DOC_PARAM* end, const PRINT_FUNC_INFO* table, int pages);
