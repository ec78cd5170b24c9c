// The raster filter's one output routine: every byte for the printer passes
// through SendDataToFile, which writes it to the printer stream (standard
// output) and, for page data, into the open replay caches.
#pragma once

#include "RasterJobState.h"

#include <atomic>
#include <cstddef>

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
// the whole block, 0 on a failure or when no destination applied. A cache
// that cannot take the block does not fail the call: the printer stream gets
// the whole record, and the cache failure stops the job after the page
// (ReplayCaches::Write, ReplayCaches::Failed).
int SendDataToFile(const void* data, size_t count, int cacheFlag);

// The 00 00 separator between records (nothing for the colour-management
// family). 1 on success.
int Insert00();
