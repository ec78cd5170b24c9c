/*
 * Keeps a process-wide register of temporary files and one lazily made directory, and deletes them
 * all on request. The creating calls add each name to the register, and the final removal unlinks
 * those names before it empties the directory tree. One mutex guards the register and the
 * directory name. After a removal both are blank, so the next creation starts with a new
 * directory.
 */
#include "TempFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::mutex TempFiles::mutex_;
std::vector<std::string> TempFiles::names_;
std::string TempFiles::privateDir_;

namespace {

// Deepest directory level removed; converters make flat directories.
const int kMaxDepth = 16;

// Removes everything inside the directory open at dirFd (closed here),
// without following symbolic links.
void EmptyDirectory(int dirFd, int depth)
{
    DIR* dir = fdopendir(dirFd);
    if (dir == nullptr) {
        close(dirFd);
        return;
    }
    // The names are collected before anything is deleted, because changing a directory while
    // reading it can make entries come up twice or not at all.
    std::vector<std::string> names;
    while (struct dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    for (const std::string& name : names) {
        // EISDIR is how Linux refuses to unlink a directory, so only those go on to the descent;
        // other failures leave the entry in place.
        if (unlinkat(dirfd(dir), name.c_str(), 0) == 0 || errno != EISDIR)
            continue;
        if (depth < kMaxDepth) {
            int sub = openat(dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0)
                EmptyDirectory(sub, depth + 1);
        }
        unlinkat(dirfd(dir), name.c_str(), AT_REMOVEDIR);
    }
    // This also closes dirFd, which fdopendir took over.
    closedir(dir);
}

void RemoveTree(const std::string& path)
{
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0)
        EmptyDirectory(fd, 0);
    rmdir(path.c_str());
}

}  // namespace

// The caller must hold mutex_. It is not recursive, so Create has to call this and not PrivateDir,
// which would lock it a second time.
std::string TempFiles::PrivateDirLocked()
{
    if (!privateDir_.empty())
        return privateDir_;
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/pstoZarnel-XXXXXX";
    // mkdtemp replaces the X's in the string itself. On failure nothing is stored, so a later call
    // tries again.
    if (mkdtemp(&pattern[0]) == nullptr)
        return std::string();
    privateDir_ = pattern;
    return privateDir_;
}

std::string TempFiles::PrivateDir()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return PrivateDirLocked();
}

int TempFiles::Create(std::string& name)
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::string dir = PrivateDirLocked();
    if (dir.empty())
        return -1;
    std::string path = dir + "/jobXXXXXX";
    int fd = mkostemp(&path[0], O_CLOEXEC);
    if (fd < 0)
        return -1;
    fchmod(fd, 0600);
    name = path;
    names_.push_back(name);
    return fd;
}

int TempFiles::CreateAt(const std::string& path, std::string& name)
{
    for (int counter = 0; counter < 100; ++counter) {
        // The names tried are path, path1, path2 and so on up to path99. Only a name already taken
        // leads to the next one.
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
    // Files from CreateAt may lie outside the private directory, so removing the tree alone would
    // miss them.
    for (const std::string& name : names_)
        unlink(name.c_str());
    names_.clear();
    if (!privateDir_.empty())
        RemoveTree(privateDir_);
    privateDir_.clear();
}

bool TempFiles::IsOwned(const std::string& name)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return std::find(names_.begin(), names_.end(), name) != names_.end();
}
