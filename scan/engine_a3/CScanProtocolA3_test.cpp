/*
 * Drives the protocol class over a scripted stream: a test queues the bytes or failure the device
 * would deliver, makes a call, then checks the result code, the recorded error and what crossed
 * the stream. Transfers are compared as a trace, where W12 is a 12-byte write, R12 a 12-byte read,
 * !2 a failure with code 2 and C a close, so an extra, missing or split transfer fails a test even
 * when the result is right. Bytes still queued afterwards reveal a reply that was not fully
 * consumed. The tests cover single exchanges first, then recovery after odd replies, the guard
 * after connection errors, data messages and the lookup tables.
 */
#include "CScanProtocolA3.h"

#include "FakeStream.h"
#include "ProtocolBytes.h"
#include "ResultCodes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using Bytes = FakeStream::Bytes;
using ProtocolBytes::A3Data;
using ProtocolBytes::A3Reply;
using ProtocolBytes::A3Request;
using ProtocolBytes::Concat;

// The base class owns the stream and deletes it, so the pointer kept here is just a view for
// queueing and inspection; it must not be deleted by a test and dangles once another stream is
// set.
struct Protocol : public CScanProtocolA3 {
    FakeStream* stream = new FakeStream();
    Protocol() { SetStream(stream); }
};

TEST(CScanProtocolA3Test, RequestHeaderBytes)
{
    SCAN_HEADER_A3 h;
    // The fill makes a field that initScanHeader leaves unset show up as 0xAA in the wire bytes.
    memset(&h, 0xAA, sizeof(h));
    initScanHeader(&h, e_A3_GetTime);
    uint8_t wire[12];
    ScanHeaderTon(h, wire);
    EXPECT_EQ(Bytes(wire, wire + 12), A3Request(39));
}

TEST(CScanProtocolA3Test, SettingsRequestIs140BytesOnTheWire)
{
    Protocol p;
    p.stream->QueueRead(A3Reply(0));
    SCAN_JOB_SETTINGS_A3 s{};
    s.DataType = 14;
    s.ScanWindow = {1, 2, 3000, 2550};
    s.Resolution = 3;
    s.Source = 2;
    s.SideBySide = 1;
    s.Reserved61[0] = 0x5A;  // a byte the device returned is sent back unchanged
    uint8_t block[128];
    ScanJobSettingsTon(s, block);
    ASSERT_EQ(p.CommandResponseWriteBuf(e_A3_SetScanJobSettings, block, sizeof(block)), ERROR_None);
    auto writes = p.stream->Writes();
    // Header and settings must leave in one write, 12 + 128 = 140 bytes, not as two transfers.
    ASSERT_EQ(writes.size(), 1u);
    ASSERT_EQ(writes[0].size(), 140u);
    EXPECT_EQ(Bytes(writes[0].begin(), writes[0].begin() + 12), A3Request(7, 128));
    const Bytes& w = writes[0];
    EXPECT_EQ(w[12], 14);               // DataType at 0
    EXPECT_EQ(w[12 + 4], 1);            // ScanWindow.Top
    EXPECT_EQ(w[12 + 6], 2);            // ScanWindow.Left
    // 3000 is 0x0BB8, so 0xB8 stands at offset 8 and 0x0B at offset 9 of the block. The 12 added
    // to each offset skips the request header.
    EXPECT_EQ(w[12 + 8], 3000 & 0xFF);  // ScanWindow.Bottom, little-endian
    EXPECT_EQ(w[12 + 9], 3000 >> 8);
    EXPECT_EQ(w[12 + 10], 2550 & 0xFF);  // ScanWindow.Right
    EXPECT_EQ(w[12 + 29], 3);            // Resolution
    EXPECT_EQ(w[12 + 41], 2);            // Source
    EXPECT_EQ(w[12 + 60], 1);            // SideBySide
    EXPECT_EQ(w[12 + 61], 0x5A);
    SCAN_JOB_SETTINGS_A3 back;
    ScanJobSettingsToh(w.data() + 12, back);
    // The byte compare includes the reserved fields, so a field added to the struct has to be
    // handled by both conversions.
    EXPECT_EQ(memcmp(&back, &s, sizeof(s)), 0);
}

// One row of the exchange table. The returned code and the recorded error are checked separately
// because they may differ: a reply can fail with one code while an earlier error stays recorded.
struct ExchangeCase {
    const char* name;
    int kind;  // 0 CommandResponse, 1 ReadBuf (16 bytes), 2 WriteBuf (4 bytes)
    uint8_t message;
    Bytes reply;  // what the device sends
    int lastBefore;
    int expected;
    int lastAfter;
};

TEST(CScanProtocolA3Test, ExchangeTable)
{
    const Bytes pay16(16, 0x11);
    // A device status is translated before it is returned: status 2 becomes 5, status 13 becomes
    // 15. In the row "first error wins" status 4 is returned as 4, but the 5 recorded before
    // stays. Message 1, the unlock, counts as a success when its translated status equals the
    // recorded error: 13 gives 15, 15 is recorded, so the result is 0; with status 4 the result is
    // 4. Message 6 accepts direction 0 and status 7, which message 17 refuses.
    const std::vector<ExchangeCase> cases = {
        {"success", 0, 0, A3Reply(0), 0, 0, 0},
        {"direction 0 refused", 0, 0, A3Reply(0, 0, 0), 0, 3, 3},
        {"wrong cookie", 0, 0, A3Reply(0, 0, 0x80, 0x41535002u), 0, 3, 3},
        {"busy", 0, 0, A3Reply(2), 0, 5, 5},
        {"status 5 no docs", 0, 2, A3Reply(5), 0, 6, 6},
        {"status 13 abort", 0, 2, A3Reply(13), 0, 15, 15},
        {"status 14", 0, 2, A3Reply(14), 0, 25, 25},
        {"status 11 unknown", 0, 2, A3Reply(11), 0, 2, 2},
        {"status 22 unknown", 0, 2, A3Reply(22), 0, 2, 2},
        {"status 40 unknown", 0, 2, A3Reply(40), 0, 2, 2},
        {"first error wins", 0, 2, A3Reply(4), 5, 4, 5},
        {"unlock with the recorded error", 0, 1, A3Reply(13), 15, 0, 15},
        {"unlock with another error", 0, 1, A3Reply(4), 15, 4, 15},
        // A reply longer than asked counts with its first bytes; the rest
        // is read (below: nothing is left for the next reply).
        {"header-only reply with a length", 0, 13, Concat({A3Reply(0, 4), Bytes(4, 0)}), 0, 0, 0},
        {"header-only reply with a length and a status", 0, 13, Concat({A3Reply(2, 4), Bytes(4, 0)}), 0, 5, 5},
        {"silent device", 0, 13, Bytes(), 0, 2, 2},
        {"read buf success", 1, 17, Concat({A3Reply(0, 16), pay16}), 0, 0, 0},
        {"read buf direction 0 for settings", 1, 6, Concat({A3Reply(0, 16, 0), pay16}), 0, 0, 0},
        {"read buf status 7 for settings", 1, 6, Concat({A3Reply(7, 16), pay16}), 0, 0, 0},
        {"read buf status 7 otherwise", 1, 17, Concat({A3Reply(7, 16), pay16}), 0, 7, 7},
        {"read buf direction 0 otherwise", 1, 17, Concat({A3Reply(0, 16, 0), pay16}), 0, 3, 3},
        {"read buf longer than asked", 1, 17, Concat({A3Reply(0, 20), pay16, Bytes(4, 0x22)}), 0, 0, 0},
        {"write buf success", 2, 20, A3Reply(0), 0, 0, 0},
        {"write buf parameter", 2, 20, A3Reply(4), 0, 4, 4},
        {"write buf direction 0", 2, 20, A3Reply(0, 0, 0), 0, 3, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Protocol p;
        // Set before the exchange so that the rows with a nonzero start value exercise the
        // first-error rule. None of them starts with 1 or 2, since the guard would then suppress
        // the write expected below.
        p.SetLastError(c.lastBefore);
        // An empty reply leaves nothing to read, so the header read fails and the row expects 2.
        p.stream->QueueRead(c.reply);
        uint8_t out[16];
        uint32_t value = 7;
        int ret;
        Bytes expectedWrite;
        switch (c.kind) {
        case 0:
            ret = p.CommandResponse(static_cast<SCAN_MESSAGE_TYPE_A3>(c.message));
            expectedWrite = A3Request(c.message);
            break;
        case 1:
            ret = p.CommandResponseReadBuf(static_cast<SCAN_MESSAGE_TYPE_A3>(c.message), out, sizeof(out));
            expectedWrite = A3Request(c.message);
            break;
        default:
            // The payload goes out as it lies in memory, because the call expects wire order; 7
            // appears as 7, 0, 0, 0 on a little-endian host.
            ret = p.CommandResponseWriteBuf(static_cast<SCAN_MESSAGE_TYPE_A3>(c.message), &value, 4);
            expectedWrite = Concat({A3Request(c.message, 4), Bytes{7, 0, 0, 0}});
            break;
        }
        EXPECT_EQ(ret, c.expected);
        EXPECT_EQ(p.GetLastError(), c.lastAfter);
        // Proves that a tail longer than the request was drained; a leftover byte would be taken
        // for the start of the next reply.
        EXPECT_EQ(p.stream->PendingReadBytes(), 0u);
        auto writes = p.stream->Writes();
        ASSERT_EQ(writes.size(), 1u);
        EXPECT_EQ(writes[0], expectedWrite);
        // The buffer is not initialised, so it is compared only after a success.
        if (c.kind == 1 && ret == 0) {
            EXPECT_EQ(Bytes(out, out + 16), pay16);
        }
    }
}

TEST(CScanProtocolA3Test, ShortPayloadCopiesOnlyItsBytes)
{
    Protocol p;
    p.stream->QueueRead(Concat({A3Reply(0, 8), Bytes{1, 2, 3, 4, 5, 6, 7, 8}}));
    uint8_t out[16];
    // The fill marks the bytes that the call must leave alone: the reply brings 8 of the 16
    // requested, and the caller's other 8 keep 0xEE.
    memset(out, 0xEE, sizeof(out));
    ASSERT_EQ(p.CommandResponseReadBuf(e_A3_GetSerialNumber, out, sizeof(out)), ERROR_None);
    EXPECT_EQ(Bytes(out, out + 8), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(Bytes(out + 8, out + 16), Bytes(8, 0xEE));
    // The header says how much follows: nothing waits for bytes that never come.
    EXPECT_EQ(p.stream->Trace(), "W12 R12 R8");
}

// A reply that carries more than the request expects counts with its
// first bytes (its status, and the payload asked for), and all of it is
// consumed; one with a wrong cookie is refused and dropped. Either way the
// next exchange on the same stream works.
TEST(CScanProtocolA3Test, LongerReplyIsConsumedAndTheNextExchangeWorks)
{
    struct Case {
        const char* name;
        int kind;  // 0 CommandResponse, 1 CommandResponseReadBuf (16 bytes), 2 CommandResponseWriteBuf
        Bytes reply;
        int expected;
    };
    // The last row differs in kind from the others: its header announces 0 bytes although 50
    // follow. A length behind a wrong cookie cannot be used, so the tail has to be drained without
    // knowing its size.
    const std::vector<Case> cases = {
        {"header-only reply with 40 bytes", 0, Concat({A3Reply(0, 40), Bytes(40, 0x01)}), ERROR_None},
        {"read buf 16 asked, 300 sent", 1, Concat({A3Reply(0, 300), Bytes(300, 0x41)}), ERROR_None},
        {"write buf reply with 7 bytes", 2, Concat({A3Reply(0, 7), Bytes(7, 0x50)}), ERROR_None},
        {"write buf refusal with 7 bytes", 2, Concat({A3Reply(4, 7), Bytes(7, 0x50)}), ERROR_ParameterInvalid},
        {"wrong cookie with a tail", 0, Concat({A3Reply(0, 0, 0x80, 0x12345678u), Bytes(50, 0x01)}), ERROR_BadResponse},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Protocol p;
        p.stream->QueueRead(c.reply);
        uint8_t out[16] = {0};
        uint32_t value = 1;
        int ret = c.kind == 0   ? p.CommandResponse(e_A3_ResetTimeOut)
                  : c.kind == 1 ? p.CommandResponseReadBuf(e_A3_GetSerialNumber, out, sizeof(out))
                                : p.CommandResponseWriteBuf(e_A3_SetLanguage, &value, 4);
        EXPECT_EQ(ret, c.expected);
        if (c.kind == 1) {
            EXPECT_EQ(Bytes(out, out + 16), Bytes(16, 0x41));
        }
        EXPECT_EQ(p.stream->PendingReadBytes(), 0u);
        // Two rows leave a 3 or 4 recorded. Without this reset the check for no error at the end
        // of the loop would see the old code, although the second exchange succeeded.
        p.SetLastError(ERROR_None);
        const Bytes pay16 = Bytes{'S', 'N', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B', 'C', 'D'};
        p.stream->QueueRead(Concat({A3Reply(0, 16), pay16}));
        ASSERT_EQ(p.CommandResponseReadBuf(e_A3_GetSerialNumber, out, sizeof(out)), ERROR_None);
        EXPECT_EQ(Bytes(out, out + 16), pay16);
        EXPECT_EQ(p.GetLastError(), ERROR_None);
    }
}

// A reply far longer than any request closes the connection instead of
// reading it all.
TEST(CScanProtocolA3Test, HugeReplyClosesTheConnection)
{
    Protocol p;
    // The announced length is far above kMaxDiscard (1 MiB), so no read of the payload is tried:
    // the trace goes from the header read straight to the close.
    p.stream->QueueRead(A3Reply(0, 0x7FFFFFF0u));
    EXPECT_EQ(p.CommandResponse(e_A3_ResetTimeOut), ERROR_BadResponse);
    EXPECT_EQ(p.stream->Trace(), "W12 R12 C");
}

// A device that refuses with a bare status header, or sends less than the
// request asks, is answered at once; the handle stays usable.
TEST(CScanProtocolA3Test, BareOrShortReplyIsAnsweredAtOnce)
{
    Protocol p;
    p.stream->QueueRead(A3Reply(4));  // refusal without payload
    uint8_t out[16];
    memset(out, 0xEE, sizeof(out));
    EXPECT_EQ(p.CommandResponseReadBuf(e_A3_GetOemName, out, sizeof(out)), ERROR_ParameterInvalid);
    // A refusal without payload ends after the header; a further read here would wait for the
    // time-out on a real device.
    EXPECT_EQ(p.stream->Trace(), "W12 R12");
    EXPECT_EQ(Bytes(out, out + 16), Bytes(16, 0xEE));
    p.SetLastError(ERROR_None);

    p.stream->QueueRead(Concat({A3Reply(0, 2), Bytes{0x34, 0x12}}));  // 2 of 16 bytes
    EXPECT_EQ(p.CommandResponseReadBuf(e_A3_GetOemName, out, sizeof(out)), ERROR_None);
    EXPECT_EQ(out[0], 0x34);
    EXPECT_EQ(out[1], 0x12);
    EXPECT_EQ(out[2], 0xEE);

    p.stream->QueueRead(A3Reply(0));
    EXPECT_EQ(p.CommandResponse(e_A3_ResetTimeOut), ERROR_None);
    // The three exchanges in sequence: a bare refusal, a reply with 2 payload bytes, a bare
    // success. The R2 shows that the announced length sets the read size, not the 16 bytes
    // requested.
    EXPECT_EQ(p.stream->Trace(), "W12 R12 W12 R12 R2 W12 R12");
    EXPECT_EQ(p.stream->PendingReadBytes(), 0u);
}

TEST(CScanProtocolA3Test, LargeReplyGetsItsOwnBuffer)
{
    // 3000 bytes exceed kReplyBufferSize (2048), so the fixed reply buffer cannot hold the
    // payload.
    Protocol p;
    Bytes payload(3000);
    // The pattern runs through all 256 byte values before it repeats, so misplaced or truncated
    // data does not compare equal by chance.
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<uint8_t>(i * 7);
    p.stream->QueueRead(Concat({A3Reply(0, 3000), payload}));
    std::vector<uint8_t> out(3000);
    ASSERT_EQ(p.CommandResponseReadBuf(e_A3_GetDeviceInfo, out.data(), 3000), ERROR_None);
    EXPECT_EQ(Bytes(out.begin(), out.end()), payload);
    EXPECT_EQ(p.stream->Trace(), "W12 R12 R3000");
}

TEST(CScanProtocolA3Test, ConnectionErrorStopsAllGuardedTraffic)
{
    Protocol p;
    p.stream->QueueReadError(2);
    EXPECT_EQ(p.CommandResponse(e_A3_LockScanner), ERROR_DeviceFail);
    EXPECT_EQ(p.GetLastError(), ERROR_DeviceFail);
    uint32_t v = 0;
    EXPECT_EQ(p.CommandResponse(e_A3_UnlockScanner), ERROR_DeviceFail);
    EXPECT_EQ(p.CommandResponseReadBuf(e_A3_GetLanguage, &v, 4), ERROR_DeviceFail);
    EXPECT_EQ(p.CommandResponseWriteBuf(e_A3_SetLanguage, &v, 4), ERROR_DeviceFail);
    EXPECT_EQ(p.SendData(&v, 4), ERROR_DeviceFail);
    EXPECT_EQ(p.RecieveData(&v, 4), ERROR_DeviceFail);
    // Just the first exchange left a trace; the five calls after it returned the recorded 2
    // without touching the stream.
    EXPECT_EQ(p.stream->Trace(), "W12 R12!2");
    // The cancel request bypasses the guard and records nothing.
    EXPECT_EQ(p.CommandNoResponse(e_A3_CancelScanJob), ERROR_None);
    EXPECT_EQ(p.stream->Writes().back(), A3Request(3));

    Protocol q;
    // The guard goes by the recorded code alone: no transfer has failed on this stream, yet a
    // recorded 1 keeps the request from being written.
    q.SetLastError(ERROR_NoConnet);
    EXPECT_EQ(q.CommandResponse(e_A3_EndScanJob), ERROR_NoConnet);
    EXPECT_EQ(q.stream->Trace(), "");
}

TEST(CScanProtocolA3Test, CommandNoResponseReportsTwoAndRecordsNothing)
{
    Protocol p;
    // The stream fails with 1 but the call reports 2: its result does not pass on the stream's own
    // code. The recorded error stays 0, so later exchanges are not blocked.
    p.stream->FailNextWrite(1);
    EXPECT_EQ(p.CommandNoResponse(e_A3_RequestImageData), ERROR_DeviceFail);
    EXPECT_EQ(p.GetLastError(), 0);
    // An object without a stream answers 1 to each of these calls, even to a zero-length send with
    // a null buffer.
    CScanProtocolA3 none;
    EXPECT_EQ(none.CommandNoResponse(e_A3_CancelScanJob), ERROR_NoConnet);
    EXPECT_EQ(none.CommandResponse(e_A3_LockScanner), ERROR_NoConnet);
    EXPECT_EQ(none.SetReadTimeout(30), ERROR_NoConnet);
    EXPECT_EQ(none.SendData(nullptr, 0), ERROR_NoConnet);
}

// The protocol remembers the last value and skips an equal one. That memory belongs to the stream
// in use, which is why the engine's Open zeroes it after setting a new stream.
TEST(CScanProtocolA3Test, RepeatedTimeoutReachesTheStreamOnce)
{
    Protocol p;
    EXPECT_EQ(p.SetReadTimeout(30), 0);
    EXPECT_EQ(p.SetReadTimeout(30), 0);
    EXPECT_EQ(p.SetReadTimeout(45), 0);
    EXPECT_EQ(p.stream->Timeouts(), (std::vector<int>{30, 45}));
    EXPECT_EQ(p.GetReadTimeout(), 45);
}

TEST(CScanProtocolA3Test, DataHeader)
{
    Protocol p;
    // ImageStart of a flatbed page: 20-byte body, no payload.
    Bytes body{14, 3, 1, 0, 0x10, 0, 0, 0, 0x40, 0, 0, 0, 0xC4, 0x09, 0, 0, 0xC8, 0x09, 0, 0};
    // DataLength counts the 20-byte body as well as the payload, hence 20 + 100000. The payload
    // itself is not queued: the header read must succeed without it.
    p.stream->QueueRead(Concat({A3Reply(16, 20 + 100000), body}));
    SCAN_DATA_HEADER_A3 h;
    ASSERT_EQ(p.ReadDataHeader(h), ERROR_None);
    EXPECT_EQ(h.Header.Status, e_A3_ImageStart);
    EXPECT_EQ(h.DataType, 14);
    EXPECT_EQ(h.DuplexSide, 3);
    EXPECT_EQ(h.BytesPerPixelPerColor, 1);
    EXPECT_EQ(h.StartLine, 16u);
    EXPECT_EQ(h.LineCount, 64u);
    EXPECT_EQ(h.PixelsPerRow, 2500u);
    EXPECT_EQ(h.PixelsPerRowPadded, 2504u);
    // The reason is the first four body bytes taken as one little-endian number: 14, 3, 1, 0 gives
    // 0x0001030E. They are the same bytes that were decoded above as DataType, DuplexSide and
    // BytesPerPixelPerColor.
    EXPECT_EQ(ScanDataHeaderAbortReason(p.LastDataHeaderWire()), 0x0001030Eu);
    uint32_t payload = 1;
    EXPECT_EQ(CScanProtocolA3::DataPayload(h, CScanProtocolA3::PayloadCap(0), &payload), ERROR_None);
    EXPECT_EQ(payload, 100000u);

    h.Header.DataLength = 12;  // shorter than the body: no payload
    EXPECT_EQ(CScanProtocolA3::DataPayload(h, 1000, &payload), ERROR_None);
    EXPECT_EQ(payload, 0u);
    // The largest length leaves a payload of 4294967275 bytes after the body is subtracted, far
    // above the cap of 101 MiB that a 100 MiB page gives.
    h.Header.DataLength = 0xFFFFFFFFu;
    EXPECT_EQ(CScanProtocolA3::DataPayload(h, CScanProtocolA3::PayloadCap(100u << 20), &payload), ERROR_BadResponse);
    EXPECT_EQ(CScanProtocolA3::PayloadCap(0), 64ull << 20);
    // Above the 64 MiB floor the cap follows the page size: a page of 100 MiB may come with 1 MiB
    // more.
    EXPECT_EQ(CScanProtocolA3::PayloadCap(100ull << 20), (101ull << 20));

    // Not a data message: 3, recorded by the first-error rule.
    p.stream->QueueRead(Concat({A3Reply(0, 20, 0), body}));
    EXPECT_EQ(p.ReadDataHeader(h), ERROR_BadResponse);
    EXPECT_EQ(p.GetLastError(), ERROR_BadResponse);

    // A failed read overwrites the recorded error.
    Protocol q;
    q.SetLastError(ERROR_Abortscanjob);
    q.stream->QueueReadError(1);
    EXPECT_EQ(q.ReadDataHeader(h), ERROR_NoConnet);
    EXPECT_EQ(q.GetLastError(), ERROR_NoConnet);
}

// Every data message is read as one block of 32 bytes, whatever its
// DataLength says: below 20 it carries no payload and is no error. A device
// that sends fewer bytes puts the stream out of step: the block takes the
// next message's first bytes, and the read after it finds no cookie.
TEST(CScanProtocolA3Test, DataMessageIsReadAsOneBlockOf32Bytes)
{
    // 19 is the last length below the body size; the subtraction of 20 must not wrap around to a
    // huge payload for any of the three.
    for (uint32_t length : {0u, 8u, 19u}) {
        SCOPED_TRACE(length);
        Protocol p;
        Bytes message = A3Data(e_A3_Success, 0, 0);
        // Offset 8 is the low byte of DataLength in the header. Offset 20, set next, is 12 header
        // bytes plus 8 into the body.
        message[8] = static_cast<uint8_t>(length);
        message[20] = 0x21;  // LineCount: not a payload of its own
        const Bytes next = A3Data(e_A3_ScanEnd);
        p.stream->QueueRead(Concat({message, next}));
        SCAN_DATA_HEADER_A3 h;
        ASSERT_EQ(p.ReadDataHeader(h), ERROR_None);
        EXPECT_EQ(h.Header.DataLength, length);
        EXPECT_EQ(h.LineCount, 0x21u);
        uint32_t payload = 1;
        EXPECT_EQ(CScanProtocolA3::DataPayload(h, CScanProtocolA3::PayloadCap(0), &payload), ERROR_None);
        EXPECT_EQ(payload, 0u);
        // The second message is still whole, so the first read took its own 32 bytes and no more.
        EXPECT_EQ(p.stream->PendingReadBytes(), next.size());
        ASSERT_EQ(p.ReadDataHeader(h), ERROR_None);
        EXPECT_EQ(h.Header.Status, e_A3_ScanEnd);
        EXPECT_EQ(p.GetLastError(), ERROR_None);
        EXPECT_EQ(p.stream->Trace(), "R32 R32");
    }
    for (uint32_t length : {0u, 8u}) {
        SCOPED_TRACE(length);
        Protocol p;
        const Bytes next = A3Data(e_A3_ScanEnd);
        // With length 0 the device sends 12 bytes, so the 32-byte read takes 20 from the following
        // message; with length 8 it takes 12. The following message is queued twice to give the
        // second read enough bytes: it must fail on the cookie, not on a short read.
        p.stream->QueueRead(Concat({A3Reply(e_A3_NotReady, length), Bytes(length, 0), next, next}));
        SCAN_DATA_HEADER_A3 h;
        ASSERT_EQ(p.ReadDataHeader(h), ERROR_None);
        EXPECT_EQ(p.ReadDataHeader(h), ERROR_BadResponse);
        EXPECT_EQ(p.GetLastError(), ERROR_BadResponse);
    }
}

TEST(CScanProtocolA3Test, StatusTable)
{
    // The array position is the device status. Status 0 maps to 2 like an unknown one, so success
    // has to be handled before the table is consulted, as the exchanges do.
    const int expected[] = {2,  11, 5,  31, 4,  6,  22, 7,  10, 24, 8,  2, 11,
                            15, 25, 26, 27, 28, 29, 30, 33, 34, 2,  37, 2, 2};
    for (unsigned short s = 0; s < sizeof(expected) / sizeof(expected[0]); ++s)
        EXPECT_EQ(CScanProtocolA3::DevStatusToLLDErr(s), expected[s]) << "status " << s;
    // A status beyond the table's end gives the same 2 as the unknown ones inside it.
    EXPECT_EQ(CScanProtocolA3::DevStatusToLLDErr(65535), 2);
}

TEST(CScanProtocolA3Test, ResolutionIndex)
{
    // A resolution between two steps takes the lower one: 599 gives index 3 (300 dpi), 149 gives 6
    // (100 dpi). Values below 75, negative ones included, end at index 0, and those above 1200 at
    // index 5.
    const struct {
        int dpi;
        int index;
    } table[] = {{2400, 5}, {1200, 5}, {1199, 4}, {600, 4}, {599, 3}, {400, 3}, {300, 3}, {299, 2}, {200, 2},
                 {199, 1},  {150, 1},  {149, 6},  {100, 6}, {99, 0},  {75, 0},  {0, 0},   {-5, 0}};
    for (const auto& t : table)
        EXPECT_EQ(CScanProtocolA3::MapDPI2Index(t.dpi), t.index) << t.dpi;
    // The indexes do not rise with the resolution: 100 dpi has the last index, 6. Comparing two
    // indexes therefore does not compare their resolutions.
    const int dpis[] = {75, 150, 200, 300, 600, 1200, 100};
    for (unsigned char i = 0; i < 7; ++i) {
        EXPECT_EQ(CScanProtocolA3::MapIndex2DPI(i), dpis[i]);
        EXPECT_EQ(CScanProtocolA3::MapDPI2Index(dpis[i]), i);
    }
    // An index outside the table falls back to 300 dpi instead of reporting an error.
    EXPECT_EQ(CScanProtocolA3::MapIndex2DPI(7), 300);
}

TEST(CScanProtocolA3Test, OtherHeaderReads)
{
    Protocol p;
    p.stream->QueueRead(A3Reply(0));
    p.stream->QueueRead(A3Reply(0, 0, 0));
    SCAN_HEADER_A3 h;
    EXPECT_EQ(p.ReadScanHeaderPacket(h), ERROR_None);
    EXPECT_EQ(p.ReadScanHeaderPacket(h), ERROR_BadResponse);
    // The settings are read as a bare 128-byte block with no message header in front; offset 29 is
    // the resolution index, as in the request.
    Bytes block(128, 0);
    block[0] = 14;
    block[29] = 4;
    p.stream->QueueRead(block);
    SCAN_JOB_SETTINGS_A3 s;
    EXPECT_EQ(p.ReadScanJobSettings(s), ERROR_None);
    EXPECT_EQ(s.DataType, 14u);
    EXPECT_EQ(s.Resolution, 4);
    // Nothing is queued any more, so this read fails in transfer, and its code becomes the
    // recorded error.
    EXPECT_EQ(p.ReadScanJobSettings(s), ERROR_DeviceFail);
    EXPECT_EQ(p.GetLastError(), ERROR_DeviceFail);

    Protocol q;
    q.stream->QueueRead(A3Reply(4));
    uint8_t copy[8];
    EXPECT_EQ(q.CommandResponseGetParam(e_A3_ResetXmitBuffers, copy, sizeof(copy)), ERROR_ParameterInvalid);
    // The caller gets the first 8 bytes of the reply header even though the status is a refusal:
    // the cookie 0x41535001 in little-endian order, the direction 0x80, a zero byte, then status 4
    // as 04 00.
    EXPECT_EQ(Bytes(copy, copy + 8), (Bytes{0x01, 0x50, 0x53, 0x41, 0x80, 0x00, 0x04, 0x00}));
}

}  // namespace
