// Runs a CUPS filter program as the CUPS scheduler does: argv[0] the queue
// name, the job arguments (job-id user title copies options [file]), the
// queue's environment, standard input from a file or given bytes, and file
// descriptor 4 connected to a side-channel helper program (or closed).
// Programs may be put in front of the filter (a resource limit, a private
// mount namespace); they must end by executing the filter.
#pragma once

#include "ProcessRunner.h"

#include <chrono>
#include <map>
#include <string>
#include <vector>

struct FilterRun {
    std::string program;                     // the filter
    std::string queue = "zarnel";            // argv[0]
    std::vector<std::string> args;           // argv[1..]
    std::map<std::string, std::string> env;  // besides PATH
    std::string path = "/usr/bin:/bin:/usr/sbin:/sbin";
    std::vector<std::string> prefix;  // programs run in front of the filter

    ProcessSpec::In stdinFrom = ProcessSpec::In::Null;
    std::string stdinPath;
    std::string stdinData;
    ProcessSpec::Out stdoutTo = ProcessSpec::Out::Capture;
    std::string stdoutPath;
    int stdoutFd = -1;

    // The side-channel helper and its arguments; empty: fd 4 closed.
    std::vector<std::string> sideChannel;
    std::chrono::milliseconds timeout{std::chrono::seconds(120)};

    // Standard input from a file (the common case).
    FilterRun& Stdin(const std::string& file)
    {
        stdinFrom = ProcessSpec::In::File;
        stdinPath = file;
        return *this;
    }
};

class FilterHarness {
public:
    FilterHarness() = default;
    ~FilterHarness();
    FilterHarness(const FilterHarness&) = delete;
    FilterHarness& operator=(const FilterHarness&) = delete;

    // Starts the helper (when asked) and the filter; false when either could
    // not be started.
    bool Start(const FilterRun& run);
    // The running filter: to feed a stdin pipe, watch stderr or signal it.
    ProcessRunner& Filter() { return m_filter; }
    // Waits for the filter, then stops the helper.
    ProcessResult Finish();

    static ProcessResult Run(const FilterRun& run);

private:
    void StopHelper();

    ProcessRunner m_filter;
    ProcessRunner m_helper;
    bool m_helperRunning = false;
};
