// Edge erase, background removal, the raw-data converters, paper sizes, the
// memory helpers and the BMP header.
#include "CImageEffect.h"

#include "ImageCheck.h"
#include "PaperSizeList.h"
#include "ResultCodes.h"
#include "ScanLog.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

namespace {

// Needs lo <= hi. The lower bound is tested first, so with crossed bounds a small v would give lo.
template <typename T>
T Clamp(T v, T lo, T hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

// The weights add up to 32, so the result stays within 0 to 255 and can index a 256-entry
// histogram. The bytes 100, 50, 200 give 2900 / 32 = 90. Any depth other than 24 uses the first
// byte alone.
inline int Luma(const unsigned char* p, int bits)
{
    return bits == 24 ? (11 * p[0] + 16 * p[1] + 5 * p[2]) / 32 : p[0];
}

// Shifts write the low byte first whatever the byte order of the machine: 0x1234 becomes 34 12.
void PutLE16(char* p, uint16_t v)
{
    p[0] = static_cast<char>(v & 0xFF);
    p[1] = static_cast<char>(v >> 8);
}

void PutLE32(char* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

// Whitens the margins of one strip of a page. The buffer holds info.height lines, the first of
// which is line number first of a page with pageLines lines. Top and bottom margins are measured
// on the whole page, so a strip in the middle may get only its left and right edges whitened.
int CImageEffect::ImgEdgeErase(unsigned char* buffer, ImageInfo& info, St_EdgeEraseLen margins, int first,
                               int pageLines)
{
    scani_debug_msg("-->CImageEffect::ImgEdgeErase(L=%d, R=%d, T=%d, B=%d, first=%d, lines=%d)\n", margins.Left,
                    margins.Right, margins.Top, margins.Bottom, first, pageLines);
    if (buffer == nullptr) {
        scani_debug_msg("<--CImageEffect::ImgEdgeErase() with ERROR_NULL_Point\n");
        return ERROR_NULL_Point;
    }
    // A negative pageLines must be refused here, because it would cross the bounds of the Clamp
    // calls below.
    if (!image_check::LinesHoldPixels(info) || pageLines < 0) {
        scani_debug_msg("<--CImageEffect::ImgEdgeErase() with ERROR_ParameterInvalid\n");
        return ERROR_ParameterInvalid;
    }
    // Margins never reach beyond the image.
    const int64_t width = info.width, height = info.height, bpl = info.bytesPerLine;
    // Negative margins become 0 and oversized ones the full width or page length. The 64-bit type
    // keeps the later products with bits and bpl from overflowing.
    const int64_t left = Clamp<int64_t>(margins.Left, 0, width);
    const int64_t right = Clamp<int64_t>(margins.Right, 0, width);
    const int64_t top = Clamp<int64_t>(margins.Top, 0, pageLines);
    const int64_t bottom = Clamp<int64_t>(margins.Bottom, 0, pageLines);

    // The part of the top margin that falls into this strip. With top = 100 and first = 64, the
    // first 36 lines are whitened. A strip that starts below the margin gets 0.
    int64_t hTop = top > first ? top - first : 0;
    hTop = std::min(hTop, height);
    if (hTop > 0 && top > 0) {
        scani_debug_msg("CImageEffect::ImgEdgeErase(iHTop=%d)\n", static_cast<int>(hTop));
        memset(buffer, 0xFF, static_cast<size_t>(hTop * bpl));
        if (hTop == height)
            return ERROR_None;
    }
    const int64_t stripEnd = static_cast<int64_t>(first) + height;
    int64_t hBottom = stripEnd >= pageLines - bottom ? stripEnd - (pageLines - bottom) : 0;
    hBottom = std::min(hBottom, height);
    if (hBottom > 0 && bottom > 0) {
        scani_debug_msg("CImageEffect::ImgEdgeErase(iHButtom=%d)\n", static_cast<int>(hBottom));
        memset(buffer + (height - hBottom) * bpl, 0xFF, static_cast<size_t>(hBottom * bpl));
        if (hBottom == height)
            return ERROR_None;
    }
    // The two bands already cover the strip, so no line is left for the side margins.
    if (hTop + hBottom >= height)
        return ERROR_None;
    const int64_t bits = info.bits;
    // Margins are whitened in whole bytes. Ten pixels at 24 bits are 30 bytes, while at 1 bit the
    // division rounds down.
    const int64_t leftBytes = left * bits / 8;
    // Counted from the image width and not from bytesPerLine, so padding at the end of a line is
    // not mistaken for the margin. With 100 pixels of 24 bits and a margin of 10, bytes 270 to 299
    // are whitened.
    const int64_t rightStart = bits * (width - right) / 8;
    const int64_t rightBytes = right * bits / 8;
    for (int64_t y = hTop; y < height - hBottom; ++y) {
        unsigned char* line = buffer + y * bpl;
        if (leftBytes > 0)
            memset(line, 0xFF, static_cast<size_t>(leftBytes));
        if (rightBytes > 0)
            memset(line + rightStart, 0xFF, static_cast<size_t>(rightBytes));
    }
    scani_debug_msg("<--CImageEffect::ImgEdgeErase()\n");
    return ERROR_None;
}

// Works in place and in one of two ways. With autoMode set, a brightness histogram picks the
// background level and pixels near it turn white. Otherwise the caller's color and range, or for
// 24-bit images a non-zero mask, decide what changes. Depths other than 8 and 24 return success
// with the buffer unchanged.
int CImageEffect::RemoveBackGround(ImageInfo& info, unsigned char* buffer, char autoMode, int color, char range,
                                   char mask)
{
    scani_debug_msg("into CImageEffect::RemoveBackGround(removeAuto=%d, specRGB=0x%08x, "
                    "removeRange=%d)\n",
                    autoMode, static_cast<unsigned>(color), range);
    if (buffer == nullptr) {
        scani_debug_msg("<--CImageEffect::RemoveBackGround() with ERROR_NULL_Point\n");
        return ERROR_NULL_Point;
    }
    // Only grey and colour pixels have a background to remove.
    if (info.bits != 8 && info.bits != 24) {
        scani_debug_msg("out RemoveBackGround\n");
        return ERROR_None;
    }
    if (!image_check::LinesHoldPixels(info)) {
        scani_debug_msg("<--CImageEffect::RemoveBackGround() with ERROR_ParameterInvalid\n");
        return ERROR_ParameterInvalid;
    }
    const int bits = info.bits;
    const int P = bits / 8;
    // Each line starts again at y * bytesPerLine, so padding bytes are neither counted nor
    // changed. The 64-bit y keeps that product from wrapping on large pages.
    auto forEachPixel = [&](auto&& fn) {
        for (uint64_t y = 0; y < info.height; ++y) {
            unsigned char* p = buffer + y * info.bytesPerLine;
            for (uint32_t x = 0; x < info.width; ++x, p += P)
                fn(p);
        }
    };
    auto whiten = [P](unsigned char* p) { memset(p, 0xFF, static_cast<size_t>(P)); };

    if (autoMode != 0) {
        uint64_t h[256] = {0};
        forEachPixel([&](unsigned char* p) { ++h[Luma(p, bits)]; });
        // Number of pixels within 64 levels of centre, cut off at 0 and 255. The whitening step
        // below uses the same distance, so this is how many pixels a given peak would turn white.
        // Centre 230 covers levels 166 to 255.
        auto windowSum = [&h](int centre) {
            uint64_t s = 0;
            for (int v = std::max(0, centre - 64); v <= std::min(255, centre + 64); ++v)
                s += h[v];
            return s;
        };
        // 255 also means that nothing is to be whitened, so a page without any level above 10
        // pixels is left as it is.
        int peak = 255;
        uint64_t best = 0;
        bool counted = false;
        for (int v = 0; v < 256; ++v) {
            // Levels with 10 pixels or fewer are ignored as peaks. The strict comparison keeps the
            // darkest of several equally common levels.
            if (h[v] > 10 && h[v] > best) {
                peak = v;
                best = h[v];
                counted = true;
            }
        }
        // Peaks close to either end are moved onto it: 247 becomes 255 and 8 becomes 0. The tests
        // below then need to compare with only these two values.
        if (peak >= 245)
            peak = 255;
        if (peak <= 10)
            peak = 0;
        uint64_t mainSum = 0;
        if (counted) {
            mainSum = windowSum(peak);
            // When pure white or black dominates, the real background may be a second, less sharp
            // peak. It is looked for more than 10 levels away from that end, so a peak at 255
            // allows levels up to 244.
            if (peak == 255 || peak == 0) {
                int second = -1;
                best = 0;
                for (int v = 0; v < 256; ++v) {
                    bool eligible = peak == 255 ? std::abs(v - 255) > 10 : v > 10;
                    if (eligible && h[v] > 10 && h[v] > best) {
                        second = v;
                        best = h[v];
                    }
                }
                if (second >= 0) {
                    uint64_t s = windowSum(second);
                    // The second peak wins only if its whole window holds more pixels than the
                    // first one's. A single tall level is not enough.
                    if (s > mainSum) {
                        peak = second;
                        mainSum = s;
                    }
                }
            }
        }
        // More purely white pixels than pixels around the peak: the page counts as white already
        // and stays unchanged.
        if (h[255] > 0 && peak != 255 && h[255] > mainSum)
            peak = 255;
        // Setting 255 here switches the whitening off as well, when black pixels outnumber those
        // around the peak.
        if (h[0] > 0 && peak != 0 && h[0] > mainSum)
            peak = 255;
        // With a peak of 230, levels 166 and above turn white and 165 stays.
        if (peak != 255)
            forEachPixel([&](unsigned char* p) {
                if (std::abs(Luma(p, bits) - peak) <= 64)
                    whiten(p);
            });
    } else {
        // The lowest byte of color is compared with the first byte in memory, and so on:
        // 0x00F0E0D0 is matched against pixel bytes D0, E0, F0.
        const int c0 = color & 0xFF, c1 = (color >> 8) & 0xFF, c2 = (color >> 16) & 0xFF;
        // Plain char may be signed or unsigned depending on the platform, and the cast makes it
        // signed everywhere. A negative range matches no pixel, as an absolute difference is never
        // below 0.
        const int r = static_cast<signed char>(range);
        // For 24-bit images a non-zero mask takes precedence, and color and range are then not
        // used. Bits 0, 1 and 2 clear the first, second and third byte of each pixel, so a mask of
        // 5 leaves only the middle byte.
        if (bits == 24 && mask != 0) {
            forEachPixel([&](unsigned char* p) {
                if (mask & 1)
                    p[0] = 0;
                if (mask & 2)
                    p[1] = 0;
                if (mask & 4)
                    p[2] = 0;
            });
        } else if (bits == 24) {
            forEachPixel([&](unsigned char* p) {
                // All three bytes must match, with the limits included: 200 with a range of 10
                // accepts 190 to 210.
                if (std::abs(p[0] - c0) <= r && std::abs(p[1] - c1) <= r && std::abs(p[2] - c2) <= r)
                    whiten(p);
            });
        } else {
            // Grey pixels are compared with the lowest byte of color only, and mask has no effect.
            forEachPixel([&](unsigned char* p) {
                if (std::abs(p[0] - c0) <= r)
                    p[0] = 255;
            });
        }
    }
    scani_debug_msg("out RemoveBackGround\n");
    return ERROR_None;
}

namespace {

// Swaps the first and the third byte of each 3-byte pixel of a row.
void SwapOuterBytes(unsigned char* p, uint64_t pixels)
{
    for (uint64_t x = 0; x < pixels; ++x, p += 3)
        std::swap(p[0], p[2]);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The same with a byte shuffle: five pixels per step through a 16-byte
// window whose last byte (the next pixel's first) is stored unchanged. The
// next window is loaded before the current one is stored: a load that
// overlapped a store still in flight would wait for it.
__attribute__((target("ssse3"))) void SwapOuterBytesShuffle(unsigned char* p, uint64_t pixels)
{
    // Result byte i is taken from the source byte listed at i. Each group of three is reversed,
    // and byte 15 maps to itself.
    const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
    uint64_t x = 0;
    // A 16-byte window reaches one byte into the sixth pixel, so with fewer than 6 pixels the load
    // would run past the row.
    if (pixels >= 6) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // The next window ends 31 bytes after p, which is ten pixels and one byte, so 11 pixels
        // must remain. With 12 pixels the loop runs once, the store after it handles pixels 5 to
        // 9, and the last two are swapped singly.
        for (; x + 11 <= pixels; x += 5, p += 15) {
            const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 15));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_shuffle_epi8(v, order));
            v = next;
        }
        // The loop always leaves one loaded window that has not been stored yet. Without this
        // store, its five pixels would be skipped.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_shuffle_epi8(v, order));
        x += 5;
        p += 15;
    }
    SwapOuterBytes(p, pixels - x);
}

// The processor is asked once and the answer kept. The functions marked for ssse3 may run only
// when this is true, since a processor without these instructions would stop the program.
bool HasByteShuffle()
{
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}

// Byte-shuffle masks that place 16 bytes of each of three planes into the
// three 16-byte vectors of 16 interleaved 3-byte pixels (0x80: none).
struct InterleaveMasks {
    signed char m[3][3][16];  // [plane][output vector][byte]
    InterleaveMasks()
    {
        for (int plane = 0; plane < 3; ++plane)
            for (int v = 0; v < 3; ++v)
                for (int i = 0; i < 16; ++i) {
                    const int k = 16 * v + i;
                    // k is the position within the 48 output bytes, so k % 3 names the plane and k
                    // / 3 the pixel. Byte 4 of vector 1 is k = 20 and takes byte 6 of plane 2. The
                    // other two planes get 0x80 there, which the shuffle turns into zero.
                    m[plane][v][i] = static_cast<signed char>(k % 3 == plane ? k / 3 : 0x80);
                }
    }
};

// Pixel j of out is (a[j], b[j], c[j]) for j below n; with reversed, the
// planes are read from their ends (pixel j takes a[n - 1 - j], ...).
// Returns the pixels done (a multiple of 16).
__attribute__((target("ssse3"))) uint64_t Interleave3Shuffle(const unsigned char* a, const unsigned char* b,
                                                             const unsigned char* c, unsigned char* out, uint64_t n,
                                                             bool reversed)
{
    static const InterleaveMasks masks;
    __m128i m[3][3];
    for (int plane = 0; plane < 3; ++plane)
        for (int v = 0; v < 3; ++v)
            m[plane][v] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(masks.m[plane][v]));
    const __m128i backwards = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    uint64_t j = 0;
    for (; j + 16 <= n; j += 16, out += 48) {
        // Reversed blocks are taken from the end of the planes: with n = 40 the first covers 24 to
        // 39 and the second 8 to 23. Flipping each block afterwards puts byte 39 first.
        const uint64_t at = reversed ? n - 16 - j : j;
        __m128i in[3] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + at)),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + at)),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + at))};
        if (reversed)
            for (auto& x : in)
                x = _mm_shuffle_epi8(x, backwards);
        for (int v = 0; v < 3; ++v) {
            // Each output byte comes from exactly one plane and is zero in the other two, so OR
            // merges the three without mixing values.
            const __m128i o =
                _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(in[0], m[0][v]), _mm_shuffle_epi8(in[1], m[1][v])),
                             _mm_shuffle_epi8(in[2], m[2][v]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * v), o);
        }
    }
    return j;
}
#endif

// Pixel j of out is (a[j], b[j], c[j]) for j below n, or with reversed
// (a[n - 1 - j], b[n - 1 - j], c[n - 1 - j]).
void Interleave3(const unsigned char* a, const unsigned char* b, const unsigned char* c, unsigned char* out, uint64_t n,
                 bool reversed)
{
    // Counts finished pixels. The shuffle version returns how far it got, and the plain loop
    // continues from there, or does all the work when j is still 0. The output must not overlap
    // the planes, because they are still read after the first pixels are written.
    uint64_t j = 0;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    if (HasByteShuffle())
        j = Interleave3Shuffle(a, b, c, out, n, reversed);
#endif
    for (; j < n; ++j) {
        // The same formula the shuffle version follows, so the tail joins up: with n = 40
        // reversed, pixels 32 to 39 read bytes 7 down to 0.
        const uint64_t at = reversed ? n - 1 - j : j;
        out[3 * j] = a[at];
        out[3 * j + 1] = b[at];
        out[3 * j + 2] = c[at];
    }
}

void SwapOuterBytesRow(unsigned char* p, uint64_t pixels)
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    if (HasByteShuffle()) {
        SwapOuterBytesShuffle(p, pixels);
        return;
    }
#endif
    SwapOuterBytes(p, pixels);
}

}  // namespace

// Swaps in place, line by line. A partial line at the end and bytes after the last full pixel of a
// line stay as they are: 1000 bytes in lines of 300 give 3 lines of 100 pixels, and the last 100
// bytes are not touched.
int CImageEffect::ConvertBGRPackedData(unsigned int bytesPerLine, unsigned int total, unsigned char* buffer)
{
    if (buffer == nullptr) {
        scani_debug_msg("<--CImageEffect::convertBGRPackedData(ERROR_NULL_Point)\n");
        return ERROR_NULL_Point;
    }
    if (bytesPerLine == 0)
        return ERROR_ParameterInvalid;
    const unsigned int lines = total / bytesPerLine, pixels = bytesPerLine / 3;
    for (uint64_t y = 0; y < lines; ++y)
        SwapOuterBytesRow(buffer + y * bytesPerLine, pixels);
    return ERROR_None;
}

// Packs 4-byte pixels into 3 bytes within the same buffer, dropping the fourth byte and reversing
// the other three. Output lines follow each other without gaps, so *newTotal also leaves out any
// input padding: 20 bytes in lines of 10 give 2 lines of 2 pixels, 12 bytes.
int CImageEffect::ConvertXRGBData(unsigned int bytesPerLine, unsigned int total, unsigned char* buffer,
                                  unsigned int* newTotal)
{
    scani_debug_msg("-->CImageEffect::ConvertXRGBData()\n");
    if (buffer == nullptr || newTotal == nullptr) {
        scani_debug_msg("<--CImageEffect::ConvertXRGBData(ERROR_NULL_Point)\n");
        return ERROR_NULL_Point;
    }
    if (bytesPerLine == 0)
        return ERROR_ParameterInvalid;
    const unsigned int lines = total / bytesPerLine, pixels = bytesPerLine / 4;
    const uint64_t outLine = static_cast<uint64_t>(pixels) * 3;
    // Never reset between lines. It advances 3 bytes for every 4 read, so it cannot overtake the
    // input, and forward order does not destroy pixels that are still to be read.
    unsigned char* out = buffer;
    for (uint64_t y = 0; y < lines; ++y) {
        const unsigned char* in = buffer + y * bytesPerLine;
        for (unsigned int x = 0; x < pixels; ++x, in += 4, out += 3) {
            // All three bytes are read before any is written, because source and target overlap
            // near the start of the buffer. The very first pixel is written onto itself.
            const unsigned char b0 = in[0], b1 = in[1], b2 = in[2];
            out[0] = b2;
            out[1] = b1;
            out[2] = b0;
        }
    }
    *newTotal = static_cast<unsigned int>(lines * outLine);
    scani_debug_msg("<--CImageEffect::ConvertXRGBData()\n");
    return ERROR_None;
}

namespace {

// Turns lines made of three planes of n bytes each into interleaved 3-byte pixels. For n = 2, a
// line a0 a1 b0 b1 c0 c1 becomes b0 c0 a0 b1 c1 a1, or c1 a1 b1 c0 a0 b0 when mirrored.
int ConvertPlanar(unsigned int bytesPerLine, unsigned int total, unsigned char* buffer, bool mirrored,
                  const char* nullLog)
{
    if (buffer == nullptr) {
        scani_debug_msg("%s", nullLog);
        return ERROR_NULL_Point;
    }
    if (bytesPerLine == 0)
        return ERROR_ParameterInvalid;
    // Interleaving cannot be done in place, since the first pixels written would overwrite plane
    // bytes not yet read. One scratch line serves all lines, and a failed allocation is reported
    // with the same code and log text as a null buffer.
    unsigned char* line = static_cast<unsigned char*>(malloc(bytesPerLine));
    if (line == nullptr) {
        scani_debug_msg("%s", nullLog);
        return ERROR_NULL_Point;
    }
    const unsigned int lines = total / bytesPerLine, n = bytesPerLine / 3;
    for (uint64_t y = 0; y < lines; ++y) {
        unsigned char* src = buffer + y * bytesPerLine;
        const unsigned char *p0 = src, *p1 = src + n, *p2 = src + 2 * n;
        memcpy(line, src, bytesPerLine);  // bytes beyond 3n keep their value
        // Pixels of (p1, p2, p0); mirrored, the line's last pixel is the
        // first of the planes, as (p2, p0, p1), and the line ends with it.
        if (!mirrored)
            Interleave3(p1, p2, p0, line, n, false);
        else
            Interleave3(p2, p0, p1, line + (bytesPerLine - 3 * static_cast<uint64_t>(n)), n, true);
        memcpy(src, line, bytesPerLine);
    }
    // The scratch line holds image data, so it is wiped before it is freed. No return may be added
    // between the allocation and this call without releasing it.
    CImageEffect::ClearMemoryWithFree(line, bytesPerLine);
    return ERROR_None;
}

}  // namespace

int CImageEffect::ConvertInterlaceData(unsigned int bytesPerLine, unsigned int total, unsigned char* buffer)
{
    return ConvertPlanar(bytesPerLine, total, buffer, false,
                         "<--CImageEffect::ConvertInterlaceData(ERROR_NULL_Point)\n");
}

int CImageEffect::ConvertInterlaceMirroredData(unsigned int bytesPerLine, unsigned int total, unsigned char* buffer)
{
    return ConvertPlanar(bytesPerLine, total, buffer, true,
                         "<--CImageEffect::convertInterlaceMirroredData(ERROR_NULL_Point)\n");
}

// Returns the list id whose size fits, or 0 if none does or dpi is not positive. If several rows
// fit, the last one wins, so the order of the list matters.
int CImageEffect::GetPaperSize(int width, int height, int dpi)
{
    if (dpi <= 0)
        return 0;
    // Converts pixels to hundredths of a millimetre, 2540 to the inch: 2480 pixels at 300 dpi give
    // 20997. The match below allows less than 200 units, or 2 mm, of difference on each side.
    const int64_t w = static_cast<int64_t>(width) * 2540 / dpi;
    const int64_t h = static_cast<int64_t>(height) * 2540 / dpi;
    int id = 0;
    for (const auto& row : g_PaperSizeList) {
        if (std::llabs(row[1] - w) < 200 && std::llabs(row[2] - h) < 200)
            id = row[0];
    }
    return id;
}

// Returns 0 on success and 1 for an unknown id, in which case width and height keep their old
// values. The sizes are in hundredths of a millimetre, the unit GetPaperSize compares in.
int CImageEffect::GetPaperSize2(int id, int& width, int& height)
{
    const int* found = nullptr;
    // The loop variable is a reference, so found points into the list itself and stays valid after
    // the loop. With a repeated id, the last row counts.
    for (const auto& row : g_PaperSizeList)
        if (row[0] == id)
            found = row;
    if (found == nullptr)
        return 1;
    width = found[1];
    height = found[2];
    return 0;
}

// Only for memory from malloc, with length no larger than the allocation. The pointer is passed by
// value, so the caller's copy is left dangling and must not be used again.
void CImageEffect::ClearMemoryWithFree(void* buffer, unsigned int length)
{
    if (buffer == nullptr)
        return;
    memset(buffer, 0xFF, length);
    // A compiler may drop a memset whose result is never read before free. explicit_bzero is
    // guaranteed to stay, so this is the line that ensures the content is erased.
    explicit_bzero(buffer, length);
    free(buffer);
}

// The counterpart for memory from new[]. The two must not be exchanged, because releasing memory
// with the wrong function is undefined behaviour.
void CImageEffect::ClearMemoryWithDelete(unsigned char* buffer, unsigned int length)
{
    if (buffer == nullptr)
        return;
    memset(buffer, 0xFF, length);
    explicit_bzero(buffer, length);
    delete[] buffer;
}

// Writes the file header, info header and palette, and returns 1, or 0 if the buffer is null or
// too small. *headerSize is set in both cases, so a caller can learn the size needed from a failed
// call.
int CImageEffect::GetBMPheader(int width, int height, int bits, int dpi, char* buffer, unsigned int bufferSize,
                               unsigned int* headerSize)
{
    // Only 1-bit and 8-bit images carry a palette, which gives headers of 62 and 1078 bytes. Every
    // other depth gets 54.
    const unsigned int entries = bits == 1 ? 2 : (bits == 8 ? 256 : 0);
    const unsigned int size = 54 + 4 * entries;
    if (headerSize != nullptr)
        *headerSize = size;
    if (buffer == nullptr || size > bufferSize) {
        printf("ulHeaderSize > nBufferSize");
        fflush(stdout);
        return 0;
    }
    // BMP lines are padded to a multiple of 4 bytes. At 24 bits, 100 pixels take 300 bytes, and
    // 101 pixels take 304 instead of 303.
    const uint64_t imageSize =
        (static_cast<uint64_t>(static_cast<uint32_t>(width)) * static_cast<uint32_t>(bits) + 31) / 32 * 4 *
        static_cast<uint32_t>(height);
    // Dots per inch to dots per metre, with the fraction cut off: 300 dpi gives 11812.
    const uint32_t ppm = static_cast<uint32_t>(static_cast<int64_t>(dpi * 39.374));
    // Clears the reserved bytes 6 to 9 too, which no line below sets.
    memset(buffer, 0, size);
    buffer[0] = 'B';
    buffer[1] = 'M';
    PutLE32(buffer + 2, static_cast<uint32_t>(size + imageSize));  // file size
    PutLE32(buffer + 10, size);                                    // offset to the pixels
    PutLE32(buffer + 14, 40);                                      // info header size
    PutLE32(buffer + 18, static_cast<uint32_t>(width));
    // A negative height tells readers that the first line in the file is the top one, so scanned
    // lines can follow in their own order.
    PutLE32(buffer + 22, static_cast<uint32_t>(-height));  // top-down
    PutLE16(buffer + 26, 1);                               // planes
    PutLE16(buffer + 28, static_cast<uint16_t>(bits));
    PutLE32(buffer + 30, 0);  // no compression
    PutLE32(buffer + 34, static_cast<uint32_t>(imageSize));
    PutLE32(buffer + 38, ppm);
    PutLE32(buffer + 42, ppm);
    PutLE32(buffer + 46, entries);  // colours used
    PutLE32(buffer + 50, 0);
    for (unsigned int i = 0; i < entries; ++i) {
        // An even grey ramp from black to white: 0 and 255 for two entries, and i itself for 256.
        // The divisor cannot be zero, because without a palette the loop does not run.
        const unsigned char v = static_cast<unsigned char>(i * 255 / (entries - 1));
        char* e = buffer + 54 + 4 * i;
        e[0] = e[1] = e[2] = static_cast<char>(v);
        e[3] = 0;
    }
    return 1;
}
