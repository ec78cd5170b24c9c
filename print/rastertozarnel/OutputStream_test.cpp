#include "FileSizeLimit.h"
#include "KeepAlive.h"
#include "OutputStream.h"
#include "PrinterModels.h"
#include "PrntLastError.h"
#include "ReplayCaches.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::string;

// The printer: a pipe whose reader collects everything. The reader blocks
// SIGALRM so the keep-alive runs on the writing thread, as in the filter.
class Printer {
public:
    explicit Printer(int readDelayUs = 0, size_t chunk = 65536)
    {
        EXPECT_EQ(pipe(fds_), 0);
        SetOutputFd(fds_[1]);
        reader_ = std::thread([this, readDelayUs, chunk] {
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, SIGALRM);
            pthread_sigmask(SIG_BLOCK, &set, nullptr);
            std::vector<char> buf(chunk);
            for (;;) {
                ssize_t n = read(fds_[0], buf.data(), buf.size());
                if (n <= 0)
                    break;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    data_.append(buf.data(), static_cast<size_t>(n));
                }
                if (readDelayUs > 0)
                    usleep(static_cast<useconds_t>(readDelayUs));
            }
        });
    }
    ~Printer()
    {
        if (reader_.joinable())
            Finish();
    }
    // Bytes received so far.
    size_t Size()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return data_.size();
    }
    Bytes Received()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return data_;
    }
    Bytes Finish()
    {
        SetOutputFd(STDOUT_FILENO);
        close(fds_[1]);
        reader_.join();
        close(fds_[0]);
        return data_;
    }

private:
    int fds_[2];
    std::thread reader_;
    std::mutex mutex_;  // guards data_
    Bytes data_;
};

// Waits until done() says so, at most limit; true when it did.
bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        usleep(1000);
    }
    return true;
}

// A printer that takes nothing: a pipe that the test fills and never
// reads. Release() reads it empty, so that a writer that still waits goes
// on (the test then fails instead of hanging).
class StalledPrinter {
public:
    StalledPrinter()
    {
        EXPECT_EQ(pipe2(fds_, O_CLOEXEC), 0);
        const std::string self = "/proc/self/fd/" + std::to_string(fds_[1]);
        const int fd = open(self.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        const std::string junk(65536, 'j');
        while (write(fd, junk.data(), junk.size()) > 0) {
        }
        close(fd);
        SetOutputFd(fds_[1]);
    }
    ~StalledPrinter()
    {
        SetOutputFd(STDOUT_FILENO);
        close(fds_[0]);
        close(fds_[1]);
    }
    // Whether the pipe is still full (nothing was written into it).
    bool Full() const
    {
        struct pollfd p = {fds_[1], POLLOUT, 0};
        return poll(&p, 1, 0) == 0;
    }
    void Release()
    {
        const int flags = fcntl(fds_[0], F_GETFL);
        fcntl(fds_[0], F_SETFL, flags | O_NONBLOCK);
        char buf[65536];
        for (int i = 0; i < 100; ++i) {
            while (read(fds_[0], buf, sizeof buf) > 0) {
            }
            usleep(10000);
        }
    }

private:
    int fds_[2] = {-1, -1};
};

// Runs call on this thread; a helper releases the stalled printer after
// the limit, so that a call that waits for good ends the test with a
// failure. True when call returned within the limit.
bool ReturnsWithin(const std::function<void()>& call, StalledPrinter& printer, std::chrono::seconds limit)
{
    std::atomic<bool> done{false};
    std::atomic<bool> released{false};
    std::thread helper([&] {
        if (!WaitFor([&] { return done.load(); }, limit)) {
            released = true;
            printer.Release();
        }
    });
    call();
    done = true;
    helper.join();
    return !released.load();
}

// Each test starts from the state of a fresh program in its own TMPDIR.
class OutputStreamTest : public testing::Test {
protected:
    void SetUp() override
    {
        ResetRasterJobState();
        InitOutputStream();
        char tmpl[] = "/tmp/zrlcacheXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        setenv("TMPDIR", dir_.c_str(), 1);
    }
    void TearDown() override
    {
        ReplayCaches::CloseAll();
        EXPECT_TRUE(DirEmpty()) << "page data left in the temporary directory";
        rmdir(dir_.c_str());
        unsetenv("TMPDIR");
        ResetRasterJobState();
    }
    bool DirEmpty()
    {
        DIR* d = opendir(dir_.c_str());
        if (d == nullptr)
            return false;
        int entries = 0;
        while (struct dirent* e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                ++entries;
        closedir(d);
        return entries == 0;
    }
    static void Send(const Bytes& b, int cacheFlag) { ASSERT_EQ(SendDataToFile(b.data(), b.size(), cacheFlag), 1); }

    std::string dir_;
};

// Sleeps the whole time even when timer signals cut single sleeps short.
void SleepMs(int ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end)
        usleep(1000);
}

Bytes Page(int n)
{
    // A page's bytes: distinct, with zero bytes inside and of varied length.
    Bytes b = "<P" + std::to_string(n) + ">";
    b.append(static_cast<size_t>(5000 * n + 37), static_cast<char>('a' + n));
    b.push_back('\0');
    b += "</P" + std::to_string(n) + ">";
    return b;
}

const Bytes kHeader = "<JOB>";
const Bytes kEnd = "<EOJ>";
const Bytes kCmd = "<TURN>";
const Bytes kBlank = "<BLANK>";

TEST_F(OutputStreamTest, SeparatorAndRouting)
{
    Printer printer;
    EXPECT_EQ(Insert00(), 1);
    Send("abc", 0);
    EXPECT_EQ(SendDataToFile(nullptr, 3, 0), 0);
    EXPECT_STREQ(prntLastError, "SendDataToFile() :: NULL == pData");
    gSendDataToDevice = 0;
    EXPECT_EQ(SendDataToFile("x", 1, 1), 0);  // no destination at all
    gSendDataToDevice = 1;
    EXPECT_EQ(g_ismiddlepage.load(), 1);
    EXPECT_EQ(printer.Finish(), Bytes("\0\0abc", 5));
}

TEST_F(OutputStreamTest, ColourManagementFamilyHasNoSeparators)
{
    strcpy(gPPDFile, "Zarnel C5173DN Series");
    Printer printer;
    testing::internal::CaptureStderr();
    EXPECT_EQ(Insert00(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "色彩管理系列机器不插入00命令\n");
    EXPECT_EQ(printer.Finish(), "");
}

TEST_F(OutputStreamTest, ClosedPrinterStreamFailsOnceAndFast)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    SetOutputFd(fds[1]);
    strcpy(prntLastError, "older\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(Insert00(), 0);
    EXPECT_EQ(SendDataToFile("abc", 3, 0), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "ERROR: Unable to write print data: Broken pipe\n");
    EXPECT_STREQ(prntLastError, "Insert00() :: Send 00 00 to file Fail0 ==  \nolder\n");
    EXPECT_TRUE(OutputBroken());

    // A replay against the dead printer ends at once instead of retrying.
    ASSERT_EQ(ReplayCaches::OpenCollate(), 1);
    g_page = 1;
    SendDataToFile("page", 4, 1);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ReplayCaches::ReplayCollate(50, nullptr), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    close(fds[1]);
}

TEST_F(OutputStreamTest, CachesArePrivateAndLeaveNoFile)
{
    ASSERT_EQ(ReplayCaches::OpenCollate(), 1);
    ASSERT_EQ(ReplayCaches::OpenManualDuplex(), 1);
    EXPECT_EQ(gSendDataToDevice.load(), 0);
    for (int fd : {gCollateFile, gManualDuplexOddFile, gManualDuplexEvenFile}) {
        struct stat st;
        ASSERT_EQ(fstat(fd, &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(st.st_nlink, 0u);  // already removed by name
        EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    }
    EXPECT_EQ(std::string(ReplayCaches::CollateName()).rfind(dir_, 0), 0u);
    EXPECT_TRUE(DirEmpty());
}

TEST_F(OutputStreamTest, CollatedCopiesRepeatThePagesNotTheHeader)
{
    Printer printer;
    Send(kHeader, 1);  // the job header goes out before the cache exists
    ASSERT_EQ(ReplayCaches::OpenCollate(), 1);
    for (g_page = 1; g_page <= 2; ++g_page)
        Send(Page(g_page), 1);
    g_page = 2;
    Send("<dev>", 0);  // device-only bytes are not repeated
    EXPECT_EQ(ReplayCaches::ReplayCollate(3, nullptr), 1);
    EXPECT_EQ(gCollateFile, -1);
    Send(kEnd, 1);
    Bytes pages = Page(1) + Page(2);
    EXPECT_EQ(printer.Finish(), kHeader + pages + "<dev>" + pages + pages + kEnd);
}

TEST_F(OutputStreamTest, CollateCopiesZeroOrOneMeanNoReplay)
{
    for (unsigned copies : {0u, 1u}) {
        Printer printer;
        ASSERT_EQ(ReplayCaches::OpenCollate(), 1);
        g_page = 1;
        Send(Page(1), 1);
        EXPECT_EQ(ReplayCaches::ReplayCollate(copies, nullptr), 1);
        EXPECT_EQ(printer.Finish(), Page(1));
    }
}

TEST_F(OutputStreamTest, CancelStopsTheCollateReplay)
{
    Printer printer;
    ASSERT_EQ(ReplayCaches::OpenCollate(), 1);
    g_page = 1;
    Send(Page(1), 1);
    int copiesSent = 0;
    // Cancelled while the second copy is under way.
    auto canceled = [&] { return ++copiesSent > 3; };
    EXPECT_EQ(ReplayCaches::ReplayCollate(1000, canceled), 1);
    Bytes out = printer.Finish();
    EXPECT_LT(out.size(), 3 * Page(1).size());
    EXPECT_EQ(out.rfind(Page(1), 0), 0u);
}

struct DuplexCase {
    int pages;
    unsigned copies;
    int collate;
    int reverse;
    std::vector<int> whileReading;  // pages the printer gets while the job is read
    std::vector<int> atTheEnd;      // then: 0 the turn-over command, -1 a blank page
};

TEST_F(OutputStreamTest, ManualDuplexReplays)
{
    const DuplexCase cases[] = {
        {5, 1, 0, 0, {1, 3, 5}, {0, -1, 4, 2}},
        {5, 1, 0, 1, {1, 3, 5}, {0, 4, 2, -1}},
        {4, 2, 1, 0, {1, 3}, {1, 3, 0, 4, 2, 4, 2}},
        {3, 2, 1, 1, {1, 3}, {1, 3, 0, 2, -1, 2, -1}},
        {1, 1, 0, 0, {1}, {0, -1}},
        {2, 3, 0, 0, {1}, {0, 2}},  // not collated: the printer makes the copies
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.pages) + " pages, " + std::to_string(c.copies) + " copies, collate " +
                     std::to_string(c.collate) + ", reverse " + std::to_string(c.reverse));
        gSendDataToDevice = 1;
        Printer printer;
        Send(kHeader, 0);
        ASSERT_EQ(ReplayCaches::OpenManualDuplex(), 1);
        for (g_page = 1; g_page <= c.pages; ++g_page) {
            gSendDataToDevice = g_page % 2 == 1 ? 1 : 0;
            Send(Page(g_page), 1);
        }
        g_page = c.pages;
        ReplayCaches::ManualDuplexJob job;
        job.copies = c.copies;
        job.collate = c.collate;
        job.reverse = c.reverse;
        job.pages = c.pages;
        job.sendManualDuplexCmd = [] { return SendDataToFile(kCmd.data(), kCmd.size(), 0); };
        job.insertBlankPage = [] { return SendDataToFile(kBlank.data(), kBlank.size(), 1); };
        EXPECT_EQ(ReplayCaches::ReplayManualDuplex(job), 1);
        EXPECT_EQ(gSendDataToDevice.load(), 1);
        EXPECT_EQ(gManualDuplexOddFile, -1);
        EXPECT_EQ(gManualDuplexEvenFile, -1);
        Send(kEnd, 0);

        Bytes expected = kHeader;
        for (int p : c.whileReading)
            expected += Page(p);
        for (int p : c.atTheEnd)
            expected += p == 0 ? kCmd : p == -1 ? kBlank : Page(p);
        expected += kEnd;
        EXPECT_EQ(printer.Finish(), expected);
    }
}

TEST_F(OutputStreamTest, ShortEvenCacheFailsTheReplay)
{
    Printer printer;
    ASSERT_EQ(ReplayCaches::OpenManualDuplex(), 1);
    g_page = 2;
    Send(Page(2), 1);
    gCacheSize[0] += 10;  // more than the cache holds
    ReplayCaches::ManualDuplexJob job;
    job.pages = 2;
    testing::internal::CaptureStderr();
    EXPECT_EQ(ReplayCaches::ReplayManualDuplex(job), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("ERROR: Unable to read the page cache"), std::string::npos);
    printer.Finish();
}

// A cache that cannot take a block (a full disk; here a file-size limit,
// which leaves the printer pipe alone): the record under way reaches the
// printer whole, the failure is one "ERROR:" line, the caches take nothing
// more, and neither replay sends anything.
TEST_F(OutputStreamTest, AFullCacheKeepsTheRecordWholeAndStopsTheReplays)
{
    for (bool duplex : {false, true}) {
        SCOPED_TRACE(duplex ? "manual duplex" : "collate");
        Printer printer;
        ASSERT_EQ(ReplayCaches::OpenCollate(), 1);
        if (duplex) {
            ASSERT_EQ(ReplayCaches::OpenManualDuplex(), 1);
        }
        const Bytes big(100000, 'x');
        testing::internal::CaptureStderr();
        {
            FileSizeLimit limit(16 * 1024);
            ASSERT_TRUE(limit.Active());
            g_page = 1;
            gSendDataToDevice = 1;
            Send(Page(1), 1);
            EXPECT_FALSE(ReplayCaches::Failed());
            Send(big, 1);  // the caches fill up in here
            EXPECT_TRUE(ReplayCaches::Failed());
            Send(Page(1), 1);
            // An even page of manual duplex goes nowhere now.
            g_page = 2;
            gSendDataToDevice = duplex ? 0 : 1;
            Send(Page(2), 1);
        }
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(1u, std::count(err.begin(), err.end(), '\n')) << err;
        EXPECT_EQ(0u, err.find("ERROR: Unable to write the page cache: File too large\n")) << err;
        gSendDataToDevice = 1;
        EXPECT_EQ(ReplayCaches::ReplayCollate(3, nullptr), 0);
        ReplayCaches::ManualDuplexJob job;
        job.pages = 2;
        job.sendManualDuplexCmd = [] { return SendDataToFile(kCmd.data(), kCmd.size(), 0); };
        if (duplex) {
            EXPECT_EQ(ReplayCaches::ReplayManualDuplex(job), 0);
        }
        Send(kEnd, 1);
        EXPECT_EQ(printer.Finish(), Page(1) + big + Page(1) + (duplex ? "" : Page(2)) + kEnd);
        ReplayCaches::CloseAll();
        EXPECT_FALSE(ReplayCaches::Failed());
    }
}

TEST_F(OutputStreamTest, EvenPagesOfALongJobAreAllKept)
{
    // More even pages than a fixed table of 1024 entries would hold.
    Printer printer;
    ASSERT_EQ(ReplayCaches::OpenManualDuplex(), 1);
    const int pages = 2100;
    for (g_page = 1; g_page <= pages; ++g_page) {
        gSendDataToDevice = g_page % 2;
        std::string b = "[" + std::to_string(g_page) + "]";
        Send(b, 1);
    }
    ReplayCaches::ManualDuplexJob job;
    job.pages = pages;
    EXPECT_EQ(ReplayCaches::ReplayManualDuplex(job), 1);
    Bytes expected;
    for (int p = 1; p <= pages; p += 2)
        expected += "[" + std::to_string(p) + "]";
    for (int p = pages; p >= 2; p -= 2)
        expected += "[" + std::to_string(p) + "]";
    EXPECT_EQ(printer.Finish(), expected);
}

// The keep-alive writes 00 00 while the filter is between steps and never
// inside a record, even when the printer reads slowly and the record's write
// blocks for many timer periods.
TEST_F(OutputStreamTest, KeepAliveUnderASlowPrinter)
{
    Printer printer(2000, 4096);  // 4 KiB every 2 ms
    ASSERT_EQ(KeepAlive::Start(5), 1);
    const Bytes record(400 * 1024, '\xAB');

    g_ismiddlepage = 0;
    // Idle: ticks come (two at least).
    ASSERT_TRUE(WaitFor([&] { return printer.Size() >= 4; }));
    Send(record, 0);  // about 200 ms of blocked writing
    g_ismiddlepage = 0;
    // Two ticks at least after the record.
    ASSERT_TRUE(WaitFor([&] {
        const Bytes got = printer.Received();
        const size_t at = got.find('\xAB');
        return at != std::string::npos && got.size() >= at + record.size() + 4;
    }));
    g_ismiddlepage = 1;
    SleepMs(30);  // busy: no ticks written
    KeepAlive::Stop();
    Bytes out = printer.Finish();

    size_t start = out.find('\xAB');
    ASSERT_NE(start, std::string::npos);
    EXPECT_EQ(out.compare(start, record.size(), record), 0) << "keep-alive bytes inside the record";
    Bytes before = out.substr(0, start);
    Bytes after = out.substr(start + record.size());
    EXPECT_GE(before.size(), 4u);
    EXPECT_GE(after.size(), 4u);
    EXPECT_EQ(before.size() % 2, 0u);
    EXPECT_EQ(after.size() % 2, 0u);
    EXPECT_EQ(before.find_first_not_of('\0'), std::string::npos);
    EXPECT_EQ(after.find_first_not_of('\0'), std::string::npos);
}

TEST_F(OutputStreamTest, KeepAliveOfTheColourManagementFamily)
{
    strcpy(gPPDFile, "Zarnel C9264 Series");
    Printer printer;
    testing::internal::CaptureStderr();
    ASSERT_EQ(KeepAlive::Start(5), 1);
    g_ismiddlepage = 0;
    // Until a tick's line reaches the captured standard error.
    EXPECT_TRUE(WaitFor([] {
        struct stat st;
        return fstat(STDERR_FILENO, &st) == 0 && st.st_size > 0;
    }));
    KeepAlive::Stop();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(printer.Finish(), "");
    EXPECT_EQ(err.rfind("9264_5173机型删除定时器00命令\n", 0), 0u);
}

// A cancel while a replay sends a record larger than the replay's blocks:
// the record goes out whole and the next one is not begun. A record's head
// and its payload are one record. Caches: collate (32 KiB blocks), odd side
// (4 KiB), even side (a page at a time, in blocks of 1 MiB).
TEST_F(OutputStreamTest, CancelStopsAReplayBetweenRecords)
{
    const Bytes small = "<S>";
    const Bytes head = "<HEAD>";
    const Bytes payload(1536 * 1024, 'p');
    auto sendPage = [&] {
        Send(small, 1);
        ASSERT_EQ(SendDataToFile(head.data(), head.size(), 1), 1);
        ASSERT_EQ(SendRecordPayload(payload.data(), payload.size()), 1);
        Send(small, 1);
    };
    const Bytes page = small + head + payload + small;
    // The record under way when the cancel comes: small + head + payload.
    const Bytes finished = small + head + payload;

    {
        SCOPED_TRACE("collate");
        Printer printer;
        ASSERT_EQ(ReplayCaches::OpenCollate(), 1);
        g_page = 1;
        sendPage();
        // Asked once for the copy, then at every block: the third question
        // comes after the replay's first block, inside the payload.
        int asked = 0;
        EXPECT_EQ(ReplayCaches::ReplayCollate(3, [&] { return ++asked >= 3; }), 1);
        EXPECT_TRUE(printer.Finish() == page + finished);
    }
    for (bool evenSide : {false, true}) {
        SCOPED_TRACE(evenSide ? "even side" : "odd side");
        Printer printer;
        ASSERT_EQ(ReplayCaches::OpenManualDuplex(), 1);
        for (g_page = 1; g_page <= 2; ++g_page) {
            gSendDataToDevice = g_page % 2;
            sendPage();
        }
        g_page = 2;
        ReplayCaches::ManualDuplexJob job;
        job.copies = 2;
        job.collate = evenSide ? 0 : 1;
        job.pages = 2;
        job.sendManualDuplexCmd = [] { return SendDataToFile(kCmd.data(), kCmd.size(), 0); };
        job.insertBlankPage = [] { return SendDataToFile(kBlank.data(), kBlank.size(), 1); };
        // Odd side: the copy, then a question at every block. Even side:
        // before the turn-over command, the pass, the page, then a question
        // at every block. Either way the cancel comes after the first block.
        int asked = 0;
        job.canceled = [&] { return ++asked >= (evenSide ? 5 : 3); };
        EXPECT_EQ(ReplayCaches::ReplayManualDuplex(job), 1);
        const Bytes got = printer.Finish();
        // No turn-over command after a cancel on the odd side.
        EXPECT_TRUE(got == (evenSide ? page + kCmd + finished : page + finished)) << got.size();
    }
}

// Copies above the most the page records carry are that most, for the
// replays as for the records; 0 is one copy.
TEST_F(OutputStreamTest, CollateCopiesAreAtMostTheRecordsField)
{
    EXPECT_EQ(ReplayCaches::CopiesOf(0), 1u);
    EXPECT_EQ(ReplayCaches::CopiesOf(9999), 9999u);
    EXPECT_EQ(ReplayCaches::CopiesOf(10000), 10000u);
    EXPECT_EQ(ReplayCaches::CopiesOf(65535), 65535u);
    EXPECT_EQ(ReplayCaches::CopiesOf(65536), 65535u);
    EXPECT_EQ(ReplayCaches::CopiesOf(0x80000000u), 65535u);
    Printer printer;
    ASSERT_EQ(ReplayCaches::OpenCollate(), 1);
    g_page = 1;
    Send("x", 1);
    EXPECT_EQ(ReplayCaches::ReplayCollate(70000, nullptr), 1);
    EXPECT_EQ(printer.Finish().size(), 65535u);
}

// A printer that takes nothing: a record's write waits for it while the job
// runs, but the cancel (the cancel descriptor) ends the wait, and after
// kStallAfterCancelMs without room the printer counts as gone. The stream
// is broken then, with one "ERROR:" line.
TEST_F(OutputStreamTest, CancelEndsAWaitForAStalledPrinter)
{
    StalledPrinter printer;
    int cancel[2];
    ASSERT_EQ(pipe2(cancel, O_CLOEXEC), 0);
    gCancelWaitFd = cancel[0];
    // The cancel comes while the write waits (or before it began: the
    // outcome is the same).
    std::thread canceller([&] { EXPECT_EQ(write(cancel[1], "x", 1), 1); });
    const Bytes record(100000, 'r');
    int result = -1;
    testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(ReturnsWithin([&] { result = SendDataToFile(record.data(), record.size(), 0); }, printer,
                              std::chrono::seconds(60)));
    const auto took = std::chrono::steady_clock::now() - start;
    canceller.join();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(OutputBroken());
    EXPECT_GE(took, std::chrono::milliseconds(kStallAfterCancelMs));
    EXPECT_EQ(err, "ERROR: Unable to write print data: the printer has taken no data since the job was cancelled\n");
    gCancelWaitFd = -1;
    close(cancel[0]);
    close(cancel[1]);
}

// The keep-alive never waits for a printer that takes nothing: a tick that
// finds no room is dropped (a handler blocked in its write would restart
// after every signal, the cancel's included).
TEST_F(OutputStreamTest, KeepAliveSkipsAStalledPrinter)
{
    StalledPrinter printer;
    g_ismiddlepage = 0;
    EXPECT_TRUE(ReturnsWithin([] { SendDummyCommand(SIGALRM); }, printer, std::chrono::seconds(60)));
    EXPECT_TRUE(printer.Full());
}

}  // namespace
