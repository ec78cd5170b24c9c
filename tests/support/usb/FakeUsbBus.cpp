/*
 * Owns the umockdev testbed and the fake devices placed on it. AddDevice first attaches a device's
 * ioctl handler, then publishes its udev record; the destructor detaches the handlers before it
 * frees the devices and finally the testbed.
 */
#include "FakeUsbBus.h"

#include <umockdev.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

bool FakeUsbBus::PreloadActive()
{
    const char* preload = getenv("LD_PRELOAD");
    return preload != nullptr && strstr(preload, "libumockdev-preload") != nullptr;
}

FakeUsbBus::FakeUsbBus()
{
    // Without the preload library, file and ioctl calls would go to the real system instead of the
    // testbed.
    if (!PreloadActive())
        throw std::runtime_error("FakeUsbBus: run under umockdev-wrapper (libumockdev-preload missing)");
    m_testbed = umockdev_testbed_new();
    if (m_testbed == nullptr)
        throw std::runtime_error("FakeUsbBus: no umockdev testbed");
}

FakeUsbBus::~FakeUsbBus()
{
    for (auto& d : m_devices)
        if (d->Spec().openable)
            umockdev_testbed_detach_ioctl(m_testbed, d->DevNode().c_str(), nullptr);
    m_devices.clear();
    g_object_unref(m_testbed);
}

FakeUsbDevice& FakeUsbBus::AddDevice(const FakeUsbDeviceSpec& spec)
{
    m_devices.push_back(std::make_unique<FakeUsbDevice>(spec));
    // The reference stays valid when more devices are added, because the vector moves the pointers
    // and not the devices.
    FakeUsbDevice& dev = *m_devices.back();
    GError* error = nullptr;
    // The handler must be in place before the device appears.
    if (spec.openable && !umockdev_testbed_attach_ioctl(m_testbed, dev.DevNode().c_str(), dev.Handler(), &error)) {
        std::string msg = error != nullptr ? error->message : "?";
        g_clear_error(&error);
        throw std::runtime_error("FakeUsbBus: attach_ioctl failed: " + msg);
    }
    if (!umockdev_testbed_add_from_string(m_testbed, dev.UdevRecord().c_str(), &error)) {
        std::string msg = error != nullptr ? error->message : "?";
        g_clear_error(&error);
        throw std::runtime_error("FakeUsbBus: add_from_string failed: " + msg);
    }
    return dev;
}
