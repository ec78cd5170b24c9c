/*
 * Puts real files, links, a pipe and a socket into a temporary directory and checks the descriptor
 * and the status for each. The fixture sets a time limit around each test, because the failure to
 * be caught is an open that does not return.
 */
#include "RegularFile.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <memory>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

class RegularFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        tempDir_.reset(new TempDir("regfile"));
        dir_ = tempDir_->path();
        // A blocking open would hang the test; the alarm ends it instead.
        alarm(20);
    }
    void TearDown() override
    {
        // A pending alarm would otherwise strike during a later test.
        alarm(0);
        tempDir_.reset();
    }
    std::unique_ptr<TempDir> tempDir_;
    std::string dir_;
};

TEST_F(RegularFileTest, OpensARegularFileInBlockingMode)
{
    std::string path = dir_ + "/queue.ppd";
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_NE(nullptr, f);
    fputs("*PPD-Adobe: \"4.3\"\n", f);
    fclose(f);
    // The link is followed by open, so it is judged by its target and must be accepted too.
    std::string link = dir_ + "/link.ppd";
    ASSERT_EQ(0, symlink(path.c_str(), link.c_str()));
    for (const std::string& name : {path, link}) {
        // Starts with a value other than the expected one, so a status left unset is noticed.
        RegularFile::Status status = RegularFile::Status::Failed;
        int fd = RegularFile::OpenForReading(name.c_str(), status);
        ASSERT_GE(fd, 0) << name;
        EXPECT_EQ(RegularFile::Status::Opened, status);
        EXPECT_EQ(0, fcntl(fd, F_GETFL) & O_NONBLOCK);
        EXPECT_NE(0, fcntl(fd, F_GETFD) & FD_CLOEXEC);
        char buffer[16] = {};
        // The 11 bytes are the length of the expected text, and the zeroed 16-byte buffer supplies
        // its terminator.
        EXPECT_EQ(11, read(fd, buffer, 11));
        EXPECT_STREQ("*PPD-Adobe:", buffer);
        close(fd);
    }
}

TEST_F(RegularFileTest, RefusesWhatIsNotARegularFileWithoutWaiting)
{
    // Nobody opens this pipe for writing, so a plain blocking open for reading would wait.
    std::string fifo = dir_ + "/fifo.ppd";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    std::string socketPath = dir_ + "/socket.ppd";
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    // bind is what creates the socket's name in the directory.
    ASSERT_EQ(0, bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address));
    // The pipe, the directory and the null device can be opened and are refused by the type check;
    // the socket already fails in open.
    for (const std::string& name : {fifo, dir_, std::string("/dev/null"), socketPath}) {
        RegularFile::Status status = RegularFile::Status::Opened;
        EXPECT_EQ(-1, RegularFile::OpenForReading(name.c_str(), status)) << name;
        EXPECT_EQ(RegularFile::Status::NotRegular, status) << name;
    }
    close(sock);
}

TEST_F(RegularFileTest, TellsAMissingFileApart)
{
    // The second name lacks a directory on its way, and the empty one is refused before open is
    // tried.
    for (std::string name : {dir_ + "/none.ppd", dir_ + "/none/x.ppd", std::string()}) {
        RegularFile::Status status = RegularFile::Status::Opened;
        EXPECT_EQ(-1, RegularFile::OpenForReading(name.c_str(), status)) << name;
        EXPECT_EQ(RegularFile::Status::Missing, status) << name;
    }
    RegularFile::Status status = RegularFile::Status::Opened;
    EXPECT_EQ(-1, RegularFile::OpenForReading(nullptr, status));
    EXPECT_EQ(RegularFile::Status::Missing, status);
}

}  // namespace
