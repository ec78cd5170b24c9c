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

    // Writes all bytes to the descriptor, retrying short writes; stops early
    // (false) when the write fails or a cancelled job interrupts it.
    static bool WriteAll(int fd, const unsigned char* data, size_t length);

private:
    JobStages& stages_;
};
