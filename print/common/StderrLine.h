// Messages to standard error, where the CUPS scheduler reads them line by
// line: a line that lacks its line feed would take the next message (an
// "ERROR:" line, say) into itself, and the scheduler would never see it.
// Every message therefore leaves as whole lines, each ending in a line feed,
// in one write, so that messages of two threads do not mix within a line.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

class StderrLine {
public:
    // Writes text to standard error, adding a line feed when it lacks one.
    // An empty text writes nothing.
    static void Write(const std::string& text);
    // printf-style message; never pass job text as the format.
    static void Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static void VPrintf(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
    // The text as Write sends it.
    static std::string Terminated(const std::string& text);
    // Writes to fd instead of standard error (tests).
    static void WriteTo(int fd, const std::string& text);
};
