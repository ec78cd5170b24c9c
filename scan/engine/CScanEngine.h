// The frame shared by the engines that speak the standard scan message
// protocol (CTScanner and CTScanner_M): the job frame (CScanJobFrame) on
// top of the protocol layer (CScanProtocol), plus what both engines do the
// same way: opening and closing the device's stream, the device lock, the
// job's preamble (lock, default settings, settings exchange, start) and
// end, the cancel request on the wire, reading image-data payloads into the
// engine's read buffer, and the ADF status query while no job runs.
#pragma once

#include "CJpegFileDecoder.h"
#include "CScanJobFrame.h"
#include "CScanProtocol.h"
#include "ScanChunkRecord.h"
#include "ScanImageBuffer.h"
#include "ScanProtocolTypes.h"

#include "CImageEffect.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

// Process-wide flags set at every job start by the standard engines.
extern std::atomic<bool> g_bTolva;
extern std::atomic<bool> g_bSelvoA3;
extern std::atomic<bool> g_bAutoDuplex;
extern std::atomic<bool> g_bTolvaAutoDuplex;
extern std::atomic<bool> g_bAutoDuplexSaveFile;

class CScanEngine : public CScanJobFrame, public CScanProtocol {
public:
    // Creates the stream for a device (tests); usb tells the connection.
    using StreamFactory = std::function<ITStream*(bool usb)>;

    CScanEngine();
    ~CScanEngine() override;

    void SetTiming(const ScanTiming& timing) override;
    void SetStreamFactory(StreamFactory factory) { m_streamFactory = std::move(factory); }

    // The job's error is the protocol layer's.
    bool RecordError(int code) override { return CScanProtocol::RecordError(code); }
    void SetLastError(int code) override { CScanProtocol::SetLastError(code); }
    int GetLastError() const override { return CScanProtocol::GetLastError(); }

    int SendData(void* data, unsigned int length) override;
    int RecieveData(void* data, unsigned int length) override;

    int Open(tagDevice* dev) override;
    int Close() override;
    int LockScanner() override;
    int UnlockScanner() override;
    int GetScanParameter(unsigned* pixelsPerLine, unsigned* totalLines) override;
    using CScanJobFrame::GetScanParameter;
    virtual int GetCurScanLineNum(unsigned* line, unsigned* type);
    virtual int GetCurTransferSize(int*, int*);

    // The scan thread's body: lock, default settings, settings exchange,
    // the job (cmdStartScan, the engine's message parser), unlock.
    int Scan() override;
    virtual int cmdStartScan() = 0;
    // The data-adjust thread's body: takes each chunk of the device-side
    // pool (OnChunk) and keeps the application-side pages in step (start,
    // end, job end).
    int DataAdj() override;

    // Device commands.
    // Sends the job settings (the engine's own steps before the send).
    virtual int cmdSetScanSetting(SCAN_JOB_SETTINGS* settings);
    static const char* GetTempDir();
    static int DevErrToAPPErr(int devErr);
    static void cmdSetResolution1200(bool on);

    // Read-only views for tests.
    const SCAN_JOB_SETTINGS& GetJobSettings() const { return m_settings; }
    unsigned GetOutWidth() const { return m_outWidth; }
    unsigned GetOutLength() const { return m_outLenght; }
    unsigned GetInLength() const { return m_inLength; }
    uint64_t GetLineBytesOut() const { return m_iLineBytesOut; }
    const AdjustParameter& GetAdjustParam() const { return m_AdjustParam; }

protected:
    int Dev_GetADFStatus() override;
    bool DeviceJobEnded() const override { return m_bDeviceJobEnded.load(); }

    // Called by Open after the stream is created and before it is opened
    // (engines that judge the device record add their steps here).
    virtual void OnStreamCreated(const tagDevice& dev);
    // Checks made right after the lock, before the job settings are
    // exchanged (the M family's feeder paper check). Not 0: the job's error
    // is recorded and the engine stopped; the device is unlocked and the job
    // ends.
    virtual int CheckBeforeJobSettings() { return 0; }
    // Merges the engine's settings into the block the device reported
    // (e_GetScanJobSettings) before they are sent back.
    virtual void MergeJobSettings(SCAN_JOB_SETTINGS& device);

    // Sends e_CancelScanJob once per job when the caller asked to cancel
    // (a failure of the data path or refused device data asks too); the
    // job's error becomes 16 unless the data path failed or the data was
    // refused.
    void CancelCheck();
    // Device data the engine cannot lay into a page (scan thread): the job
    // ends with 3. Nothing more of the device's job is stored and the
    // device is told to cancel at the next pass, but the job is not
    // stopped at once: the pages whose end the device sent before are
    // delivered first, as after an error of the device.
    void RefuseDeviceData(const char* why);
    // The job's error is final: a failure of the data path or refused
    // device data is not replaced by what the device answers later.
    bool ErrorIsFinal() const { return m_bDataPathFailed.load() || m_bDataRefused.load(); }
    // Once the pages of a job whose data was refused are delivered, the
    // job is stopped as a cancelled one is.
    void EndRefusedJob();
    // The device-side page's capacity in bytes (chunk records included):
    // the job's raw page in the device's layout with a record per line,
    // and on top the payload cap of one message, so that a valid page
    // compressed larger than the raw page is stored whole. Taken once at
    // the job's start.
    uint64_t DevicePageCapacity() const;
    // The job's raw page in the device's layout with a chunk record per
    // line.
    virtual uint64_t RawPageCapacity() const;
    // Sends e_CancelScanJob unless a cancel was already accepted in this job;
    // the recorded error is left alone. True when the device was told.
    bool SendCancel();
    // The closing thread's cancel: sent at once while the job's message
    // loop runs and the device has not sent its job's end, beside the scan
    // thread's reads (the device is told even when it is silent for long,
    // not only at its next message). False when the scan thread was writing
    // at that moment: the caller tries again.
    bool SendCancelNow();
    // The scan thread's message loop: from the sent start request to the
    // loop's end. Writes to the device in that time, and changes of the
    // read time-out, hold m_streamMutex.
    void BeginMessageLoop();
    void EndMessageLoop();
    // The device sent its job's end (e_EndJob).
    void NoteDeviceJobEnd();
    // The stream's read time-out, changed by the scan thread while the
    // closing thread may write.
    int SetJobReadTimeout(int seconds);
    // Clears the cancel and data-path flags of a new job.
    void ResetJobFlags();
    // True once the device has been told to cancel for longer than the
    // drain limit and still sends: the connection is then ended (once).
    bool DrainOver();
    // Ends the connection to a device that goes on after its job was
    // stopped: the stream's reads and writes fail from now on, so the job's
    // threads end; no unlock can reach the device any more (the lock state
    // says so), and the next open finds the device as its own lock rules
    // leave it.
    void EndConnection();
    // Close of a handle: its data path stops. A job still running on the
    // device is cancelled as the front end's cancel would, and the device
    // is told at once; when the scan thread has not ended within the close
    // wait (the device stays silent or goes on sending), the connection is
    // ended.
    void StopRunningJob();

    // Parser steps shared by the engines' message parsers.
    // The top of each pass: the cancel check, then the next message's
    // header (ReadMessageHeader). Not 0: the stream failed, the code is
    // recorded (a data-path failure stays the job's error); the loop ends.
    int NextMessage(SCAN_HEADER& header);
    virtual int ReadMessageHeader(SCAN_HEADER& header) { return ReadScanHeaderPacket(header); }
    // e_AbortScanJob: the job's result. The status is applied to the
    // recorded error unless the data path failed (its error stays).
    int HandleAbort(const SCAN_HEADER& header);
    // The messages both parsers take alike: e_ScanImageData (the engine's
    // cmdReadImageData), e_StartSheet, e_EndSheet and e_NewPage. False for
    // any other message; a failure sets result and end.
    bool HandleSharedMessage(SCAN_HEADER& header, int& result, bool& end);
    // One e_ScanImageData message; not 0 ends the parser.
    virtual int cmdReadImageData(SCAN_HEADER& header) = 0;
    // e_ScanImageData of a job whose data path failed: the payload is read
    // and dropped, so the stream stays in step while the device answers the
    // cancel. Not 0 when the stream failed.
    int DropImageData(uint32_t payload);
    // e_StartJob: reads the device's job settings (and drops any longer
    // payload) and starts the data-adjust thread. Not 0: the job ends.
    int HandleStartJob(const SCAN_HEADER& header, uint64_t cap);
    // e_StartPage: a new page in the device-side pool and its file name. A
    // flatbed job has one page: the device's further pages are dropped
    // (DroppingPage), so the job's outcome never depends on how far the
    // data-adjust thread has got.
    void HandleStartPage();
    // e_EndPage: the page is complete in the device-side pool.
    void HandleEndPage();
    // The current device page is dropped: its data is read and discarded.
    // After a failure of the data path every page is: the parser goes on
    // reading until the device answers the cancel, and stores nothing.
    bool DroppingPage() const { return m_bDropPage || m_bDataPathFailed.load() || m_bDataRefused.load(); }
    // A message the parser does not know: its payload is dropped.
    int HandleUnknown(const SCAN_HEADER& header, uint64_t cap);
    // e_ScanImageData: checks the length, reads the data header into dh and
    // gives the payload size; not 0 when the job must end.
    int ReadImageDataHeader(SCAN_HEADER& header, SCAN_DATA_HEADER& dh, uint32_t* payload);
    // Reads a payload into the engine's read buffer (at least minBuffer
    // bytes, grown to the payload's size) in pieces; not 0 when the stream
    // failed (the error is recorded). Without memory for the buffer the
    // data path fails and the payload is dropped (DroppingPage).
    int ReceivePayload(uint32_t payload, uint64_t minBuffer);
    // Puts a chunk record and payload bytes (none when payload is nullptr)
    // into the device-side pool. A chunk that would take the page past its
    // capacity is refused (3), never cut. A failed write is a data-path
    // failure: it is recorded and the job cancelled, and the parser goes on
    // (the device is told at the next pass).
    void PutChunk(const ScanChunkRecord& rec, const unsigned char* payload, uint32_t bytes);
    // A complete chunk clears an error of the transfer, but neither a
    // cancel nor a failure of the data path.
    void ChunkDone();

    // A failure of the data path on the data-adjust thread: the pages
    // already handed to the page writer reach the application-side pool
    // first, so the front end gets every page finished before the failure.
    void FailDataPath(int code);

    // Bytes per pixel of a decoded page: 3 for colour jobs, else 1.
    int JobComponents() const;
    // The largest decoded page accepted for this job.
    uint64_t DecodedLimit() const;
    // Decodes a page's JPEG file into out (libjpeg or the front end's
    // tool). A page that cannot be decoded ends the job with an error.
    unsigned char* DecodeJpegPage(const char* path, ScanImageBuffer& out, int& width, int& height, int& components);

    // Data-adjust hooks (data-adjust thread). OnChunk gets each chunk of the
    // current page: its record, the payload bytes read (data, n; none at a
    // bare page end) and whether the page is complete with it. pageNo
    // counts this thread's pages of the job from 1. False ends the thread's
    // main loop (the job failed or was cancelled).
    virtual bool OnChunk(const ScanChunkRecord& rec, unsigned char* data, unsigned n, bool pageEnd,
                         unsigned pageNo) = 0;
    // A new page begins on the data-adjust thread (before its first chunk
    // is taken): pageNo as for OnChunk, devicePage the device-side pool's
    // page it is made from (counted from 0 in the job).
    virtual void OnPageStart(unsigned /*pageNo*/, uint64_t /*devicePage*/) {}
    // A device page ended without any image data: the front end gets the
    // page with its description and no lines. False ends the main loop.
    virtual bool OnEmptyPage(unsigned pageNo);
    // The description of a page without image data.
    TagPageInfo EmptyPageInfo() const;
    // The thread ends: drop what an unfinished page left behind.
    virtual void OnDataAdjEnd() {}
    // Where the payload of the chunk rec is read: a buffer of at least
    // rec.PayloadBytes that the engine keeps (it hands the data on without
    // a copy), or nullptr for the thread's own buffer.
    virtual unsigned char* PayloadBuffer(const ScanChunkRecord&) { return nullptr; }

    // The image-operation values of a parameter block (brightness,
    // contrast, colour curve, gamma, descreen, fade, negative, threshold).
    void SetAdjustFromParameters(const tagScanParameter* p);

    // Parameter steps shared by the engines' SetScanParameter.
    // A job has started on this open: its threads read the settings until
    // Close, also after a cancel, so they are not changed any more.
    bool JobStarted() const;
    // The first steps of the block form: the log lines, the silent refusal
    // while a job runs (0) and the refusal of zero sizes (4). False when the
    // block goes no further; result then holds the answer.
    bool BeginParameterBlock(const tagScanParameter* p, int& result);
    // The block's own corrections: ScanDataType 0, edge-erase widths
    // clamped, Denoise dropped for colour and for grey without a threshold,
    // the ID-card size only on the flatbed and without deskew.
    static void CorrectParameterBlock(tagScanParameter* p);
    // Line bytes in and out and bits per pixel of a colour mode.
    static void LineSizes(int colorMode, uint64_t inWidth, uint64_t outWidth, uint64_t& lineIn, uint64_t& lineOut,
                          int& bits);
    // The job's scan window in 1/100 inch: the top-left corner from the
    // start in pixels at res, the size from inWidth x inLength at
    // deviceRes; edges kept inside right x bottom limits, a window narrower
    // or lower than 10 widened within the widening limits.
    struct WindowLimits {
        int64_t right, bottom;            // clipping
        int64_t widenRight, widenBottom;  // widening
    };
    void SetScanWindow(unsigned startX, unsigned startY, unsigned res, unsigned deviceRes, const WindowLimits& limits);
    // The ability block's values common to the family (sizes, resolution,
    // the fixed ability bytes) and the platform type.
    void FillAbilityDefaults(tagScannerAbility* a) const;

    // The chunk record of an e_ScanImageData message's data header.
    ScanChunkRecord MakeChunkRecord(const SCAN_DATA_HEADER& dh, uint32_t payload) const;

    StreamFactory m_streamFactory;

    // Page buffers of the data-adjust thread, kept across pages, and its
    // page writer while the thread runs (nullptr otherwise).
    ScanImageBuffer m_decodeBuffer;
    ScanImageBuffer m_fitBuffer;
    class CPageWriter* m_pageWriter = nullptr;

    unsigned char m_cPlatformType = 0;
    bool m_bUSB = true;
    std::string m_strPageFile;
    bool m_bDropPage = false;  // scan thread only
    // The job's device data was refused (RefuseDeviceData).
    std::atomic<bool> m_bDataRefused{false};
    // The device-side page's capacity for this job and the bytes stored
    // in the current page (scan thread).
    uint64_t m_nDevPageCapacity = 0;
    uint64_t m_nDevPageStored = 0;
    // The device's job is over: set when the device sends its job's end
    // (the scan thread then only has the job's closing exchanges left,
    // which a Close waits for without a cancel) and when the scan thread
    // has ended the device-side pool's job.
    std::atomic<bool> m_bDeviceJobEnded{false};
    // The scan thread is in its message loop (BeginMessageLoop).
    std::atomic<bool> m_bMessageLoop{false};
    // Held by every write to the device and every change of the read
    // time-out while the message loop runs: the closing thread writes the
    // cancel beside the scan thread.
    std::mutex m_streamMutex;
    // When the device was told to cancel (the engine's clock).
    std::atomic<uint64_t> m_cancelSentAtMs{0};
    std::atomic<bool> m_bConnectionEnding{false};  // EndConnection has begun
    std::atomic<bool> m_bConnectionEnded{false};   // and the stream is cut
    std::atomic<int> m_nPageFileNo{0};
    std::atomic<unsigned> m_nLastLineOffset{0};
    std::atomic<unsigned> m_nLastDataType{0};

    // Job geometry (device side "in", front-end side "out").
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

    std::unique_ptr<unsigned char[]> m_pReadImageBuffer;
    uint64_t m_nReadImageBufferSize = 0;

    CImageEffect m_ImageEffect;
    AdjustParameter m_AdjustParam{};
    SCAN_JOB_SETTINGS m_settings{};

private:
    ITStream* CreateStream(bool usb);
    // SendCancel with m_streamMutex held.
    bool SendCancelLocked();
};
