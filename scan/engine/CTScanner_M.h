// The engine of the M-family devices (platform types 1, 9, 10, 12 and 16).
// It speaks the standard scan message protocol on the standard engines'
// frame (CScanEngine) and holds what differs from the platform type 7
// engine: model groups chosen at Open, a device resolution that may differ
// from the requested one (the data path scales the pages), the scan-window
// limits, an ADF paper check before the job, automatic duplex (each page's
// back side is collected in a private file and replayed as the next page),
// manual duplex (two device messages and the front end's callback), and a
// data path that takes raw pages in several pixel layouts as well as JPEG
// pages, fitting raw data chunk by chunk as it arrives when the job allows.
#pragma once

#include "CJpegPageFile.h"
#include "CScanEngine.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

class CTScanner_M : public CScanEngine {
public:
    CTScanner_M();
    ~CTScanner_M() override;

    int Close() override;
    int SetScanParameter(int resX, int resY, int colorMode, unsigned startX, unsigned startY, unsigned endX,
                         unsigned endY, int, int scanSrc) override;
    int SetScanParameter(tagScanParameter* param) override;
    int GetDeviceAbility(tagScannerAbility* ability) override;
    int StartScan() override;

    // Device commands of this engine.
    int cmdSetScanSetting(SCAN_JOB_SETTINGS* settings) override;
    int cmdStartScan() override;
    int cmdReadImageData(SCAN_HEADER& header) override;
    int cmdUnlockScanner() override;
    int cmdSerialNumConfirm() { return 18; }

    // Page fitting (data-adjust thread). FitData and FitDataScale take a
    // whole page of inWidth x inLength pixels in page (the page buffer);
    // FitDataOnTime one raw chunk of srcHeight lines starting at page line
    // offsetHeight. Each hands its result to the page writer.
    void FitData(ScanImageBuffer page, uint64_t length, unsigned inWidth, unsigned inLength);
    void FitDataOnTime(unsigned srcWidth, unsigned srcHeight, ScanImageBuffer chunk, uint64_t length,
                       unsigned offsetHeight);
    void FitDataScale(ScanImageBuffer page, uint64_t length, unsigned inWidth, unsigned inLength);

    // Read-only views for tests.
    bool IsModelGroupA() const { return m_bModelGroupA; }
    bool IsModelGroupB() const { return m_bModelGroupB; }
    bool IsModelGroupC() const { return m_bModelGroupC; }
    bool IsImageScale() const { return m_bImageScale; }
    unsigned GetDeviceResolution() const { return m_nResMFP; }
    bool IsRowdataOnTime() const { return m_bRowdataOnTime.load(); }
    unsigned GetInWidth() const { return m_inWidth; }

    // The model groups of a device: platform type, model name (may be
    // empty) and, for USB devices, the product id (0 otherwise).
    static bool InModelGroupA(unsigned platformType, const char* name, unsigned pid);
    static bool InModelGroupB(unsigned platformType, const char* name, unsigned pid);
    static bool InModelGroupC(unsigned platformType, const char* name, unsigned pid);

protected:
    void OnStreamCreated(const tagDevice& dev) override;
    int CheckBeforeJobSettings() override;
    const CPageReader::Policy& ReadingPolicy() const override;
    bool ManualDuplexWaitPending() const override;
    bool DeviceWaitsForUser() const override;
    void OnPageStart(unsigned pageNo, uint64_t devicePage) override;
    bool OnEmptyPage(unsigned pageNo) override;
    bool OnChunk(const ScanChunkRecord& rec, unsigned char* data, unsigned n, bool pageEnd, unsigned pageNo) override;
    void OnDataAdjEnd() override;
    unsigned char* PayloadBuffer(const ScanChunkRecord& rec) override;

private:
    // Raw colour pages may arrive as 4-byte pixels (data type 1).
    uint64_t RawPageCapacity() const override;
    // Automatic duplex: the back side collected in m_backFile becomes the
    // next page of the device-side pool. A failure fails the data path.
    void ReplayBackSide();
    void CloseBackFile();
    // The next message's header; while the device waits for the user it
    // is read in short polls (ReadHeaderWhileWaiting).
    int ReadMessageHeader(SCAN_HEADER& header) override;
    int ReadHeaderWhileWaiting(SCAN_HEADER& header);
    // Calls the front end's callback with a manual-duplex event.
    void NotifyFrontEnd(EscanNotification event);
    // The wait-state bookkeeping after e_EndJob, an abort, an unknown
    // message and at the end of the parser.
    void EndDuplexWait();
    // Checks a chunk's data type and geometry against the job and its page
    // (back: the back side of an automatic-duplex sheet); nullptr when the
    // chunk can be laid into the page, else what is wrong with it.
    const char* CheckChunk(const SCAN_DATA_HEADER& dh, uint32_t payload, bool back);

    // Data path pieces.
    ScanImageBuffer TakePageBuffer();
    // Makes buf hold at least bytes, keeping its first keep bytes and
    // filling the rest white; false when it cannot.
    static bool GrowKeeping(ScanImageBuffer& buf, uint64_t bytes, uint64_t keep);
    bool RawChunk(const ScanChunkRecord& rec, unsigned char* data, unsigned n, bool pageEnd);
    bool JpegChunk(unsigned char* data, unsigned n, bool pageEnd);
    void FitWholePage(ScanImageBuffer page, uint64_t length, unsigned inW, unsigned inH);
    void ConvertRaw(uint32_t dataType, unsigned reportWidth, unsigned char* data, uint64_t& length) const;
    // Fits inW x inH pixels in buf to outW x outH (lines outLine bytes
    // apart): the top-left part, white where there is no data.
    static void CropAndPad(unsigned char* buf, uint64_t length, unsigned inW, unsigned inH, unsigned outW,
                           unsigned outH, uint64_t outLine, unsigned b);
    // Fits the inW x inH pixels in buf to outW x outH (packed lines):
    // scaled when the job is resolution-scaled, else cropped and padded.
    // False when the result is not to be put (buf is handed back; without
    // memory for the page the data path fails).
    bool FitInto(ScanImageBuffer& buf, uint64_t nDataLen, unsigned inW, unsigned inH, unsigned outW, unsigned outH,
                 unsigned b, const char* who);
    St_EdgeEraseLen EdgeMargins(int res, int rotateVal) const;
    void BlackAndWhiteGamma();
    TagPageInfo PageInfo(const ImageInfo& info, bool backSide) const;
    // Scales a fitted page by ImageScaleRate in strips and puts them.
    void PutScaled(unsigned char* page, ImageInfo& info, int rate, TagPageInfo pageInfo);
    // Scales a page (rows of plan.inLine bytes) in strips of at most
    // plan.capacity output bytes and hands each strip, its description
    // and its line count to put. Returns the output lines done; ok is false
    // when a strip buffer could not be had.
    struct StripScale {
        uint64_t inWidth, inLines, inLine;
        uint64_t outWidth, outLines, outLine;
        float fx, fy;
        uint64_t capacity, stripSize;
        unsigned b;
        const char* who;  // the log lines' prefix
    };
    uint64_t ScaleInStrips(unsigned char* page, const StripScale& plan, bool& ok,
                           const std::function<void(ScanImageBuffer, ImageInfo&, uint64_t)>& put);
    // Puts white lines after the strips of a page.
    void PutWhite(uint64_t bytes, TagPageInfo pageInfo);

    char m_szModelName[64] = {0};
    char m_szAddress[256] = {0};
    uint32_t m_nVID = 0;
    uint32_t m_nPID = 0;
    bool m_bModelGroupA = false;
    bool m_bModelGroupB = false;
    bool m_bModelGroupC = false;

    bool m_bImageScale = false;
    unsigned m_nResMFP = 0;
    unsigned m_iWidthMFP = 0;
    unsigned m_iLengthMFP = 0;
    uint64_t m_iLineBytesMFP = 0;
    std::atomic<bool> m_bRowdataOnTime{false};

    // The page buffer of the data path (m_pImageBuffer): reserved by
    // SetScanParameter, used for the first whole page, then recycled by the
    // page writer.
    ScanImageBuffer m_imageBuffer;

    // Automatic duplex (scan thread).
    unsigned m_nSentResolution = 0;
    std::atomic<bool> m_bAutoDuplex{false};
    // The current page's back side (m_JpegFileB, m_strPageFileB).
    CJpegPageFile m_backFile;
    int m_nPageFileNoB = 0;
    unsigned m_nBackPixelsPerRow = 0;
    unsigned m_nBackBytesPerPixel = 0;
    unsigned m_nBackLines = 0;
    // Width of the current device page's first raw chunk (0: none yet) and
    // the bytes of its back side stored so far (scan thread).
    unsigned m_nPageWidth = 0;
    uint64_t m_nBackStored = 0;
    // The job's data type as the scan thread saw it (first chunk with a
    // payload); -1 before.
    int64_t m_nJobDataType = -1;

    // Manual duplex.
    std::atomic<bool> m_bManualDuplex{false};
    std::atomic<bool> m_bSecondPass{false};
    // Device pages (of the device-side pool) begun when the manual-duplex
    // wait ended: the later ones are the back sides. The data path fits
    // pages after the scan thread has moved on, so it goes by the page it
    // fits, not by m_bSecondPass alone.
    std::atomic<uint64_t> m_nFirstPassPages{UINT64_MAX};
    std::atomic<int> m_iMannalDuplexADFWaitState{0};
    std::atomic<int> m_nPushStatus{0};
    // Start of the device's manual-duplex wait (the engine's clock), and
    // whether the wait passed its limit (scan thread only).
    std::atomic<uint64_t> m_duplexWaitSinceMs{0};
    bool m_bDuplexWaitExpired = false;

    // Data-adjust thread: the job's data type (first chunk with a payload),
    // the current page's file and raw geometry.
    int64_t m_nDataType = -1;
    // On-time fitting: the page writer's buffer that the current chunk's
    // payload is read into; it is fitted and put without a copy.
    ScanImageBuffer m_payload;
    CJpegPageFile m_pageFile;
    bool m_bFirstChunk = true;
    // Decided once per page, at its start: the page is fitted chunk by
    // chunk as it arrives (the job's choice while the page begins), and the
    // page is a back side of a manual duplex job.
    bool m_bPageOnTime = false;
    bool m_bPageBackSide = false;
    unsigned m_nReportWidth = 0;
    unsigned m_nDepth = 0;
    uint64_t m_nPageLines = 0;
};
