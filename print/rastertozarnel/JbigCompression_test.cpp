/*
 * Checks the page compressor from the outside: pages go in through OutputJbigkitCompression, and
 * what comes out is decoded again and compared with the source bitmap. BihFor and SendParam build
 * the inputs of such a call, SplitBands cuts Z output back into headers and data, and CheckZPage
 * joins these steps for a whole Z page. The decoder needs a big-endian BIH that the output does
 * not carry, so the tests that decode build one and put it in front of the coded data.
 * gImageChecksum is a global that outlives a test, so a test that expects it to stay, or to become
 * 0, stores a known value first.
 */
#include "JbigCompression.h"

#include "GdiRecords.h"
#include "HalftoneDither.h"
#include "JbigOracle.h"
#include "PaperTables.h"
#include "TestImages.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using zrltest::Content;

uint32_t LE32(const unsigned char* p)
{
    // The top byte is cast before its shift because p[3] promotes to int, where a byte of 0x80 or
    // more would be shifted into the sign bit.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// The record Prnt_SendPage fills for each dialect.
JBIG_BIH BihFor(int platform, uint32_t w, uint32_t h, uint32_t cL0 = 768)
{
    JBIG_BIH b;
    b.ParamP = 1;
    b.ParamImgWidth = w;
    b.ParamImgHeight = h;
    switch (platform) {
    case PLATFORM_C:
        b.ParamL0 = cL0;
        b.ParamMx = 8;
        b.ParamOption = 0x08;
        break;
    case PLATFORM_Z:
        // CheckZPage expects 0 in the header's DL byte, so this 0xFF also shows that the field is
        // not copied from the record.
        b.ParamDl = 0xFF;
        b.ParamL0 = 256;
        b.ParamOrder = 3;
        b.ParamOption = 0x58;
        break;
    default:
        b.ParamL0 = 256;
        b.ParamOrder = 3;
        b.ParamOption = 0x5C;
        break;
    }
    return b;
}

// The result points into page without owning it: page must outlive the call and must not be
// resized before it. Sizes are narrowed to 16 bits, so a width or height above 65535 would wrap.
GDI_SEND_PAGE_PARAM SendParam(std::vector<uint8_t>& page, uint32_t w, uint32_t h)
{
    GDI_SEND_PAGE_PARAM p;
    p.whlImgW = static_cast<uint16_t>(w);
    p.whlImgH = static_cast<uint16_t>(h);
    p.sendImgBuf = page.data();
    return p;
}

// A screened grey page, as the page loop makes it.
std::vector<uint8_t> ScreenedPage(uint32_t w, uint32_t h)
{
    return zrltest::MakeBitmap(Content::ScreenedGradient, w, h);
}

// Uses EXPECT because gtest's ASSERT macros need a function that returns void. After a failed
// decode the caller therefore still gets bits and goes on to compare them.
std::vector<uint8_t> Decode(const std::vector<uint8_t>& bie, uint32_t w, uint32_t h)
{
    uint32_t dw = 0, dh = 0;
    std::vector<uint8_t> bits;
    std::string err;
    EXPECT_TRUE(zrltest::JbigkitDecode(bie, &dw, &dh, &bits, &err)) << err;
    EXPECT_EQ(dw, w);
    EXPECT_EQ(dh, h);
    return bits;
}

struct Band {
    std::vector<uint8_t> header;
    std::vector<uint8_t> data;
};

// Splits Z output into bands, checking the framing on the way.
std::vector<Band> SplitBands(const std::vector<uint8_t>& out)
{
    std::vector<Band> bands;
    size_t at = 0;
    while (at < out.size()) {
        EXPECT_LE(at + JbigBandHeader::kLength, out.size());
        // EXPECT only records the failure, so this break is what keeps the size field from being
        // read past the end. A band cut short is not added to the list, and the caller's band
        // count then fails too.
        if (at + JbigBandHeader::kLength > out.size())
            break;
        Band b;
        b.header.assign(out.begin() + at, out.begin() + at + JbigBandHeader::kLength);
        const uint32_t size = LE32(&b.header[JbigBandHeader::OFF_COMP_SIZE]);
        at += JbigBandHeader::kLength;
        EXPECT_LE(at + size, out.size());
        if (at + size > out.size())
            break;
        b.data.assign(out.begin() + at, out.begin() + at + size);
        at += size;
        bands.push_back(b);
    }
    return bands;
}

// Needs h of at least 1, since bands.back() is read at the end, and a w that is a multiple of 8,
// since lines are taken as w / 8 bytes.
void CheckZPage(uint32_t w, uint32_t h, const std::vector<uint8_t>& page)
{
    // page is const and SendParam needs a mutable buffer. The comparison below then uses pixels
    // the compressor had no access to.
    std::vector<uint8_t> copy = page;
    GDI_SEND_PAGE_PARAM sp = SendParam(copy, w, h);
    JBIG_BIH bih = BihFor(PLATFORM_Z, w, h);
    std::vector<uint8_t> out;
    const long n = OutputJbigkitCompression(sp, &bih, &out, PLATFORM_Z);
    ASSERT_EQ(n, static_cast<long>(out.size()));
    const std::vector<Band> bands = SplitBands(out);
    // Rounds up to whole bands: 512 lines give 767 / 256 = 2, 513 give 768 / 256 = 3. ASSERT stops
    // here on a mismatch, because the loop derives the line counts and source offsets from the
    // number of bands.
    ASSERT_EQ(bands.size(), (h + 255) / 256) << w << "x" << h;
    const size_t bpl = w / 8;
    for (size_t i = 0; i < bands.size(); ++i) {
        const auto& hd = bands[i].header;
        // The conditional applies to the whole || expression: 256 for every band but the last, and
        // for the last one too when h divides evenly. With h = 300 the bands have 256 and 44
        // lines.
        const uint32_t lines = i + 1 < bands.size() || h % 256 == 0 ? 256 : h % 256;
        unsigned sum = 0;
        for (uint8_t b : hd)
            sum += b;
        EXPECT_EQ(sum % 256, 0u) << "band " << i;
        EXPECT_EQ(hd[0], 0x0B);
        EXPECT_EQ(hd[1], 0x30);
        EXPECT_EQ(hd[2], 0x1A);
        EXPECT_EQ(hd[JbigBandHeader::OFF_DL], 0);
        EXPECT_EQ(hd[JbigBandHeader::OFF_D], 0);
        EXPECT_EQ(hd[JbigBandHeader::OFF_P], 1);
        EXPECT_EQ(hd[JbigBandHeader::OFF_RESERVED], 0);
        EXPECT_EQ(LE32(&hd[JbigBandHeader::OFF_XD]), w);
        EXPECT_EQ(LE32(&hd[JbigBandHeader::OFF_YD]), lines);
        // L0 follows the band's own line count, not the 256 in the record, so a short last band is
        // a single stripe.
        EXPECT_EQ(LE32(&hd[JbigBandHeader::OFF_L0]), lines);
        EXPECT_EQ(hd[JbigBandHeader::OFF_MX], 0);
        EXPECT_EQ(hd[JbigBandHeader::OFF_MY], 0);
        EXPECT_EQ(hd[JbigBandHeader::OFF_ORDER], 3);
        EXPECT_EQ(hd[JbigBandHeader::OFF_OPTIONS], 0x58);
        EXPECT_EQ(LE32(&hd[JbigBandHeader::OFF_COMP_SIZE]), LE32(&hd[JbigBandHeader::OFF_COMP_SIZE_PADDED]));
        EXPECT_EQ(LE32(&hd[JbigBandHeader::OFF_POS_HORZ]), 0u);
        EXPECT_EQ(LE32(&hd[JbigBandHeader::OFF_POS_VERT]), i * 256);
        EXPECT_EQ(LE32(&hd[JbigBandHeader::OFF_PLANE]), 3u);
        EXPECT_EQ(LE32(&hd[JbigBandHeader::OFF_BIT_SLICE]), 0u);
        // jbigkit decodes the band behind its header turned into a
        // big-endian BIH (offsets 3-22).
        std::vector<uint8_t> bie = zrltest::MakeBih(w, lines, lines, hd[JbigBandHeader::OFF_MX],
                                                    hd[JbigBandHeader::OFF_ORDER], hd[JbigBandHeader::OFF_OPTIONS]);
        bie.insert(bie.end(), bands[i].data.begin(), bands[i].data.end());
        const std::vector<uint8_t> decoded = Decode(bie, w, lines);
        // Band i starts i * 256 lines into the page. For 4992 x 513 a line is 624 bytes, so band 2
        // covers bytes 319488 to 320112, which is exactly the page's last line.
        const std::vector<uint8_t> source(page.begin() + i * 256 * bpl, page.begin() + (i * 256 + lines) * bpl);
        EXPECT_TRUE(decoded == source) << w << "x" << h << " band " << i;
    }
    const uint32_t last = h % 256 ? h % 256 : 256;
    EXPECT_EQ(bih.ParamImgHeight, last);
    EXPECT_EQ(bih.ParamL0, last);
    EXPECT_EQ(gImageChecksum, JbigImageChecksum(bands.back().data.data(), bands.back().data.size()));
}

TEST(JbigCompression, ZBandsOf512And513Lines)
{
    CheckZPage(4992, 512, ScreenedPage(4992, 512));
    CheckZPage(4992, 513, ScreenedPage(4992, 513));
}

TEST(JbigCompression, ZBandsDecodeForWidthsAndPartialBands)
{
    // The heights cover a single line, one line short of a band, an exact band, and a full band
    // followed by 44 lines.
    for (uint32_t w : {8u, 64u, 4992u})
        for (uint32_t h : {1u, 255u, 256u, 300u})
            CheckZPage(w, h, ScreenedPage(w, h));
    CheckZPage(64, 700, zrltest::MakeBitmap(Content::Random, 64, 700));
}

// C and M pages are coded whole, without header; jbigkit decodes them behind
// the BIH the printer would build (C: options 0x48, M: 0x5C, order 3).
TEST(JbigCompression, CAndMPagesDecode)
{
    struct Case {
        int platform;
        uint32_t w, h, l0;
        uint8_t options;
    };
    const Case cases[] = {
        {PLATFORM_C, 4992, 1000, 768, 0x48}, {PLATFORM_C, 4992, 1, 768, 0x48}, {PLATFORM_C, 8, 800, 384, 0x48},
        {PLATFORM_M, 4992, 600, 256, 0x5C},  {PLATFORM_M, 8, 1, 256, 0x5C},    {PLATFORM_M, 64, 513, 256, 0x5C},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> page = ScreenedPage(c.w, c.h);
        GDI_SEND_PAGE_PARAM sp = SendParam(page, c.w, c.h);
        JBIG_BIH bih = BihFor(c.platform, c.w, c.h, c.l0);
        std::vector<uint8_t> out = {0xAA};  // data is appended behind what is there
        const long n = OutputJbigkitCompression(sp, &bih, &out, c.platform);
        ASSERT_EQ(n, static_cast<long>(out.size()) - 1);
        EXPECT_EQ(out[0], 0xAA);
        const std::vector<uint8_t> data(out.begin() + 1, out.end());
        // The oracle gets only the size and L0. BihFor sets ParamMx 8 and ParamOption 0x08 for
        // PLATFORM_C, so equal bytes show that these fields do not influence the coded data.
        EXPECT_EQ(data, zrltest::ZarnelEncode(page.data(), c.w, c.h, c.l0));
        std::vector<uint8_t> bie = zrltest::MakeBih(c.w, c.h, c.l0, 0, 3, c.options);
        bie.insert(bie.end(), data.begin(), data.end());
        EXPECT_TRUE(Decode(bie, c.w, c.h) == page) << c.platform << " " << c.w << "x" << c.h;
        EXPECT_EQ(gImageChecksum, JbigImageChecksum(data.data(), data.size()));
        EXPECT_EQ(bih.ParamImgHeight, c.h);  // untouched outside Z
    }
}

// The checksum adds UEL_CMD_C (0x9E): data summing to 0x62 give 0x00.
TEST(JbigCompression, ImageChecksum)
{
    // 0x60 + 0x01 + 0x01 = 0x62, and 0x62 + 0x9E = 0x100, which is 0 in 8 bits. Without data only
    // the 0x9E remains.
    const unsigned char data[] = {0x60, 0x01, 0x01};
    EXPECT_EQ(JbigImageChecksum(data, sizeof data), 0x00u);
    EXPECT_EQ(JbigImageChecksum(nullptr, 0), 0x9Eu);
    // A page whose compressed data sum to 0x62.
    int found = 0;
    // Tries seeds until one page codes to the wanted sum, then stops. The check of found after the
    // loop keeps the test from passing when no seed fits.
    for (uint32_t seed = 1; seed < 5000 && !found; ++seed) {
        std::vector<uint8_t> page = zrltest::MakeBitmap(Content::Random, 16, 4, seed);
        // L0 must be 768, the default BihFor uses for PLATFORM_C below, so that both calls code
        // the page alike.
        const std::vector<uint8_t> coded = zrltest::ZarnelEncode(page.data(), 16, 4, 768);
        unsigned sum = 0;
        for (uint8_t b : coded)
            sum += b;
        if (sum % 256 != 0x62)
            continue;
        ++found;
        GDI_SEND_PAGE_PARAM sp = SendParam(page, 16, 4);
        JBIG_BIH bih = BihFor(PLATFORM_C, 16, 4);
        std::vector<uint8_t> out;
        // A value with bits above the low byte shows that the call stores a real 0 over the whole
        // variable.
        gImageChecksum = 0x1234;
        ASSERT_GT(OutputJbigkitCompression(sp, &bih, &out, PLATFORM_C), 0);
        EXPECT_EQ(gImageChecksum, 0x00u);
    }
    EXPECT_EQ(found, 1);
}

// Small noisy pages code to more than twice their raw size; the buffers grow.
TEST(JbigCompression, OutputLargerThanTwiceTheRawPage)
{
    std::vector<uint8_t> page = {0xA5};
    GDI_SEND_PAGE_PARAM sp = SendParam(page, 8, 1);
    JBIG_BIH bih = BihFor(PLATFORM_C, 8, 1);
    std::vector<uint8_t> out;
    // One raw byte becomes three: a coded byte and the two-byte marker FF 02 that ends the stripe.
    EXPECT_EQ(OutputJbigkitCompression(sp, &bih, &out, PLATFORM_C), 3);
    EXPECT_EQ(out, (std::vector<uint8_t>{0xE0, 0xFF, 0x02}));

    std::vector<uint8_t> noisy = zrltest::MakeBitmap(Content::Random, 32, 8, 5);
    GDI_SEND_PAGE_PARAM zp = SendParam(noisy, 32, 8);
    JBIG_BIH zb = BihFor(PLATFORM_Z, 32, 8);
    out.clear();
    const long n = OutputJbigkitCompression(zp, &zb, &out, PLATFORM_Z);
    // n includes the 48-byte band header. The raw page is 32 bytes, so passing 64 takes more than
    // 16 bytes of coded data.
    EXPECT_GT(n, static_cast<long>(2 * noisy.size()));
    EXPECT_EQ(SplitBands(out).size(), 1u);
}

TEST(JbigCompression, FailuresFailThePage)
{
    std::vector<uint8_t> page(12 * 4, 0x5A);
    struct Case {
        const char* what;
        int platform;
        uint32_t w, h;
        bool nullData;
        uint64_t bihWidth;
        const char* message;
    };
    const Case cases[] = {
        {"null data C", PLATFORM_C, 16, 2, true, 16, "pKPlaneData is NULL\n"},
        {"null data Z", PLATFORM_Z, 16, 2, true, 16, "pKPlaneData is NULL\n"},
        {"width not a multiple of 8", PLATFORM_C, 12, 4, false, 12, "one band data compress fail\n"},
        {"width not a multiple of 8 Z", PLATFORM_Z, 12, 4, false, 12, "one band data compress fail\n"},
        {"record wider than the page", PLATFORM_M, 16, 2, false, 24,
         "JbigBih param invalid JbigBih.ParamImgWidth:24,JbigBih.ParamImgHeight:2,JbigBih.ParamL0:256\n"},
        {"unknown platform", 4, 16, 2, false, 16, "ERROR: OutputJbigkitCompression: unknown platform 4\n"},
    };
    for (const Case& c : cases) {
        GDI_SEND_PAGE_PARAM sp = SendParam(page, c.w, c.h);
        if (c.nullData)
            sp.sendImgBuf = nullptr;
        // BihFor has no record for platform 4, so that case borrows the M record and only the
        // dispatch on the platform can fail.
        JBIG_BIH bih = BihFor(c.platform == 4 ? PLATFORM_M : c.platform, c.w, c.h);
        // Equals w in all rows but one; there, 24 against a page width of 16 provokes the mismatch
        // message.
        bih.ParamImgWidth = c.bihWidth;
        std::vector<uint8_t> out = {1, 2, 3};
        gImageChecksum = 0x77;
        testing::internal::CaptureStderr();
        EXPECT_EQ(OutputJbigkitCompression(sp, &bih, &out, c.platform), -1) << c.what;
        const std::string err = testing::internal::GetCapturedStderr();
        // Searches for the message as a part of the output, since a failing page may print further
        // lines around it.
        EXPECT_NE(err.find(c.message), std::string::npos) << c.what << ": " << err;
        EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3})) << c.what;
        EXPECT_EQ(gImageChecksum, 0x77u) << c.what;
    }
    // JBIGCompress checks its record on its own.
    JBIG_BIH zero;
    std::vector<uint8_t> out;
    testing::internal::CaptureStderr();
    EXPECT_EQ(JBIGCompress(zero, page.data(), &out), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "JbigBih param invalid JbigBih.ParamImgWidth:0,JbigBih.ParamImgHeight:0,JbigBih.ParamL0:0\n");
    // An empty page has nothing to write.
    GDI_SEND_PAGE_PARAM empty = SendParam(page, 0, 0);
    JBIG_BIH eb = BihFor(PLATFORM_Z, 0, 0);
    EXPECT_EQ(OutputJbigkitCompression(empty, &eb, &out, PLATFORM_Z), 0);
    // out was also passed to the failed JBIGCompress call above, so this proves that neither call
    // appended anything.
    EXPECT_TRUE(out.empty());
}

TEST(JbigCompression, BandHeaderFields)
{
    JBIG_BIH bih = BihFor(PLATFORM_Z, 4960, 7016);
    JbigBandHeader h;
    // Values whose bytes reveal their order: 4960 is 0x1360 and is stored as 60 13 00 00. 6912 is
    // 27 * 256, the start of the 104-line band that ends a page of 7016 lines.
    h.Build(bih, 4960, 104, 0x01020304, 6912);
    const std::vector<uint8_t> bytes(h.bytes, h.bytes + JbigBandHeader::kLength);
    const std::vector<uint8_t> expected = {0x0B, 0x30, 0x1A, 0x00, 0x00, 0x01, 0x00, 0x60, 0x13, 0x00, 0x00, 0x68,
                                           0x00, 0x00, 0x00, 0x68, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x58, 0x04,
                                           0x03, 0x02, 0x01, 0x04, 0x03, 0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
                                           0x1B, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    // The checksum byte is left out of the comparison and tested through the sum. The 47 bytes
    // before it add up to 0x226, so it has to be 0xDA to reach 0x300.
    std::vector<uint8_t> head(bytes.begin(), bytes.end() - 1);
    EXPECT_EQ(head, expected);
    unsigned sum = 0;
    for (uint8_t b : bytes)
        sum += b;
    EXPECT_EQ(sum % 256, 0u);
}

}  // namespace
