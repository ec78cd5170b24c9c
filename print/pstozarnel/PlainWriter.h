// Copies the job file unchanged to standard output in 8192-byte chunks.
// A cancelled job goes through the cancel cut of the stages.
#pragma once

#include "JobStages.h"

#include <string>

class PlainWriter {
public:
    explicit PlainWriter(JobStages& stages) : stages_(stages) {}

    // False when the file cannot be opened or standard output fails.
    bool WritePrintFileToStdout(const std::string& jobFile);

    // Writes all bytes to the descriptor, retrying short and interrupted
    // writes; false when a write fails.
    static bool WriteAll(int fd, const unsigned char* data, size_t length);
    // Like WriteAll, but stops as soon as the job is cancelled, even while
    // the reader of a pipe does not read: it waits for room in quarter
    // seconds and writes pieces that fit. written tells how far it got.
    static bool WriteUntilCancel(int fd, const unsigned char* data, size_t length, size_t& written);

private:
    JobStages& stages_;
};
