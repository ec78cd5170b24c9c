// Writes the data-adjust thread's finished pages into the application-side
// page pool on a thread of its own, so that the next page is decoded while
// the previous one is being stored. It is the pool's only writer while it
// runs; requests are carried out in the order they were made. At most two
// page buffers are in flight (one being written, one being filled) unless
// the owner allows more.
#pragma once

#include "CDataPoolFile.h"
#include "ScanImageBuffer.h"
#include "TagPageInfo.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class CPageWriter {
public:
    // pageNum is counted up when a page starts in the pool; notify runs
    // after each change of the pool. maxInFlight: the buffers handed out or
    // queued at most (TakeBuffer waits while there are that many).
    CPageWriter(CDataPoolFile& pool, std::atomic<unsigned>& pageNum, std::function<void()> notify, int maxInFlight = 2);
    ~CPageWriter();
    CPageWriter(const CPageWriter&) = delete;
    CPageWriter& operator=(const CPageWriter&) = delete;

    // Starts the thread; false when it cannot be created (the requests are
    // then carried out at once on the caller's thread).
    bool Start();
    // A buffer for the next page (its memory may be reused from an earlier
    // page); waits while maxInFlight buffers are in flight.
    ScanImageBuffer TakeBuffer();
    // Gives back a buffer that carries no page.
    void ReturnBuffer(ScanImageBuffer buffer);

    void StartPage();
    // The page's description and its bytes (the first bytes of buffer).
    void PutPage(ScanImageBuffer buffer, const TagPageInfo& info, uint64_t bytes);
    void EndPage();
    // Ends the job in the pool and waits until every request is done.
    void EndJob();
    // Waits until every request made so far is done (the pages handed on
    // are in the pool).
    void Flush();
    // Puts bytes into a pool in pieces, notifying after each. A failed write
    // is recorded by the pool itself (its readers see 13).
    static void PutPieces(CDataPoolFile& pool, const unsigned char* data, uint64_t bytes,
                          const std::function<void()>& notify);

private:
    enum class Op { StartPage, PutPage, EndPage, EndJob };
    struct Request {
        Op op;
        ScanImageBuffer buffer;
        TagPageInfo info;
        uint64_t bytes;
    };

    void Submit(Request request);
    void Execute(Request& request);
    void Run();

    CDataPoolFile& m_pool;
    std::atomic<unsigned>& m_pageNum;
    std::function<void()> m_notify;

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Request> m_queue;
    std::vector<ScanImageBuffer> m_free;
    const int m_maxInFlight;
    int m_inFlight = 0;   // buffers handed out or queued
    bool m_busy = false;  // a request is being carried out
    bool m_stop = false;
    std::thread m_thread;
};
