/*
 * Puts an emulated scanner and one libusb context around each test: SetUp makes the bus, the test
 * adds devices and then calls StartUsb, and TearDown undoes this in reverse.
 */
#include "UsbScannerTest.h"

#include "DeviceTestHooks.h"

#include <libusb.h>

void UsbScannerTest::SetUp()
{
    bus = std::make_unique<FakeUsbBus>();
}

void UsbScannerTest::TearDown()
{
    // Withdrawn before libusb_exit, so that the hook never holds a freed context.
    DeviceTestHooks::SetUsbContext(nullptr);
    if (ctx != nullptr)
        libusb_exit(ctx);
    ctx = nullptr;
    bus.reset();
}

void UsbScannerTest::StartUsb()
{
    ASSERT_EQ(libusb_init(&ctx), 0);
    DeviceTestHooks::SetUsbContext(ctx);
}

FakeUsbDevice& UsbScannerTest::StartWithScanner(FakeUsbDeviceSpec spec, const std::string& product,
                                                std::function<void(FakeUsbDevice&, const FakeUsbDevice::Bytes&)> answer)
{
    spec.product = product;
    FakeUsbDevice& dev = bus->AddDevice(spec);
    // The lambda keeps its own copy of answer, since the device calls it long after this method
    // has returned.
    dev.SetOnBulkOut([answer](FakeUsbDevice& d, uint8_t, const FakeUsbDevice::Bytes& out) { answer(d, out); });
    StartUsb();
    return dev;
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
