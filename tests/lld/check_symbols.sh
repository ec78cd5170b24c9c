#!/bin/sh
# The library exports exactly the lld_ functions, g_lld_path and the
# C++-linkage lld_get_lld_path, and gA3UnlockTick, the time of the last A3
# unlock (a signed 64-bit count of wall-clock seconds).
set -eu
lib=$1
expected="_Z16lld_get_lld_pathv
gA3UnlockTick
g_lld_path
lld_cancel_scan
lld_check_version
lld_close_device
lld_cmd_read
lld_cmd_write
lld_end_imgdata_process
lld_end_scan
lld_find_devices
lld_get_adf_status
lld_get_device_ability
lld_get_device_info
lld_get_device_time
lld_get_devices_list
lld_get_fw_version
lld_get_language
lld_get_last_error
lld_get_lld_version
lld_get_oem_name
lld_get_scan_param
lld_get_serial_number
lld_get_sleep_mode
lld_get_vid_pid
lld_imgdata_process
lld_init_imgdata_process
lld_lap_control
lld_open_device
lld_read_scan
lld_reset_timeout
lld_set_callback_fun
lld_set_device_time
lld_set_jpegtool_path
lld_set_language
lld_set_lld_path
lld_set_lldlog_lever
lld_set_oem_name
lld_set_scan_param
lld_set_serial_number
lld_set_sleep_mode
lld_set_vid_pid
lld_start_scan"
actual=$(nm -D --defined-only "$lib" | awk '{print $3}' | LC_ALL=C sort)
if [ "$actual" != "$expected" ]; then
  echo "exported symbols differ:" >&2
  printf '%s\n' "$expected" > /tmp/expected.$$
  printf '%s\n' "$actual" | diff /tmp/expected.$$ - >&2 || true
  rm -f /tmp/expected.$$
  exit 1
fi
[ "$(c++filt _Z16lld_get_lld_pathv)" = "lld_get_lld_path()" ]
# gA3UnlockTick: an 8-byte data object.
tick=$(nm -D -S --defined-only "$lib" | awk '$4 == "gA3UnlockTick" {print $2 " " $3}')
case "$tick" in
  "0000000000000008 B"|"0000000000000008 D") ;;
  *) echo "gA3UnlockTick is not an exported 8-byte object: '$tick'" >&2; exit 1 ;;
esac
echo "exports ok"
