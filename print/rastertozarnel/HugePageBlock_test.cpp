/*
 * Checks HugePageBlock from outside: a fresh block is zeroed, a smaller request keeps memory and
 * contents, a larger one gets a new zeroed block, and a size too large to round up is refused with
 * no block left.
 */
#include "HugePageBlock.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(HugePageBlock, ReservesZeroedMemoryAndKeepsItWhileBigEnough)
{
    HugePageBlock block;
    EXPECT_EQ(block.data(), nullptr);
    ASSERT_TRUE(block.Reserve(300 * 1024));
    ASSERT_NE(block.data(), nullptr);
    EXPECT_GE(block.size(), 300u * 1024);
    // The step is just under 4096, so each 4 KiB page is sampled, at a shifting offset.
    for (uint64_t i = 0; i < block.size(); i += 4093)
        EXPECT_EQ(block.data()[i], 0) << i;
    std::memset(block.data(), 0x5A, block.size());
    unsigned char* first = block.data();
    // Smaller or equal: the same memory with its contents.
    ASSERT_TRUE(block.Reserve(1000));
    EXPECT_EQ(block.data(), first);
    EXPECT_EQ(block.data()[999], 0x5A);
    // Larger: a new block, zeroed, every byte writable.
    const uint64_t big = 3 * HugePageBlock::kHugePage + 17;
    ASSERT_TRUE(block.Reserve(big));
    EXPECT_GE(block.size(), big);
    EXPECT_EQ(block.data()[big - 1], 0);
    std::memset(block.data(), 1, big);
    block.Release();
    EXPECT_EQ(block.data(), nullptr);
    EXPECT_EQ(block.size(), 0u);
    EXPECT_TRUE(block.Reserve(0)) << "an empty block is still a block";
}

TEST(HugePageBlock, RefusesWhatCannotBeHad)
{
    HugePageBlock block;
    // Rounding this size up would wrap, so Reserve returns false before asking for memory.
    EXPECT_FALSE(block.Reserve(UINT64_MAX));
    EXPECT_EQ(block.data(), nullptr);
}

}  // namespace
