// These tests run with a private /tmp (see tests/isolate), because the
// default log file has a fixed name.
#include "ScanLog.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<std::string> ReadLines(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    std::string l;
    while (std::getline(in, l))
        lines.push_back(l);
    return lines;
}

bool Exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

class ScanLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        unlink(SCANLLD_DEFAULT_LOG);
        scani_set_log_lever(1, nullptr);
    }
    void TearDown() override { scani_set_log_lever(1, nullptr); }
};

TEST_F(ScanLogTest, LevelZeroWritesNothing)
{
    scani_set_log_lever(0, nullptr);
    scani_debug_msg("hidden %d\n", 1);
    EXPECT_FALSE(Exists(SCANLLD_DEFAULT_LOG));
}

TEST_F(ScanLogTest, LineHasTimePrefixAndMode0600)
{
    scani_debug_msg("hello %s\n", "world");
    auto lines = ReadLines(SCANLLD_DEFAULT_LOG);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\d\d:\d\d:\d\d\.\d{3}: hello world)"))) << lines[0];
    struct stat st;
    ASSERT_EQ(stat(SCANLLD_DEFAULT_LOG, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ScanLogTest, CustomPathAndFallback)
{
    char path[] = "/tmp/custom.log";
    scani_set_log_lever(1, path);
    scani_debug_msg("to custom\n");
    EXPECT_EQ(ReadLines(path).size(), 1u);
    EXPECT_FALSE(Exists(SCANLLD_DEFAULT_LOG));

    // A directory cannot be opened for appending: the default file is used.
    mkdir("/tmp/adir", 0700);
    char dir[] = "/tmp/adir";
    scani_set_log_lever(1, dir);
    scani_debug_msg("fallback\n");
    auto lines = ReadLines(SCANLLD_DEFAULT_LOG);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("fallback"), std::string::npos);
}

TEST_F(ScanLogTest, SymlinkIsNotFollowed)
{
    std::ofstream("/tmp/victim").put('x');
    ASSERT_EQ(symlink("/tmp/victim", SCANLLD_DEFAULT_LOG), 0);
    scani_debug_msg("must not land in the victim\n");
    std::ifstream in("/tmp/victim");
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str(), "x");
    unlink(SCANLLD_DEFAULT_LOG);
    unlink("/tmp/victim");
}

// Logs one line on another thread; false when it has not returned within
// five seconds (the thread is then released by opening the pipe at fifo
// for reading, so that the test ends either way).
bool LogsWithoutBlocking(const std::string& fifo)
{
    auto done = std::async(std::launch::async, [] { scani_debug_msg("must not wait\n"); });
    if (done.wait_for(std::chrono::seconds(5)) == std::future_status::ready)
        return true;
    int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    done.wait();
    if (fd >= 0)
        close(fd);
    return false;
}

TEST_F(ScanLogTest, PlantedNamedPipeDropsTheLineWithoutBlocking)
{
    // At the default path: no reader, then a reader that must get nothing.
    ASSERT_EQ(mkfifo(SCANLLD_DEFAULT_LOG, 0666), 0);
    EXPECT_TRUE(LogsWithoutBlocking(SCANLLD_DEFAULT_LOG));
    int reader = open(SCANLLD_DEFAULT_LOG, O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_TRUE(LogsWithoutBlocking(SCANLLD_DEFAULT_LOG));
    char buf[64];
    EXPECT_LE(read(reader, buf, sizeof(buf)), 0);
    close(reader);
    unlink(SCANLLD_DEFAULT_LOG);

    // At a set path: the line goes to the default file instead.
    char path[] = "/tmp/planted-log";
    ASSERT_EQ(mkfifo(path, 0666), 0);
    scani_set_log_lever(1, path);
    EXPECT_TRUE(LogsWithoutBlocking(path));
    auto lines = ReadLines(SCANLLD_DEFAULT_LOG);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("must not wait"), std::string::npos);
    unlink(path);
}

TEST_F(ScanLogTest, DirectoryAtThePathDropsTheLine)
{
    ASSERT_EQ(mkdir(SCANLLD_DEFAULT_LOG, 0700), 0);
    scani_debug_msg("nowhere to go\n");
    struct stat st;
    ASSERT_EQ(lstat(SCANLLD_DEFAULT_LOG, &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    rmdir(SCANLLD_DEFAULT_LOG);
}

TEST_F(ScanLogTest, LongPathIsCutTo1023Characters)
{
    // Build nested directories so that the first 1023 characters form a
    // valid file path inside them.
    std::string dir = "/tmp";
    while (dir.size() + 201 < 1000) {
        dir += "/" + std::string(199, 'd');
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    }
    std::string full = dir + "/" + std::string(1023 - dir.size() - 1, 'f');
    ASSERT_EQ(full.size(), 1023u);
    std::string longer = full + "EXTRA";
    scani_set_log_lever(1, &longer[0]);
    EXPECT_EQ(std::string(g_LogPathStr), full);
    scani_debug_msg("cut\n");
    EXPECT_EQ(ReadLines(full).size(), 1u);
}

TEST_F(ScanLogTest, ConcurrentLinesStayWhole)
{
    const int kThreads = 8, kLines = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i)
                scani_debug_msg("thread %d line %d %s\n", t, i, "payload-payload-payload");
        });
    for (auto& th : threads)
        th.join();
    auto lines = ReadLines(SCANLLD_DEFAULT_LOG);
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
    std::regex re(R"(\d\d:\d\d:\d\d\.\d{3}: thread \d line \d+ payload-payload-payload)");
    for (const auto& l : lines)
        ASSERT_TRUE(std::regex_match(l, re)) << l;
}

TEST_F(ScanLogTest, LevelChangesWhileOtherThreadsLog)
{
    // The front end may switch logging while engine threads write lines:
    // every line that is written stays whole, and the switch itself is no
    // data race (checked by the thread-sanitizer build).
    const int kThreads = 4, kLines = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i)
                scani_debug_msg("thread %d line %d\n", t, i);
        });
    char path[] = "/tmp/switching.log";
    for (int i = 0; i < 200; ++i) {
        scani_set_log_lever(i % 3 == 0 ? 0 : 1, i % 2 == 0 ? path : nullptr);
        std::this_thread::yield();
    }
    for (auto& th : threads)
        th.join();
    scani_set_log_lever(1, nullptr);
    std::regex re(R"(\d\d:\d\d:\d\d\.\d{3}: thread \d line \d+)");
    size_t total = 0;
    for (const char* file : {SCANLLD_DEFAULT_LOG, "/tmp/switching.log"}) {
        for (const auto& l : ReadLines(file)) {
            ASSERT_TRUE(std::regex_match(l, re)) << l;
            ++total;
        }
    }
    EXPECT_LE(total, static_cast<size_t>(kThreads * kLines));
    unlink("/tmp/switching.log");
}

TEST_F(ScanLogTest, VeryLongMessageIsWrittenWhole)
{
    std::string big(10000, 'z');
    scani_debug_msg("%s\n", big.c_str());
    auto lines = ReadLines(SCANLLD_DEFAULT_LOG);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].size(), 14u + big.size());
}

}  // namespace
