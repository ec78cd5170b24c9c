// Results table: first reply per address wins, at most 256 rows, fields cut.
#include "NetResultsTable.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(NetResultsTable, FirstReplyPerAddressWins)
{
    auto t = std::make_unique<NetResultsTable>();
    EXPECT_TRUE(t->Insert("A", "10.0.0.2", "m1", "n1"));
    EXPECT_FALSE(t->Insert("B", "10.0.0.2", "m2", "n2"));
    EXPECT_TRUE(t->Insert("B", "10.0.0.3", "", ""));
    // An empty address is refused, whereas the empty MAC and name above are accepted.
    EXPECT_FALSE(t->Insert("C", "", "", ""));
    ASSERT_EQ(t->Count(), 2);
    EXPECT_STREQ(t->Row(0).name, "A");
    EXPECT_STREQ(t->Row(0).mac, "m1");
    EXPECT_STREQ(t->Row(1).mac, "");
}

TEST(NetResultsTable, FullTableIgnoresTheRest)
{
    auto t = std::make_unique<NetResultsTable>();
    for (int i = 0; i < 300; ++i)
        t->Insert("M", ("10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250)).c_str(), "", "");
    EXPECT_EQ(t->Count(), NetResultsTable::kRows);
    EXPECT_FALSE(t->Insert("M", "10.9.9.9", "", ""));
    t->Clear();
    EXPECT_EQ(t->Count(), 0);
}

TEST(NetResultsTable, TextsAreCutToTheirFields)
{
    auto t = std::make_unique<NetResultsTable>();
    std::string longText(400, 'x');
    // Each field keeps its size less one byte for the terminator, for example 19 characters in the
    // 20-byte MAC.
    ASSERT_TRUE(t->Insert(longText.c_str(), longText.c_str(), longText.c_str(), longText.c_str()));
    EXPECT_EQ(strlen(t->Row(0).name), 255u);
    EXPECT_EQ(strlen(t->Row(0).addr), 255u);
    EXPECT_EQ(strlen(t->Row(0).mac), 19u);
    EXPECT_EQ(strlen(t->Row(0).netname), 64u);
}

TEST(NetResultsTable, ConcurrentInsertsKeepOneRowPerAddress)
{
    auto t = std::make_unique<NetResultsTable>();
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k)
        threads.emplace_back([&t] {
            // All four threads insert the same 100 addresses. Of 400 attempts 100 may succeed,
            // which holds only if the duplicate check and the write share one lock.
            for (int i = 0; i < 100; ++i)
                t->Insert("M", ("10.0.0." + std::to_string(i)).c_str(), "", "");
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(t->Count(), 100);
}

}  // namespace
