// The protocol layer over a scripted stream: wire bytes, status tables,
// error recording, the lock retry and the time-outs the requests set.
#include "CScanProtocol.h"
#include "FakeStream.h"
#include "ProtocolBytes.h"
#include "ResultCodes.h"
#include "ScanLog.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = FakeStream::Bytes;
using ProtocolBytes::Header;

// Empty until the environment's SetUp fills it, which happens once, before the first test runs.
std::string g_logPath;

std::string LogText()
{
    // Nothing in these tests clears the log, so the text also holds the entries of earlier tests;
    // expectations therefore search for a whole message instead of comparing the file.
    return TempDir::ReadFile(g_logPath);
}

// The log goes to a file of the test's own private directory.
class LogToPrivateFile : public ::testing::Environment {
public:
    void SetUp() override
    {
        m_dir = std::make_unique<TempDir>("protocol-log");
        g_logPath = *m_dir / "scan.log";
        // The range copy leaves out the string's terminator, so it is appended before the buffer
        // goes to the logger as a C string.
        std::vector<char> path(g_logPath.begin(), g_logPath.end());
        path.push_back('\0');
        scani_set_log_lever(1, path.data());
    }
    void TearDown() override { m_dir.reset(); }

private:
    std::unique_ptr<TempDir> m_dir;
};

// The variable exists for its initialiser, which registers the environment before the tests are
// run. The test framework takes ownership and deletes the object, so it must come from new and
// must not be deleted here.
const auto* const kLogEnv = ::testing::AddGlobalTestEnvironment(new LogToPrivateFile);

// Gives each test a fresh protocol over a scripted stream. SetStream passes ownership to proto, so
// the raw pointer is valid only until a test replaces or releases the stream; after that the test
// must use its own pointer.
class ProtocolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        stream = new FakeStream;
        proto.SetStream(stream);
        proto.SetTimeSource(
            [this](unsigned ms) {
                sleeps.push_back(ms);
                now += ms;
            },
            [this] { return now; });
    }

    CScanProtocol proto;
    FakeStream* stream = nullptr;  // owned by proto
    std::vector<unsigned> sleeps;
    // Virtual milliseconds that move only when a sleep is requested, so the three-second lock
    // window passes without real waiting and the number of attempts is exact.
    uint64_t now = 100000;
};

// Fixes the bare request byte by byte: the cookie 0x41535001, then message 2, both with the high
// byte first, then 24 zero bytes. The trace also fixes the order, since the 90-second time-out is
// set only after the reply has been read.
TEST_F(ProtocolTest, BareStartRequestIsGoldenAndSetsJobTimeout)
{
    stream->QueueRead(Header(e_StartScanJob));
    EXPECT_EQ(proto.SendStartScanJob(), 0);
    const Bytes golden = {0x41, 0x53, 0x50, 0x01, 0x00, 0x00, 0x00, 0x02, 0, 0, 0, 0, 0, 0, 0, 0,
                          0,    0,    0,    0,    0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(stream->Writes().size(), 1u);
    EXPECT_EQ(stream->Writes()[0], golden);
    EXPECT_EQ(stream->Trace(), "W32 R32 T90");
}

// Distinct words at every offset of the settings block, by name.
SCAN_JOB_SETTINGS DistinctSettings()
{
    // The block starts uninitialised, so a new field needs a value here and a word at the same
    // offset in DistinctSettingsWire. The 0xA, 0xB, 0xC and 0xD prefixes mark groups of words, so
    // a swapped or shifted word shows in the comparison.
    SCAN_JOB_SETTINGS s;
    s.Word0 = 0xA0000001;
    s.Word4 = 0xA0000002;
    s.Word8 = 0xA0000003;
    s.Resolution = 600;
    s.XyScale = {0xB0000001, 0xB0000002, 0xB0000003, 0xB0000004};
    s.Word32 = 0xC0000001;
    s.Word36 = 0xC0000002;
    s.BitDepth = 24;
    s.Word44 = 0xC0000003;
    s.Word48 = 0xC0000004;
    s.RemoteScan = 0;
    s.SourceFlags = 0x600;
    s.DataType = 0xD0000001;
    s.ScanWindow = {10, 20, 1100, 850};
    s.ScannableArea = {0, 0, 1169, 850};
    s.ScanType = 1;
    return s;
}

// The same block as the device sees it, from the offset table.
Bytes DistinctSettingsWire()
{
    // Written out by hand instead of being converted from the struct, so that a mistake in the
    // struct's layout or byte order cannot cancel itself out. The 25 words make 100 bytes.
    Bytes b;
    for (uint32_t w : {0xA0000001u, 0xA0000002u, 0xA0000003u, 600u,                                       // 0..12
                       0xB0000001u, 0xB0000002u, 0xB0000003u, 0xB0000004u,                                // 16 XyScale
                       0xC0000001u, 0xC0000002u, 24u,         0xC0000003u, 0xC0000004u,                   // 32..48
                       0u,          0x600u,      0xD0000001u,                                             // 52..60
                       10u,         20u,         1100u,       850u,        0u,          0u, 1169u, 850u,  // 64, 80
                       1u})                                                                               // 96
        ProtocolBytes::AppendWord(b, w);
    return b;
}

// Header and settings must leave in a single write: 32 header bytes plus 100 settings bytes give
// 132. Two writes with the same bytes would fail here.
TEST_F(ProtocolTest, SettingsMessageIsOne132ByteTransfer)
{
    stream->QueueRead(Header(e_SetScanJobSettings));
    EXPECT_EQ(proto.SendScanJobSettings(DistinctSettings()), 0);
    auto writes = stream->Writes();
    ASSERT_EQ(writes.size(), 1u);
    ASSERT_EQ(writes[0].size(), 132u);
    Bytes expected = Header(e_SetScanJobSettings, 0, 0, 100);
    Bytes body = DistinctSettingsWire();
    ASSERT_EQ(body.size(), 100u);
    expected.insert(expected.end(), body.begin(), body.end());
    EXPECT_EQ(writes[0], expected);
    // DataLength is the header's sixth word, at bytes 20 to 23. The length 100 is 0x64 and sits in
    // the last of them, which shows that the high byte goes first.
    EXPECT_EQ(writes[0][20], 0);
    EXPECT_EQ(writes[0][23], 0x64);
}

// Reads a settings block into host order and sends it back. The final comparison covers the whole
// block, so words without a check of their own must survive both conversions too.
TEST_F(ProtocolTest, DeviceSettingsComeBackUnchanged)
{
    Bytes reply = Header(e_GetScanJobSettings);
    Bytes body = DistinctSettingsWire();
    reply.insert(reply.end(), body.begin(), body.end());
    stream->QueueRead(reply);
    SCAN_JOB_SETTINGS s;
    memset(&s, 0, sizeof(s));
    ASSERT_EQ(proto.cmdGetScanSetting(&s), 0);
    // Header and payload are read separately although the reply was queued as one piece; the 100
    // bytes are asked for only after the header has been accepted.
    EXPECT_EQ(stream->Trace(), "W32 R32 R100");
    EXPECT_EQ(s.Resolution, 600u);
    EXPECT_EQ(s.XyScale.Word12, 0xB0000004u);
    EXPECT_EQ(s.SourceFlags, 0x600u);
    EXPECT_EQ(s.ScanWindow.Bottom, 1100u);
    EXPECT_EQ(s.ScannableArea.Bottom, 1169u);
    EXPECT_EQ(s.ScanType, 1u);

    stream->QueueRead(Header(e_SetScanJobSettings));
    ASSERT_EQ(proto.SendScanJobSettings(s), 0);
    Bytes sent = stream->Writes().back();
    // The first 32 bytes are the request's header; what follows must equal the device's own bytes.
    EXPECT_EQ(Bytes(sent.begin() + 32, sent.end()), body);
    EXPECT_EQ(proto.cmdGetScanSetting(nullptr), ERROR_ParameterInvalid);
}

// Runs each reply status through a plain exchange. Status 2 (busy) gives 5 and status 5 gives 6,
// while values outside the table, such as 10 or 0xFFFFFFFF, give 3.
TEST_F(ProtocolTest, ReplyStatusTable)
{
    const struct {
        uint32_t status;
        int result;
    } cases[] = {{0, 0}, {1, 3}, {2, 5}, {3, 3}, {4, 3},  {5, 6},
                 {6, 7}, {7, 7}, {8, 8}, {9, 9}, {10, 3}, {0xFFFFFFFFu, 3}};
    for (const auto& c : cases) {
        // With 0 recorded, the exchange's result is stored. With 22 recorded, the call still
        // returns its own result, but 22 stays; a successful reply does not clear it either.
        for (int preset : {0, 22}) {
            proto.SetLastError(preset);
            stream->QueueRead(Header(e_ResetScanJobSettings, c.status));
            EXPECT_EQ(proto.cmdSetScanDefaultSetting(), c.result) << "status " << c.status;
            // The first error of a job stays.
            EXPECT_EQ(proto.GetLastError(), preset != 0 ? preset : c.result) << "status " << c.status;
        }
    }
    // This entry comes from the pass that began with nothing recorded; in the other pass the
    // recorded error would read 22.
    EXPECT_NE(LogText().find("CommandResponse: return status [5] & ret = 6 & m_nLastError=6\n"), std::string::npos);
    EXPECT_NE(LogText().find("CTScanner:::ResetScanJobSettings\n"), std::string::npos);
}

// The abort table differs from the reply table: status 1 gives 2 here and 3 there, and 3 gives 19
// instead of 3. A result of 0 means that the status has no mapping, not that the abort succeeded.
TEST_F(ProtocolTest, AbortStatusTable)
{
    const int mapped[] = {0, 2, 5, 19, 4, 6, 22, 7, 8, 9, 0, 0};
    for (uint32_t status = 0; status < 12; ++status) {
        EXPECT_EQ(CScanProtocol::MapAbortStatus(status), mapped[status]) << status;
        // A mapped status overwrites; otherwise the recorded error stays,
        // and nothing recorded becomes 15.
        proto.SetLastError(0);
        // Status 6 turns a recorded 0 or 16 into 22. Status 10 has no mapping, so 0 becomes 15 and
        // 16 stays.
        EXPECT_EQ(proto.ApplyAbortStatus(status), mapped[status] != 0 ? mapped[status] : 15) << status;
        proto.SetLastError(16);
        EXPECT_EQ(proto.ApplyAbortStatus(status), mapped[status] != 0 ? mapped[status] : 16) << status;
    }
    EXPECT_EQ(CScanProtocol::MapAbortStatus(0xFFFFFFFFu), 0);
}

// Failures of one exchange and what they leave recorded.
TEST_F(ProtocolTest, ExchangeFailures)
{
    // One scripted failure: script prepares a new stream, and result is expected both as the
    // return value and as the recorded error.
    struct Case {
        const char* name;
        std::function<void(FakeStream&)> script;
        int result;
    };
    const Case cases[] = {
        {"wrong cookie", [](FakeStream& s) { s.QueueRead(Header(e_UnlockScanner, 0, 0, 0, 0x01505341)); }, 3},
        {"wrong message", [](FakeStream& s) { s.QueueRead(Header(e_LockScanner)); }, 3},
        {"write fails, device gone", [](FakeStream& s) { s.FailNextWrite(1); }, 1},
        {"write fails", [](FakeStream& s) { s.FailNextWrite(2); }, 2},
        {"read fails, device gone", [](FakeStream& s) { s.QueueReadError(1); }, 1},
        {"short read", [](FakeStream& s) { s.QueueReadError(2, 20); }, 2},
        {"silent device", [](FakeStream&) {}, 2},
    };
    for (const auto& c : cases) {
        // A new stream for each case keeps unread replies and pending failures from reaching the
        // next one. SetStream deletes the previous stream, so the fixture's pointer must not be
        // used after this.
        FakeStream* s = new FakeStream;
        proto.SetStream(s);
        proto.SetLastError(0);
        c.script(*s);
        EXPECT_EQ(proto.CommandResponse(e_UnlockScanner), c.result) << c.name;
        EXPECT_EQ(proto.GetLastError(), c.result) << c.name;
    }
    std::string log = LogText();
    // The two numbers are the cookies in decimal: 0x01505341 is 22041409 and the expected
    // 0x41535001 is 1095979009. The first is the second with its bytes reversed, so a reply in the
    // wrong byte order is refused.
    EXPECT_NE(log.find("CommandResponse: return cookie [22041409] not equal to org cookie [1095979009]\n"),
              std::string::npos);
    EXPECT_NE(log.find("CommandResponse: return message [0] not equal to org message [1]\n"), std::string::npos);
    EXPECT_NE(log.find("CommandResponse: IO Write Error...\n"), std::string::npos);
    EXPECT_NE(log.find("CommandResponse: IO Read Error...\n"), std::string::npos);
}

// Every call without a stream returns 1, but only the exchanges that await a reply record it.
// CommandNoResponse and the plain transfers leave the recorded error alone.
TEST_F(ProtocolTest, NoStream)
{
    delete proto.ReleaseStream();
    EXPECT_EQ(proto.SetReadTimeout(30), 1);
    // The null buffer and zero count do not matter, because the missing stream alone decides the
    // result.
    EXPECT_EQ(proto.SendData(nullptr, 0), 1);
    EXPECT_EQ(proto.RecieveData(nullptr, 0), 1);
    EXPECT_EQ(proto.CommandNoResponse(e_CancelScanJob), 1);
    EXPECT_EQ(proto.GetLastError(), 0);
    EXPECT_EQ(proto.CommandResponse(e_StartScanJob), 1);
    EXPECT_EQ(proto.GetLastError(), 1);
    proto.SetLastError(0);
    uint8_t buf[100] = {};
    EXPECT_EQ(proto.CommandResponseWriteBuf(e_SetScanJobSettings, buf, 100), 1);
    EXPECT_EQ(proto.GetLastError(), 1);
    SCAN_HEADER h;
    EXPECT_EQ(proto.ReadScanHeaderPacket(h), 1);
}

// A cancel sends 32 bytes and reads nothing, so a reply to it would still be waiting in the
// stream.
TEST_F(ProtocolTest, CancelIsABareHeaderAndNeverRecorded)
{
    EXPECT_EQ(proto.CommandNoResponse(e_CancelScanJob), 0);
    EXPECT_EQ(stream->Writes().back(), Header(e_CancelScanJob));
    EXPECT_EQ(stream->Trace(), "W32");
    // The stream fails with 1, yet the caller gets 2: this path does not pass on the stream's own
    // code, unlike CommandResponse, which returns 1 for the same failure.
    stream->FailNextWrite(1);
    EXPECT_EQ(proto.CommandNoResponse(e_CancelScanJob), 2);
    EXPECT_EQ(proto.GetLastError(), 0);
    std::string log = LogText();
    EXPECT_NE(log.find(" CTScanner::CommandNoResponse: message 3\n"), std::string::npos);
    EXPECT_NE(log.find("CommandNoResponse:IO Write Error...\n"), std::string::npos);
}

// Sending a payload does not use the reply status table: any of the tested failures is 3. Status
// 5, for example, gives 6 from CommandResponse but 3 here. The result is still recorded.
TEST_F(ProtocolTest, SettingsReplyStatusAndChecks)
{
    uint8_t body[100] = {};
    const struct {
        Bytes reply;
        int result;
    } cases[] = {
        {Header(e_SetScanJobSettings, 0), 0}, {Header(e_SetScanJobSettings, 2), 3},  // busy is 3 here
        {Header(e_SetScanJobSettings, 5), 3}, {Header(e_SetScanJobSettings, 0, 0, 0, 0x41535002), 3},
        {Header(e_GetScanJobSettings, 0), 3},
    };
    for (const auto& c : cases) {
        proto.SetLastError(0);
        stream->QueueRead(c.reply);
        EXPECT_EQ(proto.CommandResponseWriteBuf(e_SetScanJobSettings, body, sizeof(body)), c.result);
        EXPECT_EQ(proto.GetLastError(), c.result);
    }
    EXPECT_NE(LogText().find("CommandResponseWriteBuf: return status [2] & ret = 3, m_nLastError=3\n"),
              std::string::npos);
}

// The header arrives intact and the payload then breaks off. The stream's code is returned without
// being recorded, so a caller that needs it as the job's error has to record it.
TEST_F(ProtocolTest, SettingsPayloadReadFailureIsNotRecorded)
{
    stream->QueueRead(Header(e_GetScanJobSettings));
    stream->QueueReadError(2, 40);
    uint8_t body[100];
    EXPECT_EQ(proto.CommandResponseReadBuf(e_GetScanJobSettings, body, sizeof(body)), 2);
    EXPECT_EQ(proto.GetLastError(), 0);
}

// Param1 decides the paper status: zero gives 3 and anything else gives 2, including 0x80000000,
// which a signed greater-than-zero test would miss. A failed reply status gives 1, and a reply to
// another message gives 0.
TEST_F(ProtocolTest, AdfPaperStatus)
{
    const struct {
        Bytes reply;
        int result;
        unsigned status;
    } cases[] = {
        {Header(e_GetADFPaperStatus, 0, 1), 0, 2}, {Header(e_GetADFPaperStatus, 0, 0x80000000u), 0, 2},
        {Header(e_GetADFPaperStatus, 0, 0), 0, 3}, {Header(e_GetADFPaperStatus, 5, 1), 6, 1},
        {Header(e_LockScanner, 5, 1), 3, 0},
    };
    for (const auto& c : cases) {
        proto.SetLastError(0);
        stream->QueueRead(c.reply);
        // No case expects 99, so a path that left the output untouched would be noticed.
        unsigned status = 99;
        EXPECT_EQ(proto.cmdGetADFPaperStatus(&status), c.result);
        EXPECT_EQ(status, c.status);
    }
    // The reply header is handed out before it is checked.
    stream->QueueRead(Header(e_GetADFPaperStatus, 0, 7, 0, 0x12345678));
    SCAN_HEADER h;
    EXPECT_EQ(proto.CommandResponseGetParam(e_GetADFPaperStatus, &h, sizeof(h)), 3);
    EXPECT_EQ(h.Cookie, 0x12345678u);
    EXPECT_EQ(h.Param1, 7u);
    EXPECT_EQ(proto.cmdGetADFPaperStatus(nullptr), ERROR_NULL_Point);
}

// Two busy replies cost one sleep of 1000 ms each before the third attempt succeeds. The read
// time-out is set once, ahead of the first attempt, and the busy replies leave no recorded error.
TEST_F(ProtocolTest, LockBusyBusyOk)
{
    stream->QueueRead(Header(e_LockScanner, 2));
    stream->QueueRead(Header(e_LockScanner, 2));
    stream->QueueRead(Header(e_LockScanner, 0));
    EXPECT_EQ(proto.cmdLockScanner(), 0);
    EXPECT_EQ(proto.GetLastError(), 0);
    EXPECT_EQ(proto.GetLockState(), 1);
    EXPECT_EQ(proto.cmdGetScannerStatus(), 1);
    EXPECT_EQ(sleeps, (std::vector<unsigned>{1000, 1000}));
    EXPECT_EQ(stream->Trace(), "T30 W32 R32 W32 R32 W32 R32");
}

// Attempts fall at 0, 1000, 2000 and 3000 ms of virtual time, which makes four writes and three
// sleeps. The busy result 5 is returned but not recorded, and the lock state stays 0.
TEST_F(ProtocolTest, LockAlwaysBusyGivesUpAfterThreeSeconds)
{
    // Answers each write as it comes, so the retry window ends the loop and not an exhausted
    // queue, which would give 2.
    stream->SetResponder([](FakeStream& s, const Bytes&) { s.QueueRead(Header(e_LockScanner, 2)); });
    EXPECT_EQ(proto.cmdLockScanner(), 5);
    EXPECT_EQ(proto.GetLastError(), 0);
    EXPECT_EQ(proto.GetLockState(), 0);
    EXPECT_EQ(sleeps, (std::vector<unsigned>{1000, 1000, 1000}));
    EXPECT_EQ(stream->Writes().size(), 4u);
}

// Only busy is worth a retry. Any other failure, here status 9, ends the request without a sleep
// and is recorded as the job's error.
TEST_F(ProtocolTest, LockOtherFailureStopsAtOnceAndIsRecorded)
{
    stream->QueueRead(Header(e_LockScanner, 9));
    EXPECT_EQ(proto.cmdLockScanner(), 9);
    EXPECT_TRUE(sleeps.empty());
    EXPECT_EQ(proto.GetLastError(), 9);
}

// Walks through the lock states: 0 returns success without traffic, 1 sends the request, and a
// lost connection moves 1 to 2, after which further calls return 1 without touching the stream.
TEST_F(ProtocolTest, UnlockStates)
{
    EXPECT_EQ(proto.cmdUnlockScanner(), 0);  // not locked: nothing sent
    EXPECT_EQ(stream->Trace(), "");

    proto.SetLockState(1);
    stream->QueueRead(Header(e_UnlockScanner));
    EXPECT_EQ(proto.cmdUnlockScanner(), 0);
    EXPECT_EQ(proto.GetLockState(), 0);
    EXPECT_EQ(stream->Trace(), "T30 W32 R32");

    proto.SetLockState(1);
    stream->QueueReadError(1);
    EXPECT_EQ(proto.cmdUnlockScanner(), 1);
    EXPECT_EQ(proto.GetLockState(), 2);
    EXPECT_EQ(proto.cmdUnlockScanner(), 1);  // state 2: nothing sent
    // One write belongs to the successful unlock and one to the failed unlock; the call in state 2
    // added none.
    EXPECT_EQ(stream->Writes().size(), 2u);
}

// A time-out stays in force until the next request that sets one. Unlocking therefore has to go
// back to 30 seconds, or it would wait under the job's 90.
TEST_F(ProtocolTest, TimeoutsFollowTheRequests)
{
    stream->QueueRead(Header(e_LockScanner));
    stream->QueueRead(Header(e_StartScanJob));
    stream->QueueRead(Header(e_UnlockScanner));
    EXPECT_EQ(proto.cmdLockScanner(), 0);
    EXPECT_EQ(stream->CurrentTimeout(), 30);
    EXPECT_EQ(proto.SendStartScanJob(), 0);
    EXPECT_EQ(stream->CurrentTimeout(), 90);
    EXPECT_EQ(proto.cmdUnlockScanner(), 0);
    EXPECT_EQ(stream->Timeouts(), (std::vector<int>{30, 90, 30}));
    // A failed start still leaves the job's time-out.
    stream->QueueRead(Header(e_StartScanJob, 2));
    EXPECT_EQ(proto.SendStartScanJob(), 5);
    EXPECT_EQ(stream->Timeouts().back(), 90);
}

// Covers the reads that the job's message loop depends on: fields arrive in host order, failures
// are returned to the caller, and the recorded error stays 0 throughout.
TEST_F(ProtocolTest, DeviceMessageReads)
{
    SCAN_HEADER h;
    // The length counts the 24-byte data header as well as the image bytes, so 34 announces 10
    // bytes of image data.
    stream->QueueRead(Header(e_ScanImageData, 0, 1, 24 + 10));
    ASSERT_EQ(proto.ReadScanHeaderPacket(h), 0);
    EXPECT_EQ(h.Message, 5u);
    EXPECT_EQ(h.Param1, 1u);
    EXPECT_EQ(h.DataLength, 34u);

    // Six words make the 24-byte data header. The fifth has a conspicuous value, so reading
    // PixelsPerRowPadded one word too early would show.
    Bytes dh;
    for (uint32_t w : {15u, 100u, 32u, 3u, 0xEEEEEEEEu, 2560u})
        ProtocolBytes::AppendWord(dh, w);
    stream->QueueRead(dh);
    SCAN_DATA_HEADER d;
    ASSERT_EQ(proto.ReadDataHeader(d), 0);
    EXPECT_EQ(d.DataType, 15u);
    EXPECT_EQ(d.OffsetHeight, 100u);
    EXPECT_EQ(d.LineCount, 32u);
    EXPECT_EQ(d.BytesPerPixelPerColor, 3u);
    EXPECT_EQ(d.PixelsPerRowPadded, 2560u);

    // Wrong cookie: 3, nothing recorded, no resynchronisation.
    stream->QueueRead(Header(e_EndJob, 0, 0, 0, 0));
    EXPECT_EQ(proto.ReadScanHeaderPacket(h), 3);
    // Short or failed reads give the stream's code.
    stream->QueueReadError(2, 10);
    EXPECT_EQ(proto.ReadScanHeaderPacket(h), 2);
    stream->QueueReadError(1);
    EXPECT_EQ(proto.ReadDataHeader(d), 1);
    SCAN_JOB_SETTINGS s;
    stream->QueueReadError(2, 99);
    EXPECT_EQ(proto.ReadScanJobSettings(s), 2);
    EXPECT_EQ(proto.GetLastError(), 0);
    std::string log = LogText();
    EXPECT_NE(log.find("ReadScanJobSettings: ReadScanJobSettings: Read failed...\n"), std::string::npos);
    EXPECT_NE(log.find("ReadDataHeader: Read failed...\n"), std::string::npos);
    EXPECT_NE(log.find("ReadScanHeaderPacket: IO Read Error...\n"), std::string::npos);
}

// The cap grows with the page: 100 MiB of page data allow 101 MiB, small jobs get the 64 MiB
// minimum, and the largest input must not wrap round to a small cap.
TEST_F(ProtocolTest, MessageLengthBounds)
{
    EXPECT_EQ(CScanProtocol::PayloadCap(0), 64ull << 20);
    EXPECT_EQ(CScanProtocol::PayloadCap(100ull << 20), (101ull << 20));
    EXPECT_EQ(CScanProtocol::PayloadCap(UINT64_MAX), UINT64_MAX);

    const uint64_t cap = CScanProtocol::PayloadCap(0);
    // The lower limit is 24, the data header alone, with an empty payload. With 23, an unchecked
    // unsigned subtraction would wrap to a huge size. At the top, a payload of exactly 64 MiB
    // passes and one byte more is refused.
    const struct {
        uint32_t dataLength;
        int result;
        uint32_t payload;
    } cases[] = {
        {0, 3, 0},
        {23, 3, 0},
        {24, 0, 0},
        {25, 0, 1},
        {24 + (64u << 20), 0, 64u << 20},
        {25 + (64u << 20), 3, 0},
        {0xFFFFFFFFu, 3, 0},
    };
    for (const auto& c : cases) {
        SCAN_HEADER h{SCAN_COOKIE, e_ScanImageData, 0, 0, 0, c.dataLength, 0, 0};
        uint32_t payload = 12345;
        EXPECT_EQ(CScanProtocol::ImageDataPayload(h, cap, &payload), c.result) << c.dataLength;
        // The payload output is checked only on success, so callers should not rely on it after a
        // 3.
        if (c.result == 0) {
            EXPECT_EQ(payload, c.payload);
        }
    }
}

// An unknown message must be consumed to its last byte; one byte too few or too many and the next
// header would be read from the wrong place and fail its cookie check.
TEST_F(ProtocolTest, UnknownPayloadIsSkippedInStep)
{
    Bytes junk(200000, 0x5A);
    stream->QueueRead(junk);
    stream->QueueRead(Header(e_EndJob));
    EXPECT_EQ(proto.SkipPayload(200000, CScanProtocol::PayloadCap(0)), 0);
    SCAN_HEADER h;
    ASSERT_EQ(proto.ReadScanHeaderPacket(h), 0);
    EXPECT_EQ(h.Message, 12u);
    // Above the cap nothing is read.
    EXPECT_EQ(proto.SkipPayload(0xFFFFFFFFu, CScanProtocol::PayloadCap(0)), 3);
    // The queue is empty at this point, so an attempted read would have given 2 instead of 3.
    EXPECT_EQ(stream->Trace().find("R4294967295"), std::string::npos);
    // A device gone in the middle.
    stream->QueueRead(Bytes(70000, 1));
    // The first 70000 bytes arrive and then the connection is lost. The stream's code 1 comes back
    // instead of the 3 used for an excessive length.
    stream->QueueReadError(1);
    EXPECT_EQ(proto.SkipPayload(200000, CScanProtocol::PayloadCap(0)), 1);
}

// Needs no stream, since recording touches only the atomic error. Eight threads compete to store
// their own number; which one wins is open, but the winner must stay.
TEST(ProtocolRecord, FirstErrorWinsAcrossThreads)
{
    CScanProtocol proto;
    std::vector<std::thread> threads;
    for (int i = 1; i <= 8; ++i)
        threads.emplace_back([&proto, i] {
            for (int k = 0; k < 1000; ++k)
                proto.RecordError(i);
        });
    for (auto& t : threads)
        t.join();
    int first = proto.GetLastError();
    EXPECT_GE(first, 1);
    EXPECT_LE(first, 8);
    // Once an error is recorded, neither another code nor 0 replaces it; clearing it takes
    // SetLastError.
    EXPECT_FALSE(proto.RecordError(42));
    EXPECT_FALSE(proto.RecordError(0));
    EXPECT_EQ(proto.GetLastError(), first);
}

}  // namespace
