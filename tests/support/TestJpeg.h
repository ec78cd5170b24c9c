// JPEG files for tests, made and read with libjpeg: a smooth test pattern,
// its compressed form and the decode a front end would make of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace TestJpeg {

using Bytes = std::vector<uint8_t>;

// A smooth pattern of width x height pixels of 1 (grey) or 3 (RGB) bytes.
Bytes Pattern(int width, int height, int components, int seed);
// The pixels compressed (quality 0-100).
Bytes Encode(const Bytes& pixels, int width, int height, int components, int quality = 90);
// The file with application segments (APP1) of about bytes in all inserted
// after its start marker: still a valid file of the same pixels, but larger.
Bytes WithAppData(const Bytes& jpeg, size_t bytes);
// The decoded pixels in the file's own layout; empty when it cannot be read.
Bytes Decode(const Bytes& jpeg);

}  // namespace TestJpeg
