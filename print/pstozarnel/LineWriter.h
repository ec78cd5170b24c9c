// The writer of the KQ2275, KQ6634 and VJ5468 families: copies the job line
// by line, adds the filter's PJL lines after the job's own "@PJL JOB NAME"
// line, rewrites the page-size lines and makes collated copies itself by
// replaying the PostScript part of the job. It starts the cancel-status
// thread, which may cut the job short like SIGTERM does.
#pragma once

#include "CancelQueryArg.h"
#include "OutputBuffer.h"
#include "PjlLines.h"

#include <functional>
#include <string>

class LineReader;

class LineWriter {
public:
    using StatusStarter = std::function<void(const cancel_query_arg&)>;

    LineWriter(const PjlLines& pjl, StatusStarter startStatus) : pjl_(pjl), startStatus_(std::move(startStatus)) {}

    // False when the job file cannot be read or standard output fails.
    bool Write(char** argv, const std::string& jobFile);

    // The record handed to the cancel-status thread; lives as long as the
    // process, since that thread is never joined.
    static cancel_query_arg& QueryArg();

private:
    void Setup(char** argv);
    // The PJL lines added after the job's "@PJL JOB NAME" line.
    std::string AppendedLines(char** argv, bool firstPass, bool plain);
    bool WritePlain(char** argv, LineReader& in);
    bool WriteCollated(char** argv, std::string jobFile);

    const PjlLines& pjl_;
    StatusStarter startStatus_;
    std::string ownerLine_;
    std::string jobIdLine_;
    OutputBuffer out_{1};
    bool cut_ = false;
};
