// The devices' platform types (the PlatformType byte of a device record),
// named once for the whole library, and the engine each one is driven by.
#pragma once

#include <cstdint>

enum ScanPlatformType : uint8_t {
    ScanPlatform_M1 = 1,
    ScanPlatform_L2 = 2,
    ScanPlatform_3 = 3,
    ScanPlatform_L4 = 4,
    ScanPlatform_L5 = 5,
    ScanPlatform_L6 = 6,
    ScanPlatform_Tolva = 7,  // the standard engine's devices
    ScanPlatform_SelvoA3 = 8,
    ScanPlatform_M9 = 9,
    ScanPlatform_M10 = 10,
    ScanPlatform_A3_11 = 11,
    ScanPlatform_M12 = 12,
    ScanPlatform_A3_13 = 13,
    ScanPlatform_A3_14 = 14,
    ScanPlatform_A3_15 = 15,
    ScanPlatform_M16 = 16,
    ScanPlatform_A3_17 = 17,
    ScanPlatform_FB18 = 18,
    ScanPlatform_FB19 = 19,
    ScanPlatform_A3_20 = 20,
};

// The engine that serves a platform type.
enum class ScanEngineKind { None, Standard, StandardM, A3 };

constexpr ScanEngineKind EngineForPlatform(unsigned platformType)
{
    switch (platformType) {
    case ScanPlatform_Tolva:
        return ScanEngineKind::Standard;
    case ScanPlatform_M1:
    case ScanPlatform_M9:
    case ScanPlatform_M10:
    case ScanPlatform_M12:
    case ScanPlatform_M16:
        return ScanEngineKind::StandardM;
    case ScanPlatform_A3_11:
    case ScanPlatform_A3_13:
    case ScanPlatform_A3_14:
    case ScanPlatform_A3_15:
    case ScanPlatform_A3_17:
    case ScanPlatform_A3_20:
        return ScanEngineKind::A3;
    default:
        return ScanEngineKind::None;
    }
}

// Types found by mDNS (network probes) and by SNMP.
constexpr bool IsPlatformL(unsigned t)
{
    return t == ScanPlatform_L2 || t == ScanPlatform_L4 || t == ScanPlatform_L5 || t == ScanPlatform_L6;
}
constexpr bool IsPlatformFB(unsigned t)
{
    return t == ScanPlatform_FB18 || t == ScanPlatform_FB19;
}
