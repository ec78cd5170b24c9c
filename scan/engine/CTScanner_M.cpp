// CTScanner_M: open and close, the scan job (paper check, job settings,
// the message parser with automatic and manual duplex) and the device-side
// reading of image data.
#include "CTScanner_M.h"

#include "CNetworkStream.h"
#include "CUSBStream.h"
#include "ResultCodes.h"
#include "ScanLog.h"
#include "ScanTempFile.h"
#include "ScanUtil.h"

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>

namespace {

constexpr unsigned kReadPiece = 65536;
constexpr uint64_t kMinReadBuffer = 1048576;
// The replay buffer of a back side: records and payload pieces are copied
// through it, so a back side of any size is replayed.
constexpr uint64_t kReplayBuffer = 16777216;
// Output sizes above this many MiB are refused above 1200 dpi.
constexpr uint64_t kMaxOutputMiB = 2048;
// Polls of the wait before the front end is told of a manual-duplex wait.
constexpr int kDuplexNotifyPolls = 90;
constexpr unsigned kDuplexNotifyPollMs = 50;
// Read time-out of one poll while the device waits for the stack to be
// turned.
constexpr int kDuplexWaitPollSeconds = 1;

CUSBStream* AsUsb(ITStream* s)
{
    return static_cast<CUSBStream*>(s);
}

bool WriteAll(int fd, const unsigned char* data, uint64_t length)
{
    while (length > 0) {
        ssize_t n = write(fd, data, static_cast<size_t>(std::min<uint64_t>(length, 1u << 30)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        length -= static_cast<uint64_t>(n);
    }
    return true;
}

// Reads exactly length bytes at offset; false on a short read or error.
bool ReadAt(int fd, unsigned char* data, uint64_t length, uint64_t offset)
{
    while (length > 0) {
        ssize_t n = pread(fd, data, static_cast<size_t>(std::min<uint64_t>(length, 1u << 30)),
                          static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        length -= static_cast<uint64_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

// Bytes per pixel of a raw data type as it arrives.
unsigned RawWireBytesPerPixel(uint32_t dataType, unsigned components)
{
    return dataType == 1 ? 4 : components;
}

} // namespace

CTScanner_M::CTScanner_M() = default;

CTScanner_M::~CTScanner_M()
{
    JoinThreads();
    CloseBackFile(true);
    m_pReadImageBuffer.reset();
    m_imageBuffer.Release();
    if (m_pStream != nullptr) {
        if (GetLockState() != 0)
            cmdUnlockScanner();
        m_pStream->Close();
        SetStream(nullptr);
    }
}

int CTScanner_M::Open(tagDevice* dev)
{
    if (dev == nullptr)
        return ERROR_NULL_Point;
    scani_debug_msg("int CTScanner::Open(%.64s)\n", dev->DeviceName);
    m_nPushStatus.store(0);
    memset(m_szModelName, 0, sizeof(m_szModelName));
    memset(m_szAddress, 0, sizeof(m_szAddress));
    CopyTextField(m_szModelName, sizeof(m_szModelName), dev->DeviceName, sizeof(dev->DeviceName));
    CopyTextField(m_szAddress, sizeof(m_szAddress), dev->DeviceAddr, sizeof(dev->DeviceAddr));
    int ret = ERROR_None;
    if (dev->ConnectType == ZRL_CONNECT_USB) {
        m_nVID = dev->VID;
        m_nPID = dev->PID;
        CUSBStream* usb = new (std::nothrow) CUSBStream();
        if (usb == nullptr)
            return ERROR_NoEnoughMemory;
        SetStream(usb);
        ret = static_cast<int>(usb->GetUSBMfpDev(dev));
        m_bUSB = true;
    } else {
        CNetworkStream* net = new (std::nothrow) CNetworkStream();
        if (net == nullptr)
            return ERROR_NoEnoughMemory;
        SetStream(net);
        m_bUSB = false;
    }
    m_bModelGroupA = false;
    m_bModelGroupB = false;
    m_bModelGroupC = false;
    m_ImageEffect.SetDevicePlatform(dev->PlatformType);
    const unsigned pid = m_bUSB ? m_nPID : 0;
    m_bModelGroupA = InModelGroupA(dev->PlatformType, m_szModelName, pid);
    m_bModelGroupB = InModelGroupB(dev->PlatformType, m_szModelName, pid);
    m_bModelGroupC = InModelGroupC(dev->PlatformType, m_szModelName, pid);
    if (ret == ERROR_None && m_pStream != nullptr) {
        scani_debug_msg("open %.64s(%.256s) ...\n", dev->DeviceName, dev->DeviceAddr);
        ret = static_cast<int>(m_pStream->Open(dev));
        if (ret == ERROR_None) {
            m_state.store(State_Open);
            m_cPlatformType = dev->PlatformType;
            return ERROR_None;
        }
    }
    scani_debug_msg("int CTScanner::Open(%.64s): fail(%d)\n", dev->DeviceName, ret);
    if (m_bUSB && m_pStream != nullptr)
        AsUsb(m_pStream)->UnLockScanner();
    SetStream(nullptr);
    return ret;
}

int CTScanner_M::Close()
{
    scani_debug_msg("int CTScanner::Close()\n");
    // The front end's callback runs on the scan thread: closing from there
    // would wait for the very thread that waits for the front end.
    const std::thread::id self = std::this_thread::get_id();
    if ((m_hThread.joinable() && m_hThread.get_id() == self) ||
        (m_hDataAdjThread.joinable() && m_hDataAdjThread.get_id() == self)) {
        scani_debug_msg("CTScanner_M::Close: refused on the engine's own thread\n");
        return ScanDrv_STATUS_DEVICE_BUSY;
    }
    m_nPushStatus.store(0);
    JoinThreads();
    CloseBackFile(true);
    // Pages nobody read are not left behind in /tmp.
    m_DataPoolToTwain.Clear();
    m_DataPoolFormMFP.Clear();
    if (m_pStream != nullptr && GetLockState() != 0)
        cmdUnlockScanner();
    m_pReadImageBuffer.reset();
    m_nReadImageBufferSize = 0;
    m_imageBuffer.Release();
    if (m_pStream != nullptr) {
        if (m_bUSB)
            AsUsb(m_pStream)->UnLockScanner();
        m_pStream->Close();
        SetStream(nullptr);
    }
    SetLastError(ERROR_None);
    scani_debug_msg("close value \n");
    return ERROR_None;
}

int CTScanner_M::LockScanner()
{
    scani_debug_msg("CTScanner::LockScanner\n");
    if (m_bUSB && m_pStream != nullptr)
        return static_cast<int>(AsUsb(m_pStream)->LockScanner());
    return ERROR_None;
}

int CTScanner_M::UnlockScanner()
{
    if (m_bUSB && m_pStream != nullptr)
        AsUsb(m_pStream)->UnLockScanner();
    m_state.store(State_Close);
    scani_debug_msg("CTScanner::UnlockScanner()\n");
    return ERROR_None;
}

int CTScanner_M::GetCurScanLineNum(unsigned* line, unsigned* type)
{
    int state = m_state.load();
    if (line != nullptr && type != nullptr && (state == State_Open || state == State_Start || state == State_Scanning)) {
        *line = m_nLastLineOffset.load();
        *type = m_nLastDataType.load();
    }
    return ERROR_None;
}

int CTScanner_M::GetCurTransferSize(int*, int*)
{
    return ERROR_None;
}

const char* CTScanner_M::GetTempDir()
{
    scani_debug_msg("GetTempPath(): start...\n");
    static const char dir[] = "/tmp/";
    scani_debug_msg("%s\n", dir);
    return dir;
}

int CTScanner_M::JobComponents() const
{
    return (m_nColorMode == 4 || m_nColorMode == 8) ? 3 : 1;
}

uint64_t CTScanner_M::PageLimit() const
{
    const uint64_t page = static_cast<uint64_t>(m_inWidth) * m_inLength * static_cast<uint64_t>(JobComponents());
    return std::max<uint64_t>(4 * page, 64ull << 20);
}

uint64_t CTScanner_M::DevicePageCapacity() const
{
    // Raw colour pages may arrive as 4-byte pixels (data type 1): the page
    // must fit whole, records included.
    uint64_t line = m_iLineBytesIn;
    if (JobComponents() == 3)
        line = std::max<uint64_t>(line, 4ull * m_inWidth);
    return static_cast<uint64_t>(m_inLength) * (line + SCAN_CHUNK_RECORD_SIZE);
}

int CTScanner_M::StartScan()
{
    const int state = m_state.load();
    if (state == State_Open) {
        // Jobs above 1200 dpi whose output exceeds 2048 MiB are refused.
        const uint64_t mib = static_cast<uint64_t>(static_cast<double>(m_outLenght) *
                                                   (static_cast<double>(m_iLineBytesOut) / 1048576.0));
        if (m_ScanParameter.resX > 1200 && mib > kMaxOutputMiB) {
            scani_debug_msg("CTScanner_M::SetScanParameter: unsupport scan size(%d > %d) when dpi=%d\n",
                            static_cast<int>(mib), static_cast<int>(kMaxOutputMiB), m_ScanParameter.resX);
            m_state.store(State_Stop);
            SetLastError(ERROR_NoEnoughMemory);
            return ERROR_NoEnoughMemory;
        }
        if (!m_imageBuffer.data &&
            m_imageBuffer.Reserve((static_cast<uint64_t>(m_inLength) + 32) * (m_iLineBytesIn + 164)) == nullptr) {
            m_state.store(State_Stop);
            return ERROR_NoEnoughMemory;
        }
    }
    return CScanEngine::StartScan();
}

bool CTScanner_M::ManualDuplexWaitPending() const
{
    const int wait = m_iMannalDuplexADFWaitState.load();
    return m_ScanParameter.PushScanFlag == 1 && m_nPushStatus.load() == ERROR_startMannalDuplexWait &&
           (wait == 1 || wait == 2) && m_PageNum.load() == m_ReadPages.load();
}

int CTScanner_M::cmdSetScanSetting(SCAN_JOB_SETTINGS* settings)
{
    if (settings == nullptr)
        return ERROR_ParameterInvalid;
    const bool autoDuplex = (settings->SourceFlags & SCAN_SOURCE_DUPLEX) != 0;
    m_bAutoDuplex.store(autoDuplex);
    scani_debug_msg(autoDuplex ? "m_bAutoDuplex = true\n" : "m_bAutoDuplex = false\n");
    m_nSentResolution = settings->Resolution;
    if (settings->Resolution == 100) {
        settings->Resolution = 150;
        scani_debug_msg("pSettings->Resolution == 150\n");
    } else if (settings->Resolution == 200) {
        settings->Resolution = 300;
        scani_debug_msg("pSettings->Resolution == 300\n");
    } else if (settings->Resolution == 400) {
        settings->Resolution = 600;
        scani_debug_msg("pSettings->Resolution == 600\n");
    }
    scani_debug_msg("CTScanner::SetScanJobSettings\n");
    return SendScanJobSettings(*settings);
}

int CTScanner_M::cmdUnlockScanner()
{
    SetReadTimeout(kLockTimeoutSeconds);
    return CScanProtocol::cmdUnlockScanner();
}

int CTScanner_M::Scan()
{
    m_PageNum.store(0);
    m_ReadPages.store(0);
    m_nDevPageNum.store(0);
    m_nAppLineBytes.store(0);
    m_bSecondPass.store(false);
    m_iMannalDuplexADFWaitState.store(0);
    m_nJobDataType = -1;

    auto fail = [this](int code) {
        SetLastError(code);
        m_state.store(State_Stop);
        m_DataPoolToTwain.EndJob();
        NotifyAppPool();
        return code;
    };

    if (GetLockState() != 0) {
        scani_debug_msg("CTScanner::Scan: No need to call mvLockScanner, scanner already locked\n");
    } else {
        int ret = cmdLockScanner();
        if (ret != ERROR_None) {
            scani_debug_msg("CTScanner::Scan: mvLockScanner error: %d\n", ret);
            return fail(ret);
        }
        scani_debug_msg("CTScanner::Scan: mvLockScanner success\n");
    }
    scani_debug_msg("isLocked  :%d\n", cmdGetScannerStatus());

    // Feeder jobs need paper in the feeder.
    const uint32_t source = m_settings.SourceFlags;
    if (source == SCAN_SOURCE_ADF || source == SCAN_SOURCE_DUPLEX || source == (SCAN_SOURCE_ADF | SCAN_SOURCE_FLATBED)) {
        unsigned status = 0;
        int ret = cmdGetADFPaperStatus(&status);
        m_nADFStatus.store(status);
        if (ret != ERROR_None || status != 2) {
            const int code = ret != ERROR_None ? ret : ScanDrv_STATUS_NO_DOCS;
            scani_debug_msg("CTScanner_M::Scan: cmdGetADFPaperStatus error: %d\n", code);
            fail(code);
            cmdUnlockScanner();
            return code;
        }
    }

    int ret = cmdSetScanDefaultSetting();
    if (ret != ERROR_None) {
        scani_debug_msg("CTScanner::Scan: mvSetScanDefaultSetting error: %d\n", ret);
        return fail(ret);
    }
    SCAN_JOB_SETTINGS settings;
    memset(&settings, 0, sizeof(settings));
    ret = cmdGetScanSetting(&settings);
    if (ret != ERROR_None) {
        scani_debug_msg("CTScanner::Scan: mvGetScanSetting error: %d\n", ret);
        return fail(ret);
    }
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
    cmdSetScanSetting(&settings);

    m_DataPoolToTwain.StartJob();
    m_DataPoolFormMFP.StartJob();

    ret = cmdStartScan();
    scani_debug_msg("CTScanner::Scan: cmdStartScan return %d\n", ret);
    CloseBackFile(true);

    m_DataPoolFormMFP.EndJob();
    NotifyDevicePool();
    if (!m_hDataAdjThread.joinable())
        m_DataPoolToTwain.EndJob();
    NotifyAppPool();

    ret = cmdUnlockScanner();
    scani_debug_msg("CTScanner::Scan: cmdUnlockScanner return %d, m_state = %d, m_nLastError = %d\n", ret,
                    m_state.load(), GetLastError());
    return ret;
}

void CTScanner_M::NotifyFrontEnd(EscanNotification event)
{
    if (m_ScanCallBackFun != nullptr)
        m_ScanCallBackFun(m_pCallBackUser, event, 0, nullptr);
}

void CTScanner_M::EndDuplexWait()
{
    if (m_ScanCallBackFun != nullptr && m_iMannalDuplexADFWaitState.load() == 2) {
        m_iMannalDuplexADFWaitState.store(3);
        NotifyFrontEnd(e_NotifyDuplexWaitEnd);
    }
    m_iMannalDuplexADFWaitState.store(0);
}

void CTScanner_M::CloseBackFile(bool remove)
{
    if (m_JpegFileB >= 0) {
        close(m_JpegFileB);
        m_JpegFileB = -1;
    }
    if (remove && !m_strPageFileB.empty()) {
        unlink(m_strPageFileB.c_str());
        m_strPageFileB.clear();
    }
}

int CTScanner_M::cmdStartScan()
{
    scani_debug_msg("CTScanner::cmdStartScan()\n");
    m_bCancelSent.store(false);
    m_bCancelAccepted.store(false);
    m_bDataPathFailed.store(false);

    int result = SendStartScanJob();
    SetReadTimeout(m_timing.jobTimeoutSeconds);
    // Long flatbed scans at 1200 dpi wait longer for their first page.
    bool longTimeout = false;
    if (m_settings.SourceFlags == SCAN_SOURCE_FLATBED && m_settings.Resolution == 1200 && m_settings.ScanType == 1) {
        const uint32_t top = m_settings.ScanWindow.Top;
        int seconds = 0;
        if (top > 1200)
            seconds = 180;
        else if (top > 1000)
            seconds = 150;
        else if (top > 800)
            seconds = 120;
        if (seconds != 0) {
            SetReadTimeout(seconds);
            longTimeout = true;
        }
    }
    if (result != ERROR_None) {
        scani_debug_msg("ScanDevice::Scan: Error: e_StartScanJob failed!\n");
        return result;
    }
    const uint64_t cap = PayloadCap(m_nRawImageSize);
    bool end = false;
    while (!end) {
        CancelCheck();
        scani_debug_msg("Read ReadScanHeaderPacket()\n");
        SCAN_HEADER pkt;
        memset(&pkt, 0, sizeof(pkt));
        const bool waiting = m_nPushStatus.load() == ERROR_startMannalDuplexWait;
        int r = waiting ? ReadHeaderWhileWaiting(pkt) : ReadScanHeaderPacket(pkt);
        scani_debug_msg("Scan parser: back from ReadScanHeaderPacket. result = %d, pkt.Message=%d, pkt.DataLength=%d\n",
                        r, static_cast<int>(pkt.Message), static_cast<int>(pkt.DataLength));
        if (r != ERROR_None) {
            scani_debug_msg("ScanDevice::Scan: ReadScanHeaderPacket failed\n");
            if (!m_bDataPathFailed.load())
                SetLastError(r);
            result = r;
            break;
        }
        switch (pkt.Message) {
        case e_AbortScanJob:
            if (!m_bDataPathFailed.load()) {
                result = ApplyAbortStatus(pkt.Status);
                if (m_bCancelSent.load() && MapAbortStatus(pkt.Status) == 0 && result == ERROR_DeviceAbort) {
                    SetLastError(ERROR_Abortscanjob);
                    result = ERROR_Abortscanjob;
                }
            } else {
                result = GetLastError();
            }
            scani_debug_msg("Scan parser received e_AbortScanJob! pkt.Status = %d, LastError = %d\n",
                            static_cast<int>(pkt.Status), GetLastError());
            EndDuplexWait();
            end = true;
            break;
        case e_ScanImageData:
            scani_debug_msg("e_ScanImageData\n");
            scani_debug_msg("Scan parser: calling HandleImageData\n");
            r = cmdReadImageData(pkt);
            if (r != ERROR_None) {
                result = r;
                end = true;
                break;
            }
            scani_debug_msg("Scan parser: back from HandleImageData.\n");
            break;
        case e_StartJob: {
            scani_debug_msg("Scan parser: calling HandleStartJob\n");
            SCAN_JOB_SETTINGS jobSettings;
            memset(&jobSettings, 0, sizeof(jobSettings));
            r = ReadScanJobSettings(jobSettings);
            if (r != ERROR_None) {
                scani_debug_msg("ScanDevice::HandleStartJob: Communications failure.\n");
                SetLastError(ERROR_ParameterInvalid);
                result = ERROR_ParameterInvalid;
                end = true;
            } else if (pkt.DataLength > SCAN_JOB_SETTINGS_SIZE) {
                r = SkipPayload(pkt.DataLength - static_cast<uint32_t>(SCAN_JOB_SETTINGS_SIZE), cap);
                if (r != ERROR_None) {
                    SetLastError(r);
                    result = r;
                    end = true;
                }
            }
            m_nPageFileNo.store(0);
            if (m_bAutoDuplex.load())
                m_nPageFileNoB = 0;
            if (jobSettings.DataType != SCAN_DATA_TYPE_JPEG)
                m_DataPoolFormMFP.SetDataSize(DevicePageCapacity());
            if (!m_hDataAdjThread.joinable() && !StartDataAdjThread()) {
                scani_debug_msg("CTScanner_M::cmdStartScan: data-adjust thread cannot be started\n");
                DataPathFailure(ERROR_NoEnoughMemory);
            }
            break;
        }
        case e_StartSheet:
            scani_debug_msg("e_StartSheet\n");
            break;
        case e_EndSheet:
            scani_debug_msg("e_EndSheet\n");
            break;
        case e_NewPage:
            scani_debug_msg("Scan parser: calling HandleNewPage\n");
            break;
        case e_StartPage: {
            scani_debug_msg("e_StartPage\n");
            if (longTimeout) {
                longTimeout = false;
                SetReadTimeout(m_timing.jobTimeoutSeconds);
            }
            m_DataPoolFormMFP.ResetPool();
            NotifyDevicePool();
            m_nDevPageNum.fetch_add(1);
            m_nBackPixelsPerRow = 0;
            m_nBackBytesPerPixel = 0;
            m_nBackLines = 0;
            time_t now = time(nullptr);
            struct tm t;
            localtime_r(&now, &t);
            char name[512];
            snprintf(name, sizeof(name), "%sScanData_%04d%02d%02d%02d%02d%02d%03d-%03d.jpg", GetTempDir(),
                     t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, rand() % 999,
                     m_nPageFileNo.fetch_add(1));
            m_strPageFile = name;
            scani_debug_msg("strFileName is :%s\n", m_strPageFile.c_str());
            if (m_bAutoDuplex.load()) {
                // A page that never ended leaves no file behind.
                CloseBackFile(true);
                m_JpegFileB = ScanTempFile::Create(GetTempDir(), "ScanData_", &m_nPageFileNoB, "B.jpg", m_strPageFileB);
                if (m_JpegFileB < 0) {
                    scani_debug_msg("m_JpegFileB.Open() false\n");
                    m_strPageFileB.clear();
                    result = ERROR_CreateFileFail;
                    end = true;
                    break;
                }
            }
            break;
        }
        case e_EndJob:
            scani_debug_msg("e_EndJob\n");
            EndDuplexWait();
            end = true;
            break;
        case e_EndPage:
            scani_debug_msg("e_EndPage\n");
            m_DataPoolFormMFP.EndData();
            NotifyDevicePool();
            if (m_bAutoDuplex.load() && !ReplayBackSide()) {
                result = GetLastError() != ERROR_None ? GetLastError() : ERROR_NoEnoughSpace;
                end = true;
            }
            break;
        case e_StartMannalDuplexWait:
            m_nPushStatus.store(ERROR_startMannalDuplexWait);
            if (m_iMannalDuplexADFWaitState.load() == 0) {
                m_iMannalDuplexADFWaitState.store(1);
                if (m_ScanCallBackFun != nullptr) {
                    for (int i = 0; i < kDuplexNotifyPolls; ++i) {
                        if (m_PageNum.load() == m_ReadPages.load() || m_bCancel.load())
                            break;
                        Pause(kDuplexNotifyPollMs);
                    }
                    NotifyFrontEnd(e_NotifyDuplexWaitStart);
                    m_iMannalDuplexADFWaitState.store(2);
                }
            }
            break;
        case e_EndMannalDuplexWait: {
            m_nPushStatus.store(0);
            SetReadTimeout(m_timing.jobTimeoutSeconds);
            const int state = m_iMannalDuplexADFWaitState.load();
            if (!m_bSecondPass.load() && (state == 1 || state == 2))
                m_bSecondPass.store(true);
            if (m_bRowdataOnTime.exchange(false))
                scani_debug_msg("CTScanner_M::cmdStartScan: set m_bRowdataOnTime to false\n");
            if (m_ScanCallBackFun != nullptr && state == 2) {
                m_iMannalDuplexADFWaitState.store(3);
                NotifyFrontEnd(e_NotifyDuplexWaitEnd);
                m_iMannalDuplexADFWaitState.store(0);
            }
            break;
        }
        default:
            scani_debug_msg("ScanDevice::Scan: Invalid response: , response = %u\n", pkt.Message);
            EndDuplexWait();
            // Keep the stream in step: the message's payload is dropped.
            r = SkipPayload(pkt.DataLength, cap);
            if (r != ERROR_None) {
                SetLastError(r);
                result = r;
                end = true;
            }
            break;
        }
    }
    EndDuplexWait();
    m_nPushStatus.store(0);
    return result;
}

int CTScanner_M::ReadHeaderWhileWaiting(SCAN_HEADER& header)
{
    // The device is silent until the user has turned the stack, which may
    // take any time: the header is read in short polls, and a cancel of the
    // front end is sent meanwhile (the device answers it with an abort).
    if (m_pStream == nullptr)
        return ERROR_NoConnet;
    SetReadTimeout(kDuplexWaitPollSeconds);
    uint8_t wire[SCAN_HEADER_SIZE];
    for (;;) {
        const uint64_t start = Now();
        unsigned count = 0;
        const int r = static_cast<int>(m_pStream->Read(reinterpret_cast<char*>(wire), SCAN_HEADER_SIZE, &count));
        if (r == ERROR_None) {
            if (count != SCAN_HEADER_SIZE) {
                scani_debug_msg("ReadScanHeaderPacket: IO Read Error...\n");
                return ERROR_NoConnet;
            }
            break;
        }
        // A failure that came at once is not the poll's time-out.
        if (Now() - start < kDuplexWaitPollSeconds * 1000ull / 2)
            return r;
        CancelCheck();
    }
    SetReadTimeout(m_timing.jobTimeoutSeconds);
    ScanHeaderToh(wire, header);
    if (header.Cookie != SCAN_COOKIE) {
        scani_debug_msg("ReadScanHeaderPacket: return cookie [%d] not equal to org cookie [%d]\n",
                        static_cast<int>(header.Cookie), static_cast<int>(SCAN_COOKIE));
        return ERROR_BadResponse;
    }
    return ERROR_None;
}

int CTScanner_M::cmdReadImageData(SCAN_HEADER& header)
{
    uint32_t payload = 0;
    const uint64_t cap = PayloadCap(m_nRawImageSize);
    int ret = ImageDataPayload(header, cap, &payload);
    if (ret != ERROR_None) {
        if (!m_bDataPathFailed.load())
            SetLastError(ret);
        return ret;
    }
    SCAN_DATA_HEADER dh;
    ret = ReadDataHeader(dh);
    if (ret != ERROR_None) {
        scani_debug_msg("ReadImageData: ReadDataHeader failed\n");
        RecordError(ret);
        return ret;
    }
    CancelCheck();
    scani_debug_msg("sizeof(ScanDataHeader) = %lu\n", static_cast<unsigned long>(SCAN_DATA_HEADER_SIZE));
    if (payload == 0 && !m_bCancelSent.load()) {
        // An empty data message clears a transfer error of the job, but
        // never a failure of the data path.
        if (!m_bDataPathFailed.load()) {
            SetLastError(ERROR_None);
            scani_debug_msg("ReadImageData: set m_nLastError = ERROR_None\n");
        }
        return ERROR_None;
    }

    m_nLastLineOffset.store(dh.OffsetHeight);
    m_nLastDataType.store(dh.DataType);
    const bool jpeg = dh.DataType == SCAN_DATA_TYPE_JPEG;
    if (jpeg && m_bRowdataOnTime.exchange(false))
        scani_debug_msg("CTScanner_M::ReadImageData: set m_bRowdataOnTime to false\n");

    if (payload > 0) {
        // One data type per job; raw chunks must describe their payload.
        if (m_nJobDataType < 0)
            m_nJobDataType = dh.DataType;
        if (static_cast<uint32_t>(m_nJobDataType) != dh.DataType) {
            scani_debug_msg("CTScanner_M::ReadImageData: data type %u in a job of type %d\n", dh.DataType,
                            static_cast<int>(m_nJobDataType));
            SetLastError(ERROR_BadResponse);
            return ERROR_BadResponse;
        }
        if (!jpeg) {
            const uint64_t comps = static_cast<uint64_t>(JobComponents());
            const uint64_t lineBytes =
                static_cast<uint64_t>(dh.PixelsPerRowPadded) * RawWireBytesPerPixel(dh.DataType, JobComponents());
            if (dh.BytesPerPixelPerColor != comps || dh.PixelsPerRowPadded == 0 || dh.LineCount == 0 ||
                lineBytes * dh.LineCount > cap || payload > lineBytes * dh.LineCount ||
                static_cast<uint64_t>(dh.OffsetHeight) + dh.LineCount > 4ull * m_inLength + 64) {
                scani_debug_msg("CTScanner_M::ReadImageData: chunk geometry refused (width %u, lines %u, "
                                "bytes %u, offset %u, payload %u)\n",
                                dh.PixelsPerRowPadded, dh.LineCount, dh.BytesPerPixelPerColor, dh.OffsetHeight,
                                payload);
                SetLastError(ERROR_BadResponse);
                return ERROR_BadResponse;
            }
        }
    }

    ScanChunkRecord rec;
    memset(&rec, 0, sizeof(rec));
    rec.DataType = dh.DataType;
    rec.LineCount = dh.LineCount;
    rec.PixelsPerRowPadded = dh.PixelsPerRowPadded;
    rec.OffsetHeight = dh.OffsetHeight;
    rec.BytesPerPixelPerColor = dh.BytesPerPixelPerColor;
    rec.Resolution = jpeg ? 0 : static_cast<uint32_t>(m_nResolution);
    rec.PayloadBytes = payload;

    TagPageInfo info;
    memset(&info, 0, sizeof(info));
    if (jpeg) {
        m_DataPoolFormMFP.SetDataType(1);
        info.DataType = 1;
    } else {
        m_DataPoolFormMFP.SetDataType(0);
        const uint32_t t = dh.DataType;
        const bool colour = t == 0 || t == 1 || t == 10 || t == 11 || t == 12 || t == 14;
        info.Width = dh.PixelsPerRowPadded;
        info.Lines = dh.LineCount;
        info.BitsPerPixel = colour ? 24 : 8;
        info.ColorMode = colour ? 4 : 2;
        info.BytesPerLine = static_cast<uint32_t>(static_cast<uint64_t>(info.BitsPerPixel) * info.Width / 8);
        info.Resolution = static_cast<uint16_t>(m_nResolution);
    }
    const bool back = m_bAutoDuplex.load() && header.Param1 == 1;
    if (!back)
        m_DataPoolFormMFP.SetImageInfo(info);
    if (payload == 0)
        return ERROR_None;

    if (back && m_JpegFileB < 0) {
        scani_debug_msg("CTScanner_M::ReadImageData: back-side data outside a page\n");
        SetLastError(ERROR_BadResponse);
        return ERROR_BadResponse;
    }

    if (!m_pReadImageBuffer || m_nReadImageBufferSize < payload) {
        const bool first = !m_pReadImageBuffer;
        m_pReadImageBuffer.reset();
        m_nReadImageBufferSize = 0;
        const uint64_t size = std::max<uint64_t>(kMinReadBuffer, payload);
        m_pReadImageBuffer.reset(new (std::nothrow) unsigned char[size]);
        if (!m_pReadImageBuffer) {
            scani_debug_msg(first ? "CTScanner::cmdReadImageData:m_pReadImageBuffer(%d) == NULL\n"
                                  : "CTScanner::cmdReadImageData:m_pReadImageBuffer2(%d) == NULL\n",
                            static_cast<int>(size));
            DataPathFailure(ERROR_NoEnoughMemory);
            scani_debug_msg("CTScanner::cmdReadImageData: mERROR_NoEnoughMemory and Abort Scan\n");
            return ERROR_NoEnoughMemory;
        }
        m_nReadImageBufferSize = size;
    }
    uint32_t done = 0;
    while (done < payload) {
        unsigned n = std::min<uint32_t>(payload - done, kReadPiece);
        ret = RecieveData(m_pReadImageBuffer.get() + done, n);
        if (ret != ERROR_None) {
            scani_debug_msg("ret = %d, numToRead = %ld\n", ret, static_cast<long>(n));
            scani_debug_msg("ReadImageData: Read failed\n");
            RecordError(ret);
            return ret;
        }
        done += n;
    }

    uint8_t recBytes[SCAN_CHUNK_RECORD_SIZE];
    ScanChunkRecordEncode(rec, recBytes);
    if (back) {
        if (!WriteAll(m_JpegFileB, recBytes, SCAN_CHUNK_RECORD_SIZE) ||
            !WriteAll(m_JpegFileB, m_pReadImageBuffer.get(), payload)) {
            scani_debug_msg("CTScanner_M::ReadImageData: back-side file write failed\n");
            DataPathFailure(ERROR_NoEnoughSpace);
            return ERROR_NoEnoughSpace;
        }
        m_nBackPixelsPerRow = dh.PixelsPerRowPadded;
        m_nBackBytesPerPixel = dh.BytesPerPixelPerColor / 8;
        m_nBackLines += dh.LineCount;
    } else {
        unsigned count = 0;
        m_DataPoolFormMFP.Put(reinterpret_cast<char*>(recBytes), SCAN_CHUNK_RECORD_SIZE, &count);
        m_DataPoolFormMFP.Put(reinterpret_cast<char*>(m_pReadImageBuffer.get()), payload, &count);
        NotifyDevicePool();
    }
    return ERROR_None;
}

bool CTScanner_M::ReplayBackSide()
{
    Pause(10);
    m_DataPoolFormMFP.ResetPool();
    m_nDevPageNum.fetch_add(1);
    TagPageInfo info;
    memset(&info, 0, sizeof(info));
    if (m_nLastDataType.load() == SCAN_DATA_TYPE_JPEG) {
        info.DataType = 1;
    } else {
        info.DataType = 0;
        info.Width = m_nBackPixelsPerRow;
        info.Lines = m_nBackLines;
        info.BytesPerLine = m_nBackBytesPerPixel * m_nBackPixelsPerRow;
        info.BitsPerPixel = static_cast<uint8_t>(8 * m_nBackBytesPerPixel);
        info.Resolution = static_cast<uint16_t>(m_nSentResolution);
    }
    info.isDADFBackSide = 1;
    m_DataPoolFormMFP.SetImageInfo(info);

    bool ok = true;
    struct stat st;
    if (m_JpegFileB >= 0 && fstat(m_JpegFileB, &st) == 0) {
        const uint64_t size = static_cast<uint64_t>(st.st_size);
        std::unique_ptr<unsigned char[]> buf(new (std::nothrow) unsigned char[kReplayBuffer]);
        if (!buf) {
            scani_debug_msg("pJpegDataBuf == NULL\n");
        } else {
            uint64_t offset = 0;
            while (offset < size) {
                uint8_t recBytes[SCAN_CHUNK_RECORD_SIZE];
                if (size - offset < SCAN_CHUNK_RECORD_SIZE ||
                    !ReadAt(m_JpegFileB, recBytes, SCAN_CHUNK_RECORD_SIZE, offset)) {
                    ok = false;
                    break;
                }
                offset += SCAN_CHUNK_RECORD_SIZE;
                ScanChunkRecord rec;
                ScanChunkRecordDecode(recBytes, rec);
                if (rec.PayloadBytes > size - offset) {
                    ok = false;
                    break;
                }
                unsigned count = 0;
                m_DataPoolFormMFP.Put(reinterpret_cast<char*>(recBytes), SCAN_CHUNK_RECORD_SIZE, &count);
                uint64_t left = rec.PayloadBytes;
                while (left > 0) {
                    const uint64_t n = std::min(left, kReplayBuffer);
                    if (!ReadAt(m_JpegFileB, buf.get(), n, offset)) {
                        ok = false;
                        break;
                    }
                    m_DataPoolFormMFP.Put(reinterpret_cast<char*>(buf.get()), static_cast<unsigned>(n), &count);
                    offset += n;
                    left -= n;
                }
                NotifyDevicePool();
                if (!ok)
                    break;
            }
        }
    }
    CloseBackFile(true);
    m_DataPoolFormMFP.EndData();
    NotifyDevicePool();
    if (!ok) {
        // Our own file came back short: the back page is incomplete.
        scani_debug_msg("CTScanner_M::cmdStartScan: back-side file read back short\n");
        DataPathFailure(ERROR_NoEnoughSpace);
    }
    return ok;
}

int CTScanner_M::Dev_GetADFStatus()
{
    scani_debug_msg("GetADFStatus State_Open \n");
    bool tookLock = false;
    if (GetLockState() == 0) {
        int ret = ERROR_None;
        for (int i = 0; i < 3; ++i) {
            ret = cmdLockScanner();
            if (ret == ERROR_None)
                break;
            Pause(1000);
        }
        if (ret != ERROR_None) {
            SetLastError(ret);
            m_state.store(State_Stop);
            scani_debug_msg("CTScanner::GetADFStatus: mvLockScanner ScanDrv_STATUS_DEVICE_BUSY\n");
            return ret;
        }
        tookLock = true;
    }
    scani_debug_msg("CTScanner::GetADFStatus: mvLockScanner success\n");
    unsigned status = 0;
    int r = cmdGetADFPaperStatus(&status);
    m_nADFStatus.store(status);
    if (r == ERROR_None)
        scani_debug_msg("ADFPaperStatus %d\n", status);
    int answer = ERROR_None;
    if (status == 3)
        answer = ScanDrv_STATUS_NO_DOCS;
    if (tookLock && answer == ScanDrv_STATUS_NO_DOCS) {
        int u = cmdUnlockScanner();
        scani_debug_msg("CTScanner::GetADFStatus: ScanDrv_STATUS_NO_DOCS mvUnlockScanner return %d, m_state = %d, "
                        "m_nLastError = %d\n",
                        u, m_state.load(), GetLastError());
    }
    return answer;
}
