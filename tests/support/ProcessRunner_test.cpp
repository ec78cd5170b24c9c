#include "ProcessRunner.h"
#include "TempDir.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

ProcessSpec Spec(std::vector<std::string> argv)
{
    ProcessSpec spec;
    spec.argv = std::move(argv);
    spec.env = {{"PATH", "/usr/bin:/bin"}};
    return spec;
}

}  // namespace

// The arguments reach the program as they are (no shell reads them) and the
// environment is exactly the one given.
TEST(ProcessRunner, ArgumentsAndEnvironmentAsGiven)
{
    ProcessResult r = ProcessRunner::Run(Spec({"printf", "[%s]", "a b", "$HOME;rm -rf x", "'q'", ""}));
    EXPECT_TRUE(r.Exited(0)) << r.err;
    EXPECT_EQ("[a b][$HOME;rm -rf x]['q'][]", r.out);

    ProcessSpec env = Spec({"/usr/bin/env"});
    env.env["ZRL_ONE"] = "x y";
    r = ProcessRunner::Run(env);
    EXPECT_EQ("PATH=/usr/bin:/bin\nZRL_ONE=x y\n", r.out);
}

// Standard input from nothing, from given bytes, from a file and from a
// pipe the test writes; the bytes come back unchanged through stdout.
TEST(ProcessRunner, StandardInputEachWay)
{
    const std::string data("line\0with nul\n\xff", 15);
    ProcessSpec spec = Spec({"cat"});
    EXPECT_EQ("", ProcessRunner::Run(spec).out);

    spec.stdinFrom = ProcessSpec::In::Data;
    spec.stdinData = data;
    EXPECT_EQ(data, ProcessRunner::Run(spec).out);

    TempDir dir("runner");
    spec.stdinFrom = ProcessSpec::In::File;
    spec.stdinPath = dir.WriteFile("in", data);
    EXPECT_EQ(data, ProcessRunner::Run(spec).out);
    spec.stdinPath = dir / "missing";
    ProcessResult missing = ProcessRunner::Run(spec);
    EXPECT_EQ(-1, missing.status);
    EXPECT_NE(std::string::npos, missing.err.find("standard input")) << missing.err;

    spec.stdinFrom = ProcessSpec::In::Pipe;
    ProcessRunner runner;
    ASSERT_TRUE(runner.Start(spec)) << runner.LastError();
    ASSERT_TRUE(runner.WriteStdin(data));
    ASSERT_TRUE(runner.WriteStdin("more"));
    ProcessResult r = runner.Wait();  // closes stdin, so cat ends
    EXPECT_TRUE(r.Exited(0));
    EXPECT_EQ(data + "more", r.out);
}

// Exit status, standard error kept apart from standard output, a death by
// signal as 128 + signal, a program that cannot be run as 127.
TEST(ProcessRunner, StatusAndStandardError)
{
    ProcessResult r = ProcessRunner::Run(Spec({"sh", "-c", "echo out; echo err >&2; exit 3"}));
    EXPECT_EQ(3, r.status);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ("out\n", r.out);
    EXPECT_EQ("err\n", r.err);

    r = ProcessRunner::Run(Spec({"sh", "-c", "kill -TERM $$"}));
    EXPECT_EQ(128 + SIGTERM, r.status);

    EXPECT_EQ(127, ProcessRunner::Run(Spec({"/nonexistent/program"})).status);
    EXPECT_EQ(127, ProcessRunner::Run(Spec({"no-such-program-here"})).status);
}

// Standard error can be watched while the program runs, and the program
// can be signalled.
TEST(ProcessRunner, WatchAndSignalARunningProgram)
{
    ProcessSpec spec =
        Spec({"sh", "-c", "trap 'echo got-term >&2; exit 5' TERM; echo ready >&2; while :; do sleep 0.01; done"});
    ProcessRunner runner;
    ASSERT_TRUE(runner.Start(spec));
    ASSERT_TRUE(runner.WaitForErr("ready\n", std::chrono::seconds(30)));
    EXPECT_TRUE(runner.Running());
    ProcessResult r = runner.Stop(SIGTERM, std::chrono::seconds(30));
    EXPECT_FALSE(runner.Running());
    EXPECT_EQ(5, r.status);
    EXPECT_EQ("ready\ngot-term\n", r.err);
}

// At the time-out the program and what it started are killed, even when a
// child it left behind still holds standard error open.
TEST(ProcessRunner, TimeOutKillsTheProcessGroup)
{
    ProcessSpec spec = Spec({"sh", "-c", "sleep 60 & echo started >&2; sleep 60"});
    spec.timeout = std::chrono::milliseconds(300);
    const auto start = std::chrono::steady_clock::now();
    ProcessResult r = ProcessRunner::Run(spec);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(128 + SIGKILL, r.status);
    EXPECT_FALSE(r.Exited(128 + SIGKILL));
}

// Further descriptors are handed down at the numbers asked for; every other
// descriptor of the test stays out of the program.
TEST(ProcessRunner, DescriptorsHandedDownAndOthersClosed)
{
    int p[2];
    ASSERT_EQ(0, pipe(p));  // without close-on-exec on purpose
    int stray = dup(p[1]);
    ProcessSpec spec = Spec(
        {"sh", "-c", "echo side >&4; test -e /proc/self/fd/$0 && echo stray-open >&2; exit 0", std::to_string(stray)});
    spec.fds[4] = p[1];
    ProcessResult r = ProcessRunner::Run(spec);
    close(p[1]);
    close(stray);
    char buf[16] = {};
    EXPECT_EQ(5, read(p[0], buf, sizeof buf));
    EXPECT_EQ("side\n", std::string(buf));
    close(p[0]);
    EXPECT_TRUE(r.Exited(0));
    EXPECT_EQ("", r.err);
}

// Standard output to a file, to /dev/null, or to a pipe nobody reads.
TEST(ProcessRunner, StandardOutputElsewhere)
{
    TempDir dir("runner");
    ProcessSpec spec = Spec({"printf", "data"});
    spec.stdoutTo = ProcessSpec::Out::File;
    spec.stdoutPath = dir / "out";
    ProcessResult r = ProcessRunner::Run(spec);
    EXPECT_TRUE(r.Exited(0));
    EXPECT_EQ("", r.out);
    EXPECT_EQ("data", TempDir::ReadFile(dir / "out"));

    spec.stdoutTo = ProcessSpec::Out::Discard;
    EXPECT_TRUE(ProcessRunner::Run(spec).Exited(0));

    spec = Spec({"yes"});
    spec.stdoutTo = ProcessSpec::Out::Unread;
    EXPECT_EQ(128 + SIGPIPE, ProcessRunner::Run(spec).status);
}

// A program that ignores the stop signal is killed when the grace ends.
TEST(ProcessRunner, StopKillsAfterTheGrace)
{
    ProcessRunner runner;
    ASSERT_TRUE(runner.Start(Spec({"sh", "-c", "trap '' TERM; echo ready >&2; while :; do sleep 0.01; done"})));
    ASSERT_TRUE(runner.WaitForErr("ready\n", std::chrono::seconds(30)));
    ProcessResult r = runner.Stop(SIGTERM, std::chrono::milliseconds(200));
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(128 + SIGKILL, r.status);
}
