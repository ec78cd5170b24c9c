// CTScanner: scan parameters.
#include "CTScanner.h"

#include "ResultCodes.h"
#include "ScanLog.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Turns the requested resolution, colour mode, window and source into the sizes and settings of
// the next job. Both SetScanParameter forms end in DeriveJob, which first checks the page and only
// then fills the members, m_settings and the sizes of the two data pools. CTScanner_M later reads
// these values when it starts the job and checks incoming chunks. A refusal in DeriveJob clears
// m_bParamAccepted and leaves the previous job's values in place.
constexpr unsigned kMinLines = 96;
// Largest page the engine accepts from the front end's parameters.
constexpr uint64_t kMaxPageBytes = 4ull << 30;

}  // namespace

int CTScanner::SetScanParameter(int resX, int resY, int colorMode, unsigned startX, unsigned startY, unsigned endX,
                                unsigned endY, int, int scanSrc)
{
    scani_debug_msg("CTScanner::SetScanParameter: resX(%d), resY(%d), colorMode(%d), startX(%d), startY(%d), "
                    "endX(%d), endY(%d), scanSrc(%d)\n",
                    resX, resY, colorMode, startX, startY, endX, endY, scanSrc);
    // A started job keeps its values: the call changes nothing, yet still answers ERROR_None.
    if (JobStarted()) {
        scani_debug_msg("CTScanner:::SetScanParameter: In scanning go out\n");
        return ERROR_None;
    }
    // The values alone, without the stored block: the block, its checks
    // and the image-processing values stay as the last block form left
    // them.
    tagScanParameter p;
    memset(&p, 0, sizeof(p));
    // Clamping keeps the cast from wrapping: 65636 would otherwise become 100. A negative value
    // becomes 0, which DeriveJob refuses.
    p.resX = static_cast<uint16_t>(std::min(std::max(resX, 0), 65535));
    p.resY = static_cast<uint16_t>(std::min(std::max(resY, 0), 65535));
    p.colorMode = static_cast<uint8_t>(colorMode);
    p.startX = startX;
    p.startY = startY;
    // The end is exclusive: start 100 and end 950 give 850 pixels, and equal ends give 0, which
    // DeriveJob refuses.
    p.Width = endX - startX;
    p.Height = endY - startY;
    p.scanSrc = static_cast<uint8_t>(scanSrc);
    int ret = DeriveJob(p, false);
    // The nine-value form uses its own source words.
    static const uint32_t kSource[] = {0x100, 0x200, 0x300, 0, 0x600};
    // Must follow DeriveJob, whose own switch writes SourceFlags first. Source 3 and values
    // outside 0 to 4 skip the table.
    if (ret == ERROR_None && scanSrc >= 0 && scanSrc <= 4 && scanSrc != 3)
        m_settings.SourceFlags = kSource[scanSrc];
    return ret;
}

// Works on the caller's own block: the rounded width and, once accepted, BitsPerPixelOut are
// written back into it.
int CTScanner::SetScanParameter(tagScanParameter* p)
{
    if (p == nullptr)
        return ERROR_NULL_Point;
    int result = ERROR_None;
    if (!BeginParameterBlock(p, result))
        return result;
    CorrectParameterBlock(p);
    // Rounds the width up to a multiple of 4, so 1273 becomes 1276. The guard leaves out widths
    // whose +3 would wrap past 32 bits.
    if (p->AutoSize != 0 && p->Width <= 0xFFFFFFFFu - 3)
        p->Width = (p->Width + 3) / 4 * 4;
    return DeriveJob(*p, true);
}

int CTScanner::DeriveJob(tagScanParameter& p_, bool blockForm)
{
    tagScanParameter* p = &p_;
    // Zero resolutions or an empty window cannot be scanned.
    if (p->resX == 0 || p->resY == 0 || p->Width == 0 || p->Height == 0) {
        scani_debug_msg("CTScanner::SetScanParameter: invalid resolution or size\n");
        m_bParamAccepted.store(false);
        return ERROR_ParameterInvalid;
    }
    const uint64_t width = p->Width;

    // Line sizes and page sizes, checked before anything is kept.
    const uint64_t height = p->Height;
    // Short pages are still read as 96 lines: a height of 50 gives m_inLength 96 while m_outLenght
    // stays 50.
    const uint64_t inLength = std::max<uint64_t>(height, kMinLines);
    uint64_t lineIn, lineOut;
    int bits;
    LineSizes(p->colorMode, width, width, lineIn, lineOut, bits);
    // The products are formed in 64 bits, and a page of exactly kMaxPageBytes still passes.
    if (width > 0xFFFFFFFFull || lineOut > 0xFFFFFFFFull || lineIn * inLength > kMaxPageBytes ||
        lineOut * height > kMaxPageBytes) {
        scani_debug_msg("CTScanner::SetScanParameter: page of %llu x %llu refused\n",
                        static_cast<unsigned long long>(width), static_cast<unsigned long long>(height));
        m_bParamAccepted.store(false);
        return ERROR_ParameterInvalid;
    }
    if (blockForm) {
        // Set before the copy, so that the stored block carries the bit depth too.
        p->BitsPerPixelOut = static_cast<uint8_t>(bits);
        m_ScanParameter = *p;
    }
    m_outWidth = p->Width;
    m_outLenght = p->Height;
    scani_debug_msg("Image m_outWidth(%d), m_outLenght(%d)\n", m_outWidth, m_outLenght);
    m_nColorMode = p->colorMode;
    m_nScanSrc = p->scanSrc;
    m_nResolution = p->resX;
    m_inWidth = p->Width;
    m_inLength = static_cast<unsigned>(inLength);
    scani_debug_msg("Image width(%d), lenght(%d)\n", m_inWidth, m_inLength);

    // A source without a case, such as 3, keeps the SourceFlags of the previous call.
    switch (p->scanSrc) {
    case 0:
        m_settings.SourceFlags = SCAN_SOURCE_FLATBED;
        break;
    case 1:
        m_settings.SourceFlags = SCAN_SOURCE_ADF;
        break;
    case 2:
        m_settings.SourceFlags = SCAN_SOURCE_ADF | SCAN_SOURCE_DUPLEX;
        break;
    case 4:
        m_settings.SourceFlags = 0;
        break;
    default:
        break;
    }
    scani_debug_msg("colorMode:%d\n", m_nColorMode);
    m_settings.ScanType = (m_nColorMode != 0 && m_nColorMode != 2) ? 1 : 0;
    m_settings.Resolution = p->resX;

    // Scan window in 1/100 inch: feeder sources (the automatic one too)
    // within 8.5 x 15 inches, the flatbed within 8.53 x 11.69.
    const bool feeder = p->scanSrc == 1 || p->scanSrc == 2 || p->scanSrc == 4;
    WindowLimits limits;
    limits.right = feeder ? 850 : 853;
    limits.bottom = feeder ? 1500 : 1169;
    // Only source 1 widens to the feeder's size; sources 2 and 4 pair feeder limits with the
    // flatbed's widen values.
    limits.widenRight = p->scanSrc == 1 ? 850 : 853;
    limits.widenBottom = p->scanSrc == 1 ? 1500 : 1169;
    SetScanWindow(p->startX, p->startY, p->resX, p->resX, limits);

    m_iLineBytesIn = lineIn;
    m_iLineBytesOut = lineOut;
    m_nBitsPerPixel = bits;
    m_nRawImageSize = m_iLineBytesIn * m_inLength;

    // In colour mode 0 the line size counts bits, so it is rounded up to whole bytes: 2550 gives
    // 319.
    const uint64_t appPage =
        m_nColorMode == 0 ? m_outLenght * ((m_iLineBytesOut + 7) / 8) : m_outLenght * m_iLineBytesOut;
    m_DataPoolToTwain.SetDataSize(appPage);
    // Provisional: CTScanner_M sets this size again from m_nDevPageCapacity when the device starts
    // the job.
    m_DataPoolFormMFP.SetDataSize(m_nRawImageSize);
    m_DataPoolToTwain.SetTwainFlag(true);
    m_DataPoolToTwain.SetZarnelFlag(true);
    // The nine-value form has AutoSize 0 from its memset, so the blockForm test matters only for
    // colour mode 8.
    if (blockForm && (p->AutoSize != 0 || m_nColorMode == 8))
        m_DataPoolToTwain.SetAutoSize(1);
    m_DataPoolToTwain.SetScanSource(p->scanSrc != 0);
    m_DataPoolFormMFP.SetScanSource(p->scanSrc != 0);
    scani_debug_msg("CTScanner::SetScanParameter: m_DataPoolToTwain, m_outLenght = %d,m_iLineBytesOut = %d\n",
                    m_outLenght, static_cast<int>(m_iLineBytesOut));
    scani_debug_msg("CTScanner::SetScanParameter: m_DataPoolFormMFP, m_inLength = %d,m_iLineBytesIn = %d\n", m_inLength,
                    static_cast<int>(m_iLineBytesIn));

    // Set only after every size and setting above is in place.
    m_bParamAccepted.store(true);
    if (!blockForm)
        return ERROR_None;

    SetAdjustFromParameters(p);
    return ERROR_None;
}
