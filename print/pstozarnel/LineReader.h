// Reads a file line by line, byte-exact (lines may hold NUL bytes): each
// line runs up to and including its line feed, or is cut after maxBytes
// bytes as a fixed line buffer would cut it (the rest comes as the next
// line).
#pragma once

#include <cstddef>
#include <string>

class LineReader {
public:
    LineReader() = default;
    ~LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    bool Open(const std::string& path);
    bool IsOpen() const { return fd_ >= 0; }
    void Close();
    // Starts again at the beginning of the file.
    bool Rewind();
    // Current position in the file (bytes handed out so far).
    long long Tell() const { return position_; }
    bool Seek(long long offset);
    // False at the end of the file (or on a read error, see failed()).
    bool NextLine(std::string& line, size_t maxBytes);
    bool failed() const { return failed_; }

private:
    bool Fill();

    int fd_ = -1;
    char buffer_[65536];
    size_t start_ = 0;
    size_t end_ = 0;
    long long position_ = 0;
    bool failed_ = false;
};
