/*
 * Carries a scan job from a USB or network device to the front end. Scan locks the device, merges
 * the requested settings into its own and calls cmdStartScan, whose message handlers store each
 * page as chunk records with payloads in m_DataPoolFormMFP. DataAdj takes those records out, hands
 * them to the page hooks and fills m_DataPoolToTwain through a page writer. The scan, data-adjust
 * and closing threads share atomic job flags, a stream mutex that guards the cancel, and
 * notifications that wake the waiters of both pools. Window, sizes and colour mode are members
 * that have to be set before Scan, which uses them for the merge and the page capacity.
 */
#include "CScanEngine.h"

#include "CNetworkStream.h"
#include "CPageWriter.h"
#include "CUSBStream.h"
#include "ResultCodes.h"
#include "ScanLog.h"
#include "ScanPlatform.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

// These flags have process scope, so all engine objects in one process share them.
// cmdSetScanSetting rewrites the first four from the platform type and the merged source flags, so
// they describe the job whose settings were sent last.
std::atomic<bool> g_bTolva{false};
std::atomic<bool> g_bSelvoA3{false};
std::atomic<bool> g_bAutoDuplex{false};
std::atomic<bool> g_bTolvaAutoDuplex{false};
std::atomic<bool> g_bAutoDuplexSaveFile{false};
std::atomic<bool> g_bResolution1200{false};
std::atomic<bool> g_bAutofeedAdfNoDoc{false};

namespace {

constexpr unsigned kReadPiece = 65536;
// Lower bound of the decoded-page limit.
constexpr uint64_t kMinDecodedLimit = 64ull << 20;
// Largest edge-erase width of a parameter block (1/100 mm).
constexpr uint16_t kMaxEdgeErase = 5000;

// The first data header exchanges this to false, which keeps the detailed log line to one instead
// of one for each data message.
std::atomic<bool> g_bFirstDataMessage{true};

// Gives null for a null stream and for a stream of another type, which a stream factory may
// deliver even when USB was asked for. Callers therefore test the result as well as m_bUSB.
CUSBStream* AsUsb(ITStream* s)
{
    return dynamic_cast<CUSBStream*>(s);
}

}  // namespace

CScanEngine::CScanEngine()
{
    SetClock(Clock());
}

CScanEngine::~CScanEngine()
{
    // The threads are joined before the buffer and the stream go, because they work on both. The
    // unlock then needs a stream that is still open, so it comes before Close.
    JoinThreads();
    m_pReadImageBuffer.reset();
    if (m_pStream != nullptr) {
        if (GetLockState() != 0)
            cmdUnlockScanner();
        m_pStream->Close();
        SetStream(nullptr);
    }
}

void CScanEngine::SetTiming(const ScanTiming& timing)
{
    CScanJobFrame::SetTiming(timing);
    // The protocol layer and its stream run on the engine's clock.
    SetClock(Clock());
}

bool CScanEngine::SendCancel()
{
    // Waits for the mutex, unlike SendCancelNow, so the caller must not hold it already:
    // std::mutex cannot be locked twice by one thread. Code that holds it calls SendCancelLocked.
    std::lock_guard<std::mutex> lock(m_streamMutex);
    return SendCancelLocked();
}

// The caller holds m_streamMutex. Two flags are kept: m_bCancelSent marks the first attempt and
// fixes the time from which DrainOver counts, while m_bCancelAccepted is set once the command went
// out without an error. After a failed attempt a later call tries again, but the drain time still
// runs from the first one.
bool CScanEngine::SendCancelLocked()
{
    if (m_bCancelAccepted.load())
        return true;
    scani_debug_msg("CommandNoResponse( e_CancelScanJob )\n");
    if (!m_bCancelSent.exchange(true))
        m_cancelSentAtMs.store(Now());
    if (CommandNoResponse(e_CancelScanJob) != ERROR_None)
        return false;
    m_bCancelAccepted.store(true);
    return true;
}

// The answer says whether the caller is finished with the cancel: false means the mutex was busy
// and the call should be repeated. True does not promise that the command went out, since the
// result of SendCancelLocked is not passed on; with m_bCancel set, CancelCheck repeats a failed
// cancel at the next message.
bool CScanEngine::SendCancelNow()
{
    // Under the lock the loop cannot end meanwhile: the cancel never comes
    // between the unlock request and its reply. The closing thread never
    // waits for the lock: a write of the scan thread that does not end (a
    // device that reads nothing) must not hold up the close.
    std::unique_lock<std::mutex> lock(m_streamMutex, std::try_to_lock);
    if (!lock.owns_lock())
        return false;
    if (!m_bMessageLoop.load() || m_bDeviceJobEnded.load() || m_bCancelAccepted.load())
        return true;
    scani_debug_msg("%s::Close: the device is told to cancel\n", m_logName);
    SendCancelLocked();
    return true;
}

// The flag changes under the mutex so that SendCancelNow can test it and send as one step. Without
// the lock the loop could end between its test and its command.
void CScanEngine::BeginMessageLoop()
{
    std::lock_guard<std::mutex> lock(m_streamMutex);
    m_bMessageLoop.store(true);
}

void CScanEngine::EndMessageLoop()
{
    std::lock_guard<std::mutex> lock(m_streamMutex);
    m_bMessageLoop.store(false);
}

// Set under the mutex so that the closing thread either sends its cancel before the end is noted
// or sees the end and sends nothing.
void CScanEngine::NoteDeviceJobEnd()
{
    std::lock_guard<std::mutex> lock(m_streamMutex);
    m_bDeviceJobEnded.store(true);
}

// The mutex keeps a cancel from the closing thread from running while the timeout of the shared
// protocol layer is being changed. The return value is that of SetReadTimeout.
int CScanEngine::SetJobReadTimeout(int seconds)
{
    std::lock_guard<std::mutex> lock(m_streamMutex);
    return SetReadTimeout(seconds);
}

// Sends a wanted cancel from the message handling itself. It does nothing without a cancel or
// refusal and nothing once the device has taken the cancel, so it can be called for every message
// and repeats a failed send. It locks m_streamMutex through SendCancel, so the caller must not
// hold it.
void CScanEngine::CancelCheck()
{
    if ((!m_bCancel.load() && !m_bDataRefused.load()) || m_bCancelAccepted.load())
        return;
    SendCancel();
    // A data-path failure or a refusal stays the job's error; otherwise the
    // cancel is.
    if (!ErrorIsFinal())
        SetLastError(ERROR_Abortscanjob);
}

void CScanEngine::RefuseDeviceData(const char* why)
{
    scani_debug_msg("%s::cmdStartScan: device data refused: %s\n", m_logName, why);
    // The first refusal sets the error and later ones leave it alone. When the data path has
    // failed already, the test stops there: m_bDataRefused stays as it was and the failure keeps
    // its own error. The cancel is not sent here but by the next CancelCheck, which looks at
    // m_bDataRefused.
    if (!m_bDataPathFailed.load() && !m_bDataRefused.exchange(true))
        SetLastError(ERROR_BadResponse);
    NotifyDevicePool();
    NotifyAppPool();
}

// Called just before the application pool's job is ended, both in Scan and in DataAdj, so a reader
// that finds the job over also finds the state stopped.
void CScanEngine::EndRefusedJob()
{
    if (m_bDataRefused.load())
        m_state.store(State_Stop);
}

// Reckons with the worst split, one chunk for each line, so every line brings a chunk record with
// it: 3508 lines of 2480 bytes need 3508 * 2480 bytes of data and room for 3508 records. The cast
// makes the product 64 bits wide.
uint64_t CScanEngine::RawPageCapacity() const
{
    return static_cast<uint64_t>(m_inLength) * (m_iLineBytesIn + SCAN_CHUNK_RECORD_SIZE);
}

// Adds the payload allowance to the raw size and stops at UINT64_MAX instead of wrapping round. A
// wrapped sum would be a small capacity, and PutChunk would then refuse good pages.
uint64_t CScanEngine::DevicePageCapacity() const
{
    const uint64_t raw = RawPageCapacity();
    const uint64_t cap = PayloadCap(raw);
    return raw > UINT64_MAX - cap ? UINT64_MAX : raw + cap;
}

int CScanEngine::SendData(void* data, unsigned int length)
{
    return CScanProtocol::SendData(data, length);
}

int CScanEngine::RecieveData(void* data, unsigned int length)
{
    return CScanProtocol::RecieveData(data, length);
}

// ---------------------------------------------------------------------------
// Device

ITStream* CScanEngine::CreateStream(bool usb)
{
    // A factory that has been set replaces both stream types. The plain allocations use nothrow,
    // so a lack of memory comes back as null, which Open turns into ERROR_NoEnoughMemory.
    if (m_streamFactory)
        return m_streamFactory(usb);
    if (usb)
        return new (std::nothrow) CUSBStream();
    return new (std::nothrow) CNetworkStream();
}

// Hook for derived engines, empty here. Open calls it before the stream is opened, and also when
// the USB lookup has failed, so an override cannot count on a usable connection.
void CScanEngine::OnStreamCreated(const tagDevice&) {}

// The stream is installed first, then the USB device is looked up, the effect code and the hook
// are told about the device, and the connection is opened last. State and platform type are set
// just on success. Every failure after the stream was created ends at the bottom, where the stream
// is taken away again, so a failed Open leaves none installed.
int CScanEngine::Open(tagDevice* dev)
{
    if (dev == nullptr)
        return ERROR_NULL_Point;
    scani_debug_msg("int %s::Open(%.64s)\n", m_logName, dev->DeviceName);
    int ret = ERROR_None;
    m_bUSB = dev->ConnectType == ZRL_CONNECT_USB;
    ITStream* stream = CreateStream(m_bUSB);
    if (stream == nullptr)
        return ERROR_NoEnoughMemory;
    SetStream(stream);
    if (m_bUSB) {
        if (CUSBStream* usb = AsUsb(stream))
            ret = static_cast<int>(usb->GetUSBMfpDev(dev));
    }
    m_ImageEffect.SetDevicePlatform(dev->PlatformType);
    OnStreamCreated(*dev);
    if (ret == ERROR_None && m_pStream != nullptr) {
        scani_debug_msg("open %.64s(%.256s) ...\n", dev->DeviceName, dev->DeviceAddr);
        ret = static_cast<int>(m_pStream->Open(dev));
        if (ret == ERROR_None) {
            m_state.store(State_Open);
            m_cPlatformType = dev->PlatformType;
            return ERROR_None;
        }
    }
    scani_debug_msg("int %s::Open(%.64s): fail(%d)\n", m_logName, dev->DeviceName, ret);
    // UnLockScanner belongs to the USB stream, so it has to run before SetStream(nullptr) takes
    // the stream away.
    if (m_bUSB && AsUsb(m_pStream) != nullptr)
        AsUsb(m_pStream)->UnLockScanner();
    SetStream(nullptr);
    return ret;
}

// Tells the message loop to stop reading: either the connection is gone, or the device has gone on
// sending for longer than the limit after the first cancel attempt. With a limit of 5000 ms and a
// cancel at 12000, a call at 17000 still reads on and a call at 17001 ends the connection.
bool CScanEngine::DrainOver()
{
    if (m_bConnectionEnded.load())
        return true;
    if (!m_bCancelSent.load() || Now() - m_cancelSentAtMs.load() <= m_timing.drainLimitMs)
        return false;
    scani_debug_msg("%s::cmdStartScan: the device does not stop sending after the cancel\n", m_logName);
    EndConnection();
    return true;
}

void CScanEngine::EndConnection()
{
    // The scan thread gets here through DrainOver and the closing thread through StopRunningJob.
    // The exchange lets the first of them do the work; the other returns at once, perhaps before
    // the stream is cut, which is why m_bConnectionEnded is a flag of its own.
    if (m_bConnectionEnding.exchange(true))
        return;
    scani_debug_msg("%s: connection to the device ended\n", m_logName);
    if (GetLockState() != 0)
        SetLockState(2);
    if (ITStream* stream = GetStream())
        stream->Abort();
    // Said only once the stream is cut: a scan thread that ends its job on
    // it sends nothing more (no unlock goes out after the end).
    m_bConnectionEnded.store(true);
}

// Brings a running job to its end within a bounded time. The data path is stopped, the device is
// told to cancel, and the thread is given closeWaitMs to finish; after that the connection is cut
// so that JoinThreads in Close does not wait on a silent device. The thread itself is not joined
// here.
void CScanEngine::StopRunningJob()
{
    // Nobody can read the job's pages once the handle is closed: the pages
    // not made yet are not made, whatever the device's state.
    StopDataPath();
    if (!m_hThread.joinable() || m_bScanThreadDone.load())
        return;
    // A job whose end the device has sent is not cancelled: only its closing
    // exchanges are left. Otherwise the device is told now, not at its next
    // message, which may be long in coming (a slow page).
    bool told = true;
    if (!m_bDeviceJobEnded.load()) {
        scani_debug_msg("%s::Close: the job still runs, cancelled\n", m_logName);
        CancelScan();
        told = SendCancelNow();
    }
    // Each step also waits on the thread's end (reported to the front
    // end's side of the pools), however fast the engine's clock runs.
    const uint64_t deadline = Now() + m_timing.closeWaitMs;
    // A cancel that found the mutex busy is tried again on each pass. The state is tested a second
    // time after the pause so that a thread which ended meanwhile is not waited for once more.
    while (!m_bScanThreadDone.load() && Now() <= deadline) {
        Pause(m_timing.pollMs);
        if (!m_bScanThreadDone.load())
            WaitAppPool();
        if (!told)
            told = SendCancelNow();
    }
    if (!m_bScanThreadDone.load())
        EndConnection();
}

// The order matters: the job is stopped and its threads joined before the pools and the read
// buffer are cleared, since both threads use them, and the device is unlocked while the stream
// still exists. The last error is reset at the end so that an error of the closing exchanges does
// not stay behind. It joins the job's threads, so none of them may call it.
int CScanEngine::Close()
{
    scani_debug_msg("int %s::Close()\n", m_logName);
    StopRunningJob();
    JoinThreads();
    // Pages nobody read are not left behind in /tmp.
    m_DataPoolToTwain.Clear();
    m_DataPoolFormMFP.Clear();
    if (m_pStream != nullptr && GetLockState() != 0)
        cmdUnlockScanner();
    m_pReadImageBuffer.reset();
    m_nReadImageBufferSize = 0;
    if (m_pStream != nullptr) {
        if (m_bUSB && AsUsb(m_pStream) != nullptr)
            AsUsb(m_pStream)->UnLockScanner();
        m_pStream->Close();
        SetStream(nullptr);
    }
    SetLastError(ERROR_None);
    scani_debug_msg("close value \n");
    return ERROR_None;
}

// This is the lock of the USB stream, separate from the device lock that cmdLockScanner takes for
// a job. On a network connection there is nothing to do and the call succeeds.
int CScanEngine::LockScanner()
{
    scani_debug_msg("%s::LockScanner\n", m_logName);
    if (m_bUSB && AsUsb(m_pStream) != nullptr)
        return static_cast<int>(AsUsb(m_pStream)->LockScanner());
    return ERROR_None;
}

int CScanEngine::UnlockScanner()
{
    if (m_bUSB && AsUsb(m_pStream) != nullptr)
        AsUsb(m_pStream)->UnLockScanner();
    m_state.store(State_Close);
    scani_debug_msg("%s::UnlockScanner()\n", m_logName);
    return ERROR_None;
}

// Gives the size of the pages as delivered, not the input size asked of the device, which is kept
// in m_inWidth and m_inLength.
int CScanEngine::GetScanParameter(unsigned* pixelsPerLine, unsigned* totalLines)
{
    if (pixelsPerLine == nullptr || totalLines == nullptr)
        return ERROR_NULL_Point;
    *pixelsPerLine = m_outWidth;
    *totalLines = m_outLenght;
    scani_debug_msg(" *pPixelPerLine : %d;  *pTotalLines: %d  \n", *pixelsPerLine, *totalLines);
    return ERROR_None;
}

int CScanEngine::GetCurScanLineNum(unsigned* line, unsigned* type)
{
    int state = m_state.load();
    // In other states the caller's variables are left untouched although the answer is still
    // ERROR_None, so the caller should give them a value beforehand. Both values come from the
    // latest data header, stored by ReadImageDataHeader.
    if (line != nullptr && type != nullptr &&
        (state == State_Open || state == State_Start || state == State_Scanning)) {
        *line = m_nLastLineOffset.load();
        *type = m_nLastDataType.load();
    }
    return ERROR_None;
}

int CScanEngine::GetCurTransferSize(int*, int*)
{
    return ERROR_None;
}

const char* CScanEngine::GetTempDir()
{
    scani_debug_msg("GetTempPath(): start...\n");
    static const char dir[] = "/tmp/";
    scani_debug_msg("%s\n", dir);
    return dir;
}

// Translates a device error number into the front end's numbering, for example 14 into 22. Any
// number not listed becomes 2, and that includes 0, so it is meant for a code already known to be
// an error.
int CScanEngine::DevErrToAPPErr(int devErr)
{
    int err;
    switch (devErr) {
    case 1:
        err = 1;
        break;
    case 9:
        err = 15;
        break;
    case 10:
        err = 5;
        break;
    case 12:
        err = 7;
        break;
    case 13:
        err = 8;
        break;
    case 14:
        err = 22;
        break;
    case 15:
        err = 4;
        break;
    case 19:
        err = 6;
        break;
    case 21:
        err = 9;
        break;
    case 22:
        err = 17;
        break;
    default:
        err = 2;
        break;
    }
    scani_debug_msg("CTScanner:: DevErrToAPPErr: iDevErr = %d, iErr = %d\n", devErr, err);
    return err;
}

void CScanEngine::cmdSetResolution1200(bool on)
{
    g_bResolution1200.store(on);
}

int CScanEngine::Dev_GetADFStatus()
{
    scani_debug_msg("GetADFStatus State_Open \n");
    bool tookLock = false;
    if (GetLockState() == 0) {
        int ret = ERROR_None;
        // Up to three attempts, each failed one followed by a pause of 1000 ms, the last one too.
        // A device that stays busy thus holds the caller for three pauses before the error is
        // returned and the state is set to stop.
        for (int i = 0; i < 3; ++i) {
            ret = cmdLockScanner();
            if (ret == ERROR_None)
                break;
            Pause(1000);
        }
        if (ret != ERROR_None) {
            SetLastError(ret);
            m_state.store(State_Stop);
            scani_debug_msg("%s::GetADFStatus: mvLockScanner ScanDrv_STATUS_DEVICE_BUSY\n", m_logName);
            return ret;
        }
        tookLock = true;
    }
    scani_debug_msg("%s::GetADFStatus: mvLockScanner success\n", m_logName);
    unsigned status = 0;
    int r = cmdGetADFPaperStatus(&status);
    m_nADFStatus.store(status);
    if (r == ERROR_None)
        scani_debug_msg("ADFPaperStatus %d\n", status);
    int answer = ERROR_None;
    if (status == 3)
        answer = ScanDrv_STATUS_NO_DOCS;
    g_bAutofeedAdfNoDoc.store(false);
    // A lock taken here is given back when there are no documents. Otherwise it is kept, and a
    // Scan that follows finds the device locked and skips its own locking. A lock that was held
    // before the call is left alone in both cases.
    if (tookLock && answer == ScanDrv_STATUS_NO_DOCS) {
        int u = cmdUnlockScanner();
        scani_debug_msg("%s::GetADFStatus: ScanDrv_STATUS_NO_DOCS mvUnlockScanner return %d, m_state = %d, "
                        "m_nLastError = %d\n",
                        m_logName, u, m_state.load(), GetLastError());
    }
    return answer;
}

// ---------------------------------------------------------------------------
// Job

int CScanEngine::cmdSetScanSetting(SCAN_JOB_SETTINGS* settings)
{
    if (settings == nullptr)
        return ERROR_ParameterInvalid;
    g_bTolva.store(m_cPlatformType == ScanPlatform_Tolva);
    g_bSelvoA3.store(m_cPlatformType == ScanPlatform_SelvoA3);
    const uint32_t flags = settings->SourceFlags;
    bool autoDuplex = (flags & SCAN_SOURCE_DUPLEX) != 0;
    bool tolvaAutoDuplex = false;
    // Both bits of 0x600 together choose the other duplex mode and switch the plain one off, even
    // when SCAN_SOURCE_DUPLEX is set too. One of the two bits alone changes nothing here, so the
    // two flags are not both true.
    if ((flags & 0x600) == 0x600) {
        autoDuplex = false;
        tolvaAutoDuplex = true;
    }
    g_bAutoDuplex.store(autoDuplex);
    g_bTolvaAutoDuplex.store(tolvaAutoDuplex);
    scani_debug_msg(autoDuplex ? "g_bAutoDuplex = true\n" : "g_bAutoDuplex = false\n");
    if (tolvaAutoDuplex)
        scani_debug_msg("g_bTolvaAutoDuplex = true, g_bAutoDuplex = false\n");
    scani_debug_msg("%s::SetScanJobSettings\n", m_logName);
    return SendScanJobSettings(*settings);
}

// Lays the requested values over the settings read from the device; fields not named here keep
// what the device reported. The right and bottom edges are cut to the scannable area, so a right
// edge of 900 with a limit of 850 becomes 850. Source flags are joined with OR, which keeps the
// bits the device had set.
void CScanEngine::MergeJobSettings(SCAN_JOB_SETTINGS& settings)
{
    settings.ScanType = m_settings.ScanType;
    settings.Resolution = m_settings.Resolution;
    settings.ScanWindow = m_settings.ScanWindow;
    if (settings.ScanWindow.Right > settings.ScannableArea.Right) {
        scani_debug_msg("scan window right(%d) greater than scannable right(%d)\n", settings.ScanWindow.Right,
                        settings.ScannableArea.Right);
        settings.ScanWindow.Right = settings.ScannableArea.Right;
    }
    if (settings.ScanWindow.Bottom > settings.ScannableArea.Bottom) {
        scani_debug_msg("scan window bottom(%d) greater than scannable bottom(%d)\n", settings.ScanWindow.Bottom,
                        settings.ScannableArea.Bottom);
        settings.ScanWindow.Bottom = settings.ScannableArea.Bottom;
    }
    settings.SourceFlags |= m_settings.SourceFlags;
    settings.RemoteScan = m_settings.RemoteScan;
    scani_debug_msg("settings.ScanType :%d  , m_settings.DataType:%d\n", settings.ScanType, m_settings.DataType);
    scani_debug_msg("Remote scan:%d\n", settings.RemoteScan);
}

// Runs one whole job on the calling thread. Every way out makes sure that the application pool's
// job is ended, either here or by the data-adjust thread, because a reader waiting for pages would
// otherwise not learn that none will come.
int CScanEngine::Scan()
{
    m_PageNum.store(0);
    m_ReadPages.store(0);
    m_nDevPageNum.store(0);
    m_nAppLineBytes.store(0);

    // A step of the preamble failed: the job ends with its code.
    auto fail = [this](int ret, const char* what) {
        SetLastError(ret);
        m_state.store(State_Stop);
        scani_debug_msg("%s::Scan: %s error: %d\n", m_logName, what, ret);
        m_DataPoolToTwain.EndJob();
        NotifyAppPool();
        return ret;
    };

    if (GetLockState() != 0) {
        scani_debug_msg("%s::Scan: No need to call mvLockScanner, scanner already locked\n", m_logName);
    } else {
        int ret = cmdLockScanner();
        if (ret != ERROR_None)
            return fail(ret, "mvLockScanner");
        scani_debug_msg("%s::Scan: mvLockScanner success\n", m_logName);
    }
    scani_debug_msg("isLocked  :%d\n", cmdGetScannerStatus());

    int ret = CheckBeforeJobSettings();
    if (ret != ERROR_None) {
        // The device cannot take the job: nothing is exchanged, the device
        // is released at once.
        m_DataPoolToTwain.EndJob();
        NotifyAppPool();
        const int u = cmdUnlockScanner();
        scani_debug_msg("%s::Scan: cmdUnlockScanner return %d, m_state = %d, m_nLastError = %d\n", m_logName, u,
                        m_state.load(), GetLastError());
        return ret;
    }

    // The defaults are set on the device before its settings are read back, so what
    // MergeJobSettings does not overwrite comes from the defaults and not from an earlier job.
    ret = cmdSetScanDefaultSetting();
    if (ret != ERROR_None)
        return fail(ret, "mvSetScanDefaultSetting");
    SCAN_JOB_SETTINGS settings;
    memset(&settings, 0, sizeof(settings));
    ret = cmdGetScanSetting(&settings);
    if (ret != ERROR_None)
        return fail(ret, "mvGetScanSetting");

    MergeJobSettings(settings);
    cmdSetScanSetting(&settings);

    // The capacity is set before the pools start, and both pools start before cmdStartScan,
    // because HandleStartJob starts the data-adjust thread during that call and PutChunk measures
    // pages against this capacity.
    m_nDevPageCapacity = DevicePageCapacity();
    m_DataPoolFormMFP.SetDataSize(m_nDevPageCapacity);
    m_DataPoolToTwain.StartJob();
    m_DataPoolFormMFP.StartJob();

    ret = cmdStartScan();
    EndMessageLoop();
    scani_debug_msg("%s::Scan: cmdStartScan return %d\n", m_logName, ret);

    // The device pool is ended before the flag is raised, so DataAdj, on seeing m_bDeviceJobEnded,
    // finds a pool that takes no more data. The notification comes after both, or a waiter could
    // wake and see neither.
    m_DataPoolFormMFP.EndJob();
    m_bDeviceJobEnded.store(true);
    NotifyDevicePool();
    // Without a data-adjust thread nobody else ends the application side.
    if (!m_hDataAdjThread.joinable()) {
        EndRefusedJob();
        m_DataPoolToTwain.EndJob();
    }
    NotifyAppPool();

    // The value returned is that of the unlock, not of cmdStartScan. How the job itself went is
    // found in the last error and the state.
    ret = cmdUnlockScanner();
    scani_debug_msg("%s::Scan: cmdUnlockScanner return %d, m_state = %d, m_nLastError = %d\n", m_logName, ret,
                    m_state.load(), GetLastError());
    return ret;
}

// Clears what an earlier job left behind. m_bCancel and the two connection flags are not touched
// here, so an ended connection still makes DrainOver answer true.
void CScanEngine::ResetJobFlags()
{
    m_bDeviceJobEnded.store(false);
    m_cancelSentAtMs.store(0);
    m_bDropPage = false;
    m_bCancelSent.store(false);
    m_bCancelAccepted.store(false);
    m_bDataPathFailed.store(false);
    m_bDataRefused.store(false);
    m_nDevPageStored = 0;
}

// One step of the message loop: send a wanted cancel, see whether draining is over, then read the
// next header. The cancel comes first because the read may block until the device has something to
// say. Any answer other than ERROR_None means that pkt holds no message to handle.
int CScanEngine::NextMessage(SCAN_HEADER& pkt)
{
    CancelCheck();
    // What a device sends after the cancel is read and dropped, for a
    // while: one that does not stop is left (the job keeps its error).
    if (DrainOver())
        return ERROR_NoConnet;
    scani_debug_msg("Read ReadScanHeaderPacket()\n");
    memset(&pkt, 0, sizeof(pkt));
    const int r = ReadMessageHeader(pkt);
    scani_debug_msg("Scan parser: back from ReadScanHeaderPacket. result = %d, pkt.Message=%d, pkt.DataLength=%d\n", r,
                    static_cast<int>(pkt.Message), static_cast<int>(pkt.DataLength));
    if (r != ERROR_None) {
        scani_debug_msg("ScanDevice::Scan: ReadScanHeaderPacket failed\n");
        // A stopped job keeps its answer: the failure, or the cancel.
        if (m_bCancel.load())
            RecordError(ERROR_Abortscanjob);
        else if (!ErrorIsFinal())
            SetLastError(r);
    }
    return r;
}

int CScanEngine::HandleAbort(const SCAN_HEADER& pkt)
{
    // An abort that follows a final error does not replace it, since the device may just be
    // answering the cancel. The status in the message counts when no final error has been
    // recorded.
    const int result = ErrorIsFinal() ? GetLastError() : ApplyAbortStatus(pkt.Status);
    scani_debug_msg("Scan parser received e_AbortScanJob! pkt.Status = %d, LastError = %d\n",
                    static_cast<int>(pkt.Status), GetLastError());
    return result;
}

// Handles the messages that do not depend on the kind of engine. The return value says whether the
// message was known here; false leaves it to the caller. result and end are written just when
// image data fails, so the caller has to initialise both.
bool CScanEngine::HandleSharedMessage(SCAN_HEADER& pkt, int& result, bool& end)
{
    switch (pkt.Message) {
    case e_ScanImageData: {
        scani_debug_msg("e_ScanImageData\n");
        scani_debug_msg("Scan parser: calling HandleImageData\n");
        const int r = cmdReadImageData(pkt);
        if (r != ERROR_None) {
            result = r;
            end = true;
            return true;
        }
        scani_debug_msg("Scan parser: back from HandleImageData.\n");
        return true;
    }
    case e_StartSheet:
        scani_debug_msg("e_StartSheet\n");
        return true;
    case e_EndSheet:
        scani_debug_msg("e_EndSheet\n");
        return true;
    case e_NewPage:
        scani_debug_msg("Scan parser: calling HandleNewPage\n");
        return true;
    default:
        return false;
    }
}

// Reads a payload past without storing it, for when there is no buffer. The stream stays in step,
// and ERROR_None lets the message loop go on to the device's answer to the cancel although the
// data path has failed.
int CScanEngine::DropImageData(uint32_t payload)
{
    const int ret = SkipPayload(payload, PayloadCap(m_nRawImageSize));
    if (ret != ERROR_None)
        RecordError(ret);
    return ret;
}

int CScanEngine::HandleStartJob(const SCAN_HEADER& pkt, uint64_t cap)
{
    scani_debug_msg("Scan parser: calling HandleStartJob\n");
    int result = ERROR_None;
    SCAN_JOB_SETTINGS jobSettings;
    int r = ReadScanJobSettings(jobSettings);
    if (r != ERROR_None) {
        scani_debug_msg("ScanDevice::HandleStartJob: Communications failure.\n");
        SetLastError(ERROR_ParameterInvalid);
        result = ERROR_ParameterInvalid;
    } else if (pkt.DataLength > SCAN_JOB_SETTINGS_SIZE) {
        // A device may send a longer settings block than the one known here. The surplus is read
        // past, so a DataLength 12 bytes above SCAN_JOB_SETTINGS_SIZE skips 12 bytes and the next
        // header is read from the right place.
        r = SkipPayload(pkt.DataLength - static_cast<uint32_t>(SCAN_JOB_SETTINGS_SIZE), cap);
        if (r != ERROR_None) {
            SetLastError(r);
            result = r;
            // Out of step with the device, whose job runs on: it is told.
            if (r == ERROR_BadResponse)
                SendCancel();
        }
    }
    m_nPageFileNo.store(0);
    // The joinable test keeps a second start message from starting a second thread. If the thread
    // cannot be started, nobody would empty the device pool, so this counts as a failure of the
    // data path.
    if (!m_hDataAdjThread.joinable() && !StartDataAdjThread()) {
        scani_debug_msg("%s::cmdStartScan: data-adjust thread cannot be started\n", m_logName);
        DataPathFailure(ERROR_NoEnoughMemory);
    }
    return result;
}

void CScanEngine::HandleStartPage()
{
    scani_debug_msg("e_StartPage\n");
    if (ErrorIsFinal()) {
        // The device has been told to stop; what it still sends is dropped.
        m_bDropPage = true;
        return;
    }
    // A flatbed job delivers one page. Further pages are dropped but still counted, so
    // m_nDevPageNum can be higher than the number of pages stored.
    if (m_nScanSrc == 0 && m_nDevPageNum.load() >= 1) {
        scani_debug_msg("%s: flatbed job, further page %u dropped\n", m_logName, m_nDevPageNum.load() + 1);
        m_bDropPage = true;
        m_nDevPageNum.fetch_add(1);
        return;
    }
    m_bDropPage = false;
    // Opens a new page in the device pool and starts its byte count at zero. PutChunk adds to that
    // count, so without the reset a second page would be measured together with the first.
    m_DataPoolFormMFP.ResetPool();
    m_nDevPageStored = 0;
    NotifyDevicePool();
    m_nDevPageNum.fetch_add(1);
    time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    char name[512];
    // The name joins the local time, a random number from 000 to 998 and the page number, which
    // starts at 000 for each job. The time has a resolution of one second, so the page number is
    // what keeps quickly following pages of a job apart.
    snprintf(name, sizeof(name), "%sScanData_%04d%02d%02d%02d%02d%02d%03d-%03d.jpg", GetTempDir(), t.tm_year + 1900,
             t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, rand() % 999, m_nPageFileNo.fetch_add(1));
    m_strPageFile = name;
    scani_debug_msg("strFileName is :%s\n", m_strPageFile.c_str());
}

void CScanEngine::HandleEndPage()
{
    scani_debug_msg("e_EndPage\n");
    // A page dropped at its start was not opened in the pool, so there is nothing to end. Ending
    // it would put an end mark after the page before it.
    if (DroppingPage())
        return;
    m_DataPoolFormMFP.EndData();
    NotifyDevicePool();
}

// An unknown message alone does not end the job: once its payload is skipped the answer is
// ERROR_None and the loop goes on. When the payload cannot be skipped the error is returned, and a
// bad length also cancels the job on the device.
int CScanEngine::HandleUnknown(const SCAN_HEADER& pkt, uint64_t cap)
{
    scani_debug_msg("ScanDevice::Scan: Invalid response: , response = %u\n", pkt.Message);
    // Keep the stream in step: the message's payload is dropped.
    int r = SkipPayload(pkt.DataLength, cap);
    if (r != ERROR_None) {
        SetLastError(r);
        if (r == ERROR_BadResponse)
            SendCancel();
    }
    return r;
}

// Prepares an image message in a fixed order: the payload length is worked out from the message
// header and checked against the cap, then the data header is read. On success the stream stands
// at the first payload byte and the caller must read exactly that many bytes. The line offset and
// type stored last are what GetCurScanLineNum reports.
int CScanEngine::ReadImageDataHeader(SCAN_HEADER& header, SCAN_DATA_HEADER& dh, uint32_t* payload)
{
    *payload = 0;
    int ret = ImageDataPayload(header, PayloadCap(m_nRawImageSize), payload);
    if (ret != ERROR_None) {
        if (!ErrorIsFinal())
            SetLastError(ret);
        // The message cannot be followed to its end: the parser stops here,
        // and the device, whose job runs on, is told.
        SendCancel();
        return ret;
    }
    ret = ReadDataHeader(dh);
    if (ret != ERROR_None) {
        scani_debug_msg("ReadImageData: ReadDataHeader failed\n");
        RecordError(ret);
        return ret;
    }
    CancelCheck();
    if (g_bFirstDataMessage.exchange(false))
        scani_debug_msg("dataHdr.DataType = %d  dataHdr.PixelsPerRowPadded =%d,dataHdr.BytesPerPixelPerColor=%d\n",
                        static_cast<int>(dh.DataType), static_cast<int>(dh.PixelsPerRowPadded),
                        static_cast<int>(dh.BytesPerPixelPerColor));
    scani_debug_msg("sizeof(ScanDataHeader) = %lu\n", static_cast<unsigned long>(SCAN_DATA_HEADER_SIZE));
    m_nLastLineOffset.store(dh.OffsetHeight);
    m_nLastDataType.store(dh.DataType);
    return ERROR_None;
}

// The buffer is kept from message to message and only grows. With a minBuffer of 40000 and a first
// payload of 30000 it gets 40000 bytes; a payload of 50000 replaces it, and one of 20000 then uses
// the larger one again. The old buffer is freed before the new one is allocated, as its content is
// no longer needed.
int CScanEngine::ReceivePayload(uint32_t payload, uint64_t minBuffer)
{
    if (!m_pReadImageBuffer) {
        uint64_t size = std::max<uint64_t>(minBuffer, payload);
        m_pReadImageBuffer.reset(new (std::nothrow) unsigned char[size]);
        if (!m_pReadImageBuffer) {
            scani_debug_msg("%s::cmdReadImageData:m_pReadImageBuffer(%d) == NULL\n", m_logName, static_cast<int>(size));
            DataPathFailure(ERROR_NoEnoughMemory);
            scani_debug_msg("%s::cmdReadImageData: mERROR_NoEnoughMemory and Abort Scan\n", m_logName);
            return DropImageData(payload);
        }
        m_nReadImageBufferSize = size;
    } else if (m_nReadImageBufferSize < payload) {
        m_pReadImageBuffer.reset();
        m_nReadImageBufferSize = 0;
        m_pReadImageBuffer.reset(new (std::nothrow) unsigned char[payload]);
        if (!m_pReadImageBuffer) {
            scani_debug_msg("%s::cmdReadImageData:m_pReadImageBuffer2(%d) == NULL\n", m_logName,
                            static_cast<int>(payload));
            DataPathFailure(ERROR_NoEnoughMemory);
            scani_debug_msg("%s::cmdReadImageData: mERROR_NoEnoughMemory and Abort Scan\n", m_logName);
            return DropImageData(payload);
        }
        m_nReadImageBufferSize = payload;
    }
    uint32_t done = 0;
    while (done < payload) {
        // Reads at most kReadPiece bytes at a time: a payload of 150000 bytes comes in as 65536,
        // 65536 and 18928. A payload of 0 skips the loop and succeeds.
        unsigned n = std::min<uint32_t>(payload - done, kReadPiece);
        int ret = RecieveData(m_pReadImageBuffer.get() + done, n);
        if (ret != ERROR_None) {
            scani_debug_msg("ret = %d, numToRead = %ld\n", ret, static_cast<long>(n));
            scani_debug_msg("ReadImageData: Read failed\n");
            RecordError(ret);
            return ret;
        }
        done += n;
    }
    return ERROR_None;
}

void CScanEngine::PutChunk(const ScanChunkRecord& rec, const unsigned char* payload, uint32_t bytes)
{
    // After a failure of the data path or a refusal nothing more is stored.
    if (DroppingPage())
        return;
    const uint64_t stored = SCAN_CHUNK_RECORD_SIZE + (payload != nullptr ? static_cast<uint64_t>(bytes) : 0);
    // Tested before anything is written, so a refused chunk leaves neither a record nor part of
    // its data in the pool. With a capacity of 1000000 and 990000 bytes stored, a chunk that needs
    // 12000 is refused and one that needs 10000 still fits.
    if (m_nDevPageStored + stored > m_nDevPageCapacity) {
        scani_debug_msg("%s::cmdReadImageData: the page passes its capacity (%llu bytes)\n", m_logName,
                        static_cast<unsigned long long>(m_nDevPageCapacity));
        RefuseDeviceData("page larger than its capacity");
        return;
    }
    m_nDevPageStored += stored;
    uint8_t recBytes[SCAN_CHUNK_RECORD_SIZE];
    ScanChunkRecordEncode(rec, recBytes);
    unsigned count = 0;
    // The record goes in ahead of its payload because DataAdj reads a record of fixed size first
    // and learns from PayloadBytes how much follows. Waiters are notified after both parts are in.
    m_DataPoolFormMFP.Put(reinterpret_cast<char*>(recBytes), SCAN_CHUNK_RECORD_SIZE, &count);
    if (payload != nullptr && bytes > 0)
        m_DataPoolFormMFP.Put(reinterpret_cast<char*>(const_cast<unsigned char*>(payload)), bytes, &count);
    NotifyDevicePool();
    // A page file that cannot be written fails the data path.
    if (m_DataPoolFormMFP.GetPoolError() == ERROR_NoEnoughSpace && !m_bDataPathFailed.load()) {
        scani_debug_msg("%s::cmdReadImageData: device-side page file write failed\n", m_logName);
        DataPathFailure(ERROR_NoEnoughSpace);
    }
}

// A good chunk clears an error left from before, but not once a cancel is wanted or sent or the
// error is final; otherwise late data would wipe out the reason why the job stopped.
void CScanEngine::ChunkDone()
{
    if (!m_bCancelSent.load() && !m_bCancel.load() && !ErrorIsFinal()) {
        SetLastError(ERROR_None);
        scani_debug_msg("ReadImageData: set m_nLastError = ERROR_None\n");
    }
}

// ---------------------------------------------------------------------------
// Data path

void CScanEngine::FailDataPath(int code)
{
    scani_debug_msg("%s::DataAdj: the data path failed (%d), the job is cancelled\n", m_logName, code);
    // Pages already finished are stored before the error is set, so that a reader who sees the
    // error does not miss them. m_pageWriter points to a local object of DataAdj and is set to
    // null when that method is done with it.
    if (m_pageWriter != nullptr)
        m_pageWriter->Flush();
    DataPathFailure(code);
}

int CScanEngine::JobComponents() const
{
    return (m_nColorMode == 0 || m_nColorMode == 2) ? 1 : 3;
}

// Allows four times the size the job expects, but not less than 64 MiB. A page of 2480 x 3508 with
// three components is 26099520 bytes, so the limit is 104398080; with one component four times the
// size is 34799360, and the lower bound of 67108864 applies.
uint64_t CScanEngine::DecodedLimit() const
{
    uint64_t job = static_cast<uint64_t>(m_inWidth) * m_inLength * static_cast<uint64_t>(JobComponents());
    return std::max<uint64_t>(4 * job, kMinDecodedLimit);
}

// Turns the decoder's status into the outcome of the job. Every failure ends the job, but a failed
// tool does so as a cancel, while the others set an error of their own through FailDataPath, which
// first stores the finished pages.
unsigned char* CScanEngine::DecodeJpegPage(const char* path, ScanImageBuffer& out, int& width, int& height,
                                           int& components)
{
    CJpegFileDecoder::Status status = CJpegFileDecoder::Ok;
    unsigned char* image = CJpegFileDecoder::Decode(path, JpegToolPath(), JobComponents(), DecodedLimit(), out, width,
                                                    height, components, status);
    switch (status) {
    case CJpegFileDecoder::Ok:
        break;
    case CJpegFileDecoder::Mismatch:
    case CJpegFileDecoder::NoMemory:
        // A page the job cannot hold ends the job.
        FailDataPath(ERROR_NoEnoughMemory);
        break;
    case CJpegFileDecoder::OpenFailed:
        FailDataPath(ERROR_OpenFileFail);
        break;
    case CJpegFileDecoder::ToolFailed:
        CancelScan();
        break;
    case CJpegFileDecoder::Corrupt:
        // No image at all (a damaged page that still decodes is delivered
        // as decoded): the page cannot be delivered, the job ends.
        scani_debug_msg("%s::DataAdj: the page's JPEG data holds no image\n", m_logName);
        FailDataPath(ERROR_BadResponse);
        break;
    }
    return image;
}

void CScanEngine::SetAdjustFromParameters(const tagScanParameter* p)
{
    AdjustParameter& a = m_AdjustParam;
    a.stBright.All = p->Brightness[0];
    a.stBright.R = p->Brightness[1];
    a.stBright.G = p->Brightness[2];
    a.stBright.B = p->Brightness[3];
    a.stContrast.All = p->Contrast[0];
    a.stContrast.R = p->Contrast[1];
    a.stContrast.G = p->Contrast[2];
    a.stContrast.B = p->Contrast[3];
    a.stColorCurse.All = p->ColorCurse[0];
    a.stColorCurse.R = p->ColorCurse[1];
    a.stColorCurse.G = p->ColorCurse[2];
    a.stColorCurse.B = p->ColorCurse[3];
    a.iGamma = p->Gamma;
    // A gamma of 0 stands for "not given" and is replaced by 10, so the stored value is not zero.
    if (a.iGamma == 0) {
        a.iGamma = 10;
        scani_debug_msg("CTScanner::SetScanParameter\n");
    }
    a.iDescreen = p->Descreen;
    a.iFade = p->Fade;
    a.iImgOpposite = p->ImageOpposite;
    // The threshold is taken over just for colour mode 0, where halftone switches it off with -1:
    // a threshold of 128 stays 128 without halftone and becomes -1 with it. In other modes
    // iThreshold keeps the value it had.
    if (m_nColorMode == 0)
        a.iThreshold = p->Halftone != 0 ? -1 : p->Threshold;
    scani_debug_msg("CTScanner::SetScanParameter: ColorAdjust, Brightness = (%d, %d, %d, %d),Contrast =(%d, %d, %d, "
                    "%d), Gamma=%d, Threshold=%d\n",
                    a.stBright.All, a.stBright.R, a.stBright.G, a.stBright.B, a.stContrast.All, a.stContrast.R,
                    a.stContrast.G, a.stContrast.B, a.iGamma, a.iThreshold);
    scani_debug_msg("CTScanner::SetScanParameter: ColorAdjust, ColorCurse = (%d, %d, %d, %d), iDescreen=%d, "
                    "iFade=%d, iImgOpposite=%d\n",
                    a.stColorCurse.All, a.stColorCurse.R, a.stColorCurse.G, a.stColorCurse.B, a.iDescreen, a.iFade,
                    a.iImgOpposite);
}

// A scan thread that has finished but is not joined yet still counts as a started job, because
// joinable stays true until the join. New parameters therefore wait until the old thread has been
// taken down.
bool CScanEngine::JobStarted() const
{
    const int state = m_state.load();
    return state == State_Start || state == State_Scanning || m_hThread.joinable();
}

// Decides whether a parameter block is to be worked on. False means stop and return result:
// ERROR_None when a job is running, whose parameters stay as they are, or ERROR_ParameterInvalid
// for a zero resolution or size. When the answer is true, result is not written. p must not be
// null.
bool CScanEngine::BeginParameterBlock(const tagScanParameter* p, int& result)
{
    scani_debug_msg("CTScanner::SetScanParameter: resX(%d), resY(%d), colorMode(%d), startX(%d), startY(%d), "
                    "Width(%d), Height(%d), scanSrc(%d)\n",
                    p->resX, p->resY, p->colorMode, p->startX, p->startY, p->Width, p->Height, p->scanSrc);
    if (JobStarted()) {
        scani_debug_msg("CTScanner:::SetScanParameter: In scanning go out\n");
        result = ERROR_None;
        return false;
    }
    scani_debug_msg("CTScanner::SetScanParameter: AutoDeskew(%d), AutoSize(%d), ColorCorrection(%d), Denoise(%d), "
                    "NoiseSize(%d), DetectionBlankPage(%d), PaperSize(%d)\n",
                    p->AutoDeskew, p->AutoSize, p->ColorCorrection, p->Denoise, p->NoiseSize, p->DetectionBlankPage,
                    p->PaperSize);
    scani_debug_msg("CTScanner::SetScanParameter: Threshold(%d), Halftone(%d), Gamma(%d), MixedSize(%d), "
                    "ImageMerge(%d), SideBySide(%d), PushScanFlag(%d), ImageOpposite(%d)\n",
                    p->Threshold, p->Halftone, p->Gamma, p->MixedSize, p->ImageMerge, p->SideBySide, p->PushScanFlag,
                    p->ImageOpposite);
    scani_debug_msg("CTScanner::SetScanParameter: RemoveBackGround(%d), ScanDataType(%d)\n", p->RemoveBackGround,
                    p->ScanDataType);
    // Zero resolutions or an empty window cannot be scanned (and a zero
    // resolution would divide by zero).
    if (p->resX == 0 || p->resY == 0 || p->Width == 0 || p->Height == 0) {
        scani_debug_msg("%s::SetScanParameter: invalid resolution or size\n", m_logName);
        m_bParamAccepted.store(false);
        result = ERROR_ParameterInvalid;
        return false;
    }
    return true;
}

// Changes the caller's block in place, so the caller sees what was corrected. An edge-erase width
// of 7200, for example, comes back as 5000.
void CScanEngine::CorrectParameterBlock(tagScanParameter* p)
{
    if (p->ScanDataType != 0) {
        scani_debug_msg("CTScanner::SetScanParameter:check ScanDataType to 0\n");
        p->ScanDataType = 0;
    }
    for (auto& e : p->EdgeErase)
        e = std::min(e, kMaxEdgeErase);
    if (p->Denoise != 0 && (p->colorMode == 4 || (p->colorMode == 2 && p->Threshold == 0))) {
        scani_debug_msg("CTScanner::SetScanParameter: not support Denoise without BW\n");
        p->Denoise = 0;
    }
    // This step has to come before the deskew step. With AutoSize 2 and a source other than 0,
    // AutoSize falls to 0 and AutoDeskew survives; with source 0, AutoSize stays 2 and AutoDeskew
    // is cleared.
    if (p->AutoSize == 2 && p->scanSrc != 0) {
        scani_debug_msg("CTScanner::SetScanParameter: not support IDscan without FB\n");
        p->AutoSize = 0;
    }
    if (p->AutoSize == 2 && p->AutoDeskew != 0)
        p->AutoDeskew = 0;
}

// The device sends one byte per pixel in modes 0 and 2, even where the output has 1 bit, and bits
// is the depth of the output. Otherwise input lines are padded to a multiple of 4 while output
// lines are not: a width of 2479 gives 7440 bytes in and 7437 out. In mode 0 lineOut counts
// pixels, not packed bytes.
void CScanEngine::LineSizes(int colorMode, uint64_t inWidth, uint64_t outWidth, uint64_t& lineIn, uint64_t& lineOut,
                            int& bits)
{
    if (colorMode == 0 || colorMode == 2) {
        lineIn = inWidth;
        lineOut = outWidth;
        bits = colorMode == 0 ? 1 : 8;
    } else {
        lineIn = (3 * inWidth + 3) / 4 * 4;
        lineOut = 3 * outWidth;
        bits = 24;
    }
}

// Converts pixels to hundredths of an inch, taking resolutions in dots per inch. The start is
// given at res and the size at deviceRes, and neither may be zero. A startX of 150 at 300 gives
// left 50; a width of 2480 at 300 adds 826.67, and 876.67 is rounded up to 877 so that no pixel
// column is cut off.
void CScanEngine::SetScanWindow(unsigned startX, unsigned startY, unsigned res, unsigned deviceRes,
                                const WindowLimits& limits)
{
    int64_t left = static_cast<int64_t>(static_cast<uint64_t>(startX) * 100 / res);
    int64_t top = static_cast<int64_t>(static_cast<uint64_t>(startY) * 100 / res);
    int64_t right = static_cast<int64_t>(
        std::ceil(static_cast<float>(m_inWidth) * 100.0f / static_cast<float>(deviceRes) + static_cast<float>(left)));
    int64_t bottom = static_cast<int64_t>(
        std::ceil(static_cast<float>(m_inLength) * 100.0f / static_cast<float>(deviceRes) + static_cast<float>(top)));
    left = std::max<int64_t>(left, 0);
    top = std::max<int64_t>(top, 0);
    right = std::max<int64_t>(right, 0);
    bottom = std::max<int64_t>(bottom, 0);
    if (right < left)
        std::swap(right, left);
    if (bottom < top)
        std::swap(bottom, top);
    left = std::min(left, limits.right);
    right = std::min(right, limits.right);
    top = std::min(top, limits.bottom);
    bottom = std::min(bottom, limits.bottom);
    // A window less than 10 wide is widened by 10, to the right if that stays within widenRight
    // and otherwise to the left. With a limit of 850, 395 to 400 becomes 395 to 410, and 845 to
    // 850 becomes 835 to 850. This also catches a window beyond the limit, which the clamping
    // above has reduced to zero width.
    if (right - left <= 9) {
        if (right + 10 > limits.widenRight)
            left = std::max<int64_t>(left - 10, 0);
        else
            right += 10;
    }
    if (bottom - top <= 9) {
        if (bottom + 10 > limits.widenBottom)
            top = std::max<int64_t>(top - 10, 0);
        else
            bottom += 10;
    }
    m_settings.ScanWindow.Top = static_cast<uint32_t>(top);
    m_settings.ScanWindow.Left = static_cast<uint32_t>(left);
    m_settings.ScanWindow.Bottom = static_cast<uint32_t>(bottom);
    m_settings.ScanWindow.Right = static_cast<uint32_t>(right);
    scani_debug_msg("CTScanner::SetScanParameter: ScanWindow top  (%d), left(%d), right  (%d), bottom(%d)\n",
                    static_cast<int>(top), static_cast<int>(left), static_cast<int>(right), static_cast<int>(bottom));
}

// Apart from the platform type these are fixed values, not answers from the device. Fields not
// written here keep what the caller's structure held.
void CScanEngine::FillAbilityDefaults(tagScannerAbility* a) const
{
    a->PlatformType = m_cPlatformType;
    a->Ability22 = 1;
    a->Ability26 = 7;
    a->Ability27 = 3;
    a->MaxResolution = 1200;
    a->Ability38 = 600;
    a->Ability46[0] = 10500;
    a->Ability46[1] = 3300;
    a->Ability46[2] = 14800;
    a->Ability46[3] = 3300;
    a->FlatbedWidth = 21590;
    a->FlatbedLength = 29700;
    a->AdfWidth = 21590;
    a->AdfLength = 35560;
}

// Describes a page with 0 lines in the format of the job's other pages. Colour mode 8 is reported
// as 4. In mode 0 the line length is rounded up to whole bytes, so a width of 2481 gives 311.
TagPageInfo CScanEngine::EmptyPageInfo() const
{
    TagPageInfo info;
    memset(&info, 0, sizeof(info));
    info.DataType = 0;
    info.ColorMode = static_cast<uint8_t>(m_nColorMode == 8 ? 4 : m_nColorMode);
    info.Width = m_outWidth;
    info.Lines = 0;
    if (m_nColorMode == 0) {
        info.BitsPerPixel = 1;
        info.BytesPerLine = (m_outWidth + 7) / 8;
    } else {
        info.BitsPerPixel = static_cast<uint8_t>(JobComponents() * 8);
        info.BytesPerLine = static_cast<uint32_t>(m_iLineBytesOut);
    }
    info.Resolution = static_cast<uint16_t>(m_nResolution);
    return info;
}

bool CScanEngine::OnEmptyPage(unsigned)
{
    // Hands a page with a description and 0 data bytes to the writer, so m_pageWriter must be set,
    // which it is while the loop of DataAdj runs. An answer of false would end that loop.
    m_pageWriter->PutPage(m_pageWriter->TakeBuffer(), EmptyPageInfo(), 0);
    return true;
}

ScanChunkRecord CScanEngine::MakeChunkRecord(const SCAN_DATA_HEADER& dh, uint32_t payload) const
{
    ScanChunkRecord rec;
    memset(&rec, 0, sizeof(rec));
    rec.DataType = dh.DataType;
    rec.LineCount = dh.LineCount;
    rec.PixelsPerRowPadded = dh.PixelsPerRowPadded;
    rec.OffsetHeight = dh.OffsetHeight;
    rec.BytesPerPixelPerColor = dh.BytesPerPixelPerColor;
    // For JPEG chunks the record carries resolution 0; for the others it carries the resolution of
    // the job.
    rec.Resolution = dh.DataType == SCAN_DATA_TYPE_JPEG ? 0 : static_cast<uint32_t>(m_nResolution);
    rec.PayloadBytes = payload;
    return rec;
}

// Body of the data-adjust thread, which turns device pages into pages for the front end until a
// stop, a failure or the end of the device's job. All ways out of the loop lead through the same
// closing steps, and the early return for lack of memory ends the application pool by itself, so
// the reader is released in each case.
int CScanEngine::DataAdj()
{
    // Room for 64 input lines, and at least for one chunk record: lines of 7440 bytes give 476160.
    // A larger payload replaces the buffer further down.
    const uint64_t chunkSize = std::max<uint64_t>(m_iLineBytesIn * 64, SCAN_CHUNK_RECORD_SIZE);
    std::unique_ptr<unsigned char[]> chunk(new (std::nothrow) unsigned char[chunkSize]);
    uint64_t chunkCapacity = chunkSize;
    if (!chunk) {
        scani_debug_msg("%s::DataAdj  State_Stop\n", m_logName);
        DataPathFailure(ERROR_NoEnoughMemory);
        m_bDelivering.store(false);
        m_DataPoolToTwain.EndJob();
        NotifyAppPool();
        return 0;
    }
    scani_debug_msg("%s::DataAdj BEGIN\n", m_logName);
    // Finished pages are stored by a writer of their own while the next
    // page is decoded.
    CPageWriter writer(m_DataPoolToTwain, m_PageNum, [] { NotifyAppPool(); });
    if (!writer.Start())
        scani_debug_msg("%s::DataAdj: pages are stored on this thread\n", m_logName);
    m_pageWriter = &writer;

    // The two page flags turn together: startPage clears newPage and sets pageStarted, and the
    // page end turns them back. newPage asks for a page when the next chunk arrives, while
    // pageStarted says that there is one to be ended.
    bool newPage = true;
    bool pageStarted = false;
    // A chunk record of the current page has been taken (a page without
    // one has no image data).
    bool pageHasRecord = false;
    unsigned ownPages = 0;
    ScanChunkRecord rec;
    memset(&rec, 0, sizeof(rec));
    // A new page of the front end's pool; devicePage is the device-side
    // pool's page it is made from.
    auto startPage = [&](uint64_t devicePage) {
        scani_debug_msg("%s::DataAdj: m_DataPoolToTwain.ResetPool()\n", m_logName);
        writer.StartPage();
        newPage = false;
        pageStarted = true;
        pageHasRecord = false;
        memset(&rec, 0, sizeof(rec));
        ++ownPages;
        OnPageStart(ownPages, devicePage);
    };

    // Pass counters of the two waits; they pace the log lines and run
    // through the whole job.
    int waitPasses = 0;
    int nextPagePasses = 0;
    for (;;) {
        // Three outcomes are told apart: Stop leaves the loop, PageEnd means there is no chunk to
        // read but the pool may have a page end to report, and otherwise a chunk record is
        // waiting.
        const ChunkWait wait = WaitForChunk(waitPasses);
        if (wait == ChunkWait::Stop)
            break;
        const bool pageEndOnly = wait == ChunkWait::PageEnd;

        int result = ERROR_None;
        unsigned nRead = 0;
        unsigned char* data = chunk.get();
        // The device page the next Get reads from.
        const uint64_t readIndex = m_DataPoolFormMFP.GetReadIndex();
        if (!pageEndOnly) {
            if (newPage)
                startPage(readIndex);
            scani_debug_msg("%s::DataAdj: _DataPoolFormMFP.Get()\n", m_logName);
            uint8_t recBytes[SCAN_CHUNK_RECORD_SIZE];
            unsigned got = 0;
            result = m_DataPoolFormMFP.Get(recBytes, SCAN_CHUNK_RECORD_SIZE, &got);
            if (got == SCAN_CHUNK_RECORD_SIZE) {
                pageHasRecord = true;
                ScanChunkRecordDecode(recBytes, rec);
                // The hook PayloadBuffer may name a place of its own for the payload, which saves
                // a copy through the chunk buffer. With null, the payload goes to the chunk
                // buffer, which is enlarged when it is too small.
                unsigned char* own = rec.PayloadBytes > 0 ? PayloadBuffer(rec) : nullptr;
                if (own != nullptr) {
                    data = own;
                } else if (rec.PayloadBytes > chunkCapacity) {
                    chunk.reset(new (std::nothrow) unsigned char[rec.PayloadBytes]);
                    if (!chunk) {
                        scani_debug_msg("%s::DataAdj  State_Stop 2\n", m_logName);
                        DataPathFailure(ERROR_NoEnoughMemory);
                        break;
                    }
                    chunkCapacity = rec.PayloadBytes;
                    data = chunk.get();
                }
                // When the page already ended with the record, its payload is not in the pool. It
                // is not read then, and OnChunk gets the record with nRead 0.
                if (rec.PayloadBytes > 0 && result != ERROR_PageEnd)
                    result = ReadPayload(data, rec.PayloadBytes, &nRead);
            } else if (got != 0) {
                // A page that ends inside a record: its data is unusable.
                scani_debug_msg("%s::DataAdj: page ends inside a chunk record (%u bytes)\n", m_logName, got);
                memset(&rec, 0, sizeof(rec));
            }
        } else {
            scani_debug_msg("%s::DataAdj: _DataPoolFormMFP.Get() for check\n", m_logName);
            // Asks for zero bytes, which takes no image data but lets the pool report the end of
            // the page through its result.
            result = m_DataPoolFormMFP.Get(chunk.get(), 0, &nRead);
            scani_debug_msg("%s::DataAdj: _DataPoolFormMFP.Get(ret=%d, nRead=%d)\n", m_logName, result,
                            static_cast<int>(nRead));
        }

        if (pageStarted && pageEndOnly && result != ERROR_PageEnd && m_bDeviceJobEnded.load()) {
            // The device ended its job inside a page: the page can never be
            // completed.
            scani_debug_msg("%s::DataAdj: the job ended inside a page\n", m_logName);
            // Leaving here skips EndPage, so the unfinished page is not marked as complete. The
            // error tells the front end why the job stopped.
            RecordError(ERROR_BadResponse);
            break;
        }
        // A device page that ended without any chunk (the pool took its end
        // and moved on) is still a page: the front end gets it empty.
        if (!pageStarted && pageEndOnly && result == ERROR_PageEnd && m_DataPoolFormMFP.GetReadIndex() != readIndex)
            startPage(readIndex);
        if (!pageStarted) {
            // The device's job is over and no page follows: a flatbed pool
            // answers that with "no more data" for ever, so the end is
            // taken from the scan thread.
            if (pageEndOnly && m_bDeviceJobEnded.load()) {
                if (ownPages == 0 && m_nScanSrc == 0) {
                    // A flatbed job without any page is not a normal end.
                    scani_debug_msg("%s::DataAdj: the job ended without a page\n", m_logName);
                    RecordError(ERROR_DeviceAbort);
                }
                break;
            }
            // Neither a chunk nor a page end has come and the device's job still runs, so the loop
            // waits again.
            continue;
        }

        if (result == ERROR_PageEnd && !pageHasRecord) {
            // Never the previous page's chunk record: the page has no image
            // data and its description says so (0 lines).
            scani_debug_msg("%s::DataAdj: device page without image data\n", m_logName);
            if (!OnEmptyPage(ownPages))
                break;
        } else if (!OnChunk(rec, data, nRead, result == ERROR_PageEnd, ownPages)) {
            break;
        }

        if (result == ERROR_PageEnd) {
            newPage = true;
            pageStarted = false;
            scani_debug_msg("%s::DataAdj: m_DataPoolToTwain.EndData()\n", m_logName);
            writer.EndPage();
            scani_debug_msg("%s::DataAdj: page end.\n", m_logName);
            if (WaitNextDevicePage(nextPagePasses))
                break;
        }
    }

    // The hook runs before the flush and before the pool's job is ended, so a derived engine can
    // still finish its work while the writer exists.
    OnDataAdjEnd();
    // The job's error as the data path leaves it, written once its files
    // are closed (a failure to open one may have kept its own line out).
    if (GetLastError() != ERROR_None)
        scani_debug_msg("%s::DataAdj: the job's error is %d\n", m_logName, GetLastError());
    scani_debug_msg("%s::DataAdj:  END\n", m_logName);
    scani_debug_msg("%s::DataAdj: m_DataPoolToTwain.EndData()\n", m_logName);
    // Every page begun is in the pool before the reader may take the job's
    // error for its last answer.
    writer.Flush();
    // The state, m_bDelivering and the end of the pool's job follow in this order after the flush.
    // A reader that sees the job ended therefore finds the final state and all stored pages in
    // place.
    EndRefusedJob();
    m_bDelivering.store(false);
    writer.EndJob();
    // The writer is a local object that is gone after the return, so the pointer must not outlive
    // it; FailDataPath tests it for null.
    m_pageWriter = nullptr;
    m_decodeBuffer.Release();
    m_fitBuffer.Release();
    NotifyAppPool();
    return 0;
}
