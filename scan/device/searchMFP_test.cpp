// Model-table lookups over a small table installed through the table seam,
// and the copy-out of found devices.
#include "DeviceInfoEntry.h"
#include "searchMFP.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Row order is part of the tests. Two rows share 0x1111/0x0001, with type 13 before type 8, so
// swapping them changes which one an unfiltered lookup returns. The row with the empty name ends
// the table, and "ZX Hidden" has to stay after it.
const DeviceInfoEntry kSmallTable[] = {
    {"ZX Alpha", 0x1111, 0x0001, 13, 31, 1, 0},    {"ZX Beta", 0x1111, 0x0002, 12, 7, 0, 0},  // disabled
    {"ZX Alpha", 0x1111, 0x0001, 8, 6, 1, 0},  // same pair, later row, type 8
    {"ZX NetBox", 0, 0x00FF, 18, 1, 1, 0},         {"ZX Gamma", 0x1111, 0x0003, 7, 7, 1, 0},
    {"ZX Longername", 0x1111, 0x0004, 1, 7, 1, 0}, {"", 0, 0, 0, 0, 0, 0},
    {"ZX Hidden", 0x1111, 0x0009, 7, 7, 1, 0},  // behind the terminator
};

// The table is installed through a free function, so it is state outside the fixture. Tests that
// need the small table have to use TEST_F with this class.
class LookupTest : public ::testing::Test {
protected:
    void SetUp() override { SetDeviceInfoTable(kSmallTable); }
    void TearDown() override { SetDeviceInfoTable(nullptr); }
    searchMFP search;
};

// The expected type, capability and name are compared only when found is 1; in the rows for a miss
// they are just fillers.
struct UsbCase {
    int vid, pid;
    unsigned char filter;
    int found;
    int type;
    int capability;
    const char* name;
};

TEST_F(LookupTest, UsbLookup)
{
    const UsbCase cases[] = {
        {0x1111, 0x0001, 255, 1, 13, 31, "ZX Alpha"},  // earlier row wins for "all types"
        {0x1111, 0x0001, 8, 1, 8, 6, "ZX Alpha"},      // later row when its type is asked for
        {0x1111, 0x0001, 7, 0, 0, 0, ""},
        {0x1111, 0x0002, 255, 1, 12, 7, "ZX Beta"},  // disabled rows still take USB devices
        {0x1111, 0x0009, 255, 0, 0, 0, ""},          // the terminator ends the walk
        {0x2222, 0x0001, 255, 0, 0, 0, ""},
        {0, 0x00FF, 255, 1, 18, 1, "ZX NetBox"},  // only vendor id 0 could match it
    };
    for (const auto& c : cases) {
        tagDevice dev;
        // The fill pattern makes writes visible: after a miss the first name byte must still be
        // 0xAB, and after a hit "keep" must still stand in the address field.
        memset(&dev, 0xAB, sizeof(dev));
        strcpy(dev.DeviceAddr, "keep");
        int r = search.isSupportScanner(c.vid, c.pid, c.filter, &dev);
        EXPECT_EQ(r, c.found) << c.vid << ":" << c.pid << " filter " << int(c.filter);
        if (r) {
            EXPECT_EQ(dev.PlatformType, c.type);
            EXPECT_EQ(dev.Capability, c.capability);
            EXPECT_EQ(dev.ConnectType, 1);
            EXPECT_EQ(dev.VID, c.vid);
            EXPECT_EQ(dev.PID, c.pid);
            EXPECT_STREQ(dev.DeviceName, c.name);
            EXPECT_STREQ(dev.DeviceAddr, "keep");
        } else {
            // The cast is needed where char is signed, as the byte 0xAB would otherwise compare as
            // -85.
            EXPECT_EQ(static_cast<unsigned char>(dev.DeviceName[0]), 0xAB);
        }
    }
}

struct NetCase {
    const char* reply;
    unsigned char filter;
    int found;
    int type;
    const char* name;
};

TEST_F(LookupTest, NetworkLookup)
{
    // Matching ignores case and looks for the table's name inside the reply, so "Vendor zx alpha
    // Series" finds "ZX Alpha". The empty reply must not match the terminator row, whose name is
    // empty too.
    const NetCase cases[] = {
        {"Vendor zx alpha Series", 255, 1, 13, "Vendor zx alpha Series"},
        {"Vendor zx alpha Series", 8, 1, 8, "Vendor zx alpha Series"},
        {"ZX Beta", 255, 0, 0, ""},                       // disabled: never on the network
        {"Some ZX NETBOX 200", 255, 1, 18, "ZX NetBox"},  // type 18 takes the table's name
        {"ZX Gamma", 12, 0, 0, ""},
        {"ZX Gam", 255, 0, 0, ""},  // the table's name must be contained
        {"", 255, 0, 0, ""},
    };
    for (const auto& c : cases) {
        tagDevice dev;
        memset(&dev, 0, sizeof(dev));
        // The lookups get a pointer to writable characters, hence the copy. For the empty reply
        // &reply[0] points at the string's terminator, which is still a valid empty C string.
        std::string reply = c.reply;
        int r = search.isSupportNetScanner(&reply[0], c.filter, &dev);
        EXPECT_EQ(r, c.found) << c.reply;
        // The free function must give the same answer as the method for the same reply and filter.
        EXPECT_EQ(isSupportScanner(&reply[0], c.filter), c.found) << c.reply;
        if (r) {
            EXPECT_EQ(dev.PlatformType, c.type);
            EXPECT_EQ(dev.ConnectType, 2);
            EXPECT_EQ(dev.VID, 0);
            EXPECT_EQ(dev.PID, 0);
            EXPECT_STREQ(dev.DeviceName, c.name);
        }
    }
}

TEST_F(LookupTest, LongReplyNameIsCutTo63Characters)
{
    std::string reply = "ZX Gamma" + std::string(92, 'x');
    ASSERT_EQ(reply.size(), 100u);
    tagDevice dev;
    // With a non-zero fill, the terminator at DeviceName[63] can only come from the lookup.
    memset(&dev, 0x55, sizeof(dev));
    ASSERT_EQ(search.isSupportNetScanner(&reply[0], 255, &dev), 1);
    EXPECT_EQ(std::string(dev.DeviceName), reply.substr(0, 63));
    EXPECT_EQ(static_cast<unsigned char>(dev.DeviceAddr[0]), 0x55);  // untouched
}

TEST_F(LookupTest, UsbDeviceName)
{
    char buf[64];
    memset(buf, '#', sizeof(buf));
    // No row has product id 0x0005: the result is 0 and the buffer keeps its fill.
    EXPECT_EQ(search.getUSBDeviceName(0x1111, 0x0005, buf, 64), 0);
    EXPECT_EQ(buf[0], '#');
    EXPECT_EQ(search.getUSBDeviceName(0x1111, 0x0001, nullptr, 64), 0);

    // "ZX Gamma" has 8 characters; length 5 keeps 4 and a terminator.
    EXPECT_EQ(search.getUSBDeviceName(0x1111, 0x0003, buf, 5), 1);
    EXPECT_EQ(std::string(buf), "ZX G");
    // Length 5 covers buf[0] to buf[4], so index 5 must not be written.
    EXPECT_EQ(buf[5], '#');

    memset(buf, '#', sizeof(buf));
    // Length 9 is the smallest that holds all 8 characters and the terminator.
    EXPECT_EQ(search.getUSBDeviceName(0x1111, 0x0003, buf, 9), 1);
    EXPECT_EQ(std::string(buf), "ZX Gamma");
    EXPECT_EQ(search.getUSBDeviceName(0x1111, 0x0002, buf, 64), 1);  // disabled rows count
    // The buffer still held "ZX Gamma", so a missing terminator would show here as "ZX Betaa".
    EXPECT_EQ(std::string(buf), "ZX Beta");
}

TEST(DevicesList, NullListAndEmptySearch)
{
    searchMFP s;
    s.init(255, false, false);
    // Starting at -1 shows that SearchMFP itself writes the 0.
    int total = -1;
    EXPECT_EQ(s.SearchMFP(&total), 0);
    EXPECT_EQ(total, 0);
    // The count is passed by pointer: the call without a list leaves it at 5, the call with one
    // sets it to 0.
    unsigned char cap = 5;
    EXPECT_EQ(s.getDevicesList(nullptr, &cap), 20);
    EXPECT_EQ(cap, 5);
    tagDevice list[2];
    EXPECT_EQ(s.getDevicesList(list, &cap), 0);
    EXPECT_EQ(cap, 0);
}

}  // namespace
