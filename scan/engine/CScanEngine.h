// The frame shared by the standard scan engines: engine state and the
// job's first-error rule, the scan and data-adjust threads, the two page
// pools between them, the front end's page reading (ReadScanData), cancel,
// the ADF status wait, and the device-setting operations they do not
// support. Each engine adds its parameters, its scan thread body and its
// data path.
#pragma once

#include "CDataPoolFile.h"
#include "CScanProtocol.h"
#include "IScanner.h"
#include "ScanRecords.h"
#include "ScanTiming.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

// Process-wide flags set at every job start by the standard engines.
extern std::atomic<bool> g_bTolva;
extern std::atomic<bool> g_bSelvoA3;
extern std::atomic<bool> g_bAutoDuplex;
extern std::atomic<bool> g_bTolvaAutoDuplex;
extern std::atomic<bool> g_bAutoDuplexSaveFile;

class CScanEngine : public IScanner, public CScanProtocol {
public:
    // Engine states.
    enum State { State_Open = 0, State_Start = 1, State_Scanning = 2, State_Pause = 3, State_Stop = 4, State_Close = 5 };

    CScanEngine();
    ~CScanEngine() override;

    // Replaces the waits and time-outs (tests).
    void SetTiming(const ScanTiming& timing);
    const ScanTiming& Timing() const { return m_timing; }

    int GetScanParameter(tagScanParameter* param) override;
    int StartScan() override;
    int AbortScan() override;
    int ReadScanData(unsigned char* buffer, int size, unsigned* read) override;
    int CancelScan() override;
    int GetNextPushStatus() override;
    int GetADFStatus() override;

    // Device-setting operations: not supported by the standard engines.
    int ResetTimeOut() override;
    int LapControl(unsigned char on) override;
    int SetSerialNumber(unsigned char* serial, unsigned short length) override;
    int GetSerialNumber(unsigned char* serial, unsigned short length) override;
    int SetSleepMode(unsigned short, unsigned short, unsigned short) override;
    int GetSleepMode(unsigned short*, unsigned short*, unsigned short*) override;
    int SetLanguage(unsigned int language) override;
    int GetLanguage(unsigned int* language) override;
    int CheckVersion(unsigned int* version) override;
    int GetFWVersion(unsigned char* version, unsigned short length) override;
    int SetPIDVID(unsigned short, unsigned short) override;
    int GetPIDVID(unsigned short*, unsigned short*) override;
    int SetOemName(unsigned char* name, unsigned short length) override;
    int GetOemName(unsigned char* name, unsigned short length) override;
    int GetDeviceInfo(unsigned int*, unsigned int*) override;
    int SetTime(unsigned short year, unsigned char month, unsigned char day, unsigned char hour,
                unsigned char minute, unsigned char second) override;
    int GetTime(unsigned short* year, unsigned char* month, unsigned char* day, unsigned char* hour,
                unsigned char* minute, unsigned char* second) override;

    int SendData(void* data, unsigned int length) override;
    int RecieveData(void* data, unsigned int length) override;
    int SetScanCallBackFun(pScanCallBackFun fun, void* user) override;
    int SetJpegtoolPath(const char* path) override;

    // Thread bodies.
    virtual int Scan() = 0;
    virtual int DataAdj() = 0;

    // Read-only views for tests and diagnostics.
    int GetState() const { return m_state.load(); }
    unsigned GetPageNum() const { return m_PageNum.load(); }
    unsigned GetReadPages() const { return m_ReadPages.load(); }

protected:
    // Device ADF query while no job runs (engine-specific).
    virtual int Dev_GetADFStatus() = 0;
    // True while the device waits for the user to turn the stack and the
    // front end has read every page (GetADFStatus then answers 25).
    virtual bool ManualDuplexWaitPending() const { return false; }

    // Starts the data-adjust thread unless it exists; false when it cannot
    // be created.
    bool StartDataAdjThread();
    // Waits for both threads to end (never from one of them).
    void JoinThreads();
    // The engine's sleep.
    void Pause(unsigned int ms) const;
    // One poll interval of waiting for progress on a pool; it ends early
    // when the pool's writer reports progress (Notify...).
    void WaitAppPool() const;
    void WaitDevicePool() const;
    static void NotifyAppPool();
    static void NotifyDevicePool();
    uint64_t Now() const;
    // Sends e_CancelScanJob once per job when the caller asked to cancel.
    void CancelCheck();
    // Records a data-path failure (13, 14, 21): it is kept for the rest of
    // the job and the job is cancelled.
    void DataPathFailure(int code);
    // Waits on the application pool after a page end until the next page,
    // the job end or an error; returns 242 at the job end, else 241.
    int WaitAfterPageEnd(int size, bool logTimes);

    ScanTiming m_timing;
    std::atomic<int> m_state{State_Close};
    std::atomic<bool> m_bCancel{false};
    std::atomic<bool> m_bCancelSent{false};
    std::atomic<bool> m_bCancelAccepted{false};
    // Set by data-path failures: a later successful chunk does not clear
    // the recorded error.
    std::atomic<bool> m_bDataPathFailed{false};

    CDataPoolFile m_DataPoolToTwain;
    CDataPoolFile m_DataPoolFormMFP;

    std::thread m_hThread;
    std::thread m_hDataAdjThread;

    // The external JPEG-to-BMP tool; the front end may name it while a job
    // runs, so both are guarded by m_toolMutex.
    bool m_bJpegTool = false;
    char m_szJpegToolPath[1024] = {0};
    std::mutex m_toolMutex;

    tagScanParameter m_ScanParameter{};
    std::atomic<unsigned> m_nADFStatus{3};
    std::atomic<unsigned> m_PageNum{0};
    std::atomic<unsigned> m_ReadPages{0};
    std::atomic<unsigned> m_nDevPageNum{0};
    std::atomic<int> m_nAppLineBytes{0};
    int m_nGetCount = 0;
    int m_nNotReadyCount = 0;

    pScanCallBackFun m_ScanCallBackFun = nullptr;
    void* m_pCallBackUser = nullptr;

private:
    static void ScanThread(CScanEngine* engine);
    static void DataAdjThread(CScanEngine* engine);
};
