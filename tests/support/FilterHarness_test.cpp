#include "FilterHarness.h"
#include "TempDir.h"

#include <gtest/gtest.h>

// The filter sees the queue name as argv[0], the job arguments, PATH and
// the queue's environment, and reads what the side-channel helper writes
// on descriptor 4.
TEST(FilterHarness, RunsTheFilterAsTheSchedulerDoes)
{
    FilterRun run;
    run.program = "/bin/sh";
    run.queue = "office";
    run.args = {"-c", "tr '\\0' ' ' < /proc/$$/cmdline; echo; echo \"$PATH $PPD\"; read line <&4; echo \"$line\"; cat",
                "42"};
    run.env["PPD"] = "/x.ppd";
    run.sideChannel = {"/bin/sh", "-c", "echo from-helper >&4; exec sleep 60"};
    run.stdinFrom = ProcessSpec::In::Data;
    run.stdinData = "job";
    ProcessResult r = FilterHarness::Run(run);
    EXPECT_TRUE(r.Exited(0)) << r.err;
    EXPECT_EQ("office -c " + run.args[1] + " 42 \n/usr/bin:/bin:/usr/sbin:/sbin /x.ppd\nfrom-helper\njob", r.out);
}

// Programs in front of the filter execute it under its path; without a
// helper descriptor 4 is closed.
TEST(FilterHarness, WrapperInFrontAndNoSideChannel)
{
    TempDir dir("harness");
    FilterRun run;
    run.program = "/bin/sh";
    run.prefix = {"/usr/bin/env", "ZRL_WRAPPED=1"};
    run.args = {"-c", "echo \"$0 $ZRL_WRAPPED\"; test -e /proc/self/fd/4 || echo closed"};
    run.Stdin(dir.WriteFile("job", ""));
    ProcessResult r = FilterHarness::Run(run);
    EXPECT_TRUE(r.Exited(0)) << r.err;
    EXPECT_EQ("/bin/sh 1\nclosed\n", r.out);
}
