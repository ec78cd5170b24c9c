// One row of the built-in table of supported models and the lookups' access
// to that table.
#pragma once

#include <cstdint>

// USB vendor id of the maker; every USB row of the model table carries it.
constexpr uint32_t kZarnelVendorId = 0x2F5A;

// Product id of the network-only rows: no USB device can match it together
// with vendor id 0.
constexpr uint32_t kNetworkOnlyPid = 0x00FF;

// Lookups never walk further than this many rows.
constexpr int kMaxDeviceInfoRows = 1000;

struct DeviceInfoEntry {
    char ModelName[64];
    uint32_t VID;
    uint32_t PID;
    uint8_t PlatformType;
    uint8_t Capability;
    uint8_t Enabled;
    uint8_t reserved;
};
static_assert(sizeof(DeviceInfoEntry) == 76, "DeviceInfoEntry is 76 bytes");

// The shipped table: 380 rows followed by a row of zeros.
extern const DeviceInfoEntry s_deviceInfo[];

// The table the lookups walk; s_deviceInfo unless a test installed another.
const DeviceInfoEntry* GetDeviceInfoTable();
// Installs another table (nullptr restores s_deviceInfo); returns the old one.
const DeviceInfoEntry* SetDeviceInfoTable(const DeviceInfoEntry* table);
