// Scan parameters of the A3 engine: the caller's block is corrected in
// place and kept, the device job settings, the scanned and output geometry,
// the device resolution with software scaling, the pool sizes, the page
// buffer and the tone adjustment are derived from it.
#include "CTScanner_A3.h"

#include "ResultCodes.h"
#include "ScanLog.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

constexpr uint16_t kMaxEdgeErase = 5000;
// Counted at the requested resolution, before the length is converted to the device's.
constexpr unsigned kMinLines = 96;
// Longest page a feeder job may ask for (lines at the device resolution),
// and the largest page buffer.
constexpr uint64_t kMaxLines = 0x7FFFFFFF;
// 16 GiB. A larger request is handled like a failed allocation.
constexpr uint64_t kMaxImageBuffer = 16ull << 30;

// Pixels at dpi of a length in 1/100 inch.
int64_t Px(int64_t dpi, int64_t hundredths)
{
    // Multiplying first keeps the fraction: 600 dpi and 1169 give 7014, while 1169 / 100 taken
    // first would be 11 and give 6600.
    return dpi * hundredths / 100;
}

// resX x 11.7 and resX x 17: the widest and longest window.
uint32_t Width117(int64_t res)
{
    // 11.7 inches at res dpi, truncated as the double product is.
    return static_cast<uint32_t>(static_cast<double>(res) * 11.7);
}

uint32_t Length17(int64_t res)
{
    return static_cast<uint32_t>(res * 17);
}

// Rounds v up to a multiple of m, which must not be 0: 3510 with 4 becomes 3513 / 4 * 4 = 3512. A
// value that is already a multiple is unchanged.
uint64_t RoundUp(uint64_t v, uint64_t m)
{
    return (v + m - 1) / m * m;
}

bool SupportedResolution(int res)
{
    switch (res) {
    case 75:
    case 100:
    case 150:
    case 200:
    case 300:
    case 600:
    case 1200:
    case 2400:
        return true;
    default:
        return false;
    }
}

// The window fields are 16 bits wide, so a plain cast would wrap: 40000 would turn into -25536.
// Larger values stop at 32767 with a log line, and negative ones become 0.
int16_t ToWindow(int64_t v, const char* edge)
{
    if (v > INT16_MAX) {
        scani_debug_msg("CTScanner_A3::SetScanParameter: ScanWindow %s(%lld) above %d, set to %d\n", edge,
                        static_cast<long long>(v), INT16_MAX, INT16_MAX);
        return INT16_MAX;
    }
    return static_cast<int16_t>(std::max<int64_t>(v, 0));
}

}  // namespace

// The rate is a percentage: 1,000,000 bytes at 150 become 1,000,000 x 1.5 x 1.5 = 2,250,000. A
// float holds 24 significant bits, so sizes above 16,777,216 may be rounded.
uint64_t CTScanner_A3::ScaledPoolSize(uint64_t size, int rate)
{
    // The page size grows with the square of the scale rate, computed in
    // single precision and truncated.
    const float r = static_cast<float>(rate) / 100.0f;
    return static_cast<uint64_t>(static_cast<float>(size) * r * r);
}

// Works in pixels at resX throughout; resY is only checked for being positive, and the unnamed
// argument is ignored. It leaves m_bParamReady and the stored block as they were.
int CTScanner_A3::SetScanParameter(int resX, int resY, int colorMode, unsigned startX, unsigned startY, unsigned endX,
                                   unsigned endY, int, int scanSrc)
{
    scani_debug_msg("CTScanner_A3::SetScanParameter: resX(%d), resY(%d), colorMode(%d), startX(%u), startY(%u), "
                    "endX(%u), endY(%u), scanSrc(%d)\n",
                    resX, resY, colorMode, startX, startY, endX, endY, scanSrc);
    // A running job uses these fields, so a call during a scan changes nothing and still reports
    // success.
    if (m_state.load() == A3_State_Start || JobThreadsRunning()) {
        scani_debug_msg("CTScanner_A3:::SetScanParameter: In scanning go out\n");
        return ERROR_None;
    }
    // The order checks also keep the unsigned subtractions below from wrapping.
    if (resX <= 0 || resY <= 0 || endX <= startX || endY <= startY)
        return ERROR_ParameterInvalid;
    // The short form fills the geometry and the settings only; a job still
    // needs the full parameter block.
    m_nResolution = resX;
    m_nColorMode = colorMode;
    m_nScanSrc = scanSrc;
    // Nothing is scaled in this form, so the scanned and the output frame are the same size.
    m_inWidth = m_outWidth = endX - startX;
    m_inLength = m_outLenght = endY - startY;
    m_nResMFP = resX;
    m_bImageScale = false;
    m_settings.Resolution = MapDPI2Index(resX);
    m_settings.ScanWindow.Left = ToWindow(startX, "left");
    m_settings.ScanWindow.Top = ToWindow(startY, "top");
    m_settings.ScanWindow.Right = ToWindow(endX, "right");
    m_settings.ScanWindow.Bottom = ToWindow(endY, "bottom");
    const bool colour = colorMode != 0 && colorMode != 2;
    m_settings.ScanType = colour ? 2 : 1;
    m_settings.BitsPerPixel = colour ? 24 : 8;
    // Colour lines from the device are padded to 4 bytes, output lines are packed: 1001 pixels
    // take 3004 bytes in and 3003 out.
    m_iLineBytesIn = colour ? static_cast<int64_t>(RoundUp(3ull * m_inWidth, 4)) : m_inWidth;
    m_iLineBytesOut = colour ? 3ll * m_outWidth : m_outWidth;
    // Widened to 64 bits before multiplying, as a large page can exceed 32 bits.
    m_nDevicePoolSize = static_cast<uint64_t>(m_iLineBytesIn) * m_inLength;
    m_nAppPoolSize = static_cast<uint64_t>(m_iLineBytesOut) * m_outLenght;
    m_DataPoolFormMFP.SetDataSize(m_nDevicePoolSize);
    m_DataPoolToTwain.SetDataSize(m_nAppPoolSize);
    return ERROR_None;
}

// Reports the output frame, which differs from the scanned frame when the engine scales in
// software.
int CTScanner_A3::GetScanParameter(unsigned* pixelsPerLine, unsigned* totalLines)
{
    if (pixelsPerLine == nullptr || totalLines == nullptr)
        return ERROR_NULL_Point;
    *pixelsPerLine = m_outWidth;
    *totalLines = m_outLenght;
    scani_debug_msg(" *pPixelPerLine : %d;  *pTotalLines: %d \n", *pixelsPerLine, *totalLines);
    return ERROR_None;
}

// Copies out the stored block with its corrections, not the values the caller first passed in.
int CTScanner_A3::GetScanParameter(tagScanParameter* param)
{
    if (param == nullptr)
        return ERROR_NULL_Point;
    memcpy(param, &m_ScanParam, sizeof(m_ScanParam));
    return ERROR_None;
}

// The steps depend on each other. The block is corrected and copied, then the frame is limited at
// the requested resolution and converted to the device's. The window needs that converted frame,
// the media type needs the window, and the pools and the page buffer need the line sizes. An error
// return on the way leaves m_bParamReady false.
int CTScanner_A3::SetScanParameter(tagScanParameter* p)
{
    if (p == nullptr)
        return ERROR_NULL_Point;
    scani_debug_msg("CTScanner_A3::SetScanParameter: resX(%d), resY(%d), colorMode(%d), startX(%d), startY(%d), "
                    "Width(%d), Height(%d), scanSrc(%d)\n",
                    p->resX, p->resY, p->colorMode, p->startX, p->startY, p->Width, p->Height, p->scanSrc);
    scani_debug_msg("CTScanner_A3::SetScanParameter: AutoDeskew(%d), AutoSize(%d), ColorCorrection(%d), Denoise(%d), "
                    "NoiseSize(%d), DetectionBlankPage(%d), PaperSize(%d)\n",
                    p->AutoDeskew, p->AutoSize, p->ColorCorrection, p->Denoise, p->NoiseSize, p->DetectionBlankPage,
                    p->PaperSize);
    scani_debug_msg("CTScanner_A3::SetScanParameter: Threshold(%d), Halftone(%d), Gamma(%d), MixedSize(%d), "
                    "ImageMerge(%d), SideBySide(%d), PushScanFlag(%d), ImageOpposite(%d)\n",
                    p->Threshold, p->Halftone, p->Gamma, p->MixedSize, p->ImageMerge, p->SideBySide, p->PushScanFlag,
                    p->ImageOpposite);
    scani_debug_msg("CTScanner_A3::SetScanParameter: RemoveBackGround(%d), ScanDataType(%d), ImageScaleRate(%d), "
                    "AutoCenter(%d), EdgeErase(%d, %d, %d, %d)\n",
                    p->RemoveBackGround, p->ScanDataType, p->ImageScaleRate, p->AutoCenter, p->EdgeErase[0],
                    p->EdgeErase[1], p->EdgeErase[2], p->EdgeErase[3]);
    scani_debug_msg("CTScanner_A3::SetScanParameter: Brightness(%d), Contrast(%d), ColorCurse(%d), Descreen(%d), "
                    "Fade(%d), PageFlipMode(%d), ImageRotateVal(%d)\n",
                    p->Brightness[0], p->Contrast[0], p->ColorCurse[0], p->Descreen, p->Fade, p->PageFlipMode,
                    p->ImageRotateVal);
    // Tested before the first write, so a call during a scan does not clear the running job's
    // ready flag.
    if (m_state.load() == A3_State_Start || JobThreadsRunning()) {
        scani_debug_msg("CTScanner_A3:::SetScanParameter: In scanning go out\n");
        return ERROR_None;
    }
    // A resolution of 0 cannot be scanned or scaled.
    if (p->resX == 0 || p->resY == 0) {
        scani_debug_msg("CTScanner_A3::SetScanParameter: invalid resolution(%d, %d)\n", p->resX, p->resY);
        return ERROR_ParameterInvalid;
    }

    // Set as soon as a block passes the resolution check, even if it is refused later on;
    // m_bParamReady is the one that tells whether the block is usable.
    m_bParamSet = true;
    // Only a block accepted in full makes the engine ready for a job.
    m_bParamReady = false;
    const A3ModelTraits& t = *m_traits;
    // 64 bits, so that the products with lengths and resolutions below do not overflow.
    const int64_t resX = p->resX;
    const int scanSrc = p->scanSrc;

    // An unsupported resolution is scanned as the table below says; it is
    // not the job's error.
    if (!SupportedResolution(p->resX))
        scani_debug_msg("CTScanner_A3:::SetScanParameter: Unsupport resolution(%d dpi)\n", p->resX);

    // Corrections of the caller's block.
    for (auto& e : p->EdgeErase) {
        // The cap comes first, but side-by-side scanning then replaces every edge by 100, whatever
        // the caller asked for.
        if (e > kMaxEdgeErase)
            e = kMaxEdgeErase;
        if (p->SideBySide != 0)
            e = 100;
    }
    // Denoise survives in mode 0, and in mode 2 when a threshold is given. Mode 4 loses it in
    // either case.
    if (p->Denoise != 0 && (p->colorMode == 4 || (p->colorMode == 2 && p->Threshold == 0))) {
        scani_debug_msg("CTScanner_A3::SetScanParameter: not support Denoise without BW\n");
        p->Denoise = 0;
    }
    // Has to come before the AutoDeskew test: an AutoSize of 2 that is refused here becomes 0 and
    // then no longer switches AutoDeskew off.
    if (p->AutoSize == 2 && scanSrc != 0) {
        scani_debug_msg("CTScanner_A3::SetScanParameter: not support IDscan without FB\n");
        p->AutoSize = 0;
    }
    if (p->AutoSize == 2)
        p->AutoDeskew = 0;
    // Rounded in 64 bits and capped at the largest multiple of 4 that fits 32 bits, so a huge
    // width does not wrap to a small one. A width of 0 stays 0 and still gets the default below.
    if (p->AutoSize != 0)
        p->Width = static_cast<uint32_t>(std::min<uint64_t>(RoundUp(p->Width, 4), 0xFFFFFFFCu));

    // Applies to sources 0 and 4. Models that refuse mixed sizes there lose the setting; the other
    // branch only writes a log line.
    if (p->MixedSize != 0 && (scanSrc == 0 || scanSrc == 4)) {
        if (t.mixedSizeRefusedOffFeeder) {
            scani_debug_msg("CTScanner_A3::SetScanParameter: not support MixedSize sane with FB/Auto\n");
            p->MixedSize = 0;
        } else if (t.mixedSizeOnFlatbed) {
            scani_debug_msg("CTScanner_A3::SetScanParameter: MixedSize with FB/Auto on this model\n");
        }
    }

    // Looks at MixedSize after the correction above. When the flag is set, Width and Height stay 0
    // in the block and the output frame is taken from the largest size further down.
    m_bPushCustomSize = false;
    if (t.pushReportsSize && p->MixedSize == 0 && p->PushScanFlag != 0 && p->Width == 0 && p->Height == 0) {
        scani_debug_msg("CTScanner_A3::SetScanParameter: push scan with custom size\n");
        m_bPushCustomSize = true;
    }

    // A missing size becomes the full 11.7 x 17 inches: at 300 dpi a width of 3510 and a height of
    // 5100. With mixed or custom sizes the zeros are left for the frame code below.
    if (p->MixedSize == 0 && !m_bPushCustomSize) {
        if (p->Width == 0) {
            scani_debug_msg("CTScanner_A3::SetScanParameter:Width is 0 and reset to 11.7inch\n");
            p->Width = Width117(resX);
        }
        if (p->Height == 0) {
            scani_debug_msg("CTScanner_A3::SetScanParameter:Height is 0 and reset to 17inch\n");
            p->Height = Length17(resX);
        }
    }

    // The copy is taken here, after the corrections above. A later change to p reaches the stored
    // block only where m_ScanParam is written too, as for MixedSize and AutoCenter below.
    memcpy(&m_ScanParam, p, sizeof(m_ScanParam));
    m_outWidth = p->Width;
    m_outLenght = p->Height;

    // Page sizes may vary within the job, so the output frame is the largest page. Models without
    // mixed sizes on the flatbed also get any non-zero value reduced to 1.
    if (p->MixedSize != 0) {
        scani_debug_msg("CTScanner_A3::SetScanParameter: change m_outWidth & m_outLenght for MixedSize\n");
        m_outWidth = Width117(resX);
        m_outLenght = Length17(resX);
        if (!t.mixedSizeOnFlatbed) {
            p->MixedSize = 1;
            m_ScanParam.MixedSize = 1;
        }
    } else if (m_bPushCustomSize && t.pushReportsSize) {
        scani_debug_msg("CTScanner_A3::SetScanParameter: change m_outWidth & m_outLenght for push custom size\n");
        m_outWidth = Width117(resX);
        m_outLenght = Length17(resX);
    }

    m_nColorMode = p->colorMode;
    m_nScanSrc = scanSrc;
    m_nResolution = p->resX;
    // These locals count pixels at the requested resolution until they are converted to the
    // device's below. Being 64 bits wide, they can be rounded and scaled without wrapping.
    uint64_t inWidth = p->Width;
    uint64_t inLength = p->Height;

    int paperW = 0, paperH = 0;
    const bool paperKnown =
        p->PaperSize != 0 && CImageEffect::GetPaperSize2(static_cast<int>(p->PaperSize), paperW, paperH) == 0;
    auto paperToPixels = [&] {
        // Paper sizes are in 1/100 mm, 2540 to the inch. At 300 dpi 21000 x 29700 gives 2480 x
        // 3507 pixels, with the fractions cut off.
        inWidth = static_cast<uint64_t>(static_cast<float>(resX) * (static_cast<float>(paperW) / 2540.0f));
        inLength = static_cast<uint64_t>(static_cast<float>(resX) * (static_cast<float>(paperH) / 2540.0f));
    };
    if (p->PaperSize != 0 && p->colorMode == 0 && scanSrc != 0 && paperKnown)
        paperToPixels();
    // Centring needs a paper size to centre. Without one the option is turned off both in the
    // caller's block and in the stored copy.
    if (p->AutoCenter != 0) {
        if (p->PaperSize != 0) {
            if (paperKnown)
                paperToPixels();
        } else {
            scani_debug_msg("CTScanner_A3::SetScanParameter: AutoCenter Disable when PaperSize is (%d)\n",
                            p->PaperSize);
            p->AutoCenter = 0;
            m_ScanParam.AutoCenter = 0;
        }
    }
    // Comes after the paper size on purpose: a job with varying or reported sizes needs the
    // largest frame, whatever paper was named.
    if (p->MixedSize != 0 || (m_bPushCustomSize && t.pushReportsSize)) {
        inWidth = Width117(resX);
        inLength = Length17(resX);
    }

    // Largest scan area.
    const bool feeder = scanSrc == 1 || scanSrc == 2 || scanSrc == 3;
    const bool narrow = t.narrowArea;
    // 8.5 inches on narrow models and 11.7 on the others, so 2550 or 3510 pixels at 300 dpi.
    const uint64_t maxWidth = static_cast<uint64_t>(Px(resX, narrow ? 850 : 1170));
    inWidth = std::min(inWidth, maxWidth);
    // Sources 1 to 3 skip this limit, so a long page passes here and is checked against kMaxLines
    // after the conversion.
    if (!feeder) {
        const int64_t lengthLimit = narrow ? (m_bLongFlatbedModel ? 1400 : 1169) : 1700;
        inLength = std::min(inLength, static_cast<uint64_t>(Px(resX, lengthLimit)));
    }

    // Smallest scan area.
    if (scanSrc == 0) {
        // 0.4 inch, 120 pixels at 300 dpi. On the flatbed both sides are raised to it and the job
        // goes on.
        const uint64_t minSize = static_cast<uint64_t>(Px(resX, 40));
        if (inWidth < minSize) {
            scani_debug_msg("Image m_inWidth(%d) is too small, and check to %d\n", static_cast<int>(inWidth),
                            static_cast<int>(minSize));
            inWidth = minSize;
        }
        if (inLength < minSize) {
            scani_debug_msg("Image m_inLength(%d) is too small, and check to %d\n", static_cast<int>(inLength),
                            static_cast<int>(minSize));
            inLength = minSize;
        }
    } else {
        // Sources other than the flatbed take their minimum from the model. A width that is too
        // small is raised, but a length that is too small refuses the job.
        const int64_t minW = t.feederMinWidth, minL = t.feederMinLength;
        const uint64_t minWidth = static_cast<uint64_t>(Px(resX, minW));
        const uint64_t minLength = static_cast<uint64_t>(Px(resX, minL));
        if (inWidth < minWidth) {
            scani_debug_msg("ADF:Image m_inWidth(%d) is too small, and check to %d\n", static_cast<int>(inWidth),
                            static_cast<int>(minWidth));
            inWidth = minWidth;
        }
        if (inLength < minLength) {
            scani_debug_msg("ADF:Image m_inLength(%d) is too small, and check to %d\n", static_cast<int>(inLength),
                            static_cast<int>(minLength));
            // The refused size is still stored, the state goes to stopped and the last error is
            // set, in addition to the return code.
            m_inWidth = static_cast<unsigned>(inWidth);
            m_inLength = static_cast<unsigned>(inLength);
            m_state.store(A3_State_Stop);
            SetLastError(ERROR_ParameterInvalid);
            return ERROR_ParameterInvalid;
        }
    }

    // A multiple of 32 is also a multiple of 4, so the second rounding changes nothing for these
    // models: 3510 becomes 3520 here and 3512 on the others.
    if (t.widthRound32 && !m_bCardScanModel)
        inWidth = RoundUp(inWidth, 32);
    inWidth = RoundUp(inWidth, 4);
    // Rounding follows the upper limit, so the width may end slightly above it, as 3512 against
    // 3510.
    inLength = std::max<uint64_t>(inLength, kMinLines);
    scani_debug_msg("Image width(%d), lenght(%d)\n", static_cast<int>(inWidth), static_cast<int>(inLength));

    // Device resolution and software scaling.
    int resMFP = 600;
    // 300 and 600 dpi are scanned as asked. For the lower values the model decides, and 1200 and
    // 2400 fall back to 600 unless the source is the flatbed. A value missing from the table keeps
    // the initial 600.
    switch (p->resX) {
    case 300:
    case 600:
        resMFP = p->resX;
        break;
    case 200:
        resMFP = t.deviceRes200;
        break;
    case 150:
        resMFP = t.deviceRes150;
        break;
    case 75:
        resMFP = t.deviceRes75;
        break;
    case 100:
        resMFP = t.deviceRes100;
        break;
    case 1200:
        resMFP = scanSrc != 0 ? 600 : t.flatbedRes1200;
        break;
    case 2400:
        resMFP = scanSrc != 0 ? 600 : t.flatbedRes2400;
        break;
    default:
        if (p->resX > 599)
            scani_debug_msg("CTScanner_A3::SetScanParameter: not support resution(%d)\n", p->resX);
        break;
    }
    // Another device resolution is scaled in software (so is every
    // resolution the table does not know).
    const bool scale = !SupportedResolution(p->resX) || resMFP != p->resX;
    m_bImageScale = scale;
    m_nResMFP = resMFP;

    // Multiplying before dividing keeps the precision, and the result needs rounding again: 2340
    // pixels at 200 dpi scanned at 300 become 3510, then 3512.
    inWidth = RoundUp(inWidth * static_cast<uint64_t>(resMFP) / static_cast<uint64_t>(resX), 4);
    inLength = inLength * static_cast<uint64_t>(resMFP) / static_cast<uint64_t>(resX);
    // Checked while the length is still 64 bits wide, because the cast to unsigned below would cut
    // a larger value without notice.
    if (inLength > kMaxLines) {
        scani_debug_msg("CTScanner_A3::SetScanParameter: m_inLength(%llu) too long\n",
                        static_cast<unsigned long long>(inLength));
        return ERROR_ParameterInvalid;
    }
    m_inWidth = static_cast<unsigned>(inWidth);
    m_inLength = static_cast<unsigned>(inLength);
    m_iWidthMFP = m_inWidth;
    m_iLengthMFP = m_inLength;
    scani_debug_msg("CTScanner_A3::SetScanParameter: m_bImageScale=%d, m_nResMFP=%d, m_inWidth=%d, m_inLength=%d\n",
                    m_bImageScale ? 1 : 0, m_nResMFP, m_inWidth, m_inLength);

    // The device numbers these choices differently: 1, 2 and 3 are sent as 2, 3 and 1. Any other
    // value leaves DocumentType as it is.
    if (t.colourCorrectionToDevice) {
        scani_debug_msg("CTScanner_A3::SetScanParameter: set do ColorCorrection setting to FW\n");
        if (p->ColorCorrection == 1)
            m_settings.DocumentType = 2;
        else if (p->ColorCorrection == 2)
            m_settings.DocumentType = 3;
        else if (p->ColorCorrection == 3)
            m_settings.DocumentType = 1;
    }
    if (p->AutoSize == 2 && (m_bCardScanModel || t.cardScanMode))
        m_settings.CardScanMode = 1;

    m_settings.MixedSize = p->MixedSize;
    m_settings.ImageMerge = p->ImageMerge;
    // Only type 1 asks for raw, uncompressed data; every other value, including those reset to 0
    // below, is sent as JPEG.
    if (p->ScanDataType == 1) {
        m_settings.DataType = 0;
        m_settings.CompressMode = 0;
        scani_debug_msg("CTScanner_A3::SetScanParameter: pScanParam->ScanDataType=%d (scan rawdata)", p->ScanDataType);
    } else {
        m_settings.DataType = SCAN_DATA_TYPE_JPEG_A3;
        m_settings.CompressMode = 1;
    }
    if (p->ScanDataType > 2) {
        scani_debug_msg("CTScanner_A3::SetScanParameter:check ScanDataType to 0\n");
        p->ScanDataType = 0;
    }
    if (p->SideBySide != 0) {
        scani_debug_msg("CTScanner_A3::SetScanParameter: SideBySide scan\n");
        m_settings.SideBySide = 1;
    }

    // The device has its own source codes, so scanSrc must not be passed through: 0 is sent as 1,
    // 4 as 0, 5 as 7 and 6 as 8. Source 2 depends on the model.
    switch (scanSrc) {
    case 0:
        m_settings.Source = 1;
        if (!t.mixedSizeOnFlatbed && p->MixedSize != 0) {
            scani_debug_msg("CTScanner_A3::SetScanParameter: FB don't support MixedSize\n");
            p->MixedSize = 0;
            m_settings.MixedSize = 0;
        }
        break;
    case 1:
        m_settings.Source = 2;
        break;
    case 2:
        m_settings.Source = t.duplexSource;
        break;
    case 3:
        // Manual duplex is the one source that needs more than a code: the setting goes to the
        // device, and the atomic flag records it in the engine.
        m_settings.Source = 3;
        m_settings.ManualDuplex = 1;
        m_bManualDuplex.store(true);
        scani_debug_msg("CTScanner_A3::SetScanParameter:m_settings.ManualDuplex=%d\n", m_settings.ManualDuplex);
        break;
    case 4:
        m_settings.Source = 0;
        // The 11.7 x 17 inch frame chosen earlier for mixed sizes stays; only the request to the
        // device is dropped.
        if (p->MixedSize != 0) {
            scani_debug_msg("CTScanner_A3::SetScanParameter: SCANSRC_AUTO don't support MixedSize\n");
            p->MixedSize = 0;
            m_settings.MixedSize = 0;
        }
        break;
    case 5:
        m_settings.Source = 7;
        break;
    case 6:
        m_settings.Source = 8;
        break;
    default:
        break;
    }

    scani_debug_msg("colorMode:%d\n", p->colorMode);
    // Mode 0 is requested from the device with 8 bits per pixel, although its output has 1 bit.
    // With AutoSize 2 it is requested in 24-bit colour.
    if (p->colorMode == 0) {
        const bool card = p->AutoSize == 2;
        m_settings.ScanType = card ? 2 : 1;
        m_settings.BitsPerPixel = card ? 24 : 8;
    } else if (p->colorMode == 2) {
        m_settings.ScanType = 1;
        m_settings.BitsPerPixel = 8;
    } else {
        m_settings.ScanType = 2;
        m_settings.BitsPerPixel = 24;
    }
    // The resolution the device really scans at. The window, the media type and the pools are all
    // worked out from it.
    const int r = m_bImageScale ? m_nResMFP : p->resX;
    m_settings.Resolution = MapDPI2Index(r);

    // The window comes first, because the media type looks at its top and left edges.
    ComputeWindow(*p, r);
    ComputeMediaType(*p, r);

    // In mode 0 both line sizes count one byte per pixel; SizePools divides by 8 to get the packed
    // output size.
    if (p->colorMode == 0) {
        m_iLineBytesIn = m_inWidth;
        m_iLineBytesOut = m_outWidth;
        m_nBitsPerPixel = 1;
    } else if (p->colorMode == 2) {
        m_iLineBytesIn = m_inWidth;
        m_iLineBytesOut = m_outWidth;
        m_nBitsPerPixel = 8;
    } else {
        // The width is already a multiple of 4, so the padding adds nothing: 3512 pixels give 3 x
        // 3513 = 10539, cut to 10536, which is 3 x 3512.
        m_iLineBytesIn = static_cast<int64_t>(3ull * (m_inWidth + 1ull) / 4 * 4);
        m_iLineBytesOut = 3ll * m_outWidth;
        m_nBitsPerPixel = 24;
    }
    m_ScanParam.BitsPerPixelOut = static_cast<uint8_t>(m_nBitsPerPixel);
    m_nInImageSize = static_cast<uint64_t>(m_iLineBytesIn) * m_inLength;
    // The frame the job asks of the device; the data-adjust thread changes
    // m_inWidth and m_inLength to each page's decoded size.
    m_nJobFrameWidth = m_inWidth;
    m_nJobFrameLength = m_inLength;

    SizePools(*p, r);
    scani_debug_msg("CTScanner_A3::SetScanParameter: m_DataPoolToTwain, m_outLenght = %d,m_iLineBytesOut = %d\n",
                    m_outLenght, static_cast<int>(m_iLineBytesOut));
    scani_debug_msg("CTScanner_A3::SetScanParameter: m_DataPoolFormMFP, m_inLength = %d,m_iLineBytesIn = %d\n",
                    m_inLength, static_cast<int>(m_iLineBytesIn));
    // Without a page buffer the error is returned before the ready flag is set.
    int ret = AllocateImageBuffer(*p);
    if (ret != ERROR_None)
        return ret;

    m_AdjustParam.stBright = {p->Brightness[0], p->Brightness[1], p->Brightness[2], p->Brightness[3]};
    m_AdjustParam.stContrast = {p->Contrast[0], p->Contrast[1], p->Contrast[2], p->Contrast[3]};
    m_AdjustParam.stColorCurse = {p->ColorCurse[0], p->ColorCurse[1], p->ColorCurse[2], p->ColorCurse[3]};
    // A gamma of 0 counts as not given and becomes 10.
    m_AdjustParam.iGamma = p->Gamma == 0 ? 10 : p->Gamma;
    m_AdjustParam.iDescreen = p->Descreen;
    m_AdjustParam.iFade = p->Fade;
    m_AdjustParam.iImgOpposite = p->ImageOpposite;
    // A threshold of -1 stands for halftone. The other modes do not touch the stored threshold.
    if (p->colorMode == 0)
        m_AdjustParam.iThreshold = p->Halftone != 0 ? -1 : p->Threshold;
    // Set only once the buffer is in place and the tone values are stored, so a ready engine has a
    // complete set.
    m_bParamReady = true;
    scani_debug_msg("CTScanner::SetScanParameter: ColorAdjust, Brightness(%d, %d, %d, %d), Contrast(%d, %d, %d, %d), "
                    "Gamma(%d), Threshold(%d)\n",
                    m_AdjustParam.stBright.All, m_AdjustParam.stBright.R, m_AdjustParam.stBright.G,
                    m_AdjustParam.stBright.B, m_AdjustParam.stContrast.All, m_AdjustParam.stContrast.R,
                    m_AdjustParam.stContrast.G, m_AdjustParam.stContrast.B, m_AdjustParam.iGamma,
                    m_AdjustParam.iThreshold);
    scani_debug_msg("CTScanner::SetScanParameter: ColorAdjust, ColorCurse(%d, %d, %d, %d), Descreen(%d), Fade(%d), "
                    "ImgOpposite(%d)\n",
                    m_AdjustParam.stColorCurse.All, m_AdjustParam.stColorCurse.R, m_AdjustParam.stColorCurse.G,
                    m_AdjustParam.stColorCurse.B, m_AdjustParam.iDescreen, m_AdjustParam.iFade,
                    m_AdjustParam.iImgOpposite);
    return ERROR_None;
}

// Builds the window in pixels at r, the resolution sent to the device. It places the already
// converted frame at the start point, cuts it at the edges of the scan area, widens it if too
// little is left, and stores it in 16-bit fields.
void CTScanner_A3::ComputeWindow(const tagScanParameter& p, int r)
{
    const int scanSrc = p.scanSrc;
    const bool feeder = scanSrc == 1 || scanSrc == 2 || scanSrc == 3;
    const bool narrow = m_traits->narrowArea;
    const int64_t resX = p.resX;

    int64_t left = p.startX;
    int64_t top = p.startY;
    // The start point is still in requested pixels, while the frame is in device pixels: 100 at
    // 200 dpi becomes 150 when the device scans at 300.
    if (m_bImageScale) {
        left = left * m_nResMFP / resX;
        top = top * m_nResMFP / resX;
    }
    int64_t right = left + m_inWidth;
    int64_t bottom = top + m_inLength;
    left = std::max<int64_t>(left, 0);
    top = std::max<int64_t>(top, 0);
    right = std::max<int64_t>(right, 0);
    bottom = std::max<int64_t>(bottom, 0);
    if (left > right)
        std::swap(left, right);
    if (top > bottom)
        std::swap(top, bottom);

    // Edge limits in 1/100 inch (-1: none). The long flatbed takes windows
    // as long as the pages it scans.
    const int64_t flatbedLength = m_bLongFlatbedModel ? 1400 : 1169;
    // On wide models a feeder has no limit for the top edge, and its bottom limit comes from the
    // model. The other cases use one value for both edges.
    int64_t limitX, limitTop, limitBottom;
    if (narrow) {
        limitX = feeder ? 850 : 853;
        limitTop = limitBottom = feeder ? 1500 : flatbedLength;
    } else {
        limitX = 1170;
        if (feeder) {
            limitTop = -1;
            limitBottom = m_traits->feederBottomLimit;
        } else {
            limitTop = limitBottom = 1700;
        }
    }
    // Cutting moves the edges without shifting the window, so a frame that runs past the area gets
    // smaller.
    const int64_t maxX = Px(r, limitX);
    left = std::min(left, maxX);
    right = std::min(right, maxX);
    if (limitTop >= 0)
        top = std::min(top, Px(r, limitTop));
    bottom = std::min(bottom, Px(r, limitBottom));

    // Smallest window: one tenth of an inch each way.
    int64_t boundWidth, boundLength;
    if (narrow) {
        const bool flatbedOrAuto = scanSrc == 0 || scanSrc == 4;
        boundWidth = Px(r, flatbedOrAuto ? 853 : 850);
        boundLength = Px(r, flatbedOrAuto ? flatbedLength : 1500);
    } else {
        boundWidth = Px(r, 1170);
        boundLength = Px(r, 1700);
    }
    // A tenth of the resolution, 30 pixels at 300 dpi.
    const int64_t d = static_cast<int64_t>(r) * 10 / 100;
    // Grows to the right if there is room, otherwise to the left. On a 3510 pixel area a window
    // from 3500 to 3510 cannot grow to 3540, so its left edge moves back to 3470.
    if (right - left < d) {
        if (right + d <= boundWidth)
            right += d;
        else
            left = std::max<int64_t>(left - d, 0);
    }
    if (bottom - top < d) {
        if (bottom + d <= boundLength)
            bottom += d;
        else
            top = std::max<int64_t>(top - d, 0);
    }

    m_settings.ScanWindow.Top = ToWindow(top, "top");
    m_settings.ScanWindow.Left = ToWindow(left, "left");
    m_settings.ScanWindow.Bottom = ToWindow(bottom, "bottom");
    m_settings.ScanWindow.Right = ToWindow(right, "right");
    scani_debug_msg("CTScanner_A3::SetScanParameter: ScanWindow top  (%d), left(%d), right  (%d), bottom(%d)\n",
                    m_settings.ScanWindow.Top, m_settings.ScanWindow.Left, m_settings.ScanWindow.Right,
                    m_settings.ScanWindow.Bottom);
}

// Takes the code from the low byte of PaperSize, or has it looked up from the scanned size when
// that byte is 0. The later tests can withdraw the code again, and the final exchange turns it
// into the device's numbering.
void CTScanner_A3::ComputeMediaType(const tagScanParameter& p, int r)
{
    int media = static_cast<int>(p.PaperSize & 0xFF);
    if (media == 0)
        media = CImageEffect::GetPaperSize(static_cast<int>(m_inWidth), static_cast<int>(m_inLength), r);
    // A window that does not start in the corner no longer matches a standard page, so its code is
    // dropped.
    if (m_settings.ScanWindow.Top > 0 || m_settings.ScanWindow.Left > 0)
        media = 0;
    if (!m_traits->extraMediaTypes && media >= 32 && media <= 35)
        media = 0;
    // 0 and 18 trade places. This must stay the last step, as the tests above use 0 for an unknown
    // size, which is sent as 18.
    if (media == 0)
        media = 18;
    else if (media == 18)
        media = 0;
    m_settings.MediaType = static_cast<uint8_t>(media);
    scani_debug_msg("CTScanner_A3::SetScanParameter: m_settings.MediaType=%d,PaperSize=%d\n", m_settings.MediaType,
                    p.PaperSize);
}

// Sets the capacity of the two pools: the one filled from the device and the one read by the
// application. It relies on the line sizes, the data type and the bit depth set just before the
// call.
void CTScanner_A3::SizePools(const tagScanParameter& p, int r)
{
    const uint64_t outLength = m_outLenght;
    const uint64_t lineOut = static_cast<uint64_t>(m_iLineBytesOut);
    const uint64_t inLength = m_inLength;
    const uint64_t lineIn = static_cast<uint64_t>(m_iLineBytesIn);

    m_DataPoolToTwain.SetTwainFlag(true);
    m_DataPoolToTwain.SetZarnelFlag(true);
    uint64_t appSize;
    if (p.colorMode == 0) {
        m_DataPoolToTwain.SetAutoSize(1);
        // The line size counts pixels here, so it is divided by 8, with a margin of 32 lines and
        // 96 pixels. For 3510 x 5100 that is 5132 x 450 = 2,309,400 bytes.
        appSize = (outLength + 32) * ((lineOut + 96) / 8);
    } else {
        appSize = outLength * lineOut;
    }
    // Enlarging needs more room in the application's pool. Reducing keeps the full size and only
    // turns on automatic sizing.
    if (p.ImageScaleRate > 100) {
        appSize = ScaledPoolSize(appSize, p.ImageScaleRate);
    } else if (p.ImageScaleRate < 100) {
        m_DataPoolToTwain.SetAutoSize(1);
    }

    uint64_t deviceSize = inLength * lineIn;
    m_DataPoolFormMFP.SetAutoSize(1);

    const bool pushReported = m_traits->pushReportsSize && (p.PushScanFlag != 0 || m_bPushCustomSize);
    if (p.MixedSize != 0 || p.AutoSize != 0 || p.colorMode == 8 || pushReported) {
        m_DataPoolToTwain.SetAutoSize(1);
        // A size reported by the device replaces the estimate made above; it is not divided by 8,
        // so mode 0 gets a full byte per pixel.
        if (pushReported)
            appSize = (outLength + 32) * (lineOut + 96);
    }

    if (p.scanSrc == 0) {
        // On the flatbed the pools get source 1 only when images are merged; every other source
        // passes 1 in any case.
        const char source = p.ImageMerge != 0 ? 1 : 0;
        m_DataPoolToTwain.SetScanSource(source);
        m_DataPoolFormMFP.SetScanSource(source);
        deviceSize = inLength * (lineIn + 36);
        if (m_traits->largeRawFlatbedPool && m_settings.DataType == 0 && r == 1200) {
            const double b = m_nBitsPerPixel == 24 ? 3.0 : 1.0;
            // Room for the whole 11.7 x 16.54 inch area whatever window was asked for. In colour
            // at 1200 dpi that is 19848 lines of 42156 bytes, about 837 million bytes.
            deviceSize = static_cast<uint64_t>((16.54 * r) * (b * 11.7 * r + 36));
        }
    } else {
        m_DataPoolToTwain.SetScanSource(1);
        m_DataPoolFormMFP.SetScanSource(1);
    }
    m_nAppPoolSize = appSize;
    m_nDevicePoolSize = deviceSize;
    m_DataPoolToTwain.SetDataSize(appSize);
    m_DataPoolFormMFP.SetDataSize(deviceSize);
}

// Makes sure the page buffer can hold the scanned frame and, when the engine scales, the output
// frame as well, each with some spare lines and 164 spare bytes per line.
int CTScanner_A3::AllocateImageBuffer(const tagScanParameter& p)
{
    const double b = m_nBitsPerPixel == 24 ? 3.0 : 1.0;
    uint64_t size = (static_cast<uint64_t>(m_inLength) + 32) * (static_cast<uint64_t>(m_iLineBytesIn) + 164);
    if (m_bImageScale) {
        size = std::max<uint64_t>(size, (static_cast<uint64_t>(m_outLenght) + 4) *
                                            (static_cast<uint64_t>(m_iLineBytesOut) + 164));
        if (p.resX >= 1200)
            size = static_cast<uint64_t>((17.0 * m_nResMFP + 4) * (11.7 * m_nResMFP * b + 164));
    }
    // A buffer from an earlier call is kept when it is large enough; a
    // larger window gets a larger one.
    if (m_pImageBuffer && m_nImageBufferSize >= size)
        return ERROR_None;
    // The old buffer is freed before the new one is requested, so the two are not held together.
    // Clearing the size with it keeps the pair consistent if the allocation fails.
    m_pImageBuffer.reset();
    m_nImageBufferSize = 0;
    // The non-throwing form returns null, so a size above the limit and a failed allocation end in
    // the same error branch.
    if (size <= kMaxImageBuffer)
        m_pImageBuffer.reset(new (std::nothrow) unsigned char[size]);
    if (!m_pImageBuffer) {
        scani_debug_msg("CTScanner_A3::SetScanParameter:m_pImageBuffer(%llu) == NULL\n",
                        static_cast<unsigned long long>(size));
        scani_debug_msg("CTScanner_A3::SetScanParameter: mERROR_NoEnoughMemory and Abort Scan\n");
        return ERROR_NoEnoughMemory;
    }
    // Recorded only after success, because the next call compares against it to decide whether the
    // buffer can be reused.
    m_nImageBufferSize = size;
    scani_debug_msg("CTScanner_A3::SetScanParameter:m_pImageBuffer(%llu) malloc/new success\n",
                    static_cast<unsigned long long>(size));
    return ERROR_None;
}
