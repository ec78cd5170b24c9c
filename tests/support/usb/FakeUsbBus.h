// The emulated USB bus of a test: one umockdev testbed holding the fake
// devices. Create it before libusb_init and destroy it after libusb_exit.
// The process must run with umockdev's preload library (umockdev-wrapper);
// without it the constructor throws.
#pragma once

#include "FakeUsbDevice.h"

#include <memory>
#include <string>
#include <vector>

typedef struct _UMockdevTestbed UMockdevTestbed;

class FakeUsbBus {
public:
    FakeUsbBus();
    ~FakeUsbBus();
    FakeUsbBus(const FakeUsbBus&) = delete;
    FakeUsbBus& operator=(const FakeUsbBus&) = delete;

    FakeUsbDevice& AddDevice(const FakeUsbDeviceSpec& spec);
    // Whether the process runs with umockdev's preload library.
    static bool PreloadActive();

private:
    UMockdevTestbed* m_testbed = nullptr;
    std::vector<std::unique_ptr<FakeUsbDevice>> m_devices;
};
