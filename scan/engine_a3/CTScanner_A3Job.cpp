// The scan job of the A3 engine: StartScan with the probe of the automatic
// source, the scan thread (lock, job settings, start, the data loop, end,
// unlock), one image chunk into the device-side pool, cancelling, and the
// paper queries.
#include "CTScanner_A3.h"

#include "CPoolEvent.h"
#include "ResultCodes.h"
#include "ScanChunkRecord.h"
#include "ScanLog.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>
#include <vector>

namespace {

constexpr int kJobTimeoutSeconds = 120;
constexpr int kEndTimeoutSeconds = 30;
constexpr int kDrainTimeoutSeconds = 1;
constexpr uint32_t kDrainPiece = 32768;
constexpr uint32_t kReadPiece = 65536;
// Chunks up to 2 MiB share one buffer of this size, so the buffer grows only for a larger chunk.
constexpr uint64_t kMinReadBuffer = 2097152;
constexpr unsigned kDuplexStepMs = 50;
constexpr unsigned kSettingsPauseMs = 50;

// The first image chunk of the process logs its header.
std::atomic<bool> g_bFirstA3Chunk{true};

// Decides how a raw chunk is described to the pool: true gives 24 bits and colour mode 4, false
// gives 8 bits and mode 2. ChunkFitsThePage does not use it and checks the bytes per pixel on its
// own.
bool IsRawColour(uint32_t dataType)
{
    return dataType == 0 || dataType == 1 || dataType == 10 || dataType == 11 || dataType == 12;
}

}  // namespace

// The four functions below wrap one event per pool. A change in a pool, or in a flag that a
// waiting thread looks at, must be made before the matching notify, so that the woken thread finds
// it.
void CTScanner_A3::NotifyDevicePool()
{
    CPoolEvent::DeviceSide().Notify();
}

void CTScanner_A3::NotifyAppPool()
{
    CPoolEvent::AppSide().Notify();
}

// The wait is bounded by the poll time, so its return does not prove that something arrived. A
// caller has to look at the pool and the flags again.
void CTScanner_A3::WaitDevicePool()
{
    CPoolEvent::DeviceSide().Wait(m_timing.pollMs);
}

void CTScanner_A3::WaitAppPool()
{
    CPoolEvent::AppSide().Wait(m_timing.pollMs);
}

// The stream lock is taken because a cancel may be written to the stream from the front end's
// thread at the same moment.
void CTScanner_A3::SetJobReadTimeout(int seconds)
{
    std::lock_guard<std::mutex> lock(m_streamMutex);
    SetReadTimeout(seconds);
}

// cmdStartScan assigns this to its end flag when a chunk fails. An ordinary transfer error ends
// the loop at once, while a failure whose answer is already fixed lets it run on to the cancel
// check.
bool CTScanner_A3::StopsTheJobNow() const
{
    // After a failure of the data path or a refusal of the device's data
    // the loop goes on for one more pass: its cancel check sends the
    // device's cancel and drains the job, so that the job's end and the
    // unlock get their own replies.
    return !JobAnswerKept();
}

void CTScanner_A3::RecordReadFailure(int code)
{
    // A read that fails while the job is being stopped (a device that goes
    // silent after the cancel) never replaces the stop's answer, not even
    // for a moment (the front end may ask at any time): a data-path failure
    // keeps its code, a cancel what it left (16 unless an error came first).
    if (JobAnswerKept())
        SetLastError(m_nDataPathError.load());
    else if (m_bCancel.load())
        RecordError(ERROR_Abortscanjob);
    else
        CScanProtocolA3::RecordReadFailure(code);
}

// Ends the job for a failure on our side, such as lack of memory or a full pool, and fixes the
// answer the front end gets. The code is stored before the flag, so a thread that sees the flag
// also finds the code.
void CTScanner_A3::DataPathFailure(int code)
{
    // After a refusal of the device's data the job's answer stays the
    // refusal's.
    if (!m_bDataRefused.load())
        m_nDataPathError.store(code);
    m_bDataPathFailed.store(true);
    // The stored code is read back because it may be that of an earlier refusal and not the one
    // passed in. It is set before CancelScan, which records its own abort code only if no error
    // stands yet.
    const int kept = m_nDataPathError.load();
    SetLastError(kept);
    CancelScan();
    // CancelScan keeps a recorded error; make sure it is this one.
    SetLastError(kept);
}

// Unlike DataPathFailure this neither sets the cancel flag nor stops the state, so pages that
// arrived whole can still be delivered. CancelCheck sees m_bDataRefused on the loop's next pass
// and sends the device's cancel. The first fixed answer wins; a later refusal just wakes the
// waiting threads.
void CTScanner_A3::RefuseDeviceData(int code)
{
    if (!JobAnswerKept()) {
        m_nDataPathError.store(code);
        m_bDataRefused.store(true);
        SetLastError(code);
    }
    NotifyDevicePool();
    NotifyAppPool();
}

// ---------------------------------------------------------------------------
// StartScan and the probe of the automatic source

int CTScanner_A3::StartScan()
{
    const int state = m_state.load();
    scani_debug_msg("CTScanner_A3::StartScan, m_state: %d\n", state);
    // No second job (reads after the job's end report that end again).
    if (state == A3_State_Start)
        return ERROR_None;
    if (state == A3_State_Stop) {
        // A stopped job without an error still needs an answer other than success: the abort code
        // if it was cancelled, otherwise an invalid parameter.
        if (GetLastError() == ERROR_None) {
            if (m_bCancel.load()) {
                scani_debug_msg("CTScanner_A3:::StartScan()::CancelScan from SW !!!!!!.\n");
                RecordError(ERROR_Abortscanjob);
            } else {
                RecordError(ERROR_ParameterInvalid);
            }
        }
        scani_debug_msg("CTScanner_A3::StartScan() !!!!!! m_nLastError = %d.\n", GetLastError());
        return GetLastError();
    }
    if (state != A3_State_Open) {
        SetLastError(ERROR_ParameterInvalid);
        return ERROR_ParameterInvalid;
    }
    // A job needs parameters that were accepted in full.
    if (!m_bParamSet || !m_bParamReady) {
        scani_debug_msg("CTScanner_A3::StartScan() !!!!!! start scan fail with unset Scan Parameter.\n");
        SetLastError(ERROR_ParameterInvalid);
        return ERROR_ParameterInvalid;
    }
    if (!m_pImageBuffer) {
        // The buffer has 32 spare lines and 164 spare bytes per line. 3508 lines of 7440 bytes
        // need 3540 times 7604, which is 26918160 bytes. The factors are widened to 64 bits first
        // so that the product cannot wrap at 32 bits. An existing buffer is kept.
        const uint64_t size = (static_cast<uint64_t>(m_inLength) + 32) * (static_cast<uint64_t>(m_iLineBytesIn) + 164);
        m_pImageBuffer.reset(new (std::nothrow) unsigned char[size]);
        if (!m_pImageBuffer) {
            scani_debug_msg("CTScanner_A3::StartScan:m_pImageBuffer(%llu) == NULL\n",
                            static_cast<unsigned long long>(size));
            scani_debug_msg("CTScanner_A3::StartScan: mERROR_NoEnoughMemory and Abort Scan\n");
            m_state.store(A3_State_Stop);
            RecordError(ERROR_NoEnoughMemory);
            return ERROR_NoEnoughMemory;
        }
        m_nImageBufferSize = size;
    }
    // Close waits while this is set: the probe's exchanges, the unlock of a
    // start refused after it and the start of the scan thread never meet a
    // Close that deletes the stream or finds no thread to join.
    struct LockPhase {
        std::atomic<bool>& flag;
        explicit LockPhase(std::atomic<bool>& f) : flag(f) { flag.store(true); }
        // The destructor clears the flag on every way out, the failed starts included. After a
        // successful start m_hThread already holds the thread by then.
        ~LockPhase() { flag.store(false); }
    } lockPhase(m_bLockingInStartScan);
    if (m_settings.Source == 0) {
        int ret = ProbeAutomaticSource();
        if (ret != ERROR_None)
            return ret;
    }

    m_bSecondPass.store(false);
    // With this value no page number reaches the limit, so SecondPassPage stays false until a
    // manual-duplex wait has ended.
    m_nFirstPassPages.store(UINT64_MAX);
    // A cancel that came while the probe ran (CancelScan stops waiting for
    // the job after eight seconds) is honoured here: the job never starts.
    int expected = A3_State_Open;
    // The exchange moves Open to Start in one step. If CancelScan has stored Stop from another
    // thread in the meantime it fails, where a plain store would overwrite the cancel. The unlock
    // is needed because the probe may have left the scanner locked.
    if (m_bCancel.load() || !m_state.compare_exchange_strong(expected, A3_State_Start)) {
        scani_debug_msg("CTScanner_A3:::StartScan()::CancelScan from SW !!!!!!.\n");
        m_state.store(A3_State_Stop);
        RecordError(ERROR_Abortscanjob);
        cmdUnlockScanner();
        return ERROR_Abortscanjob;
    }
    // Set before the thread exists, so that nobody can see a started job that seems not to run.
    // The thread clears it once Scan has returned and then wakes the application side.
    m_bScanRunning.store(true);
    m_bScanEndReceived.store(false);
    try {
        m_hThread = std::thread([this] {
            m_scanThreadId.store(std::this_thread::get_id());
            Scan();
            m_scanThreadId.store(std::thread::id());
            m_bScanRunning.store(false);
            NotifyAppPool();
        });
    } catch (const std::system_error&) {
        // No thread will clear the running flag or unlock the scanner in this case, so both are
        // done here.
        m_bScanRunning.store(false);
        scani_debug_msg("CTScanner::StartScan  State_Stop NULL == m_hThread\n");
        m_state.store(A3_State_Stop);
        SetLastError(ERROR_NoEnoughMemory);
        cmdUnlockScanner();
        return ERROR_ParameterInvalid;
    }
    return ERROR_None;
}

// Locks the scanner, sends the job's settings and asks for paper, to find out whether the
// automatic source means the feeder or the flatbed. On success the lock stays held, and Scan sees
// m_nLockState set and does not lock again. A failure after the lock gives it back and leaves the
// state at Stop.
int CTScanner_A3::ProbeAutomaticSource()
{
    if (m_nLockState.load() == 0) {
        int ret = cmdLockScanner();
        if (ret != ERROR_None) {
            RecordError(ret);
            m_state.store(A3_State_Stop);
            scani_debug_msg("CTScanner_A3::StartScan: mvLockScanner error: %d\n", ret);
            return GetLastError();
        }
    }
    SCAN_JOB_SETTINGS_A3 block;
    memset(&block, 0, sizeof(block));
    // Fields that are not overwritten below, MediaType and CardScanMode among them, then keep the
    // device's own values. On other models they are sent as zero.
    if (m_traits->readSettingsInProbe) {
        int ret = cmdGetScanSetting(&block);
        if (ret != ERROR_None) {
            SetLastError(ret);
            m_state.store(A3_State_Stop);
            cmdUnlockScanner();
            scani_debug_msg("CTScanner_A3::StartScan:cmdGetScanSetting (ret=%d)\n", ret);
            return ret;
        }
    }
    block.ScanType = m_settings.ScanType;
    block.BitsPerPixel = m_settings.BitsPerPixel;
    block.Resolution = m_settings.Resolution;
    block.ScanWindow = m_settings.ScanWindow;
    block.ScannableArea = m_settings.ScanWindow;
    block.DataType = m_settings.DataType;
    block.Source = m_settings.Source;
    block.MixedSize = m_settings.MixedSize;
    block.CompressMode = m_settings.CompressMode;
    block.ScanWindow.Right = std::min(block.ScanWindow.Right, block.ScannableArea.Right);
    block.ScanWindow.Bottom = std::min(block.ScanWindow.Bottom, block.ScannableArea.Bottom);
    scani_debug_msg("CTScanner_A3::StartScan: probe settings Source(%d), ScanWindow(%d, %d, %d, %d)\n", block.Source,
                    block.ScanWindow.Top, block.ScanWindow.Left, block.ScanWindow.Bottom, block.ScanWindow.Right);
    if (cmdSetScanSetting(&block) != ERROR_None) {
        // The job starts anyway; the failure stays the job's first error.
        return ERROR_None;
    }

    unsigned int paper = 0;
    // Both forms of the query answer 4 for no paper and 2 otherwise. The longer one also names the
    // source it asks about, here 0.
    int ret = m_traits->paperQueryWithSource ? cmdGetADFPaperStatus(&paper, 0) : cmdGetADFPaperStatus(&paper);
    m_nADFStatus.store(paper);
    // A model that does not know the query cannot settle the source, so the start fails with this
    // code instead of the general one.
    if (ret == ERROR_Unsupport)
        ret = ERROR_DevStatus35;
    if (ret == ERROR_None && paper == 4) {
        // An empty feeder: the device takes the page from the flatbed.
        m_nScanSrc = 0;
        // Both pools must learn the same source before the first page, since the choice of the
        // flatbed is made here and not by the front end.
        const char source = m_settings.ImageMerge != 0 ? 1 : 0;
        m_DataPoolToTwain.SetScanSource(source);
        m_DataPoolFormMFP.SetScanSource(source);
    }
    scani_debug_msg("CTScanner_A3::StartScan:ADFPaperStatus11 (ret=%d)\n", ret);
    if (ret != ERROR_None) {
        SetLastError(ret);
        m_state.store(A3_State_Stop);
        cmdUnlockScanner();
        scani_debug_msg("CTScanner_A3::StartScan:ADFPaperStatus (ret=%d)\n", ret);
        return ret;
    }
    return ERROR_None;
}

// ---------------------------------------------------------------------------
// The scan thread

void CTScanner_A3::FillJobBlock(SCAN_JOB_SETTINGS_A3& block)
{
    block.ScanType = m_settings.ScanType;
    block.BitsPerPixel = m_settings.BitsPerPixel;
    block.Resolution = m_settings.Resolution;
    block.ScanWindow = m_settings.ScanWindow;
    block.DataType = m_settings.DataType;
    block.ScannableArea = m_settings.ScanWindow;
    block.Source = m_settings.Source;
    block.MixedSize = m_settings.MixedSize;
    block.CompressMode = m_settings.CompressMode;
    block.MediaType = m_settings.MediaType;
    block.ImageMerge = m_settings.ImageMerge;
    block.SideBySide = m_settings.SideBySide;
    block.DocumentType = m_settings.DocumentType;
    block.CardScanMode = m_settings.CardScanMode;
    if (block.ScanWindow.Right > block.ScannableArea.Right) {
        scani_debug_msg("scan window right(%d) greater than scannable right(%d)\n", block.ScanWindow.Right,
                        block.ScannableArea.Right);
        block.ScanWindow.Right = block.ScannableArea.Right;
    }
    if (block.ScanWindow.Bottom > block.ScannableArea.Bottom) {
        scani_debug_msg("scan window bottom(%d) greater than scannable bottom(%d)\n", block.ScanWindow.Bottom,
                        block.ScannableArea.Bottom);
        block.ScanWindow.Bottom = block.ScannableArea.Bottom;
    }
    scani_debug_msg("settings.ScanType :%d  , m_settings.ScanType:%d\n", block.ScanType, m_settings.ScanType);
    scani_debug_msg("settings.BitsPerPixel :%d  , m_settings.BitsPerPixel:%d\n", block.BitsPerPixel,
                    m_settings.BitsPerPixel);
    scani_debug_msg("settings.Resolution :%d  , m_settings.Resolution:%d\n", block.Resolution, m_settings.Resolution);
    scani_debug_msg("settings.DataType :%d  , m_settings.DataType:%d\n", block.DataType, m_settings.DataType);
    scani_debug_msg("settings.Source :%d  , m_settings.Source:%d\n", block.Source, m_settings.Source);
    scani_debug_msg("settings.MixedSize :%d  , m_settings.MixedSize:%d\n", block.MixedSize, m_settings.MixedSize);
    scani_debug_msg("settings.CompressMode :%d  , m_settings.CompressMode:%d\n", block.CompressMode,
                    m_settings.CompressMode);
    scani_debug_msg("settings.MediaType :%d  , m_settings.MediaType:%d\n", block.MediaType, m_settings.MediaType);
    scani_debug_msg("settings.ImageMerge :%d  , m_settings.ImageMerge:%d\n", block.ImageMerge, m_settings.ImageMerge);
    scani_debug_msg("settings.SideBySide :%d  , m_settings.SideBySide:%d\n", block.SideBySide, m_settings.SideBySide);
    scani_debug_msg("settings.DocumentType :%d  , m_settings.DocumentType:%d\n", block.DocumentType,
                    m_settings.DocumentType);
    scani_debug_msg("settings.CardScanMode :%d  , m_settings.CardScanMode:%d\n", block.CardScanMode,
                    m_settings.CardScanMode);
}

// Reads the device's settings and takes over the ones the device decides. Results go into
// m_settings and the geometry members, from which FillJobBlock and the buffer sizes are made
// afterwards, so the order of the two calls matters.
int CTScanner_A3::ReadDeviceJobBlock(SCAN_JOB_SETTINGS_A3& block)
{
    int ret = cmdGetScanSetting(&block);
    if (ret != ERROR_None)
        return ret;
    scani_debug_msg("get settings.ScanWindow :L=%d, T=%d, R=%d, B=%d\n", block.ScanWindow.Left, block.ScanWindow.Top,
                    block.ScanWindow.Right, block.ScanWindow.Bottom);
    if (m_ScanParam.PushScanFlag != 0) {
        // A zero from the device does not switch off a value that the front end has set. The edge
        // margins, in contrast, are dropped whatever the device reports.
        if (block.SideBySide != 0)
            m_settings.SideBySide = block.SideBySide;
        for (auto& e : m_ScanParam.EdgeErase)
            e = 0;
        if (m_traits->pushReportsSize)
            m_settings.DocumentType = block.DocumentType;
    }
    if (m_bPushCustomSize && m_traits->pushReportsSize) {
        // The device's window decides the page size.
        const int64_t w = std::max<int64_t>(0, block.ScanWindow.Right - block.ScanWindow.Left);
        const int64_t h = std::max<int64_t>(0, block.ScanWindow.Bottom - block.ScanWindow.Top);
        // The width is rounded up to a multiple of four: 2550 becomes 2552. The page, the lines
        // and the window sent back all use the rounded value, so that they agree.
        const uint32_t width = static_cast<uint32_t>((w + 3) / 4 * 4);
        const uint32_t height = static_cast<uint32_t>(h);
        m_ScanParam.Width = width;
        m_ScanParam.Height = height;
        m_outWidth = m_inWidth = width;
        m_outLenght = m_inLength = height;
        m_iLineBytesIn = static_cast<int64_t>(m_inWidth) * m_settings.BitsPerPixel / 8;
        m_iLineBytesOut = static_cast<int64_t>(m_outWidth) * m_settings.BitsPerPixel / 8;
        m_settings.ScanWindow.Left = block.ScanWindow.Left;
        m_settings.ScanWindow.Top = block.ScanWindow.Top;
        // The window's fields have 16 bits, so a sum above 32767 is held at that value instead of
        // turning negative.
        m_settings.ScanWindow.Right =
            static_cast<int16_t>(std::min<int64_t>(block.ScanWindow.Left + m_inWidth, INT16_MAX));
        m_settings.ScanWindow.Bottom =
            static_cast<int16_t>(std::min<int64_t>(block.ScanWindow.Top + m_inLength, INT16_MAX));
        m_settings.MediaType = 18;
        const uint64_t lineOut = static_cast<uint64_t>(m_iLineBytesOut);
        // The application-side pool holds the finished page, so black and white counts one bit a
        // pixel, plus 32 lines and 96 bytes a line to spare. For 8 bits a pixel, a width of 2552
        // and 3300 lines this is 3332 times (319 + 96), or 1382780 bytes.
        uint64_t app = m_nColorMode == 0 ? (m_outLenght + 32ull) * ((lineOut + 7) / 8 + 96)
                                         : (m_outLenght + 32ull) * (lineOut + 96);
        if (m_ScanParam.ImageScaleRate > 100)
            app = ScaledPoolSize(app, m_ScanParam.ImageScaleRate);
        m_DataPoolToTwain.SetDataSize(app);
        m_DataPoolToTwain.SetAutoSize(1);
        m_DataPoolFormMFP.SetDataSize(static_cast<uint64_t>(m_inLength) * static_cast<uint64_t>(m_iLineBytesIn));
    }
    if (m_traits->clearReadSettings)
        memset(&block, 0, sizeof(block));
    // By now everything wanted from the block has been copied. With clearReadSettings set, the
    // fields FillJobBlock does not write go to the device as zero.
    return ERROR_None;
}

// Runs on the scan thread from lock to unlock. Until the pools are started a failure leaves
// through failExit. After that every path must end the device-side pool and, if no data-adjust
// thread was started, the application-side pool too, or a reader would wait for data that never
// comes.
int CTScanner_A3::Scan()
{
    scani_debug_msg("CTScanner_A3::Scan(): start...\n");
    m_PageNum.store(0);
    m_ReadPages.store(0);
    m_nScanPages.store(0);
    m_nAppLineBytes.store(0);
    m_iMannalDuplexADFWaitState.store(0);
    m_bJobActive.store(false);
    m_bSecondPass.store(false);
    m_nFirstPassPages.store(UINT64_MAX);
    m_bDeviceJobEnded.store(false);

    // After a probe of the automatic source the scanner is locked already, and a second lock is
    // not sent.
    if (m_nLockState.load() == 0) {
        int ret = cmdLockScanner();
        if (ret != ERROR_None) {
            RecordError(ret);
            m_state.store(A3_State_Stop);
            scani_debug_msg("CTScanner_A3::Scan: mvLockScanner error: %d\n", ret);
            NotifyAppPool();
            return GetLastError();
        }
    }

    // The text passed in is a format with exactly one %d, which receives the last error. The state
    // is set to Stop before the unlock, and the application side is woken last, so that it finds
    // both the state and the error in place.
    auto failExit = [this](const char* line, bool cancelled) {
        m_state.store(A3_State_Stop);
        scani_debug_msg(line, GetLastError());
        int u = cmdUnlockScanner();
        if (cancelled)
            scani_debug_msg("CTScanner_A3::Scan: cmdUnlockScanner3 return %d, m_state = %d, m_nLastError = %d\n", u,
                            m_state.load(), GetLastError());
        else
            scani_debug_msg("CTScanner_A3::Scan: cmdUnlockScanner1 return %d, m_state = %d, m_nLastError = %d\n", u,
                            m_state.load(), GetLastError());
        NotifyAppPool();
        return GetLastError();
    };

    if (m_traits->resetSettingsAtJob) {
        int ret = cmdSetScanDefaultSetting();
        if (ret != ERROR_None) {
            SetLastError(ret);
            return failExit("CTScanner_A3::Scan: mvSetScanDefaultSetting error: %d\n", false);
        }
    }
    SCAN_JOB_SETTINGS_A3 block;
    memset(&block, 0, sizeof(block));
    if (m_traits->readSettingsAtJob) {
        int ret = ReadDeviceJobBlock(block);
        if (ret != ERROR_None) {
            SetLastError(ret);
            return failExit("CTScanner_A3::Scan: mvGetScanSetting error: %d\n", false);
        }
    }
    FillJobBlock(block);
    // The result is kept and not acted on yet. A refused block still goes through the start and
    // the end of both pools below, so that the front end sees a job that ended with this error.
    const int setResult = cmdSetScanSetting(&block);
    Pause(kSettingsPauseMs);
    if (m_bCancel.load()) {
        RecordError(ERROR_Abortscanjob);
        return failExit("CTScanner_A3::Scan: software Abort scan, error: %d\n", true);
    }

    // The largest payload a data message may carry: a page in the device's
    // layout (four bytes a pixel where raw colour may come with a fourth
    // byte) plus 1 MiB, and at least 64 MiB. Taken from the job's frame,
    // once: the data-adjust thread changes the geometry members to each
    // page's size while pages arrive.
    const uint64_t frameWidth = m_nJobFrameWidth, frameLength = m_nJobFrameLength;
    const int components = JobComponents();
    // A frame of 2480 by 3508 at four bytes a pixel has 34799360 bytes. With 1 MiB more this is
    // still below 64 MiB, so 64 MiB is the cap. cmdStartScan and cmdReadImageData both measure a
    // message against this value.
    m_nPayloadCap =
        PayloadCap(frameLength * frameWidth * (components == 3 && m_traits->convertsRawChunks ? 4 : components));
    // The device-side pool takes every chunk of a page, whatever its
    // layout: raw chunks of four bytes a pixel and a record per chunk.
    const uint64_t worst = frameLength * (4ull * frameWidth + SCAN_CHUNK_RECORD_SIZE) + m_nPayloadCap;
    m_DataPoolFormMFP.SetDataSize(worst);
    m_DataPoolToTwain.StartJob();
    m_DataPoolFormMFP.StartJob();
    int result;
    if (setResult != ERROR_None) {
        SetLastError(setResult);
        m_state.store(A3_State_Stop);
        result = setResult;
    } else {
        result = cmdStartScan();
        scani_debug_msg("CTScanner_A3::Scan: cmdStartScan return %d\n", result);
    }
    // Set before the pool is ended and the waiting thread is woken, so that the woken thread finds
    // the device's job already marked as ended.
    m_bDeviceJobEnded.store(true);
    m_DataPoolFormMFP.EndJob();
    NotifyDevicePool();
    // cmdStartScan starts the thread at the first message it can read, whatever that message is.
    // If there is such a thread, the application-side pool is not ended here, as it may still be
    // fitting and storing pages.
    if (!m_hDataAdjThread.joinable()) {
        // No page came: the front end must not wait for one, and a job
        // without pages is not a clean end.
        if (GetLastError() == ERROR_None) {
            scani_debug_msg("CTScanner_A3::Scan: the job ended without a page\n");
            RecordError(ScanDrv_STATUS_NO_DOCS);
        }
        m_DataPoolToTwain.EndJob();
        NotifyAppPool();
    }
    int u = cmdUnlockScanner();
    scani_debug_msg("CTScanner_A3::Scan: cmdUnlockScanner return %d, m_state = %d, m_nLastError = %d\n", u,
                    m_state.load(), GetLastError());
    return result;
}

// ---------------------------------------------------------------------------
// The data loop

void CTScanner_A3::SendCancelOnce(const char* log)
{
    std::lock_guard<std::mutex> lock(m_streamMutex);
    if (m_bCancelSent.exchange(true))
        return;
    scani_debug_msg("%s", log);
    if (CommandNoResponse(e_A3_CancelScanJob) == ERROR_None)
        m_bCancelSentOK.store(true);
}

// Called at each pass of the loop, in its pauses and before a chunk is read, so that a cancel or a
// refusal reaches the device soon. The parameter changes nothing but the log text.
void CTScanner_A3::CancelCheck(bool waiting)
{
    if ((!m_bCancel.load() && !m_bDataRefused.load()) || m_bCancelSentOK.load())
        return;
    SendCancelOnce(waiting ? "CTScanner_A3::Scan:CommandNoResponse( e_A3_CancelScanJob ) in waiting\n"
                           : "CommandNoResponse( e_A3_CancelScanJob )\n");
    if (!JobAnswerKept())
        SetLastError(ERROR_Abortscanjob);
}

// Must run after the cancel command has gone out, since nothing here tells the device to stop. It
// leaves the short read timeout in place; cmdStartScan sets the one for the job's end afterwards.
void CTScanner_A3::DrainAfterCancel()
{
    // Whatever the device still sends for the cancelled job is read and
    // dropped until it has been silent for a second; a device that does not
    // stop is left after the drain limit.
    SetJobReadTimeout(kDrainTimeoutSeconds);
    std::vector<uint8_t> buffer(kDrainPiece);
    const uint64_t deadline = Now() + m_timing.drainLimitMs;
    for (;;) {
        if (Now() > deadline) {
            scani_debug_msg("ClearDataForCancel: the device does not stop sending, drain ended\n");
            break;
        }
        scani_debug_msg("ClearDataForCancel: Read ReadScanHeaderPacket()\n");
        uint8_t wire[SCAN_DATA_HEADER_A3_SIZE];
        unsigned r = m_pStream->Read(reinterpret_cast<char*>(wire), SCAN_DATA_HEADER_A3_SIZE);
        SCAN_DATA_HEADER_A3 h;
        ScanDataHeaderToh(wire, h);
        scani_debug_msg("CTScanner_A3::ClearDataForCancel: e_A3_RequestImageData result=%d , Status=%d, "
                        "dataHdr.DataLength=%d!\n",
                        r, h.Header.Status, h.Header.DataLength);
        // Normally this is the way out: a second without data makes the read fail, which means
        // that the device has gone quiet. It is not recorded as an error.
        if (r != ERROR_None)
            break;
        // DataLength counts the rest of the data header as well as the image bytes. A length of
        // BodySize + 1000 leaves 1000 bytes to drop, and a shorter length gives 0 instead of
        // wrapping round.
        uint64_t left = h.Header.DataLength > ScanDataHeaderA3Offset::BodySize
                            ? h.Header.DataLength - ScanDataHeaderA3Offset::BodySize
                            : 0;
        while (left > 0) {
            const unsigned n = static_cast<unsigned>(std::min<uint64_t>(left, kDrainPiece));
            r = m_pStream->Read(reinterpret_cast<char*>(buffer.data()), n);
            if (r != ERROR_None) {
                scani_debug_msg("ClearDataForCancel: ret = %d, numToRead = %lu\n", r, static_cast<unsigned long>(n));
                scani_debug_msg("ClearDataForCancel: ReadImageData: Read failed\n");
                return;
            }
            left -= n;
            // This leaves the inner loop; the test at the top of the outer loop then logs the
            // limit and ends the drain.
            if (Now() > deadline)
                break;
        }
    }
}

// Opens a page at its first message and does nothing for the following ones, so it can be called
// for every data message. The page's chunk type of -1 lets the first chunk decide which type and
// width the rest must have.
void CTScanner_A3::BeginPage(bool& pageOpen)
{
    if (pageOpen)
        return;
    pageOpen = true;
    m_DataPoolFormMFP.ResetPool();
    m_nScanPages.fetch_add(1);
    m_nLastWidth = 0;
    m_ReadImageLength = 0;
    m_nLastBytesPerPixel = 0;
    m_nPageChunkType = -1;
    m_nPageChunkWidth = 0;
}

// The wait state is 0 for none, 1 for started, 2 once the front end was told of the start and 3
// once it was told of the end. In state 2 the end is still owed, so it is sent here. Setting 0
// afterwards makes a second call harmless.
void CTScanner_A3::EndDuplexWait()
{
    if (m_iMannalDuplexADFWaitState.load() == 2 && m_callback.IsSet()) {
        scani_debug_msg("Scan parser: calling HandleEndMannalDuplexWait\n");
        m_callback.Notify(e_NotifyDuplexWaitEnd);
    }
    m_iMannalDuplexADFWaitState.store(0);
}

// Starts the job on the device and handles its messages until the end, an error or a cancel. It
// starts the data-adjust thread, opens and closes pages in the device-side pool, and ends the
// device's job once the loop is left. The return value is the job's result, while the answer for
// the front end is the last error.
int CTScanner_A3::cmdStartScan()
{
    scani_debug_msg("CTScanner_A3::cmdStartScan()\n");
    // Both flags belong to one job. Left over from an earlier one, they would make the first pass
    // drain and stop at once.
    m_bCancelSent.store(false);
    m_bCancelSentOK.store(false);
    int ret = CommandResponse(e_A3_StartScanJob);
    Pause(100);
    SetJobReadTimeout(kJobTimeoutSeconds);
    bool longTimeout = false;
    if (m_settings.Source == 1 && m_settings.Resolution == 5 && m_settings.ScanType == 2) {
        // A larger Top value needs a longer wait for the first data: 13000 gives 180 seconds, and
        // 9600 or less keeps the usual 120. The first ImageStart brings the usual limit back.
        const int top = m_settings.ScanWindow.Top;
        int seconds = 0;
        if (top > 14400)
            seconds = 200;
        else if (top > 12000)
            seconds = 180;
        else if (top > 9600)
            seconds = 150;
        if (seconds != 0) {
            SetJobReadTimeout(seconds);
            longTimeout = true;
        }
    }
    if (ret != ERROR_None) {
        scani_debug_msg("ScanDevice::Scan: Error: e_A3_StartScanJob failed!\n");
        return ret;
    }

    // From here on CancelScan may send the cancel from its own thread. Before the start command
    // was accepted there was no job to cancel.
    m_bJobActive.store(true);
    const bool merge = m_ScanParam.ImageMerge == 1 && m_ScanParam.scanSrc == 0;
    const uint64_t cap = m_nPayloadCap;
    bool pageOpen = false;
    bool firstPass = true;
    bool pauseBeforeHeader = false;
    uint64_t notReadySince = 0;
    uint64_t duplexWaitSince = 0;
    bool end = false;
    int result = ERROR_None;

    // The job's error from the device (kept under a data-path failure).
    auto deviceError = [this](int code) {
        if (!JobAnswerKept())
            SetLastError(code);
    };

    while (!end) {
        // Image data are requested once per job; after that the loop just reads the messages the
        // device sends.
        if (firstPass) {
            firstPass = false;
            ret = CommandNoResponse(e_A3_RequestImageData);
            if (ret != ERROR_None) {
                scani_debug_msg("CTScanner_A3::Scan:  send e_A3_RequestImageData fail!\n");
                // The job cannot go on: its error ends it.
                RecordError(ret);
                m_state.store(A3_State_Stop);
                // This is the one way out after a successful start that skips the end command
                // below: the request could not be written.
                m_bJobActive.store(false);
                return ret;
            }
        }
        CancelCheck(false);
        if (merge && pauseBeforeHeader) {
            scani_debug_msg("CTScanner_A3::Scan: FB Merge Scan Wait ....\n");
            // The long pause is cut into short steps with a cancel check in each, so that a cancel
            // does not have to wait for the whole pause.
            for (unsigned i = 0; i < m_timing.mergePauseSteps; ++i) {
                Pause(m_timing.pollMs);
                CancelCheck(true);
            }
        }
        pauseBeforeHeader = false;
        // Tests the attempt, not its success. If the cancel could not be written the loop still
        // ends here, after draining whatever comes.
        if (m_bCancelSent.load()) {
            {
                // The caller's thread may still be writing the request.
                std::lock_guard<std::mutex> lock(m_streamMutex);
            }
            DrainAfterCancel();
            EndDuplexWait();
            break;
        }

        scani_debug_msg("Read ReadScanHeaderPacket()\n");
        SCAN_DATA_HEADER_A3 h;
        ret = ReadDataHeader(h);
        if (ret != ERROR_None) {
            scani_debug_msg("ScanDevice::Scan: ReadScanHeaderPacket failed\n");
            result = ret;
            break;
        }
        uint32_t payload = 0;
        // The length is checked before any case uses it. A length beyond the cap gives no reliable
        // place for the next header, so the loop ends without reading on.
        if (DataPayload(h, cap, &payload) != ERROR_None) {
            // A length no page can have: the stream cannot be trusted.
            deviceError(ERROR_BadResponse);
            result = ERROR_BadResponse;
            break;
        }
        if (!m_hDataAdjThread.joinable()) {
            m_bDataAdjRunning.store(true);
            try {
                m_hDataAdjThread = std::thread([this] {
                    m_dataAdjThreadId.store(std::this_thread::get_id());
                    DataAdj();
                    m_dataAdjThreadId.store(std::thread::id());
                });
            } catch (const std::system_error&) {
                m_bDataAdjRunning.store(false);
                scani_debug_msg("CTScanner_A3::Scan: data-adjust thread not started\n");
                DataPathFailure(ERROR_NoEnoughMemory);
                result = ERROR_NoEnoughMemory;
                // DataPathFailure has set the cancel flag, so the next pass sends the cancel,
                // drains and leaves the loop. The result set here is kept.
                continue;
            }
        }

        const unsigned code = h.Header.Status;
        // A run of "not ready" answers counts from its first; any other
        // message, or a manual-duplex wait for the user, ends the run.
        if (code != e_A3_NotReady || m_nPushStatus.load() == ERROR_startMannalDuplexWait)
            notReadySince = 0;
        else if (notReadySince == 0)
            notReadySince = Now();
        switch (code) {
        case e_A3_Success:
        case e_A3_ImageStart:
            if (code == e_A3_Success) {
                scani_debug_msg("e_A3_Success\n");
            } else {
                scani_debug_msg("e_A3_ImageStart\n");
                if (longTimeout) {
                    SetJobReadTimeout(kJobTimeoutSeconds);
                    longTimeout = false;
                }
            }
            BeginPage(pageOpen);
            if (h.Header.DataLength != 0) {
                ret = cmdReadImageData(h);
                if (ret != ERROR_None) {
                    result = ret;
                    // If the answer is already fixed, end stays false and the next pass sends the
                    // cancel and drains. If not, the loop ends right here with this result.
                    end = StopsTheJobNow();
                }
            }
            break;
        case e_A3_ImageEnd:
            scani_debug_msg("e_A3_ImageEnd\n");
            if (h.Header.DataLength > ScanDataHeaderA3Offset::BodySize) {
                // Data behind a page end belong to the page.
                BeginPage(pageOpen);
                ret = cmdReadImageData(h);
                if (ret != ERROR_None) {
                    result = ret;
                    end = StopsTheJobNow();
                    break;
                }
            }
            if (pageOpen &&
                (m_ScanParam.MixedSize == 1 || (m_ScanParam.PushScanFlag == 1 && m_traits->pushReportsSize))) {
                // For pages whose size is not known beforehand, a record without payload closes
                // the page. It carries the line count and width of the end message, and it has to
                // be put before EndData so that it still belongs to this page.
                ScanChunkRecord rec;
                memset(&rec, 0, sizeof(rec));
                rec.DataType = SCAN_DATA_TYPE_JPEG_A3;
                rec.LineCount = h.LineCount;
                rec.PixelsPerRowPadded = h.PixelsPerRow;
                rec.OffsetHeight = h.StartLine;
                rec.BytesPerPixelPerColor = h.BytesPerPixelPerColor;
                rec.Resolution = static_cast<uint32_t>(m_nResolution);
                rec.PayloadBytes = 0;
                rec.Reserved8 = h.DuplexSide;
                uint8_t bytes[SCAN_CHUNK_RECORD_SIZE];
                ScanChunkRecordEncode(rec, bytes);
                if (PutDevice(bytes, sizeof(bytes)) != ERROR_None) {
                    result = ERROR_NoEnoughSpace;
                    end = StopsTheJobNow();
                    break;
                }
            }
            // An end message without an open page is passed over, so it adds no empty page to the
            // pool.
            if (pageOpen) {
                pageOpen = false;
                m_DataPoolFormMFP.EndData();
                NotifyDevicePool();
            }
            if (merge)
                pauseBeforeHeader = true;
            break;
        case e_A3_ScanEnd:
            scani_debug_msg("e_A3_ScanEnd\n");
            m_bScanEndReceived.store(true);
            end = true;
            EndDuplexWait();
            m_bJobActive.store(false);
            break;
        case e_A3_NotReady:
            scani_debug_msg("e_A3_NotReady\n");
            // The start time is set together with the push status, so it is valid whenever this
            // status is. While the wait lasts, notReadySince stays 0 and the shorter test below
            // does not apply.
            if (m_nPushStatus.load() == ERROR_startMannalDuplexWait &&
                Now() - duplexWaitSince > m_timing.duplexTurnLimitMs) {
                // Nobody turned the stack in all that time: the job ends as
                // busy. The device still waits, so its job is cancelled and
                // drained, then ended and unlocked.
                scani_debug_msg("CTScanner_A3::Scan: the manual-duplex wait ends unanswered\n");
                deviceError(ScanDrv_STATUS_DEVICE_BUSY);
                result = ScanDrv_STATUS_DEVICE_BUSY;
                SendCancelOnce("CommandNoResponse( e_A3_CancelScanJob )\n");
                DrainAfterCancel();
                EndDuplexWait();
                end = true;
                break;
            }
            if (notReadySince != 0 && Now() - notReadySince > m_timing.notReadyLimitMs) {
                // A device that stays not ready this long will not scan:
                // the job ends as busy, and is ended on the device and
                // unlocked (a connection error would stop that traffic).
                scani_debug_msg("CTScanner_A3::Scan: the device stays not ready\n");
                deviceError(ScanDrv_STATUS_DEVICE_BUSY);
                result = ScanDrv_STATUS_DEVICE_BUSY;
                end = true;
                break;
            }
            // The pause keeps a device that answers at once from being read in a tight loop.
            Pause(100);
            break;
        case e_A3_AbortJob: {
            // An abort that follows our own cancel is reported as the cancel; one that comes
            // unasked is a device abort.
            int code16 =
                (m_bCancelSent.load() && GetLastError() == ERROR_Abortscanjob) ? ERROR_Abortscanjob : ERROR_DeviceAbort;
            result = code16;
            deviceError(code16);
            scani_debug_msg("Scan parser received e_A3_AbortJob! dataHdr.Status = %d, LastError = %d\n", code,
                            GetLastError());
            m_bJobActive.store(false);
            if (m_traits->abortReasons) {
                // The reason is read from the raw bytes of the last header, so no other header may
                // be read before this point. Reasons 1 to 6 and 8 replace the general code, while
                // 7 and unknown values keep it.
                const uint8_t* wire = LastDataHeaderWire();
                const uint32_t reason = ScanDataHeaderAbortReason(wire);
                int mapped = result;
                switch (reason) {
                case 1:
                    mapped = ScanDrv_STATUS_NO_DOCS;
                    break;
                case 2:
                    mapped = ERROR_MisPick;
                    break;
                case 3:
                    mapped = ERROR_DevStatus7;
                    break;
                case 4:
                    mapped = ERROR_DevStatus8;
                    break;
                case 5:
                    mapped = ERROR_DevStatus33;
                    break;
                case 6:
                    mapped = ERROR_DeviceFail;
                    break;
                case 7:
                    mapped = code16;
                    break;
                case 8:
                    mapped = ScanDrv_STATUS_DEVICE_BUSY;
                    break;
                default:
                    break;
                }
                result = mapped;
                deviceError(mapped);
                scani_debug_msg("Scan parser received e_A3_AbortJob(2023)! nAbortScanError = %d, LastError = %d\n",
                                mapped, GetLastError());
                for (size_t i = 0; i < SCAN_DATA_HEADER_A3_SIZE; i += 16)
                    scani_debug_msg("Scan parser received dataHdr: 0x%x, 0x%x, 0x%x, 0x%x\n",
                                    ScanWireA3::Get32(wire, i), ScanWireA3::Get32(wire, i + 4),
                                    ScanWireA3::Get32(wire, i + 8), ScanWireA3::Get32(wire, i + 12));
            }
            end = true;
            EndDuplexWait();
            break;
        }
        case e_A3_MunualDuplexWaitStart:
            scani_debug_msg("e_A3_MunualDuplexWaitStart: m_iMannalDuplexADFWaitState=%d, m_ScanCallBackFun=%p\n",
                            m_iMannalDuplexADFWaitState.load(), reinterpret_cast<void*>(m_callback.Function()));
            // A repeated start message must not restart the time limit or notify the front end
            // twice.
            if (m_iMannalDuplexADFWaitState.load() != 0)
                break;
            m_iMannalDuplexADFWaitState.store(1);
            duplexWaitSince = Now();
            m_nPushStatus.store(ERROR_startMannalDuplexWait);
            m_bManualDuplex.store(true);
            if (m_callback.IsSet()) {
                scani_debug_msg("Scan parser: calling HandleStartMannalDuplexWait: sleep ...\n");
                // The front end first fetches the pages already scanned.
                for (unsigned i = 0;
                     i < m_timing.duplexWaitSteps && m_nScanPages.load() > m_ReadPages.load() && !m_bCancel.load(); ++i)
                    Pause(kDuplexStepMs);
                scani_debug_msg("Scan parser: calling HandleStartMannalDuplexWait\n");
                m_callback.Notify(e_NotifyDuplexWaitStart);
                // Without a callback the state stays at 1, which the end message below accepts as
                // a wait in its own right.
                m_iMannalDuplexADFWaitState.store(2);
            }
            break;
        case e_A3_MunualDuplexWaitEnd: {
            const int wait = m_iMannalDuplexADFWaitState.load();
            scani_debug_msg("e_A3_MunualDuplexWaitEnd: m_iMannalDuplexADFWaitState=%d, m_ScanCallBackFun=%p\n", wait,
                            reinterpret_cast<void*>(m_callback.Function()));
            m_nPushStatus.store(0);
            // The first end that matches a started wait opens the second pass; later ones do not
            // move the limit. After three scanned pages the limit is 3, and pages counted from 0
            // belong to the second pass from page 3 on.
            if (!m_bSecondPass.load() && (wait == 2 || (wait == 1 && !m_callback.IsSet()))) {
                // The limit is stored before the flag, so a fitting thread that sees the flag set
                // compares with the real count.
                m_nFirstPassPages.store(m_nScanPages.load());
                m_bSecondPass.store(true);
            }
            if (m_callback.IsSet() && wait == 2) {
                // State 3 keeps EndDuplexWait from sending the same notice again. It lasts until
                // the job ends, so a further start message in this job is passed over.
                m_iMannalDuplexADFWaitState.store(3);
                scani_debug_msg("Scan parser: calling HandleEndMannalDuplexWait\n");
                m_callback.Notify(e_NotifyDuplexWaitEnd);
            }
            break;
        }
        default:
            scani_debug_msg("ScanDevice::Scan: Invalid response: , response = %u\n", code);
            // Its payload is dropped so that the stream stays in step for
            // the end of the job.
            if (payload > 0)
                Discard(payload);
            result = DevStatusToLLDErr(static_cast<unsigned short>(code));
            deviceError(result);
            end = true;
            EndDuplexWait();
            m_bJobActive.store(false);
            break;
        }
    }

    // Cleared before the end command, so that CancelScan no longer sends a cancel for a job that
    // is being ended.
    m_bJobActive.store(false);
    EndDuplexWait();
    m_nPushStatus.store(0);
    SetJobReadTimeout(kEndTimeoutSeconds);
    // Sent after every way out of the loop, failed reads included. Its own result is not used, so
    // the value returned is the one the loop reached.
    cmdEndScanJob();
    return result;
}

// Puts a record or a payload into the device-side pool as a whole or fails the job.
// DataPathFailure has fixed the answer and set the cancel by the time this returns an error, so
// callers just pass the error on.
int CTScanner_A3::PutDevice(const void* data, uint32_t length)
{
    unsigned count = 0;
    m_DataPoolFormMFP.Put(const_cast<char*>(static_cast<const char*>(data)), length, &count);
    if (count != length) {
        // A record without its payload (or the reverse) would corrupt the
        // page: the job ends.
        scani_debug_msg("CTScanner_A3::cmdReadImageData: pool put %u of %u bytes\n", count, length);
        DataPathFailure(ERROR_NoEnoughSpace);
        return ERROR_NoEnoughSpace;
    }
    return ERROR_None;
}

// Called for chunks with a payload, before the payload is read. JPEG chunks are checked for their
// type alone, since the header's lines and width do not give the size of compressed data. The
// first accepted chunk sets the type and width for the page; BeginPage clears them.
bool CTScanner_A3::ChunkFitsThePage(const SCAN_DATA_HEADER_A3& h, uint32_t payload)
{
    const bool jpeg = h.DataType == SCAN_DATA_TYPE_JPEG_A3;
    if (!jpeg) {
        // Raw lines must describe their payload: whole lines of the chunk's
        // width, as many as it announces, at the bytes a pixel the data path
        // reads them with (four for the XRGB layout it converts, whatever
        // the header says). A chunk of no lines or no width (a settings
        // reply out of place reads as one) cannot be laid into the page.
        const bool xrgb = m_traits->convertsRawChunks && h.DataType == 1;
        // Three sources in order: four bytes for the converted layout, else the header's value,
        // else the job's if the header says 0. An XRGB chunk of 1000 pixels and 8 lines must
        // therefore carry exactly 32000 bytes.
        const uint64_t depth = xrgb                           ? 4u
                               : h.BytesPerPixelPerColor != 0 ? h.BytesPerPixelPerColor
                                                              : static_cast<uint64_t>(JobComponents());
        const uint64_t lineBytes = static_cast<uint64_t>(h.PixelsPerRow) * depth;
        // Once laid into the page a pixel has the job's bytes.
        const uint64_t pageDepth = xrgb ? 3u : depth;
        if (h.LineCount == 0 || lineBytes == 0 || lineBytes * h.LineCount != payload ||
            pageDepth != static_cast<uint64_t>(JobComponents())) {
            scani_debug_msg("CTScanner_A3::cmdReadImageData: chunk geometry refused (type %u, width %u, lines %u, "
                            "bytes %u, payload %u)\n",
                            h.DataType, h.PixelsPerRow, h.LineCount, h.BytesPerPixelPerColor, payload);
            return false;
        }
    }
    if (m_nPageChunkType < 0) {
        m_nPageChunkType = h.DataType;
        m_nPageChunkWidth = h.PixelsPerRow;
        return true;
    }
    // A page is one image: its chunks are of one data type and, for raw
    // lines, of one width.
    if (h.DataType != static_cast<unsigned>(m_nPageChunkType) || (!jpeg && h.PixelsPerRow != m_nPageChunkWidth)) {
        scani_debug_msg("CTScanner_A3::cmdReadImageData: chunk of type %u, width %u in a page of type %d, width %u "
                        "refused\n",
                        h.DataType, h.PixelsPerRow, m_nPageChunkType, m_nPageChunkWidth);
        return false;
    }
    return true;
}

// Checks one chunk, reads its payload and puts it behind its record into the device-side pool.
// When it returns ERROR_None the payload has been read in full, so the stream stands at the next
// header. A chunk without payload just updates the description.
int CTScanner_A3::cmdReadImageData(SCAN_DATA_HEADER_A3& h)
{
    const uint64_t cap = m_nPayloadCap;
    uint32_t payload = 0;
    int ret = DataPayload(h, cap, &payload);
    if (ret != ERROR_None) {
        if (!JobAnswerKept())
            SetLastError(ret);
        return ret;
    }
    if (payload > 0 && !ChunkFitsThePage(h, payload)) {
        // The chunk cannot be laid into the page: the job ends with 3 after
        // the pages that came whole, and the payload is dropped to stay in
        // step with the device.
        RefuseDeviceData(ERROR_BadResponse);
        if (Discard(payload) != ERROR_None)
            m_bTransferFailed.store(true);
        return ERROR_BadResponse;
    }
    // A cancel is sent at this point, but the chunk is still read to its end; stopping halfway
    // would leave image bytes where the drain expects a header.
    CancelCheck(false);
    if (g_bFirstA3Chunk.exchange(false))
        scani_debug_msg("dataHdr.DataType = %d  dataHdr.PixelsPerRowPadded =%d,dataHdr.BytesPerPixelPerColor=%d, "
                        "DuplexSide=%d\n",
                        h.DataType, h.PixelsPerRowPadded, h.BytesPerPixelPerColor, h.DuplexSide);

    m_nLastStartLine.store(h.StartLine);
    m_nLastDataType.store(h.DataType);
    m_nLastBytesPerPixel = h.BytesPerPixelPerColor;
    const bool jpeg = h.DataType == SCAN_DATA_TYPE_JPEG_A3;
    // The chunk record: the standard engines' nine words, with the pixels
    // per line in word 2 and the duplex side in word 8.
    ScanChunkRecord rec;
    memset(&rec, 0, sizeof(rec));
    rec.DataType = h.DataType;
    rec.LineCount = h.LineCount;
    rec.PixelsPerRowPadded = h.PixelsPerRow;
    rec.OffsetHeight = h.StartLine;
    rec.BytesPerPixelPerColor = h.BytesPerPixelPerColor;
    rec.Resolution = jpeg ? 0 : static_cast<uint32_t>(m_nResolution);
    rec.Reserved8 = h.DuplexSide;

    TagPageInfo info;
    memset(&info, 0, sizeof(info));
    if (jpeg) {
        m_DataPoolFormMFP.SetDataType(1);
        info.DataType = 1;
    } else {
        m_DataPoolFormMFP.SetDataType(0);
        const bool colour = IsRawColour(h.DataType);
        info.DataType = 0;
        info.Width = h.PixelsPerRow;
        info.Lines = h.LineCount;
        info.BitsPerPixel = colour ? 24 : 8;
        info.ColorMode = colour ? 4 : 2;
        info.BytesPerLine = static_cast<uint32_t>(static_cast<uint64_t>(info.BitsPerPixel) * info.Width / 8);
        info.Resolution = static_cast<uint16_t>(m_nResolution);
    }
    // Side 2 marks the back of a sheet and side 3 a page from the flatbed, which gets source 1 as
    // in OutputPageInfo. Other values count as the feeder.
    info.isDADFBackSide = h.DuplexSide == 2 ? 1 : 0;
    info.isAutoSrcADF = h.DuplexSide == 3 ? 1 : 2;
    m_DataPoolFormMFP.SetImageInfo(info);

    if (payload == 0) {
        scani_debug_msg("ReadImageData: No Data, ...Do nothing\n");
    } else {
        if (!m_pReadImageBuffer) {
            const uint64_t size = std::max<uint64_t>(kMinReadBuffer, payload);
            m_pReadImageBuffer.reset(new (std::nothrow) unsigned char[size]);
            if (!m_pReadImageBuffer) {
                scani_debug_msg("m_pReadImageBuffer(%llu) == NULL\n", static_cast<unsigned long long>(size));
                DataPathFailure(ERROR_NoEnoughMemory);
                scani_debug_msg("CTScanner_A3::cmdReadImageData: mERROR_NoEnoughMemory and Abort Scan\n");
                return ERROR_NoEnoughMemory;
            }
            m_nReadImageBufferSize = size;
        } else if (m_nReadImageBufferSize < payload) {
            // The old buffer is freed before the larger one is asked for, so that the two are not
            // held together. The size is set to 0 with it, so that a failed allocation does not
            // leave a size without a buffer.
            m_pReadImageBuffer.reset();
            m_nReadImageBufferSize = 0;
            Pause(100);
            m_pReadImageBuffer.reset(new (std::nothrow) unsigned char[payload]);
            if (!m_pReadImageBuffer) {
                scani_debug_msg("m_pReadImageBuffer2(%u) == NULL\n", payload);
                DataPathFailure(ERROR_NoEnoughMemory);
                scani_debug_msg("CTScanner_A3::cmdReadImageData: mERROR_NoEnoughMemory and Abort Scan\n");
                return ERROR_NoEnoughMemory;
            }
            m_nReadImageBufferSize = payload;
        }
        uint32_t done = 0;
        while (done < payload) {
            // A payload of 150000 bytes is read as 65536, 65536 and 18928.
            const unsigned n = std::min<uint32_t>(payload - done, kReadPiece);
            unsigned r = m_pStream->Read(reinterpret_cast<char*>(m_pReadImageBuffer.get()) + done, n);
            if (r != ERROR_None) {
                scani_debug_msg("ret = %d, numToRead = %lu\n", r, static_cast<unsigned long>(n));
                scani_debug_msg("ReadImageData: Read failed\n");
                // Part of the payload is still on its way, so the stream no longer stands at a
                // header. The flag marks the connection as failed beside the recorded error.
                m_bTransferFailed.store(true);
                RecordError(static_cast<int>(r));
                return static_cast<int>(r);
            }
            done += n;
        }
        m_nLastWidth = h.PixelsPerRow;
        m_ReadImageLength += h.LineCount;
        rec.PayloadBytes = payload;
        uint8_t bytes[SCAN_CHUNK_RECORD_SIZE];
        ScanChunkRecordEncode(rec, bytes);
        // The record goes first because its PayloadBytes tells how many bytes follow. The other
        // side is woken after both are in the pool, not between them.
        if (PutDevice(bytes, sizeof(bytes)) != ERROR_None || PutDevice(m_pReadImageBuffer.get(), payload) != ERROR_None)
            return ERROR_NoEnoughSpace;
        NotifyDevicePool();
    }
    // A complete chunk clears an error of the transfer, but neither a
    // cancel nor a failure of the data path.
    if (!m_bCancelSent.load() && !m_bCancel.load() && !JobAnswerKept()) {
        SetLastError(ERROR_None);
        scani_debug_msg("ReadImageData: set m_nLastError = ERROR_None\n");
    }
    return ERROR_None;
}

// ---------------------------------------------------------------------------
// Cancel, settings and paper queries

int CTScanner_A3::AbortScan()
{
    CancelScan();
    return ERROR_None;
}

// Marks the job as cancelled and wakes the waiting threads, but does not wait for the scan thread
// to end. In the Open state it first gives a start in progress up to 80 poll steps to become a
// job. DataPathFailure uses it too, so it may run on the job's own threads.
int CTScanner_A3::CancelScan()
{
    if (m_state.load() == A3_State_Open) {
        scani_debug_msg("CTScanner_A3::CancelScan  wait scan start\n");
        for (int i = 0; i < 80 && m_state.load() == A3_State_Open; ++i)
            Pause(m_timing.pollMs);
        scani_debug_msg("CTScanner_A3::CancelScan  wait scan end\n");
    }
    // The flag comes before the state: StartScan, finding Stop without an error, looks at the flag
    // to tell a cancel from a wrong call.
    m_bCancel.store(true);
    m_state.store(A3_State_Stop);
    scani_debug_msg("CTScanner_A3::CancelScan  A3_State_Stop\n");
    // Models without cancelFromCaller, and jobs the device has not started yet, get no command
    // here. If the data loop runs, its next CancelCheck sends it.
    if (m_traits->cancelFromCaller && m_bJobActive.load() && !m_bCancelSentOK.load() && m_nLockState.load() != 0)
        SendCancelOnce("CTScanner_A3::CancelScan:CommandNoResponse( e_A3_CancelScanJob )\n");
    RecordError(ERROR_Abortscanjob);
    NotifyDevicePool();
    NotifyAppPool();
    return ERROR_None;
}

// Reads the device's job settings into the block. The block is changed after a successful reply,
// so a failed exchange leaves the caller's values as they were.
int CTScanner_A3::cmdGetScanSetting(SCAN_JOB_SETTINGS_A3* settings)
{
    if (settings == nullptr)
        return ERROR_ParameterInvalid;
    scani_debug_msg("CTScanner_A3::GetScanJobSettings\n");
    uint8_t wire[SCAN_JOB_SETTINGS_A3_SIZE];
    ScanJobSettingsTon(*settings, wire);
    int ret = CommandResponseReadBuf(e_A3_GetScanJobSettings, wire, sizeof(wire));
    if (ret != ERROR_None) {
        scani_debug_msg("CTScanner_A3::GetScanJobSettings: CommandResponseRead() failed!\n");
        return ret;
    }
    ScanJobSettingsToh(wire, *settings);
    return ERROR_None;
}

// Sends the block in its wire layout. A refusal comes back as the result, and the callers treat it
// differently: the probe goes on, while Scan skips the start.
int CTScanner_A3::cmdSetScanSetting(SCAN_JOB_SETTINGS_A3* settings)
{
    if (settings == nullptr)
        return ERROR_ParameterInvalid;
    scani_debug_msg("CTScanner_A3::SetScanJobSettings\n");
    uint8_t wire[SCAN_JOB_SETTINGS_A3_SIZE];
    ScanJobSettingsTon(*settings, wire);
    return CommandResponseWriteBuf(e_A3_SetScanJobSettings, wire, sizeof(wire));
}

int CTScanner_A3::cmdSetScanDefaultSetting()
{
    scani_debug_msg("CTScanner_A3:::ResetScanJobSettings\n");
    return CommandResponse(e_A3_ResetScanJobSettings);
}

int CTScanner_A3::cmdEndScanJob()
{
    scani_debug_msg("CTScanner_A3:::cmdEndScanJob\n");
    return CommandResponse(e_A3_EndScanJob);
}

// Reduces the device's answer to 2 for any non-zero value and 4 for zero, which means an empty
// feeder. The status is 0 after a failed exchange, so 0 is never a valid answer.
int CTScanner_A3::cmdGetADFPaperStatus(unsigned int* status)
{
    scani_debug_msg("cmdGetADFPaperStatus::start...\n");
    if (status != nullptr)
        *status = 0;
    uint8_t value[4] = {0, 0, 0, 0};
    int ret = CommandResponseReadBuf(e_A3_GetADFPaperStatus, value, sizeof(value));
    if (ret != ERROR_None) {
        scani_debug_msg("cmdGetADFPaperStatus::CommandResponseReadBuf(%d) failed!\n", ret);
        return ret;
    }
    const uint32_t v = ScanWireA3::Get32(value, 0);
    scani_debug_msg("cmdGetADFPaperStatus::get status(%d)!\n", v);
    if (status != nullptr)
        *status = v != 0 ? 2 : 4;
    return ERROR_None;
}

// Sends the query with a source number behind the header and builds the exchange itself. The
// answers are the same 2 and 4 as in the form without a source.
int CTScanner_A3::cmdGetADFPaperStatus(unsigned int* status, unsigned int source)
{
    scani_debug_msg("cmdGetADFPaperStatus2::start...\n");
    if (status != nullptr)
        *status = 0;
    uint8_t request[SCAN_HEADER_A3_SIZE + 4];
    SCAN_HEADER_A3 header;
    initScanHeader(&header, e_A3_GetADFPaperStatus);
    // The length must be set before the header is encoded. It counts the four bytes of the source
    // number, not the header.
    header.DataLength = 4;
    ScanHeaderTon(header, request);
    ScanWireA3::Put32(request, SCAN_HEADER_A3_SIZE, source);
    scani_debug_msg("cmdGetADFPaperStatus2: sendLen=%d\n", static_cast<int>(sizeof(request)));
    uint32_t value = 0;
    int ret = Write(request, sizeof(request));
    if (ret != ERROR_None) {
        scani_debug_msg("cmdGetADFPaperStatus2: IO Write Error...\n");
    } else {
        SCAN_HEADER_A3 reply;
        memset(&reply, 0, sizeof(reply));
        uint8_t payload[4] = {0, 0, 0, 0};
        uint32_t got = 0;
        ret = ReadReply("cmdGetADFPaperStatus2", false, reply, payload, sizeof(payload), &got);
        if (ret == ERROR_BadResponse) {
            // This exchange reports a reply out of step as a device failure.
            ret = ERROR_DeviceFail;
        } else if (ret != ERROR_None) {
            scani_debug_msg("cmdGetADFPaperStatus2: IO Read Error...\n");
        } else if (reply.Status != 0) {
            uint8_t shown[16];
            memset(shown, 0, sizeof(shown));
            ScanHeaderTon(reply, shown);
            memcpy(shown + SCAN_HEADER_A3_SIZE, payload, sizeof(payload));
            for (size_t i = 0; i < sizeof(shown); i += 8)
                scani_debug_msg("cmdGetADFPaperStatus2: 0x%02x, 0x%02x, 0x%02x, 0x%02x, 0x%02x, 0x%02x, 0x%02x, "
                                "0x%02x\n",
                                shown[i], shown[i + 1], shown[i + 2], shown[i + 3], shown[i + 4], shown[i + 5],
                                shown[i + 6], shown[i + 7]);
            // The device answered but refused the query, so its status is turned into one of the
            // error codes. ERROR_Unsupport is the one the probe handles specially.
            ret = DevStatusToLLDErr(reply.Status);
        } else {
            // The first byte is the lowest: 2, 1, 0, 0 gives 258. A reply shorter than four bytes
            // leaves the upper bytes at zero.
            for (uint32_t i = 0; i < got; ++i)
                value |= static_cast<uint32_t>(payload[i]) << (8 * i);
        }
        if (ret != ERROR_NoConnet)
            scani_debug_msg("cmdGetADFPaperStatus2: return status [%d] & ret = %d & m_nLastError=%d\n", reply.Status,
                            ret, GetLastError());
    }
    RecordError(ret);
    if (ret != ERROR_None) {
        scani_debug_msg("cmdGetADFPaperStatus::CommandResponseReadBuf(%d) failed!\n", ret);
        return ret;
    }
    scani_debug_msg("cmdGetADFPaperStatus::get status(%d)!\n", value);
    // An empty feeder is reported for source 0 alone. With value 0, source 0 gives 4 and source 1
    // gives 2.
    if (status != nullptr)
        *status = (value != 0 || source != 0) ? 2 : 4;
    return ERROR_None;
}
