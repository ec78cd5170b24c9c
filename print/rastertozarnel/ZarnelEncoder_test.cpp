/*
 * Checks the encoder against jbigkit as an independent reference and against a few fixed byte
 * strings. Most image tests pass through CheckAgainstJbigkit, which encodes a bitmap with both,
 * compares the bytes, checks the marker structure and has jbigkit decode the result back to
 * pixels. The inputs are a fixed table of shapes, seeded random shapes and a search for a rare
 * stripe ending. The remaining tests cover the calling contract: repeatable results, refused
 * arguments and the sizes of the callback blocks.
 */
#include "ZarnelEncoder.h"

#include "JbigOracle.h"
#include "TestImages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace {

using zrltest::Content;

// The widths are multiples of 8, as the encoder demands; 4960 and 4992 give lines of 620 and 624
// bytes.
const uint32_t kWidths[] = {8, 16, 64, 4960, 4992};
// With stripes of 256 lines these heights give one full stripe (256), a short last stripe of 44
// lines (300) and a last stripe of a single line (513).
const uint32_t kHeights[] = {1, 2, 7, 256, 300, 513};
const Content kContents[] = {Content::White,  Content::Black,    Content::Random,
                             Content::Sparse, Content::TextLike, Content::ScreenedGradient};

// Every 0xFF of the stripe data is followed by 0x00 (stuffing) except the
// 0xFF of an SDNORM marker, which ends each stripe.
void ExpectProtected(const std::vector<uint8_t>& d, size_t stripes, const std::string& what)
{
    size_t markers = 0;
    for (size_t i = 0; i < d.size(); ++i) {
        if (d[i] != 0xFF)
            continue;
        ASSERT_LT(i + 1, d.size()) << what;
        if (d[i + 1] == 0x02) {
            ++markers;
            // The count already includes this marker, so only the last one is forced to the very
            // end. With stripes = 2 the first marker passes anywhere (1 < 2), while the second
            // must be the final two bytes.
            ASSERT_TRUE(i + 2 == d.size() || markers < stripes) << what << " marker at " << i;
        } else {
            ASSERT_EQ(d[i + 1], 0x00) << what << " at " << i;
        }
        // Steps over the second byte of the pair, which belongs to the 0xFF just checked.
        ++i;
    }
    EXPECT_EQ(markers, stripes) << what;
    ASSERT_GE(d.size(), 2u);
    EXPECT_EQ(d[d.size() - 2], 0xFF);
    EXPECT_EQ(d[d.size() - 1], 0x02);
}

// Ours must equal jbigkit's output minus its 20-byte BIH, and jbigkit's
// decoder must restore the bitmap from our data behind a BIH.
void CheckAgainstJbigkit(const std::vector<uint8_t>& bits, uint32_t w, uint32_t h, uint32_t l0, const std::string& what)
{
    const std::vector<uint8_t> ours = zrltest::ZarnelEncode(bits.data(), w, h, l0);
    const std::vector<uint8_t> ref = zrltest::JbigkitEncode(bits.data(), w, h, l0);
    ASSERT_GE(ref.size(), 20u);
    const std::vector<uint8_t> refData(ref.begin() + 20, ref.end());
    // Sizes are compared first so that a length mismatch prints both streams in hex; a mismatch of
    // content alone prints just the label.
    ASSERT_EQ(ours.size(), refData.size())
        << what << "\nours " << zrltest::Hex(ours) << "\nref  " << zrltest::Hex(refData);
    ASSERT_TRUE(ours == refData) << what;
    // The stripe count is rounded up because the last stripe may be short: 300 lines with l0 = 256
    // give 555 / 256 = 2.
    ExpectProtected(ours, (h + l0 - 1) / l0, what);

    std::vector<uint8_t> bie = zrltest::MakeBih(w, h, l0, 0, 3, 0x48);
    bie.insert(bie.end(), ours.begin(), ours.end());
    uint32_t dw = 0, dh = 0;
    std::vector<uint8_t> decoded;
    std::string err;
    ASSERT_TRUE(zrltest::JbigkitDecode(bie, &dw, &dh, &decoded, &err)) << what << ": " << err;
    EXPECT_EQ(dw, w);
    EXPECT_EQ(dh, h);
    EXPECT_TRUE(decoded == bits) << what << " decodes to another bitmap";
}

// The fixture holds no state. Width and content are parameters, so each of the 30 pairs is
// reported as its own test, while heights and stripe lengths are looped over inside it.
class EncoderTable : public ::testing::TestWithParam<std::tuple<uint32_t, Content>> {};

TEST_P(EncoderTable, ByteIdenticalToJbigkitAndDecodable)
{
    const uint32_t w = std::get<0>(GetParam());
    const Content content = std::get<1>(GetParam());
    for (uint32_t h : kHeights) {
        // The seed depends on the size, so each shape gets its own repeatable bitmap; 64x7 uses
        // seed 64007.
        const std::vector<uint8_t> bits = zrltest::MakeBitmap(content, w, h, w * 1000 + h);
        // 1 makes every line a stripe. 768 and h + 1 both exceed the height, so the whole image is
        // one stripe shorter than l0.
        for (uint32_t l0 : {1u, 3u, 256u, 768u, h + 1}) {
            CheckAgainstJbigkit(bits, w, h, l0,
                                std::string(zrltest::ContentName(content)) + " " + std::to_string(w) + "x" +
                                    std::to_string(h) + " l0=" + std::to_string(l0));
            // A failed ASSERT in the helper returns from the helper alone; without this check the
            // loops would go on and repeat the failure for many more shapes.
            if (HasFatalFailure())
                return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Zarnel, EncoderTable,
                         ::testing::Combine(::testing::ValuesIn(kWidths), ::testing::ValuesIn(kContents)),
                         [](const ::testing::TestParamInfo<EncoderTable::ParamType>& info) {
                             // gtest needs unique names made of letters, digits and underscores,
                             // hence the underscore between content and width.
                             return std::string(zrltest::ContentName(std::get<1>(info.param))) + "_" +
                                    std::to_string(std::get<0>(info.param));
                         });

// Random shapes: widths, heights and stripe lengths off the table, lines of
// changing density, repeated lines (typical prediction switching on and
// off) and inverted runs.
TEST(ZarnelEncoder, RandomShapesAgainstJbigkit)
{
    // The constant seed makes a failing case number reproducible with the same standard library.
    std::mt19937 rng(20261217);
    const double densities[] = {0.0, 0.001, 0.02, 0.3, 0.5, 0.7, 0.98, 1.0};
    for (int n = 0; n < 120; ++n) {
        // Widths run from 8 to 640 in steps of 8 and heights from 1 to 400. l0 reaches h + 20, so
        // some images are shorter than their one stripe.
        const uint32_t w = 8 * (1 + rng() % 80);
        const uint32_t h = 1 + rng() % 400;
        const uint32_t l0 = 1 + rng() % (h + 20);
        const size_t bpl = w / 8;
        std::vector<uint8_t> bits(bpl * h, 0);
        std::uniform_real_distribution<double> u(0, 1);
        for (uint32_t y = 0; y < h; ++y) {
            uint8_t* line = &bits[y * bpl];
            if (y > 0 && rng() % 3 == 0) {
                std::copy(line - bpl, line, line);  // repeat the line above
                continue;
            }
            const double d = densities[rng() % 8];
            // u yields values in [0, 1), so density 0.0 sets no pixel and 1.0 sets all of them.
            // Pixels go in from the most significant bit: x = 10 sets 0x20 in byte 1.
            for (uint32_t x = 0; x < w; ++x)
                if (u(rng) < d)
                    line[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        }
        CheckAgainstJbigkit(bits, w, h, l0,
                            "case " + std::to_string(n) + " " + std::to_string(w) + "x" + std::to_string(h) +
                                " l0=" + std::to_string(l0));
        if (HasFatalFailure())
            return;
    }
}

TEST(ZarnelEncoder, KnownAnswers)
{
    struct Case {
        Content content;
        uint32_t w, h, l0;
        std::vector<uint8_t> expected;
    };
    // 513 lines in stripes of 100 make six stripes, the last of 13 lines. An all-white stripe
    // leaves no coded bytes, so the expected output is FF 02 six times.
    std::vector<uint8_t> sixMarkers(12, 0xFF);
    for (size_t i = 1; i < sixMarkers.size(); i += 2)
        sixMarkers[i] = 0x02;
    // In the black case the 0x00 follows 0x30, not 0xFF, so it is coded data and not stuffing.
    const Case cases[] = {
        {Content::White, 4960, 256, 256, {0xFF, 0x02}},
        {Content::White, 4960, 513, 100, sixMarkers},
        {Content::Black, 4960, 256, 256, {0xFD, 0x30, 0x00, 0xDF, 0xFF, 0x02}},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> bits = zrltest::MakeBitmap(c.content, c.w, c.h);
        EXPECT_EQ(zrltest::ZarnelEncode(bits.data(), c.w, c.h, c.l0), c.expected)
            << zrltest::ContentName(c.content) << " " << c.w << "x" << c.h;
    }
    // Images of one line and eight pixels: each input byte is paired with its single coded byte
    // and the marker.
    const std::pair<uint8_t, std::vector<uint8_t>> oneByte[] = {
        {0xA5, {0xE0, 0xFF, 0x02}}, {0xFF, {0xFE, 0xFF, 0x02}}, {0x01, {0xB6, 0xFF, 0x02}}};
    for (const auto& [byte, expected] : oneByte)
        EXPECT_EQ(zrltest::ZarnelEncode(&byte, 8, 1, 1), expected) << int(byte);
}

// Zero stripping that leaves a final 0xFF must restore its stuffing byte:
// such stripes end FF 00 FF 02. Search small random images for one.
TEST(ZarnelEncoder, FinalFFKeepsItsStuffing)
{
    int found = 0;
    // The search ends after three hits, since each one also runs the full comparison.
    for (uint32_t seed = 1; seed < 20000 && found < 3; ++seed) {
        const uint32_t h = 1 + seed % 5;
        const std::vector<uint8_t> bits = zrltest::MakeBitmap(Content::Random, 8, h, seed);
        // l0 = h keeps the image in one stripe, so the last four bytes tested below are the end of
        // that stripe.
        const std::vector<uint8_t> ours = zrltest::ZarnelEncode(bits.data(), 8, h, h);
        // The size test comes first because size() - 4 would wrap around on a shorter output.
        if (ours.size() >= 4 && ours[ours.size() - 4] == 0xFF && ours[ours.size() - 3] == 0x00) {
            ++found;
            CheckAgainstJbigkit(bits, 8, h, h, "seed " + std::to_string(seed));
        }
    }
    // Without a hit the test would have checked nothing, so that counts as a failure.
    EXPECT_GT(found, 0);
}

TEST(ZarnelEncoder, DeterministicAcrossCalls)
{
    const std::vector<uint8_t> a = zrltest::MakeBitmap(Content::ScreenedGradient, 4992, 300);
    const std::vector<uint8_t> b = zrltest::MakeBitmap(Content::Random, 64, 300);
    const auto a1 = zrltest::ZarnelEncode(a.data(), 4992, 300, 256);
    const auto b1 = zrltest::ZarnelEncode(b.data(), 64, 300, 3);
    // This call follows one with another width, content and stripe length, so state left over from
    // it would change these bytes.
    EXPECT_EQ(zrltest::ZarnelEncode(a.data(), 4992, 300, 256), a1);
    EXPECT_EQ(zrltest::ZarnelEncode(b.data(), 64, 300, 3), b1);
}

void Sink(const unsigned char*, size_t, void*) {}

TEST(ZarnelEncoder, PreconditionsFailInEveryBuild)
{
    const unsigned char data[16] = {};
    int ctx = 0;
    struct Case {
        uint32_t w, h, l0;
        const unsigned char* data;
        void* ctx;
        data_out_cb cb;
        const char* message;
    };
    // Each row breaks exactly one condition and keeps the others valid, so the message can be tied
    // to it. Width 12 fails because 12 & 7 is 4.
    const Case cases[] = {
        {0, 1, 1, data, &ctx, Sink, "width != 0"},
        {8, 0, 1, data, &ctx, Sink, "height != 0"},
        {12, 1, 1, data, &ctx, Sink, "(width & 0b0111) == 0"},
        {8, 1, 0, data, &ctx, Sink, "l0 != 0"},
        {8, 1, 1, nullptr, &ctx, Sink, "data != NULL"},
        {8, 1, 1, data, nullptr, Sink, "data_out_ctx != NULL"},
        {8, 1, 1, data, &ctx, nullptr, "cb != NULL"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(zarnel_compress(c.w, c.h, c.l0, c.data, c.ctx, c.cb), 0) << c.message;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
}

// Output reaches the callback in blocks of at most 4096 bytes whose
// concatenation is the stripe data.
TEST(ZarnelEncoder, CallbackBlocks)
{
    // The bitmap has 624 * 64 = 39936 bytes, and random pixels hardly compress, so the output
    // needs several blocks.
    const std::vector<uint8_t> bits = zrltest::MakeBitmap(Content::Random, 4992, 64);
    std::vector<size_t> sizes;
    // The lambda captures nothing, as only then does it convert to the plain function pointer; the
    // vector travels through ctx.
    auto cb = [](const unsigned char*, size_t n, void* ctx) { static_cast<std::vector<size_t>*>(ctx)->push_back(n); };
    ASSERT_EQ(zarnel_compress(4992, 64, 64, bits.data(), &sizes, cb), 1);
    size_t total = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
        EXPECT_LE(sizes[i], ZarnelEncoder::kBlockSize);
        // Only the last block may be short.
        if (i + 1 < sizes.size()) {
            EXPECT_EQ(sizes[i], ZarnelEncoder::kBlockSize);
        }
        total += sizes[i];
    }
    EXPECT_GT(sizes.size(), 1u);
    EXPECT_EQ(total, zrltest::ZarnelEncode(bits.data(), 4992, 64, 64).size());
}

}  // namespace
