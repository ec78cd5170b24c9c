/*
 * Holds the one pointer through which lookups reach the model table, and swaps it atomically so a
 * test can install a table and restore the old one.
 */
#include "DeviceInfoEntry.h"

#include <atomic>

namespace {
std::atomic<const DeviceInfoEntry*> g_deviceInfoTable{s_deviceInfo};
}

const DeviceInfoEntry* GetDeviceInfoTable()
{
    return g_deviceInfoTable.load();
}

const DeviceInfoEntry* SetDeviceInfoTable(const DeviceInfoEntry* table)
{
    return g_deviceInfoTable.exchange(table != nullptr ? table : s_deviceInfo);
}
