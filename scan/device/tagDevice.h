/* Device record filled by discovery and handed to lld_open_device.
 * Its layout is part of the C interface: front ends allocate arrays of it
 * with a stride of 608 bytes. C-compatible header. */
#ifndef ZRL_TAGDEVICE_H
#define ZRL_TAGDEVICE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define ZRL_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define ZRL_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

typedef struct tagDevice {
    char DeviceName[64];  /* model name, NUL-terminated */
    char DeviceAddr[256]; /* "usb:BBB:AAA", "usbs:<serial>", network address, or empty */
    uint16_t VID;         /* USB vendor id, 0 for network devices */
    uint16_t PID;         /* USB product id, 0 for network devices */
    uint8_t ConnectType;  /* 1 USB, 2 network */
    uint8_t Capability;   /* model table's capability byte, passed through */
    uint8_t PlatformType; /* model table's platform type, 1-20 */
    uint8_t reserved1[21];
    char DeviceMac[20]; /* MAC address text from the network reply */
    char NetName[65];   /* network printer name from the network reply */
    uint8_t reserved2[175];
} tagDevice;

ZRL_STATIC_ASSERT(sizeof(tagDevice) == 608, "tagDevice is 608 bytes");
ZRL_STATIC_ASSERT(offsetof(tagDevice, DeviceName) == 0, "DeviceName offset");
ZRL_STATIC_ASSERT(offsetof(tagDevice, DeviceAddr) == 64, "DeviceAddr offset");
ZRL_STATIC_ASSERT(offsetof(tagDevice, VID) == 320, "VID offset");
ZRL_STATIC_ASSERT(offsetof(tagDevice, PID) == 322, "PID offset");
ZRL_STATIC_ASSERT(offsetof(tagDevice, ConnectType) == 324, "ConnectType offset");
ZRL_STATIC_ASSERT(offsetof(tagDevice, Capability) == 325, "Capability offset");
ZRL_STATIC_ASSERT(offsetof(tagDevice, PlatformType) == 326, "PlatformType offset");
ZRL_STATIC_ASSERT(offsetof(tagDevice, reserved1) == 327, "reserved1 offset");
ZRL_STATIC_ASSERT(offsetof(tagDevice, DeviceMac) == 348, "DeviceMac offset");
ZRL_STATIC_ASSERT(offsetof(tagDevice, NetName) == 368, "NetName offset");
ZRL_STATIC_ASSERT(offsetof(tagDevice, reserved2) == 433, "reserved2 offset");

/* Connection types of tagDevice.ConnectType. */
#define ZRL_CONNECT_USB 1
#define ZRL_CONNECT_NET 2

/* Platform-type filter value meaning "all types". */
#define ZRL_PLATFORM_ALL 255

#endif
