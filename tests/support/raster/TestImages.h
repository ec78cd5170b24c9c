// Deterministic bi-level and grey test pages for the raster back end's tests
// and benchmarks, and the stripe data the filter's encoder makes of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zrltest {

enum class Content { White, Black, Random, Sparse, TextLike, ScreenedGradient };

const char* ContentName(Content c);

// height lines of width / 8 bytes, 1 = black. width is a multiple of 8.
std::vector<uint8_t> MakeBitmap(Content c, uint32_t width, uint32_t height, uint32_t seed = 1);

// Stripe data of the filter's T.82 encoder for a bitmap, collected through
// its callback (empty when the encoder refused).
std::vector<uint8_t> ZarnelEncode(const uint8_t* bits, uint32_t width, uint32_t height, uint32_t l0);

// 8-bit grey page (0 = black, 255 = white): a horizontal ramp from white to
// black with a darker vertical ramp laid over it.
std::vector<uint8_t> MakeGreyGradient(uint32_t width, uint32_t height);

}  // namespace zrltest
