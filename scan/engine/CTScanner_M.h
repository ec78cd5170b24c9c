// The engine of the M-family devices (platform types 1, 9, 10, 12 and 16).
// It speaks the standard scan message protocol on the standard engines'
// frame and differs from the platform type 7 engine in what it does with
// the job: model groups chosen at Open, a device resolution that may differ
// from the requested one (the data path scales the pages), the scan-window
// limits, an ADF paper check before the job, automatic duplex (each page's
// back side is collected in a private file and replayed as the next page),
// manual duplex (two device messages and the front end's callback), and a
// data path that takes raw pages in several pixel layouts as well as JPEG
// pages, fitting raw data chunk by chunk as it arrives when the job allows.
#pragma once

#include "CScanEngine.h"
#include "ScanChunkRecord.h"
#include "ScanImageBuffer.h"
#include "ScanProtocolTypes.h"

#include "CImageEffect.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class CTScanner_M : public CScanEngine {
public:
    CTScanner_M();
    ~CTScanner_M() override;

    int Open(tagDevice* dev) override;
    int Close() override;
    int LockScanner() override;
    int UnlockScanner() override;
    int SetScanParameter(int resX, int resY, int colorMode, unsigned startX, unsigned startY, unsigned endX,
                         unsigned endY, int, int scanSrc) override;
    int GetScanParameter(unsigned* pixelsPerLine, unsigned* totalLines) override;
    int SetScanParameter(tagScanParameter* param) override;
    using CScanEngine::GetScanParameter;
    int GetDeviceAbility(tagScannerAbility* ability) override;
    int StartScan() override;

    int Scan() override;
    virtual int GetCurScanLineNum(unsigned* line, unsigned* type);
    virtual int GetCurTransferSize(int*, int*);
    int DataAdj() override;

    // Device commands of this engine.
    int cmdSetScanSetting(SCAN_JOB_SETTINGS* settings);
    int cmdStartScan();
    int cmdReadImageData(SCAN_HEADER& header);
    int cmdUnlockScanner() override;
    int cmdSerialNumConfirm() { return 18; }
    void cmdSetResolution1200(bool on) { m_bResolution1200 = on; }
    static const char* GetTempDir();

    // Page fitting (data-adjust thread). FitData and FitDataScale take a
    // whole page of inWidth x inLength pixels held in *data (the page
    // buffer); FitDataOnTime one raw chunk of srcHeight lines starting at
    // page line offsetHeight. Each puts its result into the
    // application-side pool and may replace the page buffer by a larger one.
    void FitData(unsigned char** data, uint64_t length, unsigned inWidth, unsigned inLength);
    void FitDataOnTime(unsigned srcWidth, unsigned srcHeight, unsigned char** data, uint64_t length,
                       unsigned offsetHeight);
    void FitDataScale(unsigned char** data, uint64_t length, unsigned inWidth, unsigned inLength);

    // Read-only views for tests.
    const SCAN_JOB_SETTINGS& GetJobSettings() const { return m_settings; }
    bool IsModelGroupA() const { return m_bModelGroupA; }
    bool IsModelGroupB() const { return m_bModelGroupB; }
    bool IsModelGroupC() const { return m_bModelGroupC; }
    bool IsImageScale() const { return m_bImageScale; }
    unsigned GetDeviceResolution() const { return m_nResMFP; }
    bool IsRowdataOnTime() const { return m_bRowdataOnTime.load(); }
    unsigned GetInWidth() const { return m_inWidth; }
    unsigned GetInLength() const { return m_inLength; }
    unsigned GetOutWidth() const { return m_outWidth; }
    unsigned GetOutLength() const { return m_outLenght; }

    // The model groups of a device: platform type, model name (may be
    // empty) and, for USB devices, the product id (0 otherwise).
    static bool InModelGroupA(unsigned platformType, const char* name, unsigned pid);
    static bool InModelGroupB(unsigned platformType, const char* name, unsigned pid);
    static bool InModelGroupC(unsigned platformType, const char* name, unsigned pid);

protected:
    int Dev_GetADFStatus() override;
    bool ManualDuplexWaitPending() const override;

private:
    // Bytes per pixel of the job's pages: 3 for colour, else 1.
    int JobComponents() const;
    // Bytes of one device page in the device-side pool.
    uint64_t DevicePageCapacity() const;
    // The largest decoded or read-back page accepted for this job.
    uint64_t PageLimit() const;
    // The page buffer holds at least bytes; false when it cannot.
    bool ReservePageBuffer(uint64_t bytes);
    // Automatic duplex: the back side collected in m_JpegFileB becomes the
    // next page of the device-side pool. False when the job must end.
    bool ReplayBackSide();
    void CloseBackFile(bool remove);
    // Reads a message header while the device waits for the user.
    int ReadHeaderWhileWaiting(SCAN_HEADER& header);
    // Calls the front end's callback with a manual-duplex event.
    void NotifyFrontEnd(EscanNotification event);
    // The wait-state bookkeeping after e_EndJob, an abort, an unknown
    // message or the end of the parser.
    void EndDuplexWait();
    // Data path pieces.
    int ReadPayload(unsigned char* buffer, uint32_t bytes, unsigned* nRead);
    void ConvertRaw(uint32_t dataType, unsigned reportWidth, unsigned char* data, uint64_t& length) const;
    void FitWholePage(unsigned char** data, uint64_t length, unsigned inW, unsigned inH);
    // Crops or pads a page of inW x inH pixels (b bytes each) in buf to
    // outW x outH with lines of outLine bytes; lines without data are white.
    static void CropAndPad(unsigned char* buf, uint64_t length, unsigned inW, unsigned inH, unsigned outW,
                           unsigned outH, uint64_t outLine, unsigned b, bool skipShortLines);
    // Margins of the edge erase in pixels at resolution res.
    St_EdgeEraseLen EdgeMargins(int res, int rotateVal) const;
    void BlackAndWhiteGamma();
    // Puts a page's (or strip's) bytes into the application-side pool.
    void PutApp(const unsigned char* data, uint64_t bytes);
    // Scales a fitted page by ImageScaleRate in strips and puts it.
    void PutScaled(unsigned char* page, ImageInfo& info, int rate, TagPageInfo pageInfo);
    // The description of a fitted page.
    TagPageInfo PageInfo(const ImageInfo& info, bool backSide) const;

    unsigned char m_cPlatformType = 0;
    bool m_bUSB = true;
    char m_szModelName[64] = {0};
    char m_szAddress[256] = {0};
    uint32_t m_nVID = 0;
    uint32_t m_nPID = 0;
    bool m_bModelGroupA = false;
    bool m_bModelGroupB = false;
    bool m_bModelGroupC = false;
    bool m_bResolution1200 = false;

    std::atomic<unsigned> m_nLastLineOffset{0};
    std::atomic<unsigned> m_nLastDataType{0};
    std::atomic<int> m_nPageFileNo{0};
    std::string m_strPageFile;

    int m_nColorMode = 0;
    unsigned m_inWidth = 0;
    unsigned m_inLength = 0;
    unsigned m_outWidth = 0;
    unsigned m_outLenght = 0;
    uint64_t m_iLineBytesIn = 0;
    uint64_t m_iLineBytesOut = 0;
    int m_nResolution = 0;
    int m_nBitsPerPixel = 0;
    uint64_t m_nRawImageSize = 0;
    int m_nScanSrc = 0;

    bool m_bImageScale = false;
    unsigned m_nResMFP = 0;
    unsigned m_iWidthMFP = 0;
    unsigned m_iLengthMFP = 0;
    uint64_t m_iLineBytesMFP = 0;
    std::atomic<bool> m_bRowdataOnTime{false};

    // The page buffer of the data path (m_pImageBuffer).
    ScanImageBuffer m_imageBuffer;
    // The current page's description has been stored (on-time fitting).
    bool m_bPageInfoSet = false;
    std::unique_ptr<unsigned char[]> m_pReadImageBuffer;
    uint64_t m_nReadImageBufferSize = 0;

    // Automatic duplex.
    unsigned m_nSentResolution = 0;
    std::atomic<bool> m_bAutoDuplex{false};
    int m_JpegFileB = -1;
    std::string m_strPageFileB;
    int m_nPageFileNoB = 0;
    unsigned m_nBackPixelsPerRow = 0;
    unsigned m_nBackBytesPerPixel = 0;
    unsigned m_nBackLines = 0;

    // Manual duplex.
    std::atomic<bool> m_bManualDuplex{false};
    std::atomic<bool> m_bSecondPass{false};
    std::atomic<int> m_iMannalDuplexADFWaitState{0};
    std::atomic<int> m_nPushStatus{0};

    // The job's data type as the scan thread saw it (first chunk with a
    // payload); -1 before.
    int64_t m_nJobDataType = -1;

    CImageEffect m_ImageEffect;
    AdjustParameter m_AdjustParam{};
    SCAN_JOB_SETTINGS m_settings{};
};
