/*
 * Queues page requests and carries them out in order on one thread. Submit appends to m_queue, Run
 * takes the front and Execute makes the pool calls, then notifies; without a running thread Submit
 * executes at once on the caller's. A page's buffer goes from TakeBuffer through PutPage to
 * ReturnBuffer, which frees a place for the next TakeBuffer. m_mutex guards the queue, the free
 * list and the counts, and must not be held around Execute, because ReturnBuffer locks it.
 */
#include "CPageWriter.h"

#include <algorithm>
#include <system_error>

namespace {
// Largest piece handed to the page pool at once.
constexpr uint64_t kPutPiece = 64ull << 20;
}  // namespace

// With a limit of 0 or less TakeBuffer would wait forever, so it is at least 1.
CPageWriter::CPageWriter(CDataPoolFile& pool, std::atomic<unsigned>& pageNum, std::function<void()> notify,
                         int maxInFlight)
    : m_pool(pool), m_pageNum(pageNum), m_notify(std::move(notify)), m_maxInFlight(std::max(1, maxInFlight))
{
}

CPageWriter::~CPageWriter()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // After a stop Run leaves only once the queue is empty, so requests already queued are
        // still carried out before the join.
        m_stop = true;
    }
    m_cv.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

bool CPageWriter::Start()
{
    try {
        m_thread = std::thread(&CPageWriter::Run, this);
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

ScanImageBuffer CPageWriter::TakeBuffer()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The wait counts on the writer thread giving buffers back, so it is skipped when there is
    // none.
    if (m_thread.joinable())
        m_cv.wait(lock, [this] { return m_inFlight < m_maxInFlight; });
    ++m_inFlight;
    if (m_free.empty())
        return ScanImageBuffer();
    ScanImageBuffer b = std::move(m_free.back());
    m_free.pop_back();
    return b;
}

void CPageWriter::ReturnBuffer(ScanImageBuffer buffer)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        --m_inFlight;
        if (buffer.data)
            m_free.push_back(std::move(buffer));
    }
    m_cv.notify_all();
}

void CPageWriter::StartPage()
{
    Submit(Request{Op::StartPage, ScanImageBuffer(), TagPageInfo{}, 0});
}

void CPageWriter::PutPage(ScanImageBuffer buffer, const TagPageInfo& info, uint64_t bytes)
{
    Submit(Request{Op::PutPage, std::move(buffer), info, bytes});
}

void CPageWriter::EndPage()
{
    Submit(Request{Op::EndPage, ScanImageBuffer(), TagPageInfo{}, 0});
}

void CPageWriter::EndJob()
{
    Submit(Request{Op::EndJob, ScanImageBuffer(), TagPageInfo{}, 0});
    if (m_thread.joinable())
        m_thread.join();
}

void CPageWriter::Flush()
{
    if (!m_thread.joinable())
        return;
    std::unique_lock<std::mutex> lock(m_mutex);
    // An empty queue is not enough: the last request may be taken but still running, which m_busy
    // shows.
    m_cv.wait(lock, [this] { return m_queue.empty() && !m_busy; });
}

void CPageWriter::Submit(Request request)
{
    if (!m_thread.joinable()) {
        Execute(request);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.push_back(std::move(request));
    }
    m_cv.notify_all();
}

void CPageWriter::Execute(Request& r)
{
    switch (r.op) {
    case Op::StartPage:
        m_pool.ResetPool();
        m_pageNum.fetch_add(1);
        break;
    case Op::PutPage: {
        m_pool.SetImageInfo(r.info);
        PutPieces(m_pool, r.buffer.data.get(), r.bytes, m_notify);
        ReturnBuffer(std::move(r.buffer));
        break;
    }
    case Op::EndPage:
        m_pool.EndData();
        break;
    case Op::EndJob:
        m_pool.EndJob();
        break;
    }
    m_notify();
}

void CPageWriter::Run()
{
    for (;;) {
        Request r;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_cv.wait(lock, [this] { return m_stop || !m_queue.empty(); });
            if (m_queue.empty())
                return;
            r = std::move(m_queue.front());
            m_queue.pop_front();
            // Set under the lock that removed the request, so Flush cannot see an empty queue and
            // an idle writer in between.
            m_busy = true;
        }
        const bool last = r.op == Op::EndJob;
        Execute(r);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_busy = false;
        }
        m_cv.notify_all();
        if (last)
            return;
    }
}

void CPageWriter::PutPieces(CDataPoolFile& pool, const unsigned char* data, uint64_t bytes,
                            const std::function<void()>& notify)
{
    uint64_t done = 0;
    while (done < bytes) {
        // 150 MiB go out as 64, 64 and 22 MiB; the limit also keeps n within unsigned.
        unsigned n = static_cast<unsigned>(std::min<uint64_t>(bytes - done, kPutPiece));
        unsigned count = 0;
        pool.Put(reinterpret_cast<char*>(const_cast<unsigned char*>(data + done)), n, &count);
        done += n;
        if (notify)
            notify();
    }
}
