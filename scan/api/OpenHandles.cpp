#include "OpenHandles.h"

#include "IScanner.h"
#include "ScanLog.h"

#include <pthread.h>
#include <sys/types.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

namespace {

struct HandleState {
    pid_t opener = 0;      // the process that opened the handle
    bool closing = false;  // a thread is closing it (or the exit handler closed it)
    unsigned calls = 0;    // calls in progress on it
};

// Guards g_openHandles. The set and the condition variable are built at the
// first open and never destroyed: the exit handler and threads of the front
// end may use them up to the process's very end, and a forked child that
// exits must not destroy a condition variable on which threads of its
// parent waited at the fork (that would wait for them forever).
std::mutex g_handlesMutex;
std::map<IScanner*, HandleState>* g_openHandles = nullptr;
std::condition_variable* g_callEnded = nullptr;  // a call on a handle ended

// Nobody holds the mutex across a fork, so that a child finds it free.
void LockBeforeFork()
{
    g_handlesMutex.lock();
}

void UnlockAfterFork()
{
    g_handlesMutex.unlock();
}

// At a normal exit every handle this process opened and left open is
// closed: its job stopped, its threads joined, its files removed. The
// engines stay allocated (and in the set): a thread of the front end may
// still hold one. The library is never unloaded (it is linked "nodelete"),
// so this runs at the process's exit, not at dlclose. In a forked child
// nothing is done, not even a log line: the handles are its parent's, and
// another thread of the parent may have held the log's lock at the fork.
void CloseHandlesLeftOpen()
{
    const pid_t self = getpid();
    std::vector<IScanner*> left;
    {
        std::lock_guard<std::mutex> lock(g_handlesMutex);
        for (auto& entry : *g_openHandles) {
            if (entry.second.opener != self || entry.second.closing)
                continue;
            entry.second.closing = true;
            left.push_back(entry.first);
        }
    }
    for (IScanner* engine : left) {
        scani_debug_msg("lld: handle left open at exit, closed\n");
        try {
            engine->Close();
        } catch (...) {
        }
    }
}

}  // namespace

OpenHandles::Call::Call(DeviceHandle handle) : m_engine(nullptr)
{
    if (handle == nullptr)
        return;
    IScanner* engine = static_cast<IScanner*>(handle);
    std::lock_guard<std::mutex> lock(g_handlesMutex);
    if (g_openHandles == nullptr)
        return;
    auto it = g_openHandles->find(engine);
    if (it == g_openHandles->end() || it->second.closing)
        return;
    ++it->second.calls;
    m_engine = engine;
}

OpenHandles::Call::~Call()
{
    if (m_engine == nullptr)
        return;
    std::lock_guard<std::mutex> lock(g_handlesMutex);
    auto it = g_openHandles->find(m_engine);
    if (it != g_openHandles->end() && --it->second.calls == 0)
        g_callEnded->notify_all();
}

void OpenHandles::Add(IScanner* engine)
{
    std::lock_guard<std::mutex> lock(g_handlesMutex);
    if (g_openHandles == nullptr) {
        g_openHandles = new std::map<IScanner*, HandleState>();
        g_callEnded = new std::condition_variable();
        std::atexit(CloseHandlesLeftOpen);
        pthread_atfork(LockBeforeFork, UnlockAfterFork, UnlockAfterFork);
    }
    HandleState& state = (*g_openHandles)[engine];
    state = HandleState();
    state.opener = getpid();
}

IScanner* OpenHandles::BeginClose(DeviceHandle handle)
{
    if (handle == nullptr)
        return nullptr;
    IScanner* engine = static_cast<IScanner*>(handle);
    std::lock_guard<std::mutex> lock(g_handlesMutex);
    if (g_openHandles == nullptr)
        return nullptr;
    auto it = g_openHandles->find(engine);
    if (it == g_openHandles->end() || it->second.closing)
        return nullptr;
    it->second.closing = true;
    return engine;
}

void OpenHandles::CloseRefused(IScanner* engine)
{
    std::lock_guard<std::mutex> lock(g_handlesMutex);
    auto it = g_openHandles->find(engine);
    if (it != g_openHandles->end())
        it->second.closing = false;
}

void OpenHandles::Remove(IScanner* engine)
{
    std::unique_lock<std::mutex> lock(g_handlesMutex);
    auto it = g_openHandles->find(engine);
    if (it == g_openHandles->end())
        return;
    // Only the closing thread erases the entry: it stays valid meanwhile.
    g_callEnded->wait(lock, [&] { return it->second.calls == 0; });
    g_openHandles->erase(it);
}
