/*
 * Rebuilds printer pages as packed bitmaps by putting a JBIG header in front of the raw page data
 * and passing both to JbigkitDecode. DialectOf looks at the whole stream first, because its answer
 * tells Decode how the data is divided. The bitmap can then be measured or saved.
 */
#include "PrinterPageDecoder.h"

#include "JbigOracle.h"

#include <cstdio>

double PrinterPageDecoder::Bitmap::Coverage() const
{
    if (width == 0 || height == 0)
        return 0;
    const size_t stride = (width + 7) / 8;
    uint64_t black = 0;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            if (bits[y * stride + x / 8] & (0x80 >> (x % 8)))
                ++black;
    return static_cast<double>(black) / (static_cast<double>(width) * height);
}

PrinterPageDecoder::Dialect PrinterPageDecoder::DialectOf(const PrinterData& data,
                                                          const std::vector<PrinterPage>& pages)
{
    // Bands are checked first, so a stream with both bands and M commands counts as Z.
    for (const PrinterPage& page : pages)
        if (!page.bands.empty())
            return Z;
    for (const PrinterItem& item : data.items)
        if (item.kind == PrinterItem::CommandM)
            return M;
    return C;
}

bool PrinterPageDecoder::Decode(const PrinterPage& page, Dialect dialect, Bitmap* bitmap, std::string* error)
{
    uint32_t w = 0, h = 0;
    bitmap->bits.clear();
    if (dialect == Z) {
        for (const auto& band : page.bands) {
            // Each band is a complete image with a single stripe. Rows fill whole bytes, so the
            // decoded parts can simply be appended.
            std::vector<uint8_t> bie = zrltest::MakeBih(page.width, band.lines, band.lines, 0, 3, 0x48);
            bie.insert(bie.end(), band.data.begin(), band.data.end());
            std::vector<uint8_t> part;
            if (!zrltest::JbigkitDecode(bie, &w, &h, &part, error))
                return false;
            bitmap->bits.insert(bitmap->bits.end(), part.begin(), part.end());
        }
    } else {
        // Stripes of 768 lines (C) or 256 lines (M).
        const uint32_t l0 = dialect == C ? 768 : 256;
        std::vector<uint8_t> bie = zrltest::MakeBih(page.width, page.height, l0, 0, 3, 0x48);
        bie.insert(bie.end(), page.data.begin(), page.data.end());
        if (!zrltest::JbigkitDecode(bie, &w, &h, &bitmap->bits, error))
            return false;
    }
    bitmap->width = page.width;
    bitmap->height = page.height;
    // A page 100 pixels wide and 50 high needs 13 * 50 = 650 bytes. For Z this also catches bands
    // whose lines do not add up to the page height.
    const size_t expected = static_cast<size_t>((page.width + 7) / 8) * page.height;
    if (bitmap->bits.size() != expected) {
        *error = "decoded " + std::to_string(bitmap->bits.size()) + " bytes, expected " + std::to_string(expected);
        return false;
    }
    return true;
}

bool PrinterPageDecoder::WritePbm(const std::string& path, const Bitmap& bitmap)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    fprintf(f, "P4\n%u %u\n", bitmap.width, bitmap.height);
    bool ok = fwrite(bitmap.bits.data(), 1, bitmap.bits.size(), f) == bitmap.bits.size();
    // fclose comes first in the test so that it runs even after a short write; its result also
    // reports data that could not be flushed.
    return fclose(f) == 0 && ok;
}
