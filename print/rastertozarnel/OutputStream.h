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
// SendDataToFile with cache flag 1 for bytes that continue the record of the
// call before (a record's payload after its head): a replay stopped by a
// cancel finishes the record with them.
int SendRecordPayload(const void* data, size_t count);

// Writes count bytes to the printer stream alone. Waits for room on it
// without limit while the job runs; the wait also watches the cancel
// (gCancelWaitFd), and once the job is cancelled a printer that takes no
// byte for kStallAfterCancelMs counts as gone: the stream is then broken
// (OutputBroken) and the job ends instead of waiting for good. Pipes and
// sockets are written in pieces that fit, so that no write blocks. true
// when every byte was written; the first failure writes one "ERROR:" line.
bool WritePrinterStream(const void* data, size_t count);
constexpr int kStallAfterCancelMs = 2000;

// The 00 00 separator between records (nothing for the colour-management
// family). 1 on success.
int Insert00();
