#include "FilterLog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

TEST(FilterLog, MasksPinValues)
{
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"PinNum1=1 PinNum2=2 PinNum3=3 PinNum4=4", "PinNum1=**** PinNum2=**** PinNum3=**** PinNum4=****"},
        {"media=A4 pinnum2=5 LockedPinPrint", "media=A4 pinnum2=**** LockedPinPrint"},
        {"  Collate=True  ", "  Collate=True  "},
        {"PinNum1", "PinNum1"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.out, FilterLog::MaskOptions(c.in)) << c.in;
    EXPECT_EQ("****", FilterLog::MaskValue("PinNum3", "8"));
    EXPECT_EQ("A4", FilterLog::MaskValue("PageSize", "A4"));
}

TEST(FilterLog, EscapesControlBytes)
{
    EXPECT_EQ("title\\x0AERROR: x\\x0D\\x1B\\x7F", FilterLog::Escape("title\nERROR: x\r\x1b\x7f"));
    EXPECT_EQ("plain \xC3\xA4", FilterLog::Escape("plain \xC3\xA4"));
}

// The filters of a CUPS chain share one standard error: an error message
// starts with a line feed of its own, in the same write, so that it starts a
// line even after another filter's unfinished line. Other messages are sent
// as they are.
TEST(FilterLog, ErrorMessagesStartALineOfTheirOwn)
{
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    dup2(fds[1], STDERR_FILENO);
    close(fds[1]);
    const char unfinished[] = "DEBUG: Running command line for gs: gs -q";
    ASSERT_EQ(static_cast<ssize_t>(sizeof unfinished - 1), write(STDERR_FILENO, unfinished, sizeof unfinished - 1));
    FilterLog::Printf("ERROR: Unable to read the job file.\n");
    FilterLog::Printf("DEBUG: page %d\n", 2);
    FilterLog::Printf("ERROR: The job is empty; there is nothing to print.");
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::string got;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
        got.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    EXPECT_EQ(std::string(unfinished) +
                  "\nERROR: Unable to read the job file.\nDEBUG: page 2\n\nERROR: The job is empty; there is nothing "
                  "to print.\n",
              got);
    EXPECT_EQ(std::string("\nERROR"), FilterLog::kErrorPrefix);
}
