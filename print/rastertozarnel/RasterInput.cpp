/*
 * Serves libcups's requests from a buffer that is refilled from the descriptor when it runs empty.
 * Open hands libcups Read as the callback and this reader as its context; Read goes through Fill,
 * or for large requests straight to ReadFd, which waits for input or a cancel. Read also records
 * how each header request went, and the two header queries judge a failed header read by those
 * records.
 */
#include "RasterInput.h"

#include "RuntimeLibraries.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <unistd.h>

cups_raster_t* RasterInput::Open()
{
    return gCupsFn.cupsRasterOpenIO(&RasterInput::Read, this, CUPS_RASTER_READ);
}

ssize_t RasterInput::ReadFd(void* buffer, size_t length)
{
    for (;;) {
        if (cancelFd_ >= 0) {
            struct pollfd p[2] = {{fd_, POLLIN, 0}, {cancelFd_, POLLIN, 0}};
            if (poll(p, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                readFailed_ = true;
                return -1;
            }
            // Tested before the stream, so a cancel wins over waiting input. readFailed_ stays
            // false, as a cancel is no cut header.
            if (p[1].revents != 0) {
                errno = ECANCELED;
                return -1;
            }
        }
        const ssize_t n = read(fd_, buffer, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            readFailed_ = true;
        return n;
    }
}

ssize_t RasterInput::Fill()
{
    if (buffer_.empty())
        buffer_.resize(kBufferSize);
    const ssize_t n = ReadFd(buffer_.data(), buffer_.size());
    // After an error or the end of the stream both positions are 0, so the next Read tries the
    // descriptor again.
    at_ = 0;
    end_ = n > 0 ? static_cast<size_t>(n) : 0;
    return n;
}

ssize_t RasterInput::Read(void* ctx, unsigned char* buffer, size_t length)
{
    auto* in = static_cast<RasterInput*>(ctx);
    if (length == 0)
        return 0;
    if (in->headerAsk_ == 0) {
        in->headerAsk_ = static_cast<long>(length);
        if (in->headerSize_ == 0)
            in->headerSize_ = in->headerAsk_;
    }
    if (in->at_ == in->end_) {
        // Large requests go straight to the caller's buffer.
        if (length >= kBufferSize) {
            const ssize_t n = in->ReadFd(buffer, length);
            if (n > 0)
                in->headerGot_ += static_cast<size_t>(n);
            return n;
        }
        const ssize_t n = in->Fill();
        if (n <= 0)
            return n;
    }
    const size_t take = std::min(length, in->end_ - in->at_);
    memcpy(buffer, in->buffer_.data() + in->at_, take);
    in->at_ += take;
    in->headerGot_ += take;
    return static_cast<ssize_t>(take);
}

void RasterInput::StartHeader()
{
    headerAsk_ = 0;
    headerGot_ = 0;
    readFailed_ = false;
}

bool RasterInput::HeaderEndedEarly() const
{
    if (headerAsk_ < 0)
        return false;
    // If the first header asked for 1000 bytes, a later read that asks for 1000 and gets none is a
    // clean end; one that asks for 400 already had some bytes buffered.
    return readFailed_ || headerGot_ > 0 || headerAsk_ != headerSize_;
}

// HeaderEndedEarly is true for a refused header too, so this query tells the two apart.
bool RasterInput::HeaderRefused() const
{
    // A read that asked for nothing had the whole header in libcups's buffer.
    return headerAsk_ >= 0 && !readFailed_ && (headerAsk_ == 0 || headerGot_ >= static_cast<size_t>(headerSize_));
}
