#include "UsbScannerTest.h"

#include "CUSBStream.h"
#include "searchMFP.h"

#include <libusb.h>

void UsbScannerTest::SetUp()
{
    bus = std::make_unique<FakeUsbBus>();
}

void UsbScannerTest::TearDown()
{
    CUSBStream::SetUsbContext(nullptr);
    searchMFP::SetUsbContext(nullptr);
    if (ctx != nullptr)
        libusb_exit(ctx);
    ctx = nullptr;
    bus.reset();
}

void UsbScannerTest::StartUsb()
{
    ASSERT_EQ(libusb_init(&ctx), 0);
    CUSBStream::SetUsbContext(ctx);
    searchMFP::SetUsbContext(ctx);
}

FakeUsbDeviceSpec UsbScannerTest::ScannerSpec(uint8_t bus, uint8_t address, uint16_t vid, uint16_t pid,
                                              const std::string& serial)
{
    FakeUsbDeviceSpec s;
    s.vid = vid;
    s.pid = pid;
    s.bus = bus;
    s.address = address;
    s.serial = serial;
    s.interfaces = {{0, {{"Scan", {{0x81}, {0x02}}}}}};
    return s;
}
