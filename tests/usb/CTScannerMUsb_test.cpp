// The M-family engine over the real USB stream: a platform type 10 device
// found by the USB search is opened through the lld_ interface, its model
// groups come from its product id, and one sheet of raw lines scanned on
// both sides (front and back chunks interleaved) reaches the front end as
// two pages over the emulated bulk pipes.
#include "CUSBStream.h"
#include "DeviceInfoEntry.h"
#include "ProtocolBytes.h"
#include "ScanParams.h"
#include "ScanProtocolTypes.h"
#include "UsbScannerTest.h"
#include "lld.h"
#include "searchMFP.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using Bytes = FakeUsbDevice::Bytes;

constexpr uint16_t kPidGroupAB = 0x0150;  // "Zarnel MC1050" of the model table, platform type 10

using ProtocolBytes::Append;
using ProtocolBytes::Header;
using ProtocolBytes::WordAt;

// The device's settings block: scannable area 1500 x 853 (1/100 inch).
Bytes Settings()
{
    return ProtocolBytes::SettingsBlock(1500, 853);
}

class CTScannerMUsbTest : public UsbScannerTest {
protected:
    void SetUp() override
    {
        UsbScannerTest::SetUp();
        // Device pictures: packed B, G, R lines; the front end gets R, G, B.
        for (int side = 0; side < 2; ++side) {
            Bytes& wire = sides[side];
            Bytes& rgb = expected[side];
            for (int y = 0; y < kLines; ++y)
                for (int x = 0; x < kWidth; ++x) {
                    const uint8_t r = static_cast<uint8_t>(x * 3 + side * 90), g = static_cast<uint8_t>(y * 5),
                                  b = static_cast<uint8_t>(x + y + side * 40);
                    wire.insert(wire.end(), {b, g, r});
                    rgb.insert(rgb.end(), {r, g, b});
                }
        }
        dev = &StartWithScanner(ScannerSpec(1, 5, static_cast<uint16_t>(kZarnelVendorId), kPidGroupAB, "MSCAN01"),
                                "Zarnel MC1050", [this](FakeUsbDevice& d, const Bytes& out) { Answer(d, out); });
    }

    Bytes Chunk(int side, int firstLine, int lines)
    {
        const size_t lineBytes = static_cast<size_t>(kWidth) * 3;
        const Bytes lineData(sides[side].begin() + static_cast<long>(lineBytes * firstLine),
                             sides[side].begin() + static_cast<long>(lineBytes * (firstLine + lines)));
        return ProtocolBytes::ImageData(14, static_cast<uint32_t>(firstLine), static_cast<uint32_t>(lines), 3, kWidth,
                                        lineData, static_cast<uint32_t>(side));
    }

    void Answer(FakeUsbDevice& d, const Bytes& out)
    {
        const uint32_t message = ProtocolBytes::MessageOf(out);
        if (message == ProtocolBytes::kNotARequest)
            return;
        messages.push_back(message);
        switch (message) {
        case e_CancelScanJob:
            return;
        case e_SetScanJobSettings:
            if (out.size() >= 32 + 100)
                resolutionWord = WordAt(out, 32 + 12);
            d.QueueIn(0x81, Header(message));
            return;
        case e_GetScanJobSettings: {
            Bytes r = Header(message);
            Append(r, Settings());
            d.QueueIn(0x81, r);
            return;
        }
        case e_GetADFPaperStatus:
            d.QueueIn(0x81, Header(message, 0, 1));
            return;
        case e_StartScanJob: {
            Bytes job = Header(e_StartJob, 0, 0, 100);
            Append(job, Settings());
            Append(job, Header(e_StartSheet));
            Append(job, Header(e_StartPage));
            // Front and back chunks of the sheet, interleaved.
            for (int first = 0; first < kLines; first += 20) {
                Append(job, Chunk(0, first, 20));
                Append(job, Chunk(1, first, 20));
            }
            for (uint32_t m : {e_EndPage, e_EndSheet, e_EndJob})
                Append(job, Header(m));
            d.QueueIn(0x81, Header(message));
            d.QueueIn(0x81, job);
            return;
        }
        default:
            d.QueueIn(0x81, Header(message));
        }
    }

    static constexpr int kWidth = 80;
    static constexpr int kLines = 60;
    FakeUsbDevice* dev = nullptr;
    Bytes sides[2];
    Bytes expected[2];
    std::vector<uint32_t> messages;
    uint32_t resolutionWord = 0;
};

TEST_F(CTScannerMUsbTest, AbilityOfTheModelGroupsAndADuplexSheetOverUsb)
{
    tagDevice list[4];
    ASSERT_EQ(lld_find_devices(255, 1), 1);
    ASSERT_EQ(lld_get_devices_list(list, 4), 1);
    ASSERT_EQ(list[0].PlatformType, 10);
    DeviceHandle h = nullptr;
    ASSERT_EQ(lld_open_device(&list[0], &h), 0);

    // Group A (longer flatbed) and group B (its own ability values).
    ScannerAbility a;
    ASSERT_EQ(lld_get_device_ability(h, &a), 0);
    EXPECT_STREQ(a.ModelName, "Zarnel MC1050");
    EXPECT_EQ(a.PlatformType, 10);
    EXPECT_EQ(a.SourceMask, 7);
    EXPECT_EQ(a.FlatbedLength, 35560u);
    EXPECT_EQ(a.Ability40[0], 927);
    EXPECT_EQ(a.Ability40[1], 159);
    EXPECT_EQ(a.Ability40[2], 31);

    ScanParameter p = MakeScanParams<ScanParameter>(2, 4, 300, kWidth, kLines);
    ASSERT_EQ(lld_set_scan_param(h, &p), 0);
    ASSERT_EQ(lld_start_scan(h), 0);

    std::vector<Bytes> pages;
    bool jobEnd = false;
    for (int guard = 0; guard < 5000 && !jobEnd; ++guard) {
        UINT8 buf[8192];
        UINT32 got = 0;
        UINT8 pe = 0, je = 0;
        UINT8 r = lld_read_scan(h, buf, sizeof(buf), &got, &pe, &je);
        if (r == 243) {
            pages.emplace_back();
        } else if (r == 0) {
            ASSERT_FALSE(pages.empty());
            pages.back().insert(pages.back().end(), buf, buf + got);
            jobEnd = je != 0;
        } else if (r != 255) {
            ADD_FAILURE() << "read result " << int(r);
            break;
        }
    }
    EXPECT_TRUE(jobEnd);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0], expected[0]);
    EXPECT_EQ(pages[1], expected[1]);
    EXPECT_EQ(resolutionWord, 300u);
    EXPECT_EQ(lld_close_device(h), 0);
    EXPECT_EQ(messages.front(), static_cast<uint32_t>(e_LockScanner));
    EXPECT_EQ(messages.back(), static_cast<uint32_t>(e_UnlockScanner));
}

}  // namespace
