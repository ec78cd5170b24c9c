/*
 * Turns a FilterRun into a ProcessSpec for the filter and, when a side channel is asked for, first
 * starts a helper joined to it by a socket pair on descriptor 4. The helper outlives the filter:
 * it is stopped once the filter has been waited for, or when the filter fails to start.
 * m_helperRunning lets Start, Finish and the destructor call StopHelper without checking.
 */
#include "FilterHarness.h"

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

FilterHarness::~FilterHarness()
{
    StopHelper();
}

bool FilterHarness::Start(const FilterRun& run)
{
    ProcessSpec spec;
    if (run.prefix.empty()) {
        spec.argv = {run.queue};
        spec.program = run.program;
    } else {
        // The wrapper executes the filter under its path.
        spec.argv = run.prefix;
        // spec.program stays empty here, so argv[0], the wrapper, is what gets looked up;
        // run.queue is not used.
        spec.argv.push_back(run.program);
    }
    spec.env = run.env;
    spec.env["PATH"] = run.path;
    spec.stdinFrom = run.stdinFrom;
    spec.stdinPath = run.stdinPath;
    spec.stdinData = run.stdinData;
    spec.stdoutTo = run.stdoutTo;
    spec.stdoutPath = run.stdoutPath;
    spec.stdoutFd = run.stdoutFd;
    spec.timeout = run.timeout;
    spec.argv.insert(spec.argv.end(), run.args.begin(), run.args.end());

    int sv[2] = {-1, -1};
    if (!run.sideChannel.empty()) {
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
            return false;
        ProcessSpec helper;
        helper.argv = run.sideChannel;
        helper.env = {{"PATH", run.path}};
        helper.fds[4] = sv[1];
        // Zero means no deadline: the helper runs until StopHelper signals it.
        helper.timeout = std::chrono::milliseconds(0);
        m_helperRunning = m_helper.Start(helper);
        // A copy left open here would keep the filter from seeing end of file when the helper goes
        // away.
        close(sv[1]);
        if (!m_helperRunning) {
            close(sv[0]);
            return false;
        }
        spec.fds[4] = sv[0];
    }
    const bool started = m_filter.Start(spec);
    if (sv[0] >= 0)
        close(sv[0]);
    if (!started)
        StopHelper();
    return started;
}

ProcessResult FilterHarness::Finish()
{
    ProcessResult result = m_filter.Wait();
    StopHelper();
    return result;
}

ProcessResult FilterHarness::Run(const FilterRun& run)
{
    FilterHarness harness;
    if (!harness.Start(run)) {
        ProcessResult failed;
        failed.err = harness.m_filter.LastError();
        return failed;
    }
    return harness.Finish();
}

void FilterHarness::StopHelper()
{
    if (!m_helperRunning)
        return;
    m_helper.Signal(SIGTERM);
    m_helper.Wait();
    m_helperRunning = false;
}
