/*
 * Runs PlainWriter against real descriptors: a job file of several chunks is copied while
 * descriptor 1 points to a file or a pipe, and the bytes that arrive are compared with the source.
 * Cancelling is simulated by setting g_jobState.job_canceled before the call, and the stage object
 * passed in decides whether the cut ends the output. The job state and descriptor 1 belong to the
 * process, so both are put back after use.
 */
#include "PlainWriter.h"

#include "JobState.h"
#include "PassThroughStages.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

// Cancel cut that lets a given number of chunks through before it ends the
// output.
class CountingCut : public PassThroughStages {
public:
    explicit CountingCut(int passes) : passes_(passes) {}
    // The old value is tested before the decrement: with passes 2, the calls see 2, 1 and 0, so
    // two decline and the third cuts.
    bool find_pageend(const unsigned char*, size_t) override { return passes_-- <= 0; }

private:
    int passes_;
};

class PlainWriterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char dir[] = "/tmp/writerXXXXXX";
        ASSERT_NE(nullptr, mkdtemp(dir));
        dir_ = dir;
        job_ = dir_ + "/job.ps";
        // Gives well over three chunks of 8192 bytes, so that two passed chunks still leave data
        // for the cut to take.
        for (int i = 0; i < 2500; ++i)
            content_ += "%%Page: " + std::to_string(i) + "\nshowpage\n";
        std::ofstream(job_, std::ios::binary) << content_;
        g_jobState.Reset();
    }
    void TearDown() override
    {
        unlink(job_.c_str());
        rmdir(dir_.c_str());
        g_jobState.Reset();
    }

    // Runs the writer with standard output in a file.
    bool Write(JobStages& stages, const std::string& file, std::string& output)
    {
        std::string outPath = dir_ + "/out";
        // The writer uses the descriptor, not std::cout, so descriptor 1 itself is redirected. The
        // saved copy must be restored before returning, or the test report would go into the file.
        int saved = dup(1);
        int fd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        close(fd);
        bool ok = PlainWriter(stages).WritePrintFileToStdout(file);
        dup2(saved, 1);
        close(saved);
        std::ifstream in(outPath, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        output = all.str();
        unlink(outPath.c_str());
        return ok;
    }

    std::string dir_, job_, content_;
};

}  // namespace

TEST_F(PlainWriterTest, CopiesTheFileUnchanged)
{
    ASSERT_GT(content_.size(), 3u * 8192);
    PassThroughStages stages;
    std::string output;
    EXPECT_TRUE(Write(stages, job_, output));
    EXPECT_TRUE(output == content_);
}

TEST_F(PlainWriterTest, CancelledJobGoesThroughTheCut)
{
    g_jobState.job_canceled.store(1);
    for (int passes : {0, 1, 2}) {
        CountingCut stages(passes);
        std::string output;
        EXPECT_TRUE(Write(stages, job_, output)) << passes;
        // Declined chunks go out whole. The chunk that is cut is not written by PlainWriter, so
        // the output ends on a chunk border: 0, 8192 or 16384 bytes.
        EXPECT_TRUE(output == content_.substr(0, 8192u * passes)) << passes;
    }
}

TEST_F(PlainWriterTest, CutLogsTheTrailerNotTheJob)
{
    g_jobState.job_canceled.store(1);
    CountingCut stages(0);
    std::string output;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(Write(stages, job_, output));
    std::string log = testing::internal::GetCapturedStderr();
    // Control bytes are logged escaped, but the length 69 counts the trailer's bytes before
    // escaping.
    EXPECT_NE(std::string::npos,
              log.find("data_buf = %%Trailer\\x0Aend\\x0A%%Pages: 4\\x0A%%BoundingBox: 0 0 595 842\\x0A%%EOF"
                       "\\x0A\\x04\\x1B%-12345X\\x0A, len = 69\n"))
        << log;
    EXPECT_EQ(std::string::npos, log.find("showpage")) << log;
}

TEST_F(PlainWriterTest, MissingFileFails)
{
    PassThroughStages stages;
    std::string output;
    EXPECT_FALSE(Write(stages, "", output));
    EXPECT_FALSE(Write(stages, dir_ + "/missing", output));
    EXPECT_EQ("", output);
}

TEST_F(PlainWriterTest, ClosedOutputFails)
{
    // Without this, writing to a pipe that has no reader would kill the test process; ignored, the
    // signal leaves write to fail with EPIPE.
    signal(SIGPIPE, SIG_IGN);
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    close(fds[0]);
    int saved = dup(1);
    dup2(fds[1], 1);
    close(fds[1]);
    PassThroughStages stages;
    bool ok = PlainWriter(stages).WritePrintFileToStdout(job_);
    // Restored before the check so that a failure message can reach the real output.
    dup2(saved, 1);
    close(saved);
    EXPECT_FALSE(ok);
}

TEST_F(PlainWriterTest, WriteUntilCancelStopsOnCancel)
{
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    const unsigned char data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // A value other than zero shows that the call resets written itself.
    size_t written = 99;
    EXPECT_TRUE(PlainWriter::WriteUntilCancel(fds[1], data, sizeof data, written));
    EXPECT_EQ(10u, written);
    g_jobState.job_canceled.store(1);
    // Cancelling counts as success, so callers must look at written to learn that nothing went
    // out.
    EXPECT_TRUE(PlainWriter::WriteUntilCancel(fds[1], data, sizeof data, written));
    EXPECT_EQ(0u, written);
    EXPECT_TRUE(PlainWriter::WriteAll(fds[1], data, sizeof data));
    unsigned char back[30] = {};
    // Ten bytes come from the first call and ten from WriteAll, which does not look at the cancel
    // flag. The buffer has room for 30, so bytes sent by the cancelled call would show.
    EXPECT_EQ(20, read(fds[0], back, sizeof back));
    close(fds[0]);
    close(fds[1]);
}
