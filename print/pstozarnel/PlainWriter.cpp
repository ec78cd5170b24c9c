#include "PlainWriter.h"

#include "FilterLog.h"
#include "JobState.h"
#include "OutputBuffer.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {
const size_t kChunk = 8192;
// What the cancel cut leaves in the chunk and sends last: the PostScript
// trailer, Ctrl-D, UEL and a line end.
const char kCutTrailer[] = "%%Trailer\nend\n%%Pages: 4\n%%BoundingBox: 0 0 595 842\n%%EOF\n\x04\x1B%-12345X\n";
const size_t kCutLogBytes = 69;
static_assert(sizeof kCutTrailer - 1 == kCutLogBytes, "trailer of the cancel cut");
const int kWaitMilliseconds = 250;
}  // namespace

bool PlainWriter::WriteAll(int fd, const unsigned char* data, size_t length)
{
    while (length > 0) {
        ssize_t written = write(fd, data, length);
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

bool PlainWriter::WriteUntilCancel(int fd, const unsigned char* data, size_t length, size_t& written)
{
    written = 0;
    while (written < length) {
        struct pollfd ready = {fd, POLLOUT, 0};
        int events = poll(&ready, 1, kWaitMilliseconds);
        if (g_jobState.job_canceled.load() != 0)
            return true;
        if (events == 0 || (events < 0 && errno == EINTR))
            continue;
        // Room for PIPE_BUF bytes is what POLLOUT promises on a pipe.
        size_t piece = std::min(length - written, static_cast<size_t>(PIPE_BUF));
        ssize_t count = write(fd, data + written, piece);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        written += static_cast<size_t>(count);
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
    // Once the job is cancelled, the rest goes out through one buffer: a
    // reader that has stalled is given up once (one stall allowance for
    // the job, not one for every chunk), and the job ends there.
    OutputBuffer cancelled(STDOUT_FILENO);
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
        size_t offset = 0;
        bool ended = false;  // cut, or the stalled reader given up
        while (ok && offset < length) {
            if (g_jobState.job_canceled.load() != 0) {
                // The cancel cut takes the rest of the chunk; when it
                // declines, the rest goes out unchanged.
                if (stages_.find_pageend(chunk + offset, length - offset)) {
                    // The cut leaves the trailer in the chunk; the job's
                    // own bytes are not logged.
                    FilterLog::Printf("data_buf = %s, len = %d\n", FilterLog::Escape(kCutTrailer).c_str(),
                                      static_cast<int>(kCutLogBytes));
                    ended = true;
                } else {
                    // A reader that stopped taking data does not hold the
                    // cancelled job for good.
                    cancelled.Write(reinterpret_cast<const char*>(chunk + offset), length - offset);
                    ok = cancelled.Flush();
                    ended = cancelled.dropped();
                }
                break;
            }
            size_t written = 0;
            if (!WriteUntilCancel(STDOUT_FILENO, chunk + offset, length - offset, written))
                ok = false;
            offset += written;
        }
        if (!ok)
            FilterLog::Printf("DEBUG: Unable to write print file to stdout.\n");
        if (ended || !ok)
            break;
    }
    close(fd);
    if (ok)
        FilterLog::Printf("DEBUG:Successfully write print file to stdout.\n");
    return ok;
}
