#include "CPoolEvent.h"

#include <chrono>

namespace {
// The generation of each event this thread saw at its last wait.
thread_local uint64_t t_seen[2] = {0, 0};
}  // namespace

void CPoolEvent::Notify()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_generation.fetch_add(1);
    }
    m_cv.notify_all();
}

void CPoolEvent::Wait(unsigned int ms)
{
    uint64_t& seen = t_seen[m_index];
    std::unique_lock<std::mutex> lock(m_mutex);
    const uint64_t now = m_generation.load();
    if (now != seen) {
        seen = now;
        return;
    }
    m_cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_generation.load() != seen; });
    seen = m_generation.load();
}

// The two events are built at their first use and never destroyed: engine
// threads may wait on them up to the process's very end, and a forked
// child that ends with exit() would wait forever in the destruction of a
// condition variable on which threads of its parent waited at the fork.
CPoolEvent& CPoolEvent::DeviceSide()
{
    static CPoolEvent* event = new CPoolEvent(0);
    return *event;
}

CPoolEvent& CPoolEvent::AppSide()
{
    static CPoolEvent* event = new CPoolEvent(1);
    return *event;
}

void CPoolEvent::WaitDeviceSide(unsigned int ms)
{
    DeviceSide().Wait(ms);
}

void CPoolEvent::WaitAppSide(unsigned int ms)
{
    AppSide().Wait(ms);
}

ScanClock CPoolEvent::DeviceSideClock(const ScanClock& engine)
{
    ScanClock c = engine;
    c.sleep = WaitDeviceSide;
    return c;
}

ScanClock CPoolEvent::AppSideClock(const ScanClock& engine)
{
    ScanClock c = engine;
    c.sleep = WaitAppSide;
    return c;
}
