// Fixture of the PostScript filter's end-to-end tests: job files made by
// Ghostscript and pdftops when the tests are built (job.pdf, job.ps: two
// pages; long.pdf: 1500 pages), a private work directory holding the
// filter's TMPDIR, and the filter run of a queue. The runs use the filter
// program whose pauses return at once (pstoZarnel_nopause); a test that
// needs the shipped program names it.
#pragma once

#include "FilterHarness.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/types.h>
#include <vector>

class PsFilterTest : public ::testing::Test {
protected:
    void SetUp() override;

    // The filter's run for a queue's PPD (a name in the PPD folder, or a
    // path), a PDF or PostScript job, the job file (empty: standard input)
    // and the option text; the program is pstoZarnel_nopause.
    FilterRun Job(const std::string& ppd, bool pdf, const std::string& file, const std::string& options = "") const;
    // The side-channel helper with its arguments (none: no helper).
    static std::vector<std::string> Helper(const std::vector<std::string>& args);

    // Starts the filter in harness_; its pid.
    pid_t StartFilter(const FilterRun& run);

    // Whatever the filter left in its temporary directory: files, and
    // directories too.
    std::vector<std::string> LeftOver() const { return TempDir::Tree(tmp_); }
    // The temporary files of a running job.
    std::vector<std::string> JobFiles() const { return TempDir::Tree(tmp_, true); }

    static std::string PpdPath(const std::string& ppd);
    static void WriteFile(const std::string& path, const std::string& data);
    // Runs a tool (argument vector, no shell; stderr dropped) and returns its
    // exit status; its stdout goes to stdoutPath or is dropped.
    static int RunTool(const std::vector<std::string>& argv, const std::string& stdoutPath = "");

    static const std::string fixtures_;  // the job files
    TempDir dir_{"ps"};
    std::string work_ = dir_.path();
    std::string tmp_;
    std::string ps_, pdf_;  // job.ps and job.pdf
    FilterHarness harness_;
};
