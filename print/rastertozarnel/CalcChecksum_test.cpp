/*
 * Checks the defining property by adding the returned byte back to each record's sum, then pins
 * two exact values.
 */
#include "CalcChecksum.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(CalcChecksum, RecordSumsToZero)
{
    // Includes an empty record and a wrapping sum: three 0xFF add up to 0xFD, so the checksum is
    // 0x03.
    const std::vector<std::vector<unsigned char>> records = {
        {},
        {0x0B, 0x05, 0x15, 0x03},
        {0xFF, 0xFF, 0xFF},
        {0x0B, 0x06, 0x11, 0x2A, 0x80},
    };
    for (const auto& r : records) {
        unsigned char sum = static_cast<unsigned char>(CalcChecksum(r.data(), static_cast<int>(r.size())));
        for (unsigned char b : r)
            sum = static_cast<unsigned char>(sum + b);
        EXPECT_EQ(sum, 0);
    }
    EXPECT_EQ(CalcChecksum(nullptr, 0), 0);
    const unsigned char one[] = {0x01};
    EXPECT_EQ(CalcChecksum(one, 1), 0xFF);
}

}  // namespace
