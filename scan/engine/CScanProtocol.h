// The standard scan message protocol as the standard engines speak it:
// request/reply exchanges over the engine's stream, the reads of device
// messages, the two status tables, the device lock with its retry, and the
// job's first-error bookkeeping.
//
// CScanEngine, the base of CTScanner and CTScanner_M, derives from this
// class; it owns the engine's stream.
// All results are the library's result codes (ResultCodes.h).
#pragma once

#include "ITStream.h"
#include "ScanProtocolTypes.h"

#include <atomic>
#include <cstdint>

class CScanProtocol {
public:
    // Lock request pacing.
    static constexpr unsigned int kLockRetryDelayMs = 1000;
    static constexpr uint64_t kLockRetryWindowMs = 3000;
    // Stream read time-outs set by the requests.
    static constexpr int kLockTimeoutSeconds = 30;
    static constexpr int kJobTimeoutSeconds = 90;
    // Lower bound of the cap on one message's payload.
    static constexpr uint64_t kMinPayloadCap = 64ull << 20;

    CScanProtocol();
    virtual ~CScanProtocol();

    CScanProtocol(const CScanProtocol&) = delete;
    CScanProtocol& operator=(const CScanProtocol&) = delete;

    // The stream is owned: SetStream deletes a previous one, the destructor
    // deletes the current one. ReleaseStream hands it back without deleting.
    // SetStream hands the protocol's clock to the stream.
    void SetStream(ITStream* stream);
    ITStream* ReleaseStream();
    ITStream* GetStream() const { return m_pStream; }

    // The clock of the lock retry (empty members: the system's), handed on
    // to the stream.
    void SetClock(const ScanClock& clock);

    // The job's recorded error. RecordError stores code only while none is
    // recorded and tells whether it did; SetLastError overwrites.
    bool RecordError(int code);
    void SetLastError(int code) { m_nLastError.store(code); }
    int GetLastError() const { return m_nLastError.load(); }

    // Status tables. MapReplyStatus: the Status of a reply header.
    // MapAbortStatus: the Status of e_AbortScanJob, 0 for "no mapping".
    static int MapReplyStatus(uint32_t status);
    static int MapAbortStatus(uint32_t status);
    // Applies an e_AbortScanJob status to the recorded error (overwriting
    // when the status maps; 15 when nothing is recorded afterwards) and
    // returns the recorded error.
    int ApplyAbortStatus(uint32_t status);

    // Exchanges (no stream: 1).
    int SetReadTimeout(int seconds);
    int SendData(void* buffer, unsigned int count);
    int RecieveData(void* buffer, unsigned int count);
    int CommandNoResponse(uint32_t message);
    int CommandResponse(uint32_t message);
    int CommandResponseGetParam(uint32_t message, void* buffer, unsigned int length);
    int CommandResponseReadBuf(uint32_t message, void* buffer, unsigned int length);
    // buffer holds the payload already in wire order.
    int CommandResponseWriteBuf(uint32_t message, void* buffer, unsigned int length);

    // Reads of device messages; nothing is recorded, the callers decide.
    int ReadScanHeaderPacket(SCAN_HEADER& header);
    int ReadScanJobSettings(SCAN_JOB_SETTINGS& settings);
    int ReadDataHeader(SCAN_DATA_HEADER& dataHeader);

    // Length checks of device messages. PayloadCap: the largest payload one
    // message may carry for a job whose pages hold pageBytes.
    // ImageDataPayload: the payload size of an e_ScanImageData header, or 3
    // when DataLength is below the data header or the payload above cap.
    // SkipPayload: reads and discards a message's payload (3 above cap).
    static uint64_t PayloadCap(uint64_t pageBytes);
    static int ImageDataPayload(const SCAN_HEADER& header, uint64_t cap, uint32_t* payload);
    int SkipPayload(uint32_t length, uint64_t cap);

    // Requests.
    int cmdLockScanner();
    virtual int cmdUnlockScanner();
    int cmdGetScannerStatus() const { return m_cLockState.load() != 0 ? 1 : 0; }
    int cmdSetScanDefaultSetting();
    int cmdGetScanSetting(SCAN_JOB_SETTINGS* settings);
    // Sends a host-order settings block with e_SetScanJobSettings.
    int SendScanJobSettings(const SCAN_JOB_SETTINGS& settings);
    int cmdGetADFPaperStatus(unsigned int* status);
    // e_StartScanJob, then the job's read time-out of 90 seconds.
    int SendStartScanJob();

    // 0 not locked by this engine, 1 locked, 2 an unlock failed with no
    // connection.
    unsigned char GetLockState() const { return m_cLockState.load(); }
    void SetLockState(unsigned char state) { m_cLockState.store(state); }

protected:
    ITStream* m_pStream = nullptr;
    std::atomic<int> m_nLastError{0};
    std::atomic<unsigned char> m_cLockState{0};

private:
    int Exchange(const char* who, uint32_t message, void* headerCopy, unsigned int copyLength);

    ScanClock m_clock;
};
