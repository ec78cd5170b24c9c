// Device settings of the A3 engine (serial number, sleep mode, language,
// USB ids, OEM name, clock and the other values kept in the device), the
// front end's callback and the device ability block.
#include "CTScanner_A3.h"

#include "A3ModelList.h"

#include "CNetworkStream.h"
#include "ResultCodes.h"
#include "ScanLog.h"
#include "ScanUtil.h"
#include "searchMFP.h"

#include <algorithm>
#include <cstring>

namespace {

// The maker's USB vendor id.
constexpr uint16_t kMakerVendorId = 0x2F5A;
// Sizes of the setting payloads.
constexpr unsigned kTextSize = 16;
// The sizes cover the whole payload, including bytes that carry no value. Sleep mode fills 6 of
// its 8 bytes and the clock 7 of 8; the rest are sent as zero.
constexpr unsigned kSleepModeSize = 8;
constexpr unsigned kFWVersionSize = 8;
constexpr unsigned kPidVidSize = 4;
constexpr unsigned kDeviceInfoSize = 8;
constexpr unsigned kTimeSize = 8;

// Source corrections of the ability block: product ids (USB) and model-name
// fragments (network).
const uint16_t kFlatbedOnlyPids[] = {0x01E5, 0x01E6, 0x01E7, 0x01E8, 0x01FE, 0x01FF, 0x0200, 0x0201};
// The two type 14 id lists do not overlap. An id in neither, such as 0x0208, falls to the default
// branch of GetDeviceAbility.
const uint16_t kType14FlatbedPids[] = {0x0207, 0x0209, 0x020B, 0x020C, 0x020D, 0x020E, 0x020F, 0x0210, 0x0211,
                                       0x0212, 0x0213, 0x0214, 0x0215, 0x0216, 0x0217, 0x0218, 0x0219, 0x021A};
const uint16_t kType14DuplexPids[] = {0x021B, 0x021C, 0x021D, 0x021E, 0x021F, 0x0220};
const char* const kFlatbedOnlyNames[] = {"AA1020", "AA1030", "AA1040", "AA1050", "AB1010", "AB1020"};
const char* const kType14FlatbedNames[] = {"AC1000", "AC1020", "AC1040", "AC1050", "AC1060",
                                           "AC1070", "AC1080", "AC1090", "AC1100", "AC1110"};
const char* const kType14DuplexNames[] = {"AC1200", "AC1210", "AC1220", "AC1230", "AC1240", "AC1250"};
// Platform type 15 corrections.
const char* const kType15NarrowNames[] = {"AD1010", "AD1020", "AD1030"};
// The three type 15 id lists are nested: 0x0239 is in all of them, 0x0233 in the first two, 0x0230
// only in this one. The wide list is looked at only after a hit in the flatbed list, so a new wide
// id must be entered in both.
const uint16_t kType15NarrowPids[] = {0x0230, 0x0231, 0x0232, 0x0233, 0x0234, 0x0235,
                                      0x0236, 0x0237, 0x0238, 0x0239, 0x023A, 0x023B};
const uint16_t kType15FlatbedPids[] = {0x0233, 0x0234, 0x0235, 0x0236, 0x0237, 0x0238, 0x0239, 0x023A, 0x023B};
const uint16_t kType15WidePids[] = {0x0239, 0x023A, 0x023B};
const char* const kType15AdfNames[] = {"AD1040", "AD1050", "AD1060"};
const char* const kType15FlatbedNames[] = {"AD1070", "AD1080", "AD1090", "AD1100", "AD1110", "AD1120", "AD1130"};
// Also a subset of the flatbed names above, and consulted only after one of those has matched.
const char* const kType15WideNames[] = {"AD1100", "AD1110", "AD1120", "AD1130"};

// Gregorian rule: 2024 and 2000 are leap years, 1900 and 2100 are not.
bool LeapYear(unsigned year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

}  // namespace

// The setting methods that exchange data with the device ask this first and answer
// ScanDrv_STATUS_DEVICE_BUSY when it is true. State and threads are both tested, so a job thread
// that still runs after the state has moved on refuses the setting too.
bool CTScanner_A3::SettingsRefused() const
{
    // A job's threads use the connection without a lock: a setting
    // exchanged meanwhile would take the job's data for its reply, or the
    // job its reply for data.
    if (m_state.load() != A3_State_Start && !JobThreadsRunning())
        return false;
    scani_debug_msg("CTScanner_A3: device settings refused while a job runs\n");
    return true;
}

// Sends at most 16 bytes and cuts longer text without an error: a length of 20 sends the first 16.
// The length is taken as given, with no search for a terminator. The cast only satisfies the
// non-const parameter of CommandResponseWriteBuf.
int CTScanner_A3::SendText(SCAN_MESSAGE_TYPE_A3 message, const unsigned char* text, unsigned short length)
{
    if (text == nullptr || length == 0)
        return ERROR_ParameterInvalid;
    return CommandResponseWriteBuf(message, const_cast<unsigned char*>(text), std::min<unsigned>(length, kTextSize));
}

// Reads into a local buffer first, so a failed exchange leaves the caller's text untouched. The
// copy is the smaller of length and size: for an 8-byte value, a length of 32 copies 8 bytes and a
// length of 4 copies 4. No terminator is added, so the caller must not treat the result as a C
// string without adding one.
int CTScanner_A3::ReadText(SCAN_MESSAGE_TYPE_A3 message, unsigned size, unsigned char* text, unsigned short length)
{
    if (text == nullptr || length == 0)
        return ERROR_ParameterInvalid;
    uint8_t reply[kTextSize] = {0};
    // Keeps the request within the local reply buffer, whatever size a caller passes.
    size = std::min(size, kTextSize);
    int ret = CommandResponseReadBuf(message, reply, size);
    if (ret == ERROR_None)
        memcpy(text, reply, std::min<unsigned>(length, size));
    return ret;
}

int CTScanner_A3::ReadWord(SCAN_MESSAGE_TYPE_A3 message, unsigned int* value)
{
    if (value == nullptr)
        return ERROR_ParameterInvalid;
    // A short reply leaves the rest of the caller's value as it was.
    uint8_t reply[4];
    // The reply buffer is preloaded from *value, so the caller must have set the value before the
    // call. Put32 and Get32 have to use the same byte order for the preloaded bytes to come back
    // unchanged.
    ScanWireA3::Put32(reply, 0, *value);
    int ret = CommandResponseReadBuf(message, reply, sizeof(reply));
    if (ret == ERROR_None)
        *value = ScanWireA3::Get32(reply, 0);
    return ret;
}

int CTScanner_A3::ResetTimeOut()
{
    if (SettingsRefused())
        return ScanDrv_STATUS_DEVICE_BUSY;
    scani_debug_msg("CTScanner_A3::ResetTimeOut\n");
    return CommandResponse(e_A3_ResetTimeOut);
}

int CTScanner_A3::LapControl(unsigned char on)
{
    if (SettingsRefused())
        return ScanDrv_STATUS_DEVICE_BUSY;
    scani_debug_msg("CTScanner_A3::LapControl(%d)\n", on);
    uint8_t payload[4];
    // Any nonzero argument is sent as 1, in a four-byte word: 5 and 1 give the same payload.
    ScanWireA3::Put32(payload, 0, on != 0 ? 1u : 0u);
    return CommandResponseWriteBuf(e_A3_LapControl, payload, sizeof(payload));
}

int CTScanner_A3::SetSerialNumber(unsigned char* serial, unsigned short length)
{
    if (SettingsRefused())
        return ScanDrv_STATUS_DEVICE_BUSY;
    scani_debug_msg("CTScanner_A3::SetSerialNumber(length=%d)\n", length);
    // Null or empty text is refused by SendText, after the busy check, so a running job answers
    // busy even for bad arguments.
    return SendText(e_A3_SetSerialNumber, serial, length);
}

int CTScanner_A3::GetSerialNumber(unsigned char* serial, unsigned short length)
{
    if (SettingsRefused())
        return ScanDrv_STATUS_DEVICE_BUSY;
    scani_debug_msg("CTScanner_A3::GetSerialNumber(length=%d)\n", length);
    return ReadText(e_A3_GetSerialNumber, kTextSize, serial, length);
}

int CTScanner_A3::SetSleepMode(unsigned short a, unsigned short b, unsigned short c)
{
    if (SettingsRefused())
        return ScanDrv_STATUS_DEVICE_BUSY;
    scani_debug_msg("CTScanner_A3::SetSleepMode(%d, %d, %d)\n", a, b, c);
    // Besides the three upper limits, the values must fit each other, and a zero in b or c
    // switches off the comparison with it. (120, 1, 0) is refused because 120 is more than 60,
    // (120, 2, 1) because 2 is more than 1; (120, 2, 4) and (120, 0, 0) pass.
    if (a > 240 || b > 24 || c > 168 || (b != 0 && a > 60 * b) || (c != 0 && b > c))
        return ERROR_ParameterInvalid;
    uint8_t payload[kSleepModeSize] = {0};
    // Three 16-bit values at offsets 0, 2 and 4. GetSleepMode reads the same layout, so the two
    // must change together.
    ScanWireA3::Put16(payload, 0, a);
    ScanWireA3::Put16(payload, 2, b);
    ScanWireA3::Put16(payload, 4, c);
    return CommandResponseWriteBuf(e_A3_SetSleepMode, payload, sizeof(payload));
}

int CTScanner_A3::GetSleepMode(unsigned short* a, unsigned short* b, unsigned short* c)
{
    if (SettingsRefused())
        return ScanDrv_STATUS_DEVICE_BUSY;
    scani_debug_msg("CTScanner_A3::GetSleepMode\n");
    if (a == nullptr || b == nullptr || c == nullptr)
        return ERROR_ParameterInvalid;
    // Starts as zeros, so bytes that a short reply does not fill read as 0. The caller's values
    // are written only after success, and the limits of SetSleepMode are not applied to what the
    // device reports.
    uint8_t reply[kSleepModeSize] = {0};
    int ret = CommandResponseReadBuf(e_A3_GetSleepMode, reply, sizeof(reply));
    if (ret == ERROR_None) {
        *a = ScanWireA3::Get16(reply, 0);
        *b = ScanWireA3::Get16(reply, 2);
        *c = ScanWireA3::Get16(reply, 4);
    }
    return ret;
}

int CTScanner_A3::SetLanguage(unsigned int language)
{
    if (SettingsRefused())
        return ScanDrv_STATUS_DEVICE_BUSY;
    scani_debug_msg("CTScanner_A3::SetLanguage(%u)\n", language);
    uint8_t payload[4];
    ScanWireA3::Put32(payload, 0, language);
    // The code goes out as one 32-bit word without a range check; whether the device accepts it
    // shows only in the result.
    return CommandResponseWriteBuf(e_A3_SetLanguage, payload, sizeof(payload));
}

int CTScanner_A3::GetLanguage(unsigned int* language)
{
    if (SettingsRefused())
        return ScanDrv_STATUS_DEVICE_BUSY;
    scani_debug_msg("CTScanner_A3::GetLanguage\n");
    // ReadWord refuses a null pointer, and it needs *language set beforehand.
    return ReadWord(e_A3_GetLanguage, language);
}

int CTScanner_A3::CheckVersion(unsigned int* version)
{
    if (SettingsRefused())
        return ScanDrv_STATUS_DEVICE_BUSY;
    scani_debug_msg("CTScanner_A3::CheckVersion\n");
    // Only fetches the device's word; comparing it with an expected version is left to the caller.
    // *version must be set beforehand, as for GetLanguage.
    return ReadWord(e_A3_CheckVersion, version);
}

int CTScanner_A3::GetFWVersion(unsigned char* version, unsigned short length)
{
    if (SettingsRefused())
        return ScanDrv_STATUS_DEVICE_BUSY;
    scani_debug_msg("CTScanner_A3::GetFWVersion(length=%d)\n", length);
    // At most 8 bytes are delivered, even into a longer buffer, and without a terminator.
    return ReadText(e_A3_GetFWVersion, kFWVersionSize, version, length);
}

int CTScanner_A3::SetPIDVID(unsigned short first, unsigned short second)
{
    if (SettingsRefused())
        return ScanDrv_STATUS_DEVICE_BUSY;
    scani_debug_msg("CTScanner_A3::SetPIDVID(0x%04x, 0x%04x)\n", first, second);
    // A zero in either id is refused before anything is sent to the device.
    if (first == 0 || second == 0)
        return ERROR_ParameterInvalid;
    uint8_t payload[kPidVidSize];
    // The first id is at offset 0 and the second at 2, the order in which GetPIDVID hands them
    // back.
    ScanWireA3::Put16(payload, 0, first);
    ScanWireA3::Put16(payload, 2, second);
    return CommandResponseWriteBuf(e_A3_SetPIDVID, payload, sizeof(payload));
}

int CTScanner_A3::GetPIDVID(unsigned short* first, unsigned short* second)
{
    if (SettingsRefused())
        return ScanDrv_STATUS_DEVICE_BUSY;
    scani_debug_msg("CTScanner_A3::GetPIDVID\n");
    if (first == nullptr || second == nullptr)
        return ERROR_ParameterInvalid;
    uint8_t reply[kPidVidSize] = {0};
    int ret = CommandResponseReadBuf(e_A3_GetPIDVID, reply, sizeof(reply));
    if (ret == ERROR_None) {
        *first = ScanWireA3::Get16(reply, 0);
        *second = ScanWireA3::Get16(reply, 2);
    }
    return ret;
}

int CTScanner_A3::SetOemName(unsigned char* name, unsigned short length)
{
    if (SettingsRefused())
        return ScanDrv_STATUS_DEVICE_BUSY;
    scani_debug_msg("CTScanner_A3::SetOemName(length=%d)\n", length);
    // Same path as the serial number: a name longer than 16 bytes is cut silently.
    return SendText(e_A3_SetOemName, name, length);
}

int CTScanner_A3::GetOemName(unsigned char* name, unsigned short length)
{
    if (SettingsRefused())
        return ScanDrv_STATUS_DEVICE_BUSY;
    scani_debug_msg("CTScanner_A3::GetOemName(length=%d)\n", length);
    return ReadText(e_A3_GetOemName, kTextSize, name, length);
}

int CTScanner_A3::GetDeviceInfo(unsigned int* first, unsigned int* second)
{
    if (SettingsRefused())
        return ScanDrv_STATUS_DEVICE_BUSY;
    scani_debug_msg("CTScanner_A3::GetDeviceInfo\n");
    if (first == nullptr || second == nullptr)
        return ERROR_ParameterInvalid;
    uint8_t reply[kDeviceInfoSize] = {0};
    int ret = CommandResponseReadBuf(e_A3_GetDeviceInfo, reply, sizeof(reply));
    // Both words are taken from one reply, at offsets 0 and 4, and are written only after success,
    // so the caller never gets one without the other.
    if (ret == ERROR_None) {
        *first = ScanWireA3::Get32(reply, 0);
        *second = ScanWireA3::Get32(reply, 4);
    }
    return ret;
}

int CTScanner_A3::SetTime(unsigned short year, unsigned char month, unsigned char day, unsigned char hour,
                          unsigned char minute, unsigned char second)
{
    if (SettingsRefused())
        return ScanDrv_STATUS_DEVICE_BUSY;
    scani_debug_msg("CTScanner_A3::SetTime(%04d-%02d-%02d %02d:%02d:%02d)\n", year, month, day, hour, minute, second);
    // First the plain ranges, then the length of the month. The later tests run only while nothing
    // is wrong yet, so they can rely on a month from 1 to 12.
    bool bad = year < 1900 || year > 2155 || month == 0 || month > 12 || day == 0 || day > 31 || hour > 24 ||
               minute > 59 || second > 59;
    // The months with 30 days: 31 April is refused here, though it passed the range test above.
    if (!bad && (month == 4 || month == 6 || month == 9 || month == 11) && day > 30)
        bad = true;
    // 29 February passes for 2024 and is refused for 2023.
    if (!bad && month == 2 && day > (LeapYear(year) ? 29 : 28))
        bad = true;
    if (bad)
        return ERROR_ParameterInvalid;
    uint8_t payload[kTimeSize] = {0};
    // The year takes two bytes and the other fields one each, at offsets 2 to 6. GetTime unpacks
    // the same offsets, so a change here needs one there.
    ScanWireA3::Put16(payload, 0, year);
    payload[2] = month;
    payload[3] = day;
    payload[4] = hour;
    payload[5] = minute;
    payload[6] = second;
    return CommandResponseWriteBuf(e_A3_SetTime, payload, sizeof(payload));
}

int CTScanner_A3::GetTime(unsigned short* year, unsigned char* month, unsigned char* day, unsigned char* hour,
                          unsigned char* minute, unsigned char* second)
{
    if (SettingsRefused())
        return ScanDrv_STATUS_DEVICE_BUSY;
    scani_debug_msg("CTScanner_A3::GetTime\n");
    if (year == nullptr || month == nullptr || day == nullptr || hour == nullptr || minute == nullptr ||
        second == nullptr)
        return ERROR_ParameterInvalid;
    // The device's clock is passed on as it comes, without the date checks of SetTime; bytes
    // missing from a short reply read as 0.
    uint8_t reply[kTimeSize] = {0};
    int ret = CommandResponseReadBuf(e_A3_GetTime, reply, sizeof(reply));
    if (ret == ERROR_None) {
        *year = ScanWireA3::Get16(reply, 0);
        *month = reply[2];
        *day = reply[3];
        *hour = reply[4];
        *minute = reply[5];
        *second = reply[6];
    }
    return ret;
}

// Exchanges nothing with the device, so it does not ask SettingsRefused and is accepted during a
// job as well. The user pointer is stored along with the function, and both are replaced together.
int CTScanner_A3::SetScanCallBackFun(pScanCallBackFun fun, void* user)
{
    scani_debug_msg("CTScanner_A3::SetScanCallBackFun()\n");
    m_callback.Set(fun, user);
    return ERROR_None;
}

// Does not ask SettingsRefused itself, so the caller has to choose a moment when the connection is
// free for a command.
int CTScanner_A3::cmdResetXmitBuffers()
{
    scani_debug_msg("CTScanner_A3::ResetXmitBuffers\n");
    return CommandResponse(e_A3_ResetXmitBuffers);
}

// Fills the block in layers: general defaults, corrections by model, values by platform type, then
// the type 15 corrections. Later layers overwrite earlier ones, so their order is part of the
// result. The model name is refreshed first because the network corrections are chosen by it.
int CTScanner_A3::GetDeviceAbility(tagScannerAbility* ability)
{
    scani_debug_msg("CTScanner_A3::GetDeviceAbility\n");
    if (ability == nullptr)
        return ERROR_NULL_Point;
    memset(ability, 0, sizeof(*ability));
    // An empty model name leaves the name already in the block, so a failed lookup cannot blank
    // it.
    auto takeName = [&] {
        if (m_szModelName[0] != '\0')
            CopyTextField(ability->ModelName, sizeof(ability->ModelName), m_szModelName, sizeof(m_szModelName));
    };
    // A fallback name goes in first and is replaced by a model name kept from earlier, if there is
    // one. The 10 counts the nine characters and the terminator.
    CopyTextField(ability->ModelName, sizeof(ability->ModelName), "A3_DEVICE", 10);
    takeName();

    if (m_bUSB) {
        char name[64] = {0};
        if (searchDev.getUSBDeviceName(m_nVID, m_nPID, name, sizeof(name)) != 0 && name[0] != '\0') {
            // The name found is kept in m_szModelName too, since the corrections below compare
            // that member and later calls start from it.
            CopyTextField(m_szModelName, sizeof(m_szModelName), name, sizeof(name));
            takeName();
        }
    } else if (auto* net = dynamic_cast<CNetworkStream*>(m_pStream)) {
        // The record serves as both question and answer: address and platform type go in, the
        // device name comes back. Unless the result is 1, the earlier name stays.
        tagDevice dev;
        memset(&dev, 0, sizeof(dev));
        CopyTextField(dev.DeviceAddr, sizeof(dev.DeviceAddr), m_szDeviceAddr, sizeof(m_szDeviceAddr));
        dev.PlatformType = m_nPlatformType;
        if (net->GetDeviceName(&dev) == 1) {
            CopyTextField(m_szModelName, sizeof(m_szModelName), dev.DeviceName, sizeof(dev.DeviceName));
            takeName();
        }
    }
    scani_debug_msg("CTScanner_A3::GetDeviceAbility: ModelName=%s(%s)\n", ability->ModelName, m_szModelName);

    // Starting values for a model without corrections; several are replaced further down.
    ability->SourceMask = 7;
    ability->PlatformType = m_nPlatformType;
    ability->Ability22 = 1;
    ability->Ability23[0] = 1;
    ability->Ability26 = 7;
    ability->Ability27 = 3;
    ability->MaxResolution = 600;
    ability->Ability38 = 600;
    ability->Ability40[0] = ability->Ability40[1] = ability->Ability40[2] = 152;
    ability->Ability46[0] = 10500;
    ability->Ability46[1] = 3300;
    ability->Ability46[2] = 14800;
    ability->Ability46[3] = 3300;
    ability->FlatbedWidth = 30000;
    ability->FlatbedLength = 43200;
    ability->AdfWidth = 30000;
    ability->AdfLength = 43200;

    // Source corrections by model.
    const char* name = m_szModelName;
    if (m_bUSB) {
        if (m_nVID == kMakerVendorId && PidInList(m_nPID, kFlatbedOnlyPids))
            ability->SourceMask = 1;
        // All three branches set the mask, so for these models the flatbed-only result above is
        // replaced. An id in neither list, such as 0x0208, ends with mask 3.
        if (m_traits->sourcesByModelList) {
            if (PidInList(m_nPID, kType14FlatbedPids)) {
                ability->SourceMask = 1;
            } else if (PidInList(m_nPID, kType14DuplexPids)) {
                ability->SourceMask = 7;
                ability->Ability40[2] = 149;
            } else {
                ability->SourceMask = 3;
            }
        }
    } else {
        if (NameInList(name, kFlatbedOnlyNames))
            ability->SourceMask = 1;
        if (m_traits->sourcesByModelList) {
            if (NameInList(name, kType14FlatbedNames)) {
                ability->SourceMask = 1;
            } else if (NameInList(name, kType14DuplexNames)) {
                ability->SourceMask = 7;
                ability->Ability40[2] = 149;
            } else {
                // Unlike the USB branch, an unlisted network model also gets its third Ability40
                // value cleared; over USB it stays at 152 at this point.
                ability->SourceMask = 3;
                ability->Ability40[2] = 0;
            }
        }
    }

    // Values by platform type.
    const A3ModelTraits& t = *m_traits;
    // Zero means that the type has no mask of its own and the one found by model stays. Any other
    // value wins over the model lists.
    if (t.abilitySourceMask != 0)
        ability->SourceMask = t.abilitySourceMask;
    ability->Ability23[0] = t.ability23;
    ability->MaxResolution = t.abilityMaxResolution;
    // A negative entry keeps the value set so far, while 0 is a real value and is written. Entries
    // of -1, 0 and 149 leave the first element, clear the second and set the third.
    const short positions[3] = {t.ability40, t.ability42, t.ability44};
    for (int i = 0; i < 3; ++i)
        if (positions[i] >= 0)
            ability->Ability40[i] = static_cast<uint16_t>(positions[i]);
    // Replaces the default area for both sources. Only the flatbed length depends on the model.
    if (m_traits->narrowArea) {
        ability->FlatbedWidth = 21590;
        ability->FlatbedLength = m_bLongFlatbedModel ? 35560 : 29700;
        ability->AdfWidth = 21590;
        ability->AdfLength = 35560;
    }
    // Has to stay after the loop over positions, which could otherwise overwrite the Ability40
    // values set here.
    if (t.abilityModelCorrections) {
        if (NameInList(name, kType15NarrowNames) || PidInList(m_nPID, kType15NarrowPids)) {
            ability->Ability40[0] = 405;
            ability->Ability40[1] = 149;
        }
        if (m_bUSB) {
            // Works on top of the narrow correction just made. Id 0x0230 keeps 405 and 149; 0x0233
            // gets mask 1 and ends with 405 and 0; 0x0239 ends with 408 and 0.
            if (PidInList(m_nPID, kType15FlatbedPids)) {
                ability->SourceMask = 1;
                ability->Ability40[1] = 0;
                if (PidInList(m_nPID, kType15WidePids))
                    ability->Ability40[0] = 408;
            }
        } else if (NameInList(name, kType15AdfNames)) {
            // These names change only the mask. Since they are tested first, a name that matches
            // both lists is not treated as a flatbed model.
            ability->SourceMask = 3;
        } else if (NameInList(name, kType15FlatbedNames)) {
            ability->SourceMask = 1;
            ability->Ability40[1] = 0;
            // AD1100 gets 408 as its first value, while AD1070 keeps the one it had; both end with
            // mask 1 and a second value of 0.
            if (NameInList(name, kType15WideNames))
                ability->Ability40[0] = 408;
        }
    }
    return ERROR_None;
}
