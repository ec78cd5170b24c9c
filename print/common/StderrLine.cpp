/*
 * Sends messages down one path: Printf and VPrintf build the text, Write picks standard error, and
 * WriteTo completes the line in a copy before a single WriteAll call.
 */
#include "StderrLine.h"

#include "FdIo.h"

#include <cstdarg>
#include <cstdio>
#include <unistd.h>
#include <vector>

std::string StderrLine::Terminated(const std::string& text)
{
    if (text.empty() || text.back() == '\n')
        return text;
    return text + '\n';
}

void StderrLine::WriteTo(int fd, const std::string& text)
{
    if (text.empty())
        return;
    std::string line = Terminated(text);
    // Nothing can be reported about a failed message.
    (void)FdIo::WriteAll(fd, line.data(), line.size());
}

void StderrLine::Write(const std::string& text)
{
    WriteTo(STDERR_FILENO, text);
}

void StderrLine::Printf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    VPrintf(format, args);
    va_end(args);
}

void StderrLine::VPrintf(const char* format, va_list args)
{
    char small[512];
    va_list again;
    // The first vsnprintf uses up args, so a second pass needs its own copy.
    va_copy(again, args);
    int length = vsnprintf(small, sizeof small, format, args);
    std::string text;
    // A length of 512 already misses the buffer by the zero byte and takes the second pass. A
    // formatting error leaves text empty, so nothing is written.
    if (length >= 0 && static_cast<size_t>(length) < sizeof small) {
        text.assign(small, static_cast<size_t>(length));
    } else if (length > 0) {
        std::vector<char> big(static_cast<size_t>(length) + 1);
        vsnprintf(big.data(), big.size(), format, again);
        text.assign(big.data(), static_cast<size_t>(length));
    }
    va_end(again);
    Write(text);
}
