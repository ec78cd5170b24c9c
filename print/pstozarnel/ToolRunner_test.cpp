#include "ProcessRunner.h"
#include "TempDir.h"
#include "ToolRunner.h"

#include "JobState.h"
#include "TempFiles.h"

#include <gtest/gtest.h>

#include <memory>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

class ToolRunnerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        tempDir_.reset(new TempDir("toolrun"));
        dir_ = tempDir_->path();
        setenv("TMPDIR", dir_.c_str(), 1);
        g_jobState.Reset();
    }
    void TearDown() override
    {
        g_jobState.Reset();
        TempFiles::RemoveAll();
        unsetenv("TMPDIR");
        tempDir_.reset();
    }
    // Runs body with standard error sent to a file; returns what arrived.
    template <typename Body>
    std::string CaptureStderr(Body body)
    {
        std::string path = dir_ + "/stderr";
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        fflush(stderr);
        int saved = dup(STDERR_FILENO);
        dup2(fd, STDERR_FILENO);
        close(fd);
        body();
        dup2(saved, STDERR_FILENO);
        close(saved);
        return ReadFile(path);
    }
    std::unique_ptr<TempDir> tempDir_;
    std::string dir_;
};

}  // namespace

TEST_F(ToolRunnerTest, ProgramMessagesArriveAsWholeDebugLines)
{
    std::string err = CaptureStderr([] {
        EXPECT_EQ(0, ToolRunner::Run({"sh", "-c", "printf 'no line end' >&2; printf 'two\\nparts' >&2"}));
        EXPECT_EQ(3, ToolRunner::Run({"sh", "-c", "printf 'DEBUG: x' >&2; exit 3"}));
        std::string out;
        EXPECT_EQ(0, ToolRunner::Capture({"sh", "-c", "echo data; printf 'half' >&2"}, out));
        EXPECT_EQ("data\n", out);
        // The messages a CUPS filter gives the scheduler are the filter's
        // history when the filter runs it as a converter.
        EXPECT_EQ(1, ToolRunner::Run({"sh", "-c",
                                      "printf 'ERROR: gs failed\\nPAGE: 1 1\\nSTATE: +media-empty\\nINFO: Printing\\n"
                                      "DEBUG2: kept\\n\\n' >&2; exit 1"}));
    });
    EXPECT_EQ("DEBUG: no line endtwo\nDEBUG: parts\nDEBUG: x\nDEBUG: half\n"
              "DEBUG: ERROR: gs failed\nDEBUG: PAGE: 1 1\nDEBUG: STATE: +media-empty\nDEBUG: INFO: Printing\n"
              "DEBUG2: kept\nDEBUG: \n",
              err);
}

TEST_F(ToolRunnerTest, AFloodOfMessagesBesideTheOutputNeitherBlocksNorLeaksDescriptors)
{
    auto openFds = [] {
        int count = 0;
        for (const std::string& entry : TempDir::Entries("/proc/self/fd"))
            count += entry != "." && entry != "..";
        return count;
    };
    const int before = openFds();
    std::string path = dir_ + "/out";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // Megabytes on both pipes at once: the program blocks on whichever the
    // filter stops reading.
    std::string err = CaptureStderr([&] {
        EXPECT_EQ(0, ToolRunner::Run({"sh", "-c", "seq 1 300000 | sed 's/^/line /' >&2 & seq 1 300000; wait"}, fd));
    });
    close(fd);
    std::string expected;
    for (int i = 1; i <= 300000; ++i)
        expected += std::to_string(i) + "\n";
    EXPECT_TRUE(ReadFile(path) == expected);
    size_t lines = 0;
    for (size_t at = err.find("DEBUG: line "); at != std::string::npos; at = err.find("DEBUG: line ", at + 1))
        ++lines;
    EXPECT_EQ(300000u, lines);
    EXPECT_EQ(before, openFds());
}

TEST_F(ToolRunnerTest, OutputIsPassedOnWithEveryWriteChecked)
{
    std::string path = dir_ + "/out";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(0, ToolRunner::Run({"sh", "-c", "seq 1 100000"}, fd));
    close(fd);
    std::string expected;
    for (int i = 1; i <= 100000; ++i)
        expected += std::to_string(i) + "\n";
    EXPECT_TRUE(ReadFile(path) == expected);
    // A full device: the output is lost, whatever the program says.
    int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0) << "/dev/full is needed";
    EXPECT_EQ(ToolRunner::kOutputLost, ToolRunner::Run({"sh", "-c", "seq 1 100000; exit 0"}, full));
    close(full);
}

TEST_F(ToolRunnerTest, ProgramsGetThePrivateTemporaryDirectoryAndTheRunWaitsForTheirChildren)
{
    std::string out;
    // The program ends at once; its child goes on writing into TMPDIR.
    EXPECT_EQ(0, ToolRunner::Capture(
                     {"sh", "-c", "echo \"$TMPDIR\"; (sleep 0.5; echo late > \"$TMPDIR/late\") & exit 0"}, out));
    std::string dir = TempFiles::PrivateDir();
    EXPECT_EQ(dir + "\n", out);
    EXPECT_EQ(0u, dir.rfind(dir_ + "/", 0)) << dir;
    EXPECT_EQ("late\n", ReadFile(dir + "/late")) << "the run ended before the program's child";
    TempFiles::RemoveAll();
    EXPECT_NE(0, access(dir.c_str(), F_OK));
}

TEST_F(ToolRunnerTest, ACancelStopsTheProgramAndItsChildren)
{
    const std::string marker = dir_ + "/marker-for-this-test";
    std::thread canceller([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        g_jobState.job_canceled.store(1);
    });
    auto start = std::chrono::steady_clock::now();
    // The program waits for its child whatever SIGTERM it gets, as pdftops
    // waits for ghostscript: a SIGTERM to the program alone would not end
    // the run before the child's 120 seconds. Stopped, it ends within the
    // runner's grace of 5 seconds; the bound lies far from both.
    int status = ToolRunner::Run({"sh", "-c",
                                  "trap : TERM; sh -c 'sleep 120; :' " + marker +
                                      " & child=$!; while kill -0 $child 2>/dev/null; do wait $child; done; exit 0"});
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    canceller.join();
    EXPECT_LT(seconds, 40.0);
    (void)status;
    ProcessSpec ps;
    ps.argv = {"ps", "-eo", "args"};
    ps.env = {{"PATH", "/usr/bin:/bin"}};
    EXPECT_EQ(std::string::npos, ProcessRunner::Run(ps).out.find(marker));
}
