/*
 * Turns an open BMP file into one heap buffer of packed lines. Read first checks the headers, then
 * the job's depth and size limit, then the file's real length, and only after that allocates
 * memory and copies line by line through a buffer of one stride. Each failure sets status and
 * returns null without touching width, height or components. On success the caller owns the buffer
 * and frees it with delete[]; the FILE stays open either way.
 */
#include "CBmpReader.h"

#include "ScanLog.h"

#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <new>

namespace {

// Offsets in the 14-byte file header and the information header.
constexpr size_t kFileHeaderSize = 14;
// Of a longer header only these first 40 bytes are read; the rest needs no skipping, because the
// pixels are found through the file header's offset.
constexpr size_t kInfoHeaderSize = 40;
constexpr size_t kOffBits = 10;
// This offset and those below count from the start of the information header, kOffBits from the
// start of the file header.
constexpr size_t kInfoSize = 0;
constexpr size_t kWidth = 4;
constexpr size_t kHeight = 8;
constexpr size_t kBitCount = 14;
constexpr size_t kCompression = 16;

// Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24 would not fit
// an int.
uint32_t Le32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

uint16_t Le16(const unsigned char* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

}  // namespace

// The file must be positioned at its start, as the headers are read from the current position.
unsigned char* CBmpReader::Read(FILE* file, int bitsWanted, uint64_t maxBytes, int heightOverride, int& width,
                                int& height, int& components, Status& status)
{
    unsigned char fh[kFileHeaderSize];
    unsigned char ih[kInfoHeaderSize];
    if (fread(fh, 1, sizeof(fh), file) != sizeof(fh) || Le16(fh) != 0x4D42) {
        scani_debug_msg("JpegToRawData_jpegtool: Format of BMP file is invalid\n");
        status = BadFormat;
        return nullptr;
    }
    if (fread(ih, 1, sizeof(ih), file) != sizeof(ih) || Le32(ih + kInfoSize) < kInfoHeaderSize) {
        scani_debug_msg("JpegToRawData_jpegtool: BMP information header is invalid\n");
        status = BadFormat;
        return nullptr;
    }
    // The casts through int32_t keep the sign, which for the height tells the line order; 64 bits
    // leave room for the products below.
    const int64_t w = static_cast<int32_t>(Le32(ih + kWidth));
    const int64_t hRaw = static_cast<int32_t>(Le32(ih + kHeight));
    const int bits = Le16(ih + kBitCount);
    const uint32_t compression = Le32(ih + kCompression);
    const int64_t comps = bits / 8;
    scani_debug_msg("JpegToRawData_jpegtool:output_width = %d, output_height = %d, output_components = %d\n",
                    static_cast<int>(w), static_cast<int>(hRaw), static_cast<int>(comps));
    // INT32_MIN is refused because its line count, 2147483648, would not fit the int height. A
    // width above 0 also keeps the stride, a divisor below, from being 0.
    if (w <= 0 || hRaw == 0 || hRaw == INT32_MIN || compression != 0) {
        scani_debug_msg("JpegToRawData_jpegtool: BMP size %lld x %lld (compression %u) refused\n",
                        static_cast<long long>(w), static_cast<long long>(hRaw), compression);
        status = BadFormat;
        return nullptr;
    }
    if (bits != bitsWanted) {
        scani_debug_msg("JpegToRawData_jpegtool: BMP of %d bits in a job of %d bits\n", bits, bitsWanted);
        status = Mismatch;
        return nullptr;
    }
    const bool topDown = hRaw < 0;
    const int64_t fileLines = topDown ? -hRaw : hRaw;
    int64_t lines = fileLines;
    if (heightOverride > 0 && heightOverride < fileLines) {
        scani_debug_msg("JpegToRawData_jpegtool:uncompress jpeg, height=%d\n", heightOverride);
        lines = heightOverride;
    }
    const int64_t lineBytes = w * comps;
    // Lines in the file are padded to 4 bytes: width 5 at 8 bits gives (40 + 31) / 32 * 4 = 8,
    // while lineBytes is 5.
    const int64_t stride = (w * bits + 31) / 32 * 4;
    // The product is unsigned because at 3 bytes per pixel it can come near 3 * 2^62, too much for
    // int64_t but not for uint64_t.
    if (static_cast<uint64_t>(lineBytes) * static_cast<uint64_t>(lines) > maxBytes) {
        scani_debug_msg("JpegToRawData_jpegtool: BMP of %lld x %lld does not fit the job\n", static_cast<long long>(w),
                        static_cast<long long>(lines));
        status = Mismatch;
        return nullptr;
    }
    const int64_t offBits = Le32(fh + kOffBits);
    struct stat st;
    // Dividing the remaining bytes by the stride avoids a product that could overflow. The test
    // uses fileLines, so the whole image must be present even when heightOverride keeps only part
    // of it.
    if (fstat(fileno(file), &st) != 0 || offBits < static_cast<int64_t>(kFileHeaderSize + kInfoHeaderSize) ||
        offBits > static_cast<int64_t>(st.st_size) ||
        fileLines > (static_cast<int64_t>(st.st_size) - offBits) / stride) {
        scani_debug_msg("JpegToRawData_jpegtool: BMP file is shorter than its image\n");
        status = Truncated;
        return nullptr;
    }
    std::unique_ptr<unsigned char[]> line(new (std::nothrow) unsigned char[stride]);
    if (!line) {
        scani_debug_msg("CTScanner::JpegToRawData_jpegtool:line_buf(%d) == NULL\n", static_cast<int>(stride));
        status = NoMemory;
        return nullptr;
    }
    const uint64_t total = static_cast<uint64_t>(lineBytes) * static_cast<uint64_t>(lines);
    unsigned char* image = new (std::nothrow) unsigned char[total];
    if (image == nullptr) {
        scani_debug_msg("pRawDataBuf(%d) == NULL\n", static_cast<int>(total));
        status = NoMemory;
        return nullptr;
    }
    for (int64_t i = 0; i < fileLines; ++i) {
        // File line i is image line i (top-down) or fileLines - 1 - i.
        const int64_t target = topDown ? i : fileLines - 1 - i;
        if (target >= lines) {
            continue;
        }
        // Seeking to an absolute position for each line makes up for the skipped ones. The read
        // can still fail if the file shrinks after the length check.
        if (fseeko(file, offBits + i * stride, SEEK_SET) != 0 ||
            fread(line.get(), 1, static_cast<size_t>(stride), file) != static_cast<size_t>(stride)) {
            // The line buffer frees itself, but image is a raw pointer and has to be released
            // here.
            delete[] image;
            status = Truncated;
            return nullptr;
        }
        unsigned char* out = image + static_cast<uint64_t>(target) * static_cast<uint64_t>(lineBytes);
        if (comps == 3) {
            for (int64_t x = 0; x < w; ++x) {
                out[3 * x] = line[3 * x + 2];
                out[3 * x + 1] = line[3 * x + 1];
                out[3 * x + 2] = line[3 * x];
            }
        } else {
            // 8-bit values are copied as they are, without looking them up in the colour table;
            // the padding is left behind.
            memcpy(out, line.get(), static_cast<size_t>(lineBytes));
        }
    }
    width = static_cast<int>(w);
    height = static_cast<int>(lines);
    components = static_cast<int>(comps);
    status = Ok;
    return image;
}
