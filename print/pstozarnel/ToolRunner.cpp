#include "ToolRunner.h"

#include "JobState.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

const int kPollMilliseconds = 50;

// Starts the program with stdoutFd as its standard output; -1 on failure.
int Spawn(const std::vector<std::string>& argv, int stdoutFd)
{
    if (argv.empty()) {
        errno = EINVAL;
        return -1;
    }
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdoutFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // The side channel belongs to the filter, not to its helpers.
    posix_spawn_file_actions_addclose(&actions, 4);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    int error = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return pid;
}

}  // namespace

int ToolRunner::Wait(int pid)
{
    bool forwarded = false;
    for (;;) {
        int status = 0;
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            if (WIFEXITED(status))
                return WEXITSTATUS(status);
            return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        }
        if (done < 0 && errno != EINTR)
            return -1;
        if (!forwarded && g_jobState.job_canceled.load() != 0) {
            kill(pid, SIGTERM);
            forwarded = true;
        }
        poll(nullptr, 0, kPollMilliseconds);
    }
}

int ToolRunner::Run(const std::vector<std::string>& argv, int stdoutFd)
{
    int pid = Spawn(argv, stdoutFd);
    if (pid < 0)
        return -1;
    return Wait(pid);
}

int ToolRunner::Capture(const std::vector<std::string>& argv, std::string& output, size_t maxBytes)
{
    output.clear();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    int pid = Spawn(argv, fds[1]);
    int saved = errno;
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        errno = saved;
        return -1;
    }
    char buffer[4096];
    for (;;) {
        ssize_t got = read(fds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        size_t room = maxBytes > output.size() ? maxBytes - output.size() : 0;
        output.append(buffer, std::min(room, static_cast<size_t>(got)));
    }
    close(fds[0]);
    return Wait(pid);
}
