/*
 * Keeps one callback and its user pointer as a pair under a mutex and calls it on Notify.
 */
#include "CScanCallback.h"

void CScanCallback::Set(pScanCallBackFun fun, void* user)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ScanCallBackFun = fun;
    m_pCallBackUser = user;
}

bool CScanCallback::IsSet() const
{
    return Function() != nullptr;
}

pScanCallBackFun CScanCallback::Function() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ScanCallBackFun;
}

bool CScanCallback::Notify(EscanNotification event, unsigned int value, void* data) const
{
    pScanCallBackFun fun;
    void* user;
    {
        // The pair is copied and the lock released before the call, so the callback may itself
        // call Set or IsSet.
        std::lock_guard<std::mutex> lock(m_mutex);
        fun = m_ScanCallBackFun;
        user = m_pCallBackUser;
    }
    if (fun == nullptr)
        return false;
    fun(user, event, value, data);
    return true;
}
