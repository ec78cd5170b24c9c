// The fuzz targets' quiet standard error: the filters' messages vanish,
// whether written to descriptor 2 or to the stdio stream, while everything
// that reports a finding still reaches the first standard error: libFuzzer's
// output (the stdio stream it holds from its start), Fail() and the
// sanitizers' reports.
#include "FuzzSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define ZRL_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZRL_TEST_ASAN 1
#endif
#endif

namespace {

enum class Finding { CheckFails, HeapOverflow };

// Runs a child whose standard error is a pipe: it quietens its standard
// error, writes filter messages both ways and a line through the stream
// that was stderr before, then ends with the finding. Returns what the
// pipe received.
std::string ChildOutput(Finding finding)
{
    int fds[2];
    if (pipe(fds) != 0)
        return "pipe failed";
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDERR_FILENO);
        close(fds[0]);
        close(fds[1]);
        unsetenv("ZRL_FUZZ_STDERR");
        FILE* first = stderr;
        fuzz::QuietStderr();
        const char direct[] = "DEBUG: a filter line on descriptor 2\n";
        if (write(STDERR_FILENO, direct, sizeof direct - 1) < 0)
            _exit(3);
        fprintf(stderr, "DEBUG: a filter line on the stdio stream\n");
        fprintf(first, "#42 NEW cov: 7 (the fuzzer's own line)\n");
        fflush(first);
        if (finding == Finding::HeapOverflow) {
            volatile char* bytes = static_cast<volatile char*>(malloc(4));
            volatile char beyond = bytes[4];
            (void)beyond;
            free(const_cast<char*>(bytes));
            _exit(0);
        }
        fuzz::Fail("check failed: the property under test");
    }
    close(fds[1]);
    std::string out;
    char buffer[4096];
    ssize_t got;
    while ((got = read(fds[0], buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR))
        if (got > 0)
            out.append(buffer, static_cast<size_t>(got));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return out;
}

}  // namespace

TEST(FuzzSupport, QuietStderrDropsFilterLinesAndKeepsTheFuzzersOutput)
{
    const std::string out = ChildOutput(Finding::CheckFails);
    EXPECT_EQ(std::string::npos, out.find("filter line")) << out;
    EXPECT_NE(std::string::npos, out.find("#42 NEW cov: 7 (the fuzzer's own line)\n")) << out;
    EXPECT_NE(std::string::npos, out.find("check failed: the property under test\n")) << out;
}

TEST(FuzzSupport, QuietStderrKeepsSanitizerReports)
{
#ifndef ZRL_TEST_ASAN
    GTEST_SKIP() << "no AddressSanitizer in this build";
#else
    const std::string out = ChildOutput(Finding::HeapOverflow);
    EXPECT_EQ(std::string::npos, out.find("filter line")) << out;
    EXPECT_NE(std::string::npos, out.find("ERROR: AddressSanitizer: heap-buffer-overflow")) << out;
#endif
}
