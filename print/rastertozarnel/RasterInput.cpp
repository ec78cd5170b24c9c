#include "RasterInput.h"

#include "RuntimeLibraries.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

cups_raster_t* RasterInput::Open()
{
    return gCupsFn.cupsRasterOpenIO(&RasterInput::Read, this, CUPS_RASTER_READ);
}

ssize_t RasterInput::Fill()
{
    if (buffer_.empty())
        buffer_.resize(kBufferSize);
    ssize_t n;
    do
        n = read(fd_, buffer_.data(), buffer_.size());
    while (n < 0 && errno == EINTR);
    at_ = 0;
    end_ = n > 0 ? static_cast<size_t>(n) : 0;
    return n;
}

ssize_t RasterInput::Read(void* ctx, unsigned char* buffer, size_t length)
{
    auto* in = static_cast<RasterInput*>(ctx);
    if (length == 0)
        return 0;
    if (in->at_ == in->end_) {
        // Large requests go straight to the caller's buffer.
        if (length >= kBufferSize) {
            ssize_t n;
            do
                n = read(in->fd_, buffer, length);
            while (n < 0 && errno == EINTR);
            return n;
        }
        const ssize_t n = in->Fill();
        if (n <= 0)
            return n;
    }
    const size_t take = std::min(length, in->end_ - in->at_);
    memcpy(buffer, in->buffer_.data() + in->at_, take);
    in->at_ += take;
    return static_cast<ssize_t>(take);
}
