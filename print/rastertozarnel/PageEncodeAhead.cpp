#include "PageEncodeAhead.h"

#include "JbigCompression.h"
#include "PaperTables.h"
#include "ZarnelEncoder.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <new>
#include <pthread.h>
#include <system_error>

PageEncodeAhead* PageEncodeAhead::active_ = nullptr;
PageEncodeAhead::BandCoder PageEncodeAhead::bandCoder = &JBIGCompress;

PageEncodeAhead::~PageEncodeAhead()
{
    Abandon();
}

bool PageEncodeAhead::Start(const GDI_SEND_PAGE_PARAM& send, int platform, uint32_t ringLines)
{
    if ((platform != PLATFORM_M && platform != PLATFORM_C && platform != PLATFORM_Z) || active_ != nullptr ||
        !workers_.empty() || send.sendImgBuf == nullptr || send.whlImgW == 0 || send.whlImgH == 0 ||
        send.whlImgW % 8 != 0 || ringLines == 1 || (platform == PLATFORM_Z && ringLines % kStripeLines != 0))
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
    unsigned workers = 1;
    const uint32_t bands = (send.whlImgH + kStripeLines - 1) / kStripeLines;
    nextBand_ = 0;
    firstUncoded_ = 0;
    bandFailed_ = false;
    try {
        if (platform == PLATFORM_Z) {
            bands_.assign(bands, Band());
            workers = std::min({kMaxBandWorkers, std::max(1u, std::thread::hardware_concurrency()), bands});
        }
        workers_.reserve(workers);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // The workers block every signal: the keep-alive and the cancel stay
    // with the page loop. running_ is set before any of them can end.
    running_ = workers;
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    try {
        for (unsigned t = 0; t < workers; ++t)
            workers_.emplace_back(platform == PLATFORM_Z ? &PageEncodeAhead::WorkBands : &PageEncodeAhead::Work, this);
    } catch (const std::system_error&) {
        // Fewer workers: the ones started code every band.
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (workers_.size() < workers) {
        std::lock_guard<std::mutex> lock(linesMutex_);
        running_ -= workers - static_cast<unsigned>(workers_.size());
    }
    if (workers_.empty())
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
        // Band workers wait for whole bands: they are woken when one is
        // complete, not for every part of one.
        const bool band =
            platform_ != PLATFORM_Z || lines / kStripeLines != published_ / kStripeLines || lines >= send_.whlImgH;
        published_ = lines;
        if (!band)
            return;
    }
    linesChanged_.notify_all();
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
    for (auto& t : workers_)
        t.join();
    workers_.clear();
    if (active_ == this)
        active_ = nullptr;
}

void PageEncodeAhead::Abandon()
{
    {
        std::lock_guard<std::mutex> lock(linesMutex_);
        stop_ = true;
    }
    linesChanged_.notify_all();
    Join();
    data_.clear();
    bands_.clear();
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
        running_ = 0;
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

void PageEncodeAhead::WorkBands()
{
    const uint32_t L = kStripeLines;
    const uint32_t height = send_.whlImgH;
    const uint32_t bands = static_cast<uint32_t>(bands_.size());
    const size_t bpl = send_.whlImgW / 8;
    std::unique_lock<std::mutex> lock(linesMutex_);
    // Bands are taken in page order, each once all its lines are final;
    // a failed band stops every worker.
    while (!stop_ && !bandFailed_ && nextBand_ < bands) {
        const uint32_t i = nextBand_++;
        const uint32_t first = i * L;
        const uint32_t lines = std::min(L, height - first);
        linesChanged_.wait(lock, [&] { return stop_ || bandFailed_ || published_ >= first + lines; });
        if (stop_ || bandFailed_)
            break;
        lock.unlock();
        JBIG_BIH band;
        band.ParamImgWidth = send_.whlImgW;
        band.ParamImgHeight = band.ParamL0 = lines;
        std::vector<unsigned char> coded;
        bool ok = false;
        try {
            // Room for as much data as the band has bytes, so that the data
            // is not copied again and again as it grows; pages not written
            // are not touched.
            coded.reserve(bpl * L);
            ok = bandCoder(band, send_.sendImgBuf + (ring_ != 0 ? first % ring_ : first) * bpl, &coded) == 1;
        } catch (const std::bad_alloc&) {
            std::fputs("one band data compress fail\n", stderr);
            ok = false;
        }
        lock.lock();
        if (!ok) {
            bandFailed_ = true;
            linesChanged_.notify_all();
            break;
        }
        bands_[i].data.swap(coded);
        bands_[i].coded = true;
        while (firstUncoded_ < bands && bands_[firstUncoded_].coded)
            ++firstUncoded_;
        // The slots of the bands below the first one not coded may be
        // written again.
        const uint32_t released = std::min(height, firstUncoded_ * L);
        if (released > released_) {
            released_ = released;
            if (roomWanted_ != 0 && roomWanted_ <= released_)
                roomChanged_.notify_one();
        }
    }
    // The page loop may write into the ring once no worker reads it.
    if (--running_ == 0) {
        finished_ = true;
        roomChanged_.notify_one();
    }
}

PageEncodeAhead* PageEncodeAhead::Finished(const GDI_SEND_PAGE_PARAM& send, int platform, bool* failed)
{
    *failed = false;
    PageEncodeAhead* p = active_;
    if (p == nullptr)
        return nullptr;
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
        *failed = true;
        return nullptr;
    }
    if (!same || !complete) {
        p->Abandon();
        return nullptr;
    }
    p->Join();
    return p;
}

bool PageEncodeAhead::Take(const GDI_SEND_PAGE_PARAM& send, int platform, std::vector<unsigned char>* data, bool* ok)
{
    bool failed = false;
    PageEncodeAhead* p = Finished(send, platform, &failed);
    if (p == nullptr) {
        if (failed) {
            data->clear();
            *ok = false;
        }
        return failed;
    }
    *ok = p->ok_;
    data->swap(p->data_);
    p->data_.clear();
    p->ok_ = false;
    return true;
}

bool PageEncodeAhead::TakeBands(const GDI_SEND_PAGE_PARAM& send, std::vector<std::vector<unsigned char>>* bands,
                                bool* ok)
{
    bool failed = false;
    PageEncodeAhead* p = Finished(send, PLATFORM_Z, &failed);
    bands->clear();
    if (p == nullptr) {
        *ok = false;
        return failed;
    }
    // Every band coded (the workers stop at the first failure).
    *ok = !p->bandFailed_ && p->firstUncoded_ == p->bands_.size();
    if (*ok) {
        bands->resize(p->bands_.size());
        for (size_t i = 0; i < bands->size(); ++i)
            (*bands)[i].swap(p->bands_[i].data);
    }
    p->bands_.clear();
    return true;
}
