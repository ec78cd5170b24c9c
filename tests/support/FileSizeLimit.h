// Limits the size of the files this process writes, standing in for a full
// disk: a write past the limit fails (EFBIG) instead of raising SIGXFSZ.
// The earlier limit and the earlier handling of SIGXFSZ come back when the
// object goes away.
#pragma once

#include <sys/resource.h>

#include <cstdint>

class FileSizeLimit {
public:
    explicit FileSizeLimit(uint64_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    // The limit is in force.
    bool Active() const { return m_active; }

private:
    struct rlimit m_old {};
    bool m_haveOld = false;
    bool m_active = false;
    void (*m_oldHandler)(int) = nullptr;
};
