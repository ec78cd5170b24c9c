/*
 * Speaks the scanner's request/reply protocol over a stream that the object owns. Small commands
 * build a header, go through Exchange, and come back as a mapped result code, while commands with
 * a payload send it in the same transfer as the header. The readers for headers, settings and data
 * headers, with SkipPayload, take apart what the device sends, so their calls must follow the byte
 * order of the stream. Exchange and CommandResponseWriteBuf keep the first failure in
 * m_nLastError; the plain readers only return theirs. The lock state decides whether an unlock is
 * sent at all.
 */
#include "CScanProtocol.h"

#include "ResultCodes.h"
#include "ScanLog.h"
#include "ScanUtil.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace {

// Upper bound of the scratch buffer in SkipPayload, so memory use does not grow with the length
// the device announces.
constexpr unsigned int kSkipChunk = 65536;

// The cookie is logged as a signed number, as the device's words always were.
int AsInt(uint32_t v)
{
    return static_cast<int>(v);
}

}  // namespace

CScanProtocol::CScanProtocol() = default;

// The stream is owned here; a caller that wants to keep it must take it back with ReleaseStream
// first.
CScanProtocol::~CScanProtocol()
{
    delete m_pStream;
}

// Takes ownership of the stream and deletes the previous one. Passing null closes the connection,
// and the commands then answer ERROR_NoConnet.
void CScanProtocol::SetStream(ITStream* stream)
{
    // Setting the same pointer again must not delete it, or the next line would store a dangling
    // pointer.
    if (stream != m_pStream)
        delete m_pStream;
    m_pStream = stream;
    if (m_pStream != nullptr)
        m_pStream->SetClock(m_clock);
}

// Hands ownership to the caller, who must delete the stream. Clearing the member keeps the
// destructor and SetStream from deleting it a second time.
ITStream* CScanProtocol::ReleaseStream()
{
    ITStream* s = m_pStream;
    m_pStream = nullptr;
    return s;
}

void CScanProtocol::SetClock(const ScanClock& clock)
{
    // The completed clock is kept as well as passed on, because a stream set later receives it in
    // SetStream.
    m_clock = clock.Filled();
    if (m_pStream != nullptr)
        m_pStream->SetClock(m_clock);
}

// Returns true only for the call whose code was stored. The compare-and-exchange makes this hold
// between threads too: if ERROR_BadResponse is recorded and ERROR_NoConnet follows, the second
// call returns false and ERROR_BadResponse stays.
bool CScanProtocol::RecordError(int code)
{
    // Without this exit, a success would exchange none for none and be reported as a recorded
    // error.
    if (code == ERROR_None)
        return false;
    int expected = ERROR_None;
    return m_nLastError.compare_exchange_strong(expected, code);
}

// Maps the status word of a command's reply. Values without a case, such as 1, 3 or 4, count as a
// malformed answer, unlike in MapAbortStatus, where the same numbers have their own meanings.
int CScanProtocol::MapReplyStatus(uint32_t status)
{
    switch (status) {
    case 0:
        return ERROR_None;
    case 2:
        return ScanDrv_STATUS_DEVICE_BUSY;
    case 5:
        return ScanDrv_STATUS_NO_DOCS;
    case 6:
    case 7:
        return ERROR_DevStatus7;
    case 8:
        return ERROR_DevStatus8;
    case 9:
        return ERROR_DevStatus9;
    default:
        return ERROR_BadResponse;
    }
}

// Maps the status that comes with a job abort. This is a separate numbering: 6 is ERROR_MisPick
// here but ERROR_DevStatus7 in a command reply. ERROR_None as default means that no specific
// reason was given, not that the job succeeded; ApplyAbortStatus relies on that.
int CScanProtocol::MapAbortStatus(uint32_t status)
{
    switch (status) {
    case 1:
        return ERROR_DeviceFail;
    case 2:
        return ScanDrv_STATUS_DEVICE_BUSY;
    case 3:
        return ERROR_DevStatus19;
    case 4:
        return ERROR_ParameterInvalid;
    case 5:
        return ScanDrv_STATUS_NO_DOCS;
    case 6:
        return ERROR_MisPick;
    case 7:
        return ERROR_DevStatus7;
    case 8:
        return ERROR_DevStatus8;
    case 9:
        return ERROR_DevStatus9;
    default:
        return ERROR_None;
    }
}

// Turns an abort into the job's error and returns what is then recorded. Status 5 replaces even an
// earlier error with ScanDrv_STATUS_NO_DOCS. Status 0 leaves an earlier error alone, and becomes
// ERROR_DeviceAbort when none was recorded.
int CScanProtocol::ApplyAbortStatus(uint32_t status)
{
    int mapped = MapAbortStatus(status);
    // A plain store, not RecordError: the reason named by the device takes precedence over the
    // first-error rule.
    if (mapped != ERROR_None)
        m_nLastError.store(mapped);
    int expected = ERROR_None;
    // Takes effect only if nothing is recorded yet, so an aborted job never ends up without an
    // error.
    m_nLastError.compare_exchange_strong(expected, ERROR_DeviceAbort);
    return m_nLastError.load();
}

int CScanProtocol::SetReadTimeout(int seconds)
{
    if (m_pStream == nullptr)
        return ERROR_NoConnet;
    return static_cast<int>(m_pStream->SetMFPTimeOut(seconds));
}

int CScanProtocol::SendData(void* buffer, unsigned int count)
{
    if (m_pStream == nullptr)
        return ERROR_NoConnet;
    return static_cast<int>(m_pStream->Write(static_cast<char*>(buffer), count));
}

int CScanProtocol::RecieveData(void* buffer, unsigned int count)
{
    if (m_pStream == nullptr)
        return ERROR_NoConnet;
    return static_cast<int>(m_pStream->Read(static_cast<char*>(buffer), count));
}

// Sends a bare header and returns without reading. Any write failure is returned as
// ERROR_DeviceFail, whatever the stream's own code was, and nothing is recorded in m_nLastError.
int CScanProtocol::CommandNoResponse(uint32_t message)
{
    scani_debug_msg(" CTScanner::CommandNoResponse: message %d\n", AsInt(message));
    if (m_pStream == nullptr) {
        scani_debug_msg("CommandNoResponse: No open device\n");
        return ERROR_NoConnet;
    }
    uint8_t wire[SCAN_HEADER_SIZE];
    initScanHeader(wire, message, 0, 0);
    if (m_pStream->Write(reinterpret_cast<char*>(wire), SCAN_HEADER_SIZE) != 0) {
        scani_debug_msg("CommandNoResponse:IO Write Error...\n");
        return ERROR_DeviceFail;
    }
    return ERROR_None;
}

// One request header out, one reply header back, cookie and message checked,
// status mapped. headerCopy (CommandResponseGetParam) receives the host-order
// reply as soon as it has been read, before any check.
int CScanProtocol::Exchange(const char* who, uint32_t message, void* headerCopy, unsigned int copyLength)
{
    scani_debug_msg("%s: message %d\n", who, AsInt(message));
    uint8_t wire[SCAN_HEADER_SIZE];
    initScanHeader(wire, message, 0, 0);

    if (m_pStream == nullptr) {
        RecordError(ERROR_NoConnet);
        scani_debug_msg("%s: No open device\n", who);
        return ERROR_NoConnet;
    }

    // The stream's non-zero result is recorded and returned unchanged, so callers can tell a lost
    // connection from other failures.
    int ret = static_cast<int>(m_pStream->Write(reinterpret_cast<char*>(wire), SCAN_HEADER_SIZE));
    if (ret != ERROR_None) {
        scani_debug_msg("%s: IO Write Error...\n", who);
        RecordError(ret);
        return ret;
    }

    // The request buffer is reused for the reply; from here on it holds the device's bytes.
    ret = static_cast<int>(m_pStream->Read(reinterpret_cast<char*>(wire), SCAN_HEADER_SIZE));
    if (ret != ERROR_None) {
        scani_debug_msg("%s: IO Read Error...\n", who);
        RecordError(ret);
        return ret;
    }

    SCAN_HEADER reply;
    ScanHeaderToh(wire, reply);
    // The copy is limited to the smaller of both sizes. On a failed write or read this point is
    // not reached and the caller's buffer stays as it was, so the caller has to initialise it.
    if (headerCopy != nullptr && copyLength > 0)
        memcpy(headerCopy, &reply, std::min<size_t>(copyLength, sizeof(reply)));

    if (reply.Cookie != SCAN_COOKIE) {
        scani_debug_msg("%s: return cookie [%d] not equal to org cookie [%d]\n", who, AsInt(reply.Cookie),
                        AsInt(SCAN_COOKIE));
        RecordError(ERROR_BadResponse);
        return ERROR_BadResponse;
    }
    if (reply.Message != message) {
        scani_debug_msg("%s: return message [%d] not equal to org message [%d]\n", who, AsInt(reply.Message),
                        AsInt(message));
        RecordError(ERROR_BadResponse);
        return ERROR_BadResponse;
    }

    ret = MapReplyStatus(reply.Status);
    // A busy lock reply belongs to the lock's retry and is never recorded.
    if (ret != ERROR_None && !(message == e_LockScanner && ret == ScanDrv_STATUS_DEVICE_BUSY))
        RecordError(ret);
    scani_debug_msg("%s: return status [%d] & ret = %d & m_nLastError=%d\n", who, AsInt(reply.Status), ret,
                    m_nLastError.load());
    return ret;
}

int CScanProtocol::CommandResponse(uint32_t message)
{
    return Exchange("CommandResponse", message, nullptr, 0);
}

int CScanProtocol::CommandResponseGetParam(uint32_t message, void* buffer, unsigned int length)
{
    return Exchange("CommandResponseGetParam", message, buffer, length);
}

// Runs the command, then reads a fixed number of bytes that follow the reply header. Nothing is
// read after a refused command.
int CScanProtocol::CommandResponseReadBuf(uint32_t message, void* buffer, unsigned int length)
{
    scani_debug_msg("CommandResponseReadBuf: message %d\n", AsInt(message));
    int ret = CommandResponse(message);
    if (ret != ERROR_None) {
        scani_debug_msg("CommandResponseGetParam::CommandResponse() failed!\n");
        return ret;
    }
    if (length == 0)
        return ERROR_None;
    if (buffer == nullptr)
        return ERROR_NULL_Point;
    // The stream cannot be null here, since CommandResponse would have returned ERROR_NoConnet. A
    // failure of this read is returned but not recorded.
    return static_cast<int>(m_pStream->Read(static_cast<char*>(buffer), length));
}

// Sends a header with its payload and checks the reply header. A null buffer is accepted only with
// length 0. Bad arguments and lack of memory are returned before anything is sent and are not
// recorded; transfer and reply failures are.
int CScanProtocol::CommandResponseWriteBuf(uint32_t message, void* buffer, unsigned int length)
{
    scani_debug_msg("CommandResponseWriteBuf: message %d\n", AsInt(message));
    if (m_pStream == nullptr) {
        scani_debug_msg("CommandResponseWriteBuf: No open device\n");
        RecordError(ERROR_NoConnet);
        return ERROR_NoConnet;
    }
    if (buffer == nullptr && length > 0)
        return ERROR_NULL_Point;

    // Header and payload leave in one transfer, whose length is 32 bits.
    if (length > 0xFFFFFFFFu - SCAN_HEADER_SIZE)
        return ERROR_ParameterInvalid;
    // The check above guarantees that this sum fits in 32 bits, which the cast in the Write call
    // depends on.
    const size_t total = SCAN_HEADER_SIZE + static_cast<size_t>(length);
    std::unique_ptr<uint8_t[]> out(new (std::nothrow) uint8_t[total]);
    if (!out) {
        scani_debug_msg("CommandResponseWriteBuf: No memory\n");
        return ERROR_NoEnoughMemory;
    }
    initScanHeader(out.get(), message, 0, 0);
    // initScanHeader was given no payload length, so the field is filled in afterwards.
    ScanWire::PutWord(out.get(), ScanHeaderOffset::DataLength, length);
    if (length > 0)
        memcpy(out.get() + SCAN_HEADER_SIZE, buffer, length);

    int ret = static_cast<int>(m_pStream->Write(reinterpret_cast<char*>(out.get()), static_cast<unsigned int>(total)));
    if (ret != ERROR_None) {
        scani_debug_msg("CommandResponseWriteBuf: IO Write Error...\n");
        RecordError(ret);
        return ret;
    }
    // The payload copy is released before the wait for the reply, which may last until the read
    // time-out.
    out.reset();

    uint8_t wire[SCAN_HEADER_SIZE];
    ret = static_cast<int>(m_pStream->Read(reinterpret_cast<char*>(wire), SCAN_HEADER_SIZE));
    if (ret != ERROR_None) {
        scani_debug_msg("CommandResponseWriteBuf: IO Read Error...\n");
        RecordError(ret);
        return ret;
    }
    SCAN_HEADER reply;
    ScanHeaderToh(wire, reply);
    if (reply.Cookie != SCAN_COOKIE) {
        scani_debug_msg("CommandResponseWriteBuf: return cookie [%d] not equal to org cookie [%d]\n",
                        AsInt(reply.Cookie), AsInt(SCAN_COOKIE));
        RecordError(ERROR_BadResponse);
        return ERROR_BadResponse;
    }
    if (reply.Message != message) {
        scani_debug_msg("CommandResponseWriteBuf: return message [%d] not equal to org message [%d]\n",
                        AsInt(reply.Message), AsInt(message));
        RecordError(ERROR_BadResponse);
        return ERROR_BadResponse;
    }
    // Any refusal becomes ERROR_BadResponse here, without the finer codes of MapReplyStatus.
    // Recording unconditionally is harmless because RecordError ignores ERROR_None.
    ret = reply.Status == 0 ? ERROR_None : ERROR_BadResponse;
    RecordError(ret);
    scani_debug_msg("CommandResponseWriteBuf: return status [%d] & ret = %d, m_nLastError=%d\n", AsInt(reply.Status),
                    ret, m_nLastError.load());
    return ret;
}

// Reads one header that the device sends on its own turn. Only the cookie is checked; the caller
// has to look at the message and status. The header is already filled in when the cookie is wrong,
// but untouched when the read fails. Errors are returned, not recorded.
int CScanProtocol::ReadScanHeaderPacket(SCAN_HEADER& header)
{
    if (m_pStream == nullptr)
        return ERROR_NoConnet;
    uint8_t wire[SCAN_HEADER_SIZE];
    int ret = static_cast<int>(m_pStream->Read(reinterpret_cast<char*>(wire), SCAN_HEADER_SIZE));
    if (ret != ERROR_None) {
        scani_debug_msg("ReadScanHeaderPacket: IO Read Error...\n");
        return ret;
    }
    ScanHeaderToh(wire, header);
    if (header.Cookie != SCAN_COOKIE) {
        scani_debug_msg("ReadScanHeaderPacket: return cookie [%d] not equal to org cookie [%d]\n", AsInt(header.Cookie),
                        AsInt(SCAN_COOKIE));
        return ERROR_BadResponse;
    }
    return ERROR_None;
}

int CScanProtocol::ReadScanJobSettings(SCAN_JOB_SETTINGS& settings)
{
    if (m_pStream == nullptr)
        return ERROR_NoConnet;
    uint8_t wire[SCAN_JOB_SETTINGS_SIZE];
    int ret = static_cast<int>(m_pStream->Read(reinterpret_cast<char*>(wire), SCAN_JOB_SETTINGS_SIZE));
    if (ret != ERROR_None) {
        scani_debug_msg("ReadScanJobSettings: ReadScanJobSettings: Read failed...\n");
        return ret;
    }
    // Converted only after a complete read, so a failure leaves the caller's settings unchanged.
    ScanJobSettingsToh(wire, settings);
    return ERROR_None;
}

int CScanProtocol::ReadDataHeader(SCAN_DATA_HEADER& dataHeader)
{
    if (m_pStream == nullptr)
        return ERROR_NoConnet;
    uint8_t wire[SCAN_DATA_HEADER_SIZE];
    int ret = static_cast<int>(m_pStream->Read(reinterpret_cast<char*>(wire), SCAN_DATA_HEADER_SIZE));
    if (ret != ERROR_None) {
        scani_debug_msg("ReadDataHeader: Read failed...\n");
        return ret;
    }
    ScanDataHeaderToh(wire, dataHeader);
    return ERROR_None;
}

// Limit for a payload length announced by the device: the expected page size plus 1 MiB, but at
// least kMinPayloadCap. A page of 10,000,000 bytes gives 11,048,576 if that is above the minimum.
uint64_t CScanProtocol::PayloadCap(uint64_t pageBytes)
{
    const uint64_t slack = 1ull << 20;
    // The comparison comes before the addition, because a sum past 64 bits would wrap round to a
    // tiny limit.
    uint64_t byPage = pageBytes > UINT64_MAX - slack ? UINT64_MAX : pageBytes + slack;
    return std::max(byPage, kMinPayloadCap);
}

// Derives the image byte count from a header whose DataLength also includes the data header. A
// result of zero is valid, and so is one exactly equal to the cap. The output is written only on
// success.
int CScanProtocol::ImageDataPayload(const SCAN_HEADER& header, uint64_t cap, uint32_t* payload)
{
    // Must precede the subtraction: a shorter length would wrap to nearly 4 GiB.
    if (header.DataLength < SCAN_DATA_HEADER_SIZE) {
        scani_debug_msg("ReadImageData: DataLength %u below the data header\n", header.DataLength);
        return ERROR_BadResponse;
    }
    uint32_t size = header.DataLength - static_cast<uint32_t>(SCAN_DATA_HEADER_SIZE);
    if (size > cap) {
        scani_debug_msg("ReadImageData: payload %u above the limit %llu\n", size, static_cast<unsigned long long>(cap));
        return ERROR_BadResponse;
    }
    if (payload != nullptr)
        *payload = size;
    return ERROR_None;
}

// Reads and discards a payload so that the next read starts at the following header. A length
// above the cap is refused without reading, which leaves the stream in the middle of the message.
int CScanProtocol::SkipPayload(uint32_t length, uint64_t cap)
{
    if (length == 0)
        return ERROR_None;
    if (length > cap) {
        scani_debug_msg("SkipPayload: payload %u above the limit %llu\n", length, static_cast<unsigned long long>(cap));
        return ERROR_BadResponse;
    }
    if (m_pStream == nullptr)
        return ERROR_NoConnet;
    std::unique_ptr<char[]> sink(new (std::nothrow) char[std::min(length, kSkipChunk)]);
    if (!sink)
        return ERROR_NoEnoughMemory;
    // A length of 150,000 is read as 65,536, 65,536 and 18,928 bytes. A failed read ends the loop
    // with the rest still unread.
    while (length > 0) {
        unsigned int n = std::min(length, kSkipChunk);
        int ret = static_cast<int>(m_pStream->Read(sink.get(), n));
        if (ret != ERROR_None) {
            scani_debug_msg("SkipPayload: Read failed...\n");
            return ret;
        }
        length -= n;
    }
    return ERROR_None;
}

// Locks the scanner, repeating the command while the device is busy. Other errors end the attempt
// at once. If it is still busy when the window has passed, that code is returned without being
// recorded as the job's error.
int CScanProtocol::cmdLockScanner()
{
    scani_debug_msg("CTScanner::Lock scanner\n");
    SetReadTimeout(kLockTimeoutSeconds);
    const uint64_t start = m_clock.tickMs();
    int ret = CommandResponse(e_LockScanner);
    // The window is tested before the sleep, so the last attempt may start up to one retry delay
    // after it has passed.
    while (ret == ScanDrv_STATUS_DEVICE_BUSY && m_clock.tickMs() - start < kLockRetryWindowMs) {
        m_clock.sleep(kLockRetryDelayMs);
        ret = CommandResponse(e_LockScanner);
    }
    if (ret == ERROR_None)
        m_cLockState.store(1);
    return ret;
}

// State 0 means not locked, 1 locked, and 2 that the connection was lost during an unlock. Only
// state 1 causes traffic; 2 keeps answering ERROR_NoConnet until a successful lock sets 1 again.
int CScanProtocol::cmdUnlockScanner()
{
    scani_debug_msg("CTScanner::Unlock scanner\n");
    unsigned char state = m_cLockState.load();
    if (state == 0) {
        scani_debug_msg("CTScanner::scanner has been unlocked\n");
        return ERROR_None;
    }
    if (state == 2) {
        scani_debug_msg("CTScanner::scanner unlock fail with ERROR_NoConnet\n");
        return ERROR_NoConnet;
    }
    SetReadTimeout(kLockTimeoutSeconds);
    int ret = CommandResponse(e_UnlockScanner);
    // After any other failure the state stays 1, so a later call sends the unlock again.
    if (ret == ERROR_None)
        m_cLockState.store(0);
    else if (ret == ERROR_NoConnet)
        m_cLockState.store(2);
    return ret;
}

int CScanProtocol::cmdSetScanDefaultSetting()
{
    scani_debug_msg("CTScanner:::ResetScanJobSettings\n");
    return CommandResponse(e_ResetScanJobSettings);
}

int CScanProtocol::cmdGetScanSetting(SCAN_JOB_SETTINGS* settings)
{
    if (settings == nullptr)
        return ERROR_ParameterInvalid;
    scani_debug_msg("CTScanner::GetScanJobSettings\n");
    uint8_t wire[SCAN_JOB_SETTINGS_SIZE];
    int ret = CommandResponseReadBuf(e_GetScanJobSettings, wire, SCAN_JOB_SETTINGS_SIZE);
    if (ret != ERROR_None) {
        scani_debug_msg("CTScanner::GetScanJobSettings: CommandResponseRead() failed!\n");
        return ret;
    }
    ScanJobSettingsToh(wire, *settings);
    return ERROR_None;
}

int CScanProtocol::SendScanJobSettings(const SCAN_JOB_SETTINGS& settings)
{
    uint8_t wire[SCAN_JOB_SETTINGS_SIZE];
    ScanJobSettingsTon(settings, wire);
    return CommandResponseWriteBuf(e_SetScanJobSettings, wire, SCAN_JOB_SETTINGS_SIZE);
}

// Sets the status to 2 when Param1 is non-zero and to 3 when it is zero. A matching reply with a
// non-zero status gives 1, and 0 remains when no usable answer arrived. The return value still
// carries the error in the last two cases.
int CScanProtocol::cmdGetADFPaperStatus(unsigned int* status)
{
    if (status == nullptr)
        return ERROR_NULL_Point;
    SCAN_HEADER reply;
    // Exchange does not fill the reply when the transfer fails; the zeroed Status then keeps the
    // test below from reading garbage and reporting 1.
    memset(&reply, 0, sizeof(reply));
    *status = 0;
    int ret = CommandResponseGetParam(e_GetADFPaperStatus, &reply, sizeof(reply));
    if (reply.Status != 0 && reply.Message == e_GetADFPaperStatus && ret != ERROR_None)
        *status = 1;
    else if (ret == ERROR_None)
        *status = reply.Param1 != 0 ? 2 : 3;
    return ret;
}

int CScanProtocol::SendStartScanJob()
{
    int ret = CommandResponse(e_StartScanJob);
    // Set after the exchange, so the start reply is still awaited under the earlier time-out and
    // the reads that follow use the job's. It is applied even if the start failed.
    SetReadTimeout(kJobTimeoutSeconds);
    return ret;
}
