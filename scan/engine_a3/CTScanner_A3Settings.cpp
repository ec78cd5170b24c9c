#include "CTScanner_A3.h"

#include "ResultCodes.h"
#include "ScanLog.h"

#include <cstring>

// Device settings are not part of this engine yet: the operations refuse
// with 31 and send nothing.
int CTScanner_A3::ResetTimeOut() { return ERROR_Unsupport; }
int CTScanner_A3::LapControl(unsigned char) { return ERROR_Unsupport; }
int CTScanner_A3::SetSerialNumber(unsigned char*, unsigned short) { return ERROR_Unsupport; }
int CTScanner_A3::GetSerialNumber(unsigned char*, unsigned short) { return ERROR_Unsupport; }
int CTScanner_A3::SetSleepMode(unsigned short, unsigned short, unsigned short) { return ERROR_Unsupport; }
int CTScanner_A3::GetSleepMode(unsigned short*, unsigned short*, unsigned short*) { return ERROR_Unsupport; }
int CTScanner_A3::SetLanguage(unsigned int) { return ERROR_Unsupport; }
int CTScanner_A3::GetLanguage(unsigned int*) { return ERROR_Unsupport; }
int CTScanner_A3::CheckVersion(unsigned int*) { return ERROR_Unsupport; }
int CTScanner_A3::GetFWVersion(unsigned char*, unsigned short) { return ERROR_Unsupport; }
int CTScanner_A3::SetPIDVID(unsigned short, unsigned short) { return ERROR_Unsupport; }
int CTScanner_A3::GetPIDVID(unsigned short*, unsigned short*) { return ERROR_Unsupport; }
int CTScanner_A3::SetOemName(unsigned char*, unsigned short) { return ERROR_Unsupport; }
int CTScanner_A3::GetOemName(unsigned char*, unsigned short) { return ERROR_Unsupport; }
int CTScanner_A3::GetDeviceInfo(unsigned int*, unsigned int*) { return ERROR_Unsupport; }
int CTScanner_A3::SetTime(unsigned short, unsigned char, unsigned char, unsigned char, unsigned char, unsigned char)
{
    return ERROR_Unsupport;
}
int CTScanner_A3::GetTime(unsigned short*, unsigned char*, unsigned char*, unsigned char*, unsigned char*,
                          unsigned char*)
{
    return ERROR_Unsupport;
}
int CTScanner_A3::SetScanCallBackFun(pScanCallBackFun, void*) { return ERROR_Unsupport; }
int CTScanner_A3::GetDeviceAbility(tagScannerAbility*) { return ERROR_Unsupport; }
int CTScanner_A3::cmdResetXmitBuffers() { return ERROR_Unsupport; }
