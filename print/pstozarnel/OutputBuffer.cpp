/*
 * Gathers bytes in memory and hands them to the descriptor together once the capacity is reached
 * or a flush is asked. Flush picks the way out by the cancel flag: FdIo::WriteAll while the job
 * runs, polled small writes after a cancel.
 */
#include "OutputBuffer.h"

#include "FdIo.h"
#include "JobState.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <poll.h>
#include <unistd.h>

void OutputBuffer::Write(const char* data, size_t length)
{
    if (!ok_)
        return;
    pending_.append(data, length);
    if (pending_.size() >= capacity_)
        Flush();
}

bool OutputBuffer::WriteWithin(const char* data, size_t length)
{
    // The time limit applies to each wait, not to the whole write: with a PIPE_BUF of 4096, 10000
    // bytes leave as 4096, 4096 and 1808, each after its own poll.
    while (length > 0) {
        struct pollfd ready = {fd_, POLLOUT, 0};
        int events = poll(&ready, 1, kStallMilliseconds);
        if (events < 0 && errno == EINTR)
            continue;
        if (events <= 0)
            return false;
        // Room for PIPE_BUF bytes is what POLLOUT promises on a pipe.
        ssize_t written = write(fd_, data, std::min(length, static_cast<size_t>(PIPE_BUF)));
        if (written < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return false;
        }
        data += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

bool OutputBuffer::Flush()
{
    if (ok_ && !pending_.empty()) {
        if (g_jobState.job_canceled.load() != 0)
            ok_ = WriteWithin(pending_.data(), pending_.size());
        else
            ok_ = FdIo::WriteAll(fd_, pending_.data(), pending_.size());
    }
    // Emptied after a failure too, so the same bytes are not sent twice.
    pending_.clear();
    return ok_;
}
