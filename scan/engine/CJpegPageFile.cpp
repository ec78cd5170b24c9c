/*
 * Manages one temporary file at a time through a descriptor and a path. Creating a file first
 * removes the one before. Closing drops only the descriptor; the path stays, so a decoder can open
 * the file by name until Remove or the destructor unlinks it.
 */
#include "CJpegPageFile.h"

#include "ScanTempFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

CJpegPageFile::~CJpegPageFile()
{
    Remove();
}

bool CJpegPageFile::Create(const char* dir)
{
    return Create(dir, "ScanDataAdj_", &m_counter, ".jpg");
}

bool CJpegPageFile::Create(const char* dir, const char* prefix, int* counter, const char* suffix)
{
    Remove();
    m_fd = ScanTempFile::Create(dir, prefix, counter, suffix, m_path);
    if (m_fd < 0)
        m_path.clear();
    return m_fd >= 0;
}

bool CJpegPageFile::Append(const unsigned char* data, uint64_t length)
{
    if (m_fd < 0)
        return false;
    while (length > 0) {
        // One call asks for at most 1 GiB and may write less; data and length advance by what was
        // taken, so 3 GiB needs at least three rounds.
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

uint64_t CJpegPageFile::ReadAt(unsigned char* data, uint64_t length, uint64_t offset) const
{
    uint64_t done = 0;
    while (m_fd >= 0 && done < length) {
        // pread leaves the file offset alone, so reading back does not change where the next
        // Append writes.
        ssize_t n = pread(m_fd, data + done, static_cast<size_t>(std::min<uint64_t>(length - done, 1u << 30)),
                          static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<uint64_t>(n);
    }
    return done;
}

uint64_t CJpegPageFile::Size() const
{
    struct stat st;
    if (m_fd < 0 || fstat(m_fd, &st) != 0)
        return 0;
    return static_cast<uint64_t>(st.st_size);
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
