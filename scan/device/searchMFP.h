// Device search: USB enumeration against the model table and the network
// probes; keeps the found devices as tagDevice records.
#pragma once

#include "ScanUtil.h"
#include "tagDevice.h"

#include <vector>

class searchMFP {
public:
    searchMFP();
    ~searchMFP();

    void init(unsigned char platformType, bool usb, bool net);
    int SearchMFP(int* total);
    int SearchUsbMFP();
    int SearchNetMFP();
    int SearchNetMFPAll();
    int getDevicesList(tagDevice* list, unsigned char* capacity);
    void clearDevicesList();

    // Model-table lookups.
    int isSupportScanner(int vid, int pid, unsigned char platformType, tagDevice* dev);
    int isSupportNetScanner(char* name, unsigned char platformType, tagDevice* dev);
    int getUSBDeviceName(int vid, int pid, char* buffer, int length);

    int GetUsbCount() const { return m_nUsbCount; }

    int GetNetCount() const { return m_nNetCount; }

    // Wait before a timed-out serial number read is tried again.
    static constexpr unsigned int kSerialRetryDelayMs = 1000;

private:
    friend class DeviceTestHooks;
    // The clock of the USB search's waits, process-wide like the network
    // search's timing (DeviceTestHooks).
    static void SetUsbClock(const ScanClock& clock);
    static ScanClock UsbClock();

    std::vector<tagDevice> m_FoundList;
    std::vector<tagDevice> m_UsbList;
    std::vector<tagDevice> m_NetList;
    int m_nUsbCount = 0;
    int m_nNetCount = 0;
    bool bUsbSearch = false;
    bool bNetSearch = false;
    unsigned char m_PlatformType = ZRL_PLATFORM_ALL;
};

// Network-reply filter of the SNMP probe: is this model name supported?
int isSupportScanner(char* name, unsigned char platformType);

// The library's one search object, used by lld_find_devices and
// lld_get_devices_list.
extern searchMFP searchDev;
