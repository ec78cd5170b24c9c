// Shape of the shipped model table: row counts per platform type, disabled
// rows, network-only rows and the duplicated VID/PID pairs.
#include "DeviceInfoEntry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>

namespace {

// Counts up to the first row with an empty name, so it depends on the closing row of zeros.
int RowCount()
{
    int n = 0;
    while (s_deviceInfo[n].ModelName[0] != '\0')
        ++n;
    return n;
}

TEST(DeviceInfoTable, HasTheShippedShape)
{
    // Stops the test at once on a wrong count, because the code below indexes 380 rows directly
    // and would read past the end of a shorter table.
    ASSERT_EQ(RowCount(), 380);
    const DeviceInfoEntry& end = s_deviceInfo[380];
    const DeviceInfoEntry zero{};
    // Compares all 76 bytes, so leftovers behind an empty name would be noticed too.
    EXPECT_EQ(memcmp(&end, &zero, sizeof(zero)), 0);

    // type -> (rows, disabled)
    const std::map<int, std::pair<int, int>> expected = {
        {1, {60, 9}},  {2, {2, 0}},   {3, {3, 3}},   {4, {3, 0}},   {5, {1, 0}},    {6, {1, 0}},   {7, {6, 0}},
        {8, {12, 0}},  {9, {8, 0}},   {10, {51, 0}}, {11, {26, 0}}, {12, {80, 19}}, {13, {10, 0}}, {14, {40, 0}},
        {15, {19, 6}}, {16, {21, 4}}, {17, {16, 0}}, {18, {6, 0}},  {19, {14, 0}},  {20, {1, 0}},
    };
    std::map<int, std::pair<int, int>> seen;
    int usb = 0, net = 0, disabled = 0;
    const std::set<int> capabilities = {1, 3, 6, 7, 15, 31};
    for (int i = 0; i < 380; ++i) {
        const DeviceInfoEntry& e = s_deviceInfo[i];
        // A type seen for the first time starts at (0, 0). A type missing from the expected map
        // therefore gets an entry as well and makes the final comparison fail.
        seen[e.PlatformType].first++;
        if (e.Enabled == 0) {
            seen[e.PlatformType].second++;
            ++disabled;
        } else {
            EXPECT_EQ(e.Enabled, 1);
        }
        EXPECT_EQ(e.reserved, 0);
        EXPECT_TRUE(capabilities.count(e.Capability)) << e.ModelName;
        EXPECT_LE(strlen(e.ModelName), 16u);
        if (e.PlatformType == 18 || e.PlatformType == 19) {
            EXPECT_EQ(e.VID, 0u);
            EXPECT_EQ(e.PID, kNetworkOnlyPid);
            ++net;
        } else {
            EXPECT_EQ(e.VID, kZarnelVendorId);
            ++usb;
        }
    }
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(usb, 360);
    EXPECT_EQ(net, 20);
    EXPECT_EQ(disabled, 41);
}

TEST(DeviceInfoTable, DuplicatedUsbPairs)
{
    // Groups row indexes by id pair. Rows with vendor id 0 stay out, since they all share one
    // pair. Indexes are added in rising order, so a below is the earlier row and b the later one.
    std::map<std::pair<uint32_t, uint32_t>, std::vector<int>> rows;
    for (int i = 0; i < 380; ++i)
        if (s_deviceInfo[i].VID != 0)
            rows[{s_deviceInfo[i].VID, s_deviceInfo[i].PID}].push_back(i);
    int pairs = 0, typeDiffers = 0, capDiffers = 0;
    for (const auto& kv : rows) {
        ASSERT_LE(kv.second.size(), 2u);
        if (kv.second.size() != 2)
            continue;
        ++pairs;
        const DeviceInfoEntry& a = s_deviceInfo[kv.second[0]];
        const DeviceInfoEntry& b = s_deviceInfo[kv.second[1]];
        if (a.PlatformType != b.PlatformType) {
            ++typeDiffers;
            EXPECT_EQ(a.PlatformType, 13);
            // The order counts: where the types differ, the type 13 row must come before the type
            // 8 row.
            EXPECT_EQ(b.PlatformType, 8);
        } else if (a.Capability != b.Capability) {
            ++capDiffers;
        }
    }
    EXPECT_EQ(pairs, 12);
    EXPECT_EQ(typeDiffers, 4);
    // Counted only where the types agree, so of the 12 pairs 4 differ in type, 1 in capability
    // alone and 7 in neither.
    EXPECT_EQ(capDiffers, 1);
}

TEST(DeviceInfoTable, NoEnabledNameHidesAnotherOfOtherType)
{
    // The network lookup takes the first row whose name is contained in the
    // reply; a contained name of another type would steal the reply.
    for (int i = 0; i < 380; ++i) {
        // Runs over both orders of each pair, because containment works one way only: "AB1" is in
        // "AB10", not the reverse. Rows of equal type are skipped, as either would give the same
        // type.
        for (int j = 0; j < 380; ++j) {
            const DeviceInfoEntry& a = s_deviceInfo[i];
            const DeviceInfoEntry& b = s_deviceInfo[j];
            if (i == j || !a.Enabled || !b.Enabled || a.PlatformType == b.PlatformType)
                continue;
            EXPECT_EQ(strstr(b.ModelName, a.ModelName), nullptr) << a.ModelName << " in " << b.ModelName;
        }
    }
}

}  // namespace
