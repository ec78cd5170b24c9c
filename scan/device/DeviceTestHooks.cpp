/*
 * Forwards each setting to the class that owns it, so nothing is stored here and no order is
 * imposed.
 */
#include "DeviceTestHooks.h"

#include "UsbContextProvider.h"
#include "searchMFP.h"

void DeviceTestHooks::SetUsbContext(libusb_context* ctx)
{
    UsbContextProvider::SetOverride(ctx);
}

void DeviceTestHooks::SetNetProbeTiming(const NetProbeTiming& timing)
{
    NetDiscovery::SetTiming(timing);
}

void DeviceTestHooks::SetUsbSearchClock(const ScanClock& clock)
{
    searchMFP::SetUsbClock(clock);
}
