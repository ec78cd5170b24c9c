// The interface layer driven through a fake engine given out as an open
// handle.
#include "IScanner.h"
#include "OpenHandles.h"
#include "lld.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Stands in for a device: each operation notes its name and returns the preset result, so a test
// can tell both what the interface layer passed down and what it made of the answer.
class FakeScanner : public IScanner {
public:
    int result = 0;          // what every operation returns
    unsigned readCount = 0;  // what ReadScanData reports
    // The size as the engine receives it, after lld_read_scan has limited it.
    int lastReadSize = 0;
    // Names in the order of the calls. An empty list proves that a call was refused before it
    // reached the engine.
    std::vector<std::string> calls;
    // The plain numbers passed down, all calls run together in one list; pointers are not noted.
    std::vector<unsigned long> args;

    // The preset result is returned whatever the operation, so a test that needs different answers
    // changes it between calls.
    int Rec(const char* name, std::initializer_list<unsigned long> a = {})
    {
        calls.push_back(name);
        args.insert(args.end(), a.begin(), a.end());
        return result;
    }

    int Open(tagDevice*) override { return Rec("Open"); }
    int Close() override { return Rec("Close"); }
    int LockScanner() override { return Rec("LockScanner"); }
    int UnlockScanner() override { return Rec("UnlockScanner"); }
    // The digit in the recorded name is the number of parameters; it keeps this overload apart
    // from the one that takes a structure. GetScanParameter2 is named the same way.
    int SetScanParameter(int, int, int, unsigned, unsigned, unsigned, unsigned, int, int) override
    {
        return Rec("SetScanParameter9");
    }
    int GetScanParameter(unsigned*, unsigned*) override { return Rec("GetScanParameter2"); }
    int SetScanParameter(tagScanParameter*) override { return Rec("SetScanParameter"); }
    int GetScanParameter(tagScanParameter*) override { return Rec("GetScanParameter"); }
    int GetDeviceAbility(tagScannerAbility*) override { return Rec("GetDeviceAbility"); }
    int StartScan() override { return Rec("StartScan"); }
    int AbortScan() override { return Rec("AbortScan"); }
    // The buffer is never written, which lets a test ask for a huge size while it owns a single
    // byte. The count is reported with every result, errors included.
    int ReadScanData(unsigned char*, int size, unsigned* read) override
    {
        lastReadSize = size;
        *read = readCount;
        return Rec("ReadScanData");
    }
    int CancelScan() override { return Rec("CancelScan"); }
    int GetNextPushStatus() override { return Rec("GetNextPushStatus"); }
    int GetADFStatus() override { return Rec("GetADFStatus"); }
    int ResetTimeOut() override { return Rec("ResetTimeOut"); }
    int LapControl(unsigned char on) override { return Rec("LapControl", {on}); }
    int SetSerialNumber(unsigned char*, unsigned short l) override { return Rec("SetSerialNumber", {l}); }
    int GetSerialNumber(unsigned char*, unsigned short l) override { return Rec("GetSerialNumber", {l}); }
    int SetSleepMode(unsigned short a, unsigned short b, unsigned short c) override
    {
        return Rec("SetSleepMode", {a, b, c});
    }
    int GetSleepMode(unsigned short* a, unsigned short*, unsigned short*) override
    {
        *a = 77;
        return Rec("GetSleepMode");
    }
    int SetLanguage(unsigned int l) override { return Rec("SetLanguage", {l}); }
    int GetLanguage(unsigned int*) override { return Rec("GetLanguage"); }
    int CheckVersion(unsigned int*) override { return Rec("CheckVersion"); }
    int GetFWVersion(unsigned char*, unsigned short l) override { return Rec("GetFWVersion", {l}); }
    int SetPIDVID(unsigned short a, unsigned short b) override { return Rec("SetPIDVID", {a, b}); }
    int GetPIDVID(unsigned short* a, unsigned short* b) override
    {
        *a = 1;
        *b = 2;
        return Rec("GetPIDVID");
    }
    int SetOemName(unsigned char*, unsigned short l) override { return Rec("SetOemName", {l}); }
    int GetOemName(unsigned char*, unsigned short l) override { return Rec("GetOemName", {l}); }
    int GetDeviceInfo(unsigned int*, unsigned int*) override { return Rec("GetDeviceInfo"); }
    int SetTime(unsigned short y, unsigned char mo, unsigned char d, unsigned char h, unsigned char mi,
                unsigned char s) override
    {
        return Rec("SetTime", {y, mo, d, h, mi, s});
    }
    // The values differ from one another and from those the test sends with SetTime, so a swapped
    // field or an untouched one shows.
    int GetTime(unsigned short* y, unsigned char* mo, unsigned char* d, unsigned char* h, unsigned char* mi,
                unsigned char* s) override
    {
        *y = 2026;
        *mo = 12;
        *d = 17;
        *h = 4;
        *mi = 5;
        *s = 6;
        return Rec("GetTime");
    }
    int SendData(void*, unsigned int n) override { return Rec("SendData", {n}); }
    int RecieveData(void*, unsigned int n) override { return Rec("RecieveData", {n}); }
    int SetScanCallBackFun(pScanCallBackFun, void*) override { return Rec("SetScanCallBackFun"); }
    int SetJpegtoolPath(const char*) override { return Rec("SetJpegtoolPath"); }
};

// A fake engine that the library knows as an open handle (as one that
// lld_open_device gave out) until it is closed or goes out of scope.
class OpenFake : public FakeScanner {
public:
    // Registering the object is all that makes it a handle; lld_open_device is not involved, so
    // Open is not called on it.
    OpenFake() { OpenHandles::Add(this); }
    // When lld_close_device deletes the fake, the handle has already been removed once and this is
    // the second time. For a fake on the stack it is the first, and keeps a dead address out of
    // the list.
    ~OpenFake() override { OpenHandles::Remove(this); }
};

// The first two fields are what the fake engine answers, the others what the caller of
// lld_read_scan must then see.
struct ReadCase {
    int engine;
    unsigned n;
    UINT8 ret;
    UINT32 got;
    UINT8 pageEnd, jobEnd;
};

// 241 ends a page and 242 the job, both returned as 0 with flags; other codes come through
// unchanged with their byte count. 258 must become 255: cut to 8 bits it would be 2, which is a
// result of its own in this table.
TEST(LldReadScan, ResultTable)
{
    const ReadCase cases[] = {
        {0, 4096, 0, 4096, 0, 0}, {241, 10, 0, 10, 1, 0}, {242, 0, 0, 0, 1, 1}, {243, 128, 243, 128, 0, 0},
        {255, 0, 255, 0, 0, 0},   {16, 0, 16, 0, 0, 0},   {2, 0, 2, 0, 0, 0},   {258, 0, 255, 0, 0, 0},
    };
    for (const auto& c : cases) {
        OpenFake f;
        f.result = c.engine;
        f.readCount = c.n;
        UINT8 buf[16];
        // None of these starting values is expected back, so an output that is not written fails
        // the test.
        UINT32 got = 999;
        UINT8 pe = 9, je = 9;
        UINT8 r = lld_read_scan(&f, buf, sizeof(buf), &got, &pe, &je);
        EXPECT_EQ(r, c.ret) << c.engine;
        EXPECT_EQ(got, c.got) << c.engine;
        EXPECT_EQ(pe, c.pageEnd) << c.engine;
        EXPECT_EQ(je, c.jobEnd) << c.engine;
    }
}

// A refused handle leaves the outputs at 7, where a refused size clears them. 0x90000000 is above
// INT_MAX and would be negative as an int, so the engine must see INT_MAX instead.
TEST(LldReadScan, NullHandleTouchesNothingAndHugeSizeIsClamped)
{
    UINT32 got = 7;
    UINT8 pe = 7, je = 7;
    EXPECT_EQ(lld_read_scan(nullptr, nullptr, 10, &got, &pe, &je), 1);
    EXPECT_EQ(got, 7u);
    EXPECT_EQ(pe, 7);
    OpenFake f;
    UINT8 buf[1];
    lld_read_scan(&f, buf, 0x90000000u, &got, &pe, &je);
    EXPECT_EQ(f.lastReadSize, INT_MAX);
}

// A read into no room is refused, whatever the engine would answer, so that
// a front end looping on it does not spin without progress.
TEST(LldReadScan, ZeroSizeIsRefused)
{
    for (int engine : {0, 241, 242, 243, 255}) {
        OpenFake f;
        f.result = engine;
        UINT8 buf[1];
        UINT32 got = 7;
        UINT8 pe = 7, je = 7;
        // The outputs are cleared before the size is refused, hence the zeros instead of the
        // starting 7. The empty call list shows that the engine's preset result had no part in the
        // answer.
        EXPECT_EQ(lld_read_scan(&f, buf, 0, &got, &pe, &je), 4) << engine;
        EXPECT_EQ(got, 0u);
        EXPECT_EQ(pe, 0);
        EXPECT_EQ(je, 0);
        EXPECT_TRUE(f.calls.empty());
    }
}

// 0x5A marks a status that was not written. Only the results 0 and 6 may write it, as 0 and 1, and
// both return 0; errors leave it alone.
TEST(LldAdfStatus, ResultTable)
{
    struct {
        int engine;
        UINT8 ret;
        UINT8 status;
    } cases[] = {{0, 0, 0}, {6, 0, 1}, {25, 25, 0x5A}, {1, 1, 0x5A}, {258, 255, 0x5A}};
    for (const auto& c : cases) {
        OpenFake f;
        f.result = c.engine;
        UINT8 status = 0x5A;
        EXPECT_EQ(lld_get_adf_status(&f, &status), c.ret) << c.engine;
        EXPECT_EQ(status, c.status) << c.engine;
    }
    UINT8 status = 0x5A;
    EXPECT_EQ(lld_get_adf_status(nullptr, &status), 1);
    EXPECT_EQ(status, 0x5A);
}

// The calls run while the table is being filled, all on a NULL handle. Where an argument is bad
// too, the row shows which check comes first: mostly the argument's, with 4 or 20, but
// lld_set_jpegtool_path with both NULL gives 1.
TEST(LldPerDevice, NullHandleGivesNoConnectionAfterArgumentChecks)
{
    // Left without values on purpose: on a NULL handle nothing behind these pointers may be read
    // or written.
    UINT8 buf[8];
    ScanParameter p;
    ScannerAbility a;
    deviceTime t;
    UINT16 u16a, u16b, u16c;
    UINT32 u32a, u32b;
    struct {
        const char* name;
        UINT8 got;
        UINT8 want;
    } cases[] = {
        {"set_scan_param", lld_set_scan_param(nullptr, &p), 1},
        {"set_scan_param NULL", lld_set_scan_param(nullptr, nullptr), 4},
        {"get_scan_param", lld_get_scan_param(nullptr, &p), 1},
        {"get_scan_param NULL", lld_get_scan_param(nullptr, nullptr), 20},
        {"get_device_ability", lld_get_device_ability(nullptr, &a), 1},
        {"get_device_ability NULL", lld_get_device_ability(nullptr, nullptr), 20},
        {"start_scan", lld_start_scan(nullptr), 1},
        {"cancel_scan", lld_cancel_scan(nullptr), 1},
        {"close_device", lld_close_device(nullptr), 1},
        {"set_callback_fun NULL", lld_set_callback_fun(nullptr, nullptr, nullptr), 20},
        {"set_jpegtool_path", lld_set_jpegtool_path(nullptr, nullptr), 1},
        {"reset_timeout", lld_reset_timeout(nullptr), 1},
        {"lap_control", lld_lap_control(nullptr, 1), 1},
        {"set_serial_number", lld_set_serial_number(nullptr, buf, 8), 1},
        {"get_serial_number", lld_get_serial_number(nullptr, buf, 8), 1},
        {"set_sleep_mode", lld_set_sleep_mode(nullptr, 1, 2, 3), 1},
        {"get_sleep_mode", lld_get_sleep_mode(nullptr, &u16a, &u16b, &u16c), 1},
        {"set_language", lld_set_language(nullptr, 1), 1},
        {"get_language", lld_get_language(nullptr, &u32a), 1},
        {"check_version", lld_check_version(nullptr, &u32a), 1},
        {"get_fw_version", lld_get_fw_version(nullptr, buf, 8), 1},
        {"set_vid_pid", lld_set_vid_pid(nullptr, 1, 2), 1},
        {"get_vid_pid", lld_get_vid_pid(nullptr, &u16a, &u16b), 1},
        {"set_oem_name", lld_set_oem_name(nullptr, buf, 8), 1},
        {"get_oem_name", lld_get_oem_name(nullptr, buf, 8), 1},
        {"get_device_info", lld_get_device_info(nullptr, &u32a, &u32b), 1},
        {"set_device_time", lld_set_device_time(nullptr, &t), 1},
        {"set_device_time NULL", lld_set_device_time(nullptr, nullptr), 20},
        {"get_device_time", lld_get_device_time(nullptr, &t), 1},
        {"get_device_time NULL", lld_get_device_time(nullptr, nullptr), 20},
        {"cmd_read", lld_cmd_read(nullptr, buf, 8), 1},
        {"cmd_read NULL", lld_cmd_read(nullptr, nullptr, 8), 20},
        {"cmd_read 0", lld_cmd_read(nullptr, buf, 0), 4},
        {"cmd_write", lld_cmd_write(nullptr, buf, 8), 1},
        {"cmd_write NULL", lld_cmd_write(nullptr, nullptr, 8), 20},
        {"cmd_write 0", lld_cmd_write(nullptr, buf, 0), 4},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(LldPerDevice, ForwardsArgumentsInOrder)
{
    OpenFake f;
    // A nonzero result shows that the code is passed through and that outputs filled by the engine
    // still reach the caller along with it.
    f.result = 31;
    EXPECT_EQ(lld_set_vid_pid(&f, 0x1234, 0x5678), 31);
    UINT16 a = 0, b = 0;
    EXPECT_EQ(lld_get_vid_pid(&f, &a, &b), 31);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    deviceTime t = {2027, 1, 2, 3, 4, 5};
    lld_set_device_time(&f, &t);
    deviceTime out;
    memset(&out, 0, sizeof(out));
    lld_get_device_time(&f, &out);
    EXPECT_EQ(out.Year, 2026);
    EXPECT_EQ(out.Month, 12);
    EXPECT_EQ(out.Second, 6);
    lld_set_sleep_mode(&f, 7, 8, 9);
    UINT8 buf[4];
    EXPECT_EQ(lld_cmd_read(&f, buf, 0), 4);  // count 0 never reaches the device
    lld_cmd_write(&f, buf, 3);
    const std::vector<std::string> calls = {"SetPIDVID", "GetPIDVID", "SetTime", "GetTime", "SetSleepMode", "SendData"};
    EXPECT_EQ(f.calls, calls);
    // By call: two numbers from SetPIDVID, six from SetTime, three from SetSleepMode and the
    // length 3 from SendData. The two getters add none, and the refused read appears in neither
    // list.
    const std::vector<unsigned long> args = {0x1234, 0x5678, 2027, 1, 2, 3, 4, 5, 7, 8, 9, 3};
    EXPECT_EQ(f.args, args);
}

// /bin/sh merely serves as a file that exists. A NULL path (20) and a missing file (21) must both
// be stopped before the engine.
TEST(LldPerDevice, JpegToolPath)
{
    OpenFake f;
    EXPECT_EQ(lld_set_jpegtool_path(&f, nullptr), 20);
    EXPECT_EQ(lld_set_jpegtool_path(&f, "/nonexistent/tool"), 21);
    EXPECT_TRUE(f.calls.empty());
    EXPECT_EQ(lld_set_jpegtool_path(&f, "/bin/sh"), 0);
    EXPECT_EQ(f.calls, std::vector<std::string>{"SetJpegtoolPath"});
}

// A fake engine whose Close and ReadScanData can be held by the test, and
// that reports its Close through a pipe and its deletion through a flag.
class HeldFake : public OpenFake {
public:
    // Points to a flag of the test, since the object itself cannot be asked once it is gone; the
    // flag must outlive the fake.
    std::atomic<bool>* deleted = nullptr;
    // What Close returns; 5 is the busy code that lld_close_device takes as a refusal.
    int closeResult = 0;
    int closePipe = -1;  // Close writes one byte here
    // The fields below are atomic because the test's thread reads or sets them while another
    // thread is inside the engine.
    std::atomic<bool> scanRunning{false};
    std::atomic<int> closes{0};
    // Set on entry and never cleared, as inRead is: it tells that a thread has arrived, not that
    // it is still there.
    std::atomic<bool> inClose{false};
    std::atomic<bool> inRead{false};

    ~HeldFake() override
    {
        if (deleted != nullptr)
            deleted->store(true);
    }
    // Does not go through Rec, and neither does ReadScanData below, so calls stays empty however
    // often these two run; closes counts instead.
    int Close() override
    {
        closes.fetch_add(1);
        // A forked child has its own copy of closes, so its parent can learn of a close there only
        // through the pipe.
        if (closePipe >= 0) {
            const char c = 'c';
            EXPECT_EQ(1, write(closePipe, &c, 1));
        }
        // Set before waiting: the test uses it to know that the closing thread is inside the
        // engine. After Hold it would come only once the test had released the thread, and the
        // test would wait forever.
        inClose.store(true);
        Hold(holdClose);
        return closeResult;
    }
    // Returns 255 with no bytes, a result that the reader must receive unchanged after the close
    // has begun.
    int ReadScanData(unsigned char*, int, unsigned* read) override
    {
        inRead.store(true);
        Hold(holdRead);
        *read = 0;
        return 255;
    }
    bool ScanRunning() const override { return scanRunning.load(); }

    // Close and ReadScanData wait while their hold is set.
    void SetHolds(bool close, bool read)
    {
        // Both flags change under the mutex that Hold waits with, so a waiting thread cannot miss
        // the change. All waiters are woken because Close and the read share one condition
        // variable and each checks its own flag.
        std::lock_guard<std::mutex> lock(m_mutex);
        holdClose = close;
        holdRead = read;
        m_released.notify_all();
    }

private:
    // The flag is taken by reference so that every wake-up looks at the field again; a copy would
    // keep its first value and never release the thread.
    void Hold(const bool& hold)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_released.wait(lock, [&] { return !hold; });
    }

    std::mutex m_mutex;
    std::condition_variable m_released;
    bool holdClose = false;
    bool holdRead = false;
};

// There is no time limit: if the flag is never set, the test hangs instead of failing.
void WaitFor(const std::atomic<bool>& flag)
{
    while (!flag.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Every per-device function on the handle, with valid arguments.
std::vector<int> CallEverything(DeviceHandle h)
{
    // All arguments are valid, so that no argument check answers with 4 or 20 before the handle is
    // judged.
    UINT8 buf[32] = {0};
    ScanParameter p{};
    ScannerAbility a;
    deviceTime t{};
    UINT16 u16a, u16b, u16c;
    UINT32 u32a = 0, u32b = 0;
    UINT32 got = 7;
    UINT8 pe = 7, je = 7, status = 7;
    // A braced list is evaluated from left to right, so the calls run in this order and the
    // positions are fixed: the checks below rely on the read being r[0] and the ADF status r[6].
    std::vector<int> r = {
        lld_read_scan(h, buf, sizeof(buf), &got, &pe, &je),
        lld_set_scan_param(h, &p),
        lld_get_scan_param(h, &p),
        lld_get_device_ability(h, &a),
        lld_start_scan(h),
        lld_cancel_scan(h),
        lld_get_adf_status(h, &status),
        lld_set_callback_fun(
            h, [](void*, EscanNotification, unsigned, void*) -> unsigned { return 0; }, nullptr),
        lld_set_jpegtool_path(h, "/bin/sh"),
        lld_reset_timeout(h),
        lld_lap_control(h, 1),
        lld_set_serial_number(h, buf, 8),
        lld_get_serial_number(h, buf, 8),
        lld_set_sleep_mode(h, 1, 2, 3),
        lld_get_sleep_mode(h, &u16a, &u16b, &u16c),
        lld_set_language(h, 1),
        lld_get_language(h, &u32a),
        lld_check_version(h, &u32a),
        lld_get_fw_version(h, buf, 8),
        lld_set_vid_pid(h, 1, 2),
        lld_get_vid_pid(h, &u16a, &u16b),
        lld_set_oem_name(h, buf, 8),
        lld_get_oem_name(h, buf, 8),
        lld_get_device_info(h, &u32a, &u32b),
        lld_set_device_time(h, &t),
        lld_get_device_time(h, &t),
        lld_cmd_read(h, buf, 8),
        lld_cmd_write(h, buf, 8),
    };
    // A read on a handle that is not open touches nothing, as one on a NULL
    // handle does.
    if (r[0] == 1) {
        EXPECT_EQ(got, 7u);
        EXPECT_EQ(pe, 7);
        EXPECT_EQ(je, 7);
    }
    if (r[6] == 1) {
        EXPECT_EQ(status, 7);
    }
    return r;
}

// Must equal the number of calls in CallEverything, because the tests compare its whole result
// with this many ones.
const size_t kPerDeviceCalls = 28;

// A handle that was never opened, or is closed, is answered with 1 (no
// connection) as a NULL handle is, and no engine is called.
TEST(LldOpenHandles, CallsOnAHandleThatIsNotOpen)
{
    // A plain FakeScanner does not register itself, so its address is a valid object but not an
    // open handle.
    FakeScanner never;
    EXPECT_EQ(std::vector<int>(kPerDeviceCalls, 1), CallEverything(&never));
    EXPECT_EQ(lld_close_device(&never), 1);
    EXPECT_TRUE(never.calls.empty());

    std::atomic<bool> deleted{false};
    // Made with new, because lld_close_device deletes the engine behind the handle.
    auto* f = new HeldFake();
    f->deleted = &deleted;
    EXPECT_EQ(lld_close_device(f), 0);
    EXPECT_TRUE(deleted.load());
    // The engine is gone: only the sanitizers could tell a call reaching it.
    EXPECT_EQ(std::vector<int>(kPerDeviceCalls, 1), CallEverything(f));
    EXPECT_EQ(lld_close_device(f), 1);
}

// A second close, after the first or while another thread closes the
// handle, gets 1 and does not reach the engine; so does every other call
// while the handle is being closed. The engine is closed once and deleted
// once.
TEST(LldOpenHandles, ClosingTwiceOrFromTwoThreads)
{
    std::atomic<bool> deleted{false};
    auto* f = new HeldFake();
    f->deleted = &deleted;
    // Keeps the first close inside the engine, which holds the handle in its closing state while
    // the main thread tries everything on it.
    f->SetHolds(true, false);
    UINT8 first = 99;
    std::thread closer([&] { first = lld_close_device(f); });
    // Without this wait the main thread's close could come first, and the roles of the two would
    // be exchanged.
    WaitFor(f->inClose);
    EXPECT_EQ(lld_close_device(f), 1);
    EXPECT_EQ(std::vector<int>(kPerDeviceCalls, 1), CallEverything(f));
    // The second close was answered from the handle list alone; had it reached the engine, the
    // count would be 2 and this thread would be held as well.
    EXPECT_EQ(f->closes.load(), 1);
    EXPECT_TRUE(f->calls.empty());
    f->SetHolds(false, false);
    // Joining comes before the result is read, since the other thread writes it.
    closer.join();
    EXPECT_EQ(first, 0);
    EXPECT_TRUE(deleted.load());
    EXPECT_EQ(lld_close_device(f), 1);
}

// A call in progress when another thread closes the handle keeps its
// engine: the engine is deleted only once the call has returned.
TEST(LldOpenHandles, CloseWaitsForTheCallsInProgress)
{
    std::atomic<bool> deleted{false};
    auto* f = new HeldFake();
    f->deleted = &deleted;
    // Only the read is held. Close can run to its end, so what then keeps the engine from being
    // deleted is the wait for the read.
    f->SetHolds(false, true);
    UINT8 read = 99;
    std::thread reader([&] {
        UINT8 buf[8];
        UINT32 got = 0;
        UINT8 pe = 0, je = 0;
        read = lld_read_scan(f, buf, sizeof(buf), &got, &pe, &je);
    });
    // The read must be inside the engine before the close begins, or it would be refused with 1
    // and there would be nothing to wait for.
    WaitFor(f->inRead);
    UINT8 closed = 99;
    std::thread closer([&] { closed = lld_close_device(f); });
    WaitFor(f->inClose);
    // Time for a close that does not wait to delete the engine.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(deleted.load());
    f->SetHolds(false, false);
    reader.join();
    closer.join();
    // The reader got the engine's own answer, 255, and not the 1 of a handle being closed: a call
    // that began in time finishes normally.
    EXPECT_EQ(read, 255);
    EXPECT_EQ(closed, 0);
    EXPECT_TRUE(deleted.load());
}

// An engine that refuses to close (a close from its own callback) keeps
// the handle open for every call, a later close included.
TEST(LldOpenHandles, CloseRefusedByTheEngineKeepsTheHandleOpen)
{
    std::atomic<bool> deleted{false};
    auto* f = new HeldFake();
    f->deleted = &deleted;
    // With 5 the close is undone: the engine is not deleted and the handle goes back to open. The
    // StartScan that follows proves it, as does the second close, which succeeds once the engine
    // returns 0.
    f->closeResult = 5;
    EXPECT_EQ(lld_close_device(f), 5);
    EXPECT_FALSE(deleted.load());
    EXPECT_EQ(lld_start_scan(f), 0);
    EXPECT_EQ(f->calls, std::vector<std::string>{"StartScan"});
    f->closeResult = 0;
    EXPECT_EQ(lld_close_device(f), 0);
    EXPECT_TRUE(deleted.load());
}

// Raw access reaches the device only while no scan runs on the handle;
// during a scan it is refused with 4 (an operation in the wrong state).
TEST(LldOpenHandles, RawAccessRefusedWhileAScanRuns)
{
    for (bool running : {false, true}) {
        HeldFake h;
        h.scanRunning.store(running);
        UINT8 buf[8] = {0};
        const int want = running ? 4 : 0;
        EXPECT_EQ(lld_cmd_read(&h, buf, 8), want) << running;
        EXPECT_EQ(lld_cmd_write(&h, buf, 8), want) << running;
        const std::vector<std::string> calls = {"RecieveData", "SendData"};
        // The refusal has to come before the engine's transfer functions, so during a scan the
        // list is empty; otherwise both calls arrive, in order.
        EXPECT_EQ(h.calls, running ? std::vector<std::string>{} : calls);
    }
}

// Waits for a child's end; its exit status, or -1 when it was killed after
// the limit (far beyond the milliseconds an exit takes).
int ChildStatus(pid_t child)
{
    // 3000 rounds of 10 ms give a limit of 30 seconds. WNOHANG makes waitpid return 0 while the
    // child still runs, so the loop can count instead of blocking on a child that hangs.
    for (int i = 0; i < 3000; ++i) {
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(child, SIGKILL);
    // Collects the killed child, which would otherwise remain as a zombie.
    waitpid(child, nullptr, 0);
    return -1;
}

// At a process's exit the handles it opened and left open are closed; a
// forked child that inherited handles and ends with exit() closes none of
// them (they are its parent's), but closes those it opened itself.
TEST(LldOpenHandles, ExitClosesOnlyTheHandlesTheProcessOpened)
{
    // Created before the fork so that parent and child share it: a byte the child writes on
    // closing is read by the parent.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Registered by the parent, so each child gets a copy of the open handle in its list without
    // having opened it.
    HeldFake inherited;
    inherited.closePipe = fds[1];
    for (bool ownHandle : {false, true}) {
        SCOPED_TRACE(ownHandle ? "child opens a handle" : "inherited only");
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (ownHandle) {
                // Registered after the fork, so it belongs to the child. It is neither closed nor
                // deleted here: the handling at exit has to find it.
                auto* own = new HeldFake();
                own->closePipe = fds[1];
                own->closeResult = 0;
            }
            // exit and not _exit, since only exit runs the handlers registered for the process's
            // end. It also does not unwind the stack, so the child never destroys its copy of the
            // inherited fake.
            exit(0);
        }
        EXPECT_EQ(ChildStatus(child), 0);
        char got[4];
        // The parent keeps the writing end open, so a read from the empty pipe would block
        // forever; non-blocking, it returns -1, which stands for no close at all. The room for 4
        // bytes lets a close too many show up as a count above 1.
        fcntl(fds[0], F_SETFL, O_NONBLOCK);
        const ssize_t n = read(fds[0], got, sizeof(got));
        EXPECT_EQ(ownHandle ? 1 : -1, static_cast<int>(n)) << "closes seen in the child";
    }
    // This is the parent's own counter; closes in the children were already judged by the pipe.
    EXPECT_EQ(inherited.closes.load(), 0);
    close(fds[0]);
    close(fds[1]);
}

// No engine serves these types, so the result is 14, the same as for a shortage of memory. The
// made-up handle value must survive, as a failed open writes nothing there; it is only compared,
// never used.
TEST(LldOpen, UnservedPlatformTypesAndNullArguments)
{
    for (int type : {0, 2, 3, 8, 18, 21, 255}) {
        tagDevice dev;
        memset(&dev, 0, sizeof(dev));
        dev.PlatformType = static_cast<uint8_t>(type);
        DeviceHandle h = reinterpret_cast<DeviceHandle>(0x1234);
        EXPECT_EQ(lld_open_device(&dev, &h), 14) << type;
        EXPECT_EQ(h, reinterpret_cast<DeviceHandle>(0x1234));
    }
    DeviceHandle h = nullptr;
    EXPECT_EQ(lld_open_device(nullptr, &h), 20);
    tagDevice dev{};
    EXPECT_EQ(lld_open_device(&dev, nullptr), 20);
}

TEST(LldLibrary, VersionPathsAndLists)
{
    EXPECT_EQ(lld_get_lld_version(), 0x01000054u);
    // The list functions return errors negated: 20, the code for a NULL pointer, becomes -20.
    EXPECT_EQ(lld_get_devices_list(nullptr, 5), -20);
    EXPECT_EQ(lld_init_imgdata_process(), 31);
    EXPECT_EQ(lld_end_scan(), 0);
    EXPECT_EQ(lld_get_last_error(), 0);
    // Longer than the 256-byte buffer: 255 characters and the terminator fit. The NULL path
    // afterwards must leave this text in place.
    std::string longPath(300, 'p');
    EXPECT_EQ(lld_set_lld_path(longPath.c_str()), 0);
    EXPECT_EQ(std::string(lld_get_lld_path()), longPath.substr(0, 255));
    EXPECT_EQ(lld_set_lld_path(nullptr), 0);
    EXPECT_EQ(std::string(lld_get_lld_path()), longPath.substr(0, 255));
}

}  // namespace

namespace {

// A file that does not exist gives an empty list, the same as an empty file. Lines keep their
// newline, which the searches in the log test include in their text.
std::vector<std::string> ReadLines(const char* path)
{
    std::vector<std::string> lines;
    FILE* f = fopen(path, "r");
    if (f == nullptr)
        return lines;
    char buf[2048];
    while (fgets(buf, sizeof(buf), f) != nullptr)
        lines.emplace_back(buf);
    fclose(f);
    return lines;
}

// Runs with a private /tmp (the default log file has a fixed name).
TEST(LldLog, SwitchingOffWritesOneLineToTheDefaultFile)
{
    char custom[] = "/tmp/frontend.log";
    lld_set_lldlog_lever(1, custom);
    lld_end_scan();
    // Two lines and not three: the line that reports the switch goes to the default file, before
    // the custom path takes effect.
    ASSERT_EQ(ReadLines(custom).size(), 2u);  // entry and exit lines
    // Removes what the first switch wrote there, so that the counts below start from nothing.
    unlink("/tmp/scanlld_debug.log");

    // Even switching off first opens the default file for one line. After it both files must stay
    // as they are, whatever is called.
    lld_set_lldlog_lever(0, custom);
    auto lines = ReadLines("/tmp/scanlld_debug.log");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("<--lld_set_lldlog_lever(nLogLever=0, LogPath=/tmp/frontend.log), \n"), std::string::npos);
    lld_end_scan();
    lld_get_lld_version();
    EXPECT_EQ(ReadLines(custom).size(), 2u);
    EXPECT_EQ(ReadLines("/tmp/scanlld_debug.log").size(), 1u);

    // With no path the default file stays in use and is appended to: its second line is the one
    // about this switch, with NULL printed for the path.
    lld_set_lldlog_lever(1, nullptr);
    lines = ReadLines("/tmp/scanlld_debug.log");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("LogPath=NULL), \n"), std::string::npos);
}

}  // namespace
