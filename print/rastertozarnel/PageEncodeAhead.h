// Codes the bit page of the C or M dialect on a worker thread while the page
// loop is still reading and screening it. These dialects code the page as
// one T.82 stream, so it cannot be cut into bands; instead the worker codes
// each line as soon as the page loop declares it final, and the page loop's
// later CompressPage takes the finished stream. The bytes are those of
// coding the finished page in one call.
#pragma once

#include "GdiParams.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

class PageEncodeAhead {
public:
    // Lines of the M dialect's stripes.
    static constexpr uint32_t kStripeLines = 256;

    PageEncodeAhead() = default;
    ~PageEncodeAhead();  // Abandon()
    PageEncodeAhead(const PageEncodeAhead&) = delete;
    PageEncodeAhead& operator=(const PageEncodeAhead&) = delete;

    // Starts coding the page of send (whlImgH lines of whlImgW / 8 bytes at
    // sendImgBuf; stripes of rasImgH lines on PLATFORM_C, kStripeLines on
    // PLATFORM_M) and makes it the page CompressPage takes. Only for
    // PLATFORM_C and PLATFORM_M, a width that is a multiple of 8 and no other
    // page coded ahead. False (nothing started) otherwise or when no thread can be
    // started; the page is then coded by CompressPage as usual. The buffer
    // must stay in place until Take or Abandon.
    //   ringLines: 0 when the buffer holds the whole page; otherwise it
    //   holds ringLines lines (at least 2), line y at (y % ringLines), and
    //   the page loop calls WaitForRoom before it refills a line's slot. A
    //   page coded in a ring is never coded again from its buffer: Take
    //   fails it when it was not finished.
    bool Start(const GDI_SEND_PAGE_PARAM& send, int platform, uint32_t ringLines = 0);
    // Declares the first lines lines of the page final.
    void Publish(uint32_t lines);
    // Ring pages: waits until the lines below `lines` may be written, that
    // is until the coder no longer needs the lines lines - ringLines and
    // below (at once when the coder has stopped).
    void WaitForRoom(uint32_t lines);
    // Stops the worker and drops its result (nothing is then taken).
    void Abandon();

    // For CompressPage: when the page of send is being coded ahead (same
    // buffer and size, every line published), waits for the worker, moves
    // the stripe data into *data (empty on failure), sets *ok and returns
    // true. False when no page is coded ahead for send; a page coded ahead
    // for another buffer or not fully published is then abandoned.
    static bool Take(const GDI_SEND_PAGE_PARAM& send, int platform, std::vector<unsigned char>* data, bool* ok);

private:
    static int Gate(uint32_t lines, void* self);
    void Work();
    void Join();

    // The page coded ahead; used by the page loop's thread only.
    static PageEncodeAhead* active_;

    GDI_SEND_PAGE_PARAM send_;
    int platform_ = 0;
    uint32_t l0_ = kStripeLines;
    uint32_t ring_ = 0;
    std::thread worker_;
    std::mutex linesMutex_;  // guards published_, stop_, released_, finished_ and roomWanted_
    std::condition_variable linesChanged_;
    std::condition_variable roomChanged_;
    uint32_t published_ = 0;
    bool stop_ = false;
    uint32_t released_ = 0;    // lines below this one are no longer read by the coder
    bool finished_ = false;    // the coder returned
    uint32_t roomWanted_ = 0;  // the page loop waits until released_ reaches this (0: not waiting)
    // Written by the worker, read after it is joined.
    std::vector<unsigned char> data_;
    bool ok_ = false;
};
