/*
 * Answers whether a printer is supported and whether it belongs to a given family by matching its
 * device ID or the PPD's short nickname against the model tables. A device ID is searched for the
 * texts of a table row, while a nickname has to equal a whole table entry. Both printer tests need
 * an open PPD first and answer false without one, even if the device ID would match. Three of the
 * family tests also record a match in the shared job state, where the USB keep-alive loop looks at
 * two of the flags. The check of the operating system stands apart and reads the os-release file.
 */
#include "PrinterIdentity.h"

#include "FilterLog.h"
#include "JobState.h"
#include "PpdFile.h"
#include "TextUtil.h"

#include <cstdio>
#include <cstring>

namespace {

// The trailing blank is part of the match: "Debian " is found in "Debian GNU/Linux 12" but not in
// a bare "Debian".
const char* const kSupportSystemInfo[] = {"Ubuntu ", "Debian ", "CentOS ", "Red Hat ", "Astra ", "RED ", "ALT "};
const size_t kOsReleaseLimit = 1024;

// Table texts sit in fixed 64-byte arrays. strnlen stops at the array's end, so a text that fills
// its array without a NUL is taken whole.
std::string Text64(const char (&text)[64])
{
    return std::string(text, strnlen(text, sizeof text));
}

// The device ID as a C string: it ends at its first NUL byte.
std::string CString(const std::string& text)
{
    return text.substr(0, text.find('\0'));
}

}  // namespace

// The three texts are looked up independently of each other, so their order in the device ID and
// other fields between them, such as CMD, make no difference.
bool PrinterIdentity::MatchesRow(const DeviceIdRow& row, const std::string& deviceId)
{
    return ContainsNoCase(deviceId, Text64(row.mfg)) && ContainsNoCase(deviceId, Text64(row.mdl)) &&
           ContainsNoCase(deviceId, Text64(row.cls));
}

bool PrinterIdentity::MatchesAnyRow(const DeviceIdList& list, const std::string& deviceId)
{
    for (size_t i = 0; i < list.count; ++i)
        if (MatchesRow(list.rows[i], deviceId))
            return true;
    return false;
}

// Empty entries are passed over, so a blank table slot cannot match.
bool PrinterIdentity::ContainsAnyWord(const NameList& words, const std::string& text)
{
    for (size_t i = 0; i < words.count; ++i) {
        std::string word = Text64(words.names[i]);
        if (!word.empty() && ContainsNoCase(text, word))
            return true;
    }
    return false;
}

bool PrinterIdentity::EqualsAnyName(const NameList& names, const std::string& text)
{
    for (size_t i = 0; i < names.count; ++i) {
        std::string name = Text64(names.names[i]);
        if (!name.empty() && EqualsNoCase(text, name))
            return true;
    }
    return false;
}

bool PrinterIdentity::isSupportPrinter(const std::string& deviceIdIn, unsigned char queryResult, unsigned char& kq2275,
                                       unsigned char& vj5468) const
{
    PpdFile ppd;
    if (!ppd.IsOpen())
        return false;
    std::string deviceId = CString(deviceIdIn);
    std::string nickname;
    // A nickname that is not in the table does not end the test: control falls through to the
    // device ID below.
    if (queryResult != 1 && ppd.ShortNickName(nickname)) {
        FilterLog::Printf("attr->value :%s.\n", FilterLog::Escape(nickname).c_str());
        if (EqualsAnyName(tables_.supportPrinterInfo, nickname)) {
            // The flags are raised here but not cleared, so the caller has to set them to 0
            // beforehand.
            if (ContainsAnyWord(tables_.kq2275PrinterInfo, nickname))
                kq2275 = 1;
            if (ContainsAnyWord(tables_.vj5468PrinterInfo, nickname))
                vj5468 = 1;
            return true;
        }
    }
    if (!deviceId.empty() && MatchesAnyRow(tables_.supportDeviceID, deviceId)) {
        if (ContainsAnyWord(tables_.kq2275PrinterInfo, deviceId))
            kq2275 = 1;
        if (ContainsAnyWord(tables_.vj5468PrinterInfo, deviceId))
            vj5468 = 1;
        return true;
    }
    return false;
}

bool PrinterIdentity::IsFamilyPrinter(PrinterFamily family, const std::string& deviceId,
                                      unsigned char queryResult) const
{
    PpdFile ppd;
    if (!ppd.IsOpen())
        return false;
    // The enum value is the index, so the order of the family tables must follow that of
    // PrinterFamily.
    const FamilyTable& table = tables_.families[static_cast<size_t>(family)];
    // Unlike isSupportPrinter, there is no falling back from one source to the other: with 1 the
    // device ID decides alone, otherwise the nickname does.
    if (queryResult == 1)
        return MatchesAnyRow(table.deviceIds, CString(deviceId));
    std::string nickname;
    if (!ppd.ShortNickName(nickname))
        return false;
    FilterLog::Printf("attr->value :%s.\n", FilterLog::Escape(nickname).c_str());
    return EqualsAnyName(table.nicknames, nickname);
}

bool PrinterIdentity::isKQ3307Printer(const std::string& deviceId, unsigned char queryResult) const
{
    return IsFamilyPrinter(PrinterFamily::KQ3307, deviceId, queryResult);
}

bool PrinterIdentity::isKQ5581Printer(const std::string& deviceId, unsigned char queryResult) const
{
    bool member = IsFamilyPrinter(PrinterFamily::KQ5581, deviceId, queryResult);
    // The USB keep-alive loop in PrinterThreads sends its request while this flag or iskq6634 is
    // set.
    if (member)
        g_jobState.iskq5581 = 1;
    return member;
}

int PrinterIdentity::isKQ6634Printer(const std::string& deviceId, unsigned char queryResult) const
{
    bool member = IsFamilyPrinter(PrinterFamily::KQ6634, deviceId, queryResult);
    if (member)
        g_jobState.iskq6634 = 1;
    return member ? 1 : 0;
}

bool PrinterIdentity::isKQ8846Printer(const std::string& deviceId, unsigned char queryResult) const
{
    bool member = IsFamilyPrinter(PrinterFamily::KQ8846, deviceId, queryResult);
    if (member)
        g_jobState.iskq8846 = 1;
    return member;
}

bool PrinterIdentity::isSupportSystem(const char* osReleasePath)
{
    FILE* file = osReleasePath != nullptr ? std::fopen(osReleasePath, "re") : nullptr;
    if (file == nullptr)
        return false;
    char line[kOsReleaseLimit];
    std::string prettyName;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, file) != nullptr) {
        if (std::strncmp(line, "PRETTY_NAME=", 12) != 0)
            continue;
        prettyName = line + 12;
        // The line end has to go first, or the last character would not be the closing quote
        // tested below.
        while (!prettyName.empty() && (prettyName.back() == '\n' || prettyName.back() == '\r'))
            prettyName.pop_back();
        // The size test keeps a lone quote from counting as both the opening and the closing one.
        if (prettyName.size() >= 2 && prettyName.front() == '"' && prettyName.back() == '"')
            prettyName = prettyName.substr(1, prettyName.size() - 2);
        found = true;
    }
    std::fclose(file);
    if (!found)
        return false;
    FilterLog::Printf("getsysteminfo: %s\n", FilterLog::Escape(prettyName).c_str());
    for (const char* word : kSupportSystemInfo)
        if (ContainsNoCase(prettyName, word))
            return true;
    return false;
}
