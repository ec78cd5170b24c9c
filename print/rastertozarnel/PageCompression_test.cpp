/*
 * Checks CompressPage against OutputJbigkitCompression on pseudo-random pages, then its refusals
 * and the M header fields. Both coders report through the global gImageChecksum, so the serial
 * value is saved before the second run.
 */
#include "PageCompression.h"

#include "GdiRecords.h"
#include "JbigCompression.h"
#include "PaperTables.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// The bands coded on worker threads give the same bytes and checksum as
// coding them one after another.
TEST(PageCompression, ParallelBandsEqualSerialCoding)
{
    std::mt19937 rng(5);
    // Heights around the 256-line band: 513 gives three bands, the last of one line; 6780 gives
    // 27, the last of 124.
    for (auto size : {std::pair<uint16_t, uint16_t>{64, 1}, {64, 256}, {128, 513}, {4736, 6780}}) {
        SCOPED_TRACE(std::to_string(size.first) + "x" + std::to_string(size.second));
        std::vector<unsigned char> bits(size_t(size.first / 8) * size.second);
        for (size_t i = 0; i < bits.size(); ++i)
            bits[i] = (i / 97) % 3 == 0 ? static_cast<unsigned char>(rng()) : 0;
        GDI_SEND_PAGE_PARAM send;
        send.whlImgW = size.first;
        send.whlImgH = size.second;
        send.sendImgBuf = bits.data();

        // Must match what FillBih sets for PLATFORM_Z, or the bytes differ.
        JBIG_BIH bih;
        bih.ParamDl = 0xFF;
        bih.ParamP = 1;
        bih.ParamImgWidth = size.first;
        bih.ParamImgHeight = size.second;
        bih.ParamL0 = 256;
        bih.ParamOrder = 3;
        bih.ParamOption = 0x58;
        std::vector<unsigned char> serial;
        ASSERT_GT(OutputJbigkitCompression(send, &bih, &serial, PLATFORM_Z), 0);
        const uint64_t serialChecksum = gImageChecksum;

        // Overwritten so that a checksum left by the serial run cannot pass.
        gImageChecksum = 0x1234;
        CompressedPage page;
        ASSERT_TRUE(CompressPage(&send, PLATFORM_Z, &page));
        EXPECT_TRUE(serial == page.data);
        EXPECT_EQ(serialChecksum, gImageChecksum);
    }
}

TEST(PageCompression, RefusesMissingPagesAndUnknownDialects)
{
    GDI_SEND_PAGE_PARAM send;
    send.whlImgW = 64;
    send.whlImgH = 8;
    CompressedPage page;
    // No buffer is set yet, so Z bypasses the band path.
    EXPECT_FALSE(CompressPage(&send, PLATFORM_Z, &page));
    EXPECT_FALSE(CompressPage(&send, PLATFORM_M, &page));
    std::vector<unsigned char> bits(64);
    send.sendImgBuf = bits.data();
    // FillBih rejects these platform values before any coding.
    EXPECT_FALSE(CompressPage(&send, 0, &page));
    EXPECT_FALSE(CompressPage(&send, 4, &page));
    EXPECT_TRUE(CompressPage(&send, PLATFORM_M, &page));
    // Stays 256 although the page has 8 lines.
    EXPECT_EQ(256u, page.bih.l0);
    EXPECT_EQ(0x5C, page.bih.option);
}

}  // namespace
