// Page pool tests. They run with a private /tmp (tests/isolate) because the
// page files have fixed names under /tmp.
#include "CDataPoolFile.h"

#include "ResultCodes.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

// For tests whose pages are in place before the reader asks: a wait that sleeps returns at once,
// so no test time is spent.
void NoSleep(unsigned int) {}
// Ignores the requested milliseconds and pauses 200 microseconds. That gives the other thread time
// to move on without the length of a real wait.
void ShortSleep(unsigned int)
{
    usleep(200);
}

// Returns full paths in directory order, which is unspecified, so callers compare counts or match
// names and do not rely on positions. If /tmp cannot be opened the list is empty.
std::vector<std::string> PageFiles()
{
    std::vector<std::string> out;
    DIR* d = opendir("/tmp");
    if (d == nullptr)
        return out;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        // rfind with position 0 can match only at the start of the name, so this is a prefix test
        // that does not search the rest.
        if (n.rfind("RawData", 0) == 0 || n.rfind("AdjData", 0) == 0)
            out.push_back("/tmp/" + n);
    }
    closedir(d);
    return out;
}

// At 8 bits per pixel one pixel is one byte, which is why the width equals the line length.
// Members not set here stay zero.
TagPageInfo RawInfo(uint32_t bytesPerLine, uint32_t lines)
{
    TagPageInfo info{};
    info.DataType = 0;
    info.ColorMode = 2;
    info.BitsPerPixel = 8;
    info.Resolution = 300;
    info.BytesPerLine = bytesPerLine;
    info.Width = bytesPerLine;
    info.Lines = lines;
    return info;
}

// The same seed gives the same bytes on every run, so a failure can be repeated. Tests give their
// pages different seeds so that swapped pages show up in a comparison.
std::vector<char> Pattern(size_t n, unsigned seed)
{
    std::vector<char> v(n);
    std::mt19937 rng(seed);
    for (auto& c : v)
        c = static_cast<char>(rng());
    return v;
}

// Writes one whole page into a device-side pool.
void WritePage(CDataPoolFile& pool, const std::vector<char>& data)
{
    // A page is opened, described, filled and closed in this order. It is described as a single
    // line as long as the data, so a reader can take the page size from BytesPerLine.
    pool.ResetPool();
    TagPageInfo info = RawInfo(static_cast<uint32_t>(data.size()), 1);
    pool.SetImageInfo(info);
    unsigned int count = 0;
    if (!data.empty())
        pool.Put(const_cast<char*>(data.data()), static_cast<unsigned int>(data.size()), &count);
    pool.EndData();
}

// The flag selects the whole pool configuration of a streaming run: both mode flags, the data type
// and the data size.
struct StreamCase {
    const char* name;
    bool applicationSide;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in messages instead
// of the raw bytes of the struct.
void PrintTo(const StreamCase& c, std::ostream* os)
{
    *os << c.name;
}

class PoolStreaming : public ::testing::TestWithParam<StreamCase> {};

// One writer thread and one reader thread; random page sizes and random
// chunk sizes on both sides. Every page must come back byte-identical and in
// order, with its file removed after its page end and none left at the end.
TEST_P(PoolStreaming, PagesArriveWholeAndInOrder)
{
    const bool app = GetParam().applicationSide;
    std::mt19937 rng(1234);
    const int kPages = 12;
    std::vector<std::vector<char>> pages;
    for (int i = 0; i < kPages; ++i) {
        // Sizes run from 1 to 300000. Page 3 is then forced to a single byte, the shortest page
        // with data; its random number is drawn all the same, so the sizes of the later pages do
        // not shift.
        size_t size = 1 + rng() % 300000;
        if (i == 3)
            size = 1;
        pages.push_back(Pattern(size, static_cast<unsigned>(i + 7)));
    }

    std::vector<std::string> leftovers;
    {
        // The inner block ends the life of the pool before the last look at /tmp. Files are
        // therefore checked twice: after the reader has finished and again after the destructor.
        CDataPoolFile pool;
        pool.SetClock({ShortSleep});
        pool.SetTwainFlag(app);
        pool.SetZarnelFlag(app);
        pool.SetScanSource(1);
        pool.SetDataType(app ? 1 : 0);  // application side: JPEG, no padding
        // On the device side 1 MiB is more than the largest page of 300000 bytes, so the size
        // never stops a chunk. The application side gets a size of 1 and its chunks must still be
        // accepted whole.
        pool.SetDataSize(app ? 1 : 1 << 20);
        pool.StartJob();

        std::thread writer([&] {
            // Each thread has its own generator, because one shared mt19937 would be a data race.
            std::mt19937 wrng(99);
            for (int i = 0; i < kPages; ++i) {
                const auto& data = pages[i];
                pool.ResetPool();
                TagPageInfo info = RawInfo(static_cast<uint32_t>(data.size()), 1);
                // The width carries the page number, so the reader can tell that a description
                // belongs to the page it is about to read.
                info.Width = static_cast<uint32_t>(i);
                pool.SetImageInfo(info);
                size_t off = 0;
                while (off < data.size()) {
                    // Chunks are 1 to 70000 bytes, cut to what is left of the page, so their
                    // borders have no relation to those of the reader.
                    unsigned int chunk = 1 + wrng() % 70000;
                    chunk = static_cast<unsigned int>(std::min<size_t>(chunk, data.size() - off));
                    unsigned int count = 0;
                    pool.Put(const_cast<char*>(data.data() + off), chunk, &count);
                    ASSERT_EQ(count, chunk);
                    off += chunk;
                    // About one chunk in eight gives up the processor, which varies how the two
                    // threads interleave.
                    if (wrng() % 8 == 0)
                        std::this_thread::yield();
                }
                pool.EndData();
            }
            // The job ends only after the last page is closed, so the reader may meet ERROR_JobEnd
            // only once all pages have been handed out.
            pool.EndJob();
        });

        std::mt19937 rrng(5);
        int page = 0;
        std::vector<char> got;
        bool infoTaken = false;
        std::vector<unsigned char> buf(80000);
        // The bound turns a pool that never reports the job end into a failed page count instead
        // of an endless loop.
        for (int guard = 0; guard < 10000000; ++guard) {
            unsigned int want = 1 + rrng() % 70000;
            int r = pool.WaitForDateLen(want);
            // The description has to be taken before the data of its page. The loop then asks
            // again with a new length, since this answer promised no bytes.
            if (r == ERROR_IMAGE_INFO) {
                TagPageInfo info{};
                ASSERT_EQ(pool.GetImageInfo(&info), 0);
                ASSERT_EQ(info.Width, static_cast<uint32_t>(page));
                infoTaken = true;
                continue;
            }
            if (r == ERROR_JobEnd)
                break;
            // Neither code is a failure: the writer is between pages or has not written enough
            // yet, so the reader simply asks again.
            if (r == ERROR_WaitNextPage || r == ERROR_WaitMoreData)
                continue;
            ASSERT_EQ(r, 0) << "page " << page;
            unsigned int count = 0;
            int g = pool.Get(buf.data(), want, &count);
            // Near the end of a page Get delivers fewer bytes than requested, so only count bytes
            // of the buffer are valid.
            got.insert(got.end(), buf.begin(), buf.begin() + count);
            if (g == ERROR_PageEnd) {
                // This check must come before pages[page] is used, because a surplus page end
                // would index past the vector.
                ASSERT_LT(page, kPages);
                ASSERT_TRUE(infoTaken);
                ASSERT_EQ(got, pages[page]) << "page " << page;
                // The file of the page just read is gone (page i is file
                // number i + 1 in a private /tmp).
                char suffix[32];
                snprintf(suffix, sizeof(suffix), "-%03d.dat", page + 1);
                for (const auto& f : PageFiles())
                    EXPECT_EQ(f.find(suffix), std::string::npos) << f;
                ++page;
                got.clear();
                infoTaken = false;
            } else {
                ASSERT_EQ(g, 0);
            }
        }
        writer.join();
        EXPECT_EQ(page, kPages);
        leftovers = PageFiles();
        EXPECT_TRUE(leftovers.empty());
    }
    EXPECT_TRUE(PageFiles().empty());
}

// The case name becomes the end of the test name, so it may contain only characters that
// GoogleTest accepts there, such as letters and digits.
INSTANTIATE_TEST_SUITE_P(Sides, PoolStreaming,
                         ::testing::Values(StreamCase{"DeviceSide", false}, StreamCase{"ApplicationSide", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The answers of WaitForDateLen in the situations a reader meets.
TEST(PoolWait, WaitCodes)
{
    // Each setup brings a fresh pool with a started job into one state; a single WaitForDateLen
    // call with the given length must then return the expected code.
    struct Case {
        const char* name;
        std::function<void(CDataPoolFile&)> setup;
        unsigned int length;
        int expected;
    };
    // The setups capture this vector by reference, so it has to outlive the table of cases.
    const std::vector<char> page1000 = Pattern(1000, 1);
    const std::vector<Case> cases = {
        {"no page yet, job running", [](CDataPoolFile&) {}, 36, ERROR_WaitMoreData},
        {"no page, ADF job ended: mis-pick", [](CDataPoolFile& p) { p.EndJob(); }, 36, ERROR_MisPick},
        {"no page, flatbed job ended",
         [](CDataPoolFile& p) {
             // The pool starts with source 1. With source 0 the same empty, ended job is a plain
             // end of file instead of a mis-pick.
             p.SetScanSource(0);
             p.EndJob();
         },
         36, ERROR_EOF},
        {"description stored, not taken", [&](CDataPoolFile& p) { WritePage(p, page1000); }, 36, ERROR_IMAGE_INFO},
        {"description taken, data there",
         [&](CDataPoolFile& p) {
             WritePage(p, page1000);
             TagPageInfo i{};
             p.GetImageInfo(&i);
         },
         36, 0},
        {"990 of 1000 read, page finished",
         [&](CDataPoolFile& p) {
             // 10 bytes are left and 36 are asked for. The answer is still 0, because EndData has
             // closed the page and the rest is all there will be.
             WritePage(p, page1000);
             TagPageInfo i{};
             p.GetImageInfo(&i);
             std::vector<unsigned char> b(990);
             unsigned int c = 0;
             p.Get(b.data(), 990, &c);
         },
         36, 0},
        {"page being written, too little data",
         [&](CDataPoolFile& p) {
             // Again 10 bytes are available for a request of 36, but this page is not closed, so
             // more may come. No description was set, so none is announced.
             p.ResetPool();
             unsigned int c = 0;
             p.Put(const_cast<char*>(page1000.data()), 10, &c);
         },
         36, ERROR_WaitMoreData},
        {"last page read, job ended",
         [&](CDataPoolFile& p) {
             // The job has already ended when the page is read. ERROR_JobEnd is due only after the
             // page has been read out.
             WritePage(p, page1000);
             p.EndJob();
             TagPageInfo i{};
             p.GetImageInfo(&i);
             std::vector<unsigned char> b(1000);
             unsigned int c = 0;
             p.Get(b.data(), 1000, &c);
         },
         36, ERROR_JobEnd},
        {"last page read, job running",
         [&](CDataPoolFile& p) {
             WritePage(p, page1000);
             TagPageInfo i{};
             p.GetImageInfo(&i);
             std::vector<unsigned char> b(1000);
             unsigned int c = 0;
             p.Get(b.data(), 1000, &c);
         },
         36, ERROR_WaitNextPage},
        {"writer on the next page",
         [&](CDataPoolFile& p) {
             // The request of 5000 exceeds the 1000 bytes of the page. It is granted because the
             // page is closed and the writer has moved on, so waiting could bring nothing more.
             WritePage(p, page1000);
             TagPageInfo i{};
             p.GetImageInfo(&i);
             p.ResetPool();
         },
         5000, 0},
    };
    for (const Case& c : cases) {
        CDataPoolFile pool;
        pool.SetClock({NoSleep});
        pool.SetDataSize(1 << 20);
        pool.StartJob();
        c.setup(pool);
        EXPECT_EQ(pool.WaitForDateLen(c.length), c.expected) << c.name;
    }
}

TEST(PoolWait, DescriptionTakenOnceAndTailRead)
{
    CDataPoolFile pool;
    pool.SetClock({NoSleep});
    pool.SetDataSize(1 << 20);
    pool.StartJob();
    TagPageInfo none{};
    // GetImageInfo has three answers here: 1 while no description exists, 0 when it hands one
    // over, and 2 when that of the current page has already been taken.
    EXPECT_EQ(pool.GetImageInfo(&none), 1);
    std::vector<char> data = Pattern(1000, 3);
    WritePage(pool, data);
    EXPECT_EQ(pool.WaitForDateLen(36), ERROR_IMAGE_INFO);
    TagPageInfo info{};
    EXPECT_EQ(pool.GetImageInfo(&info), 0);
    EXPECT_EQ(info.BytesPerLine, 1000u);
    EXPECT_EQ(pool.GetImageInfo(&info), 2);
    std::vector<unsigned char> buf(1000);
    unsigned int count = 0;
    EXPECT_EQ(pool.Get(buf.data(), 990, &count), 0);
    EXPECT_EQ(count, 990u);
    EXPECT_EQ(pool.WaitForDateLen(36), 0);
    // 1000 - 990 leaves 10 bytes, so the request of 36 delivers 10 and reports the page end in the
    // same call.
    EXPECT_EQ(pool.Get(buf.data() + 990, 36, &count), ERROR_PageEnd);
    EXPECT_EQ(count, 10u);
    EXPECT_EQ(0, memcmp(buf.data(), data.data(), 1000));
    // The pool is still alive here, so it is the Get that returned the page end which removed the
    // file, not the destructor.
    EXPECT_TRUE(PageFiles().empty());
}

// The rest of a finished page that is shorter than what the reader asks
// for is answered at once: no more data can come to wait for. A page still
// being written keeps its wait.
TEST(PoolWait, FinishedPageTailWithoutWait)
{
    int sleeps = 0;
    CDataPoolFile pool;
    // Counting the sleeps makes a wait visible that the return code alone would not show.
    pool.SetClock({[&sleeps](unsigned int) { ++sleeps; }});
    pool.SetDataSize(1 << 20);
    pool.SetTwainFlag(true);
    pool.StartJob();
    std::vector<char> data = Pattern(1000, 5);
    WritePage(pool, data);
    TagPageInfo info{};
    ASSERT_EQ(pool.GetImageInfo(&info), 0);
    std::vector<unsigned char> buf(1000);
    unsigned int count = 0;
    ASSERT_EQ(pool.Get(buf.data(), 600, &count), 0);
    // 400 bytes remain and 4096 are wanted. A closed page must be answered without a single sleep.
    EXPECT_EQ(pool.WaitForDateLen(4096), 0);
    EXPECT_EQ(sleeps, 0);
    EXPECT_EQ(pool.Get(buf.data() + 600, 4096, &count), ERROR_PageEnd);
    EXPECT_EQ(count, 400u);
    EXPECT_EQ(0, memcmp(buf.data(), data.data(), 1000));

    // The second page is left open with 10 bytes in it, so the same request now costs exactly one
    // sleep before the reader is told to wait for more.
    pool.ResetPool();
    unsigned int put = 0;
    pool.Put(data.data(), 10, &put);
    EXPECT_EQ(pool.WaitForDateLen(4096), ERROR_WaitMoreData);
    EXPECT_EQ(sleeps, 1);
}

// A job that ends while the reader waits for its next page is reported by
// that same wait.
TEST(PoolWait, JobEndDuringTheWaitForTheNextPage)
{
    CDataPoolFile pool;
    pool.SetDataSize(1 << 20);
    pool.StartJob();
    std::vector<char> data = Pattern(100, 7);
    WritePage(pool, data);
    TagPageInfo info{};
    ASSERT_EQ(pool.GetImageInfo(&info), 0);
    std::vector<unsigned char> buf(100);
    unsigned int count = 0;
    ASSERT_EQ(pool.Get(buf.data(), 100, &count), ERROR_PageEnd);
    // The sleep itself ends the job, which stands for a writer finishing in the middle of the
    // wait. A wait that looked at the job state only before sleeping would answer
    // ERROR_WaitNextPage. The clock is set this late so that no earlier call can end the job.
    pool.SetClock({[&pool](unsigned int) { pool.EndJob(); }});
    EXPECT_EQ(pool.WaitForDateLen(36), ERROR_JobEnd);
}

TEST(PoolFiles, NamesNumberingAndMode)
{
    CDataPoolFile dev;
    dev.SetDataSize(100);
    dev.StartJob();
    // ResetPool alone creates the page file, so two calls without any data leave files 001 and
    // 002.
    dev.ResetPool();
    dev.ResetPool();
    CDataPoolFile app;
    app.SetTwainFlag(true);
    app.SetDataSize(100);
    app.StartJob();
    app.ResetPool();
    std::vector<std::string> files = PageFiles();
    // Two files belong to the first pool and one to the second, whose Twain flag gives it the
    // AdjData prefix and whose numbering starts at 001 by itself.
    ASSERT_EQ(files.size(), 3u);
    std::regex raw(R"(/tmp/RawData\d{14}-00[12]\.dat)");
    std::regex adj(R"(/tmp/AdjData\d{14}-001\.dat)");
    int rawCount = 0;
    for (const auto& f : files) {
        if (std::regex_match(f, raw))
            ++rawCount;
        else
            EXPECT_TRUE(std::regex_match(f, adj)) << f;
        struct stat st;
        // lstat looks at the entry itself and does not follow a symbolic link. Only the owner may
        // read or write a page file.
        ASSERT_EQ(lstat(f.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
    }
    EXPECT_EQ(rawCount, 2);
    // A new job starts the numbering again and removes the old files.
    dev.StartJob();
    dev.ResetPool();
    int ones = 0;
    for (const auto& f : PageFiles())
        ones += std::regex_match(f, std::regex(R"(/tmp/RawData\d{14}-001\.dat)"));
    EXPECT_EQ(ones, 1);
    // The remaining files are the new 001 of the restarted job and the one of the other pool,
    // which StartJob must leave alone.
    EXPECT_EQ(PageFiles().size(), 2u);
}

TEST(PoolFiles, ExistingNameTakesNextNumberAndIsKept)
{
    // Another pool of the same kind in the same second: the names must not
    // collide, and neither pool removes the other's file.
    CDataPoolFile a, b;
    for (CDataPoolFile* p : {&a, &b}) {
        p->SetDataSize(100);
        p->StartJob();
        p->ResetPool();
    }
    // Only the number of files is checked, so the test holds whether the names differ in the page
    // number or in the digits before it.
    EXPECT_EQ(PageFiles().size(), 2u);
    a.Clear();
    EXPECT_EQ(PageFiles().size(), 1u);
    b.Clear();
    EXPECT_TRUE(PageFiles().empty());
}

TEST(PoolWriter, PaddingAndFixedPageTruncation)
{
    // Application-side raw page of 12 lines of 100 bytes that got 1000 bytes.
    for (int dataType : {0, 1}) {
        CDataPoolFile pool;
        pool.SetClock({NoSleep});
        pool.SetTwainFlag(true);
        pool.SetZarnelFlag(true);
        pool.SetDataType(static_cast<char>(dataType));
        // 1200 is 12 lines of 100 bytes, the full size of the described page.
        pool.SetDataSize(1200);
        pool.StartJob();
        pool.ResetPool();
        TagPageInfo info = RawInfo(100, 12);
        pool.SetImageInfo(info);
        std::vector<char> data = Pattern(1000, 4);
        unsigned int count = 0;
        EXPECT_EQ(pool.Put(data.data(), 1000, &count), 1000);
        // Closing the page is where the missing 200 bytes are added, as 0xFF, for data type 0.
        // With type 1 the page keeps its 1000 bytes.
        pool.EndData();
        pool.EndJob();
        TagPageInfo got{};
        EXPECT_EQ(pool.WaitForDateLen(1), ERROR_IMAGE_INFO);
        pool.GetImageInfo(&got);
        std::vector<unsigned char> buf(2000);
        // The buffer is larger than either result, so one Get reads the page to its end and count
        // shows the stored size.
        EXPECT_EQ(pool.Get(buf.data(), 2000, &count), ERROR_PageEnd);
        ASSERT_EQ(count, dataType == 0 ? 1200u : 1000u);
        EXPECT_EQ(0, memcmp(buf.data(), data.data(), 1000));
        for (unsigned i = 1000; i < count; ++i)
            ASSERT_EQ(buf[i], 0xFF);
    }
    {
        // Fixed-page write of 600 bytes with 500 bytes of room.
        CDataPoolFile pool;
        pool.SetClock({NoSleep});
        pool.SetTwainFlag(true);
        pool.SetZarnelFlag(true);
        pool.SetDataType(0);
        pool.SetDataSize(500);
        pool.StartJob();
        pool.ResetPool();
        TagPageInfo info = RawInfo(100, 5);
        pool.SetImageInfo(info);
        std::vector<char> data = Pattern(600, 5);
        unsigned int count = 0;
        // The return value and count differ in this mode: all 600 bytes are taken from the caller,
        // but only the 500 that fit are stored.
        EXPECT_EQ(pool.tw_Put(data.data(), 600, &count), 600);
        EXPECT_EQ(count, 500u);
        // Excess is dropped until the next page begins: no phantom page.
        EXPECT_EQ(pool.tw_Put(data.data(), 100, &count), 100);
        EXPECT_EQ(count, 0u);
        pool.EndData();
        // The write index still names the first page: the excess did not open a second one.
        EXPECT_EQ(pool.GetWriteIndex(), 0u);
        EXPECT_EQ(PageFiles().size(), 1u);
        TagPageInfo got{};
        pool.GetImageInfo(&got);
        std::vector<unsigned char> buf(1000);
        EXPECT_EQ(pool.Get(buf.data(), 1000, &count), ERROR_PageEnd);
        EXPECT_EQ(count, 500u);
        EXPECT_EQ(0, memcmp(buf.data(), data.data(), 500));
    }
    {
        // A chunk that starts below the capacity is written whole, and the
        // reader gets all of it before the page end.
        CDataPoolFile pool;
        pool.SetClock({NoSleep});
        // The capacity decides whether a chunk may start, not where it stops. The second chunk
        // starts at 64, below 100, and so brings the page to 128 bytes.
        pool.SetDataSize(100);
        pool.StartJob();
        pool.ResetPool();
        std::vector<char> data = Pattern(128, 7);
        unsigned int count = 0;
        EXPECT_EQ(pool.Put(data.data(), 64, &count), 64);
        EXPECT_EQ(pool.Put(data.data() + 64, 64, &count), 64);
        std::vector<unsigned char> buf(128);
        EXPECT_EQ(pool.WaitForDateLen(100), 0);
        // Reaching the capacity of 100 must not count as the page end while 28 bytes are unread.
        EXPECT_EQ(pool.Get(buf.data(), 100, &count), 0);
        EXPECT_EQ(count, 100u);
        EXPECT_EQ(pool.WaitForDateLen(28), 0);
        // EndData was not called, yet the page end is expected, since the page is past its
        // capacity and everything in it has been read.
        EXPECT_EQ(pool.Get(buf.data() + 100, 100, &count), ERROR_PageEnd);
        EXPECT_EQ(count, 28u);
        EXPECT_EQ(0, memcmp(buf.data(), data.data(), 128));
    }
    {
        // A device-side page that is full takes nothing more.
        CDataPoolFile pool;
        pool.SetDataSize(10);
        pool.StartJob();
        pool.ResetPool();
        std::vector<char> data = Pattern(16, 6);
        unsigned int count = 0;
        EXPECT_EQ(pool.Put(data.data(), 16, &count), 16);
        // The first chunk started at 0 and filled the page to 16, beyond the capacity of 10. The
        // next one is refused with 0, unlike in fixed-page mode, where excess counts as taken.
        EXPECT_EQ(pool.Put(data.data(), 16, &count), 0);
        EXPECT_EQ(count, 0u);
    }
}

TEST(PoolReader, TwoPagesInOrderFilesRemoved)
{
    CDataPoolFile pool;
    pool.SetClock({NoSleep});
    pool.SetDataSize(1 << 20);
    pool.StartJob();
    std::vector<char> p0 = Pattern(3000, 8), p1 = Pattern(5000, 9);
    // Both pages are complete before the first read, so the pool has to keep two descriptions and
    // two files apart. The sizes 3000 and 5000 show which description was handed out.
    WritePage(pool, p0);
    WritePage(pool, p1);
    pool.EndJob();
    EXPECT_EQ(PageFiles().size(), 2u);
    for (const auto* page : {&p0, &p1}) {
        EXPECT_EQ(pool.WaitForDateLen(36), ERROR_IMAGE_INFO);
        TagPageInfo info{};
        pool.GetImageInfo(&info);
        EXPECT_EQ(info.BytesPerLine, page->size());
        std::vector<unsigned char> buf(page->size());
        unsigned int count = 0;
        EXPECT_EQ(pool.Get(buf.data(), static_cast<unsigned>(buf.size()), &count), ERROR_PageEnd);
        EXPECT_EQ(0, memcmp(buf.data(), page->data(), page->size()));
    }
    EXPECT_TRUE(PageFiles().empty());
    EXPECT_EQ(pool.WaitForDateLen(36), ERROR_JobEnd);
}

// The reader opens a page file again by its name; whatever stands there
// instead of the pool's own file (a named pipe) is not read and never
// makes the reader wait.
TEST(PoolReader, PlantedNamedPipeAtAPageNameDoesNotBlock)
{
    CDataPoolFile pool;
    pool.SetClock({NoSleep});
    pool.SetDataSize(1 << 20);
    pool.StartJob();
    WritePage(pool, Pattern(3000, 8));
    pool.EndJob();
    std::vector<std::string> files = PageFiles();
    ASSERT_EQ(files.size(), 1u);
    // The name stays the same but the file behind it is replaced, so only a check of what was
    // opened can tell the difference.
    ASSERT_EQ(unlink(files[0].c_str()), 0);
    ASSERT_EQ(mkfifo(files[0].c_str(), 0600), 0);

    EXPECT_EQ(pool.WaitForDateLen(36), ERROR_IMAGE_INFO);
    TagPageInfo info{};
    pool.GetImageInfo(&info);
    std::vector<unsigned char> buf(3000);
    // The start value of 99 shows that Get sets the count even when it delivers nothing.
    unsigned int count = 99;
    // A blocking open of a named pipe for reading waits until a writer appears. Get therefore runs
    // on a second thread, and the test allows it five seconds.
    auto read = std::async(std::launch::async, [&] { return pool.Get(buf.data(), 3000, &count); });
    if (read.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        // With O_NONBLOCK this open fails instead of hanging if nobody is reading the pipe.
        int fd = open(files[0].c_str(), O_WRONLY | O_NONBLOCK);  // releases the reader
        read.wait();
        if (fd >= 0)
            close(fd);
        ADD_FAILURE() << "the reader waited on the named pipe";
    }
    // Nothing was read, and the page must not be reported complete either.
    EXPECT_EQ(read.get(), 0);
    EXPECT_EQ(count, 0u);
    // A pipe left under this name would be counted by PageFiles in later tests.
    unlink(files[0].c_str());
}

TEST(PoolMisc, Rotate180)
{
    CDataPoolFile pool;
    unsigned char rgb[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // One line of three 3-byte pixels: the pixels change places, but the bytes within each pixel
    // keep their order.
    EXPECT_EQ(pool.Rotate_180(1, 3, 3, rgb), 0);
    const unsigned char want[] = {7, 8, 9, 4, 5, 6, 1, 2, 3};
    EXPECT_EQ(0, memcmp(rgb, want, 9));
    unsigned char grey[] = {1, 2, 3, 4, 5, 6};
    // Two lines of three 1-byte pixels: reversing lines and columns together reverses the whole
    // buffer.
    EXPECT_EQ(pool.Rotate_180(2, 3, 1, grey), 0);
    const unsigned char wantGrey[] = {6, 5, 4, 3, 2, 1};
    EXPECT_EQ(0, memcmp(grey, wantGrey, 6));
    EXPECT_EQ(pool.Rotate_180(2, 3, 1, nullptr), ERROR_NULL_Point);
}

// A small file system under /tmp: the pool fills it. What was written must
// come back intact, the page must never be reported complete, and the reader
// must see 13.
class PoolFullDisk : public ::testing::Test {
protected:
    void SetUp() override
    {
        // 64 KiB cannot hold the 256 KiB page of the first test. A failed assertion here makes
        // GoogleTest skip the test body, so nothing is written to the /tmp underneath.
        ASSERT_EQ(mount("tmpfs", "/tmp", "tmpfs", 0, "size=64k,mode=1777"), 0)
            << "needs the private mount namespace of tests/isolate: " << strerror(errno);
    }
    // MNT_DETACH takes the mount out of the tree even if something in it is still open.
    void TearDown() override { umount2("/tmp", MNT_DETACH); }
};

TEST_F(PoolFullDisk, ReaderSeesNoSpaceAfterTheWrittenData)
{
    CDataPoolFile pool;
    pool.SetClock({NoSleep});
    pool.SetDataSize(1 << 20);
    pool.StartJob();
    std::vector<char> first = Pattern(8000, 10);
    WritePage(pool, first);  // a complete page before the disk fills

    pool.ResetPool();
    std::vector<char> big = Pattern(256 * 1024, 11);
    uint64_t accepted = 0;
    // The loop goes on after the disk is full, so the later chunks are checked as well: each Put
    // must return exactly the bytes it stored, down to 0.
    for (size_t off = 0; off < big.size(); off += 4096) {
        unsigned int count = 0;
        int r = pool.Put(big.data() + off, 4096, &count);
        EXPECT_EQ(r, static_cast<int>(count));
        accepted += count;
    }
    pool.EndData();
    pool.EndJob();
    EXPECT_LT(accepted, big.size());
    EXPECT_EQ(pool.GetPoolError(), static_cast<uint32_t>(ERROR_NoEnoughSpace));

    std::vector<unsigned char> got;
    std::vector<unsigned char> buf(3000);
    int pageEnds = 0;
    int last = 0;
    for (int guard = 0; guard < 100000; ++guard) {
        // The first page of 8000 bytes is read as 3000, 3000 and 2000, the last with the page end.
        last = pool.WaitForDateLen(3000);
        if (last == ERROR_IMAGE_INFO) {
            TagPageInfo info{};
            pool.GetImageInfo(&info);
            continue;
        }
        // Any code other than 0 or a waiting description ends the reading; which one it was is
        // checked after the loop.
        if (last != 0)
            break;
        unsigned int count = 0;
        int g = pool.Get(buf.data(), 3000, &count);
        got.insert(got.end(), buf.begin(), buf.begin() + count);
        if (g == ERROR_PageEnd) {
            ++pageEnds;
            ASSERT_EQ(got.size(), first.size());
            EXPECT_EQ(0, memcmp(got.data(), first.data(), first.size()));
            // Cleared at the page end, got holds only bytes of the cut page afterwards.
            got.clear();
        }
    }
    EXPECT_EQ(last, ERROR_NoEnoughSpace);
    EXPECT_EQ(pageEnds, 1);  // the cut page is never reported complete
    // Whatever the reader got of the cut page is what was written.
    ASSERT_LE(got.size(), accepted);
    // The error may be reported while less than one request is still unread, so the reader can
    // miss up to 3000 of the accepted bytes.
    EXPECT_GE(got.size() + 3000, accepted);
    EXPECT_EQ(0, memcmp(got.data(), big.data(), got.size()));
}

TEST_F(PoolFullDisk, PageFileThatCannotBeCreatedReachesTheReader)
{
    CDataPoolFile pool;
    pool.SetClock({NoSleep});
    pool.SetDataSize(1 << 20);
    pool.StartJob();
    std::vector<char> first = Pattern(1000, 12);
    WritePage(pool, first);
    // A read-only /tmp makes creating the next file fail, while the finished first page can still
    // be opened and read.
    ASSERT_EQ(mount(nullptr, "/tmp", nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    pool.ResetPool();
    unsigned int count = 7;
    EXPECT_EQ(pool.Put(first.data(), 100, &count), 0);
    EXPECT_EQ(count, 0u);
    pool.EndData();
    pool.EndJob();
    // The error belongs to the second page, so the first one is still delivered with its
    // description, its data and its page end. Only then does the reader get the error.
    EXPECT_EQ(pool.WaitForDateLen(36), ERROR_IMAGE_INFO);
    TagPageInfo info{};
    pool.GetImageInfo(&info);
    std::vector<unsigned char> buf(1000);
    EXPECT_EQ(pool.Get(buf.data(), 1000, &count), ERROR_PageEnd);
    // The cause here is a read-only file system, but the reader gets the same code as for a full
    // disk.
    EXPECT_EQ(pool.WaitForDateLen(36), ERROR_NoEnoughSpace);
    // /tmp is writable again before the pool goes out of scope, so its destructor does not run
    // against a read-only file system.
    ASSERT_EQ(mount(nullptr, "/tmp", nullptr, MS_REMOUNT, nullptr), 0);
}

}  // namespace
