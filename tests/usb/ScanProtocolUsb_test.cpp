// The protocol layer over the real USB stream and an emulated scanner that
// answers the requests: what crosses the bus is one transfer per message.
#include "CScanProtocol.h"
#include "CUSBStream.h"
#include "ProtocolBytes.h"
#include "ResultCodes.h"
#include "UsbScannerTest.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using Bytes = FakeUsbDevice::Bytes;
using ProtocolBytes::AppendWord;
using ProtocolBytes::WordAt;

// Runs CScanProtocol through a real CUSBStream against an emulated scanner and checks both the
// results and the bytes that reached the bus. A request written by the protocol lands in the
// device's bulk-out callback, which queues the answer on endpoint 0x81 for the protocol to read
// back. The fixture holds the protocol object, the count of busy answers and a simulated clock, so
// the tests can count transfers and waits without the protocol really sleeping.
Bytes Reply(uint32_t message, uint32_t status, uint32_t param1 = 0)
{
    return ProtocolBytes::Header(message, status, param1);
}

class ProtocolOverUsb : public UsbScannerTest {
protected:
    void SetUp() override
    {
        UsbScannerTest::SetUp();
        const FakeUsbDeviceSpec spec = ScannerSpec(1, 4, 0x1234, 0x5678);
        dev = &bus->AddDevice(spec);
        // The scanner: busy twice for the lock, then answers every request.
        dev->SetOnBulkOut([this](FakeUsbDevice& d, uint8_t, const Bytes& out) {
            uint32_t message = ProtocolBytes::MessageOf(out);
            if (message == ProtocolBytes::kNotARequest)
                return;
            // With busyLocks at 2, the first two lock requests get status 2 and the third falls
            // through to the status 0 reply below.
            if (message == e_LockScanner && busyLocks > 0) {
                --busyLocks;
                d.QueueIn(0x81, Reply(message, 2));
                return;
            }
            // Cancel is sent with CommandNoResponse, so a reply queued here would stay unread and
            // could be taken for the answer to a later request.
            if (message == e_CancelScanJob)
                return;
            d.QueueIn(0x81, Reply(message, 0, 1));
            // The settings follow the header as a transfer of their own: 25 words, 100 bytes. Each
            // word carries its index, so a field taken from the wrong offset shows in its value.
            if (message == e_GetScanJobSettings) {
                Bytes settings;
                for (uint32_t i = 0; i < 25; ++i)
                    AppendWord(settings, 0x10000000u + i);
                d.QueueIn(0x81, settings);
            }
        });
        StartUsb();
        auto* usb = new CUSBStream;
        // Attached before the assertions below, so TearDown still finds and deletes the stream
        // when one of them ends SetUp early.
        proto.SetStream(usb);
        tagDevice rec;
        memset(&rec, 0, sizeof(rec));
        strcpy(rec.DeviceAddr, "usb:001:004");
        rec.VID = spec.vid;
        rec.PID = spec.pid;
        ASSERT_EQ(usb->GetUSBMfpDev(&rec), 0u);
        ASSERT_EQ(usb->Open(&rec), 0u);
        // Sleeping only moves now forward and adds to slept, so waits pass at once and can be
        // checked exactly.
        proto.SetClock({[this](unsigned ms) {
                            slept += ms;
                            now += ms;
                        },
                        [this] { return now; }});
    }
    void TearDown() override
    {
        if (auto* usb = static_cast<CUSBStream*>(proto.GetStream())) {
            usb->UnLockScanner();
            usb->Close();
        }
        delete proto.ReleaseStream();
        UsbScannerTest::TearDown();
    }

    FakeUsbDevice* dev = nullptr;
    CScanProtocol proto;
    int busyLocks = 2;
    unsigned slept = 0;
    uint64_t now = 0;
};

TEST_F(ProtocolOverUsb, JobRequestsAreSingleTransfers)
{
    ASSERT_EQ(proto.cmdLockScanner(), 0);
    // Two busy answers, each followed by a 1000 ms wait.
    EXPECT_EQ(slept, 2000u);
    EXPECT_EQ(proto.GetLastError(), 0);
    EXPECT_EQ(static_cast<CUSBStream*>(proto.GetStream())->GetReadTimeoutMs(), 30000u);

    SCAN_JOB_SETTINGS s;
    ASSERT_EQ(proto.cmdGetScanSetting(&s), 0);
    // Word 3 of the settings; ScanType is word 24 (0x18), the last one.
    EXPECT_EQ(s.Resolution, 0x10000003u);
    EXPECT_EQ(s.ScanType, 0x10000018u);
    ASSERT_EQ(proto.SendScanJobSettings(s), 0);
    ASSERT_EQ(proto.SendStartScanJob(), 0);
    EXPECT_EQ(static_cast<CUSBStream*>(proto.GetStream())->GetReadTimeoutMs(), 90000u);
    ASSERT_EQ(proto.CommandNoResponse(e_CancelScanJob), 0);

    auto outs = dev->GetStats().outPayloads;
    // Three lock attempts, then get settings, set settings, start and cancel. Index 4 is set
    // settings: a 32-byte header and its 100 bytes of data in one transfer.
    ASSERT_EQ(outs.size(), 7u);
    for (size_t i = 0; i < outs.size(); ++i)
        EXPECT_EQ(outs[i].size(), i == 4 ? 132u : 32u) << i;
    EXPECT_EQ(WordAt(outs[4], 4), uint32_t(e_SetScanJobSettings));
    EXPECT_EQ(WordAt(outs[4], 20), 100u);
    for (uint32_t i = 0; i < 25; ++i)
        EXPECT_EQ(WordAt(outs[4], 32 + 4 * i), 0x10000000u + i);
    EXPECT_EQ(WordAt(outs[5], 4), uint32_t(e_StartScanJob));
    EXPECT_EQ(WordAt(outs[6], 4), uint32_t(e_CancelScanJob));
}

TEST_F(ProtocolOverUsb, DeviceGoneDuringAnExchange)
{
    ASSERT_EQ(proto.cmdLockScanner(), 0);
    dev->Unplug();
    unsigned status = 9;
    EXPECT_EQ(proto.cmdGetADFPaperStatus(&status), 1);
    EXPECT_EQ(proto.GetLastError(), 1);
    EXPECT_EQ(proto.cmdUnlockScanner(), 1);
    // The failed unlock leaves the lock state at 2.
    EXPECT_EQ(proto.GetLockState(), 2);
}

}  // namespace
