// Codes the bit page on worker threads while the page loop is still reading
// and screening it; the page loop's later CompressPage takes the result. The
// C and M dialects code the page as one T.82 stream, so it cannot be cut into
// bands: one worker codes each line as soon as the page loop declares it
// final. The Z dialect codes independent bands of 256 lines: a few workers
// each take the next band as soon as all its lines are final. The bytes are
// those of coding the finished page in one call.
#pragma once

#include "GdiParams.h"
#include "JbigCompression.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

class PageEncodeAhead {
public:
    // Lines of the M dialect's stripes and of the Z dialect's bands.
    static constexpr uint32_t kStripeLines = 256;
    // Most threads coding the bands of one Z page.
    static constexpr unsigned kMaxBandWorkers = 4;

    // Codes one band of the Z dialect (JBIGCompress); tests put in one that
    // fails.
    using BandCoder = int (*)(JBIG_BIH band, const unsigned char* bits, std::vector<unsigned char>* out);
    static BandCoder bandCoder;

    PageEncodeAhead() = default;
    ~PageEncodeAhead();  // Abandon()
    PageEncodeAhead(const PageEncodeAhead&) = delete;
    PageEncodeAhead& operator=(const PageEncodeAhead&) = delete;

    // Starts coding the page of send (whlImgH lines of whlImgW / 8 bytes at
    // sendImgBuf; stripes of rasImgH lines on PLATFORM_C, kStripeLines on
    // PLATFORM_M, bands of kStripeLines on PLATFORM_Z) and makes it the page
    // CompressPage takes. Only for a width that is a multiple of 8 and no
    // other page coded ahead. False (nothing started) otherwise or when no thread can be
    // started; the page is then coded by CompressPage as usual. The buffer
    // must stay in place until Take or Abandon.
    //   ringLines: 0 when the buffer holds the whole page; otherwise it
    //   holds ringLines lines (at least 2), line y at (y % ringLines), and
    //   the page loop calls WaitForRoom before it refills a line's slot. A
    //   page coded in a ring is never coded again from its buffer: Take
    //   fails it when it was not finished. On PLATFORM_Z ringLines is a
    //   multiple of kStripeLines, so that no band wraps round the ring.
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
    // The same for the Z dialect: moves the T.82 data of each band, in page
    // order, into *bands (empty on failure).
    static bool TakeBands(const GDI_SEND_PAGE_PARAM& send, std::vector<std::vector<unsigned char>>* bands, bool* ok);

private:
    static int Gate(uint32_t lines, void* self);
    // The page coded ahead for send, when it is finished and may be taken;
    // nullptr when there is none or it was abandoned (*failed: the page
    // cannot be coded again either).
    static PageEncodeAhead* Finished(const GDI_SEND_PAGE_PARAM& send, int platform, bool* failed);
    void Work();
    void WorkBands();
    void Join();

    // The page coded ahead; used by the page loop's thread only.
    static PageEncodeAhead* active_;

    GDI_SEND_PAGE_PARAM send_;
    int platform_ = 0;
    uint32_t l0_ = kStripeLines;
    uint32_t ring_ = 0;
    std::vector<std::thread> workers_;
    std::mutex linesMutex_;  // guards published_, stop_, released_, finished_, roomWanted_ and the band fields
    std::condition_variable linesChanged_;
    std::condition_variable roomChanged_;
    uint32_t published_ = 0;
    bool stop_ = false;
    uint32_t released_ = 0;    // lines below this one are no longer read by the coder
    bool finished_ = false;    // every coder returned
    uint32_t roomWanted_ = 0;  // the page loop waits until released_ reaches this (0: not waiting)
    // Bands of the Z dialect: the next one to take, the first not yet coded,
    // the workers still running, and whether a band failed.
    uint32_t nextBand_ = 0;
    uint32_t firstUncoded_ = 0;
    unsigned running_ = 0;
    bool bandFailed_ = false;
    struct Band {
        std::vector<unsigned char> data;
        bool coded = false;
    };
    // Written by the workers, read after they are joined (band i is written
    // once, by the worker that coded it, under linesMutex_).
    std::vector<unsigned char> data_;
    std::vector<Band> bands_;
    bool ok_ = false;
};
