// Complete reads and writes on file descriptors: partial transfers are
// continued, EINTR is retried and a non-blocking descriptor is waited for.
#pragma once

#include <cstddef>
#include <cstdint>

class FdIo {
public:
    // Writes all count bytes; true on success, false with errno set otherwise.
    static bool WriteAll(int fd, const void* data, size_t count);
    // Reads exactly count bytes at offset; true on success, false on an error
    // or when the file ends early (errno 0 then).
    static bool PreadAll(int fd, void* data, size_t count, int64_t offset);
    // Reads up to count bytes at offset; the byte count, 0 at the end, -1 on error.
    static long PreadSome(int fd, void* data, size_t count, int64_t offset);
};
