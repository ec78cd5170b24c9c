/*
 * Keeps scanned pages in temporary files, one per page, so that a writer can append image data
 * while a reader takes it out at its own pace. The writer starts a page with ResetPool, describes
 * it with SetImageInfo, fills it through Put and closes it with EndData; the reader asks
 * WaitForDateLen what it can do next, fetches the description with GetImageInfo and the bytes with
 * Get until ERROR_PageEnd. Each side has its own page index and byte counters, and a list of
 * per-page records joins them: the writer publishes its position there and the reader stays below
 * it. The mutex guards that list, the file names and the opening and closing of files, while the
 * data itself is written and read outside it. A failure of the writer is kept as a sticky pool
 * error tied to a page, so the pages before it can still be read.
 */
#include "CDataPoolFile.h"

#include "ResultCodes.h"
#include "ScanLog.h"
#include "ScanUtil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// The single pause WaitForDateLen makes before it looks at the state again.
constexpr unsigned int kWaitMs = 200;
// Size of the white block EndData pads with.
constexpr unsigned int kPadChunk = 64 * 1024;
// Bounds the search in OpenNewPage when the names it tries are already taken.
constexpr int kMaxNameTries = 1000;

// Holds the mutex until the end of the scope, so the early returns inside locked blocks release it
// too. The pool's mutex has default attributes and is not recursive: do not call a method that
// locks while a guard is alive.
class MutexGuard {
public:
    explicit MutexGuard(pthread_mutex_t& m) : m_(m) { pthread_mutex_lock(&m_); }
    ~MutexGuard() { pthread_mutex_unlock(&m_); }
    MutexGuard(const MutexGuard&) = delete;
    MutexGuard& operator=(const MutexGuard&) = delete;

private:
    pthread_mutex_t& m_;
};

// Writes the whole buffer at the offset; returns the bytes written (short
// only on a real failure such as a full file system).
uint64_t WriteAt(int fd, const char* data, uint64_t length, uint64_t offset)
{
    uint64_t done = 0;
    while (done < length) {
        // pwrite takes its position as an argument and may accept fewer bytes than asked, so the
        // loop goes on from what is done. After 4096 of 10000 bytes, the next call writes 5904 at
        // offset + 4096.
        ssize_t w = pwrite(fd, data + done, length - done, static_cast<off_t>(offset + done));
        if (w < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // No progress and no error would otherwise loop forever.
        if (w == 0)
            break;
        done += static_cast<uint64_t>(w);
    }
    return done;
}

}  // namespace

CDataPoolFile::CDataPoolFile()
{
    pthread_mutex_init(&m_RWMutex, nullptr);
}

CDataPoolFile::~CDataPoolFile()
{
    Clear();
    pthread_mutex_destroy(&m_RWMutex);
}

// Builds a name from the local time and a counter that rises on each call, so a second call within
// the same second still gives a new name. WaitForDateLen also reads the counter: 0 means that no
// page file has been asked for since Clear.
std::string CDataPoolFile::GetSaveFileName()
{
    time_t now = time(nullptr);
    struct tm lt;
    localtime_r(&now, &lt);
    uint32_t number = ++m_nFileNumber;
    char name[96];
    snprintf(name, sizeof(name),
             m_bTwainFlag ? "/tmp/AdjData%04d%02d%02d%02d%02d%02d-%03d.dat"
                          : "/tmp/RawData%04d%02d%02d%02d%02d%02d-%03d.dat",
             lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec, static_cast<int>(number));
    return name;
}

// Returns the record of a page, or null if the page has none. It takes no lock itself, so the
// caller must hold the mutex.
FileInfo* CDataPoolFile::getFileInfo(uint64_t index)
{
    FileInfo* found = nullptr;
    for (FileInfo* p = m_pFileInfoList; p != nullptr; p = p->next) {
        // The sign is tested before the cast, because a negative index would turn into a huge
        // unsigned one.
        if (p->index >= 0 && static_cast<uint64_t>(p->index) == index)
            found = p;
    }
    return found;
}

// Records the first failure and the page it belongs to; later ones are ignored until Clear resets
// the code to 0.
void CDataPoolFile::SetPoolError(uint32_t code, uint64_t page)
{
    uint32_t expected = 0;
    if (m_nPoolError.load() == 0) {
        // Page first, so the reader never sees the error without its page.
        m_nErrorPage = page;
        m_nPoolError.compare_exchange_strong(expected, code);
    }
}

// With an error on page 2, a reader on page 0 or 1 carries on as usual and one on page 2 or later
// is stopped.
bool CDataPoolFile::ErrorReached(uint64_t readIndex) const
{
    return m_nPoolError != 0 && readIndex >= m_nErrorPage;
}

void CDataPoolFile::CloseWriteFile()
{
    if (m_WriteFile >= 0) {
        close(m_WriteFile);
        m_WriteFile = -1;
    }
}

void CDataPoolFile::CloseReadFile()
{
    if (m_ReadFile >= 0) {
        close(m_ReadFile);
        m_ReadFile = -1;
    }
}

// Drops all pages and returns the counters to their start values. The page capacity m_allDataSize
// and m_bJobEnd stay as they are. No Put or Get may be running, since those use the file
// descriptors outside the lock.
void CDataPoolFile::Clear()
{
    MutexGuard lock(m_RWMutex);
    CloseWriteFile();
    CloseReadFile();
    for (const std::string& name : m_strFileNameVector) {
        // GetPage empties the name of a page it has read and deleted, so an empty name has no file
        // left to remove.
        if (!name.empty())
            unlink(name.c_str());
    }
    m_strFileNameVector.clear();
    FileInfo* p = m_pFileInfoList;
    while (p != nullptr) {
        FileInfo* next = p->next;
        delete p;
        p = next;
    }
    m_pFileInfoList = m_pFileInfoWrite = m_pFileInfoRead = nullptr;
    m_nWriterOffset = 0;
    m_nReaderOffset = 0;
    m_nCurFileIndexWrite = 0;
    m_nCurFileIndexRead = 0;
    m_nCurFileBytesIn = 0;
    m_nCurFileBytesOut = 0;
    m_nFileNumber = 0;
    m_nPoolError = 0;
    m_nErrorPage = 0;
    m_bDropUntilReset = false;
}

void CDataPoolFile::StartJob()
{
    Clear();
    // Clear does not touch this flag. Left at 1 by the last job, it would make WaitForDateLen
    // report ERROR_JobEnd as soon as the reader had finished the first page and waited for the
    // second.
    m_bJobEnd = 0;
}

// Creates the next page file and its record and makes it the writer's page. On failure it returns
// false, leaves no file open and records ERROR_NoEnoughSpace for the page that was to come: with
// two pages created so far, that is page 2.
bool CDataPoolFile::OpenNewPage()
{
    // Page files hold scanned documents: private, never through a link, and
    // never someone else's file. A name that exists already takes the next
    // counter value.
    std::string name;
    int fd = -1;
    for (int tries = 0; tries < kMaxNameTries && fd < 0; ++tries) {
        name = GetSaveFileName();
        fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // Another name helps only when this one exists; any other failure ends the search at once.
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        scani_debug_msg("CDataPoolFile::ResetPool(%s) m_WriteFile.Open() = false\n", name.c_str());
        uint64_t page;
        {
            MutexGuard lock(m_RWMutex);
            m_pFileInfoWrite = nullptr;
            page = m_strFileNameVector.size();
        }
        SetPoolError(ERROR_NoEnoughSpace, page);
        // The page that could not be created is the writer's page, so the
        // reader stops there and sees the error.
        m_nWriterOffset = 0;
        m_nCurFileBytesIn = 0;
        m_nCurFileIndexWrite = page;
        return false;
    }
    uint64_t index;
    {
        MutexGuard lock(m_RWMutex);
        m_WriteFile = fd;
        m_strFileNameVector.push_back(name);
        // The page index is the position in the name list. Names of pages already read are emptied
        // but stay in the list, so the indices do not shift.
        index = m_strFileNameVector.size() - 1;
        FileInfo* info = new FileInfo;
        info->index = static_cast<int>(index);
        if (m_pFileInfoList == nullptr) {
            m_pFileInfoList = info;
        } else {
            FileInfo* tail = m_pFileInfoList;
            while (tail->next != nullptr)
                tail = tail->next;
            tail->next = info;
        }
        m_pFileInfoWrite = info;
    }
    m_nWriterOffset = 0;
    m_nCurFileBytesIn = 0;
    // Set after the byte count is back at 0; a reader waiting for this page would otherwise take
    // the old page's count for new data.
    m_nCurFileIndexWrite = index;
    return true;
}

// Ends the page being written, if its file is still open, and starts the next one. The result of
// OpenNewPage is not returned: a failure reaches the reader through the pool error.
void CDataPoolFile::ResetPool()
{
    if (m_WriteFile >= 0) {
        MutexGuard lock(m_RWMutex);
        CloseWriteFile();
        // Lets a reader still on this page treat it as complete once it has read up to the write
        // position.
        if (m_pFileInfoWrite != nullptr)
            m_pFileInfoWrite->write_finished = 1;
    }
    m_bDropUntilReset = false;
    OpenNewPage();
}

// Attaches the description to the writer's page. The first call for a page counts; later ones, or
// a call without a page, do nothing.
void CDataPoolFile::SetImageInfo(TagPageInfo& info)
{
    MutexGuard lock(m_RWMutex);
    FileInfo* page = m_pFileInfoWrite;
    if (page == nullptr || page->bImageInfoSet)
        return;
    page->info = info;
    page->bImageInfoSet = 1;
    page->nImageSize = m_allDataSize;
    if (m_bTwainFlag) {
        // In this mode the page size comes from the description, and the capacity is raised to it
        // but not lowered. With 300 bytes per line and 100 lines the size is 30000: a capacity of
        // 20000 becomes 30000, one of 50000 stays.
        uint32_t size = info.BytesPerLine * info.Lines;
        m_ImageSize = size;
        if (size > m_allDataSize) {
            scani_debug_msg("CDataPoolFile::SetImageInfo(%s): m_ImageSize > m_allDataSize, and "
                            "change the m_allDataSize\n",
                            m_strFileNameVector.empty() ? "" : m_strFileNameVector.back().c_str());
            m_allDataSize = size;
        }
        page->nImageSize = size;
    }
    scani_debug_msg("CDataPoolFile::SetImageInfo(): Width=%u, Lines=%u, BitsPerPixel=%u, "
                    "Resolution=%u, DataType=%u\n",
                    info.Width, info.Lines, info.BitsPerPixel, info.Resolution, info.DataType);
}

// Appends to the writer page; returns the bytes written. A short write is
// the sticky error 13.
int CDataPoolFile::WritePage(const char* data, unsigned int length)
{
    if (m_WriteFile < 0) {
        SetPoolError(ERROR_NoEnoughSpace, m_nCurFileIndexWrite);
        return 0;
    }
    // The page only grows at its end and the reader reads only below the
    // recorded write position, so the write itself needs no lock; the
    // bookkeeping that publishes it does.
    const uint64_t written = WriteAt(m_WriteFile, data, length, m_nWriterOffset);
    {
        MutexGuard lock(m_RWMutex);
        m_nWriterOffset += written;
        m_nCurFileBytesIn += written;
        if (m_pFileInfoWrite != nullptr)
            m_pFileInfoWrite->cur_write_position += written;
    }
    // The bytes that did reach the file are already published and can be read; the error keeps the
    // page from counting as complete.
    if (written < length)
        SetPoolError(ERROR_NoEnoughSpace, m_nCurFileIndexWrite);
    return static_cast<int>(written);
}

// Appends a chunk to the current page and returns the bytes written, which are also stored in
// count. The capacity is checked before the chunk and does not cut it: with capacity 1000 and 900
// bytes in, a chunk of 300 is written whole and the page holds 1200. The next call then returns 0.
int CDataPoolFile::Put(char* data, unsigned int length, unsigned int* count)
{
    if (m_bTwainFlag)
        return tw_Put(data, length, count);
    if (count != nullptr)
        *count = 0;
    if (data == nullptr && length > 0)
        return 0;
    if (m_nCurFileBytesIn >= m_allDataSize) {
        scani_debug_msg("Exception: This page is full: m_nCurFileBytesIn (%d) >= m_allDataSize (%ld) "
                        "len = %d\n",
                        static_cast<int>(m_nCurFileBytesIn), static_cast<long>(m_allDataSize.load()),
                        static_cast<int>(length));
        return 0;
    }
    int written = WritePage(data, length);
    if (count != nullptr)
        *count = static_cast<unsigned int>(written);
    return written;
}

// Put for the m_bTwainFlag mode, which cuts a chunk at the image size. With m_bZarnelFlag set it
// also opens a page on demand and returns the full length even if part was discarded; count tells
// what was kept. For an image size of 1000 with 900 bytes in, a chunk of 300 stores 100, sets
// count to 100 and returns 300, or 100 without that flag.
int CDataPoolFile::tw_Put(char* data, unsigned int length, unsigned int* count)
{
    if (count != nullptr)
        *count = 0;
    if (data == nullptr && length > 0)
        return 0;
    const bool fixedPage = m_bZarnelFlag != 0;
    if (fixedPage && m_WriteFile < 0) {
        // The page was closed because it is full. Without this test the closed file would make the
        // surplus data open a new page; instead it is dropped until ResetPool or Clear.
        if (m_bDropUntilReset) {
            scani_debug_msg("tw_Put: Data will be full,and discard data len=%u\n", length);
            return static_cast<int>(length);
        }
        if (!OpenNewPage())
            return 0;
    }

    // The page is settled now; its room decides how much is kept.
    uint64_t imageSize;
    {
        MutexGuard lock(m_RWMutex);
        imageSize = m_pFileInfoWrite != nullptr ? m_pFileInfoWrite->nImageSize : 0;
    }
    const uint64_t in = m_nCurFileBytesIn;
    unsigned int toWrite = length;
    // A size of 0 means that no limit is known yet, so just the capacity applies.
    if (imageSize != 0) {
        // Data may have arrived before the description, so the page can already hold more than its
        // size; the test keeps the unsigned subtraction from wrapping.
        uint64_t room = imageSize > in ? imageSize - in : 0;
        if (length > room) {
            toWrite = static_cast<unsigned int>(room);
            scani_debug_msg("tw_Put: Data will be full,and discard data len=%u\n", length - toWrite);
        }
    }
    if (in >= m_allDataSize) {
        scani_debug_msg("tw_Put: Data full\n");
        return 0;
    }
    int written = WritePage(data, toWrite);
    if (count != nullptr)
        *count = static_cast<unsigned int>(written);
    if (!fixedPage)
        return written;

    const uint64_t nowIn = m_nCurFileBytesIn;
    // The page is closed as soon as it is full, but write_finished is left to EndData. A reader in
    // this mode does not need it, as GetPage also ends a page by its size.
    if (nowIn >= m_allDataSize || (imageSize != 0 && nowIn >= imageSize)) {
        MutexGuard lock(m_RWMutex);
        CloseWriteFile();
        m_bDropUntilReset = true;
    }
    return static_cast<int>(length);
}

// Ends the writer's page. Padding comes before write_finished is set, since a reader that saw the
// flag first could take the short page as complete.
void CDataPoolFile::EndData()
{
    uint64_t size;
    {
        MutexGuard lock(m_RWMutex);
        size = m_pFileInfoWrite != nullptr ? m_pFileInfoWrite->nImageSize : m_allDataSize.load();
    }
    if (m_bTwainFlag && m_cDataType == 0 && size > 0 && m_nCurFileBytesIn < size) {
        // Every raw page reaches its full size, in white.
        if (m_cAutoSize)
            scani_debug_msg("CDataPoolFile::EndData(): auto size, pad %llu bytes\n",
                            static_cast<unsigned long long>(size - m_nCurFileBytesIn));
        else
            scani_debug_msg("CDataPoolFile::EndData(): pad %llu bytes\n",
                            static_cast<unsigned long long>(size - m_nCurFileBytesIn));
        static char white[kPadChunk];
        // The initializer of a local static runs once, even with several threads, so the shared
        // block is filled a single time.
        static bool whiteReady = [] {
            memset(white, 0xFF, sizeof(white));
            return true;
        }();
        (void)whiteReady;
        while (m_nCurFileBytesIn < size) {
            uint64_t left = size - m_nCurFileBytesIn;
            // Missing 150000 bytes are padded in chunks of 65536, 65536 and 18928.
            unsigned int chunk = static_cast<unsigned int>(std::min<uint64_t>(left, kPadChunk));
            unsigned int count = 0;
            Put(white, chunk, &count);
            // A full page or a failed write makes no progress, and the loop would not end.
            if (count == 0)
                break;
        }
    }
    MutexGuard lock(m_RWMutex);
    CloseWriteFile();
    if (m_pFileInfoWrite != nullptr)
        m_pFileInfoWrite->write_finished = 1;
}

// Hands out the description of the reader's page once: 0 when delivered, 1 when there is none yet
// or out is null, 2 when it was already taken. Until it has been taken, WaitForDateLen keeps
// answering ERROR_IMAGE_INFO for that page.
int CDataPoolFile::GetImageInfo(TagPageInfo* out)
{
    MutexGuard lock(m_RWMutex);
    FileInfo* page = getFileInfo(m_nCurFileIndexRead);
    if (page == nullptr || !page->bImageInfoSet)
        return 1;
    if (page->bImageInfoRead)
        return 2;
    if (out == nullptr)
        return 1;
    *out = page->info;
    page->bImageInfoRead = 1;
    return 0;
}

// Tells the reader what to do next: ERROR_None means that Get is worth calling, although it may
// deliver less than length. The call sleeps at most once, so the caller has to repeat it on
// ERROR_WaitMoreData and ERROR_WaitNextPage.
int CDataPoolFile::WaitForDateLen(unsigned int length)
{
    const uint64_t R = m_nCurFileIndexRead;
    auto infoPending = [this, R]() {
        MutexGuard lock(m_RWMutex);
        FileInfo* page = getFileInfo(R);
        return page != nullptr && page->bImageInfoSet && !page->bImageInfoRead;
    };
    // A page on which the pool failed may be read as far as it got, but it
    // never counts as complete: the reader gets the error instead.
    auto errorResult = [this, R, length]() -> int {
        uint64_t wp = 0;
        {
            MutexGuard lock(m_RWMutex);
            FileInfo* page = getFileInfo(R);
            if (page != nullptr)
                wp = page->cur_write_position;
        }
        uint64_t out = m_nCurFileBytesOut;
        // With 5000 bytes written and 4000 read, a request for 1000 is still served but one for
        // 1024 gets the error code.
        if (wp > out && wp - out >= length)
            return ERROR_None;
        return static_cast<int>(m_nPoolError.load());
    };

    // Comes before every other test, so the reader learns the page's format before its data and
    // even before an error.
    if (infoPending())
        return ERROR_IMAGE_INFO;
    if (ErrorReached(R))
        return errorResult();
    const uint64_t W = m_nCurFileIndexWrite;
    if (R > W) {
        // The writer starts its last page before it ends the job: once the
        // end is seen, a writer page count still below the reader's means
        // no page is to come. The end may come while this reader waits.
        auto ended = [this, R]() { return m_bJobEnd && R > m_nCurFileIndexWrite; };
        if (ended())
            return ERROR_JobEnd;
        if (!m_bJobEnd)
            m_clock.sleep(kWaitMs);
        return ended() ? ERROR_JobEnd : ERROR_WaitNextPage;
    }
    // The writer has left this page, so nothing more will be added and Get can read it to its end.
    if (R < W)
        return ERROR_None;
    const uint64_t cap = m_allDataSize;
    // This also holds with a capacity of 0 before any page exists, so the name list decides
    // between the end of a page and waiting for the first one.
    if (m_nCurFileBytesOut >= cap && m_nCurFileBytesOut >= m_nCurFileBytesIn) {
        bool haveNames;
        {
            MutexGuard lock(m_RWMutex);
            haveNames = !m_strFileNameVector.empty();
        }
        if (haveNames)
            return ERROR_EOF;
        return m_bJobEnd ? ERROR_JobEnd : ERROR_WaitNextPage;
    }
    if (m_nCurFileBytesIn - m_nCurFileBytesOut >= length)
        return ERROR_None;

    // A finished page gets no more data: waiting for it would not change
    // the answer, only delay the rest of the page.
    bool finishedNow;
    {
        MutexGuard lock(m_RWMutex);
        FileInfo* page = getFileInfo(R);
        finishedNow = page != nullptr && page->write_finished != 0;
    }
    if (!finishedNow)
        m_clock.sleep(kWaitMs);
    // Everything is read afresh here, because the writer may have added data, set the description
    // or finished the page during the pause.
    uint64_t wp = 0;
    bool finished = false;
    {
        MutexGuard lock(m_RWMutex);
        FileInfo* page = getFileInfo(R);
        if (page != nullptr && page->bImageInfoSet && !page->bImageInfoRead)
            return ERROR_IMAGE_INFO;
        if (page != nullptr) {
            wp = page->cur_write_position;
            finished = page->write_finished != 0;
        }
    }
    // The writer may have moved on to the next page meanwhile.
    if (m_nCurFileIndexWrite != R)
        return ErrorReached(R) ? errorResult() : ERROR_None;
    const uint64_t in = m_nCurFileBytesIn;
    const uint64_t out = m_nCurFileBytesOut;
    if (in - out >= length)
        return ERROR_None;
    if (m_nPoolError != 0)
        return ErrorReached(R) ? errorResult() : static_cast<int>(m_nPoolError.load());
    // The rest of a finished page is handed out even if it is shorter than asked: with 10000 bytes
    // written, 8000 read and a request for 4096, Get delivers the last 2000.
    if (finished && out < wp)
        return ERROR_None;
    if (finished)
        return in != out ? ERROR_None : ERROR_EOF;
    if (!m_bJobEnd)
        return ERROR_WaitMoreData;
    if (in != out)
        return ERROR_None;
    // The job ended without a single page file having been asked for.
    if (m_nFileNumber == 0 && m_cScanSource == 1)
        return ERROR_MisPick;
    return ERROR_EOF;
}

int CDataPoolFile::Get(unsigned char* buffer, unsigned int length, unsigned int* count)
{
    if (m_bTwainFlag)
        return tw_Get(buffer, length, count);
    return GetPage(buffer, length, count, false);
}

int CDataPoolFile::tw_Get(unsigned char* buffer, unsigned int length, unsigned int* count)
{
    return GetPage(buffer, length, count, true);
}

// Copies up to length published bytes of the reader's page and moves to the next page when this
// one is complete. ERROR_PageEnd can come together with data, so the caller must use count then
// too. ERROR_None with a count of 0 means that nothing could be read now, not that the page is
// over.
int CDataPoolFile::GetPage(unsigned char* buffer, unsigned int length, unsigned int* count, bool twain)
{
    unsigned int dummy = 0;
    if (count == nullptr)
        count = &dummy;
    *count = 0;
    if (buffer == nullptr && length > 0)
        return ERROR_None;
    const uint64_t R = m_nCurFileIndexRead;
    if (m_ReadFile < 0) {
        std::string name;
        size_t names;
        {
            MutexGuard lock(m_RWMutex);
            names = m_strFileNameVector.size();
            if (R < names)
                name = m_strFileNameVector[R];
        }
        // No page was ever created. Outside the twain mode, a reader still on the first page takes
        // this as the end of the job.
        if (names == 0) {
            if (twain)
                return ERROR_None;
            if (R == 0) {
                m_bJobEnd = 1;
                return ERROR_PageEnd;
            }
            return ERROR_None;
        }
        if (name.empty())
            return ERROR_None;  // the page does not exist (yet)
        // The page file is opened again by its name: it must still be our
        // regular file, and the open never waits on something put in its
        // place (a named pipe without a writer).
        int fd = open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        struct stat st;
        if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid())) {
            close(fd);
            fd = -1;
        }
        if (fd < 0) {
            scani_debug_msg("CDataPoolFile::Get(%s) m_ReadFile.Open() = false\n", name.c_str());
            return ERROR_None;
        }
        MutexGuard lock(m_RWMutex);
        m_ReadFile = fd;
        m_nReaderOffset = 0;
        m_pFileInfoRead = getFileInfo(R);
    }

    // Only bytes the writer has published are read (below the page's write
    // position), so the read needs no lock and never sees a partial write.
    uint64_t total = 0;
    // The write position is looked up again on each round, so data published during the call is
    // still picked up. The loop ends without waiting when the reader has caught up.
    while (total < length) {
        uint64_t available;
        {
            MutexGuard lock(m_RWMutex);
            const uint64_t wp = m_pFileInfoRead != nullptr ? m_pFileInfoRead->cur_write_position : 0;
            available = wp > m_nReaderOffset ? wp - m_nReaderOffset : 0;
        }
        const uint64_t want = std::min<uint64_t>(length - total, available);
        if (want == 0)
            break;
        ssize_t n = pread(m_ReadFile, buffer + total, want, static_cast<off_t>(m_nReaderOffset.load()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        m_nReaderOffset += static_cast<uint64_t>(n);
        total += static_cast<uint64_t>(n);
    }
    m_nCurFileBytesOut += total;
    *count = static_cast<unsigned int>(total);

    bool complete;
    {
        MutexGuard lock(m_RWMutex);
        const uint64_t out = m_nCurFileBytesOut;
        FileInfo* page = m_pFileInfoRead;
        // A full page is complete once everything written to it has been
        // read: a chunk that started below the capacity was written whole.
        complete = out >= m_allDataSize && (page == nullptr || out >= page->cur_write_position);
        if (page != nullptr) {
            if (page->write_finished && out >= page->cur_write_position)
                complete = true;
            // A page whose description gave its size ends there, without waiting for the writer to
            // mark it finished.
            if (twain && page->nImageSize != 0 && out >= page->nImageSize)
                complete = true;
        }
        // The reader stays on a failed page, where WaitForDateLen gives it the error instead of a
        // page end.
        if (complete && ErrorReached(R))
            complete = false;
        if (complete) {
            CloseReadFile();
            m_pFileInfoRead = nullptr;
            if (R < m_strFileNameVector.size()) {
                // A page file is removed as soon as it has been read, so disk use follows the
                // unread pages. If the writer still has the file open, its descriptor stays valid
                // after the unlink.
                unlink(m_strFileNameVector[R].c_str());
                m_strFileNameVector[R].clear();
            }
        }
    }
    if (!complete)
        return ERROR_None;
    m_nCurFileIndexRead = R + 1;
    m_nCurFileBytesOut = 0;
    m_nReaderOffset = 0;
    if (m_cScanSource == 0)
        m_bJobEnd = 1;  // a flatbed job has one page
    return ERROR_PageEnd;
}

// Size of the reader's page as far as it is known: the bytes so far if the writer is on the same
// page, the full capacity for other raw pages, otherwise the recorded write position, or 0 without
// a record.
unsigned long CDataPoolFile::GetCurrentDataSize()
{
    if (m_nCurFileIndexRead == m_nCurFileIndexWrite)
        return m_nCurFileBytesIn;
    if (m_cDataType == 0)
        return m_allDataSize;
    MutexGuard lock(m_RWMutex);
    FileInfo* page = getFileInfo(m_nCurFileIndexRead);
    return page != nullptr ? page->cur_write_position : 0;
}

// Turns an image upside down in place by reversing the order of its pixels: rows "a b" and "c d"
// become "d c" and "b a". The rows must follow each other without padding, and depth counts bytes
// per pixel.
int CDataPoolFile::Rotate_180(unsigned long height, unsigned long width, unsigned short depth, unsigned char* buffer)
{
    if (buffer == nullptr)
        return ERROR_NULL_Point;
    const uint64_t pixels = static_cast<uint64_t>(height) * width;
    // Must precede the pointer arithmetic below, where pixels - 1 would wrap for an empty image.
    if (pixels == 0)
        return ERROR_None;
    // Three-byte pixels are swapped as units, since a plain byte reversal would also turn
    // red-green-blue into blue-green-red. With an odd count the middle pixel stays in place.
    if (depth == 3) {
        unsigned char* a = buffer;
        unsigned char* b = buffer + (pixels - 1) * 3;
        for (uint64_t i = 0; i < pixels / 2; ++i, a += 3, b -= 3) {
            for (int k = 0; k < 3; ++k)
                std::swap(a[k], b[k]);
        }
    } else {
        std::reverse(buffer, buffer + pixels * depth);
    }
    return ERROR_None;
}
