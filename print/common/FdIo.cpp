/*
 * Repeats write and pread until the whole count is moved or an error remains. WriteAll uses the
 * descriptor's own position, while PreadAll advances an explicit offset through PreadSome and
 * leaves that position alone.
 */
#include "FdIo.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

bool FdIo::WriteAll(int fd, const void* data, size_t count)
{
    const unsigned char* p = static_cast<const unsigned char*>(data);
    while (count > 0) {
        ssize_t n = write(fd, p, count);
        if (n > 0) {
            p += n;
            count -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Waits without a time limit for room; an interrupted poll just leads to another
            // write.
            struct pollfd pfd = {fd, POLLOUT, 0};
            if (poll(&pfd, 1, -1) < 0 && errno != EINTR)
                return false;
            continue;
        }
        // A write of 0 bytes sets no errno, so one is supplied for the caller.
        if (n == 0)
            errno = EIO;
        return false;
    }
    return true;
}

long FdIo::PreadSome(int fd, void* data, size_t count, int64_t offset)
{
    for (;;) {
        ssize_t n = pread(fd, data, count, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        return static_cast<long>(n);
    }
}

bool FdIo::PreadAll(int fd, void* data, size_t count, int64_t offset)
{
    unsigned char* p = static_cast<unsigned char*>(data);
    while (count > 0) {
        long n = PreadSome(fd, p, count, offset);
        if (n < 0)
            return false;
        if (n == 0) {
            // Lets the caller tell an early end from a read error; the bytes read so far stay in
            // data.
            errno = 0;
            return false;
        }
        p += n;
        offset += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}
