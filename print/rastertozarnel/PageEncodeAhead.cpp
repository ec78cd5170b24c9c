#include "PageEncodeAhead.h"

#include "JbigCompression.h"
#include "PaperTables.h"
#include "ZarnelEncoder.h"

#include <csignal>
#include <cstdio>
#include <new>
#include <pthread.h>
#include <system_error>

PageEncodeAhead* PageEncodeAhead::active_ = nullptr;

PageEncodeAhead::~PageEncodeAhead()
{
    Abandon();
}

bool PageEncodeAhead::Start(const GDI_SEND_PAGE_PARAM& send, int platform, uint32_t ringLines)
{
    if ((platform != PLATFORM_M && platform != PLATFORM_C) || active_ != nullptr || worker_.joinable() ||
        send.sendImgBuf == nullptr || send.whlImgW == 0 || send.whlImgH == 0 || send.whlImgW % 8 != 0 || ringLines == 1)
        return false;
    // The stripe height of the dialect's page stream.
    const uint64_t l0 = platform == PLATFORM_C ? send.rasImgH : kStripeLines;
    if (l0 == 0 || l0 > 0xFFFFFFFFu)
        return false;
    platform_ = platform;
    l0_ = static_cast<uint32_t>(l0);
    ring_ = ringLines;
    send_ = send;
    published_ = 0;
    stop_ = false;
    released_ = 0;
    finished_ = false;
    roomWanted_ = 0;
    data_.clear();
    ok_ = false;
    // The worker blocks every signal: the keep-alive and the cancel stay
    // with the page loop.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    try {
        worker_ = std::thread(&PageEncodeAhead::Work, this);
    } catch (const std::system_error&) {
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (!worker_.joinable())
        return false;
    active_ = this;
    return true;
}

void PageEncodeAhead::Publish(uint32_t lines)
{
    {
        std::lock_guard<std::mutex> lock(linesMutex_);
        if (lines <= published_)
            return;
        published_ = lines;
    }
    linesChanged_.notify_one();
}

void PageEncodeAhead::WaitForRoom(uint32_t lines)
{
    if (ring_ == 0 || lines <= ring_)
        return;
    std::unique_lock<std::mutex> lock(linesMutex_);
    // Woken once, when the coder has released enough lines (not for every
    // line it codes).
    roomWanted_ = lines - ring_;
    roomChanged_.wait(lock, [&] { return finished_ || roomWanted_ <= released_; });
    roomWanted_ = 0;
}

void PageEncodeAhead::Join()
{
    if (worker_.joinable())
        worker_.join();
    if (active_ == this)
        active_ = nullptr;
}

void PageEncodeAhead::Abandon()
{
    {
        std::lock_guard<std::mutex> lock(linesMutex_);
        stop_ = true;
    }
    linesChanged_.notify_one();
    Join();
    data_.clear();
    ok_ = false;
}

int PageEncodeAhead::Gate(uint32_t lines, void* self)
{
    auto* p = static_cast<PageEncodeAhead*>(self);
    std::unique_lock<std::mutex> lock(p->linesMutex_);
    // Line lines - 1 is coded next, against the line above it.
    if (p->ring_ != 0 && lines >= 2 && lines - 2 > p->released_) {
        p->released_ = lines - 2;
        if (p->roomWanted_ != 0 && p->roomWanted_ <= p->released_)
            p->roomChanged_.notify_one();
    }
    p->linesChanged_.wait(lock, [&] { return p->stop_ || p->published_ >= lines; });
    return p->stop_ ? 0 : 1;
}

void PageEncodeAhead::Work()
{
    JbigCollector collector;
    collector.data = &data_;
    // Room for the page's data without growing (and copying) the buffer
    // again and again; pages not written are not touched.
    try {
        data_.reserve(static_cast<size_t>(send_.whlImgW / 8) * send_.whlImgH + ZarnelEncoder::kBlockSize);
    } catch (const std::bad_alloc&) {
    }
    const unsigned char ok = zarnel_compress_ring(send_.whlImgW, send_.whlImgH, l0_, send_.sendImgBuf, ring_,
                                                  &collector, jbig_data_out, &PageEncodeAhead::Gate, this);
    {
        std::lock_guard<std::mutex> lock(linesMutex_);
        finished_ = true;
    }
    roomChanged_.notify_one();
    ok_ = ok != 0 && !collector.failed;
    if (!ok_) {
        bool stopped;
        {
            std::lock_guard<std::mutex> lock(linesMutex_);
            stopped = stop_;
        }
        if (!stopped)
            std::fputs("one band data compress fail\n", stderr);
        data_.clear();
    }
}

bool PageEncodeAhead::Take(const GDI_SEND_PAGE_PARAM& send, int platform, std::vector<unsigned char>* data, bool* ok)
{
    PageEncodeAhead* p = active_;
    if (p == nullptr)
        return false;
    bool complete;
    {
        std::lock_guard<std::mutex> lock(p->linesMutex_);
        complete = p->published_ >= p->send_.whlImgH;
    }
    const bool same = platform == p->platform_ && send.sendImgBuf == p->send_.sendImgBuf &&
                      send.whlImgW == p->send_.whlImgW && send.whlImgH == p->send_.whlImgH &&
                      send.rasImgH == p->send_.rasImgH;
    if (p->ring_ != 0 && send.sendImgBuf == p->send_.sendImgBuf && (!same || !complete)) {
        // The buffer holds only the last lines of the page: it cannot be
        // coded again.
        p->Abandon();
        std::fputs("one band data compress fail\n", stderr);
        data->clear();
        *ok = false;
        return true;
    }
    if (!same || !complete) {
        p->Abandon();
        return false;
    }
    p->Join();
    *ok = p->ok_;
    data->swap(p->data_);
    p->data_.clear();
    p->ok_ = false;
    return true;
}
