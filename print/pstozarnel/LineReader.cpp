/*
 * Serves lines from one buffer that NextLine drains and Fill refills from the descriptor. The
 * unread bytes lie between start_ and end_, while position_ counts only what was handed out, so
 * Tell stays exact although the descriptor has read ahead.
 */
#include "LineReader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

LineReader::~LineReader()
{
    Close();
}

bool LineReader::Open(const std::string& path)
{
    Close();
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    return fd_ >= 0;
}

void LineReader::Close()
{
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
    start_ = end_ = 0;
    position_ = 0;
    failed_ = false;
}

bool LineReader::Rewind()
{
    return Seek(0);
}

bool LineReader::Seek(long long offset)
{
    if (fd_ < 0 || lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0)
        return false;
    // The buffered bytes belong to the old place in the file; kept, they would come out as the
    // next line.
    start_ = end_ = 0;
    position_ = offset;
    return true;
}

bool LineReader::Fill()
{
    if (start_ > 0 && start_ < end_)
        std::memmove(buffer_, buffer_ + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
    for (;;) {
        ssize_t got = read(fd_, buffer_ + end_, sizeof buffer_ - end_);
        if (got < 0 && errno == EINTR)
            continue;
        // Tells an error from the end of the file; it stays set until Close.
        if (got < 0)
            failed_ = true;
        if (got <= 0)
            return false;
        end_ += static_cast<size_t>(got);
        return true;
    }
}

bool LineReader::NextLine(std::string& line, size_t maxBytes)
{
    line.clear();
    if (fd_ < 0 || maxBytes == 0)
        return false;
    for (;;) {
        size_t available = end_ - start_;
        // With maxBytes 1023, a line of 2000 bytes comes out as 1023 and then 977 bytes.
        size_t limit = std::min(available, maxBytes - line.size());
        const char* begin = buffer_ + start_;
        const void* feed = std::memchr(begin, '\n', limit);
        size_t take = feed != nullptr ? static_cast<size_t>(static_cast<const char*>(feed) - begin) + 1 : limit;
        line.append(begin, take);
        start_ += take;
        position_ += static_cast<long long>(take);
        if (feed != nullptr || line.size() >= maxBytes)
            return true;
        // A last line without a line feed is still handed out; the call after it returns false.
        if (!Fill())
            return !line.empty();
    }
}
