// Black-and-white conversion: colour to grey by fixed luma weights, grey to
// 1 bit by a fixed threshold or by the 128 x 128 halftone matrix.
#include "BitReverse.h"
#include "CImageEffect.h"

#include "HalftoneTables.h"
#include "ImageCheck.h"
#include "ResultCodes.h"
#include "ScanLog.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// The SSE2 mask holds the first pixel in bit 0, while the packed line wants it in bit 7, so each
// mask byte goes through this table: 0x01 becomes 0x80.
const BitReverse& kReverse = BitReverse::Table();

// Packs one line: bit j = (src[j] >= thr[j]) for j < count, most significant
// bit first; bits not written keep their value in dst (pre-filled 0xFF).
void PackLine(const unsigned char* src, const unsigned char* thr, unsigned char* dst, uint64_t count)
{
    // Both loops share j: the vector loop stops at the last full group of 16 and the plain loop
    // finishes. With count 37 they handle 32 and 5 pixels.
    uint64_t j = 0;
#ifdef __SSE2__
    for (; j + 16 <= count; j += 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + j));
        __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(thr + j));
        // SSE2 has no unsigned "greater or equal" for bytes. The larger of x and t equals x
        // exactly when x >= t, and this also holds above 127, where a signed compare would see
        // negative numbers.
        __m128i ge = _mm_cmpeq_epi8(_mm_max_epu8(x, t), x);
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(ge));
        dst[j / 8] = kReverse.v[mask & 0xFF];
        dst[j / 8 + 1] = kReverse.v[mask >> 8];
    }
#endif
    for (; j < count; ++j) {
        unsigned char bit = static_cast<unsigned char>(0x80 >> (j & 7));
        if (src[j] >= thr[j])
            dst[j / 8] |= bit;
        else
            dst[j / 8] &= static_cast<unsigned char>(~bit);
    }
}

}  // namespace

// Works in place and needs non-null pointers, which its two callers check. Every error return
// comes before the first write, so a refused image keeps its pixels and its info.
int CImageEffect::ConvertGrayToBits(unsigned char* buffer, ImageInfo& info, unsigned long length,
                                    unsigned long* outLength, bool halftone, uint8_t threshold)
{
    if (info.bits != 8 || !image_check::Fits(info, length))
        return ERROR_ParameterInvalid;
    uint64_t outW, outH, outBpl;
    if (info.bAlign32) {
        // Width and height round up to multiples of 32: 100 x 50 becomes 128 x 64.
        outW = (static_cast<uint64_t>(info.width) + 31) / 32 * 32;
        outH = (static_cast<uint64_t>(info.height) + 31) / 32 * 32;
        // Very small images have no room for the rounded size, so each dimension may step back by
        // 32. An image 4 wide and 33 high in 132 bytes would need 64 lines of 4 bytes, so it is
        // cut to 32 lines; one 3 wide drops to width 0 and is refused below.
        if (outW / 8 > info.bytesPerLine)
            outW -= 32;
        if (outH * outW / 8 > length)
            outH -= 32;
        outBpl = outW / 8;
        if (outW == 0 || outH == 0 || outBpl > info.bytesPerLine || outH * outBpl > length)
            return ERROR_ParameterInvalid;
    } else {
        outW = info.width;
        outH = info.height;
        // The output line follows the source stride, not the width, so source padding is carried
        // over as white bits.
        outBpl = (static_cast<uint64_t>(info.bytesPerLine) + 7) / 8;
    }
    const uint64_t lines = std::min<uint64_t>(info.height, outH);
    const uint64_t pixels = std::min<uint64_t>(info.width, outW);

    std::vector<unsigned char> line, thresholdRow, mapped;
    // The work buffers are allocated before the image is touched; running out of memory is
    // reported as ERROR_NULL_Point.
    try {
        line.resize(outBpl);
        thresholdRow.resize(pixels);
        if (halftone && info.iResolution < 300)
            mapped.resize(pixels);
    } catch (const std::bad_alloc&) {
        return ERROR_NULL_Point;
    }
    // A fixed threshold is a threshold row with one value throughout, so it is filled once;
    // halftoning rebuilds the row for each line.
    if (!halftone)
        memset(thresholdRow.data(), threshold, pixels);
    const bool use2023 = m_iDevicePlatform == 11 || m_iDevicePlatform == 13 || m_iDevicePlatform == 14 ||
                         m_iDevicePlatform == 15 || m_iDevicePlatform == 17 || m_iDevicePlatform == 20;
    const unsigned char(*matrix)[128] = use2023 ? halftoneTable_2023 : halftoneTable;

    for (uint64_t i = 0; i < lines; ++i) {
        const unsigned char* src = buffer + i * info.bytesPerLine;
        if (halftone) {
            // startLine lets a strip continue the pattern of the strip above it. The second modulo
            // keeps a negative start in range: -1 gives row 127.
            const int64_t phase = ((static_cast<int64_t>(info.startLine) + static_cast<int64_t>(i)) % 128 + 128) % 128;
            const unsigned char* row = matrix[phase];
            // Repeats the matrix row across the line; 300 pixels take copies of 128, 128 and 44.
            for (uint64_t j = 0; j < pixels; j += 128)
                memcpy(thresholdRow.data() + j, row, std::min<uint64_t>(128, pixels - j));
            // Below 300 dpi the greys pass through LUT first, into a separate row so that the
            // source line stays as it was.
            if (info.iResolution < 300) {
                for (uint64_t j = 0; j < pixels; ++j)
                    mapped[j] = LUT[src[j]];
                src = mapped.data();
            }
        }
        memset(line.data(), 0xFF, outBpl);
        PackLine(src, thresholdRow.data(), line.data(), pixels);
        memcpy(buffer + i * outBpl, line.data(), outBpl);
    }
    // White padding lines must wait for the loop above, because they can overlap source lines that
    // it still has to read.
    for (uint64_t i = lines; i < outH; ++i)
        memset(buffer + i * outBpl, 0xFF, outBpl);

    // The loop uses the source stride, so info switches to the new layout only here.
    info.bits = 1;
    info.width = static_cast<uint32_t>(outW);
    info.height = static_cast<uint32_t>(outH);
    info.bytesPerLine = static_cast<uint32_t>(outBpl);
    *outLength = static_cast<unsigned long>(outBpl * outH);
    return ERROR_None;
}

int CImageEffect::ConvertGraytoBW(unsigned char* buffer, ImageInfo& info, unsigned long length,
                                  unsigned long* outLength, uint8_t threshold)
{
    scani_debug_msg("-->CImageEffect::convertGraytoBW(nThreshold=%d, m_bIDscan=%d)\n", threshold, m_bIDscan);
    if (buffer == nullptr || outLength == nullptr)
        return ERROR_NULL_Point;
    scani_debug_msg("CImageEffect::rowByteCount=%d(srcbytes=%d), width=%d,numRows=%d, "
                    "m_bIDscan=%d\n",
                    static_cast<int>((info.bytesPerLine + 7) / 8), static_cast<int>(info.bytesPerLine),
                    static_cast<int>(info.width), static_cast<int>(info.height), m_bIDscan);
    // Grey equal to the threshold becomes 1, so threshold 0 turns the whole image white.
    int r = ConvertGrayToBits(buffer, info, length, outLength, false, threshold);
    if (r == ERROR_NULL_Point)
        scani_debug_msg("<--CImageEffect::convertGraytoBW(convertBuff) with ERROR_NULL_Point\n");
    else if (r != ERROR_None)
        scani_debug_msg("<--CImageEffect::convertGraytoBW() with ERROR_ParameterInvalid\n");
    return r;
}

int CImageEffect::ConvertGraytoBWwithHalftone(unsigned char* buffer, ImageInfo& info, unsigned long length,
                                              unsigned long* outLength)
{
    scani_debug_msg("-->CImageEffect::ConvertGraytoBWwithHalftone(m_iDevicePlatform=%d)\n", m_iDevicePlatform);
    if (buffer == nullptr || outLength == nullptr)
        return ERROR_NULL_Point;
    if (info.bits != 8) {
        scani_debug_msg("<--CImageEffect::ConvertGraytoBWwithHalftone() with ERROR_ParameterInvalid\n");
        return ERROR_ParameterInvalid;
    }
    scani_debug_msg("ConvertGraytoBWwithHalftone(): st_SrcImg.iResolution = %d\n", info.iResolution);
    // The threshold argument 0 has no effect here, as the matrix supplies the thresholds.
    int r = ConvertGrayToBits(buffer, info, length, outLength, true, 0);
    if (r == ERROR_ParameterInvalid)
        scani_debug_msg("<--CImageEffect::ConvertGraytoBWwithHalftone() with ERROR_ParameterInvalid\n");
    return r;
}

int CImageEffect::ConvertRGBtoGray(unsigned char* buffer, ImageInfo& info, unsigned long length,
                                   unsigned long* outLength)
{
    scani_debug_msg("-->CImageEffect::ConvertRGBtoGray()\n");
    if (buffer == nullptr || outLength == nullptr)
        return ERROR_NULL_Point;
    if (info.bits != 24 || !image_check::Fits(info, length)) {
        scani_debug_msg("<--CImageEffect::ConvertRGBtoGray() with ERROR_ParameterInvalid\n");
        return ERROR_ParameterInvalid;
    }
    // Rounds up, so a padded stride of 232 gives 78 grey bytes; with 77 pixels the last one stays
    // 0xFF.
    const uint32_t outBpl = (info.bytesPerLine + 2) / 3;
    unsigned char* line = new (std::nothrow) unsigned char[outBpl];
    if (line == nullptr) {
        scani_debug_msg("<--CImageEffect::ConvertRGBtoGray(convertBuff) with ERROR_NULL_Point\n");
        return ERROR_NULL_Point;
    }
    for (uint64_t i = 0; i < info.height; ++i) {
        const unsigned char* src = buffer + i * info.bytesPerLine;
        memset(line, 0xFF, outBpl);
        // The weights add up to 100 and the 50 rounds to nearest. Pure red gives (7650 + 50) / 100
        // = 77, and white gives 255, so the result fits a byte.
        for (uint32_t j = 0; j < info.width; ++j, src += 3)
            line[j] = static_cast<unsigned char>((30 * src[0] + 59 * src[1] + 11 * src[2] + 50) / 100);
        memcpy(buffer + i * outBpl, line, outBpl);
    }
    delete[] line;
    info.bits = 8;
    info.bytesPerLine = outBpl;
    *outLength = static_cast<unsigned long>(outBpl) * info.height;
    scani_debug_msg("<--CImageEffect::ConvertRGBtoGray()\n");
    return ERROR_None;
}

// Runs in two steps on the same buffer, with -1 selecting the halftone. If the second step fails,
// buffer and info already describe the grey image.
int CImageEffect::ConvertRGBtoBW(unsigned char* buffer, ImageInfo& info, unsigned long length, unsigned long* outLength,
                                 int threshold)
{
    scani_debug_msg("-->CImageEffect::ConvertRGBtoBW(threshold=%d)\n", threshold);
    if (buffer == nullptr || outLength == nullptr) {
        scani_debug_msg("<--CImageEffect::ConvertRGBtoBW() with ERROR_NULL_Point\n");
        return ERROR_NULL_Point;
    }
    unsigned long greyLength = 0;
    int r = ConvertRGBtoGray(buffer, info, length, &greyLength);
    if (r != ERROR_None) {
        *outLength = 0;
        return r;
    }
    // The second step gets the grey length as its limit, not the larger colour length.
    if (threshold == -1)
        return ConvertGraytoBWwithHalftone(buffer, info, greyLength, outLength);
    return ConvertGraytoBW(buffer, info, greyLength, outLength, static_cast<uint8_t>(threshold & 0xFF));
}
