#include "ScanLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

// All of these are constant-initialised so that objects built at load time
// can log before dynamic initialisation has run.
int g_LogLever = 1;
char* g_pLogPath = nullptr;
char g_LogPathStr[1024] = {0};
char debug_str[1024] = {0};
pthread_mutex_t mtx_log = PTHREAD_MUTEX_INITIALIZER;

void scani_set_log_lever(int level, char* path)
{
    pthread_mutex_lock(&mtx_log);
    // Writers test the level before they take the lock, so it is stored
    // and loaded atomically.
    __atomic_store_n(&g_LogLever, level, __ATOMIC_RELAXED);
    g_pLogPath = path;
    if (level > 0 && path != nullptr) {
        memset(g_LogPathStr, 0, sizeof(g_LogPathStr));
        strncpy(g_LogPathStr, path, sizeof(g_LogPathStr) - 1);
    }
    pthread_mutex_unlock(&mtx_log);
}

namespace {

// Opens a log file for appending. The file must be a regular file owned by
// the caller: a symlink, a named pipe, a device or somebody else's file
// counts as not openable. The open never waits (a named pipe without a
// reader would otherwise hold every caller of the library).
int OpenLogFile(const char* path)
{
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        close(fd);
        return -1;
    }
    return fd;
}

void WriteAll(int fd, const char* p, size_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
}

}  // namespace

void scani_debug_msg(const char* fmt, ...)
{
    if (__atomic_load_n(&g_LogLever, __ATOMIC_RELAXED) == 0)
        return;

    pthread_mutex_lock(&mtx_log);
    memset(debug_str, 0, sizeof(debug_str));

    int fd = -1;
    if (g_pLogPath != nullptr)
        fd = OpenLogFile(g_LogPathStr);
    if (fd < 0)
        fd = OpenLogFile(SCANLLD_DEFAULT_LOG);
    if (fd < 0) {
        pthread_mutex_unlock(&mtx_log);
        return;
    }

    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm lt;
    localtime_r(&tv.tv_sec, &lt);
    int n = snprintf(debug_str, sizeof(debug_str), "%02d:%02d:%02d.%03d: ", lt.tm_hour, lt.tm_min, lt.tm_sec,
                     static_cast<int>(tv.tv_usec / 1000));

    // The whole line goes out in one write so that other processes appending
    // to the same file cannot split it.
    char line[4096];
    va_list ap;
    va_start(ap, fmt);
    int m = vsnprintf(line, sizeof(line), fmt, ap);
    va_end(ap);
    if (m >= static_cast<int>(sizeof(line))) {
        // Long line: format again into a buffer of its own size.
        char* big = new (std::nothrow) char[static_cast<size_t>(n) + static_cast<size_t>(m) + 1];
        if (big != nullptr) {
            memcpy(big, debug_str, static_cast<size_t>(n));
            va_start(ap, fmt);
            vsnprintf(big + n, static_cast<size_t>(m) + 1, fmt, ap);
            va_end(ap);
            WriteAll(fd, big, static_cast<size_t>(n) + static_cast<size_t>(m));
            delete[] big;
        }
    } else if (m >= 0) {
        char out[sizeof(debug_str) + sizeof(line)];
        memcpy(out, debug_str, static_cast<size_t>(n));
        memcpy(out + n, line, static_cast<size_t>(m));
        WriteAll(fd, out, static_cast<size_t>(n) + static_cast<size_t>(m));
    }
    close(fd);
    pthread_mutex_unlock(&mtx_log);
}

void scani_debug_ndebug(const char*, ...) {}

void ErrorMsg(char*) {}
