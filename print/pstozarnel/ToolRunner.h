// Runs an external program with an argument vector (no shell) and waits for
// it. The program is looked up on the search path unless the name holds a
// '/'. A cancelled job (SIGTERM) is passed on to the running program, which
// the scheduler does not know about.
#pragma once

#include <string>
#include <vector>

class ToolRunner {
public:
    // Exit status of the program (128 + signal number when it was killed),
    // or -1 with errno set when it cannot be started. Its standard output
    // goes to stdoutFd, or to /dev/null when stdoutFd is -1; standard error
    // is the filter's.
    static int Run(const std::vector<std::string>& argv, int stdoutFd = -1);
    // Like Run, with standard output collected into output (at most
    // maxBytes; the rest is read and dropped).
    static int Capture(const std::vector<std::string>& argv, std::string& output, size_t maxBytes = 65536);

private:
    static int Wait(int pid);
};
