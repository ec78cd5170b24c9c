#include "TempFiles.h"

#include <cups/cups.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::mutex TempFiles::mutex_;
std::vector<std::string> TempFiles::names_;

int TempFiles::Create(std::string& name)
{
    char buffer[1024] = {};
    int fd = cupsTempFd(buffer, sizeof buffer);
    if (fd < 0)
        return -1;
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    fchmod(fd, 0600);
    name = buffer;
    std::lock_guard<std::mutex> lock(mutex_);
    names_.push_back(name);
    return fd;
}

int TempFiles::CreateAt(const std::string& path, std::string& name)
{
    for (int counter = 0; counter < 100; ++counter) {
        std::string candidate = counter == 0 ? path : path + std::to_string(counter);
        int fd = open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            name = candidate;
            std::lock_guard<std::mutex> lock(mutex_);
            names_.push_back(name);
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

void TempFiles::RemoveAll()
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& name : names_)
        unlink(name.c_str());
    names_.clear();
}

bool TempFiles::IsOwned(const std::string& name)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return std::find(names_.begin(), names_.end(), name) != names_.end();
}
