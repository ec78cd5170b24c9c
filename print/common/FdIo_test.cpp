/*
 * Exercises the loops on real pipes and on a temporary file of ten bytes.
 */
#include "FdIo.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

TEST(FdIo, WriteAllCompletesThroughASlowNonBlockingPipe)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // Only the write end is non-blocking: the writer can meet a full pipe while the reader still
    // sleeps in read.
    fcntl(p[1], F_SETFL, O_NONBLOCK);
    std::vector<unsigned char> data(300000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i * 7);
    std::vector<unsigned char> got;
    std::thread reader([&] {
        unsigned char b[1000];
        ssize_t n;
        while ((n = read(p[0], b, sizeof b)) > 0)
            got.insert(got.end(), b, b + n);
    });
    EXPECT_TRUE(FdIo::WriteAll(p[1], data.data(), data.size()));
    // The reader ends only when the write end is closed, so joining it first would hang.
    close(p[1]);
    reader.join();
    close(p[0]);
    EXPECT_EQ(got, data);
}

TEST(FdIo, WriteAllReportsAClosedPipe)
{
    // Without this the signal would end the test process before write could return EPIPE.
    signal(SIGPIPE, SIG_IGN);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    close(p[0]);
    EXPECT_FALSE(FdIo::WriteAll(p[1], "ab", 2));
    EXPECT_EQ(errno, EPIPE);
    close(p[1]);
}

TEST(FdIo, PreadAllFailsOnShortFiles)
{
    char name[] = "/tmp/fdioXXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    unlink(name);
    ASSERT_TRUE(FdIo::WriteAll(fd, "0123456789", 10));
    char b[6] = {};
    EXPECT_TRUE(FdIo::PreadAll(fd, b, 5, 3));
    EXPECT_STREQ(b, "34567");
    // Only 3 of the 10 bytes lie at or after offset 7, so a request for 5 falls short.
    EXPECT_FALSE(FdIo::PreadAll(fd, b, 5, 7));
    EXPECT_EQ(FdIo::PreadSome(fd, b, 5, 7), 3);
    close(fd);
}

}  // namespace
