// The front end's scan callback: its function and user value, set by the
// front end's thread at any time (a NULL function takes it back) and called
// on the scan thread. Both are kept together under one mutex, and every
// call takes them as one pair, so a callback taken back meanwhile is never
// called and never called with another callback's user value.
#pragma once

#include "ScanRecords.h"

#include <mutex>

class CScanCallback {
public:
    void Set(pScanCallBackFun fun, void* user);
    bool IsSet() const;
    // The function (for logging only).
    pScanCallBackFun Function() const;
    // Calls the callback when one is set; whether it was called. The
    // mutex is not held during the call: the callback may set another.
    bool Notify(EscanNotification event, unsigned int value = 0, void* data = nullptr) const;

private:
    mutable std::mutex m_mutex;
    pScanCallBackFun m_ScanCallBackFun = nullptr;
    void* m_pCallBackUser = nullptr;
};
