#include "PlainWriter.h"

#include "FilterLog.h"
#include "JobState.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {
const size_t kChunk = 8192;
const size_t kCutLogBytes = 69;
const int kWaitMilliseconds = 250;
}

bool PlainWriter::WriteAll(int fd, const unsigned char* data, size_t length, bool stopOnCancel)
{
    while (length > 0) {
        size_t piece = length;
        if (stopOnCancel) {
            struct pollfd ready = {fd, POLLOUT, 0};
            int events = poll(&ready, 1, kWaitMilliseconds);
            if (g_jobState.job_canceled.load() != 0)
                return false;
            if (events == 0 || (events < 0 && errno == EINTR))
                continue;
            // Room for PIPE_BUF bytes is what POLLOUT promises on a pipe.
            piece = std::min(length, static_cast<size_t>(PIPE_BUF));
        }
        ssize_t written = write(fd, data, piece);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

bool PlainWriter::WritePrintFileToStdout(const std::string& jobFile)
{
    if (jobFile.empty()) {
        FilterLog::Printf("DEBUG: Unable to find Print file.\n");
        return false;
    }
    int fd = open(jobFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        FilterLog::Printf("DEBUG:Unable open a print file \"%s\"\n", FilterLog::Escape(jobFile).c_str());
        return false;
    }
    unsigned char chunk[kChunk];
    bool ok = true;
    for (;;) {
        ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            FilterLog::Printf("DEBUG:Unable read the print file \"%s\"\n", FilterLog::Escape(jobFile).c_str());
            ok = false;
            break;
        }
        if (got == 0)
            break;
        size_t length = static_cast<size_t>(got);
        if (g_jobState.job_canceled.load() != 0 && stages_.find_pageend(chunk, length)) {
            std::string head(reinterpret_cast<const char*>(chunk), length < kCutLogBytes ? length : kCutLogBytes);
            FilterLog::Printf("data_buf = %s, len = %d\n", FilterLog::Escape(head.c_str()).c_str(),
                              static_cast<int>(kCutLogBytes));
            break;
        }
        if (!WriteAll(STDOUT_FILENO, chunk, length, true)) {
            if (g_jobState.job_canceled.load() == 0) {
                FilterLog::Printf("DEBUG: Unable to write print file to stdout.\n");
                ok = false;
            }
            break;
        }
    }
    close(fd);
    if (ok)
        FilterLog::Printf("DEBUG:Successfully write print file to stdout.\n");
    return ok;
}
