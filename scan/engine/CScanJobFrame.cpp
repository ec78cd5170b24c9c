/*
 * Runs a scan job on a scan thread and a delivery thread, and serves the application's reads from
 * another thread. The scan thread fills m_DataPoolFormMFP, the delivery side takes chunk records
 * and payloads out of it, and reads draw on m_DataPoolToTwain through CPageReader. The threads
 * share the job state, stop flags, page counters and last error; flags are stored before the pool
 * events are notified, so a woken waiter finds the new values. A job needs accepted parameters and
 * State_Open before StartScan, and both threads must have ended before the object goes away.
 */
#include "CScanJobFrame.h"

#include "CPageReader.h"
#include "CPoolEvent.h"
#include "ScanChunkRecord.h"

#include "ResultCodes.h"
#include "ScanLog.h"
#include "ScanUtil.h"

#include <cstring>
#include <system_error>

CScanJobFrame::CScanJobFrame()
{
    CScanJobFrame::SetTiming(ScanTiming());
}

// The join only waits and sends no stop signal, so destruction lasts until both thread loops have
// ended.
CScanJobFrame::~CScanJobFrame()
{
    JoinThreads();
}

// Both pool clocks are built from the filled copy in m_timing, not from the caller's argument, so
// Pause, Now and the pools work from the same time source.
void CScanJobFrame::SetTiming(const ScanTiming& timing)
{
    m_timing = timing;
    m_timing.clock = timing.clock.Filled();
    // The pools' waits end early when the other side reports progress.
    m_DataPoolFormMFP.SetClock(CPoolEvent::DeviceSideClock(m_timing.clock));
    m_DataPoolToTwain.SetClock(CPoolEvent::AppSideClock(m_timing.clock));
}

void CScanJobFrame::Pause(unsigned int ms) const
{
    m_timing.clock.sleep(ms);
}

// Returns nothing about why the wait ended, so callers loop and test their own condition again.
void CScanJobFrame::WaitAppPool() const
{
    CPoolEvent::AppSide().Wait(m_timing.pollMs);
}

void CScanJobFrame::WaitDevicePool() const
{
    CPoolEvent::DeviceSide().Wait(m_timing.pollMs);
}

void CScanJobFrame::NotifyAppPool()
{
    CPoolEvent::AppSide().Notify();
}

void CScanJobFrame::NotifyDevicePool()
{
    CPoolEvent::DeviceSide().Notify();
}

uint64_t CScanJobFrame::Now() const
{
    return m_timing.clock.tickMs();
}

// The order at the end matters: the running flag is cleared before the done flag is set, and the
// notification comes last, so a waiter it wakes already sees JobOver's input. The thread id is
// stored for the time of Scan(), which lets calls made from inside it be recognised.
void CScanJobFrame::ScanThread(CScanJobFrame* engine)
{
    if (engine == nullptr)
        return;
    engine->m_scanThreadId.store(std::this_thread::get_id());
    engine->Scan();
    engine->m_scanThreadId.store(std::thread::id());
    engine->m_bScanThreadRunning.store(false);
    engine->m_bScanThreadDone.store(true);
    NotifyAppPool();
}

void CScanJobFrame::DataAdjThread(CScanJobFrame* engine)
{
    if (engine == nullptr)
        return;
    engine->m_dataAdjThreadId.store(std::this_thread::get_id());
    engine->DataAdj();
    engine->m_dataAdjThreadId.store(std::thread::id());
    // Cleared only after DataAdj() has returned, when this thread adds no more pages.
    // StillDelivering relies on that to treat the page count as final.
    engine->m_bDelivering.store(false);
    engine->m_bDataAdjDone.store(true);
    NotifyAppPool();
}

// A job without a delivery thread is over as soon as the scan thread is done. Once delivery has
// started, its done flag is needed too, because pages may still be on their way after the device
// has finished.
bool CScanJobFrame::JobOver() const
{
    return m_bScanThreadDone.load() && (!m_bDataAdjStarted.load() || m_bDataAdjDone.load());
}

bool CScanJobFrame::StartDataAdjThread()
{
    // A thread that has finished but is not yet joined still counts as started. Assigning a new
    // std::thread over a joinable one would terminate the process.
    if (m_hDataAdjThread.joinable())
        return true;
    try {
        // Both flags are set before the thread exists. Set afterwards, they could overwrite what a
        // short-lived thread had already cleared, and JobOver could briefly take the job for
        // finished.
        m_bDataAdjStarted.store(true);
        m_bDelivering.store(true);
        m_hDataAdjThread = std::thread(DataAdjThread, this);
    } catch (const std::system_error&) {
        // Undone on failure, or JobOver would wait for a done flag that no thread will set.
        m_bDataAdjStarted.store(false);
        m_bDelivering.store(false);
        return false;
    }
    return true;
}

void CScanJobFrame::JoinThreads()
{
    // A thread cannot join itself, so a call from one of the two workers skips its own handle and
    // leaves it joinable for a later call from elsewhere.
    if (m_hThread.joinable() && m_hThread.get_id() != std::this_thread::get_id())
        m_hThread.join();
    if (m_hDataAdjThread.joinable() && m_hDataAdjThread.get_id() != std::this_thread::get_id())
        m_hDataAdjThread.join();
}

// Ends the whole job for a fault in the delivery path. The code is stored before CancelScan wakes
// the waiters, so they find this reason and not the general cancel code.
void CScanJobFrame::DataPathFailure(int code)
{
    m_bDataPathFailed.store(true);
    SetLastError(code);
    CancelScan();
    // CancelScan keeps a recorded error; make sure it is this one.
    SetLastError(code);
}

int CScanJobFrame::GetScanParameter(tagScanParameter* param)
{
    if (param == nullptr)
        return ERROR_NULL_Point;
    // Copies the whole structure byte for byte, so the caller's buffer must hold a complete
    // tagScanParameter.
    memcpy(param, &m_ScanParameter, sizeof(m_ScanParameter));
    return ERROR_None;
}

int CScanJobFrame::StartScan()
{
    int state = m_state.load();
    scani_debug_msg("CTScaner::StartScan, m_state: %d\n", state);
    // No second job (reads after the job's end report that end again).
    if (state == State_Start || state == State_Scanning)
        return ERROR_None;
    if (state != State_Open) {
        SetLastError(ERROR_ParameterInvalid);
        return ERROR_ParameterInvalid;
    }
    // Without accepted parameters the device would run a job whose pages
    // nobody can deliver.
    if (!m_bParamAccepted.load()) {
        scani_debug_msg("%s::StartScan: no accepted scan parameters\n", m_logName);
        return ERROR_ParameterInvalid;
    }
    // The state and flags are reset before the thread is created, since the new thread may read
    // them at once: a cancel or closing flag left from the last job would stop this one. The
    // running flag is set here because the thread itself clears it at its end.
    m_state.store(State_Start);
    m_bCancel.store(false);
    m_bScanThreadDone.store(false);
    m_bClosing.store(false);
    m_bDataAdjStarted.store(false);
    m_bDataAdjDone.store(false);
    m_bScanThreadRunning.store(true);
    try {
        m_hThread = std::thread(ScanThread, this);
    } catch (const std::system_error&) {
        m_bScanThreadRunning.store(false);
        scani_debug_msg("CTScanner::StartScan  State_Stop NULL == m_hThread\n");
        m_state.store(State_Stop);
        SetLastError(ERROR_NoEnoughMemory);
        return ERROR_ParameterInvalid;
    }
    return ERROR_None;
}

int CScanJobFrame::AbortScan()
{
    CancelScan();
    return ERROR_None;
}

// Marks the job as stopped and wakes both sides, but does not join the threads; they end when they
// next check the state. May be called from any thread, including the workers.
int CScanJobFrame::CancelScan()
{
    // While the job has not started, this polls for the state to leave State_Open, then cancels
    // whether it did or not. With 10 steps of 50 ms, for example, the delay would be about 500 ms
    // at most.
    if (m_state.load() == State_Open) {
        scani_debug_msg("CTScanner::CancelScan  wait scan start\n");
        for (unsigned i = 0; i < m_timing.cancelWaitSteps && m_state.load() == State_Open; ++i)
            Pause(m_timing.pollMs);
        scani_debug_msg("CTScanner::CancelScan  wait scan end\n");
    }
    // The cancel's result is stored before the stopped state: a reader on
    // another thread that sees the stop also sees why.
    m_bCancel.store(true);
    RecordError(ERROR_Abortscanjob);
    m_state.store(State_Stop);
    scani_debug_msg("CTScanner::CancelScan  State_Stop");
    // Both events are needed: the delivery side may sleep on the device pool while a reader sleeps
    // on the application pool.
    NotifyDevicePool();
    NotifyAppPool();
    return ERROR_None;
}

namespace {

// Entries are matched to the policy's fields by position, so inserting or swapping one shifts the
// meaning of those after it.
const CPageReader::Policy kReading = {
    false,  // cancelAnswersAtOnce
    true,   // pageEndWaitsForNextPage
    false,  // pageEndWaitStopsOnCancel
    false,  // poolFailuresAnswered
    true,   // infoRestartsCounts
    false,  // notReadyLogFirst
    {
        "CTScanner",
        nullptr,
        "\nA unexpect error occur in ReadScanData() !!!!!! m_nLastError = %d.\n",
        "\nReadScan  return m_nLastError, m_nLastError= %d.\n",
        "ERROR EOF!! AP require mora data than pool's data size .\n",
        "ERROR EOF!! No pool's data  .\n",
        "CTScanner::ReadScanData  : send image info.\n",
        "CTScanner::ReadScanData  : buffer of read data is no enough.\n",
        "CTScanner::ReadScanData : w=%d, h=%d, bpp=%d,res=%d, datatype=%d\n",
        "ReadScanData: data not ready (nRead=%d, ret =%d)>>>\n",
        "ReadScanData:Get()datalen=%d, rec times=%d<<<\n",
        "CTScanner::ReadScanData:  scanning occur error=%d.\n",
        "ReadScanData:WaitForDateLen(error=%d,times=%d) <<<\n",
        "ReadScanData:WaitForDateLen2(error=%d)<<<\n",
        nullptr,
        nullptr,
        nullptr,
    },
};

}  // namespace

const CPageReader::Policy& CScanJobFrame::ReadingPolicy() const
{
    return kReading;
}

int CScanJobFrame::ReadScanData(unsigned char* buffer, int size, unsigned* read)
{
    // The front end's callback runs on the scan thread: a read from there
    // would wait for the reader that waits for this very thread.
    if (OnScanThread() || OnDataAdjThread()) {
        // The count is zeroed so that a refused caller does not take an old value for fresh data.
        if (read != nullptr)
            *read = 0;
        scani_debug_msg("%s::ReadScanData: refused on the engine's own thread\n", m_logName);
        return ScanDrv_STATUS_DEVICE_BUSY;
    }
    // Bundles this job's pool, counters and error handling for a single call. The lambdas capture
    // this, so the bundle must not outlive the engine. RecordError and SetLastError are passed
    // separately because the first keeps an error already recorded and the second replaces it.
    const CPageReader::Engine engine{m_DataPoolToTwain,
                                     m_state,
                                     m_bCancel,
                                     m_PageNum,
                                     m_ReadPages,
                                     m_nAppLineBytes,
                                     m_nGetCount,
                                     m_nNotReadyCount,
                                     [this] { return GetLastError(); },
                                     [this](int code) { return RecordError(code); },
                                     [this](int code) { SetLastError(code); },
                                     [this](int code) { DataPathFailure(code); },
                                     [this] { WaitAppPool(); },
                                     [this] { return StillDelivering(); },
                                     m_readGate};
    return CPageReader::Read(engine, ReadingPolicy(), buffer, size, read);
}

// Folds each other outcome into ERROR_DeviceAbort, including the plain end of paper: when
// GetADFStatus gives ScanDrv_STATUS_NO_DOCS, the caller sees an abort.
int CScanJobFrame::GetNextPushStatus()
{
    int r = GetADFStatus();
    if (r == ERROR_None || r == ERROR_startMannalDuplexWait)
        return r;
    return ERROR_DeviceAbort;
}

// Works from the state sampled on entry. In State_Open the device is asked directly; in
// State_Start the call blocks until a page is ready, the job ends, an error appears or the
// deadline passes; in other states it gives ERROR_None without waiting.
int CScanJobFrame::GetADFStatus()
{
    int state = m_state.load();
    int ret = ERROR_None;
    if (state == State_Open) {
        ret = Dev_GetADFStatus();
    } else if (state == State_Start) {
        scani_debug_msg("GetADFStatus State_Start, wait for new page or end job event\n");
        const uint64_t deadline = Now() + m_timing.adfDeadlineMs;
        for (;;) {
            int err = GetLastError();
            // An abort is returned as it is, ahead of the check below that would turn it into
            // ScanDrv_STATUS_NO_DOCS.
            if (err == ERROR_DeviceAbort)
                return err;
            if (Now() > deadline || err != ERROR_None) {
                scani_debug_msg("GetADFStatus: get next page TIMEOUT or m_nLastError = %d\n", err);
                scani_debug_msg("GetADFStatus, m_PageNum = %d, m_ReadPages = %d\n", m_PageNum.load(),
                                m_ReadPages.load());
                // These four codes reach the caller unchanged; a timeout or another error is
                // reported as no documents. The direct returns in this loop also skip the reset of
                // m_nADFStatus at the end.
                if (err == ERROR_DevStatus7 || err == ERROR_DevStatus8 || err == ERROR_MisPick ||
                    err == ERROR_DevStatus34)
                    return err;
                ret = ScanDrv_STATUS_NO_DOCS;
                break;
            }
            scani_debug_msg("GetADFStatus, m_PageNum = %d, m_ReadPages = %d\n", m_PageNum.load(), m_ReadPages.load());
            // The job is over and every page has been read: no page comes.
            if (JobOver() && m_PageNum.load() <= m_ReadPages.load()) {
                scani_debug_msg("%s::GetADFStatus:  job over.\n", m_logName);
                ret = ScanDrv_STATUS_NO_DOCS;
                break;
            }
            int r = m_DataPoolToTwain.WaitForDateLen(1000);
            scani_debug_msg("GetADFStatus:WaitForDateLen(error=%d)<<<\n", r);
            if (r == ERROR_JobEnd) {
                scani_debug_msg("CTScanner::GetADFStatus:  scan finished.\n");
                ret = ScanDrv_STATUS_NO_DOCS;
                break;
            }
            if (m_PageNum.load() > m_ReadPages.load()) {
                ret = ERROR_None;
                break;
            }
            WaitAppPool();
            // Tested only after the page counters, so a page already waiting is announced before
            // the user is asked to turn the stack.
            if (ManualDuplexWaitPending()) {
                scani_debug_msg("GetADFStatus return ERROR_startMannalDuplexWait\n");
                return ERROR_startMannalDuplexWait;
            }
        }
    }
    m_nADFStatus.store(0);
    scani_debug_msg("GetADFStatus ret:%d\n", ret);
    return ret;
}

// This and the following device settings calls, down to GetTime, answer ERROR_Unsupport and touch
// none of their arguments, so output buffers keep what the caller had in them.
int CScanJobFrame::ResetTimeOut()
{
    return ERROR_Unsupport;
}
int CScanJobFrame::LapControl(unsigned char)
{
    return ERROR_Unsupport;
}
int CScanJobFrame::SetSerialNumber(unsigned char*, unsigned short)
{
    return ERROR_Unsupport;
}
int CScanJobFrame::GetSerialNumber(unsigned char*, unsigned short)
{
    return ERROR_Unsupport;
}
int CScanJobFrame::SetSleepMode(unsigned short, unsigned short, unsigned short)
{
    return ERROR_Unsupport;
}
int CScanJobFrame::GetSleepMode(unsigned short*, unsigned short*, unsigned short*)
{
    return ERROR_Unsupport;
}
int CScanJobFrame::SetLanguage(unsigned int)
{
    return ERROR_Unsupport;
}
int CScanJobFrame::GetLanguage(unsigned int*)
{
    return ERROR_Unsupport;
}
int CScanJobFrame::CheckVersion(unsigned int*)
{
    return ERROR_Unsupport;
}
int CScanJobFrame::GetFWVersion(unsigned char*, unsigned short)
{
    return ERROR_Unsupport;
}
int CScanJobFrame::SetPIDVID(unsigned short, unsigned short)
{
    return ERROR_Unsupport;
}
int CScanJobFrame::GetPIDVID(unsigned short*, unsigned short*)
{
    return ERROR_Unsupport;
}
int CScanJobFrame::SetOemName(unsigned char*, unsigned short)
{
    return ERROR_Unsupport;
}
int CScanJobFrame::GetOemName(unsigned char*, unsigned short)
{
    return ERROR_Unsupport;
}
int CScanJobFrame::GetDeviceInfo(unsigned int*, unsigned int*)
{
    return ERROR_Unsupport;
}
int CScanJobFrame::SetTime(unsigned short, unsigned char, unsigned char, unsigned char, unsigned char, unsigned char)
{
    return ERROR_Unsupport;
}
int CScanJobFrame::GetTime(unsigned short*, unsigned char*, unsigned char*, unsigned char*, unsigned char*,
                           unsigned char*)
{
    return ERROR_Unsupport;
}

int CScanJobFrame::SetScanCallBackFun(pScanCallBackFun fun, void* user)
{
    scani_debug_msg("CTScanner::SetScanCallBackFun()\n");
    m_callback.Set(fun, user);
    return ERROR_None;
}

int CScanJobFrame::SetJpegtoolPath(const char* path)
{
    if (path == nullptr)
        return ERROR_NULL_Point;
    // The flag and the path change under one lock, so JpegToolPath cannot see a half-copied path.
    std::lock_guard<std::mutex> lock(m_toolMutex);
    m_bJpegTool = true;
    strncpy(m_szJpegToolPath, path, sizeof(m_szJpegToolPath) - 1);
    // strncpy writes no terminator when the path fills the space, so it is set by hand. A longer
    // path is cut to the buffer size less one.
    m_szJpegToolPath[sizeof(m_szJpegToolPath) - 1] = '\0';
    return ERROR_None;
}

// Returns a copy, which stays valid after the lock is released even if the path is set again. The
// result is empty when no path was set.
std::string CScanJobFrame::JpegToolPath() const
{
    std::lock_guard<std::mutex> lock(m_toolMutex);
    return m_bJpegTool ? std::string(m_szJpegToolPath) : std::string();
}

// Broader than DataPathMustStop in one way: here a recorded error of whatever kind counts as a
// stop, including a device error after which complete pages are still to be delivered.
bool CScanJobFrame::JobStopped() const
{
    return m_state.load() == State_Stop || GetLastError() != ERROR_None;
}

bool CScanJobFrame::StillDelivering() const
{
    // The flag is looked at first: once it is cleared, the page count is
    // final.
    const bool delivering = m_bDelivering.load();
    return delivering || m_PageNum.load() > m_ReadPages.load();
}

bool CScanJobFrame::DataPathMustStop() const
{
    const int state = m_state.load();
    return state == State_Close || state == State_Stop || m_bCancel.load() || m_bDataPathFailed.load() ||
           m_bClosing.load();
}

// Ends the data path without recording an error or changing m_state. The flag is set before the
// notifications, so a woken thread sees it at once; StartScan clears it for the next job.
void CScanJobFrame::StopDataPath()
{
    m_bClosing.store(true);
    NotifyDevicePool();
    NotifyAppPool();
}

// Blocks until the device pool has a full chunk record, the page ends or the thread has to stop.
// Nothing is taken out here: the caller reads the record itself. The passes counter belongs to the
// caller and runs on across calls, which keeps the log thinning steady.
CScanJobFrame::ChunkWait CScanJobFrame::WaitForChunk(int& passes)
{
    uint64_t deadline = Now() + m_timing.dataAdjDeadlineMs;
    for (;; ++passes) {
        // The deadline is pushed back on each pass while the device waits for the user, so that
        // time does not count as a lost connection.
        if (DeviceWaitsForUser())
            deadline = Now() + m_timing.dataAdjDeadlineMs;
        const int times = passes;
        int err = GetLastError();
        // A stopped engine, a cancel or a failure of the data path ends the
        // thread at once. An error of the device (a lost connection, an
        // abort) leaves the pages it sent complete to be delivered first:
        // the device-side pool ends them, then the job.
        if (DataPathMustStop()) {
            scani_debug_msg("%s::DataAdj: return m_nLastError, m_nLastError= %d.\n", m_logName, err);
            if (err == ERROR_None) {
                scani_debug_msg("\nA unexpect error occur in %s::DataAdj() !!!!!! m_nLastError = %d.\n", m_logName,
                                err);
                // A cancel whose code is not recorded yet is still a cancel.
                RecordError(m_bCancel.load() ? ERROR_Abortscanjob : ERROR_ParameterInvalid);
            }
            return ChunkWait::Stop;
        }
        if (m_ReadPages.load() == 1 && Now() > deadline) {
            scani_debug_msg("%s::DataAdj: WaitForFreeLen 3 minutes TIMEOUT", m_logName);
            // Later pages were lost: the front end must not see a clean end.
            RecordError(ERROR_NoConnet);
            return ChunkWait::Stop;
        }
        // The wait result is logged on passes 0, 20, 40 and so on, or a long wait would flood the
        // log.
        int r = m_DataPoolFormMFP.WaitForDateLen(SCAN_CHUNK_RECORD_SIZE);
        if (times % 20 == 0)
            scani_debug_msg("%s::DataAdj:WaitForDateLen1(error=%d,times=%d) <<<\n", m_logName, r, times);
        // Read again because the job may have been stopped during the wait. An error alone is not
        // enough to leave: after a pure device error the pool's answer is still handled below, so
        // complete pages go through.
        err = GetLastError();
        if (err != ERROR_None && DataPathMustStop()) {
            if (err == ERROR_NoConnet)
                scani_debug_msg("%s::DataAdj:  ScanDrv_STATUS_UNCONNECT.\n", m_logName);
            else
                scani_debug_msg("%s::DataAdj:  fail!(error=%d).\n", m_logName, err);
            return ChunkWait::Stop;
        }
        switch (r) {
        case ERROR_None:
            return ChunkWait::Record;
        case ERROR_EOF:
            scani_debug_msg("%s::DataAdj: ERROR EOF!! AP require mora data than pool's data size .\n", m_logName);
            return ChunkWait::PageEnd;
        case ERROR_MisPick:
            scani_debug_msg("%s::DataAdj: ERROR EOF!! No pool's data  .\n", m_logName);
            return ChunkWait::Stop;
        // Page information is not a chunk, so it is only logged here and the wait for a record
        // goes on. The structure is zeroed first so that no field is logged uninitialised.
        case ERROR_IMAGE_INFO: {
            scani_debug_msg("%s::DataAdj: send image info.\n", m_logName);
            TagPageInfo info;
            memset(&info, 0, sizeof(info));
            m_DataPoolFormMFP.GetImageInfo(&info);
            scani_debug_msg("%s::DataAdj: w=%d, h=%d, bpp=%d,res=%d, datatype=%d\n", m_logName,
                            static_cast<int>(info.Width), static_cast<int>(info.Lines), info.BitsPerPixel,
                            info.Resolution, info.DataType);
            continue;
        }
        case ERROR_JobEnd:
            scani_debug_msg("%s::DataAdj:  scan finished.\n", m_logName);
            return ChunkWait::Stop;
        // Unlike the other stops in this switch, this one also cancels the job, so the scan thread
        // and the readers learn of it as well.
        case ERROR_NoEnoughSpace:
            DataPathFailure(ERROR_NoEnoughSpace);
            return ChunkWait::Stop;
        case ERROR_WaitNextPage:
        case ERROR_WaitMoreData:
            WaitDevicePool();
            continue;
        default:
            continue;
        }
    }
}

// Collects one payload over as many Gets as it takes. For 1000 bytes, a first Get of 600 makes the
// next one ask for 400 at offset 600. The return value is the last Get's result and may come with
// a short count, so the caller must compare nRead with bytes.
int CScanJobFrame::ReadPayload(unsigned char* buffer, uint32_t bytes, unsigned* nRead)
{
    // The scan thread puts a chunk's record and its payload one after the
    // other: the payload may still be arriving when the record is read.
    *nRead = 0;
    int result = ERROR_None;
    for (;;) {
        // Once the device's job has ended everything it sent is in the
        // pool: what this Get does not find never comes.
        const bool ended = DeviceJobEnded();
        unsigned n = 0;
        result = m_DataPoolFormMFP.Get(buffer + *nRead, bytes - *nRead, &n);
        *nRead += n;
        // A page end stops the read even when bytes are missing, so a payload does not run on into
        // the next page.
        if (result == ERROR_PageEnd || *nRead >= bytes)
            return result;
        if (DataPathMustStop() || ended)
            return result;
        int w = m_DataPoolFormMFP.WaitForDateLen(bytes - *nRead);
        if (w == ERROR_NoEnoughSpace) {
            DataPathFailure(ERROR_NoEnoughSpace);
            return result;
        }
        if (w == ERROR_WaitNextPage || w == ERROR_WaitMoreData)
            WaitDevicePool();
    }
}

// Returns true only when the device's job has ended. False covers both a pool that has something
// other than ERROR_WaitNextPage to report and a stopped job, so the caller must still check which
// it is.
bool CScanJobFrame::WaitNextDevicePage(int& passes)
{
    for (;; ++passes) {
        const int times = passes;
        int r = m_DataPoolFormMFP.WaitForDateLen(SCAN_CHUNK_RECORD_SIZE);
        if (times % 10 == 0)
            scani_debug_msg("%s::DataAdj:WaitForDateLen(error=%d,times=%d) <<<\n", m_logName, r, times);
        if (r == ERROR_JobEnd) {
            scani_debug_msg("%s::DataAdj: scan finished.\n", m_logName);
            return true;
        }
        if (r != ERROR_WaitNextPage)
            return false;
        // Checked only while no next page is there, so data already in the pool is reported before
        // an error ends the wait.
        if (JobStopped())
            return false;
        WaitDevicePool();
    }
}
