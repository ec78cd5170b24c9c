// Result codes shared by the lld_ interface, the engines, the streams and the
// page pools. 0 is success; 241-243 steer the front end's read loop.
#pragma once

enum ScanResultCode : int {
    ERROR_None = 0,
    ERROR_NoConnet = 1,
    ERROR_DeviceFail = 2,
    ERROR_BadResponse = 3,
    ERROR_ParameterInvalid = 4,
    ScanDrv_STATUS_DEVICE_BUSY = 5,
    ScanDrv_STATUS_NO_DOCS = 6,
    ERROR_DevStatus7 = 7,
    ERROR_DevStatus8 = 8,
    ERROR_DevStatus9 = 9,
    ERROR_DevStatus10 = 10,
    ERROR_DevStatus11 = 11,
    ERROR_CreateFileFail = 12,
    ERROR_NoEnoughSpace = 13,
    ERROR_NoEnoughMemory = 14,
    ERROR_DeviceAbort = 15,
    ERROR_Abortscanjob = 16,
    ERROR_DevStatus19 = 19,
    ERROR_NULL_Point = 20,
    ERROR_OpenFileFail = 21,
    ERROR_MisPick = 22,
    ERROR_EOF = 23,
    ERROR_DevStatus24 = 24,
    ERROR_startMannalDuplexWait = 25,
    ERROR_DevStatus26 = 26,
    ERROR_DevStatus27 = 27,
    ERROR_DevStatus28 = 28,
    ERROR_DevStatus29 = 29,
    ERROR_WaitMoreData = 30,
    ERROR_Unsupport = 31,
    ERROR_ScaleFail = 32,
    ERROR_DevStatus33 = 33,
    ERROR_DevStatus34 = 34,
    ERROR_DevStatus35 = 35,
    ERROR_DevStatus37 = 37,
    ERROR_PageEnd = 0xF1,
    ERROR_JobEnd = 0xF2,
    ERROR_IMAGE_INFO = 0xF3,
    ERROR_DataNotReady = 255,
    ERROR_WaitNextPage = 0x102,
};

// The lld_ layer hands results to the front end as 8 bits; anything that
// does not fit (258 in particular) leaves as 255.
inline unsigned char ToLldResult(int code)
{
    if (code < 0 || code > 255)
        return static_cast<unsigned char>(ERROR_DataNotReady);
    return static_cast<unsigned char>(code);
}
