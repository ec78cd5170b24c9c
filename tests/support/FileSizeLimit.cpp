/*
 * Lowers only the soft RLIMIT_FSIZE, which the destructor can raise again without privilege;
 * SIGXFSZ is ignored first, so no write raises it in between.
 */
#include "FileSizeLimit.h"

#include <csignal>

FileSizeLimit::FileSizeLimit(uint64_t bytes)
{
    m_oldHandler = signal(SIGXFSZ, SIG_IGN);
    m_haveOld = getrlimit(RLIMIT_FSIZE, &m_old) == 0;
    if (!m_haveOld)
        return;
    struct rlimit limit = m_old;
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    m_active = setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

FileSizeLimit::~FileSizeLimit()
{
    if (m_haveOld)
        setrlimit(RLIMIT_FSIZE, &m_old);
    signal(SIGXFSZ, m_oldHandler);
}
