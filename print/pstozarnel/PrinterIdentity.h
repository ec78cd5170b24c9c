// Whether the queue's printer is supported and to which family it belongs,
// decided from its IEEE 1284 device ID or, when the backend gives none, from
// the PPD's ShortNickName.
#pragma once

#include "ModelTables.h"

#include <string>

class PrinterIdentity {
public:
    explicit PrinterIdentity(const ModelTables& tables = BuiltInModelTables()) : tables_(tables) {}

    // Supported printer? Sets the KQ2275 and VJ5468 flags (to 1 only) for a
    // supported one. queryResult is the result of the device-ID query (1 when
    // a device ID is at hand).
    bool isSupportPrinter(const std::string& deviceId, unsigned char queryResult, unsigned char& kq2275,
                          unsigned char& vj5468) const;

    // Family membership; does not touch the job state.
    bool IsFamilyPrinter(PrinterFamily family, const std::string& deviceId, unsigned char queryResult) const;

    // The family tests of the road; the last three also set the family flag
    // of the job state on a match.
    bool isKQ3307Printer(const std::string& deviceId, unsigned char queryResult) const;
    bool isKQ5581Printer(const std::string& deviceId, unsigned char queryResult) const;
    int isKQ6634Printer(const std::string& deviceId, unsigned char queryResult) const;
    bool isKQ8846Printer(const std::string& deviceId, unsigned char queryResult) const;

    // Whether the PRETTY_NAME of the os-release file names a supported
    // system.
    static bool isSupportSystem(const char* osReleasePath = "/etc/os-release");

private:
    static bool MatchesRow(const DeviceIdRow& row, const std::string& deviceId);
    static bool MatchesAnyRow(const DeviceIdList& list, const std::string& deviceId);
    static bool ContainsAnyWord(const NameList& words, const std::string& text);
    static bool EqualsAnyName(const NameList& names, const std::string& text);

    const ModelTables& tables_;
};
