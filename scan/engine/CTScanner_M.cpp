// CTScanner_M: open and close, the scan job (paper check, job settings,
// the message parser with automatic and manual duplex) and the device-side
// reading of image data.
#include "CTScanner_M.h"

#include "ResultCodes.h"
#include "ScanLog.h"
#include "ScanUtil.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <new>

namespace {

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

// Bytes per pixel of a raw data type as it arrives.
unsigned RawWireBytesPerPixel(uint32_t dataType, unsigned components)
{
    return dataType == 1 ? 4 : components;
}

bool IsFeederSource(uint32_t source)
{
    return source == SCAN_SOURCE_ADF || source == SCAN_SOURCE_DUPLEX ||
           source == (SCAN_SOURCE_ADF | SCAN_SOURCE_FLATBED);
}

// The front end's page reading: that of the standard engine, and the
// application-side pool's failures 14, 13 and 12 are the job's answers, with
// this engine's own lines.
const CPageReader::Policy kReading = {
    false,  // cancelAnswersAtOnce
    true,   // pageEndWaitsForNextPage
    false,  // pageEndWaitStopsOnCancel
    true,   // poolFailuresAnswered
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
        "CTScanner_M::ReadScanData:2  ERROR_NoEnoughMemory.\n",
        "CTScanner_M::ReadScanData:ERROR_NoEnoughSpace! .\n",
        "CTScanner_M::ReadScanData: ERROR_NoEnoughSpace/ERROR_CreateFileFail and Abort Scan\n",
    },
};

}  // namespace

const CPageReader::Policy& CTScanner_M::ReadingPolicy() const
{
    return kReading;
}

CTScanner_M::CTScanner_M()
{
    m_logName = "CTScanner_M";
}

CTScanner_M::~CTScanner_M()
{
    JoinThreads();
    CloseBackFile();
}

void CTScanner_M::OnStreamCreated(const tagDevice& dev)
{
    m_nPushStatus.store(0);
    memset(m_szModelName, 0, sizeof(m_szModelName));
    memset(m_szAddress, 0, sizeof(m_szAddress));
    CopyTextField(m_szModelName, sizeof(m_szModelName), dev.DeviceName, sizeof(dev.DeviceName));
    CopyTextField(m_szAddress, sizeof(m_szAddress), dev.DeviceAddr, sizeof(dev.DeviceAddr));
    m_nVID = m_bUSB ? dev.VID : 0;
    m_nPID = m_bUSB ? dev.PID : 0;
    m_bModelGroupA = InModelGroupA(dev.PlatformType, m_szModelName, m_nPID);
    m_bModelGroupB = InModelGroupB(dev.PlatformType, m_szModelName, m_nPID);
    m_bModelGroupC = InModelGroupC(dev.PlatformType, m_szModelName, m_nPID);
}

int CTScanner_M::Close()
{
    // The front end's callback runs on the scan thread: closing from there
    // would wait for the very thread that waits for the front end.
    if (OnScanThread() || OnDataAdjThread()) {
        scani_debug_msg("CTScanner_M::Close: refused on the engine's own thread\n");
        return ScanDrv_STATUS_DEVICE_BUSY;
    }
    StopRunningJob();
    m_nPushStatus.store(0);
    JoinThreads();
    CloseBackFile();
    const int r = CScanEngine::Close();
    m_imageBuffer.Release();
    return r;
}

uint64_t CTScanner_M::RawPageCapacity() const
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
           (wait == 1 || wait == 2) && m_PageNum.load() == m_ReadPages.load() &&
           m_ReadPages.load() >= m_nDevPageNum.load();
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

void CTScanner_M::NotifyFrontEnd(EscanNotification event)
{
    m_callback.Notify(event);
}

void CTScanner_M::EndDuplexWait()
{
    if (m_callback.IsSet() && m_iMannalDuplexADFWaitState.load() == 2) {
        m_iMannalDuplexADFWaitState.store(3);
        NotifyFrontEnd(e_NotifyDuplexWaitEnd);
    }
    m_iMannalDuplexADFWaitState.store(0);
}

void CTScanner_M::CloseBackFile()
{
    m_backFile.Remove();
}

bool CTScanner_M::DeviceWaitsForUser() const
{
    return m_nPushStatus.load() == ERROR_startMannalDuplexWait || m_iMannalDuplexADFWaitState.load() != 0;
}

int CTScanner_M::CheckBeforeJobSettings()
{
    // Feeder jobs need paper in the feeder; the automatic source has no test.
    if (!IsFeederSource(m_settings.SourceFlags))
        return ERROR_None;
    unsigned status = 0;
    const int ret = cmdGetADFPaperStatus(&status);
    m_nADFStatus.store(status);
    if (ret == ERROR_None && status == 2)
        return ERROR_None;
    const int code = ret != ERROR_None ? ret : ScanDrv_STATUS_NO_DOCS;
    scani_debug_msg("CTScanner_M::Scan: cmdGetADFPaperStatus error: %d\n", code);
    SetLastError(code);
    m_state.store(State_Stop);
    return code;
}

int CTScanner_M::cmdStartScan()
{
    scani_debug_msg("CTScanner::cmdStartScan()\n");
    ResetJobFlags();
    m_bSecondPass.store(false);
    m_nFirstPassPages.store(UINT64_MAX);
    m_iMannalDuplexADFWaitState.store(0);
    m_bDuplexWaitExpired = false;
    m_nJobDataType = -1;

    int result = SendStartScanJob();
    SetReadTimeout(m_timing.jobTimeoutSeconds);
    // Long flatbed scans at 1200 dpi wait longer for their first page.
    bool longTimeout = false;
    if (m_settings.SourceFlags == SCAN_SOURCE_FLATBED && m_settings.Resolution == 1200 && m_settings.ScanType == 1) {
        const uint32_t top = m_settings.ScanWindow.Top;
        const int seconds = top > 1200 ? 180 : top > 1000 ? 150 : top > 800 ? 120 : 0;
        if (seconds != 0) {
            SetReadTimeout(seconds);
            longTimeout = true;
        }
    }
    if (result != ERROR_None) {
        scani_debug_msg("ScanDevice::Scan: Error: e_StartScanJob failed!\n");
        return result;
    }
    BeginMessageLoop();
    const uint64_t cap = PayloadCap(m_nRawImageSize);
    bool end = false;
    while (!end) {
        SCAN_HEADER pkt;
        int r = NextMessage(pkt);
        if (r != ERROR_None) {
            result = r;
            break;
        }
        if (HandleSharedMessage(pkt, result, end))
            continue;
        switch (pkt.Message) {
        case e_AbortScanJob:
            result = HandleAbort(pkt);
            EndDuplexWait();
            end = true;
            break;
        case e_StartJob: {
            r = HandleStartJob(pkt, cap);
            if (r != ERROR_None) {
                result = r;
                end = true;
            }
            if (m_bAutoDuplex.load())
                m_nPageFileNoB = 0;
            m_DataPoolFormMFP.SetDataSize(m_nDevPageCapacity);
            break;
        }
        case e_StartPage:
            if (longTimeout) {
                longTimeout = false;
                SetJobReadTimeout(m_timing.jobTimeoutSeconds);
            }
            HandleStartPage();
            m_nBackPixelsPerRow = 0;
            m_nBackBytesPerPixel = 0;
            m_nBackLines = 0;
            m_nPageWidth = 0;
            m_nBackStored = 0;
            // A page that never ended leaves no back-side file behind.
            CloseBackFile();
            if (m_bAutoDuplex.load() && !DroppingPage() &&
                !m_backFile.Create(GetTempDir(), "ScanData_", &m_nPageFileNoB, "B.jpg")) {
                // The job ends with the error; the device is told at the
                // next pass.
                scani_debug_msg("m_JpegFileB.Open() false\n");
                DataPathFailure(ERROR_CreateFileFail);
            }
            break;
        case e_EndJob:
            scani_debug_msg("e_EndJob\n");
            NoteDeviceJobEnd();
            EndDuplexWait();
            end = true;
            break;
        case e_EndPage:
            HandleEndPage();
            // A failed replay fails the data path; the device is told at
            // the next pass.
            if (m_bAutoDuplex.load() && !DroppingPage())
                ReplayBackSide();
            break;
        case e_StartMannalDuplexWait:
            m_nPushStatus.store(ERROR_startMannalDuplexWait);
            if (m_iMannalDuplexADFWaitState.load() == 0) {
                m_iMannalDuplexADFWaitState.store(1);
                m_duplexWaitSinceMs.store(Now());
                if (m_callback.IsSet()) {
                    for (int i = 0; i < kDuplexNotifyPolls; ++i) {
                        // Every page the device sent has been read by the front end
                        // (not only those the data path has started).
                        if (m_ReadPages.load() >= m_nDevPageNum.load() || m_bCancel.load())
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
            SetJobReadTimeout(m_timing.jobTimeoutSeconds);
            const int state = m_iMannalDuplexADFWaitState.load();
            if (!m_bSecondPass.load() && (state == 1 || state == 2)) {
                // The pages begun so far are the fronts.
                m_nFirstPassPages.store(m_nDevPageNum.load());
                m_bSecondPass.store(true);
            }
            if (m_bRowdataOnTime.exchange(false))
                scani_debug_msg("CTScanner_M::cmdStartScan: set m_bRowdataOnTime to false\n");
            if (m_callback.IsSet() && state == 2) {
                m_iMannalDuplexADFWaitState.store(3);
                NotifyFrontEnd(e_NotifyDuplexWaitEnd);
                m_iMannalDuplexADFWaitState.store(0);
            }
            break;
        }
        default:
            EndDuplexWait();
            r = HandleUnknown(pkt, cap);
            if (r != ERROR_None) {
                result = r;
                end = true;
            }
            break;
        }
    }
    EndDuplexWait();
    m_nPushStatus.store(0);
    CloseBackFile();
    return result;
}

int CTScanner_M::ReadMessageHeader(SCAN_HEADER& header)
{
    if (m_nPushStatus.load() == ERROR_startMannalDuplexWait)
        return ReadHeaderWhileWaiting(header);
    return ReadScanHeaderPacket(header);
}

int CTScanner_M::ReadHeaderWhileWaiting(SCAN_HEADER& header)
{
    // The device is silent until the user has turned the stack, which may
    // take any time: the header is read in short polls, and a cancel of the
    // front end is sent meanwhile (the device answers it with an abort).
    if (m_pStream == nullptr)
        return ERROR_NoConnet;
    SetJobReadTimeout(kDuplexWaitPollSeconds);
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
        // Nobody turned the stack in time: the job ends as busy, and the
        // device is told to end it (its answer is still read).
        if (!m_bDuplexWaitExpired && Now() - m_duplexWaitSinceMs.load() > m_timing.duplexWaitLimitMs) {
            m_bDuplexWaitExpired = true;
            scani_debug_msg("CTScanner_M::Scan: the manual-duplex wait has passed its limit\n");
            DataPathFailure(ScanDrv_STATUS_DEVICE_BUSY);
        }
        CancelCheck();
        if (DrainOver())
            return ERROR_NoConnet;
    }
    SetJobReadTimeout(m_timing.jobTimeoutSeconds);
    ScanHeaderToh(wire, header);
    if (header.Cookie != SCAN_COOKIE) {
        scani_debug_msg("ReadScanHeaderPacket: return cookie [%d] not equal to org cookie [%d]\n",
                        static_cast<int>(header.Cookie), static_cast<int>(SCAN_COOKIE));
        return ERROR_BadResponse;
    }
    return ERROR_None;
}

const char* CTScanner_M::CheckChunk(const SCAN_DATA_HEADER& dh, uint32_t payload, bool back)
{
    // One data type per job; raw chunks must describe their payload: a
    // payload longer or shorter than the chunk's lines is not the device's
    // data.
    if (m_nJobDataType < 0)
        m_nJobDataType = dh.DataType;
    if (static_cast<uint32_t>(m_nJobDataType) != dh.DataType) {
        scani_debug_msg("CTScanner_M::ReadImageData: data type %u in a job of type %d\n", dh.DataType,
                        static_cast<int>(m_nJobDataType));
        return "chunk of another data type";
    }
    if (dh.DataType == SCAN_DATA_TYPE_JPEG)
        return nullptr;
    const unsigned comps = static_cast<unsigned>(JobComponents());
    const uint64_t lineBytes = static_cast<uint64_t>(dh.PixelsPerRowPadded) * RawWireBytesPerPixel(dh.DataType, comps);
    const uint64_t claimed = lineBytes * dh.LineCount;
    if (dh.BytesPerPixelPerColor != comps || dh.PixelsPerRowPadded == 0 || dh.LineCount == 0 ||
        claimed > PayloadCap(m_nRawImageSize) || payload != claimed ||
        static_cast<uint64_t>(dh.OffsetHeight) + dh.LineCount > 4ull * m_inLength + 64) {
        scani_debug_msg("CTScanner_M::ReadImageData: chunk geometry refused (width %u, lines %u, bytes %u, offset %u, "
                        "payload %u)\n",
                        dh.PixelsPerRowPadded, dh.LineCount, dh.BytesPerPixelPerColor, dh.OffsetHeight, payload);
        return "chunk geometry";
    }
    // A raw page's lines all have the width of its first chunk: a chunk of
    // another width cannot be laid into the page's lines.
    const unsigned pageWidth = back ? m_nBackPixelsPerRow : m_nPageWidth;
    if (pageWidth != 0 && pageWidth != dh.PixelsPerRowPadded) {
        scani_debug_msg("CTScanner_M::ReadImageData: chunk of width %u in a page of width %u\n", dh.PixelsPerRowPadded,
                        pageWidth);
        return "chunk width differs from its page's";
    }
    if (!back)
        m_nPageWidth = dh.PixelsPerRowPadded;
    return nullptr;
}

int CTScanner_M::cmdReadImageData(SCAN_HEADER& header)
{
    SCAN_DATA_HEADER dh;
    uint32_t payload = 0;
    int ret = ReadImageDataHeader(header, dh, &payload);
    if (ret != ERROR_None)
        return ret;
    if (payload == 0 && !m_bCancelSent.load()) {
        // An empty data message clears a transfer error of the job (never a
        // failure of the data path).
        ChunkDone();
        return ERROR_None;
    }
    const bool jpeg = dh.DataType == SCAN_DATA_TYPE_JPEG;
    if (jpeg && m_bRowdataOnTime.exchange(false))
        scani_debug_msg("CTScanner_M::ReadImageData: set m_bRowdataOnTime to false\n");
    // Back sides exist in automatic duplex only: elsewhere a back-side chunk
    // has no page to go to.
    const bool back = header.Param1 == 1;
    if (payload > 0 && !DroppingPage()) {
        const char* wrong =
            back && !m_bAutoDuplex.load() ? "back-side chunk outside automatic duplex" : CheckChunk(dh, payload, back);
        if (wrong != nullptr) {
            // Data the job cannot take ends it with 3 after the pages the
            // device ended before; the device is told at the next pass and
            // the payload is dropped to stay in step with it.
            RefuseDeviceData(wrong);
            return DropImageData(payload);
        }
    }

    if (!back && !DroppingPage()) {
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
        m_DataPoolFormMFP.SetImageInfo(info);
    }
    if (payload == 0)
        return ERROR_None;
    if (back && !m_backFile.IsOpen() && !DroppingPage()) {
        scani_debug_msg("CTScanner_M::ReadImageData: back-side data outside a page\n");
        RefuseDeviceData("back-side data outside a page");
    }
    if (back && !DroppingPage() && m_nBackStored + SCAN_CHUNK_RECORD_SIZE + payload > m_nDevPageCapacity) {
        scani_debug_msg("CTScanner_M::ReadImageData: the back side passes its capacity (%llu bytes)\n",
                        static_cast<unsigned long long>(m_nDevPageCapacity));
        RefuseDeviceData("back side larger than its capacity");
    }
    if (DroppingPage())
        return DropImageData(payload);
    ret = ReceivePayload(payload, kMinReadBuffer);
    if (ret != ERROR_None || DroppingPage())
        return ret;
    const ScanChunkRecord rec = MakeChunkRecord(dh, payload);
    if (back) {
        uint8_t recBytes[SCAN_CHUNK_RECORD_SIZE];
        ScanChunkRecordEncode(rec, recBytes);
        if (!m_backFile.Append(recBytes, SCAN_CHUNK_RECORD_SIZE) ||
            !m_backFile.Append(m_pReadImageBuffer.get(), payload)) {
            scani_debug_msg("CTScanner_M::ReadImageData: back-side file write failed\n");
            DataPathFailure(ERROR_NoEnoughSpace);
            return ERROR_None;
        }
        m_nBackStored += SCAN_CHUNK_RECORD_SIZE + payload;
        m_nBackPixelsPerRow = dh.PixelsPerRowPadded;
        m_nBackBytesPerPixel = dh.BytesPerPixelPerColor / 8;
        m_nBackLines += dh.LineCount;
        return ERROR_None;
    }
    PutChunk(rec, m_pReadImageBuffer.get(), payload);
    return ERROR_None;
}

void CTScanner_M::ReplayBackSide()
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
    if (m_backFile.IsOpen()) {
        const uint64_t size = m_backFile.Size();
        std::unique_ptr<unsigned char[]> buf(new (std::nothrow) unsigned char[kReplayBuffer]);
        if (!buf) {
            scani_debug_msg("pJpegDataBuf == NULL\n");
        } else {
            uint64_t offset = 0;
            while (offset < size) {
                uint8_t recBytes[SCAN_CHUNK_RECORD_SIZE];
                if (size - offset < SCAN_CHUNK_RECORD_SIZE ||
                    m_backFile.ReadAt(recBytes, SCAN_CHUNK_RECORD_SIZE, offset) != SCAN_CHUNK_RECORD_SIZE) {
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
                    if (m_backFile.ReadAt(buf.get(), n, offset) != n) {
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
    CloseBackFile();
    m_DataPoolFormMFP.EndData();
    NotifyDevicePool();
    if (!ok) {
        // Our own file came back short: the back page is incomplete.
        scani_debug_msg("CTScanner_M::cmdStartScan: back-side file read back short\n");
        DataPathFailure(ERROR_NoEnoughSpace);
    } else if (m_DataPoolFormMFP.GetPoolError() == ERROR_NoEnoughSpace) {
        scani_debug_msg("CTScanner_M::cmdStartScan: back page not stored\n");
        DataPathFailure(ERROR_NoEnoughSpace);
    }
}
