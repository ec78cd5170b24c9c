// The process's libusb contexts: the USB search's own and the one all USB
// streams share. Each is created by libusb_init at its first use and kept
// until the library is unloaded (dlclose) or the process exits; then both
// are ended, so that libusb's own threads stop before its code is unmapped.
// Tests put the context of their USB test bed in place of both at once
// (DeviceTestHooks).
#pragma once

struct libusb_context;

class UsbContextProvider {
public:
    // The USB search's context; nullptr when libusb_init fails.
    static libusb_context* Search();
    // The context of the USB streams; nullptr when libusb_init fails.
    static libusb_context* Transport();

private:
    friend class DeviceTestHooks;
    // While set (not nullptr), both uses get ctx.
    static void SetOverride(libusb_context* ctx);
};
