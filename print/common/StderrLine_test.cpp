/*
 * Reads back through pipes what the message functions send and compares it byte for byte. Drain
 * collects on a second thread while the messages are written, so a full pipe cannot stall the
 * writer. It returns at end of file, so each test must close the last write end before joining the
 * reader.
 */
#include "StderrLine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::string Drain(int fd)
{
    std::string all;
    char buffer[4096];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0)
        all.append(buffer, static_cast<size_t>(got));
    return all;
}

// Runs body with standard error sent into a pipe and returns what arrived.
template <typename Body>
std::string CaptureStderr(Body body)
{
    int p[2];
    EXPECT_EQ(0, pipe(p));
    // Text still buffered from earlier goes to the real standard error, not into the capture.
    fflush(stderr);
    int saved = dup(STDERR_FILENO);
    dup2(p[1], STDERR_FILENO);
    // Standard error is now the only write end, so restoring it below also closes the pipe for the
    // reader.
    close(p[1]);
    std::string got;
    std::thread reader([&] { got = Drain(p[0]); });
    body();
    dup2(saved, STDERR_FILENO);
    close(saved);
    reader.join();
    close(p[0]);
    return got;
}

TEST(StderrLine, EveryMessageEndsWithALineFeed)
{
    std::string got = CaptureStderr([] {
        StderrLine::Write("Unable to get the version of qpdf!");
        StderrLine::Write("ERROR: next line\n");
        // An empty message must leave no blank line in the expected text.
        StderrLine::Write("");
        StderrLine::Printf("5581test %s --rotate=+180:%s", "qpdf", "2,4");
        StderrLine::Printf("DEBUG: %d\n", 7);
        // The inner line feed stays as it is; only the missing last one is added.
        StderrLine::Write("two\nlines");
    });
    EXPECT_EQ("Unable to get the version of qpdf!\nERROR: next line\n5581test qpdf --rotate=+180:2,4\n"
              "DEBUG: 7\ntwo\nlines\n",
              got);
}

TEST(StderrLine, LongMessagesArriveWhole)
{
    // 20000 characters exceed the 512-byte stack buffer, so this takes the path that formats
    // twice.
    std::string value(20000, 'v');
    std::string got = CaptureStderr([&] { StderrLine::Printf("DEBUG: %s", value.c_str()); });
    EXPECT_EQ("DEBUG: " + value + "\n", got);
}

TEST(StderrLine, LinesOfTwoThreadsDoNotMix)
{
    int p[2];
    ASSERT_EQ(0, pipe(p));
    std::string got;
    std::thread reader([&] { got = Drain(p[0]); });
    // Each message is 101 bytes with its line feed, small enough for a pipe to take in one piece.
    // Sending the line feed in a write of its own could let the other thread's text in between.
    auto writer = [&](char c) {
        for (int i = 0; i < 2000; ++i)
            StderrLine::WriteTo(p[1], std::string(100, c));
    };
    std::thread a(writer, 'a'), b(writer, 'b');
    a.join();
    b.join();
    close(p[1]);
    reader.join();
    close(p[0]);
    size_t lines = 0;
    for (size_t start = 0; start < got.size(); ++lines) {
        size_t end = got.find('\n', start);
        // The last line needs its line feed as well, or the search fails here.
        ASSERT_NE(std::string::npos, end);
        std::string line = got.substr(start, end - start);
        EXPECT_TRUE(line == std::string(100, 'a') || line == std::string(100, 'b')) << line;
        start = end + 1;
    }
    // Two writers with 2000 messages each; a lost or split line would change the count.
    EXPECT_EQ(4000u, lines);
}

TEST(StderrLine, TerminatedAddsOnlyAMissingLineFeed)
{
    EXPECT_EQ("a\n", StderrLine::Terminated("a"));
    EXPECT_EQ("a\n", StderrLine::Terminated("a\n"));
    // Existing line feeds are kept, even two in a row.
    EXPECT_EQ("a\n\n", StderrLine::Terminated("a\n\n"));
    EXPECT_EQ("", StderrLine::Terminated(""));
}

}  // namespace
