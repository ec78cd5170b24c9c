// The raster filter's replay caches: page data written block by block into
// the collate cache and the odd and even manual-duplex caches, and the
// replays at the end of the job (further collated copies; the odd side of
// further copies, the turn-over command, the even pages from the last to
// the first and the blank back of an odd page count). The printer stream
// goes to a file and is compared with what a simple model of the caches
// expects.
//
// Input (FuzzedDataProvider): caches to open, copies, collate, reverse,
// pages of the job, then blocks (page step, length, bytes).
#include "FuzzSupport.h"
#include "OutputStream.h"
#include "ReplayCaches.h"

#include <fcntl.h>
#include <unistd.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string ReadAll(int fd)
{
    std::string out;
    char buf[65536];
    off_t offset = 0;
    for (;;) {
        ssize_t n = pread(fd, buf, sizeof(buf), offset);
        if (n <= 0)
            break;
        out.append(buf, static_cast<size_t>(n));
        offset += n;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Init();
    fuzz::QuietStderr();
    FuzzedDataProvider in(data, size);
    const uint8_t which = in.ConsumeIntegralInRange<uint8_t>(1, 3);  // 1 collate, 2 manual duplex, 3 both
    const unsigned copies = in.ConsumeIntegralInRange<unsigned>(0, 4);
    const int collate = in.ConsumeBool() ? 1 : 0;
    const int reverse = in.ConsumeBool() ? 1 : 0;

    const std::string outPath = fuzz::TempDir() + "/printer";
    const int out = open(outPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0)
        fuzz::Fail("cannot create the printer stream file");
    SetOutputFd(out);
    ResetOutputBroken();
    gSendDataToDevice.store(1);

    const bool useCollate = (which & 1) != 0;
    const bool useDuplex = (which & 2) != 0;
    FUZZ_CHECK(!useCollate || ReplayCaches::OpenCollate() == 1);
    FUZZ_CHECK(!useDuplex || ReplayCaches::OpenManualDuplex() == 1);

    // The model: what each cache holds.
    std::string all, odd;
    std::vector<std::string> even;
    int page = 0;
    while (in.remaining_bytes() > 0) {
        // At most 6 pages: the replay reads each even page through a new
        // 1 MiB buffer, and longer jobs add nothing but time.
        page = std::min(page + in.ConsumeIntegralInRange<int>(0, 2), 6);
        const std::string block = in.ConsumeBytesAsString(in.ConsumeIntegralInRange<size_t>(0, 5000));
        const int r = ReplayCaches::Write(block.data(), block.size(), page);
        const bool anyCache = useCollate || (useDuplex && page >= 1);
        FUZZ_CHECK(r == (anyCache ? 1 : -1));
        if (useCollate)
            all += block;
        if (useDuplex && page >= 1 && page % 2 == 1)
            odd += block;
        if (useDuplex && page >= 2 && page % 2 == 0) {
            const size_t k = static_cast<size_t>(page / 2 - 1);
            if (even.size() <= k)
                even.resize(k + 1);
            even[k] += block;
        }
    }

    std::string expected;
    const unsigned clamped = copies == 0 ? 1 : copies;
    // The filter replays the collate cache only for jobs without manual
    // duplex (which makes its collated copies itself).
    if (useCollate && !useDuplex) {
        FUZZ_CHECK(ReplayCaches::ReplayCollate(copies, [] { return false; }) == 1);
        for (unsigned k = 1; k < clamped; ++k)
            expected += all;
    }
    if (useDuplex) {
        gSendDataToDevice.store(0);
        ReplayCaches::ManualDuplexJob job;
        job.copies = copies;
        job.collate = collate;
        job.reverse = reverse;
        job.pages = page;
        job.sendManualDuplexCmd = [] { return SendDataToFile("<TURN>", 6, 0); };
        job.insertBlankPage = [] { return SendDataToFile("<BLANK>", 7, 0); };
        job.canceled = [] { return false; };
        FUZZ_CHECK(ReplayCaches::ReplayManualDuplex(job) == 1);
        if (collate == 1)
            for (unsigned k = 1; k < clamped; ++k)
                expected += odd;
        expected += "<TURN>";
        const unsigned passes = collate == 1 ? clamped : 1;
        for (unsigned pass = 0; pass < passes; ++pass) {
            if (page % 2 == 1 && reverse == 0)
                expected += "<BLANK>";
            for (int k = page / 2 - 1; k >= 0; --k)
                if (static_cast<size_t>(k) < even.size())
                    expected += even[static_cast<size_t>(k)];
            // In reverse order the blank back comes last.
            if (page % 2 == 1 && reverse == 1)
                expected += "<BLANK>";
        }
    }
    const std::string got = ReadAll(out);
    if (got != expected) {
        size_t at = 0;
        while (at < got.size() && at < expected.size() && got[at] == expected[at])
            ++at;
        char why[256];
        snprintf(why, sizeof(why),
                 "replay_cache: printer stream of %zu bytes, expected %zu, first difference at %zu "
                 "(caches %u, copies %u, collate %d, reverse %d, pages %d)",
                 got.size(), expected.size(), at, which, copies, collate, reverse, page);
        fuzz::Fail(why);
    }

    ReplayCaches::CloseAll();
    SetOutputFd(STDOUT_FILENO);
    close(out);
    gSendDataToDevice.store(1);
    return 0;
}
