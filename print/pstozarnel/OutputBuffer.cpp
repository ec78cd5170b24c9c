#include "OutputBuffer.h"

#include "JobState.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const int kPollMilliseconds = 250;
}

void OutputBuffer::Write(const char* data, size_t length)
{
    if (!ok_ || dropped_)
        return;
    pending_.append(data, length);
    if (pending_.size() >= capacity_)
        Flush();
}

bool OutputBuffer::WriteAll(const char* data, size_t length)
{
    struct stat st = {};
    // Pipes and sockets are written in pieces that fit, so that a cancel is
    // noticed while the reader is slow; files and devices in one go.
    const bool stream = fstat(fd_, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
    int stalled = 0;
    while (length > 0) {
        if (stream) {
            struct pollfd ready = {fd_, POLLOUT, 0};
            int events = poll(&ready, 1, kPollMilliseconds);
            if (events < 0 && errno != EINTR)
                return false;
            if (events <= 0) {
                if (g_jobState.job_canceled.load() != 0) {
                    stalled += kPollMilliseconds;
                    if (stalled >= kStallMilliseconds) {
                        dropped_ = true;
                        return true;
                    }
                }
                continue;
            }
        }
        size_t piece = stream ? std::min(length, static_cast<size_t>(PIPE_BUF)) : length;
        ssize_t written = write(fd_, data, piece);
        if (written < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return false;
        }
        stalled = 0;
        data += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

bool OutputBuffer::Flush()
{
    if (ok_ && !dropped_ && !pending_.empty())
        ok_ = WriteAll(pending_.data(), pending_.size());
    pending_.clear();
    return ok_;
}
