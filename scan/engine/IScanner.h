// The engine interface behind every DeviceHandle. Each engine overrides all
// operations; results are the library's result codes.
#pragma once

#include "ScanRecords.h"
#include "tagDevice.h"

class IScanner {
public:
    IScanner() = default;
    virtual ~IScanner() = default;

    virtual int Open(tagDevice* dev) = 0;
    virtual int Close() = 0;
    virtual int LockScanner() = 0;
    virtual int UnlockScanner() = 0;
    virtual int SetScanParameter(int resX, int resY, int colorMode, unsigned startX, unsigned startY, unsigned endX,
                                 unsigned endY, int, int scanSrc) = 0;
    virtual int GetScanParameter(unsigned* pixelsPerLine, unsigned* totalLines) = 0;
    virtual int SetScanParameter(tagScanParameter* param) = 0;
    virtual int GetScanParameter(tagScanParameter* param) = 0;
    virtual int GetDeviceAbility(tagScannerAbility* ability) = 0;
    virtual int StartScan() = 0;
    virtual int AbortScan() = 0;
    virtual int ReadScanData(unsigned char* buffer, int size, unsigned* read) = 0;
    virtual int CancelScan() = 0;
    virtual int GetNextPushStatus() = 0;
    virtual int GetADFStatus() = 0;
    virtual int ResetTimeOut() = 0;
    virtual int LapControl(unsigned char on) = 0;
    virtual int SetSerialNumber(unsigned char* serial, unsigned short length) = 0;
    virtual int GetSerialNumber(unsigned char* serial, unsigned short length) = 0;
    virtual int SetSleepMode(unsigned short, unsigned short, unsigned short) = 0;
    virtual int GetSleepMode(unsigned short*, unsigned short*, unsigned short*) = 0;
    virtual int SetLanguage(unsigned int language) = 0;
    virtual int GetLanguage(unsigned int* language) = 0;
    virtual int CheckVersion(unsigned int* version) = 0;
    virtual int GetFWVersion(unsigned char* version, unsigned short length) = 0;
    virtual int SetPIDVID(unsigned short, unsigned short) = 0;
    virtual int GetPIDVID(unsigned short*, unsigned short*) = 0;
    virtual int SetOemName(unsigned char* name, unsigned short length) = 0;
    virtual int GetOemName(unsigned char* name, unsigned short length) = 0;
    virtual int GetDeviceInfo(unsigned int*, unsigned int*) = 0;
    virtual int SetTime(unsigned short year, unsigned char month, unsigned char day, unsigned char hour,
                        unsigned char minute, unsigned char second) = 0;
    virtual int GetTime(unsigned short* year, unsigned char* month, unsigned char* day, unsigned char* hour,
                        unsigned char* minute, unsigned char* second) = 0;
    virtual int SendData(void* data, unsigned int length) = 0;
    virtual int RecieveData(void* data, unsigned int length) = 0;
    virtual int SetScanCallBackFun(pScanCallBackFun fun, void* user) = 0;
    virtual int SetJpegtoolPath(const char* path) = 0;
    // True while a scan job uses the device's connection, from its start to
    // the end of its scan thread: bytes sent or read outside the job then
    // would be taken out of the job's stream or put into it.
    virtual bool ScanRunning() const { return false; }

    IScanner(const IScanner&) = delete;
    IScanner& operator=(const IScanner&) = delete;
};
