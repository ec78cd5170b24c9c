/*
 * Gives a test a directory of its own and the file helpers to fill, read, list and remove it. The
 * constructor creates the directory and keeps its path, WriteFile puts files below that path, and
 * the destructor removes the whole tree. Creating and writing throw on failure, while reading and
 * listing give an empty result for what cannot be opened.
 */
#include "TempDir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

TempDir::TempDir(const std::string& prefix)
{
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/zrl-" + prefix + "-XXXXXX";
    // mkdtemp replaces the six X in place, so it needs a writable, null-terminated copy.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr)
        throw std::runtime_error("cannot create a temporary directory from " + pattern);
    m_path = buf.data();
}

TempDir::~TempDir()
{
    RemoveTree(m_path);
}

std::string TempDir::WriteFile(const std::string& name, const std::string& content) const
{
    const std::string p = *this / name;
    // An existing file is emptied first, but a symbolic link under that name makes the open fail
    // instead of writing to its target.
    int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        throw std::runtime_error("cannot write " + p);
    size_t done = 0;
    while (done < content.size()) {
        // write may take only part of the bytes, so the loop goes on from done; an interrupted
        // call is simply repeated.
        ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            close(fd);
            throw std::runtime_error("short write to " + p);
        }
        done += static_cast<size_t>(n);
    }
    close(fd);
    return p;
}

std::string TempDir::ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

namespace {

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*)
{
    // An entry already gone counts as removed; a non-zero result would end the walk and leave the
    // rest in place.
    return remove(path) == 0 || errno == ENOENT ? 0 : -1;
}

}  // namespace

bool TempDir::RemoveTree(const std::string& path)
{
    if (path.empty())
        return false;
    // FTW_DEPTH visits a directory after its contents, as remove fails on one that is not empty.
    // FTW_PHYS keeps the walk from following links out of the tree.
    nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    struct stat st;
    // The result is whether the path is gone, so a path that never existed gives true as well.
    return lstat(path.c_str(), &st) != 0;
}

std::vector<std::string> TempDir::Entries(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (struct dirent* e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

std::vector<std::string> TempDir::Tree(const std::string& dir, bool filesOnly)
{
    std::vector<std::string> paths;
    for (const std::string& name : Entries(dir)) {
        const std::string path = dir + "/" + name;
        struct stat st;
        // An entry that vanished since the listing is skipped. lstat does not follow links, so a
        // link to a directory is not descended into and cannot cause a loop.
        if (lstat(path.c_str(), &st) != 0)
            continue;
        if (!filesOnly || S_ISREG(st.st_mode))
            paths.push_back(path);
        // Directories are entered even when filesOnly keeps them out of the list; otherwise a
        // directory comes before its contents.
        if (S_ISDIR(st.st_mode)) {
            std::vector<std::string> inner = Tree(path, filesOnly);
            paths.insert(paths.end(), inner.begin(), inner.end());
        }
    }
    return paths;
}
