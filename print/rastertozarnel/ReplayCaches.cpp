#include "ReplayCaches.h"

#include "FdIo.h"
#include "OutputStream.h"

#include <cups/cups.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A private temporary file (mode 0600, created exclusively) that is removed
// by name at once and kept open until its replay.
int MakeCache(char* name, size_t size)
{
    int fd = cupsTempFd(name, static_cast<int>(size));
    if (fd < 0)
        return -1;
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    unlink(name);
    return fd;
}

void CloseCache(int& fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

unsigned ClampCopies(unsigned copies)
{
    if (copies == 0)
        return 1;
    return std::min(copies, ReplayCaches::kMaxCopies);
}

bool IsCanceled(const std::function<bool()>& canceled)
{
    return canceled && canceled();
}

// Sends length bytes of a cache from offset to the printer in blocks.
// A read that fails or ends early fails the replay.
bool SendRange(int fd, int64_t offset, int64_t length, size_t block, const std::function<bool()>& canceled)
{
    std::vector<unsigned char> buf(block);
    while (length > 0) {
        if (IsCanceled(canceled))
            return true;
        size_t want = static_cast<size_t>(std::min<int64_t>(length, static_cast<int64_t>(block)));
        if (!FdIo::PreadAll(fd, buf.data(), want, offset)) {
            fprintf(stderr, "ERROR: Unable to read the page cache: %s\n", errno ? strerror(errno) : "file too short");
            return false;
        }
        if (SendDataToFile(buf.data(), want, 0) != 1)
            return false;
        offset += static_cast<int64_t>(want);
        length -= static_cast<int64_t>(want);
    }
    return true;
}

// Sends a whole cache from its start to its end in blocks.
bool SendWhole(int fd, size_t block, const std::function<bool()>& canceled)
{
    std::vector<unsigned char> buf(block);
    int64_t offset = 0;
    for (;;) {
        if (IsCanceled(canceled))
            return true;
        long n = FdIo::PreadSome(fd, buf.data(), block, offset);
        if (n < 0) {
            fprintf(stderr, "ERROR: Unable to read the page cache: %s\n", strerror(errno));
            return false;
        }
        if (n == 0)
            return true;
        if (SendDataToFile(buf.data(), static_cast<size_t>(n), 0) != 1)
            return false;
        offset += n;
    }
}

}  // namespace

int ReplayCaches::OpenCollate()
{
    CloseCache(gCollateFile);
    gCollateFile = MakeCache(gCollateName, sizeof gCollateName);
    if (gCollateFile < 0) {
        fprintf(stderr, "ERROR: Unable to create the collate cache: %s\n", strerror(errno));
        return 0;
    }
    return 1;
}

int ReplayCaches::OpenManualDuplex()
{
    CloseCache(gManualDuplexOddFile);
    CloseCache(gManualDuplexEvenFile);
    gCacheSize.clear();
    struct Cache {
        int* fd;
        char* name;
    } caches[] = {{&gManualDuplexOddFile, gOddName}, {&gManualDuplexEvenFile, gEvenName}};
    for (auto& c : caches) {
        *c.fd = MakeCache(c.name, 256);
        if (*c.fd < 0) {
            int err = errno;
            fflush(stdout);
            printf("%s file open fail", c.name);
            fflush(stdout);
            fprintf(stderr, "ERROR: Unable to create the manual duplex cache: %s\n", strerror(err));
            CloseCache(gManualDuplexOddFile);
            CloseCache(gManualDuplexEvenFile);
            return 0;
        }
    }
    gSendDataToDevice.store(0);
    return 1;
}

int ReplayCaches::Write(const void* data, size_t count, int page)
{
    const bool odd = page >= 1 && page % 2 == 1 && gManualDuplexOddFile >= 0;
    const bool even = page >= 2 && page % 2 == 0 && gManualDuplexEvenFile >= 0;
    if (gCollateFile < 0 && !odd && !even)
        return -1;
    // Once a cache is incomplete the replays are lost: nothing more is kept.
    auto put = [&](int fd) {
        if (gCacheFailed)
            return false;
        if (FdIo::WriteAll(fd, data, count))
            return true;
        fprintf(stderr, "ERROR: Unable to write the page cache: %s\n", strerror(errno));
        gCacheFailed = true;
        return false;
    };
    if (gCollateFile >= 0)
        put(gCollateFile);
    if (odd)
        put(gManualDuplexOddFile);
    if (even && put(gManualDuplexEvenFile)) {
        size_t k = static_cast<size_t>(page / 2 - 1);
        if (gCacheSize.size() <= k)
            gCacheSize.resize(k + 1, 0);
        gCacheSize[k] += static_cast<int64_t>(count);
    }
    return 1;
}

bool ReplayCaches::Failed()
{
    return gCacheFailed;
}

int ReplayCaches::ReplayCollate(unsigned copies, const std::function<bool()>& canceled)
{
    copies = ClampCopies(copies);
    bool ok = gCollateFile >= 0 && !gCacheFailed;
    for (unsigned k = 1; ok && k < copies && !IsCanceled(canceled); ++k) {
        ok = SendWhole(gCollateFile, kCollateBlock, canceled);
        fflush(stdout);
    }
    CloseCache(gCollateFile);
    return ok ? 1 : 0;
}

int ReplayCaches::ReplayManualDuplex(const ManualDuplexJob& job)
{
    gSendDataToDevice.store(1);
    const unsigned copies = ClampCopies(job.copies);
    bool ok = gManualDuplexOddFile >= 0 && gManualDuplexEvenFile >= 0 && !gCacheFailed;

    // Odd side of the further copies (the first copy's went out already).
    if (ok && job.collate == 1) {
        for (unsigned k = 1; ok && k < copies && !IsCanceled(job.canceled); ++k) {
            ok = SendWhole(gManualDuplexOddFile, kOddBlock, job.canceled);
            fflush(stdout);
        }
    }
    CloseCache(gManualDuplexOddFile);
    if (ok && job.sendManualDuplexCmd && job.sendManualDuplexCmd() != 1)
        ok = false;

    // Even side, last page first, with the blank back of an odd page count.
    const bool oddCount = job.pages % 2 == 1;
    const unsigned passes = job.collate == 1 ? copies : 1;
    const int evenPages = job.pages > 0 ? job.pages / 2 : 0;
    for (unsigned pass = 0; ok && pass < passes && !IsCanceled(job.canceled); ++pass) {
        if (oddCount && job.reverse == 0 && job.insertBlankPage && job.insertBlankPage() != 1)
            ok = false;
        for (int k = evenPages - 1; ok && k >= 0; --k) {
            int64_t offset = 0;
            for (int j = 0; j < k && static_cast<size_t>(j) < gCacheSize.size(); ++j)
                offset += gCacheSize[j];
            int64_t length = static_cast<size_t>(k) < gCacheSize.size() ? gCacheSize[k] : 0;
            ok = SendRange(gManualDuplexEvenFile, offset, length, 1 << 20, job.canceled);
        }
        if (ok && oddCount && job.reverse == 1 && job.insertBlankPage && job.insertBlankPage() != 1)
            ok = false;
        fflush(stdout);
    }
    CloseCache(gManualDuplexEvenFile);
    gCacheSize.clear();
    return ok ? 1 : 0;
}

void ReplayCaches::CloseAll()
{
    CloseCache(gCollateFile);
    CloseCache(gManualDuplexOddFile);
    CloseCache(gManualDuplexEvenFile);
    gCacheSize.clear();
    gCacheFailed = false;
}

const char* ReplayCaches::CollateName()
{
    return gCollateName;
}

const char* ReplayCaches::OddName()
{
    return gOddName;
}

const char* ReplayCaches::EvenName()
{
    return gEvenName;
}
