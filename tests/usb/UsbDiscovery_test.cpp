// USB discovery's real libusb enumeration against emulated devices: which
// devices are listed, their addresses, and the copy into the front end's
// array through the lld_ interface.
#include "DeviceInfoEntry.h"
#include "DeviceTestHooks.h"
#include "UsbScannerTest.h"
#include "lld.h"
#include "searchMFP.h"

#include <gtest/gtest.h>
#include <libusb.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// Rows of the shipped model table used here.
constexpr uint16_t kPidType7 = 0x0101;  // "Zarnel TS1000", platform type 7
constexpr uint16_t kPidType1 = 0x0107;  // "Zarnel MA1000", platform type 1

FakeUsbDeviceSpec Device(uint8_t bus, uint8_t address, uint16_t pid, const std::string& serial = "",
                         uint16_t vid = kZarnelVendorId)
{
    FakeUsbDeviceSpec s = UsbScannerTest::ScannerSpec(bus, address, vid, pid, serial);
    s.product = "Emulated scanner";
    return s;
}

class UsbDiscoveryTest : public UsbScannerTest {
protected:
    void TearDown() override
    {
        DeviceTestHooks::SetUsbSearchClock(ScanClock());
        UsbScannerTest::TearDown();
    }

    std::vector<tagDevice> Search(unsigned char filter = 255, unsigned char capacity = 16)
    {
        int found = lld_find_devices(filter, 1);
        std::vector<tagDevice> list(capacity);
        memset(list.data(), 0xAA, list.size() * sizeof(tagDevice));
        int n = lld_get_devices_list(list.data(), capacity);
        EXPECT_GE(n, 0);
        EXPECT_LE(n, found);
        list.resize(n < 0 ? 0 : static_cast<size_t>(n));
        lastFound = found;
        return list;
    }

    int lastFound = 0;
};

TEST_F(UsbDiscoveryTest, AddressesNamesAndUnsupportedDevices)
{
    bus->AddDevice(Device(1, 4, kPidType7));                                    // no serial
    bus->AddDevice(Device(1, 5, kPidType1, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123"));  // 30 characters
    bus->AddDevice(Device(1, 6, 0x7777));                                       // not in the table
    bus->AddDevice(Device(2, 3, kPidType7, "", 0x1234));                        // other vendor
    StartUsb();

    auto list = Search();
    ASSERT_EQ(list.size(), 2u);
    ASSERT_EQ(lastFound, 2);
    std::vector<std::string> addrs = {list[0].DeviceAddr, list[1].DeviceAddr};
    std::sort(addrs.begin(), addrs.end());
    EXPECT_EQ(addrs[0], "usb:001:004");
    EXPECT_EQ(addrs[1], "usbs:ABCDEFGHIJKLMNOPQRSTUVWX");  // cut to 24 characters

    for (const tagDevice& d : list) {
        EXPECT_EQ(d.ConnectType, 1);
        EXPECT_EQ(d.VID, kZarnelVendorId);
        if (d.PID == kPidType7) {
            EXPECT_STREQ(d.DeviceName, "Zarnel TS1000");
            EXPECT_EQ(d.PlatformType, 7);
        } else {
            EXPECT_STREQ(d.DeviceName, "Zarnel MA1000");
            EXPECT_EQ(d.PlatformType, 1);
        }
        // Everything the copy does not name is zero.
        const unsigned char* raw = reinterpret_cast<const unsigned char*>(&d);
        for (size_t i = offsetof(tagDevice, reserved1); i < offsetof(tagDevice, DeviceMac); ++i)
            EXPECT_EQ(raw[i], 0) << i;
        for (size_t i = offsetof(tagDevice, reserved2); i < sizeof(tagDevice); ++i)
            EXPECT_EQ(raw[i], 0) << i;
        EXPECT_EQ(d.DeviceMac[0], 0);
        EXPECT_EQ(d.NetName[0], 0);
    }

    // The platform-type filter leaves the other device out.
    list = Search(1);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].PID, kPidType1);
}

TEST_F(UsbDiscoveryTest, DeviceThatCannotBeOpenedIsNotListed)
{
    FakeUsbDeviceSpec closed = Device(1, 4, kPidType7);
    closed.openable = false;
    bus->AddDevice(closed);
    bus->AddDevice(Device(1, 5, kPidType7, "SER5"));
    StartUsb();
    auto list = Search();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_STREQ(list[0].DeviceAddr, "usbs:SER5");
}

TEST_F(UsbDiscoveryTest, CapacityLimitsTheCopyAndSearchesRepeat)
{
    for (uint8_t a = 2; a < 7; ++a)
        bus->AddDevice(Device(1, a, kPidType7, "S" + std::to_string(a)));
    StartUsb();

    int found = lld_find_devices(255, 1);
    ASSERT_EQ(found, 5);
    tagDevice two[3];
    memset(two, 0xAA, sizeof(two));
    EXPECT_EQ(lld_get_devices_list(two, 2), 2);
    EXPECT_EQ(static_cast<unsigned char>(two[2].DeviceName[0]), 0xAA);  // past the capacity: untouched

    // A second search without a change gives the same list, each device once.
    auto first = Search();
    auto second = Search();
    ASSERT_EQ(first.size(), 5u);
    ASSERT_EQ(second.size(), 5u);
    std::set<std::string> seen;
    for (size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(memcmp(&first[i], &second[i], sizeof(tagDevice)), 0);
        EXPECT_TRUE(seen.insert(first[i].DeviceAddr).second);
    }
}

TEST_F(UsbDiscoveryTest, SerialReadTimeOutIsRetriedOnce)
{
    FakeUsbDevice& dev = bus->AddDevice(Device(1, 4, kPidType7, "SLOWSERIAL"));
    dev.DelaySerial(1);
    StartUsb();
    // The wait before the second read runs on the search's clock; libusb's
    // own time-out of the first read is real time.
    std::vector<unsigned> sleeps;
    DeviceTestHooks::SetUsbSearchClock({[&sleeps](unsigned ms) { sleeps.push_back(ms); }, nullptr});
    auto list = Search();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_STREQ(list[0].DeviceAddr, "usbs:SLOWSERIAL");
    EXPECT_EQ(sleeps, (std::vector<unsigned>{1000}));
}

TEST_F(UsbDiscoveryTest, NoSupportedDeviceFindsNothing)
{
    bus->AddDevice(Device(1, 4, 0x7777));
    StartUsb();
    EXPECT_EQ(lld_find_devices(255, 1), 0);
    tagDevice list[2];
    EXPECT_EQ(lld_get_devices_list(list, 2), 0);
}

}  // namespace
