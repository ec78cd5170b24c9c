// The raster stream's reader for libcups. libcups asks for uncompressed
// raster one line at a time; read from the descriptor as asked, that is one
// system call per line (7000 for an A4 page at 600 dpi). This reader fills a
// large buffer from the descriptor and serves libcups's requests from it.
//
// A cancel ends a wait for input at once: the reader waits for the stream
// and for a cancel descriptor together (the read end of a pipe the SIGTERM
// handler writes to), so that a job whose input stays open and silent still
// ends. The reader also tells a stream that ends inside a page header from
// one that ends cleanly after a page.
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

    // Call before each page header read (the first page's included);
    // HeaderEndedEarly then says whether a header read that failed was cut:
    // the stream ended inside the header, or a read failed (not by a
    // cancel). A header read at a clean end of the stream asks for a whole
    // header, as the first page's did, and gets nothing. When the stream
    // ends inside a header, the read got part of it, or libcups held some of
    // its bytes in its own buffer already (compressed streams) and asked for
    // the rest or for a refill of that buffer. A read that asks for nothing
    // had a whole header in that buffer.
    void StartHeader();
    bool HeaderEndedEarly() const;
    // Whether such a failed header read got a whole header: libcups refused
    // it (its sizes make no page).
    bool HeaderRefused() const;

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
    // Since StartHeader: the size of the first request and the bytes handed
    // out; -1 when there was no header read yet.
    long headerAsk_ = -1;
    size_t headerGot_ = 0;
    long headerSize_ = 0;      // the first request of the first header read
    bool readFailed_ = false;  // a read failed since StartHeader
};
