// The front end's side of an A3 job: page reading from the
// application-side pool and the ADF paper status, during a job and idle.
#include "CTScanner_A3.h"

#include "ResultCodes.h"
#include "ScanLog.h"

#include <cstring>

namespace {
constexpr unsigned kInfoSize = sizeof(TagPageInfo);
constexpr int kNotReadyRetries = 5;
}  // namespace

int CTScanner_A3::ReadScanData(unsigned char* buffer, int size, unsigned* read)
{
    if (read == nullptr || (buffer == nullptr && size > 0))
        return ERROR_NULL_Point;
    *read = 0;
    if (size < 0)
        size = 0;
    int retries = 0;

    for (;;) {
        // After a cancel every answer of the job is the cancel (or the
        // data-path failure that caused it).
        if (m_bCancel.load()) {
            RecordError(ERROR_Abortscanjob);
            scani_debug_msg("CTScanner_A3::ReadScanData::CancelScan from SW !!!!!!.\n");
            return GetLastError();
        }
        const int state = m_state.load();
        int err = GetLastError();
        const unsigned pages = m_PageNum.load();
        const unsigned readPages = m_ReadPages.load();
        if (state == A3_State_Closed || state == A3_State_Stop || (err != ERROR_None && readPages >= pages - 1u)) {
            *read = 0;
            if (err == ERROR_None) {
                scani_debug_msg("CTScanner_A3::ReadScanData:A unexpect error occur in ReadScanData() !!!!!! "
                                "m_nLastError = %d.\n",
                                err);
                RecordError(ERROR_ParameterInvalid);
                err = GetLastError();
            }
            // Pages the data-adjust thread still makes from what the device
            // sent are delivered before the error.
            if (readPages >= pages &&
                (state == A3_State_Stop || state == A3_State_Closed || !m_bDataAdjRunning.load())) {
                scani_debug_msg("CTScanner_A3::ReadScanData:ReadScan  return m_nLastError, m_nLastError= %d.\n", err);
                return err;
            }
            if (err == ERROR_NoEnoughMemory) {
                scani_debug_msg("CTScanner_A3::ReadScanData:  ERROR_NoEnoughMemory.\n");
                return err;
            }
            if (err == ERROR_Abortscanjob) {
                scani_debug_msg("CTScanner_A3::ReadScanData:  ERROR_Abortscanjob.\n");
                return err;
            }
        }

        const int lineBytes = m_nAppLineBytes.load();
        int request = size;
        if (lineBytes > 0 && lineBytes < request)
            request -= request % lineBytes;

        const int r = m_DataPoolToTwain.WaitForDateLen(static_cast<unsigned>(request));

        err = GetLastError();
        if (err != ERROR_None && m_ReadPages.load() >= m_PageNum.load() && !m_bDataAdjRunning.load()) {
            if (err == ERROR_NoConnet) {
                scani_debug_msg("CTScanner_A3::ReadScanData:  ScanDrv_STATUS_UNCONNECT.\n");
                return ERROR_NoConnet;
            }
            scani_debug_msg("CTScanner_A3::ReadScanData:  fail!(error=%d).\n", err);
            return err;
        }
        if (err == ERROR_NoEnoughMemory || err == ERROR_Abortscanjob) {
            *read = 0;
            scani_debug_msg(err == ERROR_NoEnoughMemory ? "CTScanner_A3::ReadScanData:2  ERROR_NoEnoughMemory.\n"
                                                        : "CTScanner_A3::ReadScanData:2  ERROR_Abortscanjob.\n");
            return err;
        }

        switch (r) {
        case ERROR_None: {
            retries = 0;
            unsigned n = 0;
            const int g = m_DataPoolToTwain.Get(buffer, static_cast<unsigned>(request), &n);
            *read = n;
            const int lines = lineBytes > 0 ? static_cast<int>(n) / lineBytes : 0;
            const int every = lines > 1 && lines < 1000 ? 1000 / lines : 1000;
            if (m_nGetCount % every == 0)
                scani_debug_msg("CTScanner_A3::ReadScanData::Get()datalen=%d, rec times=%d<<<\n", static_cast<int>(n),
                                m_nGetCount);
            if (++m_nGetCount > 100000)
                m_nGetCount = 0;
            if (g == ERROR_PageEnd) {
                m_nAppLineBytes.store(0);
                m_ReadPages.fetch_add(1);
                scani_debug_msg("CTScanner_A3::ReadScanData:  page end.\n");
                return ERROR_PageEnd;
            }
            return ERROR_None;
        }
        case ERROR_IMAGE_INFO: {
            if (size < static_cast<int>(kInfoSize)) {
                scani_debug_msg("CTScanner_A3::ReadScanData  : buffer of read data is no enough. "
                                "count(%d)<imageInfoSize(%d)\n",
                                size, static_cast<int>(kInfoSize));
                return ERROR_NoEnoughMemory;
            }
            TagPageInfo info;
            memset(&info, 0, sizeof(info));
            m_DataPoolToTwain.GetImageInfo(&info);
            memcpy(buffer, &info, kInfoSize);
            m_nAppLineBytes.store(static_cast<int>(info.BytesPerLine));
            scani_debug_msg("CTScanner_A3::ReadScanData  : send image info(W=%d,H=%d,bit=%d,LB=%d,res=%d).\n",
                            static_cast<int>(info.Width), static_cast<int>(info.Lines), info.BitsPerPixel,
                            static_cast<int>(info.BytesPerLine), info.Resolution);
            *read = kInfoSize;
            return ERROR_IMAGE_INFO;
        }
        case ERROR_JobEnd:
            err = GetLastError();
            if (err != ERROR_None && m_ReadPages.load() >= m_PageNum.load() - 1u) {
                scani_debug_msg("CTScanner_A3::ReadScanData2:  scan fail!(error=%d).\n", err);
                return err;
            }
            scani_debug_msg("CTScanner_A3::ReadScanData:  scan finished.\n");
            m_nAppLineBytes.store(0);
            return ERROR_JobEnd;
        case ERROR_WaitNextPage:
        case ERROR_WaitMoreData:
            WaitAppPool();
            if (++retries >= kNotReadyRetries) {
                *read = 0;
                if (m_nNotReadyCount % 20 == 0)
                    scani_debug_msg("CTScanner_A3::ReadScanData:: data not ready (nRead=%d, ret =%d)>>>\n", 0, r);
                ++m_nNotReadyCount;
                return ERROR_DataNotReady;
            }
            continue;
        case ERROR_EOF: {
            scani_debug_msg("CTScanner_A3::ReadScanData:ERROR EOF!! AP require mora data than pool's data size .\n");
            scani_debug_msg("CTScanner_A3::ReadScanData: m_DataPoolToTwain.Get() for check\n");
            unsigned n = 0;
            const int g = m_DataPoolToTwain.Get(buffer, 0, &n);
            scani_debug_msg("CTScanner_A3::ReadScanData: m_DataPoolToTwain.Get(ret=%d, nRead=%d)\n", g,
                            static_cast<int>(n));
            if (g == ERROR_PageEnd) {
                m_ReadPages.fetch_add(1);
                m_nAppLineBytes.store(0);
                const int end = WaitAfterPageEnd(request);
                scani_debug_msg("CTScanner_A3::ReadScanData2:  page end.\n");
                return end;
            }
            err = GetLastError();
            if (err != ERROR_None && m_ReadPages.load() >= m_PageNum.load() - 1u) {
                scani_debug_msg("CTScanner_A3::ReadScanData2:  fail!(error=%d).\n", err);
                return err;
            }
            if (m_bCancel.load())
                return ERROR_Abortscanjob;
            return ERROR_EOF;
        }
        case ERROR_MisPick:
            scani_debug_msg("CTScanner_A3::ReadScanData:ERROR EOF!! No pool's data  .\n");
            err = GetLastError();
            if (err != ERROR_None) {
                scani_debug_msg("CTScanner_A3::ReadScanData:  fail!(ERROR EOF!! No pool's data whit error=%d).\n", err);
                return err;
            }
            if (m_bCancel.load())
                return ERROR_Abortscanjob;
            return ERROR_MisPick;
        case ERROR_NoEnoughMemory:
            *read = 0;
            scani_debug_msg("CTScanner_A3::ReadScanData:2  ERROR_NoEnoughMemory/ERROR_CreateFileFail.\n");
            SetLastError(ERROR_NoEnoughMemory);
            return ERROR_NoEnoughMemory;
        case ERROR_NoEnoughSpace:
        case ERROR_CreateFileFail:
            scani_debug_msg("CTScanner_A3::ReadScanData:ERROR_NoEnoughSpace! .\n");
            DataPathFailure(r);
            scani_debug_msg("CTScanner_A3::ReadScanData: ERROR_NoEnoughSpace/ERROR_CreateFileFail and Abort Scan\n");
            return r;
        default:
            retries = 0;
            continue;
        }
    }
}

int CTScanner_A3::WaitAfterPageEnd(int size)
{
    int result = ERROR_PageEnd;
    for (;;) {
        if (GetLastError() != ERROR_None || m_bCancel.load())
            break;
        const int r = m_DataPoolToTwain.WaitForDateLen(static_cast<unsigned>(size));
        scani_debug_msg("CTScanner_A3::ReadScanData:ReadScanData:WaitForDateLen2(error=%d)<<<\n", r);
        if (r == ERROR_JobEnd) {
            scani_debug_msg("CTScanner_A3::ReadScanData2:  scan finished.\n");
            result = ERROR_JobEnd;
            break;
        }
        if (r != ERROR_WaitNextPage)
            break;
        WaitAppPool();
    }
    return result;
}

int CTScanner_A3::GetNextPushStatus()
{
    const int r = GetADFStatus();
    if (r == ERROR_None || r == ERROR_startMannalDuplexWait)
        return r;
    return ERROR_DeviceAbort;
}

int CTScanner_A3::GetADFStatus()
{
    const int state = m_state.load();
    int ret = ERROR_None;
    if (state == A3_State_Open) {
        ret = Dev_GetADFStatus();
    } else if (state == A3_State_Start) {
        scani_debug_msg("GetADFStatus A3_State_Start, wait for new page or end job event\n");
        const uint64_t deadline = Now() + m_timing.adfDeadlineMs;
        for (;;) {
            const int err = GetLastError();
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
            const int r = m_DataPoolToTwain.WaitForDateLen(1000);
            scani_debug_msg("GetADFStatus:WaitForDateLen(error=%d)<<<\n", r);
            if (r == ERROR_JobEnd) {
                scani_debug_msg("CTScanner_A3::GetADFStatus:  scan finished.\n");
                ret = ScanDrv_STATUS_NO_DOCS;
                break;
            }
            if (m_PageNum.load() > m_ReadPages.load()) {
                ret = ERROR_None;
                break;
            }
            if (m_ScanParam.PushScanFlag == 1) {
                const int wait = m_iMannalDuplexADFWaitState.load();
                if (m_nPushStatus.load() == ERROR_startMannalDuplexWait && (wait == 1 || wait == 2))
                    return ERROR_startMannalDuplexWait;
                if (m_ScanParam.ImageMerge != 0) {
                    scani_debug_msg("GetADFStatus, ImageMerge scan return OK\n");
                    return ERROR_None;
                }
            }
            WaitAppPool();
        }
    }
    m_nADFStatus.store(0);
    scani_debug_msg("GetADFStatus ret:%d\n", ret);
    return ret;
}

int CTScanner_A3::Dev_GetADFStatus()
{
    scani_debug_msg("GetADFStatus A3_State_Open \n");
    bool tookLock = false;
    if (m_nLockState.load() == 0) {
        const int ret = cmdLockScanner();
        if (ret != ERROR_None) {
            if (ret != ERROR_NoConnet && ret != ERROR_DeviceFail && ret != ScanDrv_STATUS_NO_DOCS &&
                ret != ERROR_DevStatus7 && ret != ERROR_DevStatus8)
                Pause(1000);
            RecordError(ret);
            m_state.store(A3_State_Stop);
            scani_debug_msg("CTScanner_A3::GetADFStatus: mvLockScanner fail(%d)\n", ret);
            return GetLastError();
        }
        scani_debug_msg("CTScanner_A3::GetADFStatus: mvLockScanner success\n");
        tookLock = true;
    }
    unsigned source = 2;
    if (m_bParamReady && m_settings.Source != 1)
        source = m_settings.Source;

    unsigned paper = 0;
    int ret;
    if (m_traits->paperQueryWithSource) {
        ret = cmdGetADFPaperStatus(&paper, source);
    } else {
        SCAN_JOB_SETTINGS_A3 block;
        memset(&block, 0, sizeof(block));
        ret = cmdGetScanSetting(&block);
        if (ret != ERROR_None) {
            SetLastError(ret);
            m_state.store(A3_State_Stop);
            scani_debug_msg("CTScanner_A3::GetADFStatus: mvGetScanSetting error: %d\n", ret);
            cmdUnlockScanner();
            return GetLastError();
        }
        scani_debug_msg("CTScanner_A3::GetADFStatus:get settings.Source :%d  , and set to:%d\n", block.Source, source);
        block.Source = static_cast<uint8_t>(source);
        ret = cmdSetScanSetting(&block);
        if (ret != ERROR_None) {
            SetLastError(ret);
            m_state.store(A3_State_Stop);
            scani_debug_msg("CTScanner_A3::GetADFStatus: cmdSetScanSetting error: %d\n", ret);
            cmdUnlockScanner();
            return GetLastError();
        }
        ret = cmdGetADFPaperStatus(&paper);
    }
    int answer;
    if (ret != ERROR_None) {
        answer = ret == ERROR_Unsupport ? ERROR_DevStatus35 : ret;
    } else {
        m_nADFStatus.store(paper);
        scani_debug_msg("ADFPaperStatus %d\n", paper);
        answer = paper == 2 ? ERROR_None : ScanDrv_STATUS_NO_DOCS;
    }
    if (tookLock && answer == ScanDrv_STATUS_NO_DOCS) {
        const int u = cmdUnlockScanner();
        scani_debug_msg("CTScanner_A3::GetADFStatus: ScanDrv_STATUS_NO_DOCS mvUnlockScanner return %d, m_state = %d, "
                        "m_nLastError = %d\n",
                        u, m_state.load(), GetLastError());
    }
    return answer;
}

int CTScanner_A3::GetCurScanLineNum(unsigned* line, unsigned* type)
{
    const int state = m_state.load();
    if (line != nullptr && type != nullptr && (state == A3_State_Open || state == A3_State_Start)) {
        *line = m_nLastStartLine.load();
        *type = m_nLastDataType.load();
    }
    return ERROR_None;
}

int CTScanner_A3::GetCurTransferSize(int*, int*)
{
    return ERROR_None;
}
