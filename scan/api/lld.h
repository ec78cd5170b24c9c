/* Public C interface of the scanner library libscanlld.so. */
#ifndef ZRL_LLD_H
#define ZRL_LLD_H

#include "ImgProcessParam.h"
#include "ScanRecords.h"
#include "tagDevice.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define LLD_API __attribute__((visibility("default")))
#else
#define LLD_API
#endif

typedef uint8_t UINT8;
typedef uint16_t UINT16;
typedef uint32_t UINT32;

/* Library version 1.0.84: major in bits 24-31, minor 16-23, build 0-15. */
#define LLD_VERSION_WORD 0x01000054u

LLD_API extern char g_lld_path[256];

/* Device search and opening. searchMask bit 0: USB, bit 1: network. */
LLD_API int lld_find_devices(UINT8 platformType, UINT8 searchMask);
LLD_API int lld_get_devices_list(tagDevice* list, UINT8 capacity);
LLD_API UINT8 lld_open_device(tagDevice* device, DeviceHandle* handle);
LLD_API UINT8 lld_close_device(DeviceHandle handle);

/* Scanning. */
LLD_API UINT8 lld_set_scan_param(DeviceHandle handle, ScanParameter* param);
LLD_API UINT8 lld_get_scan_param(DeviceHandle handle, ScanParameter* param);
LLD_API UINT8 lld_get_device_ability(DeviceHandle handle, ScannerAbility* ability);
LLD_API UINT8 lld_start_scan(DeviceHandle handle);
LLD_API UINT8 lld_read_scan(DeviceHandle handle, UINT8* buffer, UINT32 size, UINT32* got, UINT8* pageEnd,
                            UINT8* jobEnd);
LLD_API UINT8 lld_cancel_scan(DeviceHandle handle);
LLD_API UINT8 lld_get_adf_status(DeviceHandle handle, UINT8* status);
LLD_API UINT8 lld_end_scan(void);
LLD_API UINT8 lld_get_last_error(void);
LLD_API UINT8 lld_set_callback_fun(DeviceHandle handle, pScanCallBackFun fun, void* user);
LLD_API UINT8 lld_set_jpegtool_path(DeviceHandle handle, const char* path);

/* Device settings. */
LLD_API UINT8 lld_reset_timeout(DeviceHandle handle);
LLD_API UINT8 lld_lap_control(DeviceHandle handle, UINT8 on);
LLD_API UINT8 lld_set_serial_number(DeviceHandle handle, UINT8* serial, UINT16 length);
LLD_API UINT8 lld_get_serial_number(DeviceHandle handle, UINT8* serial, UINT16 length);
LLD_API UINT8 lld_set_sleep_mode(DeviceHandle handle, UINT16 a, UINT16 b, UINT16 c);
LLD_API UINT8 lld_get_sleep_mode(DeviceHandle handle, UINT16* a, UINT16* b, UINT16* c);
LLD_API UINT8 lld_set_language(DeviceHandle handle, UINT32 language);
LLD_API UINT8 lld_get_language(DeviceHandle handle, UINT32* language);
LLD_API UINT8 lld_check_version(DeviceHandle handle, UINT32* version);
LLD_API UINT8 lld_get_fw_version(DeviceHandle handle, UINT8* version, UINT16 length);
LLD_API UINT8 lld_set_vid_pid(DeviceHandle handle, UINT16 a, UINT16 b);
LLD_API UINT8 lld_get_vid_pid(DeviceHandle handle, UINT16* a, UINT16* b);
LLD_API UINT8 lld_set_oem_name(DeviceHandle handle, UINT8* name, UINT16 length);
LLD_API UINT8 lld_get_oem_name(DeviceHandle handle, UINT8* name, UINT16 length);
LLD_API UINT8 lld_get_device_info(DeviceHandle handle, UINT32* a, UINT32* b);
LLD_API UINT8 lld_set_device_time(DeviceHandle handle, deviceTime* time);
LLD_API UINT8 lld_get_device_time(DeviceHandle handle, deviceTime* time);

/* Raw device access: exact reads and writes. */
LLD_API UINT8 lld_cmd_read(DeviceHandle handle, void* buffer, UINT32 count);
LLD_API UINT8 lld_cmd_write(DeviceHandle handle, void* buffer, UINT32 count);

/* Library-wide settings. */
LLD_API void lld_set_lldlog_lever(UINT8 level, char* path);
LLD_API UINT32 lld_get_lld_version(void);
LLD_API int lld_set_lld_path(const char* path);
LLD_API UINT8 lld_init_imgdata_process(void);
LLD_API void lld_end_imgdata_process(void);

/* Image operations on an image the caller holds: `in` holds InHeight lines
 * of the input line size (inLength bytes), `out` must hold as many bytes;
 * `outLength` receives the result's size and `param` its geometry. */
LLD_API UINT8 lld_imgdata_process(ImgProcessParam* param, UINT8* out, UINT32* outLength, UINT8* in, UINT32 inLength);

#ifdef __cplusplus
}
/* Kept with C++ linkage: front ends look it up under its decorated name. */
LLD_API char* lld_get_lld_path();
#endif

#endif
