// Device settings and the ability block of the A3 engine, on a scripted
// stream. Runs with a private /tmp (opening writes the in-use marker).
#include "CTScanner_A3.h"

#include "FakeStream.h"
#include "ProtocolBytes.h"
#include "ResultCodes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <string>

namespace {

using Bytes = FakeStream::Bytes;
using ProtocolBytes::A3Reply;
using ProtocolBytes::A3Request;
using ProtocolBytes::A3RequestWith;
using ProtocolBytes::Concat;

// Opens a CTScanner_A3 in its constructor and closes it in its destructor, so a loop that declares
// one per row starts each row with a fresh stream and no marker from the row before. The engine
// gets the stream as a raw pointer from the factory; the copy kept here is for queuing replies and
// reading back writes, and is not to be deleted by a test. The factory captures this, so an Engine
// must stay where it was built.
struct Engine {
    explicit Engine(uint8_t type = 13, const char* name = "AB1000", uint8_t connect = ZRL_CONNECT_NET, uint16_t pid = 0)
    {
        ScanTimingA3 t;
        // Sleeps return at once and the clock stands still, so waits in the engine cost the tests
        // no real time.
        t.clock.sleep = [](unsigned int) {};
        t.clock.wallSeconds = [] { return int64_t{1000000}; };
        e.SetTiming(t);
        e.SetStreamFactory([this](bool) {
            stream = new FakeStream();
            return stream;
        });
        tagDevice d;
        // The zeroing also supplies the terminators: strncpy is given one byte less than each
        // field, so the last byte stays 0 even for a name that fills the field.
        memset(&d, 0, sizeof(d));
        strncpy(d.DeviceName, name, sizeof(d.DeviceName) - 1);
        strncpy(d.DeviceAddr, connect == ZRL_CONNECT_USB ? "usb:001:005" : "10.0.0.3", sizeof(d.DeviceAddr) - 1);
        d.PlatformType = type;
        d.ConnectType = connect;
        d.VID = connect == ZRL_CONNECT_USB ? 0x2F5A : 0;
        d.PID = pid;
        // EXPECT rather than ASSERT, because the fatal form contains a return statement that a
        // constructor does not accept.
        EXPECT_EQ(e.Open(&d), ERROR_None);
    }
    ~Engine() { e.Close(); }
    // Opening writes nothing to the stream, so a count of 0 after a call means that the call was
    // turned down before it reached the device.
    size_t WriteCount() const { return stream->Writes().size(); }
    // Needs at least one earlier write, since it takes the back of the list.
    Bytes LastWrite() const { return stream->Writes().back(); }

    FakeStream* stream = nullptr;
    CTScanner_A3 e;
};

// The rows probe two kinds of rule. Single limits: 240 passes and 241 fails for a, 25 fails for b,
// 168 passes and 169 fails for c. Order between neighbours: a may not exceed b * 60 (60 with 1
// passes, 61 with 1 fails), and b may not exceed c (2 with 2 passes, 3 with 2 fails). A zero
// neighbour lifts the order rule, as {240, 0, 0} and {30, 1, 0} show.
TEST(CTScannerA3Settings, SleepModeChecks)
{
    const struct {
        unsigned short a, b, c;
        bool ok;
    } table[] = {{30, 1, 0, true},    {61, 1, 0, false}, {0, 3, 2, false},   {241, 0, 0, false}, {240, 0, 0, true},
                 {240, 4, 168, true}, {0, 25, 0, false}, {0, 0, 169, false}, {60, 1, 1, true},   {0, 2, 2, true}};
    for (const auto& t : table) {
        SCOPED_TRACE(std::to_string(t.a) + "," + std::to_string(t.b) + "," + std::to_string(t.c));
        Engine x;
        // Queued for the rejected rows as well, so that a failure there comes from the argument
        // check and not from an empty stream.
        x.stream->QueueRead(A3Reply(0));
        EXPECT_EQ(x.e.SetSleepMode(t.a, t.b, t.c), t.ok ? ERROR_None : ERROR_ParameterInvalid);
        if (t.ok) {
            // ASSERT, because LastWrite on the next line must not run on an empty list.
            ASSERT_EQ(x.WriteCount(), 1u);
            // Eight payload bytes: a as two bytes with the low one first, then b and c, each
            // followed by a zero byte, then two zeros. {240, 4, 168} goes out as F0 00 04 00 A8 00
            // 00 00.
            EXPECT_EQ(x.LastWrite(),
                      A3RequestWith(18, Bytes{static_cast<uint8_t>(t.a), static_cast<uint8_t>(t.a >> 8),
                                              static_cast<uint8_t>(t.b), 0, static_cast<uint8_t>(t.c), 0, 0, 0}));
        } else {
            EXPECT_EQ(x.WriteCount(), 0u);
        }
    }
}

// The rows sit on both sides of each limit: years 1900 to 2155, months 1 to 12, minutes and
// seconds up to 59. Hour 24 is accepted and 25 is not. 1900 has no 29 February, being divisible by
// 100 but not by 400, while 2000 has one.
TEST(CTScannerA3Settings, SetTimeChecks)
{
    const struct {
        unsigned short year;
        unsigned char month, day, hour, minute, second;
        bool ok;
    } table[] = {
        {2000, 2, 29, 0, 0, 0, true},   {2024, 2, 29, 0, 0, 0, true},  {1900, 2, 29, 0, 0, 0, false},
        {2023, 2, 29, 0, 0, 0, false},  {2023, 4, 31, 0, 0, 0, false}, {2156, 1, 1, 0, 0, 0, false},
        {2023, 1, 1, 0, 60, 0, false},  {2023, 1, 1, 24, 0, 0, true},  {2023, 1, 1, 25, 0, 0, false},
        {1899, 12, 31, 0, 0, 0, false}, {1900, 1, 1, 0, 0, 0, true},   {2155, 12, 31, 23, 59, 59, true},
        {2023, 0, 1, 0, 0, 0, false},   {2023, 13, 1, 0, 0, 0, false}, {2023, 1, 0, 0, 0, 0, false},
        {2023, 1, 32, 0, 0, 0, false},  {2023, 1, 1, 0, 0, 60, false}, {2023, 11, 30, 0, 0, 0, true},
    };
    for (const auto& t : table) {
        SCOPED_TRACE(std::to_string(t.year) + "-" + std::to_string(t.month) + "-" + std::to_string(t.day));
        Engine x;
        x.stream->QueueRead(A3Reply(0));
        EXPECT_EQ(x.e.SetTime(t.year, t.month, t.day, t.hour, t.minute, t.second),
                  t.ok ? ERROR_None : ERROR_ParameterInvalid);
        // An accepted time costs exactly one request; a rejected one must not reach the device.
        EXPECT_EQ(x.WriteCount(), t.ok ? 1u : 0u);
    }

    Engine x;
    x.stream->QueueRead(A3Reply(0));
    ASSERT_EQ(x.e.SetTime(2024, 2, 29, 13, 45, 59), ERROR_None);
    // The year travels low byte first, 2024 being 0x07E8, followed by month, day, hour, minute and
    // second in one byte each and a closing zero that fills the payload to eight bytes.
    EXPECT_EQ(x.LastWrite(), A3RequestWith(38, Bytes{0xE8, 0x07, 2, 29, 13, 45, 59, 0}));
}

// Every day around the end of each month of every accepted year, against the
// C library's calendar.
TEST(CTScannerA3Settings, SetTimeAgreesWithTheCalendar)
{
    Engine x;
    // The responder supplies the success replies itself, so one engine can serve the 258 * 12 * 5
    // = 15480 calls of the loops without a QueueRead for each date.
    x.stream->SetResponder([](FakeStream& s, const Bytes&) { s.QueueRead(A3Reply(0)); });
    // Starts one year below the accepted range and ends one year above it, so both edges are
    // checked on every month.
    for (unsigned year = 1899; year <= 2156; ++year) {
        for (unsigned month = 1; month <= 12; ++month) {
            for (unsigned day = 28; day <= 32; ++day) {
                struct tm tmv;
                memset(&tmv, 0, sizeof(tmv));
                // struct tm counts years from 1900 and months from 0, so 1899 becomes -1 and
                // December becomes 11.
                tmv.tm_year = static_cast<int>(year) - 1900;
                tmv.tm_mon = static_cast<int>(month) - 1;
                tmv.tm_mday = static_cast<int>(day);
                tmv.tm_hour = 12;
                // timegm normalises a day past the end of the month instead of failing: 30
                // February 2023 becomes 2 March. It works in UTC, so the time zone of the machine
                // plays no part.
                time_t when = timegm(&tmv);
                struct tm back;
                gmtime_r(&when, &back);
                // A date exists if day and month survive the trip through the C library unchanged.
                // The comparison uses the loop variables because timegm rewrites tmv as it
                // normalises. The year range is added by hand, since the library accepts 1899 and
                // 2156.
                const bool valid = year >= 1900 && year <= 2155 && back.tm_mday == static_cast<int>(day) &&
                                   back.tm_mon == static_cast<int>(month) - 1;
                int ret = x.e.SetTime(static_cast<unsigned short>(year), static_cast<unsigned char>(month),
                                      static_cast<unsigned char>(day), 12, 0, 0);
                // ASSERT ends the test at the first disagreement, which keeps one wrong leap rule
                // from printing a failure for each year.
                ASSERT_EQ(ret, valid ? ERROR_None : ERROR_ParameterInvalid) << year << "-" << month << "-" << day;
            }
        }
    }
}

TEST(CTScannerA3Settings, TextsAndIds)
{
    Engine x;
    // Holds 'A' to 'T' with no terminator, so the setters have to go by the length they are given.
    unsigned char serial[20];
    for (int i = 0; i < 20; ++i)
        serial[i] = static_cast<unsigned char>('A' + i);
    x.stream->QueueRead(A3Reply(0));
    ASSERT_EQ(x.e.SetSerialNumber(serial, 20), ERROR_None);
    // Twenty bytes were offered and sixteen are sent, 'A' to 'P': the excess is cut without an
    // error.
    EXPECT_EQ(x.LastWrite(), A3RequestWith(16, Bytes(serial, serial + 16)));
    x.stream->QueueRead(A3Reply(0));
    ASSERT_EQ(x.e.SetOemName(serial, 3), ERROR_None);
    // A shorter text is sent at its own length, neither padded nor terminated.
    EXPECT_EQ(x.LastWrite(), A3RequestWith(35, Bytes(serial, serial + 3)));
    EXPECT_EQ(x.e.SetSerialNumber(nullptr, 4), ERROR_ParameterInvalid);
    EXPECT_EQ(x.e.SetOemName(serial, 0), ERROR_ParameterInvalid);

    Bytes sixteen(16);
    for (int i = 0; i < 16; ++i)
        sixteen[i] = static_cast<uint8_t>('a' + i);
    // The header announces 16 payload bytes, and the payload follows in the same queued read.
    x.stream->QueueRead(Concat({A3Reply(0, 16), sixteen}));
    unsigned char got[12];
    // The 0xEE fill shows how far the getter writes. With a size of 8 it must stop after got[7],
    // so got[8] keeps its fill and no terminator is added.
    memset(got, 0xEE, sizeof(got));
    ASSERT_EQ(x.e.GetSerialNumber(got, 8), ERROR_None);
    EXPECT_EQ(Bytes(got, got + 8), Bytes(sixteen.begin(), sixteen.begin() + 8));
    EXPECT_EQ(got[8], 0xEE);
    x.stream->QueueRead(Concat({A3Reply(0, 16), sixteen}));
    unsigned char oem[32];
    memset(oem, 0xEE, sizeof(oem));
    // Here the buffer is larger than the reply, so the reply sets the limit: 16 bytes are written
    // and oem[16] is left alone.
    ASSERT_EQ(x.e.GetOemName(oem, 32), ERROR_None);
    EXPECT_EQ(Bytes(oem, oem + 16), sixteen);
    EXPECT_EQ(oem[16], 0xEE);

    // Earlier calls have already written, so the check for zero ids compares against this count
    // rather than against 0.
    size_t before = x.WriteCount();
    EXPECT_EQ(x.e.SetPIDVID(0, 0x1234), ERROR_ParameterInvalid);
    EXPECT_EQ(x.e.SetPIDVID(0x1234, 0), ERROR_ParameterInvalid);
    EXPECT_EQ(x.WriteCount(), before);
    x.stream->QueueRead(A3Reply(0));
    ASSERT_EQ(x.e.SetPIDVID(0x1234, 0x2F5A), ERROR_None);
    // Both ids go out low byte first, in argument order: 0x1234 as 34 12, then 0x2F5A as 5A 2F.
    // The getter below must undo the same layout.
    EXPECT_EQ(x.LastWrite(), A3RequestWith(33, Bytes{0x34, 0x12, 0x5A, 0x2F}));
    x.stream->QueueRead(Concat({A3Reply(0, 4), Bytes{0x34, 0x12, 0x5A, 0x2F}}));
    unsigned short first = 0, second = 0;
    ASSERT_EQ(x.e.GetPIDVID(&first, &second), ERROR_None);
    EXPECT_EQ(first, 0x1234);
    EXPECT_EQ(second, 0x2F5A);

    x.stream->QueueRead(A3Reply(0));
    // The argument acts as a switch: 5 is sent as 1, in a four-byte field.
    ASSERT_EQ(x.e.LapControl(5), ERROR_None);
    EXPECT_EQ(x.LastWrite(), A3RequestWith(14, Bytes{1, 0, 0, 0}));
    x.stream->QueueRead(A3Reply(0));
    ASSERT_EQ(x.e.LapControl(0), ERROR_None);
    EXPECT_EQ(x.LastWrite(), A3RequestWith(14, Bytes{0, 0, 0, 0}));
    x.stream->QueueRead(A3Reply(0));
    ASSERT_EQ(x.e.SetLanguage(0x01020304), ERROR_None);
    EXPECT_EQ(x.LastWrite(), A3RequestWith(20, Bytes{4, 3, 2, 1}));
    x.stream->QueueRead(A3Reply(0));
    ASSERT_EQ(x.e.ResetTimeOut(), ERROR_None);
    // This command and the next carry no payload, hence A3Request instead of A3RequestWith.
    EXPECT_EQ(x.LastWrite(), A3Request(13));
    x.stream->QueueRead(A3Reply(0));
    ASSERT_EQ(x.e.cmdResetXmitBuffers(), ERROR_None);
    EXPECT_EQ(x.LastWrite(), A3Request(12));
}

TEST(CTScannerA3Settings, Readings)
{
    Engine x;
    // The values lie at offsets 0, 2 and 4, low byte first. The trailing 9, 9 belongs to none of
    // them and must not leak into the results.
    x.stream->QueueRead(Concat({A3Reply(0, 8), Bytes{30, 0, 2, 0, 100, 0, 9, 9}}));
    unsigned short a = 0, b = 0, c = 0;
    ASSERT_EQ(x.e.GetSleepMode(&a, &b, &c), ERROR_None);
    EXPECT_EQ(a, 30);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(c, 100);
    EXPECT_EQ(x.LastWrite(), A3Request(19));

    x.stream->QueueRead(Concat({A3Reply(0, 8), Bytes{0xE8, 0x07, 12, 31, 23, 59, 58, 0}}));
    unsigned short year = 0;
    unsigned char mo = 0, d = 0, h = 0, mi = 0, s = 0;
    ASSERT_EQ(x.e.GetTime(&year, &mo, &d, &h, &mi, &s), ERROR_None);
    EXPECT_EQ(year, 2024);
    EXPECT_EQ(mo, 12);
    EXPECT_EQ(d, 31);
    EXPECT_EQ(h, 23);
    EXPECT_EQ(mi, 59);
    EXPECT_EQ(s, 58);
    // One null output is enough to refuse the call, even though the other five are valid.
    EXPECT_EQ(x.e.GetTime(&year, &mo, &d, &h, nullptr, &s), ERROR_ParameterInvalid);

    // Two 32-bit values, low byte first; the 0x80 in the last byte checks that the top bit of the
    // second one survives.
    x.stream->QueueRead(Concat({A3Reply(0, 8), Bytes{1, 0, 0, 0, 2, 0, 0, 0x80}}));
    unsigned first = 0, second = 0;
    ASSERT_EQ(x.e.GetDeviceInfo(&first, &second), ERROR_None);
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(second, 0x80000002u);

    // The reply is longer than the caller's four bytes, so the version is cut to "V1.2" with no
    // terminator. It has to be compared as bytes, not as a string.
    x.stream->QueueRead(Concat({A3Reply(0, 8), Bytes{'V', '1', '.', '2', '3', 0, 0, 0}}));
    unsigned char fw[4] = {0};
    ASSERT_EQ(x.e.GetFWVersion(fw, 4), ERROR_None);
    EXPECT_EQ(Bytes(fw, fw + 4), (Bytes{'V', '1', '.', '2'}));

    // A short reply fills only its own bytes.
    unsigned language = 0xAABBCCDD;
    x.stream->QueueRead(Concat({A3Reply(0, 2), Bytes{0x11, 0x22}}));
    ASSERT_EQ(x.e.GetLanguage(&language), ERROR_None);
    // Two reply bytes replace the low half, 0x11 and 0x22 giving 0x2211, and the upper half keeps
    // the caller's 0xAABB. A caller that wants a clean value must clear the variable first.
    EXPECT_EQ(language, 0xAABB2211u);
    unsigned version = 0;
    x.stream->QueueRead(Concat({A3Reply(0, 4), Bytes{0x01, 0x02, 0x03, 0x04}}));
    ASSERT_EQ(x.e.CheckVersion(&version), ERROR_None);
    EXPECT_EQ(version, 0x04030201u);
    // Unlike GetLanguage, this getter reports values that the reply does not reach as 0: b and c
    // still hold 2 and 100 from the first reading and must be overwritten.
    x.stream->QueueRead(Concat({A3Reply(0, 2), Bytes{5, 0}}));
    ASSERT_EQ(x.e.GetSleepMode(&a, &b, &c), ERROR_None);
    EXPECT_EQ(a, 5);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(c, 0);

    // Nothing is copied when the exchange fails.
    x.stream->QueueRead(Concat({A3Reply(4, 8), Bytes(8, 1)}));
    // A marker value: the queued payload of ones would decode to 0x0101 = 257, so a year still at
    // 1 proves that the payload was not used.
    year = 1;
    ASSERT_EQ(x.e.GetTime(&year, &mo, &d, &h, &mi, &s), ERROR_ParameterInvalid);
    EXPECT_EQ(year, 1);
    EXPECT_EQ(x.e.GetLanguage(nullptr), ERROR_ParameterInvalid);
    EXPECT_EQ(x.e.CheckVersion(nullptr), ERROR_ParameterInvalid);
    EXPECT_EQ(x.e.GetSleepMode(&a, nullptr, &c), ERROR_ParameterInvalid);
    EXPECT_EQ(x.e.GetDeviceInfo(nullptr, &second), ERROR_ParameterInvalid);
    EXPECT_EQ(x.e.GetFWVersion(fw, 0), ERROR_ParameterInvalid);
}

// The first failed read puts the engine into a lasting error. Later calls return the same code
// without writing, which is why the count is taken after the failure and must not grow.
TEST(CTScannerA3Settings, ConnectionErrorEndsAllSettings)
{
    Engine x;
    x.stream->QueueReadError(2);
    unsigned char text[16];
    EXPECT_EQ(x.e.GetSerialNumber(text, 16), ERROR_DeviceFail);
    size_t writes = x.WriteCount();
    EXPECT_EQ(x.e.ResetTimeOut(), ERROR_DeviceFail);
    EXPECT_EQ(x.e.SetLanguage(1), ERROR_DeviceFail);
    EXPECT_EQ(x.e.GetSerialNumber(text, 16), ERROR_DeviceFail);
    EXPECT_EQ(x.WriteCount(), writes);
}

TEST(CTScannerA3Settings, Callback)
{
    Engine x;
    EXPECT_EQ(x.e.SetScanCallBackFun(nullptr, nullptr), ERROR_None);
}

// With neither a name from the device nor a USB id to look up, the ability block falls back to a
// fixed model name. The remaining values follow from platform type 13.
TEST(CTScannerA3Ability, Type13WithoutAName)
{
    Engine x(13, "");
    // This call has its own code for a null pointer; the getters above answer
    // ERROR_ParameterInvalid.
    EXPECT_EQ(x.e.GetDeviceAbility(nullptr), ERROR_NULL_Point);
    tagScannerAbility a;
    // The pattern makes a field that the engine fails to fill stand out, and lets the reserved
    // bytes below prove that they were cleared.
    memset(&a, 0x55, sizeof(a));
    ASSERT_EQ(x.e.GetDeviceAbility(&a), ERROR_None);
    EXPECT_STREQ(a.ModelName, "A3_DEVICE");
    EXPECT_EQ(a.MaxResolution, 1200);
    EXPECT_EQ(a.Ability38, 600);
    EXPECT_EQ(a.FlatbedWidth, 30000u);
    EXPECT_EQ(a.FlatbedLength, 43200u);
    EXPECT_EQ(a.SourceMask, 7);
    EXPECT_EQ(a.PlatformType, 13);
    EXPECT_EQ(a.Ability22, 1);
    EXPECT_EQ(a.Ability23[0], 1);
    EXPECT_EQ(a.Ability23[1], 0);
    EXPECT_EQ(a.Ability26, 7);
    EXPECT_EQ(a.Ability27, 3);
    EXPECT_EQ(a.Ability40[0], 412);
    EXPECT_EQ(a.Ability40[1], 156);
    EXPECT_EQ(a.Ability40[2], 156);
    EXPECT_EQ(a.Ability46[0], 10500);
    EXPECT_EQ(a.Ability46[1], 3300);
    EXPECT_EQ(a.Ability46[2], 14800);
    EXPECT_EQ(a.Ability46[3], 3300);
    EXPECT_EQ(a.reserved88[0], 0);
    EXPECT_EQ(a.reserved88[583], 0);
}

// The name is cut to 19 characters plus a terminator. The struct is not cleared beforehand, so the
// terminator has to come from the engine.
TEST(CTScannerA3Ability, LongNameIsCut)
{
    Engine x(11, "Zarnel Extra Long Model Name 30");
    tagScannerAbility a;
    ASSERT_EQ(x.e.GetDeviceAbility(&a), ERROR_None);
    EXPECT_STREQ(a.ModelName, "Zarnel Extra Long M");
    EXPECT_EQ(a.MaxResolution, 600);
}

// The device reports no name, so on USB the product id 0x01FD selects one from the engine's model
// table.
TEST(CTScannerA3Ability, ModelTableNameOnUsb)
{
    Engine x(13, "", ZRL_CONNECT_USB, 0x01FD);
    tagScannerAbility a;
    ASSERT_EQ(x.e.GetDeviceAbility(&a), ERROR_None);
    EXPECT_STREQ(a.ModelName, "Zarnel AB1000");
}

// Network rows have product id 0 and are told apart by name; USB rows named "x" are told apart by
// id. The platform type is decided first: id 0x01E5 gives source mask 1 under type 11 but 7 under
// type 20. Where id and name both leave the default, the two routes can still differ, as
// Ability40[2] is 152 for id 0x0300 and 0 for "Zarnel AC1010".
TEST(CTScannerA3Ability, SourcesByModel)
{
    const struct {
        uint8_t type;
        const char* name;
        uint8_t connect;
        uint16_t pid;
        int mask;
        // Expected values of Ability40[0], [1] and [2], in that order.
        int a40, a42, a44;
        unsigned flatbedLength;
    } table[] = {
        {11, "x", ZRL_CONNECT_USB, 0x01E5, 1, 152, 152, 152, 43200},         // flatbed-only id
        {11, "Zarnel AA1030", ZRL_CONNECT_NET, 0, 1, 152, 152, 152, 43200},  // flatbed-only name
        {14, "x", ZRL_CONNECT_USB, 0x0210, 1, 405, 149, 152, 29700},
        {14, "x", ZRL_CONNECT_USB, 0x021C, 7, 405, 149, 149, 29700},
        {14, "x", ZRL_CONNECT_USB, 0x0300, 3, 405, 149, 152, 29700},
        {14, "Zarnel AC1020", ZRL_CONNECT_NET, 0, 1, 405, 149, 152, 29700},
        {14, "Zarnel AC1230", ZRL_CONNECT_NET, 0, 7, 405, 149, 149, 29700},
        {14, "Zarnel AC1010", ZRL_CONNECT_NET, 0, 3, 405, 149, 0, 29700},
        {15, "Zarnel AD1000", ZRL_CONNECT_NET, 0, 3, 413, 157, 0, 29700},
        {15, "Zarnel AD1010", ZRL_CONNECT_NET, 0, 3, 405, 149, 0, 29700},
        {15, "Zarnel AD1050", ZRL_CONNECT_NET, 0, 3, 413, 157, 0, 29700},
        {15, "Zarnel AD1080", ZRL_CONNECT_NET, 0, 1, 413, 0, 0, 29700},
        {15, "Zarnel AD1120", ZRL_CONNECT_NET, 0, 1, 408, 0, 0, 29700},
        {15, "x", ZRL_CONNECT_USB, 0x0231, 3, 405, 149, 0, 29700},
        {15, "x", ZRL_CONNECT_USB, 0x0234, 1, 405, 0, 0, 29700},
        {15, "x", ZRL_CONNECT_USB, 0x023A, 1, 408, 0, 0, 29700},
        {17, "Zarnel AE1000", ZRL_CONNECT_NET, 0, 7, 927, 159, 31, 29700},
        {17, "Zarnel AE1100", ZRL_CONNECT_NET, 0, 7, 927, 159, 31, 35560},
        {20, "x", ZRL_CONNECT_USB, 0x01E5, 7, 409, 153, 153, 29700},
    };
    for (const auto& t : table) {
        SCOPED_TRACE(std::string(t.name) + " type " + std::to_string(t.type) + " pid " + std::to_string(t.pid));
        Engine x(t.type, t.name, t.connect, t.pid);
        tagScannerAbility a;
        ASSERT_EQ(x.e.GetDeviceAbility(&a), ERROR_None);
        EXPECT_EQ(a.SourceMask, t.mask);
        EXPECT_EQ(a.Ability40[0], t.a40);
        EXPECT_EQ(a.Ability40[1], t.a42);
        EXPECT_EQ(a.Ability40[2], t.a44);
        EXPECT_EQ(a.FlatbedLength, t.flatbedLength);
        // Resolution depends on the platform type alone in these rows, so it is computed here
        // instead of taking a column.
        EXPECT_EQ(a.MaxResolution, t.type == 11 ? 600 : 1200);
    }
}

}  // namespace
