// The raster filter's one output routine: every byte for the printer passes
// through SendDataToFile, which writes it to the printer stream (standard
// output) and, for page data, into the open replay caches.
#pragma once

#include <atomic>
#include <cstddef>

// 1 while data go to the printer stream; the page loop clears it for the
// even pages of a manual-duplex job and sets it again for the replay.
extern std::atomic<int> gSendDataToDevice;
// 1 while a page-language step is being written; the keep-alive writes only
// while it is 0. Set by every SendDataToFile call, cleared by the page loop
// after each completed step and a flush.
extern std::atomic<int> g_ismiddlepage;
static_assert(std::atomic<int>::is_always_lock_free, "flags are read from a signal handler");
// Number of the page being processed (1-based, 0 before the first page);
// decides between the odd and the even manual-duplex cache.
extern int g_page;

// Descriptor of the printer stream (standard output unless a test changes it).
void SetOutputFd(int fd);
int OutputFd();

// Makes a closed printer stream an error result instead of a fatal signal.
void InitOutputStream();
// True once a write to the printer stream has failed; later sends fail at
// once so that nothing retries against a dead printer.
bool OutputBroken();
void ResetOutputBroken();

// Writes count bytes to the printer stream (when gSendDataToDevice is 1) and,
// with cacheFlag 1, to the open replay caches. 1 when every destination took
// the whole block, 0 on a failure or when no destination applied.
int SendDataToFile(const void* data, size_t count, int cacheFlag);

// The 00 00 separator between records (nothing for the colour-management
// family). 1 on success.
int Insert00();
