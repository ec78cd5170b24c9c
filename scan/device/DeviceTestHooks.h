// Test-only settings of device search and transport, gathered in one place.
// The library itself never calls them; per-object seams (a stream's clock)
// are the objects' own.
#pragma once

#include "NetDiscovery.h"

struct libusb_context;

class DeviceTestHooks {
public:
    // The USB search and the USB streams use ctx (a test bed's context)
    // while it is set; nullptr gives them their own contexts again.
    static void SetUsbContext(libusb_context* ctx);
    // Timing (clock and limits) of the network search's probe threads;
    // NetProbeTiming() restores the protocol's values.
    static void SetNetProbeTiming(const NetProbeTiming& timing);
    // Clock of the USB search's waits; ScanClock() restores the system's.
    static void SetUsbSearchClock(const ScanClock& clock);
};
