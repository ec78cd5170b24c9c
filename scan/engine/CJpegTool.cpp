/*
 * Starts the tool with posix_spawn, waits for it and folds the way it ended into one int, -1 when
 * there is no such result.
 */
#include "CJpegTool.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

extern char** environ;

int CJpegTool::Run(const char* tool, const char* jpegPath, const char* bmpPath)
{
    char tmpArg[] = "/tmp";
    char bmpArg[] = "BMP";
    char* argv[] = {const_cast<char*>(tool),    tmpArg, bmpArg, const_cast<char*>(jpegPath),
                    const_cast<char*>(bmpPath), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, tool, nullptr, nullptr, argv, environ) != 0)
        return -1;
    int status = 0;
    pid_t r;
    do {
        r = waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r < 0)
        return -1;
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    // A tool killed by SIGSEGV (11) gives 139.
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}
