// Replay caches of the raster filter: private temporary files that keep the
// page data of a job so that the end of the job can send collated copies and
// the second side of a manual-duplex job.
//
// The cache files are removed from the file system as soon as they are
// created: the job's pages never linger in the temporary directory, whatever
// way the program ends. The descriptors stay open until the replay.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "RasterJobState.h"

class ReplayCaches {
public:
    // Copies of a job at most: the largest count the page records carry
    // (a 16-bit field), for the printer's copies and the replayed ones alike.
    static constexpr unsigned kMaxCopies = 65535;
    // The copies a raster header's NumCopies asks for: 0 counts as 1, and
    // counts above kMaxCopies become kMaxCopies.
    static unsigned CopiesOf(unsigned numCopies);
    // Block sizes of the replays (the even pages are read a page at a time,
    // in blocks of at most kEvenBlock).
    static constexpr size_t kCollateBlock = 32768;
    static constexpr size_t kOddBlock = 4096;
    static constexpr size_t kEvenBlock = size_t(1) << 20;

    // Creates the collate cache. 1 on success; 0 with an "ERROR:" line.
    static int OpenCollate();
    // Creates the odd and even caches and stops data for the printer stream
    // until the replay (gSendDataToDevice 0). 1 on success; 0 after
    // "<name> file open fail" on standard output and an "ERROR:" line.
    static int OpenManualDuplex();

    // Writes a block of page data of the given page into the open caches:
    // the collate cache, and the odd or the even cache by page parity.
    // startsRecord: the block begins a record (false for a record's payload
    // after its head); a replay stopped by a cancel stops only there.
    // -1 when no cache applied, else 1: the block was written, or it was
    // dropped because a cache write of the job has failed (Failed()). The
    // first failure writes an "ERROR:" line. A failed cache never fails the
    // printer stream's record under way: the record goes out whole, and the
    // page loop ends the job after the page.
    static int Write(const void* data, size_t count, int page, bool startsRecord = true);
    // True once writing a cache of the job has failed (a full disk): the
    // caches take nothing more and are not replayed, and the job fails.
    static bool Failed();

    // Sends the collate cache copies - 1 more times (device only), then closes
    // it. Stops early, with success, when canceled() says so: the record
    // under way is finished, the next one is not begun. 1 on success;
    // 0, without sending anything, when a cache write has failed.
    static int ReplayCollate(unsigned copies, const std::function<bool()>& canceled);

    struct ManualDuplexJob {
        unsigned copies = 1;                       // copies of the job
        int collate = 0;                           // the COLLATE option
        int reverse = 0;                           // the REVERSE option (outputorder)
        int pages = 0;                             // number of pages of the job
        std::function<int()> sendManualDuplexCmd;  // the dialect's turn-over command
        std::function<int()> insertBlankPage;      // one blank page
        std::function<bool()> canceled;
    };
    // Sends the odd side of the further copies, the turn-over command and the
    // even pages from the last to the first; closes both caches. A cancel
    // stops it as it stops the collate replay, and nothing follows (no
    // turn-over command, no blank page). 1 on success;
    // 0, without sending anything, when a cache write has failed.
    static int ReplayManualDuplex(const ManualDuplexJob& job);

    // Closes every open cache and forgets a failure (used on every path out
    // of a job).
    static void CloseAll();

    // Name buffers of the caches as cupsTempFd made them.
    static const char* CollateName();
    static const char* OddName();
    static const char* EvenName();
};
