// The standard engine over the real USB stream: a device found by the USB
// search is opened through the lld_ interface, its lock file is held while
// it is open, and a JPEG page scanned over the emulated bulk pipes reaches
// the front end.
#include "CUSBStream.h"
#include "DeviceInfoEntry.h"
#include "ProtocolBytes.h"
#include "ScanParams.h"
#include "ScanProtocolTypes.h"
#include "TestJpeg.h"
#include "UsbScannerTest.h"
#include "lld.h"
#include "searchMFP.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using Bytes = FakeUsbDevice::Bytes;

constexpr uint16_t kPidType7 = 0x0101;  // "Zarnel TS1000" of the model table

using ProtocolBytes::Append;
using ProtocolBytes::Header;
using ProtocolBytes::WordAt;

// The device's settings block: scannable area 1169 x 853 (1/100 inch).
Bytes Settings()
{
    return ProtocolBytes::SettingsBlock(1169, 853);
}

class CTScannerUsbTest : public UsbScannerTest {
protected:
    // The base SetUp makes the bus that StartWithScanner adds to, and jpeg is encoded before
    // libusb starts because Answer sends it.
    void SetUp() override
    {
        UsbScannerTest::SetUp();
        jpeg = TestJpeg::Encode(TestJpeg::Pattern(kWidth, kHeight, 1, 1), kWidth, kHeight, 1, 95);
        dev = &StartWithScanner(ScannerSpec(1, 4, static_cast<uint16_t>(kZarnelVendorId), kPidType7, "USBSCAN01"),
                                "Zarnel TS1000 USB", [this](FakeUsbDevice& d, const Bytes& out) { Answer(d, out); });
    }

    // The device side of the standard protocol.
    void Answer(FakeUsbDevice& d, const Bytes& out)
    {
        // Runs on umockdev's worker thread. An OUT transfer that is not a request gets no reply
        // and stays out of messages, so the tests can compare that list with the exact request
        // sequence.
        uint32_t message = ProtocolBytes::MessageOf(out);
        if (message == ProtocolBytes::kNotARequest)
            return;
        messages.push_back(message);
        switch (message) {
        case e_CancelScanJob:
            // A cancel request is recorded but gets no reply.
            return;
        case e_GetScanJobSettings:
            d.QueueIn(0x81, ProtocolBytes::Concat({Header(message), Settings()}));
            return;
        case e_GetADFPaperStatus:
            d.QueueIn(0x81, Header(message, 0, 1));
            return;
        case e_StartScanJob: {
            // The whole job is one byte stream: job start with settings, sheet start, page start,
            // one image chunk of kHeight lines, then the end messages from the innermost level
            // outwards.
            Bytes job = ProtocolBytes::Concat(
                {Header(e_StartJob, 0, 0, 100), Settings(), Header(e_StartSheet), Header(e_StartPage)});
            Append(job, ProtocolBytes::ImageData(15, 0, kHeight, 1, kWidth, jpeg));
            for (uint32_t m : {e_EndPage, e_EndSheet, e_EndJob})
                Append(job, Header(m));
            // The acknowledgement goes in ahead of the job data, because the host reads the reply
            // to its request first.
            d.QueueIn(0x81, Header(message));
            d.QueueIn(0x81, job);
            return;
        }
        default:
            d.QueueIn(0x81, Header(message));
        }
    }

    // Uses EXPECT rather than ASSERT because a gtest ASSERT can only stand in a function that
    // returns void.
    tagDevice FindScanner()
    {
        tagDevice list[4];
        EXPECT_EQ(lld_find_devices(255, 1), 1);
        EXPECT_EQ(lld_get_devices_list(list, 4), 1);
        return list[0];
    }

    static constexpr int kWidth = 96;
    static constexpr int kHeight = 120;
    FakeUsbDevice* dev = nullptr;
    Bytes jpeg;
    std::vector<uint32_t> messages;
};

bool LockHeldElsewhere(const char* path)
{
    // A flock lock belongs to one open of the file, so this separate open conflicts with the
    // engine's lock even within the same process. A file that cannot be opened counts as not held.
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
    if (!held)
        flock(fd, LOCK_UN);
    close(fd);
    return held;
}

TEST_F(CTScannerUsbTest, OpenHoldsTheLockAndCloseReleasesIt)
{
    tagDevice rec = FindScanner();
    // The search addresses the scanner by the serial given in SetUp, not by bus and address.
    EXPECT_STREQ(rec.DeviceAddr, "usbs:USBSCAN01");
    DeviceHandle h = nullptr;
    ASSERT_EQ(lld_open_device(&rec, &h), 0);
    EXPECT_STREQ(rec.DeviceName, "Zarnel TS1000 USB");  // the product string
    const char* lock = "/tmp/.zrl_scan_lock_usb_001_004";
    EXPECT_TRUE(LockHeldElsewhere(lock));

    // A second open of the same device is refused as busy.
    tagDevice again = rec;
    // A non-null marker value, which shows that the refused open leaves the caller's handle
    // untouched.
    DeviceHandle h2 = reinterpret_cast<DeviceHandle>(0x1);
    EXPECT_EQ(lld_open_device(&again, &h2), 5);
    EXPECT_EQ(h2, reinterpret_cast<DeviceHandle>(0x1));

    // Paper in the feeder: the status query locks the device and keeps it.
    UINT8 status = 9;
    // status starts at 9, so the 0 checked below must have been written by the call.
    EXPECT_EQ(lld_get_adf_status(h, &status), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(lld_close_device(h), 0);
    EXPECT_FALSE(LockHeldElsewhere(lock));
    // Neither the successful open nor the refused one sends a message: the lock request comes with
    // the status query and the unlock with the close.
    const std::vector<uint32_t> expected = {e_LockScanner, e_GetADFPaperStatus, e_UnlockScanner};
    EXPECT_EQ(messages, expected);
}

TEST_F(CTScannerUsbTest, JpegPageScannedOverUsb)
{
    tagDevice rec = FindScanner();
    DeviceHandle h = nullptr;
    ASSERT_EQ(lld_open_device(&rec, &h), 0);
    ScanParameter p = MakeScanParams<ScanParameter>(1, 2, 100, kWidth, kHeight);
    ASSERT_EQ(lld_set_scan_param(h, &p), 0);
    ASSERT_EQ(lld_start_scan(h), 0);

    std::vector<unsigned char> page;
    std::vector<unsigned char> info;
    int pages = 0;
    bool jobEnd = false;
    // The guard turns an engine that never reports the job end into a failed test instead of a
    // hang. Result 243 announces a page and carries its information block, 0 carries image bytes,
    // and 255 brings nothing to store, so the loop just asks again.
    for (int guard = 0; guard < 2000 && !jobEnd; ++guard) {
        UINT8 buf[8192];
        UINT32 got = 0;
        UINT8 pe = 0, je = 0;
        UINT8 r = lld_read_scan(h, buf, sizeof(buf), &got, &pe, &je);
        if (r == 243) {
            info.assign(buf, buf + got);
            ++pages;
        } else if (r == 0) {
            page.insert(page.end(), buf, buf + got);
            jobEnd = je != 0;
        } else if (r != 255) {
            ADD_FAILURE() << "read result " << int(r);
            break;
        }
    }
    EXPECT_TRUE(jobEnd);
    EXPECT_EQ(pages, 1);
    ASSERT_EQ(info.size(), 128u);
    // JPEG is lossy, so the page is compared with the decoded JPEG and not with the pattern that
    // was encoded.
    EXPECT_EQ(page, TestJpeg::Decode(jpeg));
    EXPECT_EQ(lld_close_device(h), 0);
    EXPECT_EQ(messages.front(), static_cast<uint32_t>(e_LockScanner));
    EXPECT_EQ(messages.back(), static_cast<uint32_t>(e_UnlockScanner));
}

}  // namespace
