#include "CJpegPageFile.h"

#include "ScanTempFile.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

CJpegPageFile::~CJpegPageFile()
{
    Remove();
}

bool CJpegPageFile::Create(const char* dir)
{
    Remove();
    m_fd = ScanTempFile::Create(dir, "ScanDataAdj_", &m_counter, ".jpg", m_path);
    if (m_fd < 0)
        m_path.clear();
    return m_fd >= 0;
}

bool CJpegPageFile::Append(const unsigned char* data, uint64_t length)
{
    if (m_fd < 0)
        return false;
    while (length > 0) {
        ssize_t n = write(m_fd, data, static_cast<size_t>(std::min<uint64_t>(length, 1u << 30)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        length -= static_cast<uint64_t>(n);
    }
    return true;
}

void CJpegPageFile::Close()
{
    if (m_fd >= 0) {
        close(m_fd);
        m_fd = -1;
    }
}

void CJpegPageFile::Remove()
{
    Close();
    if (!m_path.empty()) {
        unlink(m_path.c_str());
        m_path.clear();
    }
}
