#include "DeviceTestHooks.h"

#include "UsbContextProvider.h"

void DeviceTestHooks::SetUsbContext(libusb_context* ctx)
{
    UsbContextProvider::SetOverride(ctx);
}

void DeviceTestHooks::SetNetProbeTiming(const NetProbeTiming& timing)
{
    NetDiscovery::SetTiming(timing);
}
