#include "ToolRunner.h"

#include "FdIo.h"
#include "JobState.h"
#include "StderrLine.h"
#include "TempFiles.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

const int kPollMilliseconds = 50;
// A cancelled group gets this long to end on SIGTERM before SIGKILL.
const std::chrono::seconds kTermGrace(5);
// Descendants that outlive the program (after a normal end) get this long
// to end before the group is killed.
const std::chrono::seconds kOrphanGrace(5);
// A program's message line longer than this is passed on in pieces.
const size_t kMaxLine = 4000;

// The filter's environment with TMPDIR set to the private directory.
std::vector<std::string> ChildEnvironment()
{
    std::vector<std::string> env;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
        if (std::strncmp(*entry, "TMPDIR=", 7) != 0)
            env.push_back(*entry);
    std::string dir = TempFiles::PrivateDir();
    if (!dir.empty())
        env.push_back("TMPDIR=" + dir);
    return env;
}

// Starts the program in a new process group with stdoutFd as its standard
// output and errFd as its standard error; -1 on failure.
int Spawn(const std::vector<std::string>& argv, int stdoutFd, int errFd)
{
    if (argv.empty()) {
        errno = EINVAL;
        return -1;
    }
    // Orphaned descendants of the program come back to the filter, which
    // reaps them (see Supervise).
    prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> envTexts = ChildEnvironment();
    std::vector<char*> env;
    for (std::string& text : envTexts)
        env.push_back(&text[0]);
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdoutFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, errFd, STDERR_FILENO);
    // The side channel belongs to the filter, not to its helpers.
    posix_spawn_file_actions_addclose(&actions, 4);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    pid_t pid = -1;
    int error = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return pid;
}

// Passes a program's standard error on as whole lines, each a "DEBUG:" line
// of the filter's: the program runs for the filter, and its messages
// ("ERROR:", "PAGE:" or "STATE:" lines of a CUPS filter among them) are the
// filter's history, not messages for the scheduler; the filter says itself
// when a program failed. Only whole lines leave, so that nothing the
// program leaves unfinished runs into the filter's own next message.
class LineForwarder {
public:
    void Add(const char* data, size_t length)
    {
        pending_.append(data, length);
        size_t start = 0;
        for (;;) {
            size_t feed = pending_.find('\n', start);
            if (feed == std::string::npos) {
                if (pending_.size() - start < kMaxLine)
                    break;
                feed = start + kMaxLine - 1;
            }
            Pass(pending_.substr(start, feed + 1 - start));
            start = feed + 1;
        }
        pending_.erase(0, start);
    }
    void Finish()
    {
        if (!pending_.empty())
            Pass(pending_);
        pending_.clear();
    }

private:
    static void Pass(const std::string& line)
    {
        StderrLine::Write(line.compare(0, 5, "DEBUG") == 0 ? line : "DEBUG: " + line);
    }

    std::string pending_;
};

int ExitStatus(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace

int ToolRunner::Supervise(int pid, int errFd, int outFd, std::string* output, size_t maxBytes, int sinkFd)
{
    using Clock = std::chrono::steady_clock;
    LineForwarder messages;
    int result = -1;
    bool exited = false;
    bool terminated = false;
    bool killed = false;
    bool sinkFailed = false;
    Clock::time_point graceEnd;
    char buffer[4096];
    // Takes what one read gives from fd; false at its end (fd closed then).
    auto take = [&](int& fd) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            return errno == EINTR;
        if (got <= 0) {
            close(fd);
            fd = -1;
            return false;
        }
        if (&fd == &errFd) {
            messages.Add(buffer, static_cast<size_t>(got));
        } else if (output != nullptr) {
            size_t room = maxBytes > output->size() ? maxBytes - output->size() : 0;
            output->append(buffer, std::min(room, static_cast<size_t>(got)));
        } else if (sinkFd >= 0 && !sinkFailed && !FdIo::WriteAll(sinkFd, buffer, static_cast<size_t>(got))) {
            // The output is lost: the program is stopped, its result void.
            sinkFailed = true;
            if (!terminated) {
                kill(-pid, SIGTERM);
                terminated = true;
                graceEnd = Clock::now() + kTermGrace;
            }
        }
        return true;
    };
    for (;;) {
        // Reap the program and every process of its group that has ended.
        for (;;) {
            int status = 0;
            pid_t done = waitpid(-pid, &status, WNOHANG);
            if (done < 0 && errno == EINTR)
                continue;
            if (done <= 0)
                break;
            if (done == pid) {
                result = ExitStatus(status);
                exited = true;
                if (!terminated)
                    graceEnd = Clock::now() + kOrphanGrace;
            }
        }
        if (exited && kill(-pid, 0) != 0 && errno == ESRCH) {
            // Every process of the group has ended: what is still in the
            // pipes is read; a process outside the group that holds them
            // open does not keep the run going.
            for (int* fd : {&errFd, &outFd}) {
                if (*fd < 0)
                    continue;
                fcntl(*fd, F_SETFL, fcntl(*fd, F_GETFL) | O_NONBLOCK);
                while (*fd >= 0 && take(*fd)) {
                }
                if (*fd >= 0)
                    close(*fd);
                *fd = -1;
            }
            break;
        }
        if (!terminated && g_jobState.job_canceled.load() != 0) {
            kill(-pid, SIGTERM);
            terminated = true;
            graceEnd = Clock::now() + kTermGrace;
        }
        if ((terminated || exited) && !killed && Clock::now() >= graceEnd) {
            kill(-pid, SIGKILL);
            killed = true;
        }
        struct pollfd fds[2];
        int* owners[2];
        nfds_t count = 0;
        for (int* fd : {&errFd, &outFd}) {
            if (*fd >= 0) {
                owners[count] = fd;
                fds[count++] = {*fd, POLLIN, 0};
            }
        }
        if (poll(count > 0 ? fds : nullptr, count, kPollMilliseconds) <= 0)
            continue;
        for (nfds_t i = 0; i < count; ++i)
            if (fds[i].revents != 0)
                take(*owners[i]);
    }
    messages.Finish();
    if (sinkFailed)
        return kOutputLost;
    return result;
}

int ToolRunner::Run(const std::vector<std::string>& argv, int stdoutFd)
{
    // The program's output reaches stdoutFd through the filter, which sees
    // every write that fails (a full disk): the program itself may not
    // notice, or not say so.
    int out[2] = {-1, -1}, err[2];
    if (stdoutFd >= 0 && pipe2(out, O_CLOEXEC) != 0)
        return -1;
    if (pipe2(err, O_CLOEXEC) != 0) {
        if (out[0] >= 0) {
            close(out[0]);
            close(out[1]);
        }
        return -1;
    }
    int pid = Spawn(argv, out[1], err[1]);
    int saved = errno;
    if (out[1] >= 0)
        close(out[1]);
    close(err[1]);
    if (pid < 0) {
        if (out[0] >= 0)
            close(out[0]);
        close(err[0]);
        errno = saved;
        return -1;
    }
    return Supervise(pid, err[0], out[0], nullptr, 0, stdoutFd);
}

int ToolRunner::Capture(const std::vector<std::string>& argv, std::string& output, size_t maxBytes)
{
    output.clear();
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return -1;
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return -1;
    }
    int pid = Spawn(argv, out[1], err[1]);
    int saved = errno;
    close(out[1]);
    close(err[1]);
    if (pid < 0) {
        close(out[0]);
        close(err[0]);
        errno = saved;
        return -1;
    }
    return Supervise(pid, err[0], out[0], &output, maxBytes, -1);
}
