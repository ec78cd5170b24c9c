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

void CloseCache(int& fd, CacheRecords& records)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
    records = CacheRecords();
}

bool IsCanceled(const std::function<bool()>& canceled)
{
    return canceled && canceled();
}

// Where a replay that is stopped at offset ends: at the start of the next
// record, so that the record under way reaches the printer whole and the
// next one is not begun (at most at end).
int64_t NextRecordStart(const CacheRecords& records, int64_t offset, int64_t end)
{
    const auto next = std::lower_bound(records.starts.begin(), records.starts.end(), offset);
    return next == records.starts.end() ? end : std::min(*next, end);
}

// Sends length bytes of a cache from offset to the printer in blocks. Once
// canceled() says so, the replay ends at the next record start. A read that
// fails or ends early fails the replay.
bool SendRange(int fd, int64_t offset, int64_t length, size_t block, const CacheRecords& records,
               const std::function<bool()>& canceled)
{
    std::vector<unsigned char> buf(block);
    int64_t end = offset + length;
    bool stopping = false;
    while (offset < end) {
        if (!stopping && IsCanceled(canceled)) {
            stopping = true;
            end = NextRecordStart(records, offset, end);
            if (offset >= end)
                break;
        }
        size_t want = static_cast<size_t>(std::min<int64_t>(end - offset, static_cast<int64_t>(block)));
        if (!FdIo::PreadAll(fd, buf.data(), want, offset)) {
            fprintf(stderr, "ERROR: Unable to read the page cache: %s\n", errno ? strerror(errno) : "file too short");
            return false;
        }
        if (SendDataToFile(buf.data(), want, 0) != 1)
            return false;
        offset += static_cast<int64_t>(want);
    }
    return true;
}

// Sends a whole cache from its start in blocks.
bool SendWhole(int fd, size_t block, const CacheRecords& records, const std::function<bool()>& canceled)
{
    return SendRange(fd, 0, records.size, block, records, canceled);
}

}  // namespace

unsigned ReplayCaches::CopiesOf(unsigned numCopies)
{
    if (numCopies == 0)
        return 1;
    return std::min(numCopies, kMaxCopies);
}

int ReplayCaches::OpenCollate()
{
    CloseCache(gCollateFile, gCollateRecords);
    gCollateFile = MakeCache(gCollateName, sizeof gCollateName);
    if (gCollateFile < 0) {
        fprintf(stderr, "ERROR: Unable to create the collate cache: %s\n", strerror(errno));
        return 0;
    }
    return 1;
}

int ReplayCaches::OpenManualDuplex()
{
    CloseCache(gManualDuplexOddFile, gOddRecords);
    CloseCache(gManualDuplexEvenFile, gEvenRecords);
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
            CloseCache(gManualDuplexOddFile, gOddRecords);
            CloseCache(gManualDuplexEvenFile, gEvenRecords);
            return 0;
        }
    }
    gSendDataToDevice.store(0);
    return 1;
}

int ReplayCaches::Write(const void* data, size_t count, int page, bool startsRecord)
{
    const bool odd = page >= 1 && page % 2 == 1 && gManualDuplexOddFile >= 0;
    const bool even = page >= 2 && page % 2 == 0 && gManualDuplexEvenFile >= 0;
    if (gCollateFile < 0 && !odd && !even)
        return -1;
    // Once a cache is incomplete the replays are lost: nothing more is kept.
    auto put = [&](int fd, CacheRecords& records) {
        if (gCacheFailed)
            return false;
        if (FdIo::WriteAll(fd, data, count)) {
            if (startsRecord || records.starts.empty())
                records.starts.push_back(records.size);
            records.size += static_cast<int64_t>(count);
            return true;
        }
        fprintf(stderr, "ERROR: Unable to write the page cache: %s\n", strerror(errno));
        gCacheFailed = true;
        return false;
    };
    if (gCollateFile >= 0)
        put(gCollateFile, gCollateRecords);
    if (odd)
        put(gManualDuplexOddFile, gOddRecords);
    if (even && put(gManualDuplexEvenFile, gEvenRecords)) {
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
    copies = ReplayCaches::CopiesOf(copies);
    bool ok = gCollateFile >= 0 && !gCacheFailed;
    for (unsigned k = 1; ok && k < copies && !IsCanceled(canceled); ++k) {
        ok = SendWhole(gCollateFile, kCollateBlock, gCollateRecords, canceled);
        fflush(stdout);
    }
    CloseCache(gCollateFile, gCollateRecords);
    return ok ? 1 : 0;
}

int ReplayCaches::ReplayManualDuplex(const ManualDuplexJob& job)
{
    gSendDataToDevice.store(1);
    const unsigned copies = ReplayCaches::CopiesOf(job.copies);
    bool ok = gManualDuplexOddFile >= 0 && gManualDuplexEvenFile >= 0 && !gCacheFailed;

    // Odd side of the further copies (the first copy's went out already).
    if (ok && job.collate == 1) {
        for (unsigned k = 1; ok && k < copies && !IsCanceled(job.canceled); ++k) {
            ok = SendWhole(gManualDuplexOddFile, kOddBlock, gOddRecords, job.canceled);
            fflush(stdout);
        }
    }
    CloseCache(gManualDuplexOddFile, gOddRecords);
    // A cancelled job has no second side: the printer is not asked to wait
    // for the stack to be turned.
    if (ok && !IsCanceled(job.canceled) && job.sendManualDuplexCmd && job.sendManualDuplexCmd() != 1)
        ok = false;

    // Even side, last page first, with the blank back of an odd page count.
    const bool oddCount = job.pages % 2 == 1;
    const unsigned passes = job.collate == 1 ? copies : 1;
    const int evenPages = job.pages > 0 ? job.pages / 2 : 0;
    for (unsigned pass = 0; ok && pass < passes && !IsCanceled(job.canceled); ++pass) {
        if (oddCount && job.reverse == 0 && job.insertBlankPage && job.insertBlankPage() != 1)
            ok = false;
        for (int k = evenPages - 1; ok && k >= 0 && !IsCanceled(job.canceled); --k) {
            int64_t offset = 0;
            for (int j = 0; j < k && static_cast<size_t>(j) < gCacheSize.size(); ++j)
                offset += gCacheSize[j];
            int64_t length = static_cast<size_t>(k) < gCacheSize.size() ? gCacheSize[k] : 0;
            ok = SendRange(gManualDuplexEvenFile, offset, length, kEvenBlock, gEvenRecords, job.canceled);
        }
        if (ok && oddCount && job.reverse == 1 && !IsCanceled(job.canceled) && job.insertBlankPage &&
            job.insertBlankPage() != 1)
            ok = false;
        fflush(stdout);
    }
    CloseCache(gManualDuplexEvenFile, gEvenRecords);
    gCacheSize.clear();
    return ok ? 1 : 0;
}

void ReplayCaches::CloseAll()
{
    CloseCache(gCollateFile, gCollateRecords);
    CloseCache(gManualDuplexOddFile, gOddRecords);
    CloseCache(gManualDuplexEvenFile, gEvenRecords);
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
