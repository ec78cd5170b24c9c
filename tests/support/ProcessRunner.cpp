/*
 * Runs one child process at a time and reports its exit status, output and resource use. Start
 * opens the child's descriptors, forks and returns; until Wait reaps the child, the caller may
 * write to its stdin, signal it or watch its stderr. Captured stdout goes to a memory file read
 * after the exit, so the child never blocks on it, while a thread drains stderr from a pipe to
 * make it visible at once. m_pid is positive from Start until Wait has finished, and a missed
 * deadline kills the child's whole process group.
 */
#include "ProcessRunner.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Everything the child needs, prepared before fork: after fork only
// async-signal-safe calls are made.
struct ChildPlan {
    std::vector<std::string> argvText;
    std::vector<std::string> envText;
    // These point into the two text vectors above, which must not change once the pointers are
    // taken.
    std::vector<char*> argv;
    std::vector<char*> envp;
    std::string program;
    std::string workDir;
    std::vector<std::pair<int, int>> moves;  // caller's fd -> program's fd
};

std::vector<char*> Pointers(std::vector<std::string>& texts)
{
    std::vector<char*> out;
    // By reference: the pointers must lead to the caller's strings, not to copies.
    for (std::string& text : texts)
        out.push_back(&text[0]);
    out.push_back(nullptr);
    return out;
}

// Looks the program up before the fork, because execve doesn't search PATH. It uses the child's
// PATH, not this process's; a name with a slash, or one not found, is returned as it is for execve
// to try.
std::string FindProgram(const std::string& name, const std::map<std::string, std::string>& env)
{
    if (name.find('/') != std::string::npos)
        return name;
    auto path = env.find("PATH");
    std::string dirs = path != env.end() ? path->second : "/usr/bin:/bin";
    size_t at = 0;
    // The <= lets an empty last entry count as the current directory: for "/bin:" the second round
    // starts at 5, the size, and tries "./" plus the name.
    while (at <= dirs.size()) {
        size_t end = dirs.find(':', at);
        if (end == std::string::npos)
            end = dirs.size();
        std::string dir = dirs.substr(at, end - at);
        std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        at = end + 1;
    }
    return name;
}

int MemoryFile(const char* name)
{
    return memfd_create(name, MFD_CLOEXEC);
}

// Reads from offset 0 with pread, since the descriptor shares its file position with the child's
// stdout, which stands behind the last byte written.
std::string ReadAll(int fd)
{
    std::string text;
    char buf[65536];
    off_t at = 0;
    ssize_t n;
    while ((n = pread(fd, buf, sizeof buf, at)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) {
            text.append(buf, static_cast<size_t>(n));
            at += n;
        }
    }
    return text;
}

// Goes on after short writes. On failure errno is left for the caller, and part of the data may
// have been written.
bool WriteAll(int fd, const char* data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Never returns. The parent learns of a failure only through the exit status: 126 when the setup
// failed, 127 when execve did.
[[noreturn]] void RunChild(const ChildPlan& plan)
{
    // A blocked signal mask and ignored signals survive execve, so the program would inherit the
    // mask of the thread that called Start.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    // With its own group, kill(-pid) also reaches processes the program starts, but not the test
    // itself.
    setpgid(0, 0);
    // Lift every source above the targets first, so that no move overwrites
    // a descriptor still to be moved.
    int highest = 2;
    for (const auto& move : plan.moves)
        highest = move.second > highest ? move.second : highest;
    std::vector<std::pair<int, int>>::size_type i = 0;
    int lifted[64];
    for (const auto& move : plan.moves) {
        if (i >= 64)
            _exit(126);
        // With targets 0, 1, 2 and 4 the copies get numbers from 5 up, so a source that is itself
        // 4 survives until its turn.
        lifted[i] = fcntl(move.first, F_DUPFD, highest + 1);
        if (lifted[i] < 0)
            _exit(126);
        ++i;
    }
    i = 0;
    for (const auto& move : plan.moves) {
        // dup2 leaves close-on-exec off on the target, so it stays open in the program although
        // its source was opened with O_CLOEXEC.
        if (dup2(lifted[i], move.second) < 0)
            _exit(126);
        ++i;
    }
    // Close everything that is not a target.
    for (int fd = 0; fd <= highest; ++fd) {
        bool kept = false;
        for (const auto& move : plan.moves)
            kept = kept || move.second == fd;
        if (!kept)
            close(fd);
    }
    // Also closes the lifted copies, which all lie above highest.
    syscall(SYS_close_range, static_cast<unsigned>(highest + 1), ~0U, 0U);
    // Comes before execve, so a relative program path is resolved from workDir.
    if (!plan.workDir.empty() && chdir(plan.workDir.c_str()) != 0)
        _exit(126);
    execve(plan.program.c_str(), plan.argv.data(), plan.envp.data());
    _exit(127);
}

}  // namespace

ProcessRunner::~ProcessRunner()
{
    // Wait must follow the kill: it reaps the child and joins the reader thread, and destroying a
    // thread that is still joinable would end the test process.
    if (m_pid > 0) {
        kill(-m_pid, SIGKILL);
        Wait();
    }
}

bool ProcessRunner::Start(const ProcessSpec& spec)
{
    m_error.clear();
    if (m_pid > 0 || spec.argv.empty()) {
        m_error = spec.argv.empty() ? "no program" : "already running";
        return false;
    }
    ChildPlan plan;
    plan.argvText = spec.argv;
    for (const auto& entry : spec.env)
        plan.envText.push_back(entry.first + "=" + entry.second);
    // Taken only after envText is complete, as a push_back could move the strings.
    plan.argv = Pointers(plan.argvText);
    plan.envp = Pointers(plan.envText);
    plan.program = FindProgram(spec.program.empty() ? spec.argv[0] : spec.program, spec.env);
    plan.workDir = spec.workDir;

    std::vector<int> closeAfter;  // caller's copies of the child's ends
    // Builds the message before closing anything, since close may change errno. It then closes the
    // child's ends and the runner's own, so a failed Start leaves nothing open and can be tried
    // again.
    auto fail = [&](const std::string& what) {
        m_error = what + ": " + strerror(errno);
        for (int fd : closeAfter)
            close(fd);
        if (m_stdinFd >= 0)
            close(m_stdinFd);
        if (m_outFd >= 0)
            close(m_outFd);
        m_stdinFd = m_outFd = -1;
        return false;
    };

    int in = -1;
    switch (spec.stdinFrom) {
    case ProcessSpec::In::Null:
        in = open("/dev/null", O_RDONLY | O_CLOEXEC);
        break;
    case ProcessSpec::In::File:
        in = open(spec.stdinPath.c_str(), O_RDONLY | O_CLOEXEC);
        break;
    case ProcessSpec::In::Data:
        in = MemoryFile("stdin");
        if (in >= 0 && (!WriteAll(in, spec.stdinData.data(), spec.stdinData.size()) || lseek(in, 0, SEEK_SET) != 0)) {
            close(in);
            in = -1;
        }
        break;
    case ProcessSpec::In::Pipe: {
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0)
            return fail("stdin pipe");
        in = p[0];
        // Kept for WriteStdin; the program sees end of file once CloseStdin closes it.
        m_stdinFd = p[1];
        break;
    }
    }
    if (in < 0)
        return fail("standard input");
    closeAfter.push_back(in);
    plan.moves.push_back({in, 0});

    int out = -1;
    switch (spec.stdoutTo) {
    case ProcessSpec::Out::Capture:
        out = MemoryFile("stdout");
        // A second descriptor for the same file: out is closed after the fork, this one stays for
        // Wait to read.
        m_outFd = out >= 0 ? fcntl(out, F_DUPFD_CLOEXEC, 0) : -1;
        break;
    case ProcessSpec::Out::Discard:
        out = open("/dev/null", O_WRONLY | O_CLOEXEC);
        break;
    case ProcessSpec::Out::File:
        out = open(spec.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        break;
    case ProcessSpec::Out::Fd:
        // Duplicated so that closing out after the fork leaves the caller's descriptor open.
        out = spec.stdoutFd >= 0 ? fcntl(spec.stdoutFd, F_DUPFD_CLOEXEC, 3) : -1;
        break;
    case ProcessSpec::Out::Unread: {
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0)
            return fail("stdout pipe");
        // With no reader from the start, the program's first write meets a broken pipe.
        close(p[0]);
        out = p[1];
        break;
    }
    }
    if (out < 0)
        return fail("standard output");
    closeAfter.push_back(out);
    plan.moves.push_back({out, 1});

    int errRead = -1;
    int err = -1;
    if (spec.captureStderr) {
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0)
            return fail("stderr pipe");
        errRead = p[0];
        err = p[1];
    } else {
        err = open("/dev/null", O_WRONLY | O_CLOEXEC);
    }
    if (err < 0)
        return fail("standard error");
    closeAfter.push_back(err);
    plan.moves.push_back({err, 2});
    // The map goes from the program's number to the caller's, the reverse of moves. These
    // descriptors aren't put in closeAfter, so they stay the caller's to close.
    for (const auto& fd : spec.fds)
        plan.moves.push_back({fd.second, fd.first});

    m_pidFd = -1;
    pid_t pid = fork();
    if (pid == 0)
        RunChild(plan);
    if (pid < 0) {
        if (errRead >= 0)
            close(errRead);
        return fail("fork");
    }
    m_pid = pid;
    setpgid(pid, pid);  // also here, so that a kill of the group never misses
    // While this process held the write end of the stderr pipe, ReadErr would never see end of
    // file.
    for (int fd : closeAfter)
        close(fd);
    // A pidfd becomes readable when the process ends, so it can be polled with a timeout. Where
    // the call fails it is -1, and the methods below fall back to waitid or sleeping.
    m_pidFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    // Reset before the reader thread starts, which would otherwise see the exit of an earlier run.
    m_exited = false;
    {
        std::lock_guard<std::mutex> lock(m_errMutex);
        m_err.clear();
    }
    if (errRead >= 0)
        m_errReader = std::thread([this, errRead] { ReadErr(errRead); });
    m_hasDeadline = spec.timeout.count() > 0;
    m_deadline = std::chrono::steady_clock::now() + spec.timeout;
    return true;
}

// Body of the reader thread, which owns fd and closes it. The 50 ms poll lets it notice m_exited
// even when no more output comes.
void ProcessRunner::ReadErr(int fd)
{
    char buf[4096];
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        int ready = poll(&p, 1, 50);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0) {
            // The program has ended and nothing more is waiting: a process
            // it left behind may hold the pipe open, so stop here.
            if (m_exited)
                break;
            continue;
        }
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        std::lock_guard<std::mutex> lock(m_errMutex);
        m_err.append(buf, static_cast<size_t>(n));
    }
    close(fd);
}

void ProcessRunner::CloseStdin()
{
    if (m_stdinFd >= 0) {
        close(m_stdinFd);
        m_stdinFd = -1;
    }
}

bool ProcessRunner::WriteStdin(const std::string& data)
{
    if (m_stdinFd < 0)
        return false;
    // A program that stopped reading must not kill the test with SIGPIPE.
    sigset_t pipeSet, old;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    // Blocks the signal in this thread only. A failed write leaves SIGPIPE pending here;
    // sigtimedwait with a zero timeout takes it away, as restoring the old mask would otherwise
    // deliver it.
    pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
    bool ok = WriteAll(m_stdinFd, data.data(), data.size());
    if (!ok && errno == EPIPE) {
        struct timespec zero = {0, 0};
        sigtimedwait(&pipeSet, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return ok;
}

std::string ProcessRunner::ErrSoFar() const
{
    std::lock_guard<std::mutex> lock(m_errMutex);
    return m_err;
}

bool ProcessRunner::WaitForErr(const std::string& text, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (ErrSoFar().find(text) != std::string::npos)
            return true;
        if (m_pidFd >= 0) {
            struct pollfd p = {m_pidFd, POLLIN, 0};
            // Also serves as the 10 ms pause between looks, and ends the wait early when the
            // program exits.
            if (poll(&p, 1, 10) > 0)
                return ErrSoFar().find(text) != std::string::npos;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // One last look after the limit, and the only one when the limit is 0.
    return ErrSoFar().find(text) != std::string::npos;
}

void ProcessRunner::Signal(int sig) const
{
    // Goes to the program alone; the SIGKILL for a missed deadline goes to its group.
    if (m_pid > 0)
        kill(m_pid, sig);
}

bool ProcessRunner::Running() const
{
    if (m_pid <= 0)
        return false;
    if (m_pidFd >= 0) {
        struct pollfd p = {m_pidFd, POLLIN, 0};
        return poll(&p, 1, 0) == 0;
    }
    siginfo_t info;
    memset(&info, 0, sizeof info);
    // WNOWAIT leaves the exit status for Wait to collect. si_pid still being 0 means that the
    // child hasn't ended, which is why info is cleared first.
    return waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

// The grace period replaces the deadline set by Start. When it runs out, Wait sends SIGKILL and
// the result has timedOut set.
ProcessResult ProcessRunner::Stop(int sig, std::chrono::milliseconds grace)
{
    Signal(sig);
    m_hasDeadline = true;
    m_deadline = std::chrono::steady_clock::now() + grace;
    return Wait();
}

ProcessResult ProcessRunner::Wait()
{
    ProcessResult result;
    if (m_pid <= 0) {
        result.err = m_error;
        return result;
    }
    // A program that reads its input to the end would otherwise never finish.
    CloseStdin();
    bool killed = false;
    if (m_pidFd >= 0) {
        for (;;) {
            int wait = -1;
            if (m_hasDeadline) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline -
                                                                                  std::chrono::steady_clock::now());
                // Past the deadline the wait is 0, so poll still looks once and a program that has
                // already ended isn't reported as timed out.
                wait = left.count() > 0 ? static_cast<int>(std::min<long long>(left.count(), 1 << 30)) : 0;
            }
            struct pollfd p = {m_pidFd, POLLIN, 0};
            int ready = poll(&p, 1, wait);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready == 0) {
                kill(-m_pid, SIGKILL);
                killed = true;
            }
            break;
        }
    } else if (m_hasDeadline) {
        // No pidfd: poll the state.
        for (;;) {
            siginfo_t info;
            memset(&info, 0, sizeof info);
            if (waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0)
                break;
            if (std::chrono::steady_clock::now() >= m_deadline) {
                kill(-m_pid, SIGKILL);
                killed = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    int status = 0;
    struct rusage usage;
    memset(&usage, 0, sizeof usage);
    // wait4 gives the resource use of this child along with its status.
    while (wait4(m_pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    if (killed)
        kill(-m_pid, SIGKILL);  // whatever the program left behind
    // Must be set before the join: if a process left behind holds the stderr pipe open, this flag
    // is what ends the reader.
    m_exited = true;
    if (m_errReader.joinable())
        m_errReader.join();
    if (m_pidFd >= 0)
        close(m_pidFd);
    m_pidFd = -1;
    m_pid = -1;
    result.timedOut = killed;
    // Death by a signal is reported as a shell does: SIGKILL, 9, gives 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    result.maxRssKb = usage.ru_maxrss;
    result.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                        double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    // Taken after the join, when the reader adds nothing more.
    result.err = ErrSoFar();
    if (m_outFd >= 0) {
        result.out = ReadAll(m_outFd);
        close(m_outFd);
        m_outFd = -1;
    }
    return result;
}

ProcessResult ProcessRunner::Run(const ProcessSpec& spec)
{
    ProcessRunner runner;
    if (!runner.Start(spec)) {
        ProcessResult result;
        result.err = runner.LastError();
        return result;
    }
    return runner.Wait();
}
