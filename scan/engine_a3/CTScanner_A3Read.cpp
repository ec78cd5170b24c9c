// The front end's side of an A3 job: page reading from the
// application-side pool and the ADF paper status, during a job and idle.
#include "CTScanner_A3.h"

#include "CPageReader.h"

#include "ResultCodes.h"
#include "ScanLog.h"

#include <cstring>

namespace {

// The flags and the texts are matched by position, so an entry added to or moved in
// CPageReader::Policy must be added or moved here too. The nullptr entries keep the places of
// texts this engine does not give. The texts are printf formats: their %d placeholders must go on
// fitting the arguments the reader passes.
const CPageReader::Policy kReading = {
    true,   // cancelAnswersAtOnce
    false,  // pageEndWaitsForNextPage
    true,   // pageEndWaitStopsOnCancel
    true,   // poolFailuresAnswered
    false,  // infoRestartsCounts
    true,   // notReadyLogFirst
    {
        "CTScanner_A3",
        "CTScanner_A3::ReadScanData::CancelScan from SW !!!!!!.\n",
        "CTScanner_A3::ReadScanData:A unexpect error occur in ReadScanData() !!!!!! m_nLastError = %d.\n",
        "CTScanner_A3::ReadScanData:ReadScan  return m_nLastError, m_nLastError= %d.\n",
        "CTScanner_A3::ReadScanData:ERROR EOF!! AP require mora data than pool's data size .\n",
        "CTScanner_A3::ReadScanData:ERROR EOF!! No pool's data  .\n",
        nullptr,
        "CTScanner_A3::ReadScanData  : buffer of read data is no enough. count(%d)<imageInfoSize(%d)\n",
        nullptr,
        "CTScanner_A3::ReadScanData:: data not ready (nRead=%d, ret =%d)>>>\n",
        "CTScanner_A3::ReadScanData::Get()datalen=%d, rec times=%d<<<\n",
        nullptr,
        nullptr,
        "CTScanner_A3::ReadScanData:ReadScanData:WaitForDateLen2(error=%d)<<<\n",
        "CTScanner_A3::ReadScanData:2  ERROR_NoEnoughMemory/ERROR_CreateFileFail.\n",
        "CTScanner_A3::ReadScanData:ERROR_NoEnoughSpace! .\n",
        "CTScanner_A3::ReadScanData: ERROR_NoEnoughSpace/ERROR_CreateFileFail and Abort Scan\n",
    },
};

}  // namespace

int CTScanner_A3::ReadScanData(unsigned char* buffer, int size, unsigned* read)
{
    // The front end's callback runs on the scan thread: a read from there
    // would wait for the reader that waits for this very thread.
    const std::thread::id self = std::this_thread::get_id();
    // Both of the engine's own threads are refused, before the page reader or its gate is touched.
    // *read is set to 0, so a caller that looks only at the count sees no data.
    if (m_scanThreadId.load() == self || m_dataAdjThreadId.load() == self) {
        if (read != nullptr)
            *read = 0;
        scani_debug_msg("CTScanner_A3::ReadScanData: refused on the engine's own thread\n");
        return ScanDrv_STATUS_DEVICE_BUSY;
    }
    // A page end is answered at once (the next call finds what follows);
    // pages the data-adjust thread still makes are read before an error.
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
                                     [this] { return m_bDataAdjRunning.load(); },
                                     m_readGate};
    // The engine bundle is a local of this call. It lends the reader this object's pool, counters
    // and gate, and its lambdas work through this, so the scanner must outlive the read.
    return CPageReader::Read(engine, kReading, buffer, size, read);
}

// Narrows GetADFStatus to three answers: ready, waiting for the manual duplex turn, or abort. The
// normal end of a job is folded in as well: ScanDrv_STATUS_NO_DOCS comes out as ERROR_DeviceAbort.
int CTScanner_A3::GetNextPushStatus()
{
    const int r = GetADFStatus();
    if (r == ERROR_None || r == ERROR_startMannalDuplexWait)
        return r;
    return ERROR_DeviceAbort;
}

// Open asks the device through Dev_GetADFStatus. Start sends no paper query and judges from the
// application pool and the page counters. Any other state answers ERROR_None without asking.
int CTScanner_A3::GetADFStatus()
{
    // The state is read once. A job that leaves A3_State_Start during the wait is noticed through
    // the last error, the pool's job end or the deadline, not through m_state.
    const int state = m_state.load();
    int ret = ERROR_None;
    if (state == A3_State_Open) {
        ret = Dev_GetADFStatus();
    } else if (state == A3_State_Start) {
        scani_debug_msg("GetADFStatus A3_State_Start, wait for new page or end job event\n");
        // The deadline is fixed before the loop, so the rounds share one time limit. It is tested
        // only at the top of a round, and a call can therefore run over it by one round.
        const uint64_t deadline = Now() + m_timing.adfDeadlineMs;
        for (;;) {
            const int err = GetLastError();
            // Must come before the next test, which would turn an abort into
            // ScanDrv_STATUS_NO_DOCS.
            if (err == ERROR_DeviceAbort)
                return err;
            if (Now() > deadline || err != ERROR_None) {
                scani_debug_msg("GetADFStatus: get next page TIMEOUT or m_nLastError = %d\n", err);
                scani_debug_msg("GetADFStatus, m_PageNum = %d, m_ReadPages = %d\n", m_PageNum.load(),
                                m_ReadPages.load());
                // These four device codes reach the caller unchanged. A plain timeout, where err
                // is still ERROR_None, and every other error are reported as no more documents.
                if (err == ERROR_DevStatus7 || err == ERROR_DevStatus8 || err == ERROR_MisPick ||
                    err == ERROR_DevStatus34)
                    return err;
                ret = ScanDrv_STATUS_NO_DOCS;
                break;
            }
            scani_debug_msg("GetADFStatus, m_PageNum = %d, m_ReadPages = %d\n", m_PageNum.load(), m_ReadPages.load());
            const int r = m_DataPoolToTwain.WaitForDateLen(1000);
            scani_debug_msg("GetADFStatus:WaitForDateLen(error=%d)<<<\n", r);
            // Job end is the only wait result acted on, and it is tested before the page counts.
            // After any other result, a timeout or error included, the counters decide and the
            // next round looks at the last error again.
            if (r == ERROR_JobEnd) {
                scani_debug_msg("CTScanner_A3::GetADFStatus:  scan finished.\n");
                ret = ScanDrv_STATUS_NO_DOCS;
                break;
            }
            // A page is waiting when more pages were counted than read: 3 against 2 answers
            // ERROR_None, 3 against 3 goes on waiting.
            if (m_PageNum.load() > m_ReadPages.load()) {
                ret = ERROR_None;
                break;
            }
            // Push scans have two more ways out, reached only when no unread page is waiting. The
            // duplex wait needs both the push status and wait state 1 or 2; an image merge job
            // answers ready without a new page.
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

// Locks the scanner if it is not locked yet, chooses the source, then asks for the paper status.
// When paper is found the lock is kept; when there is none, a lock taken here is given back.
int CTScanner_A3::Dev_GetADFStatus()
{
    scani_debug_msg("GetADFStatus A3_State_Open \n");
    bool tookLock = false;
    if (m_nLockState.load() == 0) {
        const int ret = cmdLockScanner();
        if (ret != ERROR_None) {
            // The five codes listed are reported at once; other lock failures pause first, which
            // slows down a caller that keeps asking.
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
    // Source 2 is asked for unless ready parameters name something other than 1. A ready Source of
    // 1 therefore still asks for 2, while a ready 3 asks for 3.
    unsigned source = 2;
    if (m_bParamReady && m_settings.Source != 1)
        source = m_settings.Source;

    unsigned paper = 0;
    int ret;
    if (m_traits->paperQueryWithSource) {
        ret = cmdGetADFPaperStatus(&paper, source);
    } else {
        // Without a source in the query, the source goes in through the device's settings. The
        // block is read first and only Source is changed, so the other settings are written back
        // as the device reported them.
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
        // A device that does not support the query gets a code of its own, so the caller can tell
        // it from an empty feeder.
        answer = ret == ERROR_Unsupport ? ERROR_DevStatus35 : ret;
    } else {
        m_nADFStatus.store(paper);
        scani_debug_msg("ADFPaperStatus %d\n", paper);
        // Only paper status 2 counts as ready; 0, 1 or 3 all answer ScanDrv_STATUS_NO_DOCS.
        answer = paper == 2 ? ERROR_None : ScanDrv_STATUS_NO_DOCS;
    }
    // tookLock keeps a lock held before the call in place. The result of the unlock is only logged
    // and does not change the answer.
    if (tookLock && answer == ScanDrv_STATUS_NO_DOCS) {
        const int u = cmdUnlockScanner();
        scani_debug_msg("CTScanner_A3::GetADFStatus: ScanDrv_STATUS_NO_DOCS mvUnlockScanner return %d, m_state = %d, "
                        "m_nLastError = %d\n",
                        u, m_state.load(), GetLastError());
    }
    return answer;
}

// Answers ERROR_None even when nothing is written: a null pointer or a state other than Open and
// Start leaves both values alone, so the caller should preset them. The two values are loaded one
// after the other and may belong to different moments of a running scan.
int CTScanner_A3::GetCurScanLineNum(unsigned* line, unsigned* type)
{
    const int state = m_state.load();
    if (line != nullptr && type != nullptr && (state == A3_State_Open || state == A3_State_Start)) {
        *line = m_nLastStartLine.load();
        *type = m_nLastDataType.load();
    }
    return ERROR_None;
}

// Writes neither value, so success here does not mean that a size was delivered.
int CTScanner_A3::GetCurTransferSize(int*, int*)
{
    return ERROR_None;
}
