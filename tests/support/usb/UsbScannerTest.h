// Fixture of the tests that run the scanner library's USB code against
// emulated devices: an emulated bus made before libusb starts, one libusb
// context handed to the USB stream and the USB search, and the teardown in
// the order the emulation needs (contexts cleared, libusb_exit, bus last).
// The test binary runs under umockdev's preload library (tests/usb/run-umockdev).
#pragma once

#include "FakeUsbBus.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct libusb_context;

class UsbScannerTest : public ::testing::Test {
public:
    // A scanner with one interface "Scan" holding bulk IN 0x81 and bulk OUT 0x02.
    static FakeUsbDeviceSpec ScannerSpec(uint8_t bus, uint8_t address, uint16_t vid, uint16_t pid,
                                         const std::string& serial = "");

protected:
    void SetUp() override;
    void TearDown() override;

    // libusb enumerates at init: call once the devices are added.
    void StartUsb();
    // The usual set-up of a test with one scripted scanner: adds the
    // scanner of spec under the product name, hands every bulk OUT transfer
    // to answer, and starts libusb.
    FakeUsbDevice& StartWithScanner(FakeUsbDeviceSpec spec, const std::string& product,
                                    std::function<void(FakeUsbDevice&, const FakeUsbDevice::Bytes&)> answer);

    std::unique_ptr<FakeUsbBus> bus;
    libusb_context* ctx = nullptr;
};
