/*
 * Turns a raster page header and the option table into the page geometry, the buffer sizes and the
 * parameter records of a print job. SetupPage settles the paper first, from a table row or from
 * the custom size less its margins, then the resolution, then the limits, and fills the start-page
 * record last. The Fill functions build the remaining records and check no sizes. Pixel counts go
 * into 16-bit fields by plain truncation, so the dimensions given to FillSendPageParam must be
 * ones SetupPage accepted.
 */
#include "PageSetup.h"

#include "JobText.h"
#include "ReplayCaches.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Largest value a 16-bit record field holds; a larger size would wrap silently in Low16.
constexpr int64_t kMaxPixels = 65535;

// Pixels at 600 dpi of a length in points given in single precision; the
// caller checks the range before the value is used.
bool PixelsOf(float points, int64_t* out)
{
    double pixels = static_cast<double>(points) / 72.0 * 600.0;
    // Margins wider than the page give a negative length, caught here. The upper bound keeps the
    // cast defined and leaves room for the later rounding and doubling in int64_t.
    if (!std::isfinite(pixels) || pixels < 0 || pixels > 1e9)
        return false;
    *out = static_cast<int64_t>(pixels);
    return true;
}

// Wraps instead of saturating: 65536 becomes 0 and -1 becomes 65535. Range checks therefore have
// to come before the call.
uint16_t Low16(int64_t v)
{
    return static_cast<uint16_t>(static_cast<uint64_t>(v) & 0xFFFF);
}

// Returns false in every case, so a caller can report and fail in one return statement.
bool Refuse(const char* what, int64_t w, int64_t h)
{
    fprintf(stderr, "ERROR: Unsupported page size (%s): %lld x %lld pixels\n", what, static_cast<long long>(w),
            static_cast<long long>(h));
    return false;
}

// Whether the page's paper, either way round, is no larger than the largest
// paper (no limit when it is unknown).
bool FitsMedia(const cups_page_header2_t& header, const float maxMedia[2])
{
    // One unknown side lifts the whole limit, whereas InCustomRange drops the bound of the unknown
    // side alone.
    if (maxMedia[0] <= 0 || maxMedia[1] <= 0)
        return true;
    const double w = header.PageSize[0];
    const double h = header.PageSize[1];
    const double mw = static_cast<double>(maxMedia[0]) + kMediaRoundingPoints;
    const double mh = static_cast<double>(maxMedia[1]) + kMediaRoundingPoints;
    return (w <= mw && h <= mh) || (w <= mh && h <= mw);
}

// Whether a custom page, either way round, lies in the PPD's custom-size
// range. The raster header gives whole points: a page passes down to the
// whole point below the smallest size and up to the rounding allowance
// above the largest.
bool InCustomRange(const cups_page_header2_t& header, const float minSize[2], const float maxSize[2])
{
    const double w = header.PageSize[0];
    const double h = header.PageSize[1];
    auto fits = [&](double a, double b) {
        // A bound of 0 or less leaves its side open. A smallest width of 215.4 points is floored
        // to 215, so a header that says 215 still passes.
        const bool aboveMin = (minSize[0] <= 0 || a >= std::floor(static_cast<double>(minSize[0]))) &&
                              (minSize[1] <= 0 || b >= std::floor(static_cast<double>(minSize[1])));
        const bool belowMax = (maxSize[0] <= 0 || a <= static_cast<double>(maxSize[0]) + kMediaRoundingPoints) &&
                              (maxSize[1] <= 0 || b <= static_cast<double>(maxSize[1]) + kMediaRoundingPoints);
        return aboveMin && belowMax;
    };
    // Both sides must fit in the same orientation; one side fitting upright and the other turned
    // is not enough.
    return fits(w, h) || fits(h, w);
}

}  // namespace

// Returns false with *sp and *geo untouched when the page is refused; either pointer may be null.
// A null in.table skips the row lookup, and g.row then keeps its initial value.
bool SetupPage(cups_page_header2_t* header, PRINT_FUNC_INFO* table, const PageSetupInput& in, GDI_START_PAGE_PARAM* sp,
               PageGeometry* geo)
{
    PageGeometry g;
    const int platform = in.platform;

    // Paper row or custom geometry.
    if (in.table != nullptr)
        isCutThePaper(header, in.table, in.numOptions, in.options);
    // Comes after isCutThePaper, which is handed the header, so the size tested is the one the
    // lookup below uses.
    if (!FitsMedia(*header, in.maxMedia)) {
        fprintf(stderr,
                "ERROR: Unsupported page size (larger than the largest paper %.0f x %.0f points): %u x %u points\n",
                static_cast<double>(in.maxMedia[0]), static_cast<double>(in.maxMedia[1]), header->PageSize[0],
                header->PageSize[1]);
        return false;
    }
    if (in.table != nullptr) {
        // The lookup also receives the address of the LONGEDGEFEED value, so it has to run before
        // a5LongEdge reads that value.
        g.row = GetPaperArrayIndex(header->PageSize[0], header->PageSize[1], in.table, &table[LONGEDGEFEED].value);
    }
    if (g.row >= 0) {
        const PAPER_SIZE_INFO& r = in.table[g.row];
        g.width = r.fwPaperW;
        g.height = r.fwPaperH;
        g.paperCode = r.fwPaperNum;
        g.marginX = r.fwPaperMarginX;
        g.marginY = r.fwPaperMarginY;
    } else {
        if (!InCustomRange(*header, in.customMin, in.customMax)) {
            fprintf(
                stderr,
                "ERROR: Unsupported page size (outside the custom sizes %.0f x %.0f to %.0f x %.0f points): %u x %u "
                "points\n",
                static_cast<double>(in.customMin[0]), static_cast<double>(in.customMin[1]),
                static_cast<double>(in.customMax[0]), static_cast<double>(in.customMax[1]), header->PageSize[0],
                header->PageSize[1]);
            return false;
        }
        // Entries 0 and 2 come off the width, entries 1 and 3 off the height, all in points.
        const float* m = in.customMargins;
        const float wPoints = static_cast<float>(header->PageSize[0]) - m[0] - m[2];
        const float hPoints = static_cast<float>(header->PageSize[1]) - m[1] - m[3];
        int64_t w = 0, h = 0;
        if (!PixelsOf(wPoints, &w) || !PixelsOf(hPoints, &h))
            return Refuse("custom size out of range", static_cast<int64_t>(header->PageSize[0]),
                          static_cast<int64_t>(header->PageSize[1]));
        // Rounds up to whole multiples of 32 and 8. With zero margins, 612 x 792 points give 5100
        // x 6600 pixels, which become 5120 x 6600.
        g.width = (w + 31) & ~int64_t(31);
        g.height = (h + 7) & ~int64_t(7);
        g.paperCode = platform == PLATFORM_C ? 255 : 0;
    }

    // Resolution and the doubling of the image size.
    const unsigned hx = header->HWResolution[0];
    const unsigned vy = header->HWResolution[1];
    g.resolutionX = 600;
    g.resolutionY = 600;
    // Sizes so far are for 600 dpi, so each 1200 dpi axis doubles. Outside PLATFORM_C and the
    // cmsModel case, the page stays at 600 x 600 whatever the header asks.
    if (platform == PLATFORM_C) {
        if (hx == 1200) {
            g.resolutionX = 1200;
            g.width *= 2;
        }
        if (vy == 1200) {
            g.resolutionY = 1200;
            g.height *= 2;
        }
    } else if (in.cmsModel) {
        if (hx == 1200) {
            g.resolutionX = 1200;
            g.width *= 2;
        }
        if (vy == 1200)
            g.height *= 2;  // the colour-management library returns half the lines
    }
    // These two platforms carry tenths in the record: 600 becomes 60 and 1200 becomes 120.
    if (platform == PLATFORM_C || platform == PLATFORM_Z) {
        g.resolutionX /= 10;
        g.resolutionY /= 10;
    }

    // Sizes the records and buffers can carry.
    if (g.width <= 0 || g.height <= 0 || g.width > kMaxPixels || g.height > kMaxPixels)
        return Refuse("width or height", g.width, g.height);
    // FillSendPageParam stores twice the width for two-bit pages, so the width itself may be at
    // most 32767.
    if (in.b2Bit != 0 && 2 * g.width > kMaxPixels)
        return Refuse("two-bit width", g.width, g.height);
    const uint64_t area = static_cast<uint64_t>(g.width) * static_cast<uint64_t>(g.height);
    // One bit per pixel with half the lines kept: 9600 x 13200 gives 7,920,000 bytes, that is 6600
    // lines of 1200 bytes.
    if (in.cmsModel && in.is1200dpi)
        g.bitBytes = area / 16;
    else if (in.b2Bit != 0)
        g.bitBytes = 2 * area / 8;
    else
        g.bitBytes = area / 8;
    if (g.bitBytes > kMaxBitPageBytes)
        return Refuse("bit page too large", g.width, g.height);
    g.greyBytes = area;
    // Takes the larger of the two, so a line buffer holds both an incoming raster line and a page
    // line at one byte per pixel.
    g.lineBytes = std::max<uint64_t>(header->cupsBytesPerLine, static_cast<uint64_t>(g.width));

    // The start-page record.
    GDI_START_PAGE_PARAM p;
    p.paperSize = Low16(g.paperCode);
    p.mediaType = Low16(header->cupsMediaType);
    p.resolutionX = Low16(g.resolutionX);
    p.resolutionY = Low16(g.resolutionY);
    const unsigned media = header->cupsMediaType;
    // Only these media types follow the chosen input slot; the others get a fixed tray.
    if (media == 0 || media == 5 || (media == 1 && platform == PLATFORM_M))
        p.tray = Low16(table[INPUTSLOT].value);
    else
        p.tray = in.cmsModel ? 0 : 1;
    p.colorMode = 0;
    const bool a5Row = (platform == PLATFORM_C && g.paperCode == 6) ||
                       ((platform == PLATFORM_Z || platform == PLATFORM_M) && g.paperCode == 11);
    const bool a5LongEdge = table[LONGEDGEFEED].value == 1 && a5Row;
    p.feedEdge = a5LongEdge ? 0x40 : 0;
    p.marginUnit = 0;
    p.copies = table[COLLATE].value == 1 ? 1 : Low16(ReplayCaches::CopiesOf(header->NumCopies));
    p.marginX = g.marginX;
    p.marginY = g.marginY;
    p.pageNum = Low16(in.page);
    // Uses the header's resolution, since g.resolutionX may already be in tenths. At 600 dpi, 612
    // points give 5100.
    p.userPhyPgW = Low16(static_cast<int64_t>(hx * (header->PageSize[0] / 72.0)));
    p.userPhyPgH = Low16(static_cast<int64_t>(vy * (header->PageSize[1] / 72.0)));
    p.userPrntAreaW = Low16(g.width);
    p.userPrntAreaH = Low16(g.height);
    p.iIs2bit = in.b2Bit != 0 ? 1 : 0;
    p.densityLevel = table[TONERMODE].value == 1 ? 0 : static_cast<uint8_t>(table[DENSITY].value);

    if (a5LongEdge) {
        if (platform == PLATFORM_Z)
            p.paperSize = 0x12;
        else if (platform == PLATFORM_M)
            p.paperSize = 0x3D;
        // Only the record is turned; g keeps the unswapped width and height, and the buffer sizes
        // computed from them stay valid.
        std::swap(p.userPhyPgW, p.userPhyPgH);
        std::swap(p.userPrntAreaW, p.userPrntAreaH);
    }
    fprintf(stderr, "resolutionX=%d,resolutionY=%d\n", g.resolutionX, g.resolutionY);

    if (sp != nullptr)
        *sp = p;
    if (geo != nullptr)
        *geo = g;
    return true;
}

void FillStartDocParam(GDI_START_DOC_PARAM* doc, const char* jobId, const char* title, const PRINT_FUNC_INFO* table,
                       int platform, int iSupportManDuplex)
{
    GDI_START_DOC_PARAM d;
    if (jobId != nullptr) {
        long v = strtol(jobId, nullptr, 10);
        // long may be 64 bits wide, so an id of 99999999999 is held at 2147483647. Text without a
        // leading number gives 0.
        d.jobID = static_cast<int32_t>(std::clamp<long>(v, -0x7fffffffL - 1, 0x7fffffffL));
    }
    // The first 32 bytes of the title, zero-padded (a full field has no
    // terminator); control bytes are left out, so no job text can carry an
    // escape sequence towards the printer.
    if (title != nullptr) {
        // n counts kept bytes, so a dropped control byte does not use up a place in the field.
        size_t n = 0;
        for (const char* t = title; *t != '\0' && n < sizeof d.jobName; ++t) {
            if (!JobText::IsControlByte(static_cast<unsigned char>(*t)))
                d.jobName[n++] = *t;
        }
    }
    // Here manual duplex wins even when AUTODUPLEX is set; in the other cases either option gives
    // 0x20.
    if (platform == PLATFORM_Z && iSupportManDuplex == 1 && table[MANUALDUPLEX].value == 1)
        d.DuplexMode = 0;
    else
        d.DuplexMode = (table[AUTODUPLEX].value != 0 || table[MANUALDUPLEX].value == 1) ? 0x20 : 0;
    d.FineMode = table[FINEMODE].value == 1 ? 1 : 0;
    d.saveMode = platform == PLATFORM_M ? 0 : 0x10;
    d.densityLevel = table[TONERMODE].value == 1 ? 0 : static_cast<uint8_t>(table[DENSITY].value);
    *doc = d;
}

void FillSendPageParam(GDI_SEND_PAGE_PARAM* send, int64_t width, int64_t height, int b2Bit, bool is1200dpi,
                       int platform, unsigned horizontalDpi, unsigned char* bitPage)
{
    GDI_SEND_PAGE_PARAM s;
    s.compression = 0x20;
    s.whlImgW = Low16(b2Bit != 0 ? 2 * width : width);
    // Matches the halved line count in SetupPage's area / 16: a height of 13200 is sent as 6600
    // lines.
    s.whlImgH = Low16(is1200dpi ? height / 2 : height);
    if (platform == PLATFORM_C) {
        s.rasImgW = Low16(width);
        // Stripe height for the PLATFORM_C coder; every horizontal resolution other than 600 gets
        // 384.
        s.rasImgH = horizontalDpi == 600 ? 768 : 384;
        s.cmpImgBytes = 853;
    }
    // Only the pointer is stored, so the bit page must outlive the use of the record.
    s.sendImgBuf = bitPage;
    *send = s;
}

void FillEndPageParam(GDI_END_PAGE_PARAM* end, const cups_page_header2_t* header, const PRINT_FUNC_INFO* table,
                      int page)
{
    GDI_END_PAGE_PARAM e;
    e.page = page;
    e.bMachDup = table[AUTODUPLEX].value != 0 ? 1 : 0;
    e.resolutionE = static_cast<int32_t>(std::min<unsigned>(header->HWResolution[0], 0x7fffffffu));
    const float inches = static_cast<float>(header->PageSize[0]) / 72.0f;
    // Whole millimetres, rounded down: 612 points are 8.5 inches or 215.9 mm, stored as 215.
    e.paperWidthE = static_cast<int32_t>(inches * 25.4);
    e.densityE = table[DENSITY].value;
    *end = e;
}

void FillEndDocParam(GDI_END_DOC_PARAM* end, const PRINT_FUNC_INFO* table, int pages)
{
    // Writes into the caller's record directly, so any field not set here keeps its earlier value.
    end->page = pages;
    end->bMachDup = table[AUTODUPLEX].value != 0 ? 1 : 0;
}
