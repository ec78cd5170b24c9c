#include "CTScanner.h"

#include "CBmpReader.h"
#include "CJpegDecoder.h"
#include "CJpegTool.h"
#include "CNetworkStream.h"
#include "CPageWriter.h"
#include "CUSBStream.h"
#include "CPoolEvent.h"
#include "ResultCodes.h"
#include "ScanLog.h"
#include "ScanTempFile.h"
#include "ScanUtil.h"


#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

std::atomic<bool> g_bResolution1200{false};
std::atomic<bool> g_bAutofeedAdfNoDoc{false};

namespace {

constexpr unsigned kReadPiece = 65536;
constexpr uint64_t kMinReadBuffer = 2097152;
constexpr unsigned kMinLines = 96;
constexpr uint16_t kMaxEdgeErase = 5000;
// Largest page the engine accepts from the front end's parameters.
constexpr uint64_t kMaxPageBytes = 4ull << 30;
// Largest piece handed to the page pool at once.
constexpr uint64_t kPutPiece = 64ull << 20;
// Lower bound of the decoded-page limit.
constexpr uint64_t kMinDecodedLimit = 64ull << 20;

std::atomic<bool> g_bFirstDataMessage{true};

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

} // namespace

CTScanner::CTScanner() = default;

CTScanner::~CTScanner()
{
    JoinThreads();
    m_pReadImageBuffer.reset();
    if (m_pStream != nullptr) {
        if (GetLockState() != 0)
            cmdUnlockScanner();
        m_pStream->Close();
        SetStream(nullptr);
    }
}

int CTScanner::Open(tagDevice* dev)
{
    if (dev == nullptr)
        return ERROR_NULL_Point;
    scani_debug_msg("int CTScanner::Open(%.64s)\n", dev->DeviceName);
    int ret = ERROR_None;
    if (dev->ConnectType == ZRL_CONNECT_USB) {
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
    m_ImageEffect.SetDevicePlatform(dev->PlatformType);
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

int CTScanner::Close()
{
    scani_debug_msg("int CTScanner::Close()\n");
    JoinThreads();
    // Pages nobody read are not left behind in /tmp.
    m_DataPoolToTwain.Clear();
    m_DataPoolFormMFP.Clear();
    if (m_pStream != nullptr && GetLockState() != 0)
        cmdUnlockScanner();
    m_pReadImageBuffer.reset();
    m_nReadImageBufferSize = 0;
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

int CTScanner::LockScanner()
{
    scani_debug_msg("CTScanner::LockScanner\n");
    if (m_bUSB && m_pStream != nullptr)
        return static_cast<int>(AsUsb(m_pStream)->LockScanner());
    return ERROR_None;
}

int CTScanner::UnlockScanner()
{
    if (m_bUSB && m_pStream != nullptr)
        AsUsb(m_pStream)->UnLockScanner();
    m_state.store(State_Close);
    scani_debug_msg("CTScanner::UnlockScanner()\n");
    return ERROR_None;
}

int CTScanner::GetScanParameter(unsigned* pixelsPerLine, unsigned* totalLines)
{
    if (pixelsPerLine == nullptr || totalLines == nullptr)
        return ERROR_NULL_Point;
    *pixelsPerLine = m_outWidth;
    *totalLines = m_outLenght;
    scani_debug_msg(" *pPixelPerLine : %d;  *pTotalLines: %d  \n", *pixelsPerLine, *totalLines);
    return ERROR_None;
}

int CTScanner::GetDeviceAbility(tagScannerAbility* a)
{
    scani_debug_msg("CTScanner::GetDeviceAbility\n");
    if (a == nullptr)
        return ERROR_NULL_Point;
    memset(a, 0, sizeof(*a));
    // The family's default model name: eight characters.
    memcpy(a->ModelName, "ZR-MFP07", 8);
    a->SourceMask = 7;
    a->PlatformType = m_cPlatformType;
    a->Ability22 = 1;
    a->Ability26 = 7;
    a->Ability27 = 3;
    a->MaxResolution = 1200;
    a->Ability38 = 600;
    a->Ability40[0] = 413;
    a->Ability40[1] = 157;
    a->Ability40[2] = 157;
    a->Ability46[0] = 10500;
    a->Ability46[1] = 3300;
    a->Ability46[2] = 14800;
    a->Ability46[3] = 3300;
    a->FlatbedWidth = 21590;
    a->FlatbedLength = 29700;
    a->AdfWidth = 21590;
    a->AdfLength = 35560;
    return ERROR_None;
}

int CTScanner::GetCurScanLineNum(unsigned* line, unsigned* type)
{
    int state = m_state.load();
    if (line != nullptr && type != nullptr && (state == State_Open || state == State_Start || state == State_Scanning)) {
        *line = m_nLastLineOffset.load();
        *type = m_nLastDataType.load();
    }
    return ERROR_None;
}

int CTScanner::GetCurTransferSize(int*, int*)
{
    return ERROR_None;
}

const char* CTScanner::GetTempDir()
{
    scani_debug_msg("GetTempPath(): start...\n");
    static const char dir[] = "/tmp/";
    scani_debug_msg("%s\n", dir);
    return dir;
}

int CTScanner::DevErrToAPPErr(int devErr)
{
    int err;
    switch (devErr) {
    case 1: err = 1; break;
    case 9: err = 15; break;
    case 10: err = 5; break;
    case 12: err = 7; break;
    case 13: err = 8; break;
    case 14: err = 22; break;
    case 15: err = 4; break;
    case 19: err = 6; break;
    case 21: err = 9; break;
    case 22: err = 17; break;
    default: err = 2; break;
    }
    scani_debug_msg("CTScanner:: DevErrToAPPErr: iDevErr = %d, iErr = %d\n", devErr, err);
    return err;
}

void CTScanner::cmdSetResolution1200(bool on)
{
    g_bResolution1200.store(on);
}

int CTScanner::JobComponents() const
{
    return (m_nColorMode == 0 || m_nColorMode == 2) ? 1 : 3;
}

uint64_t CTScanner::DecodedLimit() const
{
    uint64_t job = static_cast<uint64_t>(m_inWidth) * m_inLength * static_cast<uint64_t>(JobComponents());
    return std::max<uint64_t>(4 * job, kMinDecodedLimit);
}

// ---------------------------------------------------------------------------
// Parameters

int CTScanner::SetScanParameter(int resX, int resY, int colorMode, unsigned startX, unsigned startY, unsigned endX,
                                unsigned endY, int, int scanSrc)
{
    scani_debug_msg("CTScanner::SetScanParameter: resX(%d), resY(%d), colorMode(%d), startX(%d), startY(%d), "
                    "endX(%d), endY(%d), scanSrc(%d)\n",
                    resX, resY, colorMode, startX, startY, endX, endY, scanSrc);
    if (resX <= 0 || resY <= 0 || endX <= startX || endY <= startY)
        return ERROR_ParameterInvalid;
    tagScanParameter p = m_ScanParameter;
    p.resX = static_cast<uint16_t>(std::min(resX, 65535));
    p.resY = static_cast<uint16_t>(std::min(resY, 65535));
    p.colorMode = static_cast<uint8_t>(colorMode);
    p.startX = startX;
    p.startY = startY;
    p.Width = endX - startX;
    p.Height = endY - startY;
    p.scanSrc = static_cast<uint8_t>(scanSrc);
    int ret = SetScanParameter(&p);
    // The nine-value form uses its own source words.
    static const uint32_t kSource[] = {0x100, 0x200, 0x300, 0, 0x600};
    if (ret == ERROR_None && scanSrc >= 0 && scanSrc <= 4 && scanSrc != 3)
        m_settings.SourceFlags = kSource[scanSrc];
    return ret;
}

int CTScanner::SetScanParameter(tagScanParameter* p)
{
    if (p == nullptr)
        return ERROR_NULL_Point;
    scani_debug_msg("CTScanner::SetScanParameter: resX(%d), resY(%d), colorMode(%d), startX(%d), startY(%d), "
                    "Width(%d), Height(%d), scanSrc(%d)\n",
                    p->resX, p->resY, p->colorMode, p->startX, p->startY, p->Width, p->Height, p->scanSrc);
    int state = m_state.load();
    // Once a job has started on this open its threads read the settings
    // until Close, also after a cancel: they are not changed any more.
    if (state == State_Start || state == State_Scanning || m_hThread.joinable()) {
        scani_debug_msg("CTScanner:::SetScanParameter: In scanning go out\n");
        return ERROR_None;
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

    // Zero resolutions or an empty window cannot be scanned.
    if (p->resX == 0 || p->resY == 0 || p->Width == 0 || p->Height == 0) {
        scani_debug_msg("CTScanner::SetScanParameter: invalid resolution or size\n");
        return ERROR_ParameterInvalid;
    }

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
    if (p->AutoSize == 2 && p->scanSrc != 0) {
        scani_debug_msg("CTScanner::SetScanParameter: not support IDscan without FB\n");
        p->AutoSize = 0;
    }
    if (p->AutoSize == 2 && p->AutoDeskew != 0)
        p->AutoDeskew = 0;
    uint64_t width = p->Width;
    if (p->AutoSize != 0)
        width = (width + 3) / 4 * 4;

    // Line sizes and page sizes, checked before anything is kept.
    const uint64_t height = p->Height;
    const uint64_t inLength = std::max<uint64_t>(height, kMinLines);
    uint64_t lineIn, lineOut;
    int bits;
    if (p->colorMode == 0) {
        lineIn = width;
        lineOut = width;
        bits = 1;
    } else if (p->colorMode == 2) {
        lineIn = width;
        lineOut = width;
        bits = 8;
    } else {
        lineIn = (3 * width + 3) / 4 * 4;
        lineOut = 3 * width;
        bits = 24;
    }
    if (width > 0xFFFFFFFFull || lineOut > 0xFFFFFFFFull || lineIn * inLength > kMaxPageBytes ||
        lineOut * height > kMaxPageBytes) {
        scani_debug_msg("CTScanner::SetScanParameter: page of %llu x %llu refused\n",
                        static_cast<unsigned long long>(width), static_cast<unsigned long long>(height));
        return ERROR_ParameterInvalid;
    }
    p->Width = static_cast<uint32_t>(width);
    p->BitsPerPixelOut = static_cast<uint8_t>(bits);

    m_ScanParameter = *p;
    m_outWidth = p->Width;
    m_outLenght = p->Height;
    scani_debug_msg("Image m_outWidth(%d), m_outLenght(%d)\n", m_outWidth, m_outLenght);
    m_nColorMode = p->colorMode;
    m_nScanSrc = p->scanSrc;
    m_nResolution = p->resX;
    m_inWidth = p->Width;
    m_inLength = static_cast<unsigned>(inLength);
    scani_debug_msg("Image width(%d), lenght(%d)\n", m_inWidth, m_inLength);

    switch (p->scanSrc) {
    case 0: m_settings.SourceFlags = SCAN_SOURCE_FLATBED; break;
    case 1: m_settings.SourceFlags = SCAN_SOURCE_ADF; break;
    case 2: m_settings.SourceFlags = SCAN_SOURCE_ADF | SCAN_SOURCE_DUPLEX; break;
    case 4: m_settings.SourceFlags = 0; break;
    default: break;
    }
    scani_debug_msg("colorMode:%d\n", m_nColorMode);
    m_settings.ScanType = (m_nColorMode != 0 && m_nColorMode != 2) ? 1 : 0;
    m_settings.Resolution = p->resX;

    // Scan window in 1/100 inch.
    const uint64_t res = p->resX;
    int64_t left = static_cast<int64_t>(static_cast<uint64_t>(p->startX) * 100 / res);
    int64_t top = static_cast<int64_t>(static_cast<uint64_t>(p->startY) * 100 / res);
    int64_t right = static_cast<int64_t>(std::ceil(static_cast<float>(m_inWidth) * 100.0f / static_cast<float>(res) +
                                                   static_cast<float>(left)));
    int64_t bottom = static_cast<int64_t>(std::ceil(
        static_cast<float>(m_inLength) * 100.0f / static_cast<float>(res) + static_cast<float>(top)));
    left = std::max<int64_t>(left, 0);
    top = std::max<int64_t>(top, 0);
    right = std::max<int64_t>(right, 0);
    bottom = std::max<int64_t>(bottom, 0);
    if (right < left)
        std::swap(right, left);
    if (bottom < top)
        std::swap(bottom, top);

    const bool feeder = p->scanSrc == 1 || p->scanSrc == 2 || p->scanSrc == 4;
    if (feeder) {
        left = std::min<int64_t>(left, 850);
        right = std::min<int64_t>(right, 850);
        top = std::min<int64_t>(top, 1500);
        bottom = std::min<int64_t>(bottom, 1500);
    } else {
        left = std::min<int64_t>(left, 853);
        right = std::min<int64_t>(right, 853);
        if (top >= 1170)
            top = 1169;
        if (bottom >= 1170)
            bottom = 1169;
    }
    const int64_t widthLimit = p->scanSrc == 1 ? 850 : 853;
    const int64_t lengthLimit = p->scanSrc == 1 ? 1500 : 1169;
    if (right - left <= 9) {
        if (right + 10 > widthLimit)
            left = std::max<int64_t>(left - 10, 0);
        else
            right += 10;
    }
    if (bottom - top <= 9) {
        if (bottom + 10 > lengthLimit)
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

    m_iLineBytesIn = lineIn;
    m_iLineBytesOut = lineOut;
    m_nBitsPerPixel = bits;
    m_nRawImageSize = m_iLineBytesIn * m_inLength;

    const uint64_t appPage =
        m_nColorMode == 0 ? m_outLenght * ((m_iLineBytesOut + 7) / 8) : m_outLenght * m_iLineBytesOut;
    m_DataPoolToTwain.SetDataSize(appPage);
    m_DataPoolFormMFP.SetDataSize(m_nRawImageSize);
    m_DataPoolToTwain.SetTwainFlag(true);
    m_DataPoolToTwain.SetZarnelFlag(true);
    if (p->AutoSize != 0 || m_nColorMode == 8)
        m_DataPoolToTwain.SetAutoSize(1);
    m_DataPoolToTwain.SetScanSource(p->scanSrc != 0);
    m_DataPoolFormMFP.SetScanSource(p->scanSrc != 0);
    scani_debug_msg("CTScanner::SetScanParameter: m_DataPoolToTwain, m_outLenght = %d,m_iLineBytesOut = %d\n",
                    m_outLenght, static_cast<int>(m_iLineBytesOut));
    scani_debug_msg("CTScanner::SetScanParameter: m_DataPoolFormMFP, m_inLength = %d,m_iLineBytesIn = %d\n",
                    m_inLength, static_cast<int>(m_iLineBytesIn));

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
    if (a.iGamma == 0) {
        a.iGamma = 10;
        scani_debug_msg("CTScanner::SetScanParameter\n");
    }
    a.iDescreen = p->Descreen;
    a.iFade = p->Fade;
    a.iImgOpposite = p->ImageOpposite;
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
    return ERROR_None;
}

// ---------------------------------------------------------------------------
// Scan job

int CTScanner::cmdSetScanSetting(SCAN_JOB_SETTINGS* settings)
{
    if (settings == nullptr)
        return ERROR_ParameterInvalid;
    g_bTolva.store(m_cPlatformType == 7);
    g_bSelvoA3.store(m_cPlatformType == 8);
    const uint32_t flags = settings->SourceFlags;
    bool autoDuplex = (flags & SCAN_SOURCE_DUPLEX) != 0;
    bool tolvaAutoDuplex = false;
    if ((flags & 0x600) == 0x600) {
        autoDuplex = false;
        tolvaAutoDuplex = true;
    }
    g_bAutoDuplex.store(autoDuplex);
    g_bTolvaAutoDuplex.store(tolvaAutoDuplex);
    scani_debug_msg(autoDuplex ? "g_bAutoDuplex = true\n" : "g_bAutoDuplex = false\n");
    if (tolvaAutoDuplex)
        scani_debug_msg("g_bTolvaAutoDuplex = true, g_bAutoDuplex = false\n");
    scani_debug_msg("CTScanner::SetScanJobSettings\n");
    return SendScanJobSettings(*settings);
}

int CTScanner::Scan()
{
    m_PageNum.store(0);
    m_ReadPages.store(0);
    m_nDevPageNum.store(0);
    m_nAppLineBytes.store(0);

    if (GetLockState() != 0) {
        scani_debug_msg("CTScanner::Scan: No need to call mvLockScanner, scanner already locked\n");
    } else {
        int ret = cmdLockScanner();
        if (ret != ERROR_None) {
            SetLastError(ret);
            m_state.store(State_Stop);
            scani_debug_msg("CTScanner::Scan: mvLockScanner error: %d\n", ret);
            m_DataPoolToTwain.EndJob();
            NotifyAppPool();
            return ret;
        }
        scani_debug_msg("CTScanner::Scan: mvLockScanner success\n");
    }
    scani_debug_msg("isLocked  :%d\n", cmdGetScannerStatus());

    int ret = cmdSetScanDefaultSetting();
    if (ret != ERROR_None) {
        SetLastError(ret);
        m_state.store(State_Stop);
        scani_debug_msg("CTScanner::Scan: mvSetScanDefaultSetting error: %d\n", ret);
        m_DataPoolToTwain.EndJob();
        NotifyAppPool();
        return ret;
    }
    SCAN_JOB_SETTINGS settings;
    memset(&settings, 0, sizeof(settings));
    ret = cmdGetScanSetting(&settings);
    if (ret != ERROR_None) {
        SetLastError(ret);
        m_state.store(State_Stop);
        scani_debug_msg("CTScanner::Scan: mvGetScanSetting error: %d\n", ret);
        m_DataPoolToTwain.EndJob();
        NotifyAppPool();
        return ret;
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

    m_DataPoolFormMFP.EndJob();
    NotifyDevicePool();
    // Without a data-adjust thread nobody else ends the application side.
    if (!m_hDataAdjThread.joinable())
        m_DataPoolToTwain.EndJob();
    NotifyAppPool();

    ret = cmdUnlockScanner();
    scani_debug_msg("CTScanner::Scan: cmdUnlockScanner return %d, m_state = %d, m_nLastError = %d\n", ret,
                    m_state.load(), GetLastError());
    return ret;
}

int CTScanner::cmdStartScan()
{
    scani_debug_msg("CTScanner::cmdStartScan()\n");
    m_bCancelSent.store(false);
    m_bCancelAccepted.store(false);
    m_bDataPathFailed.store(false);

    int result = SendStartScanJob();
    SetReadTimeout(m_timing.jobTimeoutSeconds);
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
        int r = ReadScanHeaderPacket(pkt);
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
            result = ApplyAbortStatus(pkt.Status);
            scani_debug_msg("Scan parser received e_AbortScanJob! pkt.Status = %d, LastError = %d\n",
                            static_cast<int>(pkt.Status), GetLastError());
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
            if (!m_hDataAdjThread.joinable() && !StartDataAdjThread()) {
                scani_debug_msg("CTScanner::cmdStartScan: data-adjust thread cannot be started\n");
                DataPathFailure(ERROR_NoEnoughMemory);
            }
            break;
        }
        case e_StartSheet:
            scani_debug_msg("e_StartSheet\n");
            break;
        case e_StartPage: {
            scani_debug_msg("e_StartPage\n");
            m_DataPoolFormMFP.ResetPool();
            NotifyDevicePool();
            m_nDevPageNum.fetch_add(1);
            time_t now = time(nullptr);
            struct tm t;
            localtime_r(&now, &t);
            char name[512];
            snprintf(name, sizeof(name), "%sScanData_%04d%02d%02d%02d%02d%02d%03d-%03d.jpg", GetTempDir(),
                     t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, rand() % 999,
                     m_nPageFileNo.fetch_add(1));
            m_strPageFile = name;
            scani_debug_msg("strFileName is :%s\n", m_strPageFile.c_str());
            break;
        }
        case e_EndJob:
            scani_debug_msg("e_EndJob\n");
            end = true;
            break;
        case e_EndSheet:
            scani_debug_msg("e_EndSheet\n");
            break;
        case e_EndPage:
            scani_debug_msg("e_EndPage\n");
            m_DataPoolFormMFP.EndData();
            NotifyDevicePool();
            break;
        case e_NewPage:
            scani_debug_msg("Scan parser: calling HandleNewPage\n");
            break;
        default:
            scani_debug_msg("ScanDevice::Scan: Invalid response: , response = %u\n", pkt.Message);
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
    return result;
}

int CTScanner::cmdReadImageData(SCAN_HEADER& header)
{
    uint32_t payload = 0;
    int ret = ImageDataPayload(header, PayloadCap(m_nRawImageSize), &payload);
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
    if (g_bFirstDataMessage.exchange(false))
        scani_debug_msg("dataHdr.DataType = %d  dataHdr.PixelsPerRowPadded =%d,dataHdr.BytesPerPixelPerColor=%d\n",
                        static_cast<int>(dh.DataType), static_cast<int>(dh.PixelsPerRowPadded),
                        static_cast<int>(dh.BytesPerPixelPerColor));
    scani_debug_msg("sizeof(ScanDataHeader) = %lu\n", static_cast<unsigned long>(SCAN_DATA_HEADER_SIZE));

    m_nLastLineOffset.store(dh.OffsetHeight);
    m_nLastDataType.store(dh.DataType);
    ScanChunkRecord rec;
    memset(&rec, 0, sizeof(rec));
    rec.DataType = dh.DataType;
    rec.LineCount = dh.LineCount;
    rec.PixelsPerRowPadded = dh.PixelsPerRowPadded;
    rec.OffsetHeight = dh.OffsetHeight;
    rec.BytesPerPixelPerColor = dh.BytesPerPixelPerColor;
    rec.Resolution = dh.DataType == SCAN_DATA_TYPE_JPEG ? 0 : static_cast<uint32_t>(m_nResolution);
    rec.PayloadBytes = payload;

    TagPageInfo info;
    memset(&info, 0, sizeof(info));
    if (dh.DataType == SCAN_DATA_TYPE_JPEG) {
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
        info.DataType = 0;
        info.Resolution = static_cast<uint16_t>(m_nResolution);
    }
    m_DataPoolFormMFP.SetImageInfo(info);

    if (payload > 0 && g_bTolva.load()) {
        if (!m_pReadImageBuffer) {
            uint64_t size = std::max<uint64_t>(kMinReadBuffer, payload);
            m_pReadImageBuffer.reset(new (std::nothrow) unsigned char[size]);
            if (!m_pReadImageBuffer) {
                scani_debug_msg("CTScanner::cmdReadImageData:m_pReadImageBuffer(%d) == NULL\n",
                                static_cast<int>(size));
                DataPathFailure(ERROR_NoEnoughMemory);
                scani_debug_msg("CTScanner::cmdReadImageData: mERROR_NoEnoughMemory and Abort Scan\n");
                return ERROR_NoEnoughMemory;
            }
            m_nReadImageBufferSize = size;
        } else if (m_nReadImageBufferSize < payload) {
            m_pReadImageBuffer.reset();
            m_nReadImageBufferSize = 0;
            m_pReadImageBuffer.reset(new (std::nothrow) unsigned char[payload]);
            if (!m_pReadImageBuffer) {
                scani_debug_msg("CTScanner::cmdReadImageData:m_pReadImageBuffer2(%d) == NULL\n",
                                static_cast<int>(payload));
                DataPathFailure(ERROR_NoEnoughMemory);
                scani_debug_msg("CTScanner::cmdReadImageData: mERROR_NoEnoughMemory and Abort Scan\n");
                return ERROR_NoEnoughMemory;
            }
            m_nReadImageBufferSize = payload;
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
        // The data path makes pages from JPEG data only and drops raw
        // chunks: their payload is not stored, the record alone keeps the
        // page's sequence.
        const bool keepPayload = dh.DataType == SCAN_DATA_TYPE_JPEG;
        if (!keepPayload)
            rec.PayloadBytes = 0;
        uint8_t recBytes[SCAN_CHUNK_RECORD_SIZE];
        ScanChunkRecordEncode(rec, recBytes);
        unsigned count = 0;
        m_DataPoolFormMFP.Put(reinterpret_cast<char*>(recBytes), SCAN_CHUNK_RECORD_SIZE, &count);
        if (keepPayload)
            m_DataPoolFormMFP.Put(reinterpret_cast<char*>(m_pReadImageBuffer.get()), payload, &count);
        NotifyDevicePool();
    } else {
        scani_debug_msg("ReadImageData: No Tolva, ...Do nothing\n");
        if (payload > 0) {
            ret = SkipPayload(payload, PayloadCap(m_nRawImageSize));
            if (ret != ERROR_None) {
                RecordError(ret);
                return ret;
            }
        }
    }
    // A complete chunk clears an error of the transfer, but neither a
    // cancel nor a failure of the data path.
    if (!m_bCancelSent.load() && !m_bCancel.load() && !m_bDataPathFailed.load()) {
        SetLastError(ERROR_None);
        scani_debug_msg("ReadImageData: set m_nLastError = ERROR_None\n");
    }
    return ERROR_None;
}

int CTScanner::Dev_GetADFStatus()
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
    g_bAutofeedAdfNoDoc.store(false);
    if (tookLock && answer == ScanDrv_STATUS_NO_DOCS) {
        int u = cmdUnlockScanner();
        scani_debug_msg("CTScanner::GetADFStatus: ScanDrv_STATUS_NO_DOCS mvUnlockScanner return %d, m_state = %d, "
                        "m_nLastError = %d\n",
                        u, m_state.load(), GetLastError());
    }
    return answer;
}

// ---------------------------------------------------------------------------
// Data path

int CTScanner::DataAdj()
{
    const uint64_t chunkSize = std::max<uint64_t>(m_iLineBytesIn * 64, SCAN_CHUNK_RECORD_SIZE);
    std::unique_ptr<unsigned char[]> chunk(new (std::nothrow) unsigned char[chunkSize]);
    uint64_t chunkCapacity = chunkSize;
    if (!chunk) {
        scani_debug_msg("CTScanner::DataAdj  State_Stop\n");
        DataPathFailure(ERROR_NoEnoughMemory);
        m_DataPoolToTwain.EndJob();
        NotifyAppPool();
        return 0;
    }
    scani_debug_msg("CTScanner::DataAdj BEGIN\n");
    // Finished pages are stored by a writer of their own while the next
    // page is decoded.
    CPageWriter writer(m_DataPoolToTwain, m_PageNum, [] { NotifyAppPool(); });
    if (!writer.Start())
        scani_debug_msg("CTScanner::DataAdj: pages are stored on this thread\n");
    m_pageWriter = &writer;

    int jpegFd = -1;
    std::string jpegPath;
    int nameCounter = 1;
    bool newPage = true;
    bool pageStarted = false;
    unsigned ownPages = 0;
    ScanChunkRecord rec;
    memset(&rec, 0, sizeof(rec));

    auto dropJpeg = [&]() {
        if (jpegFd >= 0) {
            close(jpegFd);
            jpegFd = -1;
        }
        if (!jpegPath.empty()) {
            unlink(jpegPath.c_str());
            jpegPath.clear();
        }
    };

    // Pass counters of the two waits; they pace the log lines and run
    // through the whole job.
    int waitPasses = 0;
    int nextPagePasses = 0;
    for (;;) {
        const uint64_t deadline = Now() + m_timing.dataAdjDeadlineMs;
        bool pageEndOnly = false;
        int waitResult = ERROR_None;
        for (;; ++waitPasses) {
            const int times = waitPasses;
            int state = m_state.load();
            int err = GetLastError();
            if (state == State_Close || state == State_Stop || err != ERROR_None) {
                scani_debug_msg("CTScanner::DataAdj: return m_nLastError, m_nLastError= %d.\n", err);
                if (err == ERROR_None) {
                    scani_debug_msg("\nA unexpect error occur in CTScanner::DataAdj() !!!!!! m_nLastError = %d.\n",
                                    err);
                    RecordError(ERROR_ParameterInvalid);
                }
                waitResult = GetLastError();
                break;
            }
            if (m_ReadPages.load() == 1 && Now() > deadline) {
                scani_debug_msg("CTScanner::DataAdj: WaitForFreeLen 3 minutes TIMEOUT");
                // Later pages were lost: the front end must not see a clean end.
                RecordError(ERROR_NoConnet);
                waitResult = ERROR_NoConnet;
                break;
            }
            int r = m_DataPoolFormMFP.WaitForDateLen(SCAN_CHUNK_RECORD_SIZE);
            if (times % 20 == 0)
                scani_debug_msg("CTScanner::DataAdj:WaitForDateLen1(error=%d,times=%d) <<<\n", r, times);
            err = GetLastError();
            if (err != ERROR_None) {
                if (err == ERROR_NoConnet)
                    scani_debug_msg("CTScanner::DataAdj:  ScanDrv_STATUS_UNCONNECT.\n");
                else
                    scani_debug_msg("CTScanner::DataAdj:  fail!(error=%d).\n", err);
                waitResult = err;
                break;
            }
            if (r == ERROR_EOF) {
                scani_debug_msg("CTScanner::DataAdj: ERROR EOF!! AP require mora data than pool's data size .\n");
                pageEndOnly = true;
                break;
            }
            if (r == ERROR_MisPick) {
                scani_debug_msg("CTScanner::DataAdj: ERROR EOF!! No pool's data  .\n");
                waitResult = ERROR_MisPick;
                break;
            }
            if (r == ERROR_IMAGE_INFO) {
                scani_debug_msg("CTScanner::DataAdj: send image info.\n");
                TagPageInfo info;
                memset(&info, 0, sizeof(info));
                m_DataPoolFormMFP.GetImageInfo(&info);
                scani_debug_msg("CTScanner::DataAdj: w=%d, h=%d, bpp=%d,res=%d, datatype=%d\n",
                                static_cast<int>(info.Width), static_cast<int>(info.Lines), info.BitsPerPixel,
                                info.Resolution, info.DataType);
                continue;
            }
            if (r == ERROR_JobEnd) {
                scani_debug_msg("CTScanner::DataAdj:  scan finished.\n");
                waitResult = ERROR_JobEnd;
                break;
            }
            if (r == ERROR_NoEnoughSpace) {
                DataPathFailure(ERROR_NoEnoughSpace);
                waitResult = ERROR_NoEnoughSpace;
                break;
            }
            if (r == ERROR_WaitNextPage || r == ERROR_WaitMoreData) {
                WaitDevicePool();
                continue;
            }
            if (r == ERROR_None)
                break;
        }
        if (waitResult != ERROR_None)
            break;

        int result = ERROR_None;
        unsigned nRead = 0;
        if (!pageEndOnly) {
            if (newPage) {
                scani_debug_msg("CTScanner::DataAdj: m_DataPoolToTwain.ResetPool()\n");
                writer.StartPage();
                newPage = false;
                pageStarted = true;
                ++ownPages;
            }
            scani_debug_msg("CTScanner::DataAdj: _DataPoolFormMFP.Get()\n");
            uint8_t recBytes[SCAN_CHUNK_RECORD_SIZE];
            unsigned got = 0;
            result = m_DataPoolFormMFP.Get(recBytes, SCAN_CHUNK_RECORD_SIZE, &got);
            if (got == SCAN_CHUNK_RECORD_SIZE) {
                ScanChunkRecordDecode(recBytes, rec);
                if (rec.PayloadBytes > chunkCapacity) {
                    chunk.reset(new (std::nothrow) unsigned char[rec.PayloadBytes]);
                    if (!chunk) {
                        scani_debug_msg("CTScanner::DataAdj  State_Stop 2\n");
                        DataPathFailure(ERROR_NoEnoughMemory);
                        break;
                    }
                    chunkCapacity = rec.PayloadBytes;
                }
                if (rec.PayloadBytes > 0 && result != ERROR_PageEnd)
                    result = ReadPayload(chunk.get(), rec.PayloadBytes, &nRead);
            } else if (got != 0) {
                // A page that ends inside a record: its data is unusable.
                scani_debug_msg("CTScanner::DataAdj: page ends inside a chunk record (%u bytes)\n", got);
                memset(&rec, 0, sizeof(rec));
            }
        } else {
            scani_debug_msg("CTScanner::DataAdj: _DataPoolFormMFP.Get() for check\n");
            result = m_DataPoolFormMFP.Get(chunk.get(), 0, &nRead);
            scani_debug_msg("CTScanner::DataAdj: _DataPoolFormMFP.Get(ret=%d, nRead=%d)\n", result,
                            static_cast<int>(nRead));
        }

        if (!pageStarted) {
            // A device page without any data: nothing to deliver.
            if (result == ERROR_PageEnd)
                scani_debug_msg("CTScanner::DataAdj: empty page skipped\n");
            continue;
        }

        if (rec.DataType == SCAN_DATA_TYPE_JPEG) {
            if (jpegFd < 0) {
                jpegFd = ScanTempFile::Create(GetTempDir(), "ScanDataAdj_", &nameCounter, ".jpg", jpegPath);
                if (jpegFd < 0) {
                    scani_debug_msg("CTScanner::DataAdj:JpegFileF.Open() false\n");
                    CancelScan();
                    scani_debug_msg("CTScanner::DataAdj: Abort Scan\n");
                    break;
                }
                scani_debug_msg("CTScanner::DataAdj: fileName=%s\n", jpegPath.c_str());
                scani_debug_msg("CTScanner::DataAdj:strFileName is :%s\n", jpegPath.c_str());
            }
            if (nRead > 0 && !WriteAll(jpegFd, chunk.get(), nRead)) {
                scani_debug_msg("CTScanner::DataAdj::pJpegFileF, fflush failed...\n");
                DataPathFailure(ERROR_NoEnoughSpace);
                scani_debug_msg("CTScanner::DataAdj: Abort Scan\n");
                break;
            }
            if (result == ERROR_PageEnd) {
                close(jpegFd);
                jpegFd = -1;
                scani_debug_msg("CTScanner::DataAdj: m_DataPoolToTwain.SetDataType(raw)\n");
                m_DataPoolToTwain.SetDataType(0);
                int width = 0, height = 0, comps = 0;
                m_decodeBuffer = writer.TakeBuffer();
                unsigned char* image = JpegToRawData(jpegPath.c_str(), width, height, comps);
                unlink(jpegPath.c_str());
                jpegPath.clear();
                if (image == nullptr)
                    scani_debug_msg("CTScanner::DataAdj:pRawData is :NULL\n");
                if (m_bDataPathFailed.load() || m_bCancel.load()) {
                    writer.ReturnBuffer(std::move(m_decodeBuffer));
                    break;
                }
                const uint64_t length =
                    image == nullptr ? 0
                                     : static_cast<uint64_t>(width) * static_cast<uint64_t>(height) *
                                           static_cast<uint64_t>(comps);
                FitData(image, length, width, height, ownPages);
            }
        }

        if (result == ERROR_PageEnd) {
            newPage = true;
            pageStarted = false;
            scani_debug_msg("CTScanner::DataAdj: m_DataPoolToTwain.EndData()\n");
            writer.EndPage();
            scani_debug_msg("CTScanner::DataAdj: page end.\n");
            bool finished = false;
            for (;; ++nextPagePasses) {
                const int times = nextPagePasses;
                int r = m_DataPoolFormMFP.WaitForDateLen(SCAN_CHUNK_RECORD_SIZE);
                if (times % 10 == 0)
                    scani_debug_msg("CTScanner::DataAdj:WaitForDateLen(error=%d,times=%d) <<<\n", r, times);
                if (r == ERROR_JobEnd) {
                    scani_debug_msg("CTScanner::DataAdj: scan finished.\n");
                    finished = true;
                    break;
                }
                if (r != ERROR_WaitNextPage)
                    break;
                if (m_state.load() == State_Stop || GetLastError() != ERROR_None)
                    break;
                WaitDevicePool();
            }
            if (finished)
                break;
        }
    }

    dropJpeg();
    scani_debug_msg("CTScanner::DataAdj:  END\n");
    scani_debug_msg("CTScanner::DataAdj: m_DataPoolToTwain.EndData()\n");
    writer.EndJob();
    m_pageWriter = nullptr;
    m_decodeBuffer.Release();
    m_fitBuffer.Release();
    NotifyAppPool();
    return 0;
}

int CTScanner::ReadPayload(unsigned char* buffer, uint32_t bytes, unsigned* nRead)
{
    // The scan thread puts a chunk's record and its payload one after the
    // other: the payload may still be arriving when the record is read.
    *nRead = 0;
    int result = ERROR_None;
    for (;;) {
        unsigned n = 0;
        result = m_DataPoolFormMFP.Get(buffer + *nRead, bytes - *nRead, &n);
        *nRead += n;
        if (result == ERROR_PageEnd || *nRead >= bytes)
            return result;
        if (m_state.load() == State_Stop || GetLastError() != ERROR_None)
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

unsigned char* CTScanner::JpegToRawData(const char* path, int& width, int& height, int& components)
{
    bool tool;
    {
        std::lock_guard<std::mutex> lock(m_toolMutex);
        tool = m_bJpegTool;
    }
    if (tool)
        return JpegToRawData_jpegtool(path, width, height, components);
    CJpegDecoder::Status status = CJpegDecoder::Ok;
    unsigned char* image =
        CJpegDecoder::DecodeFile(path, JobComponents(), DecodedLimit(), m_decodeBuffer, width, height, components,
                                 status);
    if (image == nullptr && (status == CJpegDecoder::Mismatch || status == CJpegDecoder::NoMemory)) {
        // A page the job cannot hold ends the job.
        DataPathFailure(ERROR_NoEnoughMemory);
    }
    return image;
}

unsigned char* CTScanner::JpegToRawData_jpegtool(const char* path, int& width, int& height, int& components)
{
    std::string bmpPath = std::string(path) + "_temp.bmp";
    if (bmpPath.size() > 255) {
        scani_debug_msg("JpegToRawData_jpegtool: name too long\n");
        CancelScan();
        return nullptr;
    }
    scani_debug_msg("JpegToRawData_jpegtool: Open file(%s)\n", path);
    FILE* jpeg = fopen(path, "rbe");
    if (jpeg == nullptr) {
        scani_debug_msg("open jpeg file fail\n");
        DataPathFailure(ERROR_OpenFileFail);
        return nullptr;
    }
    unsigned char head[2] = {0, 0};
    unsigned char tail[2] = {0, 0};
    size_t h = fread(head, 1, 2, jpeg);
    if (fseek(jpeg, -2, SEEK_END) == 0)
        (void)fread(tail, 1, 2, jpeg);
    fclose(jpeg);
    scani_debug_msg("JpegToRawData_jpegtool:uncompress jpeg data head (%2x %2x), end (%2x %2x)\n", head[0], head[1],
                    tail[0], tail[1]);
    if (h != 2 || head[0] != 0xFF || head[1] != 0xD8)
        scani_debug_msg("JpegToRawData_jpegtool:uncompress fail (jpeg file is corrupted, it maybe not jpeg file)\n");
    else if (tail[0] != 0xFF || tail[1] != 0xD9)
        scani_debug_msg("JpegToRawData_jpegtool:uncompress fail (jpeg file is corrupted)\n");

    // A page the job cannot hold never reaches the tool.
    if (CJpegDecoder::CheckHeader(path, JobComponents(), DecodedLimit()) == CJpegDecoder::Mismatch) {
        scani_debug_msg("CTScanner::JpegToRawData_jpegtool: mERROR_NoEnoughMemory and Abort Scan\n");
        DataPathFailure(ERROR_NoEnoughMemory);
        return nullptr;
    }

    // The output name is ours before the tool runs: nobody can plant it.
    int bmpFd = ScanTempFile::CreateExact(bmpPath);
    if (bmpFd < 0) {
        scani_debug_msg("JpegToRawData_jpegtool:bmp_file: open file error: %s!\n", bmpPath.c_str());
        CancelScan();
        return nullptr;
    }
    close(bmpFd);

    scani_debug_msg("JpegToRawData_jpegtool:uncompress jpeg data BEGIN\n");
    char tool[sizeof(m_szJpegToolPath)];
    {
        std::lock_guard<std::mutex> lock(m_toolMutex);
        memcpy(tool, m_szJpegToolPath, sizeof(tool));
    }
    int status = CJpegTool::Run(tool, path, bmpPath.c_str());
    if (status < 0) {
        scani_debug_msg("JpegToRawData_jpegtool: jpeg_tool(%s): run fail!\n", tool);
        unlink(bmpPath.c_str());
        CancelScan();
        return nullptr;
    }
    // A warning status (a damaged but decodable page) still leaves a usable
    // BMP; the file, checked in full, decides.
    if (status != 0)
        scani_debug_msg("JpegToRawData_jpegtool: jpeg_tool(%s): exit status %d\n", tool, status);

    scani_debug_msg("JpegToRawData_jpegtool: open file : %s!\n", bmpPath.c_str());
    int fd = open(bmpPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    FILE* bmp = fd >= 0 ? fdopen(fd, "rb") : nullptr;
    if (bmp == nullptr) {
        if (fd >= 0)
            close(fd);
        scani_debug_msg("JpegToRawData_jpegtool:bmp_file: open file error: %s!\n", bmpPath.c_str());
        unlink(bmpPath.c_str());
        CancelScan();
        return nullptr;
    }
    CBmpReader::Status bst = CBmpReader::Ok;
    unsigned char* image = nullptr;
    image = CBmpReader::Read(bmp, JobComponents() * 8, DecodedLimit(), height, width, height, components, bst);
    fclose(bmp);
    unlink(bmpPath.c_str());
    if (image == nullptr) {
        if (bst == CBmpReader::Mismatch || bst == CBmpReader::NoMemory) {
            scani_debug_msg("CTScanner::JpegToRawData_jpegtool: mERROR_NoEnoughMemory and Abort Scan\n");
            DataPathFailure(ERROR_NoEnoughMemory);
        } else {
            CancelScan();
        }
        return nullptr;
    }
    m_decodeBuffer.Adopt(image, static_cast<uint64_t>(width) * height * components);
    scani_debug_msg("CTScanner::JpegToRawData_jpegtool: uncompress jpeg data END\n");
    scani_debug_msg("CTScanner::JpegToRawData_jpegtool: nWidth = %d, nHeight = %d, nDepth = %d\n", width, height,
                    components);
    return image;
}

void CTScanner::FitData(unsigned char* src, uint64_t length, int inWidth, int inLength, unsigned pageNo)
{
    scani_debug_msg("FitData(): m_outWidth = %d, m_outLenght = %d, m_inWidth = %d, m_inLength = %d, nDataLen = %d\n",
                    m_outWidth, m_outLenght, inWidth, inLength, static_cast<int>(length));
    if (src == nullptr) {
        scani_debug_msg("FitData(): pData = NULL\n");
        length = 0;
        inWidth = 0;
        inLength = 0;
    }
    uint64_t outLine = m_iLineBytesOut;
    uint64_t bpp = static_cast<uint64_t>(m_nBitsPerPixel / 8);
    if (m_nColorMode == 0) {
        outLine = m_outWidth;
        bpp = 1;
    }
    const uint64_t inW = inWidth > 0 ? static_cast<uint64_t>(inWidth) : 0;
    const uint64_t inH = inLength > 0 ? static_cast<uint64_t>(inLength) : 0;
    const uint64_t inLine = inW * bpp;

    // Back sides of an ADF duplex job arrive upside down.
    if (src != nullptr && g_bTolva.load() && m_ScanParameter.scanSrc == 2 && pageNo % 2 == 0 &&
        inH * inLine <= length)
        m_DataPoolToTwain.Rotate_180(inH, inW, static_cast<unsigned short>(bpp), src);

    const uint64_t outSize = static_cast<uint64_t>(m_outLenght) * outLine;
    unsigned char* dst = nullptr;
    bool inPlace = false;
    if (src == nullptr || length < outSize || inW < m_outWidth) {
        if (m_pageWriter != nullptr)
            m_fitBuffer = m_pageWriter->TakeBuffer();
        dst = m_fitBuffer.Reserve(outSize);
        if (dst == nullptr) {
            scani_debug_msg("FitData():pBuf == NULL\n");
            DataPathFailure(ERROR_NoEnoughMemory);
            if (m_pageWriter != nullptr) {
                m_pageWriter->ReturnBuffer(std::move(m_fitBuffer));
                m_pageWriter->ReturnBuffer(std::move(m_decodeBuffer));
            }
            return;
        }
        memset(dst, 0xFF, outSize);
    } else {
        dst = src;
        inPlace = true;
    }

    const uint64_t copyBytes = inW < m_outWidth ? inLine : outLine;
    scani_debug_msg("FitData(): m_iLineBytesOut = %d, nCopyBytes = %d\n", static_cast<int>(outLine),
                    static_cast<int>(copyBytes));
    uint64_t written = 0;
    for (uint64_t j = 0; j < inH && written < m_outLenght; ++j) {
        if ((j + 1) * inLine > length) {
            scani_debug_msg("FitData(): image data no enough:i = %d, nDataLen = %d\n", static_cast<int>(j),
                            static_cast<int>(length));
            break;
        }
        // In place the output line never lies after its input line.
        unsigned char* to = dst + written * outLine;
        const unsigned char* from = src + j * inLine;
        if (to != from)
            memmove(to, from, copyBytes);
        ++written;
    }
    // Lines the image did not fill are white.
    if (inPlace && written < m_outLenght)
        memset(dst + written * outLine, 0xFF, (m_outLenght - written) * outLine);

    TagPageInfo info;
    memset(&info, 0, sizeof(info));
    info.Width = m_outWidth;
    info.Lines = m_outLenght;
    info.BytesPerLine = static_cast<uint32_t>(outLine);
    info.BitsPerPixel = static_cast<uint8_t>(bpp * 8);
    info.Resolution = static_cast<uint16_t>(m_nResolution);
    ApplyImageEffects(dst, outSize, info);
    info.ColorMode = static_cast<uint8_t>(m_nColorMode == 8 ? 4 : m_nColorMode);
    info.DataType = 0;
    const uint64_t pageBytes = static_cast<uint64_t>(info.BytesPerLine) * info.Lines;
    if (m_pageWriter != nullptr) {
        if (inPlace) {
            m_pageWriter->PutPage(std::move(m_decodeBuffer), info, pageBytes);
        } else {
            m_pageWriter->PutPage(std::move(m_fitBuffer), info, pageBytes);
            m_pageWriter->ReturnBuffer(std::move(m_decodeBuffer));
        }
    } else {
        m_DataPoolToTwain.SetImageInfo(info);
        PutPage(dst, pageBytes);
    }
    if (inPlace)
        scani_debug_msg("FitData(): delete[] pDst;\n");
    scani_debug_msg("FitData(): End\n");
}

void CTScanner::ApplyImageEffects(unsigned char* page, uint64_t length, TagPageInfo& info)
{
    scani_debug_msg("ColorAdjustAll()\n");
    ImageInfo img;
    memset(&img, 0, sizeof(img));
    img.width = info.Width;
    img.height = info.Lines;
    img.bits = (m_nColorMode == 4 || m_nColorMode == 8) ? 24 : 8;
    img.bytesPerLine = info.BytesPerLine;
    img.startLine = 0;
    img.iResolution = m_nResolution;
    scani_debug_msg("FitData(): SrcImg.ImageWidth = %d, SrcImg.ImageHeight = %d, SrcImg.ImageLineBytes=%d\n",
                    static_cast<int>(img.width), static_cast<int>(img.height), static_cast<int>(img.bytesPerLine));
    const uint16_t* e = m_ScanParameter.EdgeErase;  // Left, Top, Right, Bottom in 1/100 mm
    if (e[0] != 0 || e[1] != 0 || e[2] != 0 || e[3] != 0) {
        auto px = [this](uint16_t v) { return static_cast<int32_t>(m_nResolution * v / 25.4 / 100); };
        St_EdgeEraseLen margins;
        margins.Left = px(e[0]);
        margins.Right = px(e[2]);
        margins.Top = px(e[1]);
        margins.Bottom = px(e[3]);
        m_ImageEffect.ImgEdgeErase(page, img, margins, 0, static_cast<int>(m_outLenght));
    }
    if (m_ScanParameter.RemoveBackGround != 0) {
        const uint8_t* m = m_ScanParameter.BgColorMask;
        char autoMode = 1;
        int colour = 0;
        char mask = 0;
        if (m_ScanParameter.RemoveBackGround == 2) {
            autoMode = 0;
            colour = m[0] + m[1] * 256 + m[2] * 65536;
        } else if (m_ScanParameter.RemoveBackGround == 3) {
            autoMode = 0;
            mask = static_cast<char>((m[0] != 0 ? 1 : 0) + (m[1] != 0 ? 2 : 0) + (m[2] != 0 ? 4 : 0));
        }
        m_ImageEffect.RemoveBackGround(img, page, autoMode, colour, 0, mask);
    }
    m_ImageEffect.ColorAdjustAll(m_nColorMode, img, page, m_AdjustParam);
    info.Width = img.width;
    info.Lines = img.height;
    info.BytesPerLine = img.bytesPerLine;
    info.BitsPerPixel = m_nColorMode == 0 ? 1 : img.bits;
    info.Resolution = static_cast<uint16_t>(img.iResolution);
    (void)length;
}

void CTScanner::PutPage(unsigned char* page, uint64_t bytes)
{
    uint64_t done = 0;
    while (done < bytes) {
        unsigned n = static_cast<unsigned>(std::min<uint64_t>(bytes - done, kPutPiece));
        unsigned count = 0;
        m_DataPoolToTwain.Put(reinterpret_cast<char*>(page + done), n, &count);
        done += n;
        NotifyAppPool();
    }
}
