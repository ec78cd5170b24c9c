// Buffered writes to a descriptor (standard output for the writers). The
// bytes are the same as with a write per line; buffering only saves system
// calls. A failed write is remembered and later writes are dropped. Once
// the job is cancelled, a reader that takes nothing for kStallMilliseconds
// counts as gone: the write fails instead of blocking the filter for good.
#pragma once

#include <cstddef>
#include <string>

class OutputBuffer {
public:
    static constexpr int kStallMilliseconds = 2000;

    explicit OutputBuffer(int fd, size_t capacity = 65536) : fd_(fd), capacity_(capacity) {}
    ~OutputBuffer() { Flush(); }
    OutputBuffer(const OutputBuffer&) = delete;
    OutputBuffer& operator=(const OutputBuffer&) = delete;

    void Write(const char* data, size_t length);
    void Write(const std::string& text) { Write(text.data(), text.size()); }
    // False when a write failed (now or before).
    bool Flush();
    bool ok() const { return ok_; }

private:
    bool WriteWithin(const char* data, size_t length);

    int fd_;
    size_t capacity_;
    std::string pending_;
    bool ok_ = true;
};
