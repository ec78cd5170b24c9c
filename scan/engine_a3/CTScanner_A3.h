// The engine of the A3 devices (platform types 11, 13, 14, 15, 17 and 20).
// It speaks the A3 scan message protocol (CScanProtocolA3) over a USB or TCP
// stream. This part holds the engine's life: opening and closing a device
// with its in-use marker file under /tmp, locking and unlocking the device
// with the eight-second pause every A3 lock keeps after the last unlock of
// any A3 engine of the process, the scan parameters, and the device-setting
// operations.
#pragma once

#include "A3ModelTraits.h"
#include "CScanCallback.h"
#include "CScanProtocolA3.h"
#include "IScanner.h"
#include "ScanImageBuffer.h"
#include "ScanProtocolTypesA3.h"
#include "ScanTimingA3.h"

#include "CDataPoolFile.h"
#include "CImageEffect.h"
#include "CPageReader.h"
#include "CPageWriter.h"
#include "ImageInfo.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// Wall-clock time (seconds) of the last unlock request of any A3 engine.
extern std::atomic<int64_t> gA3UnlockTick;

class CTScanner_A3 : public IScanner, public CScanProtocolA3 {
public:
    // Engine states.
    enum State { A3_State_Open = 0, A3_State_Start = 1, A3_State_Stop = 4, A3_State_Closed = 5 };

    // Pause between an unlock and the next lock, and the marker wait.
    static constexpr int64_t kUnlockPauseSeconds = 8;
    static constexpr unsigned int kStepMs = 100;
    static constexpr unsigned int kMarkerWaitMs = 2000;
    static constexpr int kLockTimeoutSeconds = 45;
    static constexpr int kUnlockTimeoutSeconds = 30;

    // Creates the stream for a device (tests); usb tells the connection.
    using StreamFactory = std::function<ITStream*(bool usb)>;

    CTScanner_A3();
    ~CTScanner_A3() override;

    // Test seams.
    void SetTiming(const ScanTimingA3& timing);
    void SetStreamFactory(StreamFactory factory) { m_streamFactory = std::move(factory); }

    int Open(tagDevice* dev) override;
    int Close() override;
    int LockScanner() override;
    int UnlockScanner() override;
    int SetScanParameter(int resX, int resY, int colorMode, unsigned startX, unsigned startY, unsigned endX,
                         unsigned endY, int, int scanSrc) override;
    int GetScanParameter(unsigned* pixelsPerLine, unsigned* totalLines) override;
    int SetScanParameter(tagScanParameter* param) override;
    int GetScanParameter(tagScanParameter* param) override;
    int GetDeviceAbility(tagScannerAbility* ability) override;
    int StartScan() override;
    int AbortScan() override;
    int ReadScanData(unsigned char* buffer, int size, unsigned* read) override;
    int CancelScan() override;
    int GetNextPushStatus() override;
    int GetADFStatus() override;
    int ResetTimeOut() override;
    int LapControl(unsigned char on) override;
    int SetSerialNumber(unsigned char* serial, unsigned short length) override;
    int GetSerialNumber(unsigned char* serial, unsigned short length) override;
    int SetSleepMode(unsigned short a, unsigned short b, unsigned short c) override;
    int GetSleepMode(unsigned short* a, unsigned short* b, unsigned short* c) override;
    int SetLanguage(unsigned int language) override;
    int GetLanguage(unsigned int* language) override;
    int CheckVersion(unsigned int* version) override;
    int GetFWVersion(unsigned char* version, unsigned short length) override;
    int SetPIDVID(unsigned short first, unsigned short second) override;
    int GetPIDVID(unsigned short* first, unsigned short* second) override;
    int SetOemName(unsigned char* name, unsigned short length) override;
    int GetOemName(unsigned char* name, unsigned short length) override;
    int GetDeviceInfo(unsigned int* first, unsigned int* second) override;
    int SetTime(unsigned short year, unsigned char month, unsigned char day, unsigned char hour, unsigned char minute,
                unsigned char second) override;
    int GetTime(unsigned short* year, unsigned char* month, unsigned char* day, unsigned char* hour,
                unsigned char* minute, unsigned char* second) override;
    int SendData(void* data, unsigned int length) override;
    int RecieveData(void* data, unsigned int length) override;
    int SetScanCallBackFun(pScanCallBackFun fun, void* user) override;
    int SetJpegtoolPath(const char* path) override;

    // Lock and unlock requests.
    int cmdLockScanner();
    int cmdUnlockScanner();
    int cmdGetScannerStatus() const;
    int cmdResetXmitBuffers();

    // Scan job (scan thread and data-adjust thread bodies, device commands).
    int Scan();
    int DataAdj();
    int cmdStartScan();
    int cmdReadImageData(SCAN_DATA_HEADER_A3& header);
    int cmdGetScanSetting(SCAN_JOB_SETTINGS_A3* settings);
    int cmdSetScanSetting(SCAN_JOB_SETTINGS_A3* settings);
    int cmdSetScanDefaultSetting();
    int cmdEndScanJob();
    // The paper query: first form, and the second form that sends a source.
    int cmdGetADFPaperStatus(unsigned int* status);
    int cmdGetADFPaperStatus(unsigned int* status, unsigned int source);
    int Dev_GetADFStatus();
    virtual int GetCurScanLineNum(unsigned* line, unsigned* type);
    virtual int GetCurTransferSize(int*, int*);
    static const char* GetTempDir();
    // Decodes a JPEG page file into the page buffer; height in: lines to
    // decode (0 all). nullptr on failure (the job's error is recorded).
    unsigned char* JpegToRawData(const char* path, int& width, int& height, int& components);
    // Fits the page in the page buffer to the frame the front end asked for
    // and puts it into the application-side pool. side: 0 none yet, 1
    // flatbed, 2 ADF front, 3 ADF back.
    void FitData(uint64_t length, int side);
    void FitDataScale(uint64_t length);
    // The rotation of a page, in degrees (0, 90, 180, 270).
    int RotationFor(int side) const;
    // Whether the page being fitted is a back side of a manual duplex job.
    bool SecondPassPage() const;

    // The in-use marker path for a device record.
    static std::string BuildInUsePath(const tagDevice& dev);

    // Read-only views for tests and diagnostics.
    int GetState() const { return m_state.load(); }
    unsigned char GetLockState() const { return m_nLockState.load(); }
    const std::string& GetInUsePath() const { return m_strDeviceInUse; }
    bool IsCardScanModel() const { return m_bCardScanModel; }
    bool IsLongFlatbedModel() const { return m_bLongFlatbedModel; }
    const SCAN_JOB_SETTINGS_A3& GetJobSettings() const { return m_settings; }
    const AdjustParameter& GetAdjustParam() const { return m_AdjustParam; }
    unsigned GetInWidth() const { return m_inWidth; }
    unsigned GetInLength() const { return m_inLength; }
    unsigned GetOutWidth() const { return m_outWidth; }
    unsigned GetOutLength() const { return m_outLenght; }
    int64_t GetLineBytesIn() const { return m_iLineBytesIn; }
    int64_t GetLineBytesOut() const { return m_iLineBytesOut; }
    int GetBitsPerPixel() const { return m_nBitsPerPixel; }
    bool IsImageScale() const { return m_bImageScale; }
    int GetResMFP() const { return m_nResMFP; }
    bool IsManualDuplex() const { return m_bManualDuplex; }
    bool IsPushCustomSize() const { return m_bPushCustomSize; }
    bool IsParamSet() const { return m_bParamSet; }
    bool IsParamReady() const { return m_bParamReady; }
    uint64_t GetAppPoolSize() const { return m_nAppPoolSize; }
    uint64_t GetDevicePoolSize() const { return m_nDevicePoolSize; }
    uint64_t GetImageBufferSize() const { return m_nImageBufferSize; }
    unsigned GetPageNum() const { return m_PageNum.load(); }
    unsigned GetReadPages() const { return m_ReadPages.load(); }
    unsigned GetScanPages() const { return m_nScanPages.load(); }
    int GetScanSource() const { return m_nScanSrc; }
    unsigned GetADFPaper() const { return m_nADFStatus.load(); }
    bool IsScanThreadRunning() const { return m_bScanRunning.load(); }
    // The start's own exchanges (lock, source probe) count as the job's.
    bool ScanRunning() const override { return m_bLockingInStartScan.load() || m_bScanRunning.load(); }

    // Test hooks for the lock phase of a job (StartScan's probe) and cancel.
    void SetLockingInStartScan(bool on) { m_bLockingInStartScan.store(on); }
    void SetCancel(bool on) { m_bCancel.store(on); }

protected:
    void Pause(unsigned int ms) const { m_timing.clock.sleep(ms); }
    int64_t WallClock() const { return m_timing.clock.wallSeconds(); }
    uint64_t Now() const { return m_timing.clock.tickMs(); }

private:
    ITStream* CreateStream(bool usb);
    // Marks the model groups of the device handed to Open.
    void ApplyModelGroups(const tagDevice& dev);
    void FreeBuffers();
    void JoinThreads();
    // Device settings: a text of 1 to 16 bytes sent, a reply of size bytes
    // (at most 16) copied in part, a 32-bit reading.
    int SendText(SCAN_MESSAGE_TYPE_A3 message, const unsigned char* text, unsigned short length);
    int ReadText(SCAN_MESSAGE_TYPE_A3 message, unsigned size, unsigned char* text, unsigned short length);
    int ReadWord(SCAN_MESSAGE_TYPE_A3 message, unsigned int* value);
    // Scan-parameter steps.
    void ComputeWindow(const tagScanParameter& p, int r);
    void ComputeMediaType(const tagScanParameter& p, int r);
    void SizePools(const tagScanParameter& p, int r);
    int AllocateImageBuffer(const tagScanParameter& p);
    // Scan-job steps.
    int ProbeAutomaticSource();
    void FillJobBlock(SCAN_JOB_SETTINGS_A3& block);
    int ReadDeviceJobBlock(SCAN_JOB_SETTINGS_A3& block);
    void CancelCheck(bool waiting);
    // Sends the cancel request once per job, from whichever thread comes first.
    void SendCancelOnce(const char* log);
    void DrainAfterCancel();
    // Close of a handle whose job still runs: the job is cancelled as the
    // front end's cancel would; when its scan thread has not ended within
    // the close wait, the connection is ended.
    void StopRunningJob();
    // Ends the connection to a device that goes on after its job was
    // stopped: the stream's reads and writes fail from now on, so the job's
    // threads end; no unlock can reach the device any more (the lock state
    // says so), and the next open finds the device as its lock rules leave
    // it.
    void EndConnection();
    void BeginPage(bool& pageOpen);
    void EndDuplexWait();
    int PutDevice(const void* data, uint32_t length);
    // A data-path failure (13, 14, 21): recorded over a cancel (not over a
    // refusal of device data) and kept for the rest of the job; the job is
    // cancelled.
    void DataPathFailure(int code);
    // Device data that cannot be laid into a page (3): the code is kept for
    // the rest of the job, the scan thread cancels and drains the device's
    // job at its next pass, and, as after an error of the device, the pages
    // whose end came before are still delivered before the code.
    void RefuseDeviceData(int code);
    // Whether the job's answer is settled by a data-path failure or a
    // refusal of device data (later errors and clean chunks keep it).
    bool JobAnswerKept() const { return m_bDataPathFailed.load() || m_bDataRefused.load(); }
    // The scan thread's check of one chunk against the job and its page:
    // raw lines as the data path reads them (whole lines of the chunk's
    // width, at the job's bytes a pixel once laid into the page) and the
    // data type and line width of the page's first chunk. False (logged)
    // when the chunk cannot be laid into the page.
    bool ChunkFitsThePage(const SCAN_DATA_HEADER_A3& h, uint32_t payload);
    // Keeps the answer of a job being stopped over a failed read.
    void RecordReadFailure(int code) override;
    // Whether a failed chunk ends the message loop at once (false after a
    // failure of the data path: the next pass cancels and drains).
    bool StopsTheJobNow() const;
    // Whether a job's threads still run (after a cancel they go on for a
    // while: the drain, the page being fitted); the job's parameters and
    // its connection are theirs until then.
    bool JobThreadsRunning() const { return m_bScanRunning.load() || m_bDataAdjRunning.load(); }
    // True (logged) when the device-setting operations must not use the
    // connection: a job runs.
    bool SettingsRefused() const;
    // An application-side pool size for a scale rate above 100.
    static uint64_t ScaledPoolSize(uint64_t size, int rate);
    // The stream's read time-out, set while the caller may write a cancel.
    void SetJobReadTimeout(int seconds);
    void NotifyDevicePool();
    void NotifyAppPool();
    void WaitDevicePool();
    void WaitAppPool();
    // Data path steps.
    int JobComponents() const;
    uint64_t DecodedLimit() const;
    // A page the decoder could not produce: records the error and cancels.
    void DecoderFailed();
    void PutPage(const unsigned char* page, uint64_t bytes);
    // Logs the first and last two bytes of a JPEG page file (a JPEG starts
    // with FF D8 and ends with FF D9); false (21 recorded) when the file
    // cannot be opened.
    bool LogJpegEnds(const char* path, const char* prefix);
    // True when fitting leaves a page of the frame's size as it is (no turn,
    // crop, scaling, erase, background or tone step).
    bool FitsUnchanged(int side) const;
    // The description of a fitted page.
    TagPageInfo OutputPageInfo(const ImageInfo& img, bool backSide) const;
    // Decodes a JPEG page that FitsUnchanged straight into the
    // application-side pool, strip by strip. Declined: the decoded page is
    // not of the frame's size (nothing was put); Failed: the job's error is
    // recorded.
    enum class StraightPage { Done, Declined, Failed };
    StraightPage PutDecodedPage(const char* path);
    // Waits until the straight pages' writer has stored everything it was
    // given and removes it.
    void SettleStraightWriter();
    // Puts the page straight when it may (no reported size, no external
    // tool, FitsUnchanged); false when it was not tried or was declined.
    bool StraightPageTried(const char* path, bool reported, int side, StraightPage& result);
    void ApplyEdgeErase(unsigned char* page, ImageInfo& img, int res, bool mapped);
    void ApplyBackground(unsigned char* page, ImageInfo& img);
    bool GrowImageBuffer(uint64_t bytes);
    void PutScaledStrips(unsigned char* page, uint32_t width, uint32_t height, uint32_t p, uint32_t outW, uint32_t outH,
                         bool adjustEachStrip, int outBits, bool backSide);

    ScanTimingA3 m_timing;
    StreamFactory m_streamFactory;

    // Connection and identity.
    bool m_bUSB = true;
    unsigned char m_nPlatformType = 0;
    char m_szOpenName[64] = {0};
    char m_szOpenAddr[256] = {0};
    char m_szModelName[64] = {0};
    char m_szDeviceAddr[256] = {0};
    uint16_t m_nVID = 0;
    uint16_t m_nPID = 0;
    bool m_bCardScanModel = false;
    bool m_bLongFlatbedModel = false;
    std::string m_strDeviceInUse;

    // State.
    const A3ModelTraits* m_traits = &A3Traits(0);
    std::atomic<int> m_state{A3_State_Closed};
    std::atomic<unsigned char> m_nLockState{0};
    std::atomic<bool> m_bCancel{false};
    std::atomic<bool> m_bCancelSent{false};
    std::atomic<bool> m_bCancelSentOK{false};
    std::atomic<bool> m_bJobActive{false};
    std::atomic<bool> m_bLockingInStartScan{false};

    // Job settings and geometry.
    tagScanParameter m_ScanParam{};
    SCAN_JOB_SETTINGS_A3 m_settings{};
    AdjustParameter m_AdjustParam{};
    bool m_bParamSet = false;
    bool m_bParamReady = false;
    int m_nColorMode = 0;
    int m_nResolution = 0;
    unsigned m_inWidth = 0;
    unsigned m_inLength = 0;
    unsigned m_outWidth = 0;
    unsigned m_outLenght = 0;
    int64_t m_iLineBytesIn = 0;
    int64_t m_iLineBytesOut = 0;
    int m_nBitsPerPixel = 0;
    uint64_t m_nInImageSize = 0;
    bool m_bImageScale = false;
    int m_nResMFP = 0;
    unsigned m_iWidthMFP = 0;
    unsigned m_iLengthMFP = 0;
    int m_nScanSrc = 0;
    bool m_bPushCustomSize = false;
    std::atomic<bool> m_bManualDuplex{false};
    std::atomic<bool> m_bSecondPass{false};
    // Pages the device had begun when its manual-duplex wait ended: the
    // pages after them are the second pass. The data-adjust thread may fit
    // the last front pages after the wait has ended, so it goes by the
    // device page it is fitting (m_nFitPage, its own) and not by the flag
    // alone.
    std::atomic<uint64_t> m_nFirstPassPages{UINT64_MAX};
    uint64_t m_nFitPage = 0;
    std::atomic<int> m_iMannalDuplexADFWaitState{0};
    uint64_t m_nAppPoolSize = 0;
    uint64_t m_nDevicePoolSize = 0;

    // Job progress and data.
    CDataPoolFile m_DataPoolToTwain;
    CDataPoolFile m_DataPoolFormMFP;
    std::thread m_hThread;
    std::thread m_hDataAdjThread;
    // The ids of the running scan and data-adjust threads, set by each
    // thread itself and cleared at its end: a handle is written by the
    // thread that starts the other one, and the scan thread may already run
    // the front end's callback (which may call Close) before StartScan has
    // stored its handle.
    std::atomic<std::thread::id> m_scanThreadId{};
    // The device sent its job's end: the scan thread only has the job's
    // closing exchanges left, which a Close waits for without a cancel.
    std::atomic<bool> m_bScanEndReceived{false};
    std::atomic<std::thread::id> m_dataAdjThreadId{};
    std::atomic<unsigned> m_nADFStatus{3};
    std::atomic<int> m_nPushStatus{0};
    std::atomic<unsigned> m_PageNum{0};
    std::atomic<unsigned> m_ReadPages{0};
    std::atomic<unsigned> m_nScanPages{0};
    std::atomic<int> m_nAppLineBytes{0};
    std::atomic<unsigned> m_nLastStartLine{0};
    std::atomic<unsigned> m_nLastDataType{0};
    unsigned m_nLastWidth = 0;
    // The data type (-1 before its first chunk) and line width of the first
    // chunk of the page the scan thread receives.
    int m_nPageChunkType = -1;
    unsigned m_nPageChunkWidth = 0;
    unsigned m_nLastBytesPerPixel = 0;
    unsigned m_ReadImageLength = 0;
    std::atomic<bool> m_bDataPathFailed{false};
    std::atomic<int> m_nDataPathError{0};  // the code of that failure (or refusal)
    std::atomic<bool> m_bDataRefused{false};
    uint64_t m_nPayloadCap = 0;  // the scan thread's, set at the job's start
    // The device frame of the accepted parameters (set with them, before
    // any job's threads start): the size limits of a job's data follow it,
    // never the size of the page before.
    unsigned m_nJobFrameWidth = 0;
    unsigned m_nJobFrameLength = 0;
    // The data-adjust thread may still deliver pages.
    std::atomic<bool> m_bDataAdjRunning{false};
    std::atomic<bool> m_bScanRunning{false};  // the scan thread has not ended yet
    // The scan thread has ended the device's job: no more data comes.
    std::atomic<bool> m_bDeviceJobEnded{false};
    int m_nGetCount = 0;
    int m_nNotReadyCount = 0;
    CPageReader::Gate m_readGate;  // one reader at a time
    // Held while the read time-out changes or the caller's thread writes
    // the cancel request beside the scan thread's reads.
    std::mutex m_streamMutex;
    // Pages fitted in a buffer of their own when they cannot be fitted in
    // place (kept across pages).
    ScanImageBuffer m_fitBuffer;
    // Strips of pages decoded straight into the application-side pool.
    ScanImageBuffer m_stripBuffer;
    // The writer of such pages. It stays from one such page to the next, so
    // that a page's last strips are stored while the next page is collected
    // and decoded; before the pool is used otherwise (a page of another
    // kind, the job's end) it finishes and goes (SettleStraightWriter).
    // Only the data-adjust thread uses it. m_PageNum counts the pages, not
    // its counter.
    std::unique_ptr<CPageWriter> m_straightWriter;
    std::atomic<unsigned> m_straightWriterPages{0};
    std::unique_ptr<unsigned char[]> m_pReadImageBuffer;
    uint64_t m_nReadImageBufferSize = 0;
    std::unique_ptr<unsigned char[]> m_pImageBuffer;
    uint64_t m_nImageBufferSize = 0;
    CScanCallback m_callback;  // the front end's scan callback
    CImageEffect m_ImageEffect;
    std::mutex m_toolMutex;
    bool m_bJpegTool = false;
    char m_szJpegToolPath[1024] = {0};
};
