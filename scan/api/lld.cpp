// The exported lld_ functions: thin forwarding to the global device search
// and to the engine behind each DeviceHandle.
#include "lld.h"

#include "IScanner.h"
#include "OpenHandles.h"
#include "ResultCodes.h"
#include "ScanLog.h"
#include "ScannerFactory.h"
#include "searchMFP.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

// Written by lld_set_lld_path and handed out by lld_get_lld_path. At most 255 characters are
// copied in, so the last byte stays 0 and the text is always terminated.
char g_lld_path[256] = {0};

namespace {

// These numbers only feed the log lines, while lld_get_lld_version returns LLD_VERSION_WORD, so
// the two must be changed together: build 84 is 0x54, the low part of 0x01000054.
constexpr int kVersionMajor = 1;
constexpr int kVersionMinor = 0;
constexpr int kVersionBuild = 84;
constexpr const char* kVersionSuffix = ".0";

// Runs an engine call and turns its result into the 8-bit code of the
// interface. Exceptions never leave the library: they become "no memory".
template <typename F>
UINT8 Guarded(F f)
{
    // An exception must not cross the C interface into a caller that cannot handle it. Results
    // that do not fit 8 bits are mapped by ToLldResult and not simply cut: 258 comes out as 255,
    // where a plain cast would give 2, the number of another result.
    try {
        return ToLldResult(f());
    } catch (...) {
        return static_cast<UINT8>(ERROR_NoEnoughMemory);
    }
}

// Common shape of the per-device functions: entry line, a NULL handle or
// one that is not open (never opened, closed, being closed) -> 1, engine
// call, exit line.
template <typename F>
UINT8 PerDevice(const char* name, DeviceHandle handle, F f)
{
    scani_debug_msg("-->%s()\n", name);
    // The Call has to live until f has returned, because a close in another thread waits for it
    // before deleting the engine. Giving it a narrower scope would let the engine go away under f.
    // The engine is asked for once per use, but it stays the same as long as the Call lasts.
    OpenHandles::Call call(handle);
    UINT8 r = call.Engine() == nullptr ? static_cast<UINT8>(ERROR_NoConnet) : Guarded([&] { return f(call.Engine()); });
    scani_debug_msg("<--%s()\n", name);
    return r;
}

// Raw access to the device's connection: refused while a scan job uses it
// (the bytes would be taken out of the job's stream, or put into it).
template <typename F>
UINT8 RawAccess(const char* name, DeviceHandle handle, F f)
{
    // The scan check runs inside PerDevice's call, so the engine asked is one that is held open,
    // and an exception from the check is turned into a code too. Both returns of the lambda have
    // to be of type int, or its return type could not be deduced; hence the cast.
    return PerDevice(name, handle, [&](IScanner* e) {
        if (e->ScanRunning()) {
            scani_debug_msg("%s(): refused while a scan runs\n", name);
            return static_cast<int>(ERROR_ParameterInvalid);
        }
        return f(e);
    });
}

}  // namespace

extern "C" {

// Returns the number of devices found, or the error code negated, so that one int carries both:
// running out of memory (14) is returned as -14. The count is used only when the search itself
// returned 0.
int lld_find_devices(UINT8 platformType, UINT8 searchMask)
{
    scani_debug_msg("-->lld_find_devices(Version=%d.%d.%d%s)\n", kVersionMajor, kVersionMinor, kVersionBuild,
                    kVersionSuffix);
    int total = 0;
    int r;
    try {
        // The search settings go into the shared searchDev object before the search starts. A mask
        // of 3 passes true for both flags, a mask of 1 only for the first.
        searchDev.init(platformType, (searchMask & 1) != 0, (searchMask & 2) != 0);
        r = searchDev.SearchMFP(&total);
    } catch (...) {
        r = ERROR_NoEnoughMemory;
    }
    scani_debug_msg("<--lld_find_devices()\n");
    return r != 0 ? -r : total;
}

// Asks the same searchDev object that lld_find_devices searches with, so a search comes first.
// Errors are negated as there: a NULL list gives -20.
int lld_get_devices_list(tagDevice* list, UINT8 capacity)
{
    scani_debug_msg("-->lld_get_devices_list()\n");
    // Goes in as the room in the list and comes back as the number to return, which is why the
    // parameter is copied to a variable whose address can be passed.
    unsigned char count = capacity;
    int r;
    try {
        r = searchDev.getDevicesList(list, &count);
    } catch (...) {
        r = ERROR_NoEnoughMemory;
    }
    int ret = r != 0 ? -r : count;
    scani_debug_msg("<--lld_get_devices_list(%d)\n", ret);
    return ret;
}

// Creates the engine, opens it, records it in OpenHandles and only then gives it out. On each
// failure the engine is deleted and *handle is left as it was, so the caller must look at the
// result before using the handle.
UINT8 lld_open_device(tagDevice* device, DeviceHandle* handle)
{
    scani_debug_msg("-->lld_open_device(Version=%d.%d.%d%s)\n", kVersionMajor, kVersionMinor, kVersionBuild,
                    kVersionSuffix);
    if (device == nullptr || handle == nullptr) {
        scani_debug_msg("<--lld_open_device() with ERROR_NULL_Point\n");
        return static_cast<UINT8>(ERROR_NULL_Point);
    }
    // The precisions bound how far the two strings are read, even if a field is filled up without
    // a terminating 0.
    scani_debug_msg("lld_open_device(DeviceName=%.64s; DeviceAddr=%.256s; PlatformType=%d)\n", device->DeviceName,
                    device->DeviceAddr, device->PlatformType);
    IScanner* engine = nullptr;
    try {
        engine = ScannerFactory::Create(device->PlatformType);
    } catch (...) {
        engine = nullptr;
    }
    // A platform type that no engine serves ends here as well, and so gets the same code 14 as a
    // real shortage of memory.
    if (engine == nullptr) {
        scani_debug_msg("<--lld_open_device() NoEnoughMemory\n");
        return static_cast<UINT8>(ERROR_NoEnoughMemory);
    }
    int r;
    try {
        r = engine->Open(device);
    } catch (...) {
        r = ERROR_NoEnoughMemory;
    }
    if (r == 0) {
        // Recording can throw after the device is already open. The engine is then closed before
        // the common failure path below deletes it, and the result of that close is dropped in
        // favour of the memory error.
        try {
            OpenHandles::Add(engine);
        } catch (...) {
            // A handle the library does not know could never be used.
            Guarded([&] { return engine->Close(); });
            r = ERROR_NoEnoughMemory;
        }
    }
    if (r == 0)
        *handle = engine;
    else
        delete engine;
    scani_debug_msg("<--lld_open_device() ret=%d\n", r);
    return ToLldResult(r);
}

// The order is fixed: BeginClose shuts out new calls, Close ends the engine's work, Remove waits
// for calls already running, and only then is the engine deleted. Deleting before Remove would
// take the engine away from a read that is still in it.
UINT8 lld_close_device(DeviceHandle handle)
{
    scani_debug_msg("-->lld_close_device()\n");
    if (handle == nullptr) {
        scani_debug_msg("<--lld_close_device()\n");
        return static_cast<UINT8>(ERROR_NoConnet);
    }
    // A handle closed already (or never opened) is not touched; one that
    // another thread is closing is left to that thread.
    IScanner* engine = OpenHandles::BeginClose(handle);
    if (engine == nullptr) {
        scani_debug_msg("<--lld_close_device() handle not open\n");
        return static_cast<UINT8>(ERROR_NoConnet);
    }
    // Any result but busy goes on to the deletion below. If Close fails with another code, or
    // throws and so yields 14, the caller gets that code but the handle is gone all the same and
    // must not be used again.
    UINT8 r = Guarded([&] { return engine->Close(); });
    // An engine refuses to close from inside its own callback (the thread
    // that runs it cannot wait for itself): it stays open.
    if (r == static_cast<UINT8>(ScanDrv_STATUS_DEVICE_BUSY)) {
        // Without this the handle would stay in the closing state, and every later call on it, a
        // new close included, would be refused.
        OpenHandles::CloseRefused(engine);
        scani_debug_msg("<--lld_close_device() refused\n");
        return r;
    }
    // Calls that other threads began before the close end first.
    OpenHandles::Remove(engine);
    try {
        delete engine;
    } catch (...) {
    }
    scani_debug_msg("<--lld_close_device()\n");
    return r;
}

// The argument is checked before the handle, so a NULL param gives its own code even on a NULL
// handle. That code is 4 here, but 20 in lld_get_scan_param and lld_get_device_ability.
UINT8 lld_set_scan_param(DeviceHandle handle, ScanParameter* param)
{
    if (param == nullptr) {
        scani_debug_msg("<--lld_set_scan_param() with ERROR_ParameterInvalid\n");
        return static_cast<UINT8>(ERROR_ParameterInvalid);
    }
    return PerDevice("lld_set_scan_param", handle, [&](IScanner* e) { return e->SetScanParameter(param); });
}

UINT8 lld_get_scan_param(DeviceHandle handle, ScanParameter* param)
{
    if (param == nullptr) {
        scani_debug_msg("<--lld_get_scan_param() with ERROR_NULL_Point\n");
        return static_cast<UINT8>(ERROR_NULL_Point);
    }
    return PerDevice("lld_get_scan_param", handle, [&](IScanner* e) { return e->GetScanParameter(param); });
}

UINT8 lld_get_device_ability(DeviceHandle handle, ScannerAbility* ability)
{
    if (ability == nullptr) {
        scani_debug_msg("<--lld_get_device_ability() with ERROR_NULL_Point\n");
        return static_cast<UINT8>(ERROR_NULL_Point);
    }
    return PerDevice("lld_get_device_ability", handle, [&](IScanner* e) { return e->GetDeviceAbility(ability); });
}

UINT8 lld_start_scan(DeviceHandle handle)
{
    return PerDevice("lld_start_scan", handle, [](IScanner* e) { return e->StartScan(); });
}

// The end of a page and of the job are results of their own in the engine (241 and 242), but flags
// beside a return of 0 here. A page's last bytes can come together with its end: 241 with 10 bytes
// gives *got = 10 and *pageEnd = 1, so the caller has to use the bytes before it acts on the flag.
UINT8 lld_read_scan(DeviceHandle handle, UINT8* buffer, UINT32 size, UINT32* got, UINT8* pageEnd, UINT8* jobEnd)
{
    // Called in a tight loop by the front end: no log lines here. A handle
    // that is not open is answered as a NULL one: nothing is touched.
    OpenHandles::Call call(handle);
    if (call.Engine() == nullptr)
        return static_cast<UINT8>(ERROR_NoConnet);
    // The outputs are cleared only after this check and the one on the handle. From here on they
    // are always set, also when the size is refused or the engine fails.
    if (got == nullptr || pageEnd == nullptr || jobEnd == nullptr)
        return static_cast<UINT8>(ERROR_NULL_Point);
    *pageEnd = 0;
    *jobEnd = 0;
    *got = 0;
    // Nothing can be delivered into no room: a front end looping on a zero
    // size would otherwise spin without progress.
    if (size == 0)
        return static_cast<UINT8>(ERROR_ParameterInvalid);
    unsigned n = 0;
    int r;
    try {
        // The engine takes a signed size. 0x90000000 would turn negative, so it is cut to INT_MAX;
        // the caller learns from *got how much really came.
        int request = size > static_cast<UINT32>(INT_MAX) ? INT_MAX : static_cast<int>(size);
        r = call.Engine()->ReadScanData(buffer, request, &n);
    } catch (...) {
        r = ERROR_NoEnoughMemory;
    }
    *got = n;
    // The byte count has been passed on before the result is looked at, so an error can still
    // deliver data: 243 with 128 bytes returns 243 and *got = 128.
    if (r == ERROR_PageEnd) {
        *pageEnd = 1;
        return 0;
    }
    // The end of the job also ends its last page, so a caller that only watches pageEnd misses
    // nothing.
    if (r == ERROR_JobEnd) {
        *pageEnd = 1;
        *jobEnd = 1;
        return 0;
    }
    return ToLldResult(r);
}

UINT8 lld_cancel_scan(DeviceHandle handle)
{
    return PerDevice("lld_cancel_scan", handle, [](IScanner* e) { return e->AbortScan(); });
}

// An engine result of 6 (no documents) is an answer and not an error here: it becomes *status = 1
// with a return of 0. With any other nonzero result *status keeps what the caller had in it.
UINT8 lld_get_adf_status(DeviceHandle handle, UINT8* status)
{
    scani_debug_msg("-->lld_get_adf_status()\n");
    OpenHandles::Call call(handle);
    int r;
    if (call.Engine() == nullptr) {
        r = ERROR_NoConnet;
    } else if (status == nullptr) {
        r = ERROR_NULL_Point;
    } else {
        try {
            r = call.Engine()->GetADFStatus();
        } catch (...) {
            r = ERROR_NoEnoughMemory;
        }
        if (r == 0) {
            *status = 0;
        } else if (r == ScanDrv_STATUS_NO_DOCS) {
            *status = 1;
            r = 0;
        }
    }
    UINT8 ret = ToLldResult(r);
    scani_debug_msg("<--lld_get_adf_status(ret=%d,  *ADFstatus=%d)\n", ret, status != nullptr ? *status : 0);
    return ret;
}

// Takes no handle and reaches no engine; a running job is stopped with lld_cancel_scan.
UINT8 lld_end_scan(void)
{
    scani_debug_msg("-->lld_end_scan()\n");
    scani_debug_msg("<--lld_end_scan()\n");
    return 0;
}

UINT8 lld_get_last_error(void)
{
    scani_debug_msg("-->lld_get_last_error()\n");
    scani_debug_msg("<--lld_get_last_error()\n");
    return 0;
}

// NULL is refused before the handle is looked at, so a callback cannot be taken away through this
// function, only replaced.
UINT8 lld_set_callback_fun(DeviceHandle handle, pScanCallBackFun fun, void* user)
{
    if (fun == nullptr) {
        scani_debug_msg("<--lld_set_callback_fun() with error\n");
        return static_cast<UINT8>(ERROR_NULL_Point);
    }
    return PerDevice("lld_set_callback_fun", handle, [&](IScanner* e) { return e->SetScanCallBackFun(fun, user); });
}

// Here the handle is checked before the argument, the other way round from most functions with a
// pointer check: a NULL handle with a NULL path gives 1, not 20.
UINT8 lld_set_jpegtool_path(DeviceHandle handle, const char* path)
{
    scani_debug_msg("-->lld_set_jpegtool_path()\n");
    OpenHandles::Call call(handle);
    int r;
    if (call.Engine() == nullptr) {
        r = ERROR_NoConnet;
    } else if (path == nullptr) {
        r = ERROR_NULL_Point;
    } else {
        scani_debug_msg("lld_set_jpegtool_path(): jpegtoolPath=%s\n", path);
        struct stat st;
        // A path that does not exist is answered with 21 and never reaches the engine, so the
        // engine keeps the setting it had.
        if (stat(path, &st) != 0) {
            scani_debug_msg("lld_set_jpegtool_path(): jpeg_tool: %s is not found!\n", path);
            r = ERROR_OpenFileFail;
        } else {
            try {
                r = call.Engine()->SetJpegtoolPath(path);
            } catch (...) {
                r = ERROR_NoEnoughMemory;
            }
        }
    }
    UINT8 ret = ToLldResult(r);
    scani_debug_msg("<--lld_set_jpegtool_path(ret=%d)\n", ret);
    return ret;
}

UINT8 lld_reset_timeout(DeviceHandle handle)
{
    return PerDevice("lld_reset_timeout", handle, [](IScanner* e) { return e->ResetTimeOut(); });
}

UINT8 lld_lap_control(DeviceHandle handle, UINT8 on)
{
    return PerDevice("lld_lap_control", handle, [&](IScanner* e) { return e->LapControl(on); });
}

// In this function and the settings below, up to lld_get_device_info, pointers and lengths go to
// the engine as they are; only the handle is checked here.
UINT8 lld_set_serial_number(DeviceHandle handle, UINT8* serial, UINT16 length)
{
    return PerDevice("lld_set_serial_number", handle, [&](IScanner* e) { return e->SetSerialNumber(serial, length); });
}

UINT8 lld_get_serial_number(DeviceHandle handle, UINT8* serial, UINT16 length)
{
    return PerDevice("lld_get_serial_number", handle, [&](IScanner* e) { return e->GetSerialNumber(serial, length); });
}

UINT8 lld_set_sleep_mode(DeviceHandle handle, UINT16 a, UINT16 b, UINT16 c)
{
    return PerDevice("lld_set_sleep_mode", handle, [&](IScanner* e) { return e->SetSleepMode(a, b, c); });
}

UINT8 lld_get_sleep_mode(DeviceHandle handle, UINT16* a, UINT16* b, UINT16* c)
{
    return PerDevice("lld_get_sleep_mode", handle, [&](IScanner* e) { return e->GetSleepMode(a, b, c); });
}

UINT8 lld_set_language(DeviceHandle handle, UINT32 language)
{
    return PerDevice("lld_set_language", handle, [&](IScanner* e) { return e->SetLanguage(language); });
}

UINT8 lld_get_language(DeviceHandle handle, UINT32* language)
{
    return PerDevice("lld_get_language", handle, [&](IScanner* e) { return e->GetLanguage(language); });
}

UINT8 lld_check_version(DeviceHandle handle, UINT32* version)
{
    return PerDevice("lld_check_version", handle, [&](IScanner* e) { return e->CheckVersion(version); });
}

UINT8 lld_get_fw_version(DeviceHandle handle, UINT8* version, UINT16 length)
{
    return PerDevice("lld_get_fw_version", handle, [&](IScanner* e) { return e->GetFWVersion(version, length); });
}

// The engine's method names the two values in the opposite order, but a stays first and b second;
// do not swap them to match the name.
UINT8 lld_set_vid_pid(DeviceHandle handle, UINT16 a, UINT16 b)
{
    return PerDevice("lld_set_vid_pid", handle, [&](IScanner* e) { return e->SetPIDVID(a, b); });
}

UINT8 lld_get_vid_pid(DeviceHandle handle, UINT16* a, UINT16* b)
{
    return PerDevice("lld_get_vid_pid", handle, [&](IScanner* e) { return e->GetPIDVID(a, b); });
}

UINT8 lld_set_oem_name(DeviceHandle handle, UINT8* name, UINT16 length)
{
    return PerDevice("lld_set_oem_name", handle, [&](IScanner* e) { return e->SetOemName(name, length); });
}

UINT8 lld_get_oem_name(DeviceHandle handle, UINT8* name, UINT16 length)
{
    return PerDevice("lld_get_oem_name", handle, [&](IScanner* e) { return e->GetOemName(name, length); });
}

UINT8 lld_get_device_info(DeviceHandle handle, UINT32* a, UINT32* b)
{
    return PerDevice("lld_get_device_info", handle, [&](IScanner* e) { return e->GetDeviceInfo(a, b); });
}

UINT8 lld_set_device_time(DeviceHandle handle, deviceTime* time)
{
    if (time == nullptr) {
        scani_debug_msg("<--lld_set_device_time() with error\n");
        return static_cast<UINT8>(ERROR_NULL_Point);
    }
    // The lambda runs before PerDevice returns, so capturing the caller's pointer by reference is
    // enough.
    return PerDevice("lld_set_device_time", handle, [&](IScanner* e) {
        return e->SetTime(time->Year, time->Month, time->Day, time->Hour, time->Minute, time->Second);
    });
}

UINT8 lld_get_device_time(DeviceHandle handle, deviceTime* time)
{
    if (time == nullptr) {
        scani_debug_msg("<--lld_get_device_time() with error\n");
        return static_cast<UINT8>(ERROR_NULL_Point);
    }
    // The engine writes straight into the caller's fields, so they can be changed even when the
    // result is an error.
    return PerDevice("lld_get_device_time", handle, [&](IScanner* e) {
        return e->GetTime(&time->Year, &time->Month, &time->Day, &time->Hour, &time->Minute, &time->Second);
    });
}

// A count of 0 is refused here, so the engine is never asked for an empty transfer. Both argument
// checks come before those on the handle and on a running scan.
UINT8 lld_cmd_read(DeviceHandle handle, void* buffer, UINT32 count)
{
    if (buffer == nullptr) {
        scani_debug_msg("<--lld_cmd_read() with error\n");
        return static_cast<UINT8>(ERROR_NULL_Point);
    }
    if (count == 0) {
        scani_debug_msg("<--lld_cmd_read() with error(ReadCount <= 0)\n");
        return static_cast<UINT8>(ERROR_ParameterInvalid);
    }
    return RawAccess("lld_cmd_read", handle, [&](IScanner* e) { return e->RecieveData(buffer, count); });
}

UINT8 lld_cmd_write(DeviceHandle handle, void* buffer, UINT32 count)
{
    if (buffer == nullptr) {
        scani_debug_msg("<--lld_cmd_write() with error\n");
        return static_cast<UINT8>(ERROR_NULL_Point);
    }
    if (count == 0) {
        scani_debug_msg("<--lld_cmd_write() with error(WriteCount <= 0)\n");
        return static_cast<UINT8>(ERROR_ParameterInvalid);
    }
    return RawAccess("lld_cmd_write", handle, [&](IScanner* e) { return e->SendData(buffer, count); });
}

// Logging is first switched on with no path, so that the change itself is recorded in the default
// file even when the new level is 0 or the log was off. The requested level and path must be set
// last, or the first call would override them.
void lld_set_lldlog_lever(UINT8 level, char* path)
{
    scani_set_log_lever(1, nullptr);
    scani_debug_msg("<--lld_set_lldlog_lever(nLogLever=%d, LogPath=%s), \n", level, path != nullptr ? path : "NULL");
    scani_set_log_lever(level, path);
}

UINT32 lld_get_lld_version(void)
{
    scani_debug_msg("-->lld_get_lld_version()\n");
    scani_debug_msg("<--lld_get_lld_version(0x%08x)\n", LLD_VERSION_WORD);
    return LLD_VERSION_WORD;
}

// NULL leaves the stored path alone and returns 0 like a success.
int lld_set_lld_path(const char* path)
{
    if (path == nullptr) {
        scani_debug_msg("lld_set_lld_path(): lldpath==NULL\n");
        return 0;
    }
    // strncpy writes no terminator when it fills its limit; the cleared last byte provides it. A
    // path of 300 characters is kept as its first 255.
    memset(g_lld_path, 0, sizeof(g_lld_path));
    strncpy(g_lld_path, path, sizeof(g_lld_path) - 1);
    scani_debug_msg("lld_set_lld_path():%s\n", g_lld_path);
    return 0;
}

UINT8 lld_init_imgdata_process(void)
{
    scani_debug_msg("-->lld_init_imgdata_process() unsupport now<--\n");
    return static_cast<UINT8>(ERROR_Unsupport);
}

void lld_end_imgdata_process(void)
{
    scani_debug_msg("lld_end_imgdata_process() unsupport now\n");
}

}  // extern "C"

// Returns the library's own buffer, not a copy: the caller must not free it, and a later
// lld_set_lld_path changes the text it sees.
char* lld_get_lld_path()
{
    scani_debug_msg("lld_get_lld_path():%s\n", g_lld_path);
    return g_lld_path;
}
