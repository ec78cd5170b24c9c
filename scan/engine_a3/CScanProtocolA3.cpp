/*
 * Exchanges messages with an A3 scanner over one owned stream: commands with and without a reply,
 * and the data messages of a scan. Headers are converted between wire and host form, and a reply's
 * cookie and direction are checked before its length is used. A command reply that breaks the
 * format is drained, or the connection is closed, so that leftover bytes are not read as the next
 * reply. The first error is kept in m_nLastError; while that is a connection error, Read and Write
 * refuse traffic unless the guard is lifted.
 */
#include "CScanProtocolA3.h"

#include "ResultCodes.h"
#include "ScanLog.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

// ERROR_DeviceFail counts too, so a device status without a mapping of its own, once recorded,
// stops traffic just as a lost connection does.
bool IsConnectionError(int code)
{
    return code == ERROR_NoConnet || code == ERROR_DeviceFail;
}

}  // namespace

CScanProtocolA3::~CScanProtocolA3()
{
    delete m_pStream;
}

// Takes ownership of stream and deletes the one it replaces. Setting the same pointer again must
// not delete it, hence the comparison. Null is allowed and leaves the protocol without a stream.
void CScanProtocolA3::SetStream(ITStream* stream)
{
    if (stream != m_pStream)
        delete m_pStream;
    m_pStream = stream;
    m_bTransferFailed.store(false);
    if (m_pStream != nullptr)
        m_pStream->SetClock(m_clock);
}

// The clock is kept as well as passed on, so that a stream set later gets the same one from
// SetStream.
void CScanProtocolA3::SetClock(const ScanClock& clock)
{
    m_clock = clock.Filled();
    if (m_pStream != nullptr)
        m_pStream->SetClock(m_clock);
}

// Hands ownership to the caller: the member is cleared so that neither the destructor nor a later
// SetStream deletes the stream.
ITStream* CScanProtocolA3::ReleaseStream()
{
    ITStream* s = m_pStream;
    m_pStream = nullptr;
    return s;
}

// Stores code only while m_nLastError is still ERROR_None, in one atomic step, so two threads
// cannot both record. Returns true when code was stored. With ERROR_BadResponse already there, a
// later ERROR_DeviceFail returns false and changes nothing.
bool CScanProtocolA3::RecordError(int code)
{
    if (code == ERROR_None)
        return false;
    int expected = ERROR_None;
    return m_nLastError.compare_exchange_strong(expected, code);
}

// A failed transfer sets m_bTransferFailed but does not touch m_nLastError; the command methods
// record it themselves once they know the final result.
int CScanProtocolA3::Read(void* buffer, unsigned int length)
{
    if (m_pStream == nullptr)
        return ERROR_NoConnet;
    int last = m_nLastError.load();
    if (IsConnectionError(last) && !m_bGuardLifted.load()) {
        scani_debug_msg(" CTScanner_A3::Read: fail with lasterror= %d, and return\n", last);
        return last;
    }
    const int ret = static_cast<int>(m_pStream->Read(static_cast<char*>(buffer), length));
    if (ret != ERROR_None)
        m_bTransferFailed.store(true);
    return ret;
}

// Same guard and failure flag as in Read: when the guard holds, the caller gets the stored error
// back and nothing is sent.
int CScanProtocolA3::Write(void* buffer, unsigned int length)
{
    if (m_pStream == nullptr)
        return ERROR_NoConnet;
    int last = m_nLastError.load();
    if (IsConnectionError(last) && !m_bGuardLifted.load()) {
        scani_debug_msg(" CTScanner_A3::write: fail with lasterror= %d, and return\n", last);
        return last;
    }
    const int ret = static_cast<int>(m_pStream->Write(static_cast<char*>(buffer), length));
    if (ret != ERROR_None)
        m_bTransferFailed.store(true);
    return ret;
}

int CScanProtocolA3::SendData(void* buffer, unsigned int length)
{
    return Write(buffer, length);
}

int CScanProtocolA3::RecieveData(void* buffer, unsigned int length)
{
    return Read(buffer, length);
}

// An unchanged value is not passed to the stream again. DiscardUntilSilent also relies on
// m_nReadTimeout to know what to restore.
int CScanProtocolA3::SetReadTimeout(int seconds)
{
    if (m_pStream == nullptr)
        return ERROR_NoConnet;
    if (seconds == m_nReadTimeout)
        return ERROR_None;
    m_nReadTimeout = seconds;
    return static_cast<int>(m_pStream->SetMFPTimeOut(seconds));
}

// Both fields are checked even when the first is wrong, so that the log shows each mismatch.
bool CScanProtocolA3::ReplyHeaderOk(const char* who, const SCAN_HEADER_A3& reply, bool acceptZeroDirection)
{
    bool ok = true;
    if (reply.Cookie != SCAN_COOKIE_A3) {
        scani_debug_msg("%s: return Cookie [0x%x] not equal to org Cookie [0x%x]\n", who, reply.Cookie, SCAN_COOKIE_A3);
        ok = false;
    }
    // A reply that still carries the request direction passes only if the caller allows it, which
    // CommandResponseReadBuf does for e_A3_GetScanJobSettings alone.
    bool directionOk = reply.Direction == SCAN_DIRECTION_REPLY_A3 ||
                       (acceptZeroDirection && reply.Direction == SCAN_DIRECTION_REQUEST_A3);
    if (!directionOk) {
        scani_debug_msg("%s: return Direction [0x%x] not equal to org Direction [0x80]\n", who, reply.Direction);
        ok = false;
    }
    return ok;
}

// Sends a bare header and waits for no reply. It uses the stream directly instead of Write, so the
// message goes out even while a recorded connection error blocks other traffic. A failed write is
// returned as ERROR_DeviceFail but not recorded as the last error.
int CScanProtocolA3::CommandNoResponse(SCAN_MESSAGE_TYPE_A3 message)
{
    scani_debug_msg(" CTScanner_A3::CommandNoResponse: message %d\n", message);
    if (m_pStream == nullptr) {
        scani_debug_msg("CommandNoResponse: No open device\n");
        return ERROR_NoConnet;
    }
    SCAN_HEADER_A3 header;
    initScanHeader(&header, message);
    uint8_t wire[SCAN_HEADER_A3_SIZE];
    ScanHeaderTon(header, wire);
    if (m_pStream->Write(reinterpret_cast<char*>(wire), SCAN_HEADER_A3_SIZE) != 0) {
        scani_debug_msg("CommandNoResponse:IO Write Error...\n");
        m_bTransferFailed.store(true);
        return ERROR_DeviceFail;
    }
    return ERROR_None;
}

// Drops exactly length bytes in pieces of at most 4096: 10000 bytes go as 4096, 4096 and 1808. The
// first read error ends it with the rest unread.
int CScanProtocolA3::Discard(uint64_t length)
{
    uint8_t sink[4096];
    while (length > 0) {
        const unsigned n = static_cast<unsigned>(std::min<uint64_t>(length, sizeof(sink)));
        int ret = Read(sink, n);
        if (ret != ERROR_None)
            return ret;
        length -= n;
    }
    return ERROR_None;
}

// Used when a reply's header is wrong and its length therefore says nothing: reads until a read
// fails or brings no bytes, so that the next request does not meet the remains of this reply.
void CScanProtocolA3::DiscardUntilSilent()
{
    if (m_pStream == nullptr)
        return;
    const int previous = m_nReadTimeout;
    // Set on the stream directly, so m_nReadTimeout keeps the value to go back to.
    m_pStream->SetMFPTimeOut(kDiscardTimeoutSeconds);
    uint8_t sink[4096];
    uint64_t dropped = 0;
    for (;;) {
        unsigned got = 0;
        // The stream's own Read reports how much arrived, and the time-out that normally ends this
        // loop must not set m_bTransferFailed as the class's Read would.
        unsigned r = m_pStream->Read(reinterpret_cast<char*>(sink), sizeof(sink), &got);
        dropped += got;
        if (r != ERROR_None || got == 0)
            break;
        // Ends the loop for a device that never stops sending. The check follows the read, so the
        // total can pass kMaxDiscard by up to one buffer.
        if (dropped > kMaxDiscard) {
            CloseConnection("a reply out of step does not end");
            return;
        }
    }
    scani_debug_msg("CTScanner_A3: dropped %llu bytes of a reply out of step\n",
                    static_cast<unsigned long long>(dropped));
    // A remembered 0 is taken as no time-out chosen so far, and the stream gets its default back.
    m_pStream->SetMFPTimeOut(previous != 0 ? previous : kStreamDefaultTimeoutSeconds);
}

// Closes the stream but keeps the object, which stays owned by m_pStream. No error is recorded
// here; callers return their own code.
void CScanProtocolA3::CloseConnection(const char* why)
{
    scani_debug_msg("CTScanner_A3: closing the connection: %s\n", why);
    m_bTransferFailed.store(true);
    if (m_pStream != nullptr)
        m_pStream->Close();
}

// Reply half of most commands: reads and checks the header, then stores at most expected payload
// bytes. The status field is left to the caller, so ERROR_None only says that the reply was well
// formed. payload may be null when expected is 0, since nothing is stored then.
int CScanProtocolA3::ReadReply(const char* who, bool acceptZeroDirection, SCAN_HEADER_A3& reply, uint8_t* payload,
                               uint32_t expected, uint32_t* got)
{
    *got = 0;
    uint8_t wire[SCAN_HEADER_A3_SIZE];
    int ret = Read(wire, SCAN_HEADER_A3_SIZE);
    if (ret != ERROR_None)
        return ret;
    ScanHeaderToh(wire, reply);
    if (!ReplyHeaderOk(who, reply, acceptZeroDirection)) {
        // Nothing of this reply can be trusted, its length neither.
        DiscardUntilSilent();
        return ERROR_BadResponse;
    }
    // With 100 bytes expected and a DataLength of 140, 100 are stored and 40 dropped below; with a
    // DataLength of 60, only 60 are read, as waiting for more would run into the time-out.
    const uint32_t take = std::min(reply.DataLength, expected);
    if (take > 0) {
        ret = Read(payload, take);
        if (ret != ERROR_None)
            return ret;
    }
    *got = take;
    if (reply.DataLength > expected) {
        // More than the request expects: the reply counts with its first
        // bytes, and the rest is read and dropped so that it is never taken
        // for the next reply. A rest too long to read, or one that never
        // comes, leaves the stream out of step: the connection is closed.
        scani_debug_msg("%s: return DataLength [%u] above the expected [%u]\n", who, reply.DataLength, expected);
        const uint32_t extra = reply.DataLength - expected;
        if (extra > kMaxDiscard) {
            CloseConnection("reply too long");
            return ERROR_BadResponse;
        }
        if (Discard(extra) != ERROR_None) {
            CloseConnection("reply ends early");
            return ERROR_BadResponse;
        }
    }
    return ERROR_None;
}

// Sends a bare header and turns the reply's status into an error code. No payload is expected;
// ReadReply drops one that comes, and the status still decides the result.
int CScanProtocolA3::CommandResponse(SCAN_MESSAGE_TYPE_A3 message)
{
    scani_debug_msg("CommandResponse: message %d\n", message);
    SCAN_HEADER_A3 header;
    initScanHeader(&header, message);
    uint8_t wire[SCAN_HEADER_A3_SIZE];
    ScanHeaderTon(header, wire);

    int ret = Write(wire, SCAN_HEADER_A3_SIZE);
    if (ret != ERROR_None) {
        scani_debug_msg("CommandResponse: IO Write Error...\n");
    } else {
        SCAN_HEADER_A3 reply;
        uint32_t got = 0;
        ret = ReadReply("CommandResponse", false, reply, nullptr, 0, &got);
        if (ret == ERROR_NoConnet || ret == ERROR_DeviceFail) {
            scani_debug_msg("CommandResponse: IO Read Error...\n");
        } else if (ret == ERROR_None) {
            ret = reply.Status == 0 ? ERROR_None : DevStatusToLLDErr(reply.Status);
            // An unlock answered with the very error already recorded counts as done: the device
            // is repeating the earlier failure. A different error is still returned.
            if (message == e_A3_UnlockScanner && ret != ERROR_None && ret == m_nLastError.load()) {
                scani_debug_msg("CommandResponse: Unlock success with error ret = %d & m_nLastError=%d\n", ret,
                                m_nLastError.load());
                ret = ERROR_None;
            }
            scani_debug_msg("CommandResponse: return status [%d] & ret = %d & m_nLastError=%d\n", reply.Status, ret,
                            m_nLastError.load());
        }
    }
    RecordError(ret);
    return ret;
}

// Sends a bare header and copies up to length payload bytes of the reply to out. One buffer serves
// both directions, header in front and payload behind it. out is written only once the status is
// accepted, so a refused request leaves it unchanged.
int CScanProtocolA3::CommandResponseReadBuf(SCAN_MESSAGE_TYPE_A3 message, void* out, unsigned int length)
{
    scani_debug_msg("CommandResponseReadBuf: message %d\n", message);
    SCAN_HEADER_A3 header;
    initScanHeader(&header, message);

    // The reply's payload is read into the usual buffer, or into one of its
    // own size when the request expects more.
    uint8_t fixed[kReplyBufferSize];
    std::unique_ptr<uint8_t[]> large;
    uint8_t* reply = fixed;
    uint64_t capacity = kReplyBufferSize;
    if (length > kReplyBufferSize - SCAN_HEADER_A3_SIZE) {
        // Whole rows of eight bytes: a refusal dumps the reply row by row.
        capacity = (SCAN_HEADER_A3_SIZE + static_cast<uint64_t>(length) + 7) / 8 * 8;
        // For a length of 1001 the sum is 12 + 1001 + 7 = 1020, which rounds down to 1016 bytes;
        // the dump's last row then starts at 1008 and ends inside the buffer.
        large.reset(new (std::nothrow) uint8_t[capacity]);
        if (!large) {
            scani_debug_msg("CommandResponseReadBuf: No memory\n");
            return ERROR_NoEnoughMemory;
        }
        reply = large.get();
    }
    memset(reply, 0, capacity);

    ScanHeaderTon(header, reply);
    int ret = Write(reply, SCAN_HEADER_A3_SIZE);
    if (ret != ERROR_None) {
        scani_debug_msg("CommandResponseReadBuf: IO Write Error...\n");
    } else {
        // The request's header is still in the buffer and must not pass for part of the reply.
        memset(reply, 0, SCAN_HEADER_A3_SIZE);
        SCAN_HEADER_A3 h;
        uint32_t got = 0;
        ret = ReadReply("CommandResponseReadBuf", message == e_A3_GetScanJobSettings, h, reply + SCAN_HEADER_A3_SIZE,
                        length, &got);
        if (ret == ERROR_NoConnet || ret == ERROR_DeviceFail) {
            scani_debug_msg("CommandResponseReadBuf: IO Read Error...\n");
        } else if (ret == ERROR_None) {
            // ReadReply stored only the payload here, so the header is put back in wire form for
            // the dump to show the whole reply.
            ScanHeaderTon(h, reply);
            // Status 7 still delivers usable job settings, so for that message it counts as
            // success; for others it becomes ERROR_DevStatus7.
            if (h.Status == 0 || (message == e_A3_GetScanJobSettings && h.Status == 7)) {
                // A reply with less payload than asked (a bare header too)
                // copies what it has; the rest of out stays as it was.
                if (out != nullptr && got > 0)
                    memcpy(out, reply + SCAN_HEADER_A3_SIZE, got);
                ret = ERROR_None;
            } else {
                // The dump covers the length asked for, not the length received; bytes that never
                // came show as zeros.
                const uint64_t shown = SCAN_HEADER_A3_SIZE + static_cast<uint64_t>(length);
                for (uint64_t i = 0; i < shown; i += 8) {
                    const uint8_t* b = reply + i;
                    scani_debug_msg("CommandResponseReadBuf: 0x%02x, 0x%02x, 0x%02x, 0x%02x, 0x%02x, 0x%02x, 0x%02x, "
                                    "0x%02x\n",
                                    b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7]);
                }
                ret = DevStatusToLLDErr(h.Status);
            }
            scani_debug_msg("CommandResponseReadBuf: return status [%d] & ret = %d & m_nLastError=%d\n", h.Status, ret,
                            m_nLastError.load());
        }
    }
    RecordError(ret);
    return ret;
}

// Sends header and payload as one write, then expects a reply without payload. Running out of
// memory returns before anything is sent and is not recorded as the last error.
int CScanProtocolA3::CommandResponseWriteBuf(SCAN_MESSAGE_TYPE_A3 message, void* data, unsigned int length)
{
    scani_debug_msg("CommandResponseWriteBuf: message=%d, size=%d\n", message, length);
    const uint64_t total = SCAN_HEADER_A3_SIZE + static_cast<uint64_t>(length);
    std::unique_ptr<uint8_t[]> request;
    // Write takes a 32-bit length, so a larger total leaves request null and ends in the no-memory
    // return.
    if (total <= UINT32_MAX)
        request.reset(new (std::nothrow) uint8_t[total]);
    if (!request) {
        scani_debug_msg("CommandResponseWriteBuf: No memory\n");
        return ERROR_NoEnoughMemory;
    }
    SCAN_HEADER_A3 header;
    initScanHeader(&header, message);
    header.DataLength = length;
    ScanHeaderTon(header, request.get());
    // Null data with a length still sends that many bytes, all zero, because the header has
    // already announced them.
    if (length > 0 && data != nullptr)
        memcpy(request.get() + SCAN_HEADER_A3_SIZE, data, length);
    else if (length > 0)
        memset(request.get() + SCAN_HEADER_A3_SIZE, 0, length);
    scani_debug_msg("CommandResponseWriteBuf: sendLen=%d\n", static_cast<int>(total));

    int ret = Write(request.get(), static_cast<unsigned int>(total));
    if (ret != ERROR_None) {
        scani_debug_msg("CommandResponseWriteBuf: IO Write Error...\n");
    } else {
        SCAN_HEADER_A3 reply;
        uint32_t got = 0;
        ret = ReadReply("CommandResponseWriteBuf", false, reply, nullptr, 0, &got);
        if (ret == ERROR_NoConnet || ret == ERROR_DeviceFail) {
            scani_debug_msg("CommandResponseWriteBuf: IO Read Error...\n");
        } else if (ret == ERROR_None) {
            ret = reply.Status == 0 ? ERROR_None : DevStatusToLLDErr(reply.Status);
            scani_debug_msg("CommandResponseWriteBuf: return status [%d] & ret = %d & m_nLastError=%d\n", reply.Status,
                            ret, m_nLastError.load());
        }
    }
    RecordError(ret);
    return ret;
}

// For requests answered by the header alone: the header itself, in host form, is what goes to out.
// Unlike in ReadReply, a payload makes the reply a bad response, even when it was drained
// completely.
int CScanProtocolA3::CommandResponseGetParam(SCAN_MESSAGE_TYPE_A3 message, void* out, unsigned int length)
{
    scani_debug_msg("CommandResponseGetParam: message %d\n", message);
    SCAN_HEADER_A3 header;
    initScanHeader(&header, message);
    uint8_t wire[SCAN_HEADER_A3_SIZE];
    ScanHeaderTon(header, wire);

    int ret = Write(wire, SCAN_HEADER_A3_SIZE);
    if (ret != ERROR_None) {
        scani_debug_msg("CommandResponseGetParam: IO Write Error...\n");
    } else if ((ret = Read(wire, SCAN_HEADER_A3_SIZE)) != ERROR_None) {
        scani_debug_msg("CommandResponseGetParam: IO Read Error...\n");
    } else {
        SCAN_HEADER_A3 reply;
        ScanHeaderToh(wire, reply);
        // Copied before the checks, so out also receives the header of a malformed or refused
        // reply. A length above the structure's size copies only the structure.
        if (out != nullptr)
            memcpy(out, &reply, std::min<size_t>(length, sizeof(reply)));
        if (!ReplyHeaderOk("CommandResponseGetParam", reply, false)) {
            DiscardUntilSilent();
            ret = ERROR_BadResponse;
        } else if (reply.DataLength != 0) {
            // The unwanted payload is taken off the stream so that the next reply starts at its
            // header; if that fails, only closing the connection is left.
            if (reply.DataLength > kMaxDiscard)
                CloseConnection("reply too long");
            else if (Discard(reply.DataLength) != ERROR_None)
                CloseConnection("reply ends early");
            ret = ERROR_BadResponse;
        } else {
            ret = reply.Status == 0 ? ERROR_None : DevStatusToLLDErr(reply.Status);
        }
        scani_debug_msg("CommandResponseGetParam: return status [%d] & ret = %d & m_nLastError=%d\n", reply.Status, ret,
                        m_nLastError.load());
    }
    RecordError(ret);
    return ret;
}

// Reads the fixed part of a data message and leaves the payload in the stream; DataPayload gives
// the number of bytes that follow. After a failed read, header is all zero.
int CScanProtocolA3::ReadDataHeader(SCAN_DATA_HEADER_A3& header)
{
    uint8_t wire[SCAN_DATA_HEADER_A3_SIZE];
    memset(&header, 0, sizeof(header));
    // Every data message starts with the 12-byte header and the 20-byte
    // body, read as one: whatever DataLength says, a message below 20 only
    // carries no payload. A device that sends fewer bytes puts the stream
    // out of step, which the next header's cookie shows.
    int ret = Read(wire, SCAN_DATA_HEADER_A3_SIZE);
    if (ret != ERROR_None) {
        RecordReadFailure(ret);
        scani_debug_msg("ReadDataHeader: Read failed...\n");
        return ret;
    }
    // The raw bytes are kept before the check, so m_lastDataHeader also holds a header that is
    // then rejected.
    memcpy(m_lastDataHeader, wire, sizeof(wire));
    ScanDataHeaderToh(wire, header);
    // A header that is not a data message means the stream is out of step;
    // nothing behind it can be trusted.
    if (header.Header.Cookie != SCAN_COOKIE_A3 || header.Header.Direction != SCAN_DIRECTION_REPLY_A3) {
        scani_debug_msg("ReadDataHeader: bad header, Cookie [0x%x] Direction [0x%x]\n", header.Header.Cookie,
                        header.Header.Direction);
        RecordError(ERROR_BadResponse);
        return ERROR_BadResponse;
    }
    return ERROR_None;
}

// Only a failed read goes to RecordReadFailure. A wrong cookie or direction is just returned, with
// header already filled in.
int CScanProtocolA3::ReadScanHeaderPacket(SCAN_HEADER_A3& header)
{
    uint8_t wire[SCAN_HEADER_A3_SIZE];
    int ret = Read(wire, SCAN_HEADER_A3_SIZE);
    if (ret != ERROR_None) {
        RecordReadFailure(ret);
        return ret;
    }
    ScanHeaderToh(wire, header);
    if (header.Cookie != SCAN_COOKIE_A3 || header.Direction != SCAN_DIRECTION_REPLY_A3)
        return ERROR_BadResponse;
    return ERROR_None;
}

// Reads one settings block from the stream's current position, so a header in front of it must
// have been read before. settings stays unchanged when the read fails.
int CScanProtocolA3::ReadScanJobSettings(SCAN_JOB_SETTINGS_A3& settings)
{
    uint8_t wire[SCAN_JOB_SETTINGS_A3_SIZE];
    int ret = Read(wire, SCAN_JOB_SETTINGS_A3_SIZE);
    if (ret != ERROR_None) {
        RecordReadFailure(ret);
        return ret;
    }
    ScanJobSettingsToh(wire, settings);
    return ERROR_None;
}

// Allows a message the whole page plus 1 MiB, and never less than kMinPayloadCap, so that small
// pages do not get too tight a limit.
uint64_t CScanProtocolA3::PayloadCap(uint64_t pageBytes)
{
    return std::max<uint64_t>(pageBytes + (1ull << 20), kMinPayloadCap);
}

// DataLength includes the 20-byte body: 1020 gives a payload of 1000, while 20 or less gives 0
// instead of wrapping below zero. A payload above cap is refused with *payload set to 0; nothing
// is read from the stream here.
int CScanProtocolA3::DataPayload(const SCAN_DATA_HEADER_A3& header, uint64_t cap, uint32_t* payload)
{
    uint32_t bytes = header.Header.DataLength > ScanDataHeaderA3Offset::BodySize
                         ? header.Header.DataLength - ScanDataHeaderA3Offset::BodySize
                         : 0;
    if (bytes > cap) {
        scani_debug_msg("CTScanner_A3: data message payload %u above the limit %llu\n", bytes,
                        static_cast<unsigned long long>(cap));
        if (payload != nullptr)
            *payload = 0;
        return ERROR_BadResponse;
    }
    if (payload != nullptr)
        *payload = bytes;
    return ERROR_None;
}

// Maps a non-zero device status to the driver's error code. Callers handle status 0 first, since
// here it would fall to the default.
int CScanProtocolA3::DevStatusToLLDErr(unsigned short status)
{
    int err;
    switch (status) {
    case 1:
    case 12:
        err = ERROR_DevStatus11;
        break;
    case 2:
        err = ScanDrv_STATUS_DEVICE_BUSY;
        break;
    case 3:
        err = ERROR_Unsupport;
        break;
    case 4:
        err = ERROR_ParameterInvalid;
        break;
    case 5:
        err = ScanDrv_STATUS_NO_DOCS;
        break;
    case 6:
        err = ERROR_MisPick;
        break;
    case 7:
        err = ERROR_DevStatus7;
        break;
    case 8:
        err = ERROR_DevStatus10;
        break;
    case 9:
        err = ERROR_DevStatus24;
        break;
    case 10:
        err = ERROR_DevStatus8;
        break;
    case 13:
        err = ERROR_DeviceAbort;
        break;
    case 14:
        err = ERROR_startMannalDuplexWait;
        break;
    case 15:
        err = ERROR_DevStatus26;
        break;
    case 16:
        err = ERROR_DevStatus27;
        break;
    case 17:
        err = ERROR_DevStatus28;
        break;
    case 18:
        err = ERROR_DevStatus29;
        break;
    case 19:
        err = ERROR_WaitMoreData;
        break;
    case 20:
        err = ERROR_DevStatus33;
        break;
    case 21:
        err = ERROR_DevStatus34;
        break;
    case 23:
        err = ERROR_DevStatus37;
        break;
    // Statuses without a case, such as 11 or 22, become ERROR_DeviceFail. Once recorded, that
    // makes Read and Write refuse further traffic.
    default:
        err = ERROR_DeviceFail;
        break;
    }
    scani_debug_msg("CTScanner_A3:: DevErrToAPPErr: iDevErr = %d, iErr = %d\n", status, err);
    return err;
}

// Rounds down to the nearest supported step, so 400 dpi gives index 3 (300 dpi) and anything below
// 100 gives index 0 (75 dpi). The tests must run from high to low.
unsigned char CScanProtocolA3::MapDPI2Index(int dpi)
{
    if (dpi >= 1200)
        return 5;
    if (dpi >= 600)
        return 4;
    if (dpi >= 300)
        return 3;
    if (dpi >= 200)
        return 2;
    if (dpi >= 150)
        return 1;
    // Index 6 is out of numeric order: 100 dpi lies between index 0 (75) and index 1 (150), so
    // indexes cannot be compared as resolutions.
    if (dpi >= 100)
        return 6;
    return 0;
}

// Inverse of MapDPI2Index for the seven exact resolutions; an unknown index gives 300 dpi.
int CScanProtocolA3::MapIndex2DPI(unsigned char index)
{
    switch (index) {
    case 0:
        return 75;
    case 1:
        return 150;
    case 2:
        return 200;
    case 3:
        return 300;
    case 4:
        return 600;
    case 5:
        return 1200;
    case 6:
        return 100;
    default:
        return 300;
    }
}
