#include "FuzzSupport.h"

#include "ScanLog.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <ftw.h>
#include <unistd.h>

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
    // Straight to descriptor 2: the stderr stream may be quietened.
    const std::string line = std::string(what) + "\n";
    if (write(STDERR_FILENO, line.data(), line.size()) < 0) {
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

void QuietStderr()
{
    // ZRL_FUZZ_STDERR=1 keeps the messages (to study a finding).
    const char* keep = getenv("ZRL_FUZZ_STDERR");
    if (keep != nullptr && *keep == '1')
        return;
    static FILE* null = fopen("/dev/null", "we");
    if (null != nullptr)
        stderr = null;
}

}  // namespace fuzz
