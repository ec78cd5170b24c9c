// Wake-ups for the threads that poll the page pools. A waiting thread
// sleeps at most the poll interval, but returns as soon as the other side
// reports progress on the pool (data put, page ended, job ended, cancel).
// A notification that comes between a thread's check and its wait is not
// lost: a thread's wait returns at once when a notification arrived since
// its previous wait on the same event.
//
// There are two process-wide events, one per pool side; a wake-up meant
// for another engine only costs one extra check.
#pragma once

#include "ScanUtil.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class CPoolEvent {
public:
    void Notify();
    void Wait(unsigned int ms);

    // The events of the device-side pools (written by the scan threads) and
    // of the application-side pools (written by the data-adjust threads).
    static CPoolEvent& DeviceSide();
    static CPoolEvent& AppSide();
    // Sleep functions that wait on the device-side or application-side
    // event.
    static void WaitDeviceSide(unsigned int ms);
    static void WaitAppSide(unsigned int ms);
    // An engine's clock for its pools: the sleep waits on the pool side's
    // event, the rest is the engine's clock.
    static ScanClock DeviceSideClock(const ScanClock& engine);
    static ScanClock AppSideClock(const ScanClock& engine);

private:
    explicit CPoolEvent(int index) : m_index(index) {}

    const int m_index;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::atomic<uint64_t> m_generation{0};
};
