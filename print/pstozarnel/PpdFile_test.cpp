/*
 * Tests the shared parse of PpdFile through its process-wide counter and the status it reports for
 * paths that are not regular files. Files are written to a temporary directory, and rewriting or
 * replacing one there makes the cached identity stale.
 */
#include "PpdFile.h"
#include "PsTestFiles.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <memory>

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using pstest::kPpdDir;
using pstest::ReadFile;

class PpdFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        tempDir_.reset(new TempDir("ppdfile"));
        dir_ = tempDir_->path();
        // A blocking open would hang the test; the alarm ends it instead.
        alarm(20);
    }
    void TearDown() override
    {
        // Cancels the pending alarm so that it cannot end a later test.
        alarm(0);
        unsetenv("PPD");
        tempDir_.reset();
    }
    std::string Write(const std::string& name, const std::string& text)
    {
        std::string path = dir_ + "/" + name;
        // Opening truncates an existing file and keeps its inode, so a second Write to one name
        // tests a rewrite in place.
        std::ofstream(path) << text;
        return path;
    }
    std::unique_ptr<TempDir> tempDir_;
    std::string dir_;
};

}  // namespace

TEST_F(PpdFileTest, OneParseServesEveryLookupOfTheJob)
{
    std::string path = Write("queue.ppd", ReadFile(kPpdDir + "zr-kq5581.ppd"));
    setenv("PPD", path.c_str(), 1);
    // The counter covers the whole process, so the test compares differences from this value.
    unsigned long before = PpdFile::ParseCount();
    // The temporary PpdFile is gone after this statement; the pointer stays valid because the
    // cache still holds the parse.
    ppd_file_t* first = PpdFile().get();
    ASSERT_NE(nullptr, first);
    for (int i = 0; i < 20; ++i) {
        PpdFile ppd;
        EXPECT_EQ(first, ppd.get());
        std::string nick;
        EXPECT_TRUE(ppd.ShortNickName(nick));
    }
    EXPECT_EQ(before + 1, PpdFile::ParseCount());

    // Another file, or the same file changed, is parsed anew.
    std::string other = Write("other.ppd", ReadFile(kPpdDir + "zr-kq6634.ppd"));
    std::string nick5581, nick6634;
    EXPECT_TRUE(PpdFile(other.c_str()).ShortNickName(nick6634));
    EXPECT_TRUE(PpdFile(path.c_str()).ShortNickName(nick5581));
    // If both fixtures had the same nickname, the check after the rewrite would prove nothing.
    EXPECT_NE(nick5581, nick6634);
    Write("queue.ppd", ReadFile(kPpdDir + "zr-kq6634.ppd"));
    std::string nick;
    EXPECT_TRUE(PpdFile().ShortNickName(nick));
    EXPECT_EQ(nick6634, nick);
    // Four parses: queue.ppd, other.ppd, queue.ppd again because the cache holds a single file,
    // and queue.ppd after its rewrite.
    EXPECT_EQ(before + 4, PpdFile::ParseCount());
}

TEST_F(PpdFileTest, WhatIsNotARegularFileIsRefusedWithoutWaiting)
{
    std::string fifo = dir_ + "/fifo.ppd";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    // The broken file shows that status and IsOpen differ: it is a regular file and reports
    // Opened, yet there is no parse to use.
    struct Case {
        std::string path;
        RegularFile::Status status;
    } cases[] = {
        {fifo, RegularFile::Status::NotRegular},
        {dir_, RegularFile::Status::NotRegular},
        {"/dev/zero", RegularFile::Status::NotRegular},
        {dir_ + "/missing.ppd", RegularFile::Status::Missing},
        {Write("broken.ppd", "not a PPD\n"), RegularFile::Status::Opened},
    };
    for (const Case& c : cases) {
        PpdFile ppd(c.path.c_str());
        EXPECT_FALSE(ppd.IsOpen()) << c.path;
        EXPECT_EQ(c.status, ppd.status()) << c.path;
    }
    // A good parse stays good when the file is later replaced by a pipe:
    // the pipe is refused, not taken for the old file.
    std::string path = Write("queue.ppd", ReadFile(kPpdDir + "zr-kq5581.ppd"));
    EXPECT_TRUE(PpdFile(path.c_str()).IsOpen());
    // mkfifo fails on an existing name, so the old file has to go first.
    ASSERT_EQ(0, unlink(path.c_str()));
    ASSERT_EQ(0, mkfifo(path.c_str(), 0600));
    EXPECT_FALSE(PpdFile(path.c_str()).IsOpen());
    // Asked a second time, because the refusal before it must not have made the cached parse
    // available for the pipe.
    EXPECT_EQ(RegularFile::Status::NotRegular, PpdFile(path.c_str()).status());
}
