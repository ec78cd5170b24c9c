// The A3 scan message protocol as the A3 engine speaks it: the guarded
// transfers that stop all traffic after a connection error, the
// request/reply exchanges with their checks, the data-header read, the
// device status table and the resolution index.
//
// CTScanner_A3 derives from this class; it owns the engine's stream. All
// results are the library's result codes (ResultCodes.h).
#pragma once

#include "ITStream.h"
#include "ScanProtocolTypesA3.h"

#include <atomic>
#include <cstdint>

class CScanProtocolA3 {
public:
    // Reply payload the fixed reply buffer of CommandResponseReadBuf takes;
    // a larger request gets a buffer of its own size.
    static constexpr unsigned int kReplyBufferSize = 2048;
    // Lower bound of the cap on one data message's payload.
    static constexpr uint64_t kMinPayloadCap = 64ull << 20;
    // Reply bytes beyond what a request expects that are read and dropped
    // to keep the stream in step; a longer reply closes the connection.
    static constexpr uint32_t kMaxDiscard = 1u << 20;
    // Read time-out (seconds) while dropping the rest of a reply that is
    // out of step, and the streams' own read time-out before any is set.
    static constexpr int kDiscardTimeoutSeconds = 1;
    static constexpr int kStreamDefaultTimeoutSeconds = 120;

    CScanProtocolA3() = default;
    virtual ~CScanProtocolA3();

    CScanProtocolA3(const CScanProtocolA3&) = delete;
    CScanProtocolA3& operator=(const CScanProtocolA3&) = delete;

    // The stream is owned: SetStream deletes a previous one, the destructor
    // deletes the current one. ReleaseStream hands it back without deleting.
    // SetStream hands the protocol's clock to the stream.
    void SetStream(ITStream* stream);
    // The engine's clock (empty members: the system's), handed on to the
    // stream.
    void SetClock(const ScanClock& clock);
    ITStream* ReleaseStream();
    ITStream* GetStream() const { return m_pStream; }

    // The job's recorded error. RecordError stores code only while none is
    // recorded and tells whether it did; SetLastError overwrites.
    bool RecordError(int code);
    void SetLastError(int code) { m_nLastError.store(code); }
    int GetLastError() const { return m_nLastError.load(); }
    int GetReadTimeout() const { return m_nReadTimeout; }

    // Whether a transfer on the current stream has failed (or the
    // connection was closed because a reply left it out of step): the
    // stream can no longer be trusted to be in step with the device. A 1 or
    // 2 that came as a device's answer in a well-formed reply does not set
    // it.
    bool TransferFailed() const { return m_bTransferFailed.load(); }

    // Guarded transfers: no stream 1; a recorded 1 or 2 is returned without
    // any transfer (unless the guard is lifted); else the stream's
    // exact-length result.
    int Read(void* buffer, unsigned int length);
    int Write(void* buffer, unsigned int length);
    // Raw transfers of the lld_cmd_ calls, with the same guard.
    int SendData(void* buffer, unsigned int length);
    int RecieveData(void* buffer, unsigned int length);
    // Passes a new read time-out to the stream; a repeated value does not.
    int SetReadTimeout(int seconds);

    // Exchanges.
    int CommandNoResponse(SCAN_MESSAGE_TYPE_A3 message);
    int CommandResponse(SCAN_MESSAGE_TYPE_A3 message);
    int CommandResponseReadBuf(SCAN_MESSAGE_TYPE_A3 message, void* out, unsigned int length);
    // data holds the payload already in wire order.
    int CommandResponseWriteBuf(SCAN_MESSAGE_TYPE_A3 message, void* data, unsigned int length);
    int CommandResponseGetParam(SCAN_MESSAGE_TYPE_A3 message, void* out, unsigned int length);

    // Reads of device messages. ReadDataHeader reads the 12-byte header and
    // the 20-byte body of a data message in one read, whatever DataLength
    // says (below 20 there is no payload); a wrong cookie or direction is 3.
    int ReadDataHeader(SCAN_DATA_HEADER_A3& header);
    int ReadScanHeaderPacket(SCAN_HEADER_A3& header);
    int ReadScanJobSettings(SCAN_JOB_SETTINGS_A3& settings);
    // The wire bytes of the last data header read (the abort reason of a
    // platform type 14 device is read from them).
    const uint8_t* LastDataHeaderWire() const { return m_lastDataHeader; }

    // Payload checks of data messages. PayloadCap: the largest payload one
    // message may carry for a job whose pages hold pageBytes.
    // DataPayload: the payload size behind a data header (0 when DataLength
    // is 20 or less), or 3 when it is above cap.
    static uint64_t PayloadCap(uint64_t pageBytes);
    static int DataPayload(const SCAN_DATA_HEADER_A3& header, uint64_t cap, uint32_t* payload);

    // Tables.
    static int DevStatusToLLDErr(unsigned short status);
    static unsigned char MapDPI2Index(int dpi);
    static int MapIndex2DPI(unsigned char index);

protected:
    ITStream* m_pStream = nullptr;
    ScanClock m_clock;
    std::atomic<int> m_nLastError{0};
    int m_nReadTimeout = 0;
    std::atomic<bool> m_bTransferFailed{false};
    // Set around an exchange that must reach the device although a 1 or 2
    // is recorded (the unlock of a device whose reply said so).
    std::atomic<bool> m_bGuardLifted{false};

protected:
    // Reads one reply: its 12-byte header first, then the payload the header
    // announces, of which at most expected bytes go to payload (*got tells
    // how many). A reply with more payload than expected counts with its
    // first expected bytes, and the rest is read and dropped. A reply with a
    // wrong cookie or direction is 3, as is one whose rest is too long to
    // read or never comes; its remaining bytes are read and dropped (or the
    // connection is closed) so that the next exchange starts in step. A
    // transfer failure gives the stream's code. who prefixes the log lines.
    int ReadReply(const char* who, bool acceptZeroDirection, SCAN_HEADER_A3& reply, uint8_t* payload, uint32_t expected,
                  uint32_t* got);
    // Reads and drops length bytes of the current reply.
    int Discard(uint64_t length);
    // Reads and drops whatever the device still sends until one second of
    // silence (bounded): the stream is out of step.
    void DiscardUntilSilent();
    // Closes the connection: nothing more can be exchanged on it.
    void CloseConnection(const char* why);
    // A message header or block that could not be read: its failure
    // replaces the recorded error (the connection's state is what counts
    // now). An engine keeps an answer that must stay the job's.
    virtual void RecordReadFailure(int code) { m_nLastError.store(code); }

private:
    // Checks a reply header's cookie and direction (acceptZeroDirection:
    // direction 0 passes as well); logs the mismatches with the prefix who.
    static bool ReplyHeaderOk(const char* who, const SCAN_HEADER_A3& reply, bool acceptZeroDirection);

    uint8_t m_lastDataHeader[SCAN_DATA_HEADER_A3_SIZE] = {0};
};
