/*
 * Runs the scan image operations on one image and hands back the result with its new geometry. Run
 * checks the arguments, copies the input to a work buffer and lets CImageEffect change that copy
 * in place: edge erasing, then background removal, then the colour adjustments. An ImageInfo
 * travels with the buffer, and what it holds after the last step decides how many bytes are copied
 * out. The parameter block is both input and output, as its Out fields are rewritten on the way.
 */
#include "ImgDataProcess.h"

#include "CImageEffect.h"
#include "ImageInfo.h"
#include "ResultCodes.h"
#include "ScanLog.h"
#include "lld.h"

#include <cstring>
#include <memory>
#include <new>

namespace {

// Background-removal arguments chosen by BgMode.
struct BackgroundArgs {
    // 1 unless BgMode is 2 or 3; color and mask are then 0.
    char autoMode;
    int color;
    char mask;
};

BackgroundArgs BackgroundFor(const ImgProcessParam& p)
{
    // Mode 2 passes one colour, packed with BgColor[0] in the lowest byte: {0x10, 0x20, 0x30}
    // becomes 0x302010.
    if (p.BgMode == 2)
        return {0,
                static_cast<int>(static_cast<uint32_t>(p.BgColor[0]) | static_cast<uint32_t>(p.BgColor[1]) << 8 |
                                 static_cast<uint32_t>(p.BgColor[2]) << 16),
                0};
    // Mode 3 reads BgColor as three on/off switches, one mask bit each: {5, 0, 1} gives 1 | 4 = 5.
    if (p.BgMode == 3)
        return {
            0, 0,
            static_cast<char>((p.BgColor[0] != 0 ? 1 : 0) | (p.BgColor[1] != 0 ? 2 : 0) | (p.BgColor[2] != 0 ? 4 : 0))};
    return {1, 0, 0};
}

// Turns the flags into the argument block of ColorAdjustAll; a field whose flag is not set keeps
// its default. It also writes p.OutMode, so it must run before that field is read for the call.
AdjustParameter AdjustmentsFor(ImgProcessParam& p)
{
    AdjustParameter a;
    memset(&a, 0, sizeof(a));
    a.iGamma = 10;
    a.iThreshold = 128;
    const uint32_t flags = p.Flags;
    if (flags & IMGPROC_GAMMA)
        a.iGamma = p.Gamma10 != 0 ? p.Gamma10 : 10;
    if (flags & IMGPROC_BRIGHTNESS)
        a.stBright = {p.Brightness[0], p.Brightness[1], p.Brightness[2], p.Brightness[3]};
    if (flags & IMGPROC_CONTRAST)
        a.stContrast = {p.Contrast[0], p.Contrast[1], p.Contrast[2], p.Contrast[3]};
    // The threshold matters only when a mode other than 0 is converted to mode 0, which has 1 bit
    // per pixel. Halftoning passes -1 in place of a level.
    if ((flags & IMGPROC_MODE_CONVERT) && p.InMode != 0 && p.OutMode == 0)
        a.iThreshold = (flags & IMGPROC_HALFTONE) ? -1 : p.Threshold;
    // Without a conversion the output mode is forced to the input mode, and the caller finds that
    // value in its parameter block afterwards.
    if (!(flags & IMGPROC_MODE_CONVERT))
        p.OutMode = p.InMode;
    if (flags & IMGPROC_COLOR_CURVE)
        a.stColorCurse = {p.ColorCurse[0], p.ColorCurse[1], p.ColorCurse[2], p.ColorCurse[3]};
    if (flags & IMGPROC_DESCREEN)
        a.iDescreen = p.Descreen;
    if (flags & IMGPROC_FADE)
        a.iFade = p.Fade;
    // Saturation has no flag of its own; 0 means no change to the default.
    if (p.SaturationVal != 0)
        a.iSaturation = p.SaturationVal;
    return a;
}

uint8_t Refused(const char* line, uint8_t code)
{
    scani_debug_msg("%s", line);
    return code;
}

}  // namespace

uint8_t ImgDataProcess::BitsOfMode(uint8_t mode)
{
    // Any value other than 0 and 2 counts as 24 bits, so an unknown mode is held to the largest
    // line size.
    return mode == 2 ? 8 : mode == 0 ? 1 : 24;
}

int32_t ImgDataProcess::EdgeWidthToPixels(uint16_t dpi, uint16_t width)
{
    // 65535 x 65535 still fits 32 bits unsigned.
    const uint32_t product = static_cast<uint32_t>(dpi) * width;
    // The width is in hundredths of a millimetre, and the cast drops the fraction: 600 dpi and 500
    // (5 mm) give 300000 / 25.4 / 100 = 118 pixels. The largest product gives about 1.69 million,
    // well inside int32_t.
    return static_cast<int32_t>(product / 25.4 / 100);
}

uint8_t ImgDataProcess::Run(ImgProcessParam* param, uint8_t* out, uint32_t* outLength, const uint8_t* in,
                            uint32_t inLength) noexcept
{
    scani_debug_msg("-->lld_imgdata_process() <--\n");
    if (param == nullptr || out == nullptr || in == nullptr || outLength == nullptr)
        return Refused("<--lld_imgdata_process() with error\n", ERROR_NULL_Point);
    if (inLength == 0)
        return Refused("<--lld_imgdata_process() with error(WriteCount <= 0)\n", ERROR_ParameterInvalid);

    scani_debug_msg("ColorAdjustAll()\n");
    ImgProcessParam& p = *param;
    const uint8_t bits = BitsOfMode(p.InMode);
    // A line must hold its pixels and the image must lie inside the input:
    // the image operations trust the geometry they are given.
    // The line size is checked against the input before it is multiplied
    // by the height, so that the product stays within 64 bits.
    const int64_t pixelBytes = (static_cast<int64_t>(p.InWidth) * bits + 7) / 8;
    // Zero line bytes stand for lines without padding; 12 pixels of 1 bit then take 2 bytes.
    const int64_t lineBytes = p.InLineBytes != 0 ? static_cast<int64_t>(p.InLineBytes) : pixelBytes;
    // The order matters: a width of at least 1 makes a line at least one byte, so the division in
    // the last test never divides by zero. With 1000 input bytes and lines of 300, at most 3 lines
    // are accepted.
    if (p.InWidth == 0 || p.InHeight == 0 || lineBytes < pixelBytes || lineBytes > inLength ||
        static_cast<int64_t>(p.InHeight) > inLength / lineBytes)
        return Refused("<--lld_imgdata_process() with error(ERROR_ParameterInvalid)\n", ERROR_ParameterInvalid);
    const int64_t imageBytes = lineBytes * static_cast<int64_t>(p.InHeight);

    // The non-throwing form is needed because this stands outside the try block of a noexcept
    // function. Working on a copy leaves the input unchanged by the operations.
    std::unique_ptr<uint8_t[]> work(new (std::nothrow) uint8_t[inLength]);
    if (!work)
        return Refused("<--lld_imgdata_process() with error(ERROR_NoEnoughMemory)\n", ERROR_NoEnoughMemory);
    memcpy(work.get(), in, inLength);

    // These values survive only if a later step fails; success overwrites width, height and line
    // bytes, but not the two marks.
    if (!(p.Flags & IMGPROC_KEEP_OUTMARKS)) {
        p.OutLineBytes = p.InLineBytes;
        p.OutWidth = p.InWidth;
        p.OutHeight = p.InHeight;
        p.OutMark1 = 1;
        p.OutMark2 = 1;
    }

    uint8_t result;
    // An exception leaving this noexcept function would end the process, so each one becomes an
    // error code.
    try {
        CImageEffect effect;
        ImageInfo info;
        memset(&info, 0, sizeof(info));
        info.bits = bits;
        info.bBGROrder = p.BGROrder;
        info.bAlign32 = 0;
        info.width = p.InWidth;
        info.height = p.InHeight;
        // Uses the computed size, since InLineBytes may be 0. It fits 32 bits because it was
        // checked against inLength.
        info.bytesPerLine = static_cast<uint32_t>(lineBytes);
        info.startLine = p.StartLine;
        info.iResolution = p.Dpi;

        scani_debug_msg("lld_imgdata_process():ColorAdjustAll()\n");
        if ((p.Flags & IMGPROC_EDGE_ERASE) &&
            (p.EdgeErase[0] != 0 || p.EdgeErase[1] != 0 || p.EdgeErase[2] != 0 || p.EdgeErase[3] != 0)) {
            St_EdgeEraseLen margins;
            margins.Left = EdgeWidthToPixels(p.Dpi, p.EdgeErase[0]);
            margins.Top = EdgeWidthToPixels(p.Dpi, p.EdgeErase[1]);
            margins.Right = EdgeWidthToPixels(p.Dpi, p.EdgeErase[2]);
            margins.Bottom = EdgeWidthToPixels(p.Dpi, p.EdgeErase[3]);
            // The image is one strip at the top of a page of its own height.
            effect.ImgEdgeErase(work.get(), info, margins, 0, static_cast<int>(p.InHeight));
        }
        if (p.BgMode != 0) {
            const BackgroundArgs bg = BackgroundFor(p);
            effect.RemoveBackGround(info, work.get(), bg.autoMode, bg.color, static_cast<char>(p.BgLevel), bg.mask);
        }
        // Kept as a statement of its own: the call below also takes p.OutMode, and inside one
        // argument list the order of that read and the write in AdjustmentsFor would be
        // unspecified.
        const AdjustParameter adjust = AdjustmentsFor(p);
        result = ToLldResult(effect.ColorAdjustAll(p.OutMode, info, work.get(), adjust));

        // Whatever the chain returned, deliver the image in the state it was
        // left in. No step makes it larger than the input image.
        const int64_t size = static_cast<int64_t>(info.bytesPerLine) * info.height;
        // Checked before anything is written to out or outLength. No capacity is passed in, so the
        // caller's buffer must have room for imageBytes.
        if (size > imageBytes) {
            scani_debug_msg("<--lld_imgdata_process() with error(ERROR_ParameterInvalid)\n");
            return ERROR_ParameterInvalid;
        }
        *outLength = static_cast<uint32_t>(size);
        // The input is no longer read at this point, so out may be the same buffer as in.
        memcpy(out, work.get(), static_cast<size_t>(size));
        p.OutWidth = info.width;
        p.OutHeight = info.height;
        p.OutLineBytes = info.bytesPerLine;
    } catch (...) {
        return Refused("<--lld_imgdata_process() with error(ERROR_NoEnoughMemory)\n", ERROR_NoEnoughMemory);
    }
    work.reset();
    scani_debug_msg("<--lld_imgdata_process() \n");
    return result;
}

// C entry point; as Run is noexcept, no C++ exception can reach a C caller.
extern "C" UINT8 lld_imgdata_process(ImgProcessParam* param, UINT8* out, UINT32* outLength, UINT8* in, UINT32 inLength)
{
    return ImgDataProcess::Run(param, out, outLength, in, inLength);
}
