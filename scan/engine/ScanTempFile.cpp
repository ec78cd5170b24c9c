/*
 * Creates a new temporary file and returns its open descriptor and path. Create builds a name from
 * the local time, a random number and the caller's counter, opens it exclusively and tries another
 * name while the current one is taken. The exclusive open ensures that the file is new; the name
 * only makes collisions rare.
 */
#include "ScanTempFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>
#include <thread>

namespace {
constexpr int kMaxAttempts = 1000;
}

int ScanTempFile::RandomBelow999()
{
    // Mixing in the thread id keeps threads that start at the same clock tick from sharing a
    // sequence.
    thread_local std::minstd_rand gen(
        static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count() ^
                              std::hash<std::thread::id>()(std::this_thread::get_id())));
    // Gives 0 to 998, which fits the three digits in the name.
    return static_cast<int>(gen() % 999u);
}

std::string ScanTempFile::BuildName(const char* dir, const char* prefix, int n, const char* suffix)
{
    time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    char name[512];
    snprintf(name, sizeof(name), "%s%s%04d%02d%02d%02d%02d%02d%03d-%03d%s", dir, prefix, t.tm_year + 1900, t.tm_mon + 1,
             t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, RandomBelow999(), n, suffix);
    return name;
}

int ScanTempFile::CreateExact(const std::string& path)
{
    int fd;
    do {
        // O_EXCL makes an existing name fail with EEXIST, which Create relies on.
        fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int ScanTempFile::Create(const char* dir, const char* prefix, int* counter, const char* suffix, std::string& path)
{
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        // The counter advances on failed attempts too, so a retry gets a different name.
        std::string name = BuildName(dir, prefix, (*counter)++, suffix);
        int fd = CreateExact(name);
        if (fd >= 0) {
            path = name;
            return fd;
        }
        // Other errors, such as a missing directory, would recur with any name.
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}
