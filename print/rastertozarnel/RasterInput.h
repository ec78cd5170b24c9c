// The raster stream's reader for libcups. libcups asks for uncompressed
// raster one line at a time; read from the descriptor as asked, that is one
// system call per line (7000 for an A4 page at 600 dpi). This reader fills a
// large buffer from the descriptor and serves libcups's requests from it.
//
// A cancel ends a wait for input at once: the reader waits for the stream
// and for a cancel descriptor together (the read end of a pipe the SIGTERM
// handler writes to), so that a job whose input stays open and silent still
// ends.
#pragma once

#include <cups/raster.h>

#include <cstddef>
#include <sys/types.h>
#include <vector>

class RasterInput {
public:
    // cancelFd: readable once the job is cancelled (-1: no cancel).
    explicit RasterInput(int fd, int cancelFd = -1) : fd_(fd), cancelFd_(cancelFd) {}
    RasterInput(const RasterInput&) = delete;
    RasterInput& operator=(const RasterInput&) = delete;

    // A libcups raster stream reading through this reader (null on
    // failure); the reader must outlive it.
    cups_raster_t* Open();

    // cups_raster_iocb_t: up to length bytes into buffer; 0 at the end of
    // the stream, -1 on a read error or a cancel (errno ECANCELED).
    static ssize_t Read(void* ctx, unsigned char* buffer, size_t length);

    // The capacity of a pipe (what the spooler hands the filter): a read from
    // a pipe returns no more, and each page of a larger buffer would only
    // cost one more page fault per job.
    static constexpr size_t kBufferSize = 64 * 1024;

private:
    ssize_t Fill();
    // Reads from the descriptor once it has data or its end, or fails with
    // ECANCELED once the cancel descriptor is readable.
    ssize_t ReadFd(void* buffer, size_t length);

    int fd_;
    int cancelFd_;
    std::vector<unsigned char> buffer_;
    size_t at_ = 0;   // next byte to hand out
    size_t end_ = 0;  // end of the bytes read
};
