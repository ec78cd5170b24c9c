/*
 * Gives lookups in the queue's PPD through a process-wide cache that holds one parse. A PpdFile
 * first compares the file at its path with the identity kept in the cache, and opens and parses it
 * when they differ. Objects share the parse by shared_ptr, so an older one keeps its data after
 * the cache has moved on. A mutex guards the cache.
 */
#include "PpdFile.h"

#include <cups/file.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const size_t kMaxChoiceLength = 40;

// The one parse of the job's PPD, with what identifies the file it came
// from.
struct Cache {
    std::mutex mutex;
    bool filled = false;
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified = {};
    std::shared_ptr<ppd_file_t> ppd;
    unsigned long parses = 0;
};

Cache& TheCache()
{
    static Cache cache;
    return cache;
}

// Device and inode reveal a file put in place of the old one; size and modification time, to the
// nanosecond, reveal one rewritten in place.
bool SameFile(const Cache& cache, const std::string& path, const struct stat& st)
{
    return cache.filled && cache.path == path && cache.device == st.st_dev && cache.inode == st.st_ino &&
           cache.size == st.st_size && cache.modified.tv_sec == st.st_mtim.tv_sec &&
           cache.modified.tv_nsec == st.st_mtim.tv_nsec;
}

// Takes over the descriptor: cupsFileClose closes it with the file, and it is closed by hand when
// no cups file could be made. A null result means the PPD did not parse.
std::shared_ptr<ppd_file_t> Parse(int fd)
{
    cups_file_t* file = cupsFileOpenFd(fd, "r");
    if (file == nullptr) {
        close(fd);
        return nullptr;
    }
    ppd_file_t* ppd = ppdOpen2(file);
    cupsFileClose(file);
    if (ppd == nullptr)
        return nullptr;
    return std::shared_ptr<ppd_file_t>(ppd, ppdClose);
}

}  // namespace

PpdFile::PpdFile() : PpdFile(std::getenv("PPD")) {}

PpdFile::PpdFile(const char* path)
{
    if (path == nullptr || *path == '\0') {
        status_ = RegularFile::Status::Missing;
        return;
    }
    Cache& cache = TheCache();
    // Held through the parse, so threads asking at once do not parse the same file twice.
    std::lock_guard<std::mutex> lock(cache.mutex);
    // The file is looked at without opening it; an unchanged file is not
    // opened again.
    struct stat st = {};
    if (stat(path, &st) == 0 && S_ISREG(st.st_mode) && SameFile(cache, path, st)) {
        status_ = RegularFile::Status::Opened;
        ppd_ = cache.ppd;
        return;
    }
    int fd = RegularFile::OpenForReading(path, status_);
    // On failure the cache keeps its earlier entry, while this object stays without a PPD.
    if (fd < 0 || fstat(fd, &st) != 0) {
        if (fd >= 0)
            close(fd);
        return;
    }
    // A null result is cached too, so a broken file is not parsed again until it changes. The
    // identity below comes from fstat on the opened file, which holds even if the path was
    // replaced after the first stat.
    cache.ppd = Parse(fd);
    ++cache.parses;
    cache.filled = true;
    cache.path = path;
    cache.device = st.st_dev;
    cache.inode = st.st_ino;
    cache.size = st.st_size;
    cache.modified = st.st_mtim;
    ppd_ = cache.ppd;
}

unsigned long PpdFile::ParseCount()
{
    Cache& cache = TheCache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    return cache.parses;
}

bool PpdFile::DefaultChoice(const char* optionName, std::string& out) const
{
    if (ppd_ == nullptr || optionName == nullptr)
        return false;
    ppd_option_t* option = ppdFindOption(ppd_.get(), optionName);
    if (option == nullptr)
        return false;
    // Copies up to the terminator or 40 characters, whichever comes first.
    out.assign(option->defchoice, strnlen(option->defchoice, kMaxChoiceLength));
    return true;
}

bool PpdFile::ShortNickName(std::string& out) const
{
    if (ppd_ == nullptr)
        return false;
    ppd_attr_t* attr = ppdFindAttr(ppd_.get(), "ShortNickName", nullptr);
    if (attr == nullptr || attr->value == nullptr)
        return false;
    out = attr->value;
    return true;
}
