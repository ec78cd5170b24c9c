// Runs the filter program as the CUPS scheduler would: argv[0] the queue
// name, the job arguments, a chosen environment, standard input from a file,
// and file descriptor 4 connected to the side-channel helper (or closed).
#pragma once

#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

struct FilterRun {
    std::string queue = "zarnel";
    std::vector<std::string> args;           // argv[1..]
    std::map<std::string, std::string> env;  // besides PATH
    std::string stdinPath = "/dev/null";
    std::vector<std::string> sideChannel;   // helper arguments; empty: fd 4 closed
    std::string program = PSTOZARNEL_PATH;  // pstoZarnel or pstoZarnelB
};

struct FilterResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;  // standard output
    std::string err;  // standard error
};

class FilterHarness {
public:
    // Starts the helper (when asked) and the filter; output goes to files in
    // workDir. Returns the filter's pid; Finish collects it.
    pid_t Start(const FilterRun& run, const std::string& workDir, int stdoutFd = -1);
    FilterResult Finish(pid_t pid);
    FilterResult Run(const FilterRun& run, const std::string& workDir);

    static std::string ReadFile(const std::string& path);
    static void WriteFile(const std::string& path, const std::string& data);
    // Regular files directly in dir.
    static std::vector<std::string> ListFiles(const std::string& dir);
    // Everything below dir (files, directories, links), or only the regular
    // files, at any depth.
    static std::vector<std::string> ListTree(const std::string& dir, bool filesOnly = false);
    // Runs a tool (argument vector, no shell) and returns its exit status.
    static int RunTool(const std::vector<std::string>& argv, const std::string& stdoutPath = "");

private:
    pid_t helper_ = -1;
    std::string outPath_;
    std::string errPath_;
};
