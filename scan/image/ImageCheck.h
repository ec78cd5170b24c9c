// Geometry checks shared by the image operations: an image record must
// describe pixels that lie inside the buffer it comes with.
#pragma once

#include "ImageInfo.h"

#include <cstdint>

namespace image_check {

// Bytes of pixel data in one line of the record (without padding).
inline uint64_t LineBytes(const ImageInfo& info)
{
    return (static_cast<uint64_t>(info.width) * info.bits + 7) / 8;
}

// True when the record is non-empty, its lines hold its pixels and, with a
// known buffer length, all lines lie inside the buffer.
inline bool Fits(const ImageInfo& info, uint64_t length)
{
    if (info.width == 0 || info.height == 0 || info.bits == 0)
        return false;
    const uint64_t line = LineBytes(info);
    if (line > info.bytesPerLine)
        return false;
    return (static_cast<uint64_t>(info.height) - 1) * info.bytesPerLine + line <= length;
}

// The same without a buffer length (operations that are given none).
inline bool LinesHoldPixels(const ImageInfo& info)
{
    return info.width != 0 && info.height != 0 && info.bits != 0 && LineBytes(info) <= info.bytesPerLine;
}

}  // namespace image_check
