/*
 * Fits decoded lines to the page size wanted and runs the image effects on the page. CopyTopLeft
 * crops the lines and returns how many it wrote, a count that suits FillWhite as fromLine for
 * whitening the rest. ApplyEffects keeps a fixed order, edge erase, background removal, colour
 * adjustment, and then updates info.
 */
#include "CPageFitter.h"

#include "ScanLog.h"

#include <cstring>

uint64_t CPageFitter::CopyTopLeft(const unsigned char* src, uint64_t length, uint64_t inWidth, uint64_t inLines,
                                  uint64_t bytesPerPixel, unsigned char* dst, uint64_t outWidth, uint64_t outLines,
                                  uint64_t outLineBytes)
{
    if (src == nullptr || dst == nullptr)
        return 0;
    const uint64_t inLine = inWidth * bytesPerPixel;
    // A narrower input line is copied whole and the rest of the output line is left untouched.
    // Otherwise the line is cropped, which relies on outLineBytes not exceeding inLine: 2480
    // pixels cut to 2400 at 3 bytes copy 7200 of 7440.
    const uint64_t copyBytes = inWidth < outWidth ? inLine : outLineBytes;
    scani_debug_msg("FitData(): m_iLineBytesOut = %d, nCopyBytes = %d\n", static_cast<int>(outLineBytes),
                    static_cast<int>(copyBytes));
    uint64_t written = 0;
    for (uint64_t j = 0; j < inLines && written < outLines; ++j) {
        // Only complete lines count: with 1000 bytes and lines of 300, three are copied.
        if ((j + 1) * inLine > length) {
            scani_debug_msg("FitData(): image data no enough:i = %d, nDataLen = %d\n", static_cast<int>(j),
                            static_cast<int>(length));
            break;
        }
        unsigned char* to = dst + written * outLineBytes;
        const unsigned char* from = src + j * inLine;
        if (to != from)
            memmove(to, from, copyBytes);
        ++written;
    }
    return written;
}

bool CPageFitter::NeedsOwnBuffer(const unsigned char* src, uint64_t length, uint64_t inWidth, uint64_t outWidth,
                                 uint64_t outBytes)
{
    return src == nullptr || length < outBytes || inWidth < outWidth;
}

void CPageFitter::FillWhite(unsigned char* page, uint64_t fromLine, uint64_t lines, uint64_t lineBytes)
{
    if (page != nullptr && fromLine < lines)
        memset(page + fromLine * lineBytes, 0xFF, (lines - fromLine) * lineBytes);
}

bool CPageFitter::HasEdgeErase(const uint16_t erase[4])
{
    return erase[0] != 0 || erase[1] != 0 || erase[2] != 0 || erase[3] != 0;
}

St_EdgeEraseLen CPageFitter::EdgeMargins(const uint16_t erase[4], int resolution)
{
    // The values are hundredths of a millimetre, in the order left, top, right, bottom. At 300
    // dpi, 500 gives 59.06, cut to 59 pixels.
    auto px = [resolution](uint16_t v) { return static_cast<int32_t>(resolution * v / 25.4 / 100); };
    St_EdgeEraseLen margins;
    margins.Left = px(erase[0]);
    margins.Right = px(erase[2]);
    margins.Top = px(erase[1]);
    margins.Bottom = px(erase[3]);
    return margins;
}

void CPageFitter::ApplyEffects(CImageEffect& effect, const tagScanParameter& p, const AdjustParameter& adjust,
                               int colorMode, int resolution, const St_EdgeEraseLen* margins, unsigned char* page,
                               TagPageInfo& info)
{
    scani_debug_msg("ColorAdjustAll()\n");
    ImageInfo img;
    memset(&img, 0, sizeof(img));
    img.width = info.Width;
    img.height = info.Lines;
    img.bits = (colorMode == 4 || colorMode == 8) ? 24 : 8;
    img.bytesPerLine = info.BytesPerLine;
    img.startLine = 0;
    img.iResolution = resolution;
    scani_debug_msg("FitData(): SrcImg.ImageWidth = %d, SrcImg.ImageHeight = %d, SrcImg.ImageLineBytes=%d\n",
                    static_cast<int>(img.width), static_cast<int>(img.height), static_cast<int>(img.bytesPerLine));
    if (margins != nullptr)
        effect.ImgEdgeErase(page, img, *margins, 0, static_cast<int>(info.Lines));
    if (p.RemoveBackGround != 0) {
        const uint8_t* m = p.BgColorMask;
        char autoMode = 1;
        int colour = 0;
        char mask = 0;
        if (p.RemoveBackGround == 2) {
            autoMode = 0;
            // The first byte is the lowest: 10, 20, 30 gives 1971210.
            colour = m[0] + m[1] * 256 + m[2] * 65536;
        } else if (p.RemoveBackGround == 3) {
            autoMode = 0;
            // One bit for each nonzero byte: 1, 0, 9 gives 5.
            mask = static_cast<char>((m[0] != 0 ? 1 : 0) + (m[1] != 0 ? 2 : 0) + (m[2] != 0 ? 4 : 0));
        }
        effect.RemoveBackGround(img, page, autoMode, colour, 0, mask);
    }
    effect.ColorAdjustAll(colorMode, img, page, adjust);
    info.Width = img.width;
    info.Lines = img.height;
    info.BytesPerLine = img.bytesPerLine;
    // img.bits starts at 8 or 24, so mode 0 has to be reported as 1 bit separately.
    info.BitsPerPixel = colorMode == 0 ? 1 : img.bits;
    info.Resolution = static_cast<uint16_t>(img.iResolution);
}
