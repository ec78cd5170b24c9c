// The job frame every scan engine repeats, whatever its message protocol:
// engine state, the cancel request and the job's first-error rule, the scan
// and data-adjust threads, the device-side and application-side page pools
// between them, the front end's page reading (ReadScanData), cancelling,
// the ADF status wait of a running job, and the waits of the data-adjust
// thread on the device-side pool. An engine adds its protocol, its
// parameters, its scan thread body and its data path.
//
// The job's error lives in the engine's protocol layer; the engine gives the
// frame access to it through RecordError/SetLastError/GetLastError.
#pragma once

#include "CDataPoolFile.h"
#include "CPageReader.h"
#include "CScanCallback.h"
#include "IScanner.h"
#include "ScanRecords.h"
#include "ScanTiming.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

class CScanJobFrame : public IScanner {
public:
    // Engine states.
    enum State {
        State_Open = 0,
        State_Start = 1,
        State_Scanning = 2,
        State_Pause = 3,
        State_Stop = 4,
        State_Close = 5
    };

    CScanJobFrame();
    ~CScanJobFrame() override;

    // Replaces the clock and the time-outs (tests); empty clock members are
    // the system's.
    virtual void SetTiming(const ScanTiming& timing);
    const ScanTiming& Timing() const { return m_timing; }
    const ScanClock& Clock() const { return m_timing.clock; }

    // The job's recorded error (kept by the engine's protocol layer).
    // RecordError stores code only while none is recorded.
    virtual bool RecordError(int code) = 0;
    virtual void SetLastError(int code) = 0;
    virtual int GetLastError() const = 0;

    int GetScanParameter(tagScanParameter* param) override;
    int StartScan() override;
    int AbortScan() override;
    int ReadScanData(unsigned char* buffer, int size, unsigned* read) override;
    int CancelScan() override;
    int GetNextPushStatus() override;
    int GetADFStatus() override;

    // Device-setting operations: not supported unless an engine adds them.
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
    int SetTime(unsigned short year, unsigned char month, unsigned char day, unsigned char hour, unsigned char minute,
                unsigned char second) override;
    int GetTime(unsigned short* year, unsigned char* month, unsigned char* day, unsigned char* hour,
                unsigned char* minute, unsigned char* second) override;

    int SetScanCallBackFun(pScanCallBackFun fun, void* user) override;
    int SetJpegtoolPath(const char* path) override;
    bool ScanRunning() const override { return m_bScanThreadRunning.load(); }

    // Thread bodies.
    virtual int Scan() = 0;
    virtual int DataAdj() = 0;

    // Read-only views for tests and diagnostics.
    int GetState() const { return m_state.load(); }
    unsigned GetPageNum() const { return m_PageNum.load(); }
    unsigned GetReadPages() const { return m_ReadPages.load(); }

protected:
    // The rules and log texts of the front end's page reading.
    virtual const CPageReader::Policy& ReadingPolicy() const;
    // Device ADF query while no job runs (engine-specific).
    virtual int Dev_GetADFStatus() = 0;
    // True while the device waits for the user to turn the stack and the
    // front end has read every page (GetADFStatus then answers 25).
    virtual bool ManualDuplexWaitPending() const { return false; }
    // True while the device waits for the user (the data-adjust deadline
    // does not run meanwhile).
    virtual bool DeviceWaitsForUser() const { return false; }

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
    // Records a failure that ends the job on the engine's side (of the
    // data path: 13, 14, 21; a manual-duplex wait past its limit: 5): it is
    // kept for the rest of the job and the job is cancelled.
    void DataPathFailure(int code);
    // True once the job is stopped or has an error: the threads' loops end.
    bool JobStopped() const;
    // True once the data-adjust thread must end at once: the engine was
    // stopped or closed, the job cancelled, the data path failed, or the
    // handle is being closed. An error of the device alone does not end it
    // before the pages the device completed are delivered.
    bool DataPathMustStop() const;
    // The handle is being closed: nobody reads the job's pages any more, so
    // the data-adjust thread stops at its next step whatever the device's
    // state (the pages it has not made yet are never made).
    void StopDataPath();
    // True while the data-adjust thread may still deliver pages of what the
    // device sent (the front end reads them before the job's error).
    bool StillDelivering() const;
    // True once the scan thread has put everything of the device's job into
    // the device-side pool (engines that know it say so).
    virtual bool DeviceJobEnded() const { return false; }
    // True once the job's threads have finished their work (the scan thread,
    // and the data-adjust thread when it was started).
    bool JobOver() const;

    // Waits of the data-adjust thread on the device-side pool.
    enum class ChunkWait {
        Record,   // a chunk record is ready to be read
        PageEnd,  // the page ended with no more data (Get of length 0 takes the end)
        Stop,     // the job ended, failed or was stopped: leave the main loop
    };
    // Waits for the next chunk record. While the front end has read exactly
    // one page the wait has a deadline; when it passes, the later pages are
    // lost and a lost connection (1) is recorded. passes counts the polls of
    // the whole job (it paces the log lines).
    ChunkWait WaitForChunk(int& passes);
    // Reads a chunk's payload from the device-side pool, waiting for the
    // part not yet written; the result of the last Get (241 at the page's
    // end).
    int ReadPayload(unsigned char* buffer, uint32_t bytes, unsigned* nRead);
    // After a page's end: waits for the device's next page. True when the
    // job ended (no more pages), false to go on.
    bool WaitNextDevicePage(int& passes);

    // The engine's class name in the data-adjust thread's log lines.
    const char* m_logName = "CTScanner";

    ScanTiming m_timing;
    std::atomic<int> m_state{State_Close};
    std::atomic<bool> m_bCancel{false};
    std::atomic<bool> m_bCancelSent{false};
    std::atomic<bool> m_bCancelAccepted{false};
    // Set by data-path failures: a later successful chunk does not clear
    // the recorded error.
    std::atomic<bool> m_bDataPathFailed{false};
    // The last parameters handed to SetScanParameter were accepted; a job
    // is started only then.
    std::atomic<bool> m_bParamAccepted{false};
    // Progress of the job's threads (JobOver).
    std::atomic<bool> m_bScanThreadDone{false};
    // From the start of the scan thread until its end (ScanRunning).
    std::atomic<bool> m_bScanThreadRunning{false};
    std::atomic<bool> m_bDataAdjStarted{false};
    std::atomic<bool> m_bDataAdjDone{false};
    // The data-adjust thread may still begin pages for the front end; it
    // clears this once every page it made is in the application-side pool,
    // before it ends the pool's job.
    std::atomic<bool> m_bDelivering{false};
    // Set by StopDataPath; a new job clears it.
    std::atomic<bool> m_bClosing{false};

    CDataPoolFile m_DataPoolToTwain;
    CDataPoolFile m_DataPoolFormMFP;

    std::thread m_hThread;
    std::thread m_hDataAdjThread;
    // The ids of the running scan and data-adjust threads, set by each
    // thread itself and cleared at its end: a handle is written by the
    // thread that starts the other one, and the scan thread may already run
    // the front end's callback (which may call Close) before StartScan has
    // stored its handle.
    std::atomic<std::thread::id> m_scanThreadId{};
    std::atomic<std::thread::id> m_dataAdjThreadId{};
    bool OnScanThread() const { return m_scanThreadId.load() == std::this_thread::get_id(); }
    bool OnDataAdjThread() const { return m_dataAdjThreadId.load() == std::this_thread::get_id(); }

    // The external JPEG-to-BMP tool; the front end may name it while a job
    // runs, so both are guarded by m_toolMutex.
    bool m_bJpegTool = false;
    char m_szJpegToolPath[1024] = {0};
    mutable std::mutex m_toolMutex;
    // The tool's path, or an empty string when none is named.
    std::string JpegToolPath() const;

    tagScanParameter m_ScanParameter{};
    std::atomic<unsigned> m_nADFStatus{3};
    std::atomic<unsigned> m_PageNum{0};
    std::atomic<unsigned> m_ReadPages{0};
    std::atomic<unsigned> m_nDevPageNum{0};
    std::atomic<int> m_nAppLineBytes{0};
    int m_nGetCount = 0;
    int m_nNotReadyCount = 0;
    CPageReader::Gate m_readGate;  // one reader at a time

    CScanCallback m_callback;  // the front end's scan callback

private:
    static void ScanThread(CScanJobFrame* engine);
    static void DataAdjThread(CScanJobFrame* engine);
};
