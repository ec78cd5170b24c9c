/*
 * Builds repeatable test pages in memory and runs them through the encoder. MakeBitmap draws into
 * a white page, either directly from a seeded generator or by dithering the ramp of
 * MakeGreyGradient. ZarnelEncode gathers the encoder's output piece by piece through Collect.
 */
#include "TestImages.h"

#include "HalftoneDither.h"
#include "PaperTables.h"
#include "ZarnelEncoder.h"

#include <random>

namespace zrltest {

const char* ContentName(Content c)
{
    switch (c) {
    case Content::White:
        return "white";
    case Content::Black:
        return "black";
    case Content::Random:
        return "random";
    case Content::Sparse:
        return "sparse";
    case Content::TextLike:
        return "textlike";
    case Content::ScreenedGradient:
        return "gradient";
    }
    // The switch has no default label, so a compiler can warn about a Content value without a
    // name; this line serves values outside the enumeration.
    return "?";
}

namespace {

// ctx is the output vector that ZarnelEncode passes along; pieces are appended in the order they
// arrive.
void Collect(const unsigned char* bytes, size_t count, void* ctx)
{
    auto* v = static_cast<std::vector<uint8_t>*>(ctx);
    v->insert(v->end(), bytes, bytes + count);
}

}  // namespace

std::vector<uint8_t> ZarnelEncode(const uint8_t* bits, uint32_t width, uint32_t height, uint32_t l0)
{
    std::vector<uint8_t> out;
    // Output collected before a failure is dropped, so callers never see a truncated stream.
    if (!zarnel_compress(width, height, l0, bits, &out, Collect))
        out.clear();
    return out;
}

std::vector<uint8_t> MakeGreyGradient(uint32_t width, uint32_t height)
{
    std::vector<uint8_t> grey(static_cast<size_t>(width) * height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            // On a page of 256 x 65, x = 100 and y = 32 give h = 155 and v = 32, so grey 123. A
            // side of one pixel divides by 1 instead of 0.
            const uint32_t h = 255 - (255u * x) / (width > 1 ? width - 1 : 1);
            const uint32_t v = (64u * y) / (height > 1 ? height - 1 : 1);
            grey[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(h > v ? h - v : 0);
        }
    return grey;
}

std::vector<uint8_t> MakeBitmap(Content c, uint32_t width, uint32_t height, uint32_t seed)
{
    const size_t bpl = width / 8;
    std::vector<uint8_t> bits(bpl * height, 0);
    // The standard fixes this generator's sequence, so a seed gives the same draws on every
    // platform.
    std::mt19937 rng(seed);
    // The leftmost pixel is the top bit: x = 10 sets 0x20 in byte 1. Pixels off the page are
    // ignored, so the last text line may run over the bottom edge.
    auto setPixel = [&](uint32_t x, uint32_t y) {
        if (x < width && y < height)
            bits[y * bpl + x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
    };
    switch (c) {
    case Content::White:
        break;
    case Content::Black:
        std::fill(bits.begin(), bits.end(), 0xFF);
        break;
    case Content::Random:
        for (auto& b : bits)
            b = static_cast<uint8_t>(rng());
        break;
    case Content::Sparse:
        // About one black pixel in a hundred.
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x)
                if (rng() % 100 == 0)
                    setPixel(x, y);
        break;
    case Content::TextLike: {
        // Lines of 60 px pitch holding "glyphs": 20-30 px boxes built of a
        // few vertical and horizontal strokes 3-5 px thick, with word gaps,
        // inside margins of 100 px.
        const uint32_t margin = width > 400 ? 100 : 0;
        for (uint32_t base = 40; base + 40 < height + 40; base += 60) {
            uint32_t x = margin;
            // The reserve of 30 exceeds the widest glyph, 27 pixels, which keeps glyphs out of the
            // right margin.
            while (x + 30 + margin <= width) {
                const uint32_t gw = 16 + rng() % 12, gh = 24 + rng() % 10, th = 3 + rng() % 3;
                // Cannot wrap below zero: base is at least 40 and gh at most 33.
                const uint32_t top = base - gh;
                const unsigned shape = rng();
                // The low four bits of shape select the strokes: left, right, middle bar, bottom
                // bar. A shape of 5 draws the left stroke and the middle bar; none set leaves a
                // blank.
                for (int s = 0; s < 4; ++s) {
                    if (!(shape & (1u << s)))
                        continue;
                    const bool vertical = s < 2;
                    for (uint32_t yy = 0; yy < (vertical ? gh : th); ++yy)
                        for (uint32_t xx = 0; xx < (vertical ? th : gw); ++xx)
                            setPixel(x + xx + (s == 1 ? gw - th : 0),
                                     top + yy + (s == 3 ? gh - th : (s == 2 ? gh / 2 : 0)));
                }
                x += gw + 6 + ((rng() % 6 == 0) ? 20 : 0);
            }
        }
        break;
    }
    case Content::ScreenedGradient: {
        // The filter's own 600-dpi screen over a grey ramp.
        const std::vector<uint8_t> grey = MakeGreyGradient(width, height);
        uint64_t dots = 0;
        HalftoneDitherWith(grey.data(), width, height, bits.data(), width, 0, 0, PLATFORM_Z, "", FilterBuild::Standard,
                           &dots);
        break;
    }
    }
    return bits;
}

}  // namespace zrltest
