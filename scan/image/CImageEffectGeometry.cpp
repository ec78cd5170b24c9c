// Rotation by 90, 180 and 270 degrees and whole-page scaling in strips.
#include "BitReverse.h"
#include "CImageEffect.h"

#include "ResultCodes.h"
#include "ScanLog.h"
#include "myScale.h"

#include <algorithm>
#include <cstring>
#include <new>

#include <sys/mman.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// Turning reads along lines and writes along columns. Working in blocks limits how many source and
// destination lines are in use at once.
constexpr uint64_t kBlock = 64;

const BitReverse& kReverseBits = BitReverse::Table();

// Copies whole pixels of size P from src (H lines of W pixels) to dst (W
// lines of H pixels) in 64 x 64 blocks. ccw: destination (y, W - 1 - x),
// else destination (H - 1 - y, x).
template <int P>
void TurnRange(const unsigned char* src, unsigned char* dst, uint64_t H, uint64_t W, bool ccw, uint64_t by, uint64_t ey,
               uint64_t bx, uint64_t ex)
{
    // One source column becomes one destination line, so the outer loop takes columns and the
    // inner loop writes neighbouring pixels. Lines are tightly packed on both sides: W * P bytes
    // in the source and H * P in the destination.
    for (uint64_t x = bx; x < ex; ++x) {
        const uint64_t dline = ccw ? W - 1 - x : x;
        unsigned char* d = dst + dline * H * P;
        const unsigned char* s = src + x * P;
        if (ccw) {
            for (uint64_t y = by; y < ey; ++y)
                memcpy(d + y * P, s + y * W * P, P);
        } else {
            for (uint64_t y = by; y < ey; ++y)
                memcpy(d + (H - 1 - y) * P, s + y * W * P, P);
        }
    }
}

#ifdef __SSE2__
// Turns one 8 x 8 tile of bytes whose top-left source pixel is (x, y).
inline void Turn8x8(const unsigned char* src, unsigned char* dst, uint64_t H, uint64_t W, bool ccw, uint64_t y,
                    uint64_t x)
{
    const unsigned char* s = src + y * W + x;
    __m128i r[8];
    for (int i = 0; i < 8; ++i)
        r[i] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + i * W));
    // Three rounds of interleaving transpose the tile. Bytes of two lines are paired first, then
    // pairs into groups of four lines, then groups into full columns of eight.
    const __m128i t0 = _mm_unpacklo_epi8(r[0], r[1]), t1 = _mm_unpacklo_epi8(r[2], r[3]);
    const __m128i t2 = _mm_unpacklo_epi8(r[4], r[5]), t3 = _mm_unpacklo_epi8(r[6], r[7]);
    const __m128i u0 = _mm_unpacklo_epi16(t0, t1), u1 = _mm_unpackhi_epi16(t0, t1);
    const __m128i u2 = _mm_unpacklo_epi16(t2, t3), u3 = _mm_unpackhi_epi16(t2, t3);
    // Each register now holds two columns, the even one in the low half and the odd one in the
    // high half; v[0] has columns 0 and 1.
    const __m128i v[4] = {_mm_unpacklo_epi32(u0, u2), _mm_unpackhi_epi32(u0, u2), _mm_unpacklo_epi32(u1, u3),
                          _mm_unpackhi_epi32(u1, u3)};
    for (int k = 0; k < 8; ++k) {
        // Column x + k of the tile, its lines y..y+7 in order.
        const __m128i half = (k & 1) ? _mm_unpackhi_epi64(v[k / 2], v[k / 2]) : v[k / 2];
        uint64_t col = static_cast<uint64_t>(_mm_cvtsi128_si64(half));
        unsigned char* d;
        if (ccw) {
            d = dst + (W - 1 - (x + k)) * H + y;
        } else {
            col = __builtin_bswap64(col);
            d = dst + (x + k) * H + (H - 8 - y);
        }
        memcpy(d, &col, 8);
    }
}
#endif

// Inside each 64 x 64 block the pixels are walked in 16 x 16 sub-blocks, so
// that the source and destination lines in use (each on its own memory page
// for page-wide images) stay within the first-level address cache.
constexpr uint64_t kSub = 16;

// Walks the image by blocks and sub-blocks, cutting the ends at the image edge. For a side of 100
// the second block covers 64 to 99, in sub-blocks of 16, 16 and 4. The order of the walk does not
// affect the result, since each pixel has its own destination.
template <int P>
void TurnBlocks(const unsigned char* src, unsigned char* dst, uint64_t H, uint64_t W, bool ccw)
{
    for (uint64_t by = 0; by < H; by += kBlock) {
        const uint64_t ey = std::min(H, by + kBlock);
        for (uint64_t bx = 0; bx < W; bx += kBlock) {
            const uint64_t ex = std::min(W, bx + kBlock);
            for (uint64_t sy = by; sy < ey; sy += kSub) {
                const uint64_t ty = std::min(ey, sy + kSub);
                for (uint64_t sx = bx; sx < ex; sx += kSub) {
                    const uint64_t tx = std::min(ex, sx + kSub);
#ifdef __SSE2__
                    // The tile code reads and writes eight whole bytes at a time, so it takes full
                    // sub-blocks of one-byte pixels. Cut sub-blocks and wider pixels go to
                    // TurnRange.
                    if (P == 1 && ty - sy == kSub && tx - sx == kSub) {
                        for (uint64_t y = sy; y < ty; y += 8)
                            for (uint64_t x = sx; x < tx; x += 8)
                                Turn8x8(src, dst, H, W, ccw, y, x);
                        continue;
                    }
#endif
                    TurnRange<P>(src, dst, H, W, ccw, sy, ty, sx, tx);
                }
            }
        }
    }
}

// 1-bit turn: every set source bit sets its destination bit.
void TurnBits(const unsigned char* src, unsigned char* dst, uint64_t H, uint64_t W, bool ccw)
{
    // Whole bytes per line on both sides: Turn90 refuses 1-bit sizes that are not multiples of 8.
    const uint64_t srcLine = W / 8, dstLine = H / 8;
    const uint64_t dstSize = dstLine * W;
    for (uint64_t y = 0; y < H; ++y) {
        for (uint64_t xb = 0; xb < srcLine; ++xb) {
            const unsigned char byte = src[y * srcLine + xb];
            // Bits are only ever set, so a zero byte has nothing to do; this relies on the caller
            // clearing dst first.
            if (byte == 0)
                continue;
            for (int b = 0; b < 8; ++b) {
                if (!(byte & (0x80 >> b)))
                    continue;
                const uint64_t x = xb * 8 + b;
                const uint64_t dy = ccw ? W - 1 - x : x;
                const uint64_t dx = ccw ? y : H - 1 - y;
                const uint64_t at = dy * dstLine + dx / 8;
                if (at < dstSize)
                    dst[at] |= static_cast<unsigned char>(0x80 >> (dx % 8));
            }
        }
    }
}

// Page-sized scratch buffers: large ones are mapped with huge pages where the
// system offers them, which spares tens of thousands of page faults a page.
class ScratchBuffer {
public:
    // The object owns its memory, and data() is null if the allocation failed, so users must test
    // it. The contents are not to be relied on, as the small path leaves them uninitialised.
    explicit ScratchBuffer(uint64_t size) : size_(size)
    {
        if (size >= kLarge) {
            void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            // A failed mapping leaves data_ null, with no second attempt through new.
            if (p != MAP_FAILED) {
                // Huge pages are just a hint: the mapping works without them, so the result is
                // ignored.
                madvise(p, size, MADV_HUGEPAGE);
                data_ = static_cast<unsigned char*>(p);
                mapped_ = true;
            }
        } else {
            data_ = new (std::nothrow) unsigned char[size];
        }
    }
    ~ScratchBuffer()
    {
        // Memory must go back the way it came; munmap also needs the size, which is why size_ is
        // kept.
        if (mapped_)
            munmap(data_, size_);
        else
            delete[] data_;
    }
    // A copy would release the same memory a second time.
    ScratchBuffer(const ScratchBuffer&) = delete;
    ScratchBuffer& operator=(const ScratchBuffer&) = delete;
    unsigned char* data() const { return data_; }

private:
    // 4 MiB. An 8-bit page of 2480 x 3508 pixels takes about 8.7 million bytes and is mapped.
    static constexpr uint64_t kLarge = 4u << 20;
    uint64_t size_;
    unsigned char* data_ = nullptr;
    bool mapped_ = false;
};

// Turns into a scratch buffer and copies the result back over buf. The byte count is unchanged but
// the sides are swapped; both are passed by value, so the caller has to exchange its own width and
// height.
int Turn90(const char* name, uint64_t height, uint64_t width, uint8_t bits, unsigned char* buf, bool ccw)
{
    if (buf == nullptr) {
        scani_debug_msg("CImageEffect::%s(): buf is NULL\n", name);
        return ERROR_NULL_Point;
    }
    // In 1-bit images the height matters too, because it becomes the line length after the turn.
    if ((bits != 1 && bits != 8 && bits != 24 && bits != 32) || (bits == 1 && (width % 8 != 0 || height % 8 != 0))) {
        scani_debug_msg("<--CImageEffect::%s() with ERROR_ParameterInvalid\n", name);
        return ERROR_ParameterInvalid;
    }
    const uint64_t size = height * width * bits / 8;
    // An empty image counts as done, and no zero-sized buffer is requested.
    if (size == 0) {
        scani_debug_msg("CImageEffect::%s(): completely\n", name);
        return ERROR_None;
    }
    ScratchBuffer scratch(size);
    unsigned char* dst = scratch.data();
    if (dst == nullptr) {
        scani_debug_msg("CImageEffect::%s(): pDstBits is NULL\n", name);
        return ERROR_NULL_Point;
    }
    switch (bits) {
    case 1:
        // TurnBits only sets bits, so it needs a cleared target. The other depths write each
        // destination byte and can skip this.
        memset(dst, 0, size);
        TurnBits(buf, dst, height, width, ccw);
        break;
    case 8:
        TurnBlocks<1>(buf, dst, height, width, ccw);
        break;
    case 24:
        TurnBlocks<3>(buf, dst, height, width, ccw);
        break;
    default:
        TurnBlocks<4>(buf, dst, height, width, ccw);
        break;
    }
    memcpy(buf, dst, size);
    scani_debug_msg("CImageEffect::%s(): completely\n", name);
    return ERROR_None;
}

template <int P>
void ReversePixels(unsigned char* buf, uint64_t pixels)
{
    unsigned char* a = buf;
    // Needs at least one pixel, or pixels - 1 would wrap around; Rotate180 leaves out empty
    // images.
    unsigned char* b = buf + (pixels - 1) * P;
    // Swaps from both ends towards the middle. Five pixels take two swaps and the centre one
    // stays.
    for (uint64_t i = 0; i < pixels / 2; ++i, a += P, b -= P) {
        unsigned char t[P];
        memcpy(t, a, P);
        memcpy(a, b, P);
        memcpy(b, t, P);
    }
}

}  // namespace

// Counterclockwise: the top right corner moves to the top left.
int CImageEffect::Rotate90(unsigned long height, unsigned long width, uint8_t bits, unsigned char* buffer)
{
    return Turn90("Rotate90", height, width, bits, buffer, true);
}

// Clockwise: the top left corner moves to the top right.
int CImageEffect::Rotate270(unsigned long height, unsigned long width, uint8_t bits, unsigned char* buffer)
{
    return Turn90("Rotate270", height, width, bits, buffer, false);
}

// Needs no scratch buffer: with tightly packed lines, pixel i simply trades places with pixel
// (count - 1 - i). Width and height keep their meaning.
int CImageEffect::Rotate180(unsigned long height, unsigned long width, uint8_t bits, unsigned char* buffer)
{
    if (buffer == nullptr) {
        scani_debug_msg("CImageEffect::Rotate_180(): buf is NULL\n");
        return ERROR_NULL_Point;
    }
    const uint64_t pixels = static_cast<uint64_t>(height) * width;
    // Lines must be whole bytes for the byte reversal below. The height is free, since the line
    // length does not change.
    if (bits == 1 && width % 8 != 0) {
        scani_debug_msg("<--CImageEffect::Rotate_180() with ERROR_ParameterInvalid\n");
        return ERROR_ParameterInvalid;
    }
    if (pixels != 0) {
        switch (bits) {
        case 1: {
            // Whole lines of whole bytes: reversing the bytes and the bits in
            // every byte turns the image by 180 degrees.
            const uint64_t size = pixels / 8;
            // For two bytes 0x80 0x00, the leftmost pixel moves to the second byte here, and the
            // bit reversal then makes that byte 0x01, the rightmost pixel.
            std::reverse(buffer, buffer + size);
            for (uint64_t i = 0; i < size; ++i)
                buffer[i] = kReverseBits.v[buffer[i]];
            break;
        }
        case 8:
            std::reverse(buffer, buffer + pixels);
            break;
        case 24:
            // Pixels are swapped as units; reversing single bytes would also reverse the order of
            // the channels.
            ReversePixels<3>(buffer, pixels);
            break;
        case 32:
            ReversePixels<4>(buffer, pixels);
            break;
        default:
            std::reverse(buffer, buffer + pixels * bits / 8);
            break;
        }
    }
    scani_debug_msg("CImageEffect::Rotate_180(): completely\n");
    return ERROR_None;
}

// Calls myScale on one horizontal strip after another, with tightly packed lines in both images.
// outputCapacity is read as a limit and is not updated with the size written.
int CImageEffect::ScaleFullImage(unsigned char* input, unsigned long inputLength, unsigned char* output,
                                 unsigned long* outputCapacity, uint8_t bytesPerPixel, uint32_t inputWidth,
                                 uint32_t inputHeight, uint32_t outputWidth, uint32_t outputHeight)
{
    scani_debug_msg("-->CImageEffect::ScaleFullImage(%u x %u -> %u x %u, %d)\n", inputWidth, inputHeight, outputWidth,
                    outputHeight, bytesPerPixel);
    if (input == nullptr || output == nullptr || outputCapacity == nullptr) {
        scani_debug_msg("<--CImageEffect::ScaleFullImage() with ERROR_NULL_Point\n");
        return ERROR_NULL_Point;
    }
    if ((bytesPerPixel != 1 && bytesPerPixel != 3) || inputWidth == 0 || inputHeight == 0 || outputWidth == 0 ||
        outputHeight == 0) {
        scani_debug_msg("<--CImageEffect::ScaleFullImage() with ERROR_ParameterInvalid\n");
        return ERROR_ParameterInvalid;
    }
    const uint64_t in = static_cast<uint64_t>(inputWidth) * bytesPerPixel;
    const uint64_t out = static_cast<uint64_t>(outputWidth) * bytesPerPixel;
    if (inputLength < in * inputHeight || *outputCapacity < out * outputHeight) {
        scani_debug_msg("<--CImageEffect::ScaleFullImage() with ERROR_NoEnoughMemory\n");
        return ERROR_NoEnoughMemory;
    }
    // Line sizes are worked out in 64 bits but stored in 32-bit fields of the strip description.
    if (in > 0xFFFFFFFFu || out > 0xFFFFFFFFu) {
        scani_debug_msg("<--CImageEffect::ScaleFullImage() with ERROR_ParameterInvalid\n");
        return ERROR_ParameterInvalid;
    }

    // Widths, channels and line sizes are the same for all strips; the heights and data lengths
    // are filled in per strip.
    MY_SCALE_IMG_INFO strip{};
    strip.inputImgW = inputWidth;
    strip.outputImgW = outputWidth;
    strip.inChannels = bytesPerPixel;
    strip.colorMode = bytesPerPixel == 1 ? 0 : 1;
    strip.inDataLineByte = static_cast<uint32_t>(in);
    strip.outDataLineByte = static_cast<uint32_t>(out);

    // Strips are planned on the whole page: a strip's output end is the
    // rounded image of its input end, and the last strip ends at both last
    // lines, so every output line is written exactly once. Each strip keeps
    // its input and output below the strip limit where the ratio allows.
    const uint64_t H = inputHeight, OH = outputHeight;
    // The second term turns the output lines that fit the limit into input lines. With a limit of
    // 1000000, lines of 1000 and 500 bytes and a page going from 2000 to 1000 lines, the terms are
    // 1000 and 4000, so a strip has 1000 lines.
    uint64_t linesPerStrip = std::min<uint64_t>(m_nScaleStripLimit / in, m_nScaleStripLimit / out * H / OH);
    // A line longer than the limit would give 0, and the loop could not advance.
    linesPerStrip = std::max<uint64_t>(1, linesPerStrip);
    // Ends are computed from the top of the page, so rounding errors do not add up. From 10 lines
    // to 3, input ends 4, 8 and 10 give output ends 1, 2 and 3.
    auto outEndOf = [&](uint64_t inEnd) { return inEnd >= H ? OH : (inEnd * OH + H / 2) / H; };

    int result = ERROR_None;
    uint64_t inStart = 0, outStart = 0;
    for (int i = 0; inStart < H && outStart < OH; ++i) {
        uint64_t inEnd = std::min(H, inStart + linesPerStrip);
        // Under strong reduction a strip may not reach the next output line, so it grows until it
        // does. From 100 lines to 2 with 10 per strip, ends 10 and 20 round to 0 and 30 to 1, so
        // the first strip takes 30 lines.
        while (outEndOf(inEnd) <= outStart && inEnd < H)
            inEnd = std::min(H, inEnd + linesPerStrip);
        const uint64_t outEnd = outEndOf(inEnd);
        strip.inputImgH = static_cast<uint32_t>(inEnd - inStart);
        strip.inDataLen = static_cast<uint32_t>(in * strip.inputImgH);
        strip.outputImgH = static_cast<uint32_t>(outEnd - outStart);
        strip.outDataLen = static_cast<uint32_t>(out * strip.outputImgH);
        int r = myScale(input + inStart * in, output + outStart * out, &strip);
        scani_debug_msg("CImageEffect::ScaleFullImage: myScale(i=%d)(ret=%d) end ......\n", i, r);
        // A failed strip does not stop the loop: later strips are still scaled and the error is
        // returned at the end.
        if (r < 0)
            result = ERROR_ScaleFail;
        // The next strip starts at the planned ends, whatever myScale returned, so the strips join
        // without gap or overlap.
        inStart = inEnd;
        outStart = outEnd;
        scani_debug_msg("CImageEffect::ScaleFullImage: inLinesCnt=%d, OutLinesCnt=%d, "
                        "inDataOffset=%d, outDataOffset=%d\n",
                        static_cast<int>(inStart), static_cast<int>(outStart), static_cast<int>(inStart * in),
                        static_cast<int>(outStart * out));
    }
    scani_debug_msg("<--CImageEffect::ScaleFullImage(%d)\n", result);
    return result;
}
