// Test-only bridge to jbigkit (libjbig), the independent reference for the
// T.82 data of the raster filter. Never linked into a product.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zrltest {

// jbigkit's full encoder with the filter's coding choices: one layer,
// LRLTWO | TPBON, stripes of l0 lines, no adaptive template moves. The
// result starts with jbigkit's 20-byte BIH.
std::vector<uint8_t> JbigkitEncode(const uint8_t* bits, uint32_t width, uint32_t height, uint32_t l0);

// Big-endian T.82 BIH: Dl, D, P, 0, Xd, Yd, L0, Mx, My, order, options.
std::vector<uint8_t> MakeBih(uint32_t width, uint32_t height, uint32_t l0, uint8_t mx, uint8_t order, uint8_t options);

// Decodes a whole BIE (BIH + stripe data). On success returns true and
// fills width, height and the bitmap (height x ceil(width/8) bytes).
bool JbigkitDecode(const std::vector<uint8_t>& bie, uint32_t* width, uint32_t* height, std::vector<uint8_t>* bitmap,
                   std::string* error);

// Hex dump for failure messages (at most max bytes).
std::string Hex(const std::vector<uint8_t>& v, size_t max = 64);

}  // namespace zrltest
