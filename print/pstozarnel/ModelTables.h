// Tables of the supported printers and of the printer families.
#pragma once

#include <cstddef>

// One supported printer by device ID: all three texts must occur in the
// device ID (substring, letter case ignored).
struct DeviceIdRow {
    char mfg[64];
    char mdl[64];
    char cls[64];
};
static_assert(sizeof(DeviceIdRow) == 192, "three 64-character texts");

struct DeviceIdList {
    const DeviceIdRow* rows;
    size_t count;
};

// Fixed-size texts (model names or nicknames); a nickname list may end with
// an empty mark, which never matches.
struct NameList {
    const char (*names)[64];
    size_t count;
};

enum class PrinterFamily { KQ3307 = 0, KQ5581 = 1, KQ6634 = 2, KQ8846 = 3 };
constexpr size_t kFamilyCount = 4;

struct FamilyTable {
    DeviceIdList deviceIds;  // members by device ID
    NameList nicknames;      // members by PPD ShortNickName
};

struct ModelTables {
    DeviceIdList supportDeviceID;  // every supported printer by device ID
    NameList supportPrinterInfo;   // every supported printer by nickname
    NameList kq2275PrinterInfo;    // KQ2275 model words (substring rule)
    NameList vj5468PrinterInfo;    // VJ5468 model words (substring rule)
    FamilyTable families[kFamilyCount];
};

const ModelTables& BuiltInModelTables();
