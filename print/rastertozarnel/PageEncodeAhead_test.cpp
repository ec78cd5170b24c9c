#include "PageEncodeAhead.h"

#include "GdiRecords.h"
#include "JbigCompression.h"
#include "JbigOracle.h"
#include "PageCompression.h"
#include "PaperTables.h"
#include "TestImages.h"
#include "ZarnelEncoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include <vector>

namespace {

using zrltest::Content;

GDI_SEND_PAGE_PARAM Send(std::vector<uint8_t>& bits, uint32_t w, uint32_t h)
{
    GDI_SEND_PAGE_PARAM s;
    s.whlImgW = static_cast<uint16_t>(w);
    s.whlImgH = static_cast<uint16_t>(h);
    s.sendImgBuf = bits.data();
    return s;
}

// The page is written part by part while the worker codes; the stream must
// be the one of coding the finished page, as CompressPage gives it.
TEST(PageEncodeAhead, CodingWhileThePageIsMadeGivesTheSameStream)
{
    struct Case {
        Content content;
        uint32_t w, h, part;
    };
    const Case cases[] = {{Content::ScreenedGradient, 4736, 700, 192},
                          {Content::TextLike, 4960, 513, 7},
                          {Content::Random, 64, 1, 1},
                          {Content::White, 8, 300, 256}};
    // The M dialect's stripes of 256 lines, the C dialect's of 768 and 384.
    const std::pair<int, uint32_t> dialects[] = {{PLATFORM_M, 256}, {PLATFORM_C, 768}, {PLATFORM_C, 384}};
    for (const auto& dialect : dialects)
        for (const Case& c : cases) {
            const int platform = dialect.first;
            SCOPED_TRACE(std::to_string(platform) + " " + std::to_string(dialect.second));
            const std::vector<uint8_t> final = zrltest::MakeBitmap(c.content, c.w, c.h, c.w + c.h);
            const std::vector<uint8_t> ref = zrltest::ZarnelEncode(final.data(), c.w, c.h, dialect.second);
            std::vector<uint8_t> bits(final.size(), 0);
            GDI_SEND_PAGE_PARAM send = Send(bits, c.w, c.h);
            if (platform == PLATFORM_C)
                send.rasImgH = dialect.second;
            PageEncodeAhead ahead;
            ASSERT_TRUE(ahead.Start(send, platform));
            const size_t bpl = c.w / 8;
            for (uint32_t y = 0; y < c.h; y += c.part) {
                const uint32_t end = std::min(c.h, y + c.part);
                std::copy(final.begin() + y * bpl, final.begin() + end * bpl, bits.begin() + y * bpl);
                ahead.Publish(end);
            }
            CompressedPage page;
            gImageChecksum = 0;
            ASSERT_TRUE(CompressPage(&send, platform, &page));
            EXPECT_TRUE(page.data == ref) << zrltest::ContentName(c.content) << " " << c.w << "x" << c.h;
            EXPECT_EQ(gImageChecksum, JbigImageChecksum(ref.data(), ref.size()));
            // Taken once: the next page is coded as usual.
            std::vector<uint8_t> again;
            bool ok = false;
            EXPECT_FALSE(PageEncodeAhead::Take(send, platform, &again, &ok));
        }
}

// The page kept in a ring of a few lines: each part waits for room, is
// written into its slots and published; the stream is the one of the whole
// page. A slot the coder still needs is never written: the test fills slots
// only after WaitForRoom and checks, when the ring is too small to hold a
// second part, that coding still ends.
TEST(PageEncodeAhead, PageInARingGivesTheSameStream)
{
    struct Case {
        Content content;
        uint32_t w, h, part, ring;
    };
    const Case cases[] = {{Content::ScreenedGradient, 4736, 700, 64, 256},
                          {Content::TextLike, 4960, 513, 16, 64},
                          {Content::Random, 64, 300, 1, 2},
                          {Content::Random, 128, 301, 7, 35},
                          {Content::White, 8, 300, 96, 384}};
    const std::pair<int, uint32_t> dialects[] = {{PLATFORM_M, 256}, {PLATFORM_C, 768}, {PLATFORM_C, 384}};
    for (const auto& dialect : dialects)
        for (const Case& c : cases) {
            const int platform = dialect.first;
            SCOPED_TRACE(std::to_string(platform) + " " + std::to_string(dialect.second) + " " +
                         zrltest::ContentName(c.content) + " ring " + std::to_string(c.ring));
            const std::vector<uint8_t> final = zrltest::MakeBitmap(c.content, c.w, c.h, c.w + c.h);
            const std::vector<uint8_t> ref = zrltest::ZarnelEncode(final.data(), c.w, c.h, dialect.second);
            const size_t bpl = c.w / 8;
            std::vector<uint8_t> ringBuf(bpl * c.ring, 0xA5);
            GDI_SEND_PAGE_PARAM send = Send(ringBuf, c.w, c.h);
            if (platform == PLATFORM_C)
                send.rasImgH = dialect.second;
            PageEncodeAhead ahead;
            ASSERT_TRUE(ahead.Start(send, platform, c.ring));
            for (uint32_t y = 0; y < c.h; y += c.part) {
                const uint32_t end = std::min(c.h, y + c.part);
                ahead.WaitForRoom(end);
                for (uint32_t r = y; r < end; ++r)
                    std::copy(final.begin() + r * bpl, final.begin() + (r + 1) * bpl,
                              ringBuf.begin() + (r % c.ring) * bpl);
                ahead.Publish(end);
            }
            CompressedPage page;
            ASSERT_TRUE(CompressPage(&send, platform, &page));
            EXPECT_TRUE(page.data == ref);
        }
}

// A ring page that was not finished is failed, never coded again from the
// few lines its buffer holds; a ring of one line is refused.
TEST(PageEncodeAhead, UnfinishedRingPageFails)
{
    const uint32_t w = 256, h = 600, ring = 64;
    std::vector<uint8_t> ringBuf(w / 8 * ring, 0);
    PageEncodeAhead ahead;
    EXPECT_FALSE(ahead.Start(Send(ringBuf, w, h), PLATFORM_M, 1));
    ASSERT_TRUE(ahead.Start(Send(ringBuf, w, h), PLATFORM_M, ring));
    ahead.WaitForRoom(ring);
    ahead.Publish(ring);
    GDI_SEND_PAGE_PARAM send = Send(ringBuf, w, h);
    CompressedPage page;
    EXPECT_FALSE(CompressPage(&send, PLATFORM_M, &page));
    EXPECT_TRUE(page.data.empty());
    std::vector<uint8_t> data;
    bool ok = true;
    EXPECT_FALSE(PageEncodeAhead::Take(send, PLATFORM_M, &data, &ok)) << "taken once";
}

TEST(PageEncodeAhead, StartsOnlyForOneBitPagesOfOneStreamDialects)
{
    std::vector<uint8_t> bits(16 * 4, 0);
    PageEncodeAhead ahead;
    EXPECT_FALSE(ahead.Start(Send(bits, 128, 4), PLATFORM_Z, 384)) << "a band would wrap round the ring";
    EXPECT_FALSE(ahead.Start(Send(bits, 128, 4), PLATFORM_C)) << "no stripe height";
    EXPECT_FALSE(ahead.Start(Send(bits, 124, 4), PLATFORM_M));
    EXPECT_FALSE(ahead.Start(Send(bits, 0, 4), PLATFORM_M));
    EXPECT_FALSE(ahead.Start(Send(bits, 128, 0), PLATFORM_M));
    GDI_SEND_PAGE_PARAM none = Send(bits, 128, 4);
    none.sendImgBuf = nullptr;
    EXPECT_FALSE(ahead.Start(none, PLATFORM_M));
    ASSERT_TRUE(ahead.Start(Send(bits, 128, 4), PLATFORM_M));
    PageEncodeAhead other;
    EXPECT_FALSE(other.Start(Send(bits, 128, 4), PLATFORM_M)) << "one page at a time";
}

// A page left half made (the job canceled) stops the worker without waiting
// for lines that never come; another page or a page not fully published is
// coded as usual.
TEST(PageEncodeAhead, UnfinishedOrOtherPagesAreCodedAsUsual)
{
    const uint32_t w = 256, h = 600;
    const std::vector<uint8_t> final = zrltest::MakeBitmap(Content::ScreenedGradient, w, h, 3);
    const std::vector<uint8_t> ref = zrltest::ZarnelEncode(final.data(), w, h, 256);
    std::vector<uint8_t> bits = final;
    std::vector<uint8_t> copy = final;
    {
        // Left behind half published: the destructor stops the worker.
        PageEncodeAhead ahead;
        ASSERT_TRUE(ahead.Start(Send(bits, w, h), PLATFORM_M));
        ahead.Publish(300);
    }
    {
        PageEncodeAhead ahead;
        ASSERT_TRUE(ahead.Start(Send(bits, w, h), PLATFORM_M));
        ahead.Publish(300);
        ahead.Abandon();
        std::vector<uint8_t> data;
        bool ok = false;
        EXPECT_FALSE(PageEncodeAhead::Take(Send(bits, w, h), PLATFORM_M, &data, &ok));
    }
    for (int variant = 0; variant < 2; ++variant) {
        PageEncodeAhead ahead;
        ASSERT_TRUE(ahead.Start(Send(bits, w, h), PLATFORM_M));
        GDI_SEND_PAGE_PARAM send = Send(bits, w, h);
        if (variant == 0) {
            ahead.Publish(h - 1);  // not every line final
        } else {
            ahead.Publish(h);
            send = Send(copy, w, h);  // another buffer
        }
        CompressedPage page;
        ASSERT_TRUE(CompressPage(&send, PLATFORM_M, &page));
        EXPECT_TRUE(page.data == ref) << variant;
        std::vector<uint8_t> data;
        bool ok = false;
        EXPECT_FALSE(PageEncodeAhead::Take(Send(bits, w, h), PLATFORM_M, &data, &ok)) << "abandoned";
    }
}

// The gate is asked for each line before it is coded; stopping it ends the
// coding with 0.
TEST(ZarnelGate, AsksForEveryLineAndStops)
{
    const uint32_t w = 64, h = 20;
    const std::vector<uint8_t> bits = zrltest::MakeBitmap(Content::Random, w, h, 9);
    struct State {
        uint32_t asked = 0;
        uint32_t stopAt = 0;
    } st;
    auto gate = [](uint32_t lines, void* ctx) -> int {
        auto* s = static_cast<State*>(ctx);
        EXPECT_EQ(lines, s->asked + 1);
        s->asked = lines;
        return lines == s->stopAt ? 0 : 1;
    };
    std::vector<uint8_t> out;
    auto collect = [](const unsigned char* b, size_t n, void* ctx) {
        auto* v = static_cast<std::vector<uint8_t>*>(ctx);
        v->insert(v->end(), b, b + n);
    };
    EXPECT_EQ(zarnel_compress_gated(w, h, 8, bits.data(), &out, collect, gate, &st), 1);
    EXPECT_EQ(st.asked, h);
    EXPECT_TRUE(out == zrltest::ZarnelEncode(bits.data(), w, h, 8));
    st = State{0, 11};
    out.clear();
    EXPECT_EQ(zarnel_compress_gated(w, h, 8, bits.data(), &out, collect, gate, &st), 0);
    EXPECT_EQ(st.asked, 11u);
}

// The Z dialect's page as CompressPage gives it for the finished bit page
// (its bands coded then), with the checksum of its last band.
std::vector<uint8_t> ZPage(std::vector<uint8_t> bits, uint32_t w, uint32_t h, uint64_t* checksum)
{
    GDI_SEND_PAGE_PARAM send = Send(bits, w, h);
    CompressedPage page;
    gImageChecksum = 0;
    EXPECT_TRUE(CompressPage(&send, PLATFORM_Z, &page));
    *checksum = gImageChecksum;
    return page.data;
}

// Writes the page part by part into the whole buffer (ring 0) or a ring of
// ring lines, each part after WaitForRoom, and publishes it.
void MakeZPage(PageEncodeAhead& ahead, const std::vector<uint8_t>& final, std::vector<uint8_t>& buf, uint32_t w,
               uint32_t h, uint32_t part, uint32_t ring)
{
    const size_t bpl = w / 8;
    for (uint32_t y = 0; y < h; y += part) {
        const uint32_t end = std::min(h, y + part);
        ahead.WaitForRoom(end);
        for (uint32_t r = y; r < end; ++r)
            std::copy(final.begin() + r * bpl, final.begin() + (r + 1) * bpl,
                      buf.begin() + (ring != 0 ? r % ring : r) * bpl);
        ahead.Publish(end);
    }
}

// The bands of the Z dialect coded while the page is made, in the whole bit
// page or in a ring of whole bands, give the page data and checksum of
// coding the finished page: one band, a last band of one line, exact bands,
// a ring of a single band and parts that do not divide a band.
TEST(PageEncodeAhead, BandsCodedWhileThePageIsMadeGiveThePageData)
{
    struct Case {
        Content content;
        uint32_t w, h, part, ring;
    };
    const Case cases[] = {{Content::ScreenedGradient, 4736, 700, 64, 0},
                          {Content::ScreenedGradient, 4736, 2000, 64, 1024},
                          {Content::TextLike, 4960, 1537, 96, 2304},
                          {Content::Random, 128, 1024, 16, 256},
                          {Content::Random, 64, 257, 7, 0},
                          {Content::Sparse, 256, 100, 100, 0},
                          {Content::White, 8, 3000, 256, 512}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(zrltest::ContentName(c.content)) + " " + std::to_string(c.w) + "x" +
                     std::to_string(c.h) + " ring " + std::to_string(c.ring));
        const std::vector<uint8_t> final = zrltest::MakeBitmap(c.content, c.w, c.h, c.w + c.h);
        uint64_t refChecksum = 0;
        const std::vector<uint8_t> ref = ZPage(final, c.w, c.h, &refChecksum);
        std::vector<uint8_t> buf(c.w / 8 * (c.ring != 0 ? c.ring : c.h), 0xA5);
        GDI_SEND_PAGE_PARAM send = Send(buf, c.w, c.h);
        PageEncodeAhead ahead;
        ASSERT_TRUE(ahead.Start(send, PLATFORM_Z, c.ring));
        MakeZPage(ahead, final, buf, c.w, c.h, c.part, c.ring);
        CompressedPage page;
        gImageChecksum = 0;
        ASSERT_TRUE(CompressPage(&send, PLATFORM_Z, &page));
        EXPECT_TRUE(page.data == ref) << page.data.size() << " bytes against " << ref.size();
        EXPECT_EQ(gImageChecksum, refChecksum);
        std::vector<std::vector<unsigned char>> bands;
        bool ok = true;
        EXPECT_FALSE(PageEncodeAhead::TakeBands(send, &bands, &ok)) << "taken once";
    }
}

// Codes bands as usual, but the third one asked for fails.
std::atomic<int> gBandsCoded{0};
int FailThirdBand(JBIG_BIH band, const unsigned char* bits, std::vector<unsigned char>* out)
{
    return gBandsCoded++ == 2 ? 0 : JBIGCompress(band, bits, out);
}

// A band that cannot be coded fails the page (and stops the other workers)
// without the page loop waiting for ever for room in the ring; a ring page
// not finished (the job canceled) is failed rather than coded from the few
// bands its buffer holds; a whole page not finished or another buffer is
// coded as usual, and a page left behind stops its workers.
TEST(PageEncodeAhead, FailedOrUnfinishedBandPages)
{
    const uint32_t w = 512, h = 3000;
    const std::vector<uint8_t> final = zrltest::MakeBitmap(Content::ScreenedGradient, w, h, 5);
    uint64_t refChecksum = 0;
    const std::vector<uint8_t> ref = ZPage(final, w, h, &refChecksum);
    for (const uint32_t ring : {0u, 512u}) {
        SCOPED_TRACE(ring);
        std::vector<uint8_t> buf(w / 8 * (ring != 0 ? ring : h), 0);
        GDI_SEND_PAGE_PARAM send = Send(buf, w, h);
        gBandsCoded = 0;
        PageEncodeAhead::bandCoder = &FailThirdBand;
        {
            PageEncodeAhead ahead;
            ASSERT_TRUE(ahead.Start(send, PLATFORM_Z, ring));
            MakeZPage(ahead, final, buf, w, h, 64, ring);
            CompressedPage page;
            EXPECT_FALSE(CompressPage(&send, PLATFORM_Z, &page));
            EXPECT_TRUE(page.data.empty());
        }
        PageEncodeAhead::bandCoder = &JBIGCompress;
    }
    {
        // Canceled after 600 lines of a ring page.
        std::vector<uint8_t> buf(w / 8 * 512, 0);
        GDI_SEND_PAGE_PARAM send = Send(buf, w, h);
        PageEncodeAhead ahead;
        ASSERT_TRUE(ahead.Start(send, PLATFORM_Z, 512));
        MakeZPage(ahead, final, buf, w, 600, 64, 512);
        CompressedPage page;
        EXPECT_FALSE(CompressPage(&send, PLATFORM_Z, &page));
        EXPECT_TRUE(page.data.empty());
    }
    {
        // Left behind half made: the destructor stops the workers.
        std::vector<uint8_t> buf(final.size(), 0);
        PageEncodeAhead ahead;
        ASSERT_TRUE(ahead.Start(Send(buf, w, h), PLATFORM_Z));
        MakeZPage(ahead, final, buf, w, 1000, 64, 0);
    }
    for (int variant = 0; variant < 2; ++variant) {
        std::vector<uint8_t> buf = final;
        std::vector<uint8_t> copy = final;
        PageEncodeAhead ahead;
        ASSERT_TRUE(ahead.Start(Send(buf, w, h), PLATFORM_Z));
        GDI_SEND_PAGE_PARAM send = Send(buf, w, h);
        if (variant == 0) {
            ahead.Publish(h - 1);  // not every line final
        } else {
            ahead.Publish(h);
            send = Send(copy, w, h);  // another buffer
        }
        CompressedPage page;
        gImageChecksum = 0;
        ASSERT_TRUE(CompressPage(&send, PLATFORM_Z, &page));
        EXPECT_TRUE(page.data == ref) << variant;
        EXPECT_EQ(gImageChecksum, refChecksum);
    }
}

}  // namespace
