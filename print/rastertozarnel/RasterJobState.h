// State of the one job a raster filter process handles: every process-wide
// variable of the filter is declared here and defined in RasterJobState.cpp,
// where one function puts them all back to their values at process start.
#pragma once

#include "CmsRecords.h"
#include "CupsFunctions.h"

#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <vector>

static_assert(std::atomic<int>::is_always_lock_free, "flags are read from a signal handler");

// --- Job control ---
// 1 once SIGTERM has asked the job to stop; read at every page and line.
extern volatile sig_atomic_t Canceled;
// Writing end of the pipe through which the SIGTERM handler wakes a read
// waiting for input (-1 when there is none).
extern std::atomic<int> gCancelWakeFd;
// Reading end of that pipe: readable once the job is cancelled (-1 when
// there is none). Waits for input and for room on the printer stream poll
// it, so that a cancel ends them.
extern std::atomic<int> gCancelWaitFd;

// --- Queue and model (set at start-up) ---
// The PPD's *ModelName, copied once at start-up (at most 1023 characters).
// Every model-name test of the filter compares against it.
extern char gPPDFile[1024];
// 1 when the page is printed at 1200 dpi by the colour-management family
// (the library then returns half the lines); set at start-up.
extern int is1200dpi;
// 1 for models of the colour-management family (they may print 1200 dpi).
extern int g_dpiBit;
// Blank-page suppression mode of the job (1 printer setting, 2 off, 3 on;
// 0 before it is known), read by the job header of the Z dialect.
extern int BlankSuppressflag;

// --- Printer stream ---
// 1 while data go to the printer stream; the page loop clears it for the
// even pages of a manual-duplex job and sets it again for the replay.
extern std::atomic<int> gSendDataToDevice;
// 1 while a page-language step is being written; the keep-alive writes only
// while it is 0. Set by every SendDataToFile call, cleared by the page loop
// after each completed step and a flush.
extern std::atomic<int> g_ismiddlepage;
// Number of the page being processed (1-based, 0 before the first page);
// decides between the odd and the even manual-duplex cache.
extern int g_page;
// Descriptor of the printer stream (read through OutputFd/SetOutputFd).
extern std::atomic<int> gOutputFd;
// True once a write to the printer stream has failed (OutputBroken).
extern bool gOutputBroken;
// 1 for the colour-management family: the keep-alive only logs.
extern std::atomic<int> gKeepAliveCms;

// --- Page records ---
// Black dots of the current page (counted by the screening) and the image
// checksum of its compressed data.
extern uint64_t gImageCoverage;
extern uint64_t gImageChecksum;
// The collected failure text of the page-language writer.
constexpr size_t kPrntLastErrorSize = 1024;
extern char prntLastError[kPrntLastErrorSize];

// --- Replay caches ---
// Descriptors of the three caches, -1 when not open.
extern int gCollateFile;
extern int gManualDuplexOddFile;
extern int gManualDuplexEvenFile;
// Entry k: bytes of page 2k + 2 in the even cache.
extern std::vector<int64_t> gCacheSize;
// Where the records of a cache start, so that a replay stopped by a cancel
// stops between records: the cache's size and the offset of every record
// in it, in the order written.
struct CacheRecords {
    int64_t size = 0;
    std::vector<int64_t> starts;
};
extern CacheRecords gCollateRecords;
extern CacheRecords gOddRecords;
extern CacheRecords gEvenRecords;
// True once a write into a cache has failed: the caches take nothing more
// and are not replayed (ReplayCaches::Failed).
extern bool gCacheFailed;
// Names of the caches as cupsTempFd made them.
constexpr size_t kCacheNameSize = 256;
extern char gCollateName[kCacheNameSize];
extern char gOddName[kCacheNameSize];
extern char gEvenName[kCacheNameSize];

// --- Libraries loaded at run time ---
// Every CUPS call of the filter goes through this table.
extern CupsFunctions gCupsFn;
// Handles of the loaded libraries (null when not loaded) and whether the
// colour-management library is in use.
extern void* m_hCUPS;
extern void* m_hCUPSImage;
extern void* m_hCMS;
extern int IsUseCMSLib;
extern GetTintoVersionFn gGetTintoVersion;
extern TintomainFn gTintomain;

// Back to the state at process start, for tests that run several jobs in one
// process: open caches are closed, loaded libraries unloaded, the keep-alive
// timer is left alone.
void ResetRasterJobState();
