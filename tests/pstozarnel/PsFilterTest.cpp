/*
 * Prepares the job files and describes filter runs for the tests. SetUp comes first, because the
 * TMPDIR that Job hands to the filter is the directory made there. Job starts nothing; StartFilter
 * launches its result through harness_, while RunTool goes through ProcessRunner and yields only a
 * status.
 */
#include "PsFilterTest.h"

#include <fstream>
#include <sys/stat.h>

const std::string PsFilterTest::fixtures_ = PSTOZARNEL_JOB_FILES;

void PsFilterTest::SetUp()
{
    tmp_ = work_ + "/tmp";
    ASSERT_EQ(0, mkdir(tmp_.c_str(), 0700));
    ps_ = TempDir::ReadFile(fixtures_ + "/job.ps");
    pdf_ = TempDir::ReadFile(fixtures_ + "/job.pdf");
    // Searching back from index 0 can match only at the start, so this is a prefix test; empty
    // data gives npos and fails.
    ASSERT_EQ(0u, ps_.rfind("%!PS", 0)) << "the job files are made with the tests";
    ASSERT_EQ(0u, pdf_.rfind("%PDF", 0));
}

std::string PsFilterTest::PpdPath(const std::string& ppd)
{
    // "a.ppd" is looked up in the PPD folder; "./a.ppd" has a slash and stays as given.
    return ppd.find('/') == std::string::npos ? ZRL_SOURCE_DIR "/tests/pstozarnel/ppd/" + ppd : ppd;
}

FilterRun PsFilterTest::Job(const std::string& ppd, bool pdf, const std::string& file, const std::string& options) const
{
    FilterRun run;
    run.program = PSTOZARNEL_NOPAUSE_PATH;
    // An empty options text still takes the fifth place, so the file stays sixth.
    run.args = {"42", "alice", "report.pdf", "1", options};
    if (!file.empty())
        run.args.push_back(file);
    run.env["PPD"] = PpdPath(ppd);
    run.env["TMPDIR"] = tmp_;
    run.env["CONTENT_TYPE"] = pdf ? "application/pdf" : "application/postscript";
    run.env["FINAL_CONTENT_TYPE"] = pdf ? "application/pdf" : "application/vnd.cups-postscript";
    return run;
}

std::vector<std::string> PsFilterTest::Helper(const std::vector<std::string>& args)
{
    if (args.empty())
        return {};
    std::vector<std::string> argv = {SIDECHANNEL_HELPER_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

pid_t PsFilterTest::StartFilter(const FilterRun& run)
{
    // Check for -1 before signalling: kill(-1, ...) reaches every process the user may signal.
    return harness_.Start(run) ? harness_.Filter().Pid() : -1;
}

void PsFilterTest::WriteFile(const std::string& path, const std::string& data)
{
    // The temporary stream closes at the end of this statement, so the data is flushed before
    // returning.
    std::ofstream(path, std::ios::binary) << data;
}

int PsFilterTest::RunTool(const std::vector<std::string>& argv, const std::string& stdoutPath)
{
    ProcessSpec spec;
    spec.argv = argv;
    spec.env = {{"PATH", "/usr/bin:/bin:/usr/sbin:/sbin"}};
    spec.stdoutTo = stdoutPath.empty() ? ProcessSpec::Out::Discard : ProcessSpec::Out::File;
    spec.stdoutPath = stdoutPath;
    spec.captureStderr = false;
    return ProcessRunner::Run(spec).status;
}
