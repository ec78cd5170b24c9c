// The compressed form of one page as the page-language writer sends it: the
// T.82 stripe data of the whole page (C and M dialects) or the page's bands
// of 256 lines, each behind its 48-byte band header (Z dialect).
#pragma once

#include "GdiParams.h"
#include "GdiRecordsM.h"

#include <vector>

struct CompressedPage {
    std::vector<unsigned char> data;  // bytes that follow the page's image record
    JbigHeaderFields bih;             // the page's image header (sent on the M dialect)
};

// Compresses the page of send (whlImgH lines of whlImgW / 8 bytes) for the
// dialect. Sets gImageChecksum for the checksum record of the C dialect.
// False when the page cannot be compressed (the reason is on standard error).
bool CompressPage(const GDI_SEND_PAGE_PARAM* send, int platform, CompressedPage* out);
