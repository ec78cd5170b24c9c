// The A3 engine's opening over the real USB stream: the per-device lock file
// decides whether the device can be opened, and the in-use marker lives
// from a successful open to the close.
#include "CTScanner_A3.h"
#include "CUSBStream.h"
#include "ResultCodes.h"
#include "UsbScannerTest.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

constexpr uint16_t kVid = 0x1234;
constexpr uint16_t kPid = 0x5678;
const char* const kMarker = "/tmp/.AB1000_usb001004_inUse";

tagDevice Record()
{
    tagDevice d;
    memset(&d, 0, sizeof(d));
    strcpy(d.DeviceName, "AB 1000");
    strcpy(d.DeviceAddr, "usb:001:004");
    d.VID = kVid;
    d.PID = kPid;
    d.ConnectType = ZRL_CONNECT_USB;
    d.PlatformType = 14;
    return d;
}

bool Exists(const char* path)
{
    struct stat st;
    return lstat(path, &st) == 0;
}

class CTScannerA3UsbTest : public UsbScannerTest {};

TEST_F(CTScannerA3UsbTest, BusyLockFileThenOpenAndClose)
{
    bus->AddDevice(ScannerSpec(1, 4, kVid, kPid, "A3USB1"));
    StartUsb();
    unlink(kMarker);

    // Another user holds the device's lock file: busy, and no marker.
    CUSBStream other;
    tagDevice r = Record();
    ASSERT_EQ(other.GetUSBMfpDev(&r), 0u);
    {
        CTScanner_A3 engine;
        tagDevice d = Record();
        EXPECT_EQ(engine.Open(&d), ScanDrv_STATUS_DEVICE_BUSY);
        EXPECT_EQ(engine.GetStream(), nullptr);
        EXPECT_FALSE(Exists(kMarker));
    }
    other.UnLockScanner();

    {
        CTScanner_A3 engine;
        tagDevice d = Record();
        ASSERT_EQ(engine.Open(&d), ERROR_None);
        EXPECT_TRUE(Exists(kMarker));
        // The open engine holds the lock file.
        CUSBStream second;
        tagDevice s = Record();
        EXPECT_EQ(second.GetUSBMfpDev(&s), 5u);
        EXPECT_EQ(engine.Close(), ERROR_None);
        EXPECT_FALSE(Exists(kMarker));
        EXPECT_EQ(second.GetUSBMfpDev(&s), 0u);
        second.UnLockScanner();
    }
}

}  // namespace
