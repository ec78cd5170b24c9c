/*
 * Opens first and judges afterwards: fstat examines the open descriptor, so a name replaced in the
 * meantime cannot change what was checked. O_NONBLOCK is cleared only after the file has proved
 * regular. Failures after the open close the descriptor, and the caller owns it only on Opened.
 */
#include "RegularFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int RegularFile::OpenForReading(const char* path, Status& status)
{
    if (path == nullptr || *path == '\0') {
        status = Status::Missing;
        errno = ENOENT;
        return -1;
    }
    int fd;
    // O_NOCTTY keeps a terminal at this path from becoming the process's controlling terminal.
    do
        fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // A socket (or a device without a driver) cannot be opened at all.
        if (errno == ENXIO || errno == ENODEV)
            status = Status::NotRegular;
        else
            status = errno == ENOENT || errno == ENOTDIR ? Status::Missing : Status::Failed;
        return -1;
    }
    struct stat st = {};
    if (fstat(fd, &st) != 0) {
        // close may change errno, so the original reason is saved across it.
        int error = errno;
        close(fd);
        errno = error;
        status = Status::Failed;
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        status = Status::NotRegular;
        return -1;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        int error = errno;
        close(fd);
        errno = error;
        status = Status::Failed;
        return -1;
    }
    status = Status::Opened;
    return fd;
}
