// The colour-management step of the page loop: the three records handed to
// the colour-management library, the call itself and what the filter does
// with its result.
#pragma once

#include "CmsRecords.h"
#include "GdiParams.h"
#include "PrintOptions.h"
#include "RasterJobState.h"

#include <cups/raster.h>

#include <cstddef>

void GetCMSinput(CMS_TRANSFER_SRC* src, const cups_page_header2_t* header, unsigned char* grey,
                 const GDI_START_PAGE_PARAM* page, const PRINT_FUNC_INFO* table);
void GetCMSSettings(CMS_SETTINGS* settings, const PRINT_FUNC_INFO* table, const cups_page_header2_t* header,
                    const GDI_START_PAGE_PARAM* page);
void GetCMSoutput(CMS_TRANSFER_DST* dst, unsigned char* bits, const CMS_TRANSFER_SRC* src, size_t bitBytes);

// Runs the loaded library over the grey page into the zero-filled bit page
// (bitBytes bytes) and inverts it under negative printing. True when the
// library reported success (result 0); on any other result the bit page is
// cleared again and the caller screens the page itself.
bool ColourManagePage(const cups_page_header2_t* header, unsigned char* grey, const GDI_START_PAGE_PARAM* page,
                      const PRINT_FUNC_INFO* table, unsigned char* bits, size_t bitBytes);
