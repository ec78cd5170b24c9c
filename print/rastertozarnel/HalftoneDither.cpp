/*
 * Grey lines become packed printer bits by comparing every pixel with a threshold matrix repeated
 * across and down the page. The public entry points pass their arguments to Screen, which picks
 * the matrix, bundles the call into a Job and runs one of three loops. DitherRunOn takes any width
 * pixel by pixel; the two SSE2 loops take widths that fill whole bytes and must give the same bits
 * and dot count. All three OR into the target, and each starts at matrix row 0, so no screen phase
 * survives from one call to the next.
 */
#include "HalftoneDither.h"

#include "GdiRecords.h"
#include "HalftoneTables.h"
#include "PaperTables.h"
#include "PrinterModels.h"

#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// A null name counts as no match. Subtracting 1 drops the prefix's terminator, so longer names
// that begin with it match too.
bool IsK3920(const char* modelName)
{
    return modelName != nullptr && std::strncmp(modelName, kK3920ModelPrefix, sizeof kK3920ModelPrefix - 1) == 0;
}

// Bit i moves to bit 7 - i, so 0x01 becomes 0x80 and 0x0D becomes 0xB0. Bits above the low eight
// are ignored.
constexpr unsigned char ReverseBits(unsigned v)
{
    unsigned r = 0;
    for (int i = 0; i < 8; ++i)
        if (v & (1u << i))
            r |= 0x80u >> i;
    return static_cast<unsigned char>(r);
}

// The array is wrapped in a struct because a function cannot return a bare array, and the table
// has to come from a constexpr function to be built at compile time.
struct ReverseTable {
    unsigned char v[256];
};
constexpr ReverseTable MakeReverseTable()
{
    ReverseTable t{};
    for (unsigned i = 0; i < 256; ++i)
        t.v[i] = ReverseBits(i);
    return t;
}
// Pixel 0 of a compare mask is its bit 0; the printer wants it in bit 7.
constexpr ReverseTable kReverse = MakeReverseTable();

// One screening call as the loops see it. The pointers are borrowed, and Screen has already
// checked that source, target and matrix are not null.
struct Job {
    const unsigned char* src;
    size_t width;  // pixels per line
    size_t height;
    unsigned char* tar;
    // May exceed width: DitherRunOn only compares columns with it, while DitherOneBitSse2 clamps
    // it first.
    size_t real;  // real image width in pixels
    bool negative;
    int platform;
    HalftoneScreen screen;
};

// Any width, bits running on from line to line; also the two-bit mode.
// Writes whole bytes only (width x height / 8, or / 4 in two-bit mode).
uint64_t DitherRunOn(const Job& j, bool twoBit)
{
    const uint32_t p = j.screen.period;
    uint64_t dots = 0;
    unsigned acc = 0;
    unsigned filled = 0;  // bits in acc
    const unsigned bitsPerPixel = twoBit ? 2 : 1;
    size_t out = 0;
    uint32_t row = 0;
    for (size_t y = 0; y < j.height; ++y) {
        const unsigned char* g = j.src + y * j.width;
        const unsigned char* t = j.screen.table + static_cast<size_t>(row) * p;
        // The matrix column restarts with every line even where the bits run on, so the screen
        // stays aligned to the page and not to the output bytes.
        uint32_t col = 0;
        for (size_t x = 0; x < j.width; ++x) {
            const unsigned grey = g[x];
            const unsigned thr = t[col];
            if (++col == p)
                col = 0;
            unsigned v;
            if (twoBit) {
                // Grey 0 gets the full code whatever the threshold, which keeps solid black solid.
                // Otherwise grey 100 with threshold 50 gives 105, and grey 200 with threshold 100
                // gives -45, clamped to 0 before the lookup.
                const int code = grey == 0 ? 255 : (255 - static_cast<int>(grey) - static_cast<int>(thr));
                v = HT_TABLE_2BIG[code < 0 ? 0 : code];
                if (j.negative)
                    v = 3 - v;
            } else {
                // The comparison is strict, so white (255) never sets a dot, and neither does a
                // threshold of 0.
                v = grey < thr ? 1u : 0u;
                // PLATFORM_M inverts each pixel here, padding included. On the other platforms the
                // bit stays as screened until its byte is complete, and only the count takes the
                // inversion into account at this point.
                if (j.platform == PLATFORM_M) {
                    if (j.negative)
                        v ^= 1;
                } else {
                    dots += (j.negative && x < j.real) ? (v ^ 1u) : v;
                }
            }
            // Earlier pixels are pushed upwards, so the first pixel of a byte ends in its top
            // bits. One or two bits per pixel both divide 8, so the fill count meets 8 exactly.
            acc = (acc << bitsPerPixel) | v;
            filled += bitsPerPixel;
            if (filled == 8) {
                // Negative printing on C and Z inverts a completed byte whose
                // eighth pixel lies within the real image.
                if (!twoBit && j.negative && j.platform != PLATFORM_M && x < j.real)
                    acc ^= 0xFF;
                j.tar[out++] |= static_cast<unsigned char>(acc);
                acc = 0;
                filled = 0;
            }
        }
        if (++row == p)
            row = 0;
    }
    return dots;
}

#if defined(__SSE2__)
// One bit per pixel, width a multiple of 8: 16 pixels per step against a
// threshold row tiled to a multiple of 16 bytes, so no per-pixel index
// arithmetic is needed for any period.
template <bool kNegative>
uint64_t DitherOneBitSse2(const Job& j)
{
    const uint32_t p = j.screen.period;
    // The smallest multiple of the period that 16 divides: 16 stays 16, 28 grows to 112, 96 stays
    // 96. Aligned 16-byte loads can then walk the tile and wrap exactly at its end.
    uint32_t tileLen = p;
    while (tileLen % 16 != 0)
        tileLen += p;
    // Room for any period up to 96, since at most 16 repeats are needed to reach a multiple of 16.
    // A longer tile falls back to the pixel loop.
    alignas(16) unsigned char tile[16 * 96];
    if (tileLen > sizeof tile)
        return DitherRunOn(j, false);

    const bool cz = j.platform != PLATFORM_M;
    const size_t bpl = j.width / 8;
    // Clamped so that the inverted byte count cannot run past the end of a line.
    const size_t realPx = j.real < j.width ? j.real : j.width;
    // Output bytes inverted by negative printing: on C and Z those whose
    // eighth pixel lies within the real image, on M all.
    const size_t invBytes = !kNegative ? 0 : (cz ? realPx / 8 : bpl);
    const __m128i zero = _mm_setzero_si128();
    const __m128i one = _mm_set1_epi8(1);
    const __m128i ones = _mm_set1_epi8(static_cast<char>(0xFF));
    const __m128i iota = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    __m128i count = zero;  // counted pixels in two 64-bit lanes
    uint64_t dots = 0;
    uint32_t row = 0;
    for (size_t y = 0; y < j.height; ++y) {
        const unsigned char* trow = j.screen.table + static_cast<size_t>(row) * p;
        // The tile is refilled for every line because each line uses another matrix row. The
        // copies end exactly at tileLen, a multiple of the period.
        for (uint32_t i = 0; i < tileLen; i += p)
            std::memcpy(tile + i, trow, p);
        if (++row == p)
            row = 0;
        const unsigned char* g = j.src + y * j.width;
        unsigned char* o = j.tar + y * bpl;
        uint32_t off = 0;
        size_t x = 0;
        for (; x + 16 <= j.width; x += 16) {
            const __m128i grey = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g + x));
            const __m128i thr = _mm_load_si128(reinterpret_cast<const __m128i*>(tile + off));
            // grey < threshold  <=>  threshold - grey (saturated) != 0
            const __m128i white = _mm_cmpeq_epi8(_mm_subs_epu8(thr, grey), zero);
            // The mask marks pixels without a dot, so it is complemented. That also sets the bits
            // above 15, which the masking below discards.
            const unsigned m = ~static_cast<unsigned>(_mm_movemask_epi8(white));
            const size_t i = x / 8;
            unsigned b0 = kReverse.v[m & 0xFF], b1 = kReverse.v[(m >> 8) & 0xFF];
            if (kNegative) {
                // Inversion goes by whole bytes: with a real width of 100 on C or Z, bytes 0 to 11
                // are inverted and byte 12 is not.
                b0 ^= i < invBytes ? 0xFFu : 0u;
                b1 ^= i + 1 < invBytes ? 0xFFu : 0u;
            }
            o[i] |= static_cast<unsigned char>(b0);
            o[i + 1] |= static_cast<unsigned char>(b1);
            if (cz) {
                __m128i counted = _mm_andnot_si128(white, one);  // black pixels
                if (kNegative) {
                    // Within the real image the white pixels count instead.
                    const size_t rem = realPx > x ? (realPx - x < 16 ? realPx - x : 16) : 0;
                    // Marks the lanes whose index is below rem: 4 marks pixels 0 to 3, 16 marks
                    // all. The signed compare is sound because rem never exceeds 16.
                    const __m128i inReal = _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(rem)), iota);
                    counted = _mm_and_si128(_mm_xor_si128(_mm_xor_si128(white, ones), inReal), one);
                }
                // Each byte is 0 or 1, and the sum of differences against zero adds them up eight
                // at a time, giving at most 8 per 64-bit lane and step.
                count = _mm_add_epi64(count, _mm_sad_epu8(counted, zero));
            }
            off += 16;
            if (off == tileLen)
                off = 0;
        }
        if (x < j.width) {  // the last 8 pixels
            const __m128i grey = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(g + x));
            const __m128i thr = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(tile + off));
            const __m128i white = _mm_cmpeq_epi8(_mm_subs_epu8(thr, grey), zero);
            const unsigned m = ~static_cast<unsigned>(_mm_movemask_epi8(white)) & 0xFF;  // screened bits
            const size_t i = x / 8;
            // No test of kNegative is needed, as invBytes is 0 in positive printing.
            o[i] |= static_cast<unsigned char>(kReverse.v[m] ^ (i < invBytes ? 0xFFu : 0u));
            if (cz) {
                unsigned counted = m;
                if (kNegative) {
                    // Works on the mask before bit reversal, where pixel 0 is bit 0. With x at 96
                    // and realPx at 100 it is 0x0F, so pixels 96 to 99 count when white and the
                    // other four when black.
                    const unsigned inReal = x + 8 <= realPx ? 0xFFu : (x >= realPx ? 0u : (1u << (realPx - x)) - 1u);
                    counted = (m & ~inReal) | (~m & inReal);
                }
                dots += static_cast<uint64_t>(__builtin_popcount(counted & 0xFF));
            }
        }
    }
    alignas(16) uint64_t lanes[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), count);
    return dots + lanes[0] + lanes[1];
}

// Two bits per pixel (PLATFORM_M), width a multiple of 4: 16 pixels, four
// output bytes per step.
void DitherTwoBitSse2(const Job& j)
{
    const uint32_t p = j.screen.period;
    uint32_t tileLen = p;
    while (tileLen % 16 != 0)
        tileLen += p;
    alignas(16) unsigned char tile[16 * 96];
    if (tileLen > sizeof tile) {
        DitherRunOn(j, true);
        return;
    }
    const size_t bpl = j.width / 4;
    const __m128i zero = _mm_setzero_si128();
    const __m128i ones = _mm_set1_epi8(static_cast<char>(0xFF));
    const __m128i three = _mm_set1_epi8(3);
    // These bounds stand in for HT_TABLE_2BIG, which the pixel loops index. Change one only
    // together with the other, or the level of a pixel would depend on the line width.
    const __m128i c23 = _mm_set1_epi8(23);
    const __m128i c63 = _mm_set1_epi8(63);
    const __m128i low2 = _mm_set1_epi32(3);
    uint32_t row = 0;
    for (size_t y = 0; y < j.height; ++y) {
        const unsigned char* trow = j.screen.table + static_cast<size_t>(row) * p;
        for (uint32_t i = 0; i < tileLen; i += p)
            std::memcpy(tile + i, trow, p);
        if (++row == p)
            row = 0;
        const unsigned char* g = j.src + y * j.width;
        unsigned char* o = j.tar + y * bpl;
        uint32_t off = 0;
        size_t x = 0;
        for (; x + 16 <= j.width; x += 16) {
            const __m128i grey = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g + x));
            const __m128i thr = _mm_load_si128(reinterpret_cast<const __m128i*>(tile + off));
            // code = 255 for grey 0, else max(0, 255 - grey - threshold)
            __m128i code = _mm_subs_epu8(_mm_xor_si128(grey, ones), thr);
            // Without this, grey 0 under a threshold of 240 would keep code 15 and drop to level 1
            // instead of 3.
            code = _mm_or_si128(code, _mm_cmpeq_epi8(grey, zero));
            // level = (code > 0) + (code > 23) + (code > 63): each compare
            // gives -1 where the code is not above its bound.
            __m128i level = _mm_add_epi8(three, _mm_cmpeq_epi8(code, zero));
            level = _mm_add_epi8(level, _mm_cmpeq_epi8(_mm_subs_epu8(code, c23), zero));
            level = _mm_add_epi8(level, _mm_cmpeq_epi8(_mm_subs_epu8(code, c63), zero));
            if (j.negative)
                level = _mm_sub_epi8(three, level);
            // Four levels per 32-bit lane, pixel 0 into the top bits.
            __m128i packed = _mm_slli_epi32(_mm_and_si128(level, low2), 6);
            packed = _mm_or_si128(packed, _mm_slli_epi32(_mm_and_si128(_mm_srli_epi32(level, 8), low2), 4));
            packed = _mm_or_si128(packed, _mm_slli_epi32(_mm_and_si128(_mm_srli_epi32(level, 16), low2), 2));
            // No mask is needed, since the shift leaves only the lane's top byte. Levels 3, 2, 1,
            // 0 pack to 0xE4.
            packed = _mm_or_si128(packed, _mm_srli_epi32(level, 24));
            // Every lane holds at most 255, so neither narrowing step saturates, and the four
            // output bytes land in order in the low 32 bits.
            packed = _mm_packus_epi16(_mm_packs_epi32(packed, packed), zero);
            uint32_t v = static_cast<uint32_t>(_mm_cvtsi128_si32(packed));
            uint32_t cur;
            // The copy through a local allows any alignment of the output position, and the OR
            // keeps bits already in the target.
            std::memcpy(&cur, o + x / 4, 4);
            cur |= v;
            std::memcpy(o + x / 4, &cur, 4);
            off += 16;
            if (off == tileLen)
                off = 0;
        }
        for (; x < j.width; x += 4) {  // the last 4, 8 or 12 pixels
            unsigned v = 0;
            for (unsigned k = 0; k < 4; ++k) {
                const int grey = g[x + k];
                // The vector loop stops at a multiple of 16, so x % 16 restarts at 0 here and,
                // with off unchanged, continues the tile where that loop left it.
                const int code = grey == 0 ? 255 : 255 - grey - tile[off + x % 16 + k];
                unsigned level = HT_TABLE_2BIG[code < 0 ? 0 : code];
                if (j.negative)
                    level = 3 - level;
                v = (v << 2) | level;
            }
            o[x / 4] |= static_cast<unsigned char>(v);
        }
    }
}
#endif

}  // namespace

// The returned period is also the row stride of the matrix. The build matters only for the shared
// 600-dpi screen and the model name only on PLATFORM_Z.
HalftoneScreen SelectHalftoneScreen(int b1200dpi, int platform, const char* modelName, FilterBuild build)
{
    const unsigned char* t600 = build == FilterBuild::B ? &HT_TABLE_600_B[0][0] : &HT_TABLE_600[0][0];
    switch (platform) {
    case PLATFORM_C:
        return b1200dpi ? HalftoneScreen{&HT_TABLE_1200_C[0][0], 28} : HalftoneScreen{t600, 16};
    case PLATFORM_Z:
        if (IsK3920(modelName))
            return b1200dpi ? HalftoneScreen{&NEW_HT_HALFTONE_1200_Z[0][0], 96}
                            : HalftoneScreen{&NEW_HT_TABLE_600_Z_M[0][0], 96};
        return b1200dpi ? HalftoneScreen{&HT_TABLE_1200_Z[0][0], 16} : HalftoneScreen{t600, 16};
    case PLATFORM_M:
        // The resolution flag has no say here; on this platform Screen uses it to switch to two
        // bits per pixel.
        return HalftoneScreen{t600, 16};
    default:
        return HalftoneScreen{};
    }
}

namespace {

// Common body of the three public functions, which differ only in where model, build and counter
// come from and in whether the debug line is written.
int Screen(const unsigned char* pSrcImgData, uint32_t srcImgWbytes, uint32_t srcImgHpixels, unsigned char* pTarImgData,
           uint32_t realImgWByte, int bNegative, int b1200dpi, int platform, const char* modelName, FilterBuild build,
           uint64_t* dotCount, bool quiet)
{
    // Written before the arguments are checked, so a call that returns 0 still prints its line.
    if (!quiet)
        std::fputs(platform == PLATFORM_Z && IsK3920(modelName) ? "DEBUG: EXTERNAL IMPORT NEW_HALFTONE\n"
                                                                : "DEBUG: NO NEED TO EXTERNAL IMPORT NEW_HALFTONE\n",
                   stderr);
    const HalftoneScreen screen = SelectHalftoneScreen(b1200dpi, platform, modelName, build);
    if (pSrcImgData == nullptr || pTarImgData == nullptr || screen.table == nullptr)
        return 0;

    const Job job{pSrcImgData,  srcImgWbytes,   srcImgHpixels, pTarImgData,
                  realImgWByte, bNegative != 0, platform,      screen};
    const bool twoBit = platform == PLATFORM_M && b1200dpi;
    uint64_t dots = 0;
#if defined(__SSE2__)
    // The vector loops need every line to start on a byte boundary. Width 100 qualifies in two-bit
    // mode (25 bytes) but not in one-bit mode, where it goes to DitherRunOn.
    if (!twoBit && srcImgWbytes % 8 == 0)
        dots = bNegative ? DitherOneBitSse2<true>(job) : DitherOneBitSse2<false>(job);
    else if (twoBit && srcImgWbytes % 4 == 0)
        DitherTwoBitSse2(job);
    else
#endif
        dots = DitherRunOn(job, twoBit);
    // Added, not assigned, so the parts of a page accumulate in one counter.
    if (dotCount != nullptr && platform != PLATFORM_M)
        *dotCount += dots;
    return 1;
}

}  // namespace

int HalftoneDitherWith(const unsigned char* pSrcImgData, uint32_t srcImgWbytes, uint32_t srcImgHpixels,
                       unsigned char* pTarImgData, uint32_t realImgWByte, int bNegative, int b1200dpi, int platform,
                       const char* modelName, FilterBuild build, uint64_t* dotCount)
{
    return Screen(pSrcImgData, srcImgWbytes, srcImgHpixels, pTarImgData, realImgWByte, bNegative, b1200dpi, platform,
                  modelName, build, dotCount, false);
}

// The model, build and counter are read from the globals at every call, so they must be set before
// the first line is screened.
int HalftoneDither(const unsigned char* pSrcImgData, uint32_t srcImgWbytes, uint32_t srcImgHpixels,
                   unsigned char* pTarImgData, uint32_t realImgWByte, int bNegative, int b1200dpi, int platform)
{
    return HalftoneDitherWith(pSrcImgData, srcImgWbytes, srcImgHpixels, pTarImgData, realImgWByte, bNegative, b1200dpi,
                              platform, gPPDFile, gFilterBuild, &gImageCoverage);
}

int HalftoneDitherPart(const unsigned char* pSrcImgData, uint32_t srcImgWbytes, uint32_t srcImgHpixels,
                       unsigned char* pTarImgData, uint32_t realImgWByte, int bNegative, int b1200dpi, int platform)
{
    return Screen(pSrcImgData, srcImgWbytes, srcImgHpixels, pTarImgData, realImgWByte, bNegative, b1200dpi, platform,
                  gPPDFile, gFilterBuild, &gImageCoverage, true);
}
