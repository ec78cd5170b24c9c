// Runs a program for a test: an argument vector and a whole environment (no
// shell), standard input from nothing, a file, given bytes or a pipe the test
// writes, standard output and standard error captured, other descriptors
// handed down on request, and the wait for its end with a time-out after
// which the program and everything it started are killed.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

struct ProcessSpec {
    // argv[0] is the program: a path, or a name looked up in the PATH of env
    // (or /usr/bin:/bin when env has none).
    std::vector<std::string> argv;
    // The program to execute when argv[0] is only its name for the program
    // (as the CUPS scheduler names a filter after the queue).
    std::string program;
    std::map<std::string, std::string> env;  // the whole environment
    std::string workDir;                     // empty: the caller's

    enum class In { Null, File, Data, Pipe };
    In stdinFrom = In::Null;
    std::string stdinPath;  // In::File
    std::string stdinData;  // In::Data: a seekable in-memory file
    // In::Pipe: the caller writes through ProcessRunner::StdinFd() and
    // closes it with CloseStdin() (Wait closes it too).

    enum class Out { Capture, Discard, File, Fd, Unread };
    // Capture: an in-memory file returned in ProcessResult::out (a file, so
    // a file-size limit of the program applies to it). File: written to
    // stdoutPath. Fd: the caller's stdoutFd. Unread: a pipe whose reading
    // end is closed, so that writes fail with EPIPE.
    Out stdoutTo = Out::Capture;
    std::string stdoutPath;
    int stdoutFd = -1;
    // Standard error is a pipe read while the program runs (as the CUPS
    // scheduler reads a filter's messages); false sends it to /dev/null.
    bool captureStderr = true;

    // Further descriptors of the program: its descriptor -> the caller's.
    // Every other descriptor is closed in the program.
    std::map<int, int> fds;

    // 0: wait without limit.
    std::chrono::milliseconds timeout{std::chrono::seconds(120)};
};

struct ProcessResult {
    int status = -1;        // exit status, or 128 + signal; -1: could not start
    bool timedOut = false;  // killed at the time-out
    std::string out;        // standard output (Out::Capture)
    std::string err;        // standard error
    long maxRssKb = 0;      // peak resident memory of the program
    double cpuSeconds = 0;  // its user and system time

    bool Exited(int code) const { return !timedOut && status == code; }
};

class ProcessRunner {
public:
    ProcessRunner() = default;
    ~ProcessRunner();  // kills and reaps a program still running
    ProcessRunner(const ProcessRunner&) = delete;
    ProcessRunner& operator=(const ProcessRunner&) = delete;

    // Starts the program in a process group of its own; false (and
    // LastError) when it could not be started.
    bool Start(const ProcessSpec& spec);
    pid_t Pid() const { return m_pid; }
    const std::string& LastError() const { return m_error; }

    // In::Pipe: the writing end of standard input (-1 once closed).
    int StdinFd() const { return m_stdinFd; }
    void CloseStdin();
    // Writes all of data to the stdin pipe; false when the program stopped
    // reading.
    bool WriteStdin(const std::string& data);

    // Standard error read so far.
    std::string ErrSoFar() const;
    // Waits until standard error contains text, the program ends or the
    // limit passes; true when the text came.
    bool WaitForErr(const std::string& text, std::chrono::milliseconds limit);

    // Sends a signal to the program (not to its group).
    void Signal(int sig) const;
    // True while the program has not ended.
    bool Running() const;
    // Waits for the end (closing stdin first), killing the whole process
    // group at the time-out.
    ProcessResult Wait();
    // Sends sig and waits up to grace for the end; then kills the group.
    ProcessResult Stop(int sig, std::chrono::milliseconds grace);

    // Start and Wait in one step.
    static ProcessResult Run(const ProcessSpec& spec);

private:
    void ReadErr(int fd);

    pid_t m_pid = -1;
    int m_pidFd = -1;
    int m_stdinFd = -1;
    int m_outFd = -1;
    std::chrono::steady_clock::time_point m_deadline{};
    bool m_hasDeadline = false;
    std::string m_error;
    std::thread m_errReader;
    mutable std::mutex m_errMutex;  // guards m_err
    std::string m_err;
    std::atomic<bool> m_exited{false};
};
