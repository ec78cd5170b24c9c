#include "FuzzSupport.h"

#include "ScanLog.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

// Present when a sanitizer runtime is linked in (every fuzz build).
extern "C" void __sanitizer_set_report_fd(void* fd) __attribute__((weak));

namespace fuzz {

namespace {

std::string g_tempDir;

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*)
{
    return remove(path);
}

void RemoveTempDir()
{
    if (!g_tempDir.empty())
        nftw(g_tempDir.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

}  // namespace

void Init()
{
    if (!g_tempDir.empty())
        return;
    // ZRL_FUZZ_LOG=<file>: the scanner log goes there (to study a finding).
    static char logPath[1024];
    const char* log = getenv("ZRL_FUZZ_LOG");
    if (log != nullptr && *log != '\0') {
        snprintf(logPath, sizeof(logPath), "%s", log);
        scani_set_log_lever(1, logPath);
    } else {
        scani_set_log_lever(0, nullptr);
    }
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        fflush(stdout);
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/zrlfuzz.XXXXXX";
    char* made = mkdtemp(&pattern[0]);
    if (made == nullptr)
        Fail("cannot make the temporary directory");
    g_tempDir = made;
    setenv("TMPDIR", g_tempDir.c_str(), 1);
    atexit(RemoveTempDir);
}

const std::string& TempDir()
{
    return g_tempDir;
}

std::string WriteFile(const std::string& name, const uint8_t* data, size_t size)
{
    std::string path = g_tempDir + "/" + name;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        Fail("cannot create an input file");
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, data + done, size - done);
        if (n <= 0)
            Fail("cannot write an input file");
        done += static_cast<size_t>(n);
    }
    close(fd);
    return path;
}

std::string WriteFile(const std::string& name, const std::string& text)
{
    return WriteFile(name, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

void Fail(const char* what)
{
    // Straight to the descriptor: the stderr stream may be quietened.
    const std::string line = std::string(what) + "\n";
    if (write(ReportFd(), line.data(), line.size()) < 0) {
    }
    abort();
}

}  // namespace fuzz

namespace fuzz {

volatile unsigned g_touchSink = 0;

void Touch(const unsigned char* p, uint64_t size)
{
    if (size == 0)
        return;
    unsigned sum = 0;
    for (uint64_t i = 0; i < size; i += 97)
        sum += p[i];
    sum += p[size - 1];
    g_touchSink = g_touchSink + sum;
}

}  // namespace fuzz

namespace fuzz {

namespace {

// The first descriptor of the process's standard error once QuietStderr has
// moved it (-1 before).
int g_reportFd = -1;

bool IsDevNull(int fd)
{
    struct stat at = {}, null = {};
    return fstat(fd, &at) == 0 && stat("/dev/null", &null) == 0 && S_ISCHR(at.st_mode) && at.st_rdev == null.st_rdev;
}

}  // namespace

void QuietStderr()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    // ZRL_FUZZ_STDERR=1 keeps the messages (to study a finding).
    const char* keep = getenv("ZRL_FUZZ_STDERR");
    if (keep != nullptr && *keep == '1')
        return;
    // Already quiet (libFuzzer's -close_fd_mask=2 has moved its own output
    // and the sanitizers' elsewhere): nothing to keep.
    if (IsDevNull(STDERR_FILENO))
        return;
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    int report = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (null < 0 || report < 0) {
        if (null >= 0)
            close(null);
        if (report >= 0)
            close(report);
        return;
    }
    // The process's first stderr stream (libFuzzer keeps its own pointer to
    // it and writes its progress, statistics and crash reports there) moves
    // to the copy; the sanitizers report there too.
    fflush(stderr);
    stderr->_fileno = report;
    if (&__sanitizer_set_report_fd != nullptr)
        __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(report)));
    g_reportFd = report;
    // The filters' own messages: whatever they write to descriptor 2, and
    // the stdio stream from now on, goes nowhere.
    dup2(null, STDERR_FILENO);
    static FILE* quiet = fdopen(null, "w");
    if (quiet != nullptr)
        stderr = quiet;
    else
        close(null);
}

int ReportFd()
{
    return g_reportFd >= 0 ? g_reportFd : STDERR_FILENO;
}

}  // namespace fuzz
