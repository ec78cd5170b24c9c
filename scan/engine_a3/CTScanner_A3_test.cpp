// Opening, closing, the in-use marker and the lock of the A3 engine, with a
// scripted stream and a fake clock. Runs with a private /tmp.
#include "CTScanner_A3.h"

#include "FakeStream.h"
#include "ProtocolBytes.h"
#include "ResultCodes.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = FakeStream::Bytes;
using ProtocolBytes::A3Reply;
using ProtocolBytes::A3Request;

// Fills a record as a search would leave it: zeroed first, so that both strings stay terminated
// after strncpy with one byte less than the field, and with a vendor id on USB only. A product id
// can be given for a network device too, which ModelGroups uses to show that it is ignored there.
tagDevice Device(const char* name, const char* addr, uint8_t platform, uint8_t connect = ZRL_CONNECT_NET,
                 uint16_t pid = 0)
{
    tagDevice d;
    memset(&d, 0, sizeof(d));
    strncpy(d.DeviceName, name, sizeof(d.DeviceName) - 1);
    strncpy(d.DeviceAddr, addr, sizeof(d.DeviceAddr) - 1);
    d.PlatformType = platform;
    d.ConnectType = connect;
    d.VID = connect == ZRL_CONNECT_USB ? 0x2F5A : 0;
    d.PID = pid;
    return d;
}

// Refuses to open with code 2, which the engine reports as ERROR_DeviceFail.
struct FailingOpenStream : public FakeStream {
    unsigned int Open(tagDevice*) override { return 2; }
};

// An engine on a scripted stream with a fake clock and sleep.
class Harness {
public:
    // Connects the engine to the recorded sleeps, the settable clock and a new stream for each
    // Open. The lambdas capture this, so a Harness must not be moved. Unlike a plain fixture it
    // does not open the device; each test does that itself.
    explicit Harness(bool failOpen = false)
    {
        ScanTimingA3 t;
        t.clock.sleep = [this](unsigned int ms) {
            // The sleep is recorded before the hook runs, so a hook that reads sleeps.size()
            // already counts the pause it is called from.
            sleeps.push_back(ms);
            if (onSleep)
                onSleep();
        };
        // Time moves only when a test changes now; sleeping does not advance it.
        t.clock.wallSeconds = [this] { return now.load(); };
        engine.SetTiming(t);
        engine.SetStreamFactory([this, failOpen](bool usb) -> ITStream* {
            // Remembers which kind of stream the engine asked for, so tests can check that the
            // connect type was passed on.
            factoryUsb = usb;
            stream = failOpen ? new FailingOpenStream() : new FakeStream();
            return stream;
        });
    }
    // Counts the pauses of exactly ms milliseconds. Compared with sleeps.size(), it shows whether
    // pauses of another length were mixed in.
    unsigned SleepSteps(unsigned ms) const
    {
        unsigned n = 0;
        for (unsigned s : sleeps)
            n += s == ms ? 1 : 0;
        return n;
    }

    std::atomic<int64_t> now{1000000};
    std::vector<unsigned> sleeps;
    std::function<void()> onSleep;
    FakeStream* stream = nullptr;
    bool factoryUsb = false;
    // Declared last and so destroyed first, while the clock, the list and the hook that its
    // lambdas use still exist.
    CTScanner_A3 engine;
};

// Uses lstat so that a symbolic link is reported as itself. With stat, a link to a regular file
// would pass the S_ISREG checks below.
bool Exists(const std::string& path, mode_t* mode = nullptr)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return false;
    if (mode != nullptr)
        *mode = st.st_mode;
    return true;
}

// A file that cannot be opened also reads as an empty string, so a test that expects empty content
// has to check Exists first.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Blanks vanish from names, dots and colons from plain addresses, and an empty result is replaced
// by a default: "JW507" for the name, "usb123456" for the address. If "&pid" comes before "#{",
// just the piece from "&pid" up to "#{" is used. Slashes kept from a name or such a piece become
// underscores, so the path stays one entry directly under /tmp.
TEST(CTScannerA3Marker, PathTable)
{
    const struct {
        const char* name;
        const char* addr;
        const char* path;
    } table[] = {
        {"Scanner X 10", "usb:001:004", "/tmp/.ScannerX10_usb001004_inUse"},
        {"AA1000", "10.0.0.5", "/tmp/.AA1000_10005_inUse"},
        {"AA1000", "fe80::1%eth0", "/tmp/.AA1000_fe801%eth0_inUse"},
        {"", "", "/tmp/.JW507_usb123456_inUse"},
        {" \t ", ".::/", "/tmp/.JW507_usb123456_inUse"},
        {"AB1000", "\\\\?\\usb#vid_2f5a&pid_1234#{x}", "/tmp/.AB1000_&pid_1234_inUse"},
        // "#{" before "&pid": the address without separators.
        {"AB1000", "x#{y}&pid_1", "/tmp/.AB1000_x#{y}&pid_1_inUse"},
        // Names from the network never lead out of /tmp.
        {"../../etc/passwd", "1.2.3.4", "/tmp/..._.._etc_passwd_1234_inUse"},
        {"AB1000", "&pid/../../x#{", "/tmp/.AB1000_&pid_.._.._x_inUse"},
    };
    for (const auto& t : table) {
        tagDevice d = Device(t.name, t.addr, 11);
        EXPECT_EQ(CTScanner_A3::BuildInUsePath(d), t.path) << t.name << " " << t.addr;
    }
    // A name filling its whole field without a terminator is cut at the field.
    tagDevice d = Device("", "1.2.3.4", 11);
    // Overwrites the terminator as well: all 64 bytes are 'N', and the builder has to stop at the
    // field's end instead of reading on into the next one.
    memset(d.DeviceName, 'N', sizeof(d.DeviceName));
    EXPECT_EQ(CTScanner_A3::BuildInUsePath(d), "/tmp/." + std::string(64, 'N') + "_1234_inUse");
}

TEST(CTScannerA3Open, OpenCreatesMarkerAndCloseRemovesIt)
{
    Harness h;
    tagDevice d = Device("AA 1000", "10.0.0.5", 11);
    const std::string marker = "/tmp/.AA1000_10005_inUse";
    // A marker left by an earlier run would make Open pause, and the check for no sleeps below
    // would fail.
    unlink(marker.c_str());
    ASSERT_EQ(h.engine.Open(&d), ERROR_None);
    EXPECT_FALSE(h.factoryUsb);
    EXPECT_EQ(h.engine.GetState(), CTScanner_A3::A3_State_Open);
    EXPECT_EQ(h.engine.GetInUsePath(), marker);
    mode_t mode = 0;
    ASSERT_TRUE(Exists(marker, &mode));
    EXPECT_TRUE(S_ISREG(mode));
    // The marker is readable and writable by its owner only.
    EXPECT_EQ(mode & 0777, 0600u);
    EXPECT_TRUE(h.sleeps.empty());
    // The trace holds the open and nothing else: no command is sent until a job needs one.
    EXPECT_EQ(h.stream->Trace(), "O");

    EXPECT_EQ(h.engine.Close(), ERROR_None);
    EXPECT_FALSE(Exists(marker));
    // The engine has given up its stream here, so h.stream must not be used after a Close.
    EXPECT_EQ(h.engine.GetStream(), nullptr);
    // Close keeps the state: one open serves one job.
    EXPECT_EQ(h.engine.GetState(), CTScanner_A3::A3_State_Open);
}

TEST(CTScannerA3Open, LeftoverMarkerCostsTwoSeconds)
{
    Harness h;
    tagDevice d = Device("AB1000", "usb:002:003", 13, ZRL_CONNECT_USB, 0x01FD);
    const std::string marker = "/tmp/.AB1000_usb002003_inUse";
    {
        // The temporary stream is closed at the end of the statement, so the content is on disk
        // before Open looks at the path.
        std::ofstream(marker) << "old";
    }
    ASSERT_EQ(h.engine.Open(&d), ERROR_None);
    EXPECT_TRUE(h.factoryUsb);
    // One pause of 2000 ms, recorded by the fake sleep and not actually waited for.
    EXPECT_EQ(h.sleeps, (std::vector<unsigned>{2000}));
    // Has to come before the content check, because ReadFile gives an empty string for an absent
    // file too.
    ASSERT_TRUE(Exists(marker));
    EXPECT_EQ(ReadFile(marker), "");  // a new, empty marker
    h.engine.Close();
    EXPECT_FALSE(Exists(marker));
}

TEST(CTScannerA3Open, PlantedLinkNeverTouchesItsTarget)
{
    Harness h;
    tagDevice d = Device("AB1000", "10.1.1.1", 13);
    const std::string marker = "/tmp/.AB1000_10111_inUse";
    const std::string victim = "/tmp/victim_file";
    {
        std::ofstream(victim) << "precious";
    }
    // symlink fails if the path already exists, so this also confirms that the engine will meet
    // the link and not an older marker.
    ASSERT_EQ(symlink(victim.c_str(), marker.c_str()), 0);
    // Open has to replace the link itself. Writing or truncating through it would destroy the
    // content of the target.
    ASSERT_EQ(h.engine.Open(&d), ERROR_None);
    EXPECT_EQ(ReadFile(victim), "precious");
    mode_t mode = 0;
    ASSERT_TRUE(Exists(marker, &mode));
    EXPECT_TRUE(S_ISREG(mode));
    h.engine.Close();
    // Read again after Close, since removing the marker must not reach the target either.
    EXPECT_EQ(ReadFile(victim), "precious");
    unlink(victim.c_str());
}

// The marker belongs to a device that was really opened. After a refused open there is no marker,
// no stream and no change of state, so nothing is left to clean up.
TEST(CTScannerA3Open, FailedStreamOpenCreatesNoMarker)
{
    Harness h(true);
    tagDevice d = Device("AD1000", "10.0.0.9", 15);
    EXPECT_EQ(h.engine.Open(&d), ERROR_DeviceFail);
    EXPECT_EQ(h.engine.GetStream(), nullptr);
    EXPECT_FALSE(Exists("/tmp/.AD1000_10009_inUse"));
    EXPECT_EQ(h.engine.GetState(), CTScanner_A3::A3_State_Closed);
}

// Names match without regard to case and inside a longer text, as "Zarnel ac1210 series" shows. A
// USB id can put a device into a group that its name does not: 0x0226 makes an AC1000 a card
// model, and 0x024D gives an AE1000 the long flatbed.
TEST(CTScannerA3Open, ModelGroups)
{
    const struct {
        tagDevice dev;
        bool card;
        bool longFlatbed;
    } table[] = {
        {Device("Zarnel ac1210 series", "10.0.0.1", 14), true, false},
        {Device("Zarnel AC1000", "10.0.0.1", 14), false, false},
        {Device("Zarnel AC1000", "usb:001:002", 14, ZRL_CONNECT_USB, 0x0226), true, false},
        // The ids count on USB only.
        {Device("Zarnel AC1000", "10.0.0.1", 14, ZRL_CONNECT_NET, 0x0226), false, false},
        // The groups belong to their platform types.
        {Device("Zarnel AC1210", "10.0.0.1", 17), false, false},
        {Device("Zarnel AE1100", "10.0.0.1", 17), false, true},
        {Device("Zarnel AE1000", "usb:001:002", 17, ZRL_CONNECT_USB, 0x024D), false, true},
        {Device("", "usb:001:002", 17, ZRL_CONNECT_USB, 0x0242), false, false},
    };
    for (const auto& t : table) {
        Harness h;
        // Open takes a pointer to a non-const record, and the table is const.
        tagDevice d = t.dev;
        ASSERT_EQ(h.engine.Open(&d), ERROR_None);
        EXPECT_EQ(h.engine.IsCardScanModel(), t.card) << d.DeviceName << " " << d.PID;
        EXPECT_EQ(h.engine.IsLongFlatbedModel(), t.longFlatbed) << d.DeviceName << " " << d.PID;
        h.engine.Close();
    }
}

// Gives each test its own open engine. The unlock time gA3UnlockTick is global and survives from
// one test to the next, so each test stores a value before its first lock; otherwise a recent
// unlock elsewhere would add pauses.
class CTScannerA3Lock : public ::testing::Test {
protected:
    void SetUp() override
    {
        tagDevice d = Device("AB1000", "10.0.0.7", 13);
        ASSERT_EQ(h.engine.Open(&d), ERROR_None);
    }
    void TearDown() override { h.engine.Close(); }
    Harness h;
};

// The device gets 8 seconds after an unlock, waited in steps of 100 ms. Unlocked 3 seconds ago
// leaves 5 seconds, so 50 steps; from 8 seconds on there is no pause. An unlock time in the
// future, the -5 row, also gives none, so a clock that was set back cannot cause a long wait. The
// lock stays held from row to row and does not shorten the pause.
TEST_F(CTScannerA3Lock, PauseAfterRecentUnlock)
{
    const struct {
        int64_t since;
        unsigned steps;
    } table[] = {{3, 50}, {0, 80}, {7, 10}, {8, 0}, {100, 0}, {-5, 0}};
    for (const auto& t : table) {
        SCOPED_TRACE(t.since);
        h.sleeps.clear();
        gA3UnlockTick.store(h.now.load() - t.since);
        h.stream->QueueRead(A3Reply(0));
        EXPECT_EQ(h.engine.cmdLockScanner(), ERROR_None);
        EXPECT_EQ(h.SleepSteps(100), t.steps);
        EXPECT_EQ(h.sleeps.size(), t.steps);
        EXPECT_EQ(h.engine.GetLockState(), 1);
        EXPECT_EQ(h.stream->Writes().back(), A3Request(0));
        // Locking leaves the stream with a timeout of 45; a successful unlock leaves 30, checked
        // further down.
        EXPECT_EQ(h.stream->CurrentTimeout(), 45);
    }
}

TEST_F(CTScannerA3Lock, CancelDuringPauseSendsNothing)
{
    gA3UnlockTick.store(h.now.load() - 3);
    h.onSleep = [this] {
        // Three seconds since the unlock would mean 50 steps. Cancelling within the 12th must end
        // the pause right there, with no 13th step and no lock request.
        if (h.sleeps.size() == 12)
            h.engine.SetCancel(true);
    };
    EXPECT_EQ(h.engine.cmdLockScanner(), ERROR_Abortscanjob);
    EXPECT_EQ(h.sleeps.size(), 12u);
    EXPECT_TRUE(h.stream->Writes().empty());
    EXPECT_EQ(h.engine.GetLockState(), 0);
}

// Status 2 in the reply means busy. The lock state stays 0, so a later Close has no lock to give
// back. The unlock time of 0 lies far in the past and rules out a pause.
TEST_F(CTScannerA3Lock, BusyDevice)
{
    gA3UnlockTick.store(0);
    h.stream->QueueRead(A3Reply(2));
    EXPECT_EQ(h.engine.cmdLockScanner(), ScanDrv_STATUS_DEVICE_BUSY);
    EXPECT_EQ(h.engine.GetLockState(), 0);
    EXPECT_EQ(h.engine.cmdGetScannerStatus(), 0);
}

TEST_F(CTScannerA3Lock, UnlockStatesAndTick)
{
    gA3UnlockTick.store(0);
    EXPECT_EQ(h.engine.cmdUnlockScanner(), ERROR_None);  // not locked: nothing sent
    EXPECT_TRUE(h.stream->Writes().empty());
    // An unlock that had nothing to do must not move the time, or the next lock would pause for no
    // reason.
    EXPECT_EQ(gA3UnlockTick.load(), 0);

    h.stream->QueueRead(A3Reply(0));
    ASSERT_EQ(h.engine.cmdLockScanner(), ERROR_None);
    EXPECT_EQ(h.engine.cmdGetScannerStatus(), 1);
    h.now += 5;
    h.stream->QueueRead(A3Reply(0));
    EXPECT_EQ(h.engine.cmdUnlockScanner(), ERROR_None);
    EXPECT_EQ(h.engine.GetLockState(), 0);
    EXPECT_EQ(gA3UnlockTick.load(), h.now.load());
    EXPECT_EQ(h.stream->CurrentTimeout(), 30);
    EXPECT_EQ(h.stream->Writes().back(), A3Request(1));

    // An unlock the device refuses leaves the lock; the tick moves anyway.
    h.now += 20;
    h.stream->QueueRead(A3Reply(0));
    ASSERT_EQ(h.engine.cmdLockScanner(), ERROR_None);
    h.now += 1;
    h.stream->QueueRead(A3Reply(4));
    EXPECT_EQ(h.engine.cmdUnlockScanner(), ERROR_ParameterInvalid);
    EXPECT_EQ(h.engine.GetLockState(), 1);
    EXPECT_EQ(gA3UnlockTick.load(), h.now.load());
}

TEST_F(CTScannerA3Lock, UnlockLosingTheConnectionStaysLost)
{
    gA3UnlockTick.store(0);
    h.stream->QueueRead(A3Reply(0));
    ASSERT_EQ(h.engine.cmdLockScanner(), ERROR_None);
    // Lets the unlock go out and then fails the reading of its reply, so the engine cannot tell
    // whether the device released the lock.
    h.stream->QueueReadError(1);
    EXPECT_EQ(h.engine.cmdUnlockScanner(), ERROR_NoConnet);
    // State 2 marks a lock whose connection was lost, as opposed to 0 for free and 1 for held.
    EXPECT_EQ(h.engine.GetLockState(), 2);
    size_t writes = h.stream->Writes().size();
    // Clearing the last error must not revive the connection: the lock state alone keeps the next
    // unlocks from writing.
    h.engine.SetLastError(0);
    EXPECT_EQ(h.engine.cmdUnlockScanner(), ERROR_NoConnet);
    EXPECT_EQ(h.engine.cmdUnlockScanner(), ERROR_NoConnet);
    EXPECT_EQ(h.stream->Writes().size(), writes);
    // The status is 1 for the lost state as well as for a held lock; it is 0 when no lock was
    // taken.
    EXPECT_EQ(h.engine.cmdGetScannerStatus(), 1);
}

TEST_F(CTScannerA3Lock, CloseUnlocksAndWaitsForTheLockPhase)
{
    // The lock phase of a job (the probe of the automatic source) ends
    // after steps polls of Close's wait (100 ms each on the engine's clock,
    // which only Close's pauses move). Within the close wait (5 s), Close
    // waits for it and unlocks the device; a phase that goes on longer has
    // its connection ended after the close wait, and Close still waits for
    // the phase's end before it takes the stream away.
    struct Case {
        unsigned steps;
        // 30 steps make 3000 ms, within the close wait of 5000 ms. 250 steps make 25000 ms, so the
        // connection is cut while the phase is still running.
        bool cut;
    } cases[] = {{30, false}, {250, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.steps);
        // The first case uses the engine opened by SetUp. Its Close took the stream away, so the
        // second case has to open again.
        if (h.engine.GetStream() == nullptr) {
            tagDevice d = Device("AB1000", "10.0.0.7", 13);
            ASSERT_EQ(h.engine.Open(&d), ERROR_None);
        }
        std::atomic<uint64_t> ms{1000000};
        ScanTimingA3 t;
        t.clock.sleep = [&](unsigned int step) {
            h.sleeps.push_back(step);
            // Here sleeping does move the clock, unlike in Harness, because Close measures its
            // wait by tickMs.
            ms += step;
            if (h.onSleep)
                h.onSleep();
        };
        t.clock.wallSeconds = [this] { return h.now.load(); };
        t.clock.tickMs = [&ms] { return ms.load(); };
        h.engine.SetTiming(t);
        gA3UnlockTick.store(0);
        h.stream->QueueRead(A3Reply(0));
        ASSERT_EQ(h.engine.cmdLockScanner(), ERROR_None);
        // This reply is meant for the unlock that Close sends once the phase has ended in time.
        h.stream->QueueRead(A3Reply(0));
        h.engine.SetLockingInStartScan(true);
        // Drops what opening and locking recorded, so the count below covers the pauses of Close
        // alone.
        h.sleeps.clear();
        bool abortedInPhase = false;
        h.onSleep = [&] {
            if (h.sleeps.size() == c.steps) {
                // Has to be read from inside the hook, while the stream still exists; after Close
                // it is gone.
                abortedInPhase = h.stream->Aborted();
                h.engine.SetLockingInStartScan(false);
            }
        };
        EXPECT_EQ(h.engine.Close(), ERROR_None);
        // The hook refers to locals of this iteration and must not outlive them.
        h.onSleep = nullptr;
        // Equal counts show both that Close waited for the end of the phase and that it did not
        // pause again afterwards.
        EXPECT_EQ(h.sleeps.size(), c.steps);
        EXPECT_EQ(abortedInPhase, c.cut);
        // Closed in time, the device was unlocked and the state is 0. After the cut no unlock can
        // succeed, so the lock is marked as lost.
        EXPECT_EQ(h.engine.GetLockState(), c.cut ? 2 : 0);
        EXPECT_EQ(h.engine.GetStream(), nullptr);
        EXPECT_FALSE(Exists("/tmp/.AB1000_10007_inUse"));
    }
}

}  // namespace
