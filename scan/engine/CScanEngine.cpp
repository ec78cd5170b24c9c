#include "CScanEngine.h"

#include "CPoolEvent.h"

#include "ResultCodes.h"
#include "ScanLog.h"
#include "ScanUtil.h"

#include <cstring>
#include <system_error>

std::atomic<bool> g_bTolva{false};
std::atomic<bool> g_bSelvoA3{false};
std::atomic<bool> g_bAutoDuplex{false};
std::atomic<bool> g_bTolvaAutoDuplex{false};
std::atomic<bool> g_bAutoDuplexSaveFile{false};

namespace {
constexpr unsigned kInfoSize = sizeof(TagPageInfo);
constexpr int kNotReadyRetries = 5;
} // namespace

CScanEngine::CScanEngine()
{
    SetTiming(ScanTiming());
    // The pools' waits end early when the other side reports progress.
    m_DataPoolFormMFP.SetSleepFunction(CPoolEvent::WaitDeviceSide);
    m_DataPoolToTwain.SetSleepFunction(CPoolEvent::WaitAppSide);
}

CScanEngine::~CScanEngine()
{
    JoinThreads();
}

void CScanEngine::SetTiming(const ScanTiming& timing)
{
    m_timing = timing;
    if (!m_timing.sleep)
        m_timing.sleep = [](unsigned int ms) { Sleep(ms); };
    if (!m_timing.clock)
        m_timing.clock = [] { return GetTickCount(); };
    SetTimeSource(m_timing.sleep, m_timing.clock);
}

void CScanEngine::Pause(unsigned int ms) const
{
    m_timing.sleep(ms);
}

void CScanEngine::WaitAppPool() const
{
    CPoolEvent::AppSide().Wait(m_timing.pollMs);
}

void CScanEngine::WaitDevicePool() const
{
    CPoolEvent::DeviceSide().Wait(m_timing.pollMs);
}

void CScanEngine::NotifyAppPool()
{
    CPoolEvent::AppSide().Notify();
}

void CScanEngine::NotifyDevicePool()
{
    CPoolEvent::DeviceSide().Notify();
}

uint64_t CScanEngine::Now() const
{
    return m_timing.clock();
}

void CScanEngine::ScanThread(CScanEngine* engine)
{
    if (engine != nullptr)
        engine->Scan();
}

void CScanEngine::DataAdjThread(CScanEngine* engine)
{
    if (engine != nullptr)
        engine->DataAdj();
}

bool CScanEngine::StartDataAdjThread()
{
    if (m_hDataAdjThread.joinable())
        return true;
    try {
        m_hDataAdjThread = std::thread(DataAdjThread, this);
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void CScanEngine::JoinThreads()
{
    if (m_hThread.joinable() && m_hThread.get_id() != std::this_thread::get_id())
        m_hThread.join();
    if (m_hDataAdjThread.joinable() && m_hDataAdjThread.get_id() != std::this_thread::get_id())
        m_hDataAdjThread.join();
}

void CScanEngine::CancelCheck()
{
    if (!m_bCancel.load() || m_bCancelAccepted.load())
        return;
    scani_debug_msg("CommandNoResponse( e_CancelScanJob )\n");
    m_bCancelSent.store(true);
    if (CommandNoResponse(e_CancelScanJob) == ERROR_None)
        m_bCancelAccepted.store(true);
    // A data-path failure stays the job's error; otherwise the cancel is.
    if (!m_bDataPathFailed.load())
        SetLastError(ERROR_Abortscanjob);
}

void CScanEngine::DataPathFailure(int code)
{
    m_bDataPathFailed.store(true);
    SetLastError(code);
    CancelScan();
    // CancelScan keeps a recorded error; make sure it is this one.
    SetLastError(code);
}

int CScanEngine::GetScanParameter(tagScanParameter* param)
{
    if (param == nullptr)
        return ERROR_NULL_Point;
    memcpy(param, &m_ScanParameter, sizeof(m_ScanParameter));
    return ERROR_None;
}

int CScanEngine::StartScan()
{
    int state = m_state.load();
    scani_debug_msg("CTScaner::StartScan, m_state: %d\n", state);
    if (state == State_Start || state == State_Scanning)
        return ERROR_None;
    if (state != State_Open) {
        SetLastError(ERROR_ParameterInvalid);
        return ERROR_ParameterInvalid;
    }
    m_state.store(State_Start);
    m_bCancel.store(false);
    try {
        m_hThread = std::thread(ScanThread, this);
    } catch (const std::system_error&) {
        scani_debug_msg("CTScanner::StartScan  State_Stop NULL == m_hThread\n");
        m_state.store(State_Stop);
        SetLastError(ERROR_NoEnoughMemory);
        return ERROR_ParameterInvalid;
    }
    return ERROR_None;
}

int CScanEngine::AbortScan()
{
    CancelScan();
    return ERROR_None;
}

int CScanEngine::CancelScan()
{
    if (m_state.load() == State_Open) {
        scani_debug_msg("CTScanner::CancelScan  wait scan start\n");
        for (unsigned i = 0; i < m_timing.cancelWaitSteps && m_state.load() == State_Open; ++i)
            Pause(m_timing.pollMs);
        scani_debug_msg("CTScanner::CancelScan  wait scan end\n");
    }
    m_bCancel.store(true);
    m_state.store(State_Stop);
    scani_debug_msg("CTScanner::CancelScan  State_Stop");
    RecordError(ERROR_Abortscanjob);
    NotifyDevicePool();
    NotifyAppPool();
    return ERROR_None;
}

int CScanEngine::WaitAfterPageEnd(int size, bool logTimes)
{
    int result = ERROR_PageEnd;
    for (int times = 0;; ++times) {
        if (GetLastError() != ERROR_None) {
            scani_debug_msg("CTScanner::ReadScanData:  scanning occur error=%d.\n", GetLastError());
            break;
        }
        int r = m_DataPoolToTwain.WaitForDateLen(static_cast<unsigned>(size));
        if (logTimes && times % 10 == 0)
            scani_debug_msg("ReadScanData:WaitForDateLen(error=%d,times=%d) <<<\n", r, times);
        else if (!logTimes)
            scani_debug_msg("ReadScanData:WaitForDateLen2(error=%d)<<<\n", r);
        if (r == ERROR_JobEnd) {
            scani_debug_msg(logTimes ? "CTScanner::ReadScanData:  scan finished.\n"
                                     : "CTScanner::ReadScanData2:  scan finished.\n");
            result = ERROR_JobEnd;
            break;
        }
        if (r != ERROR_WaitNextPage)
            break;
        WaitAppPool();
    }
    return result;
}

int CScanEngine::ReadScanData(unsigned char* buffer, int size, unsigned* read)
{
    if (read == nullptr || (buffer == nullptr && size > 0))
        return ERROR_NULL_Point;
    *read = 0;
    if (size < 0)
        size = 0;
    int retries = 0;
    unsigned lines = 0;

    for (;;) {
        // Stop test.
        int state = m_state.load();
        int err = GetLastError();
        unsigned pages = m_PageNum.load();
        unsigned readPages = m_ReadPages.load();
        if (state == State_Stop || state == State_Close || (err != ERROR_None && readPages >= pages - 1u)) {
            *read = 0;
            if (err == ERROR_None) {
                scani_debug_msg("\nA unexpect error occur in ReadScanData() !!!!!! m_nLastError = %d.\n", err);
                RecordError(ERROR_ParameterInvalid);
                err = GetLastError();
            }
            if (readPages >= pages) {
                scani_debug_msg("\nReadScan  return m_nLastError, m_nLastError= %d.\n", err);
                return err;
            }
            if (err == ERROR_NoEnoughMemory) {
                scani_debug_msg("CTScanner::ReadScanData:  ERROR_NoEnoughMemory.\n");
                return err;
            }
            if (err == ERROR_Abortscanjob) {
                scani_debug_msg("CTScanner::ReadScanData:  ERROR_Abortscanjob.\n");
                return err;
            }
        }

        int request = size;
        int lineBytes = m_nAppLineBytes.load();
        if (lineBytes > 0 && lineBytes < request) {
            lines = static_cast<unsigned>(request / lineBytes);
            request = static_cast<int>(lines) * lineBytes;
        }

        int r = m_DataPoolToTwain.WaitForDateLen(static_cast<unsigned>(request));

        err = GetLastError();
        if (err != ERROR_None && m_ReadPages.load() >= m_PageNum.load()) {
            if (err == ERROR_NoConnet) {
                scani_debug_msg("CTScanner::ReadScanData:  ScanDrv_STATUS_UNCONNECT.\n");
                return ERROR_NoConnet;
            }
            scani_debug_msg("CTScanner::ReadScanData:  fail!(error=%d).\n", err);
            return err;
        }
        if (err == ERROR_NoEnoughMemory) {
            scani_debug_msg("CTScanner::ReadScanData:2  ERROR_NoEnoughMemory.\n");
            return err;
        }
        if (err == ERROR_Abortscanjob) {
            *read = 0;
            scani_debug_msg("CTScanner::ReadScanData:2  ERROR_Abortscanjob.\n");
            return err;
        }

        switch (r) {
        case ERROR_EOF: {
            scani_debug_msg("ERROR EOF!! AP require mora data than pool's data size .\n");
            scani_debug_msg("CTScanner::ReadScanData: m_DataPoolToTwain.Get() for check\n");
            unsigned n = 0;
            int g = m_DataPoolToTwain.Get(buffer, 0, &n);
            scani_debug_msg("CTScanner::ReadScanData: m_DataPoolToTwain.Get(ret=%d, nRead=%d)\n", g,
                            static_cast<int>(n));
            if (g == ERROR_PageEnd) {
                m_ReadPages.fetch_add(1);
                m_nAppLineBytes.store(0);
                int end = WaitAfterPageEnd(request, false);
                scani_debug_msg("CTScanner::ReadScanData2:  page end.\n");
                return end;
            }
            err = GetLastError();
            if (err != ERROR_None && m_ReadPages.load() >= m_PageNum.load() - 1u) {
                scani_debug_msg("CTScanner::ReadScanData2:  fail!(error=%d).\n", err);
                return err;
            }
            if (m_bCancel.load())
                return ERROR_Abortscanjob;
            return ERROR_EOF;
        }
        case ERROR_MisPick:
            scani_debug_msg("ERROR EOF!! No pool's data  .\n");
            err = GetLastError();
            if (err != ERROR_None) {
                scani_debug_msg("CTScanner::ReadScanData:  fail!(ERROR EOF!! No pool's data whit error=%d).\n", err);
                return err;
            }
            if (m_bCancel.load())
                return ERROR_Abortscanjob;
            return ERROR_MisPick;
        case ERROR_IMAGE_INFO: {
            scani_debug_msg("CTScanner::ReadScanData  : send image info.\n");
            if (size < static_cast<int>(kInfoSize) || buffer == nullptr) {
                scani_debug_msg("CTScanner::ReadScanData  : buffer of read data is no enough.\n");
                return ERROR_NoEnoughMemory;
            }
            TagPageInfo info;
            memset(&info, 0, sizeof(info));
            m_DataPoolToTwain.GetImageInfo(&info);
            memcpy(buffer, &info, kInfoSize);
            *read = kInfoSize;
            m_nAppLineBytes.store(static_cast<int>(info.BytesPerLine));
            m_nGetCount = 0;
            m_nNotReadyCount = 0;
            scani_debug_msg("CTScanner::ReadScanData : w=%d, h=%d, bpp=%d,res=%d, datatype=%d\n",
                            static_cast<int>(info.Width), static_cast<int>(info.Lines), info.BitsPerPixel,
                            info.Resolution, info.DataType);
            scani_debug_msg("CTScanner::ReadScanData  : send image info(W=%d,H=%d,bit=%d,LB=%d,res=%d).\n",
                            static_cast<int>(info.Width), static_cast<int>(info.Lines), info.BitsPerPixel,
                            static_cast<int>(info.BytesPerLine), info.Resolution);
            return ERROR_IMAGE_INFO;
        }
        case ERROR_JobEnd:
            err = GetLastError();
            if (err != ERROR_None && m_ReadPages.load() >= m_PageNum.load() - 1u) {
                scani_debug_msg("CTScanner::ReadScanData2:  scan fail!(error=%d).\n", err);
                return err;
            }
            scani_debug_msg("CTScanner::ReadScanData:  scan finished.\n");
            m_nAppLineBytes.store(0);
            return ERROR_JobEnd;
        case ERROR_WaitNextPage:
        case ERROR_WaitMoreData:
            WaitAppPool();
            if (++retries >= kNotReadyRetries) {
                *read = 0;
                if (m_nNotReadyCount % 20 != 0)
                    scani_debug_msg("ReadScanData: data not ready (nRead=%d, ret =%d)>>>\n", 0, r);
                ++m_nNotReadyCount;
                return ERROR_DataNotReady;
            }
            continue;
        case ERROR_None: {
            unsigned n = 0;
            int g = m_DataPoolToTwain.Get(buffer, static_cast<unsigned>(request), &n);
            *read = n;
            int every = 1000;
            if (lines > 1) {
                every = 1000 / static_cast<int>(lines);
                if (every < 1)
                    every = 1;
            }
            if (m_nGetCount % every == 0)
                scani_debug_msg("ReadScanData:Get()datalen=%d, rec times=%d<<<\n", static_cast<int>(n), m_nGetCount);
            if (++m_nGetCount > 100000)
                m_nGetCount = 0;
            if (g == ERROR_PageEnd) {
                m_nAppLineBytes.store(0);
                m_ReadPages.fetch_add(1);
                int end = WaitAfterPageEnd(request, true);
                scani_debug_msg("CTScanner::ReadScanData:  page end.\n");
                return end;
            }
            return g;
        }
        case ERROR_NoEnoughSpace:
            DataPathFailure(ERROR_NoEnoughSpace);
            return ERROR_NoEnoughSpace;
        default:
            retries = 0;
            continue;
        }
    }
}

int CScanEngine::GetNextPushStatus()
{
    int r = GetADFStatus();
    if (r == ERROR_None || r == ERROR_startMannalDuplexWait)
        return r;
    return ERROR_DeviceAbort;
}

int CScanEngine::GetADFStatus()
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
            if (err == ERROR_DeviceAbort)
                return err;
            if (Now() > deadline || err != ERROR_None) {
                scani_debug_msg("GetADFStatus: get next page TIMEOUT or m_nLastError = %d\n", err);
                scani_debug_msg("GetADFStatus, m_PageNum = %d, m_ReadPages = %d\n", m_PageNum.load(),
                                m_ReadPages.load());
                if (err == ERROR_DevStatus7 || err == ERROR_DevStatus8 || err == ERROR_MisPick ||
                    err == ERROR_DevStatus34)
                    return err;
                ret = ScanDrv_STATUS_NO_DOCS;
                break;
            }
            scani_debug_msg("GetADFStatus, m_PageNum = %d, m_ReadPages = %d\n", m_PageNum.load(), m_ReadPages.load());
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

int CScanEngine::ResetTimeOut() { return ERROR_Unsupport; }
int CScanEngine::LapControl(unsigned char) { return ERROR_Unsupport; }
int CScanEngine::SetSerialNumber(unsigned char*, unsigned short) { return ERROR_Unsupport; }
int CScanEngine::GetSerialNumber(unsigned char*, unsigned short) { return ERROR_Unsupport; }
int CScanEngine::SetSleepMode(unsigned short, unsigned short, unsigned short) { return ERROR_Unsupport; }
int CScanEngine::GetSleepMode(unsigned short*, unsigned short*, unsigned short*) { return ERROR_Unsupport; }
int CScanEngine::SetLanguage(unsigned int) { return ERROR_Unsupport; }
int CScanEngine::GetLanguage(unsigned int*) { return ERROR_Unsupport; }
int CScanEngine::CheckVersion(unsigned int*) { return ERROR_Unsupport; }
int CScanEngine::GetFWVersion(unsigned char*, unsigned short) { return ERROR_Unsupport; }
int CScanEngine::SetPIDVID(unsigned short, unsigned short) { return ERROR_Unsupport; }
int CScanEngine::GetPIDVID(unsigned short*, unsigned short*) { return ERROR_Unsupport; }
int CScanEngine::SetOemName(unsigned char*, unsigned short) { return ERROR_Unsupport; }
int CScanEngine::GetOemName(unsigned char*, unsigned short) { return ERROR_Unsupport; }
int CScanEngine::GetDeviceInfo(unsigned int*, unsigned int*) { return ERROR_Unsupport; }
int CScanEngine::SetTime(unsigned short, unsigned char, unsigned char, unsigned char, unsigned char, unsigned char)
{
    return ERROR_Unsupport;
}
int CScanEngine::GetTime(unsigned short*, unsigned char*, unsigned char*, unsigned char*, unsigned char*,
                         unsigned char*)
{
    return ERROR_Unsupport;
}

int CScanEngine::SendData(void* data, unsigned int length)
{
    return CScanProtocol::SendData(data, length);
}

int CScanEngine::RecieveData(void* data, unsigned int length)
{
    return CScanProtocol::RecieveData(data, length);
}

int CScanEngine::SetScanCallBackFun(pScanCallBackFun fun, void* user)
{
    scani_debug_msg("CTScanner::SetScanCallBackFun()\n");
    m_ScanCallBackFun = fun;
    m_pCallBackUser = user;
    return ERROR_None;
}

int CScanEngine::SetJpegtoolPath(const char* path)
{
    if (path == nullptr)
        return ERROR_NULL_Point;
    std::lock_guard<std::mutex> lock(m_toolMutex);
    m_bJpegTool = true;
    strncpy(m_szJpegToolPath, path, sizeof(m_szJpegToolPath) - 1);
    m_szJpegToolPath[sizeof(m_szJpegToolPath) - 1] = '\0';
    return ERROR_None;
}
