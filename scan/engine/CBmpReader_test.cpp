/*
 * Builds BMP files in memory, passes them through a temporary file to CBmpReader::Read and checks
 * the status and the pixels. MakeBmp makes the bytes, some tests then patch single header fields,
 * and ReadBmp runs the reader and moves the result into a vector, so no test has to free an image.
 * Pixel values depend on the file line and byte index, which lets a test tell where each line
 * ended up.
 */
#include "CBmpReader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// The counterpart of the reader's function of this name: it stores v lowest byte first. The vector
// must already reach at + 4.
void Le32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

// A BMP with the given header values; pixel bytes of line i (in file
// order) are (i * 16 + byte index) & 0xFF, fill bytes 0xEE.
Bytes MakeBmp(int width, int height, int bits, uint32_t sizeImage, uint32_t offBits = 0, bool truncate = false)
{
    const int lines = height < 0 ? -height : height;
    const int stride = (width * bits + 31) / 32 * 4;
    // 256 entries of 4 bytes, left at zero; an 8-bit file's pixels therefore start at 54 + 1024 =
    // 1078 by default.
    const int palette = bits == 8 ? 1024 : 0;
    if (offBits == 0)
        offBits = 54 + palette;
    Bytes b(offBits + static_cast<size_t>(stride) * lines, 0);
    b[0] = 'B';
    b[1] = 'M';
    Le32(b, 2, static_cast<uint32_t>(b.size()));
    Le32(b, 10, offBits);
    // Positions here count from the start of the file, so they are the reader's information header
    // offsets plus 14: width at 18, height at 22, depth at 28.
    Le32(b, 14, 40);
    Le32(b, 18, static_cast<uint32_t>(width));
    // A negative height goes in with its sign, which marks the file as top-down.
    Le32(b, 22, static_cast<uint32_t>(height));
    b[26] = 1;
    b[28] = static_cast<unsigned char>(bits);
    // The reader does not look at this field, so neither 0 nor 999 may change the result.
    Le32(b, 34, sizeImage);
    for (int i = 0; i < lines; ++i)
        for (int x = 0; x < stride; ++x)
            b[offBits + static_cast<size_t>(i) * stride + x] =
                x < width * bits / 8 ? static_cast<unsigned char>((i * 16 + x) & 0xFF) : 0xEE;
    // One missing byte is enough to leave the last line incomplete.
    if (truncate)
        b.resize(b.size() - 1);
    return b;
}

struct Result {
    CBmpReader::Status status;
    Bytes image;
    int w = 0, h = 0, c = 0;
};

Result ReadBmp(const Bytes& b, int bits, uint64_t limit = 1 << 20, int heightOverride = 0)
{
    FILE* f = tmpfile();
    fwrite(b.data(), 1, b.size(), f);
    rewind(f);
    Result r;
    unsigned char* img = CBmpReader::Read(f, bits, limit, heightOverride, r.w, r.h, r.c, r.status);
    fclose(f);
    if (img != nullptr) {
        // Lines come back without padding, so the size is exactly w * h * c. After a failure the
        // image stays empty and the three numbers stay 0.
        r.image.assign(img, img + static_cast<size_t>(r.w) * r.h * r.c);
        delete[] img;
    }
    return r;
}

TEST(CBmpReader, BottomUp24BitWithoutImageSizeTurnsToTopDownRgb)
{
    // Width 3 at 24 bits: 9 bytes per line, stride 12.
    Result r = ReadBmp(MakeBmp(3, 2, 24, 0), 24);
    ASSERT_EQ(CBmpReader::Ok, r.status);
    EXPECT_EQ(3, r.w);
    EXPECT_EQ(2, r.h);
    EXPECT_EQ(3, r.c);
    // Image line 0 is file line 1; each pixel's B, G, R become R, G, B.
    const Bytes want = {18, 17, 16, 21, 20, 19, 24, 23, 22, 2, 1, 0, 5, 4, 3, 8, 7, 6};
    EXPECT_EQ(want, r.image);
}

TEST(CBmpReader, TopDownAndPaletteFiles)
{
    Result r = ReadBmp(MakeBmp(5, -3, 8, 999), 8);
    ASSERT_EQ(CBmpReader::Ok, r.status);
    EXPECT_EQ(3, r.h);
    EXPECT_EQ(1, r.c);
    // Top-down: file line i is image line i; the palette is skipped.
    EXPECT_EQ(0, r.image[0]);
    EXPECT_EQ(16 + 4, r.image[5 + 4]);
    EXPECT_EQ(32, r.image[10]);
}

TEST(CBmpReader, HeightOverrideKeepsTheTopLines)
{
    Result r = ReadBmp(MakeBmp(2, 4, 8, 0), 8, 1 << 20, 2);
    ASSERT_EQ(CBmpReader::Ok, r.status);
    EXPECT_EQ(2, r.h);
    EXPECT_EQ(3 * 16, r.image[0]);  // file line 3 is the top line
    EXPECT_EQ(2 * 16, r.image[2]);
}

TEST(CBmpReader, RefusedFiles)
{
    Bytes notBmp = MakeBmp(4, 4, 24, 0);
    notBmp[0] = 'X';
    Bytes compressed = MakeBmp(4, 4, 24, 0);
    // Byte 30 is the low byte of the compression field, 14 + 16.
    compressed[30] = 1;
    const Bytes whole = MakeBmp(4, 4, 24, 0);
    // 30 bytes hold the file header but only 16 of the information header's 40.
    const Bytes headerOnly(whole.begin(), whole.begin() + 30);
    struct Case {
        const char* name;
        Bytes file;
        int bits;
        uint64_t limit;
        CBmpReader::Status status;
    } cases[] = {
        {"not a BMP", notBmp, 24, 1 << 20, CBmpReader::BadFormat},
        {"height 0", MakeBmp(4, 0, 24, 0), 24, 1 << 20, CBmpReader::BadFormat},
        {"width 0", MakeBmp(0, 4, 24, 0), 24, 1 << 20, CBmpReader::BadFormat},
        {"compressed", compressed, 24, 1 << 20, CBmpReader::BadFormat},
        {"grey file in a colour job", MakeBmp(4, 4, 8, 0), 24, 1 << 20, CBmpReader::Mismatch},
        {"1-bit file", MakeBmp(32, 4, 1, 0), 8, 1 << 20, CBmpReader::Mismatch},
        {"larger than the job", MakeBmp(100, 100, 24, 0), 24, 1000, CBmpReader::Mismatch},
        {"truncated", MakeBmp(4, 4, 24, 0, 0, true), 24, 1 << 20, CBmpReader::Truncated},
        {"pixel offset honoured", MakeBmp(4, 4, 24, 0, 5000), 24, 1 << 20, CBmpReader::Ok},
        {"header only", headerOnly, 24, 1 << 20, CBmpReader::BadFormat},
    };
    // The reader's checks run in a fixed order, which decides the status: the 1-bit file fails on
    // its depth before its size matters, and the 100 x 100 file needs 30000 bytes against a limit
    // of 1000.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Result r = ReadBmp(c.file, c.bits, c.limit);
        EXPECT_EQ(c.status, r.status);
        if (c.status != CBmpReader::Ok) {
            EXPECT_TRUE(r.image.empty());
        }
    }
}

TEST(CBmpReader, HugeHeaderIsRefusedBeforeAllocation)
{
    Bytes b = MakeBmp(4, 4, 24, 0);
    Le32(b, 18, 0x7FFFFFFF);
    Le32(b, 22, 0x7FFFFFFF);
    // Larger than the job, or, without a limit, larger than the file.
    EXPECT_EQ(CBmpReader::Mismatch, ReadBmp(b, 24, 1ull << 40).status);
    // The size, about 1.4e19 bytes, is still below UINT64_MAX, so the limit lets it through and
    // the file length check has to refuse it.
    EXPECT_EQ(CBmpReader::Truncated, ReadBmp(b, 24, UINT64_MAX).status);
}

}  // namespace
