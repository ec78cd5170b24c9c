/*
 * Starts a program in a child process with a fully chosen environment and descriptor table, then
 * collects its exit status and its output. Start forks the optional side-channel helper first and
 * the filter second, both joined by a socket pair, and remembers the helper's pid and the two
 * output paths in the object. Finish needs these, so one object serves one run at a time and
 * Finish must follow Start before the next Start. The static functions keep no state and can be
 * called at any time.
 */
#include "FilterHarness.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The pointers lead into the strings of texts, so that vector must stay alive and unchanged until
// the exec call. The closing null pointer is what exec takes as the end of the list.
std::vector<char*> Pointers(std::vector<std::string>& texts)
{
    std::vector<char*> out;
    for (std::string& text : texts)
        out.push_back(&text[0]);
    out.push_back(nullptr);
    return out;
}

// Puts fd at target in a child, without close-on-exec.
void MoveTo(int fd, int target)
{
    if (fd == target) {
        fcntl(fd, F_SETFD, 0);
    } else {
        dup2(fd, target);
        close(fd);
    }
}

// Folds both ways to end into one number: exit code 3 stays 3, while death by SIGTERM, signal 15,
// gives 143. A wait interrupted by a signal is taken up again.
int WaitStatus(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

pid_t FilterHarness::Start(const FilterRun& run, const std::string& workDir, int stdoutFd)
{
    outPath_ = workDir + "/filter.out";
    errPath_ = workDir + "/filter.err";
    int sv[2] = {-1, -1};
    if (!run.sideChannel.empty()) {
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
            return -1;
        std::vector<std::string> args = {SIDECHANNEL_HELPER_PATH};
        args.insert(args.end(), run.sideChannel.begin(), run.sideChannel.end());
        helper_ = fork();
        if (helper_ == 0) {
            close(sv[0]);
            MoveTo(sv[1], 4);
            std::vector<char*> argv = Pointers(args);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    std::vector<std::string> args = {run.queue};
    args.insert(args.end(), run.args.begin(), run.args.end());
    // The filter gets this PATH and the entries of run.env, and inherits nothing from the test's
    // own environment.
    std::vector<std::string> env = {"PATH=/usr/bin:/bin:/usr/sbin:/sbin"};
    for (const auto& entry : run.env)
        env.push_back(entry.first + "=" + entry.second);
    pid_t pid = fork();
    if (pid == 0) {
        int in = open(run.stdinPath.c_str(), O_RDONLY);
        int out = stdoutFd >= 0 ? dup(stdoutFd) : open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // 126 means that a standard stream could not be opened, 127 below that the program could
        // not be executed.
        if (in < 0 || out < 0 || err < 0)
            _exit(126);
        // Move them above 4 first so that none is overwritten below.
        in = fcntl(in, F_DUPFD, 10);
        out = fcntl(out, F_DUPFD, 10);
        err = fcntl(err, F_DUPFD, 10);
        int channel = sv[0] >= 0 ? fcntl(sv[0], F_DUPFD, 10) : -1;
        MoveTo(in, 0);
        MoveTo(out, 1);
        MoveTo(err, 2);
        if (channel >= 0)
            MoveTo(channel, 4);
        else
            close(4);
        // With 3 and everything from 5 up closed, the filter starts with 0, 1, 2 and, if asked
        // for, 4.
        close(3);
        for (int fd = 5; fd < 1024; ++fd)
            close(fd);
        std::vector<char*> argv = Pointers(args);
        std::vector<char*> envp = Pointers(env);
        execve(run.program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    // The parent drops both ends, so the channel closes once the filter and the helper are gone.
    if (sv[0] >= 0) {
        close(sv[0]);
        close(sv[1]);
    }
    return pid;
}

FilterResult FilterHarness::Finish(pid_t pid)
{
    FilterResult result;
    result.status = WaitStatus(pid);
    // The helper is stopped after the filter has ended, since the filter may query it until then.
    if (helper_ > 0) {
        kill(helper_, SIGTERM);
        WaitStatus(helper_);
        helper_ = -1;
    }
    // Read after the exit, so the texts are complete. A file that was never made, as when output
    // went to a given descriptor, reads as an empty string.
    result.out = ReadFile(outPath_);
    result.err = ReadFile(errPath_);
    unlink(outPath_.c_str());
    unlink(errPath_.c_str());
    return result;
}

FilterResult FilterHarness::Run(const FilterRun& run, const std::string& workDir)
{
    return Finish(Start(run, workDir));
}

std::string FilterHarness::ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

void FilterHarness::WriteFile(const std::string& path, const std::string& data)
{
    std::ofstream(path, std::ios::binary) << data;
}

std::vector<std::string> FilterHarness::ListFiles(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (struct dirent* entry = readdir(d)) {
            std::string path = dir + "/" + entry->d_name;
            struct stat st = {};
            if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
                names.push_back(path);
        }
        closedir(d);
    }
    return names;
}

std::vector<std::string> FilterHarness::ListTree(const std::string& dir, bool filesOnly)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (struct dirent* entry = readdir(d)) {
            std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            std::string path = dir + "/" + name;
            struct stat st = {};
            // lstat describes a link itself, so a link to a directory is listed but not entered,
            // and a loop of links can't trap the recursion.
            if (lstat(path.c_str(), &st) != 0)
                continue;
            if (!filesOnly || S_ISREG(st.st_mode))
                names.push_back(path);
            if (S_ISDIR(st.st_mode)) {
                std::vector<std::string> inner = ListTree(path, filesOnly);
                names.insert(names.end(), inner.begin(), inner.end());
            }
        }
        closedir(d);
    }
    return names;
}

int FilterHarness::RunTool(const std::vector<std::string>& argvIn, const std::string& stdoutPath)
{
    std::vector<std::string> args = argvIn;
    pid_t pid = fork();
    if (pid == 0) {
        if (!stdoutPath.empty()) {
            int out = open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, 1);
            close(out);
        }
        // The tool's messages are discarded, so a failure shows in the returned status alone; 127
        // also stands for a tool that is not found.
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        std::vector<char*> argv = Pointers(args);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return WaitStatus(pid);
}
