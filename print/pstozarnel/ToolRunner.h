// Runs an external program with an argument vector (no shell) and waits for
// it. The program is looked up on the search path unless the name holds a
// '/'.
//
// Each program runs in a process group of its own, with the filter's private
// temporary directory as TMPDIR. A cancelled job (SIGTERM) is passed on to
// the whole group: the CUPS pdftops filter itself waits for its ghostscript
// and pstops children, which would otherwise go on to the job's end. The
// run ends only when every process of the group has ended (the filter takes
// over orphaned descendants to reap them), so nothing writes into the
// temporary directory after it. The programs' messages reach standard error
// as whole "DEBUG:" lines.
#pragma once

#include <string>
#include <vector>

class ToolRunner {
public:
    // Result of Run when the program's output could not all be written to
    // stdoutFd (the program is then stopped).
    static constexpr int kOutputLost = -2;

    // Exit status of the program (128 + signal number when it was killed),
    // -1 with errno set when it cannot be started, or kOutputLost. Its
    // standard output goes to stdoutFd (passed on by the filter, each write
    // checked), or to /dev/null when stdoutFd is -1; its standard error to
    // the filter's, line by line, as "DEBUG:" lines.
    static int Run(const std::vector<std::string>& argv, int stdoutFd = -1);
    // Like Run, with standard output collected into output (at most
    // maxBytes; the rest is read and dropped).
    static int Capture(const std::vector<std::string>& argv, std::string& output, size_t maxBytes = 65536);

private:
    static int Supervise(int pid, int errFd, int outFd, std::string* output, size_t maxBytes, int sinkFd);
};
