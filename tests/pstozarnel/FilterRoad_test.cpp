// The filter program end to end: supported queues get the job on standard
// output (PDF converted to PostScript where the family needs it),
// unsupported ones are refused, and no temporary file outlives the job,
// cancelled or not.
#include "PjlLines.h"
#include "PsFilterTest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Eleven bytes: Ctrl-D, escape, the eight characters %-12345X and a newline. The line-mode
// families close their jobs with the first ten of these, without the newline.
const std::string kUel("\x04\x1b%-12345X\n", 11);
const char kNotAvailable[] = "ERROR:The current printer is not available,please use the correct printer.\n";

std::string Id(const std::string& model)
{
    return "MFG:Zarnel;CMD:PJL,PostScript;MDL:" + model + " series;CLS:PRINTER;";
}

// The newline in the pattern ties the comment to the start of a line, so the same text inside a
// line is not counted, and neither is one at the very first byte. The header comment %%Pages: does
// not match, because an s follows where the pattern has a colon.
size_t CountPages(const std::string& text)
{
    size_t pages = 0;
    for (size_t at = text.find("\n%%Page: "); at != std::string::npos; at = text.find("\n%%Page: ", at + 1))
        ++pages;
    return pages;
}

// PostScript that the CUPS pdftops filter made of the two-page test PDF.
bool IsConvertedJob(const std::string& out)
{
    // Three signs together: the PostScript header at the very first byte, both pages present, and
    // no PDF header anywhere, which would mean that the PDF went through as it was.
    return out.rfind("%!PS-Adobe-3.0", 0) == 0 && CountPages(out) == 2 && out.find("%PDF") == std::string::npos;
}

// Counts newline characters, so a last line without one is not counted.
size_t CountLines(const std::string& text)
{
    size_t lines = 0;
    for (char c : text)
        lines += c == '\n';
    return lines;
}

using FilterRoadTest = PsFilterTest;

}  // namespace

TEST_F(FilterRoadTest, SupportedQueuesGetTheJob)
{
    // KQ6634, KQ3307, KQ5581 and KQ8846 printers get PDF jobs as PostScript;
    // the other families take PDF as it is. The line-mode families
    // (KQ2275, KQ6634, VJ5468) make the collated copies themselves and close
    // the job with a UEL.
    struct Case {
        // The rows with a device ID show that it overrides the nickname: zr-unsupported.ppd is
        // refused on its own but prints with the ID of a KQ6610, and is then treated as the KQ6634
        // family is, with conversion and line mode. In the same way zr-other.ppd passes PDF on
        // unchanged until an ID such as KQ5583 makes it convert.
        const char* ppd;
        std::string deviceId;  // empty: no side channel, the nickname decides
        bool convertsPdf;
        bool lineMode;
    } cases[] = {
        {"zr-other.ppd", Id("ZR1010"), false, false},
        {"zr-unsupported.ppd", Id("KQ6610"), true, true},
        {"zr-other.ppd", Id("KQ3307DN"), true, false},
        {"zr-other.ppd", Id("KQ5583"), true, false},
        {"zr-other.ppd", Id("KQ8846"), true, false},
        {"zr-kq2275.ppd", "", false, true},
        {"zr-vj5468.ppd", "", false, true},
        {"zr-kq6634.ppd", "", true, true},
        {"zr-kq3307.ppd", "", true, false},
        {"zr-kq5581.ppd", "", true, false},
        {"zr-kq8846.ppd", "", true, false},
        {"zr-other.ppd", "", false, false},
    };
    for (const Case& c : cases) {
        // Twelve rows, each with a PostScript and a PDF job, make 24 runs of the filter.
        for (bool pdf : {false, true}) {
            std::string file = fixtures_ + (pdf ? "/job.pdf" : "/job.ps");
            FilterRun run = Job(c.ppd, pdf, file, "Collate PageSize=A4");
            std::string log = work_ + "/sidechannel.log";
            // The log has the same name in each run; without this, lines of an earlier run would
            // be counted as queries of this one.
            unlink(log.c_str());
            if (!c.deviceId.empty())
                run.sideChannel = Helper({"id", c.deviceId, log});
            ProcessResult result = FilterHarness::Run(run);
            std::string what = std::string(c.ppd) + " " + c.deviceId + (pdf ? " pdf" : " ps");
            EXPECT_EQ(0, result.status) << what << "\n" << result.err;
            std::string out = result.out;
            if (c.lineMode) {
                const std::string uel("\x04\x1b%-12345X", 10);
                // Stops the test before the subtraction below, which would wrap around for an
                // output shorter than ten bytes.
                ASSERT_GE(out.size(), uel.size()) << what;
                EXPECT_EQ(uel, out.substr(out.size() - uel.size())) << what;
                // With the closing bytes cut off, line-mode output can be compared with the job in
                // the same way as that of the other families.
                out.resize(out.size() - uel.size());
            }
            if (pdf && c.convertsPdf)
                EXPECT_TRUE(IsConvertedJob(out)) << what << ": not converted";
            else
                EXPECT_TRUE(out == (pdf ? pdf_ : ps_)) << what << ": output differs from the job";
            EXPECT_TRUE(LeftOver().empty()) << what;
            EXPECT_EQ(0, access(file.c_str(), F_OK)) << "the named job file stays: " << what;
            if (!c.deviceId.empty()) {
                EXPECT_EQ(1u, CountLines(TempDir::ReadFile(log))) << "one device-ID query: " << what;
            }
        }
    }
}

TEST_F(FilterRoadTest, StandardInputJobsGetAClosingUel)
{
    for (bool pdf : {false, true}) {
        FilterRun run = Job("zr-other.ppd", pdf, "");
        run.Stdin(fixtures_ + (pdf ? "/job.pdf" : "/job.ps"));
        const std::string& input = pdf ? pdf_ : ps_;
        // The filter adds its closing UEL to a job that has none at its end, as the last part of
        // this test shows, so the fixtures must come without one for the expected output to hold.
        ASSERT_EQ(std::string::npos, input.find("%-12345X"));
        ProcessResult result = FilterHarness::Run(run);
        EXPECT_EQ(0, result.status) << result.err;
        EXPECT_TRUE(result.out == input + kUel) << (pdf ? "pdf" : "ps");
        // The added bytes are also found in the log, and the next check shows that the copy of
        // standard input is made in the test's own temporary directory.
        EXPECT_NE(std::string::npos, result.err.find(kUel));
        EXPECT_NE(std::string::npos, result.err.find("DEBUG:copying to temp print file \"" + tmp_ + "/"));
        EXPECT_TRUE(LeftOver().empty());
    }
    // A job that already ends with a UEL is sent as it came.
    std::string ended = ps_ + "\x1b%-12345X";
    // This UEL has neither the Ctrl-D nor the newline of the one the filter adds, so equal output
    // proves that it was recognised and nothing was appended.
    WriteFile(work_ + "/ended.ps", ended);
    FilterRun run = Job("zr-other.ppd", false, "");
    run.Stdin(work_ + "/ended.ps");
    ProcessResult result = FilterHarness::Run(run);
    EXPECT_EQ(0, result.status);
    EXPECT_TRUE(result.out == ended);
}

TEST_F(FilterRoadTest, UnsupportedQueuesAreRefused)
{
    struct Case {
        const char* name;
        std::string ppd;
        // The rows separate the two sources of the decision. A valid device ID does not make up
        // for a missing PPD. An ID that names another maker or an unknown model refuses a queue
        // whose nickname alone would be accepted. An empty or unimplemented answer leaves the
        // nickname to decide, and here that one is unsupported.
        std::vector<std::string> sideChannel;
    } cases[] = {
        {"unsupported nickname", "zr-unsupported.ppd", {}},
        {"no nickname", "zr-nonick.ppd", {}},
        {"missing PPD", "no-such.ppd", {}},
        {"missing PPD with a device ID", "no-such.ppd", {"id", Id("ZR1010")}},
        {"device ID of another maker wins", "zr-other.ppd", {"id", "MFG:Acme;MDL:ZR1010 series;CLS:PRINTER;"}},
        {"unknown model", "zr-other.ppd", {"id", Id("KQ9999")}},
        {"empty device ID, unsupported nickname", "zr-unsupported.ppd", {"empty"}},
        {"not implemented, unsupported nickname", "zr-unsupported.ppd", {"notimpl"}},
    };
    // The jobs run side by side.
    struct Started {
        std::string name, dir;
        // A harness follows one run, so each of the 16 jobs, eight rows as file and as standard
        // input, owns its own until it is finished.
        std::unique_ptr<FilterHarness> harness;
        pid_t pid;
    };
    std::vector<Started> started;
    int n = 0;
    for (const Case& c : cases) {
        for (bool stdinJob : {false, true}) {
            FilterRun run = Job(c.ppd, false, stdinJob ? "" : fixtures_ + "/job.ps");
            run.Stdin(fixtures_ + "/job.ps");
            run.sideChannel = Helper(c.sideChannel);
            std::string dir = work_ + "/run" + std::to_string(n++);
            ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
            std::unique_ptr<FilterHarness> harness(new FilterHarness);
            ASSERT_TRUE(harness->Start(run));
            pid_t pid = harness->Filter().Pid();
            started.push_back(
                {std::string(c.name) + (stdinJob ? " (stdin)" : " (file)"), dir, std::move(harness), pid});
        }
    }
    // Results are collected after the last job has started, so the jobs overlap. Temporary files
    // are looked for once, after this loop, because a check inside it could see the copy of a job
    // that is still running.
    for (Started& s : started) {
        ProcessResult result = s.harness->Finish();
        EXPECT_EQ(1, result.status) << s.name;
        // A refusal has to show in three ways: exit status 1, the message for the user, and not
        // one byte sent to the printer.
        EXPECT_NE(std::string::npos, result.err.find(kNotAvailable)) << s.name << "\n" << result.err;
        EXPECT_EQ("", result.out) << s.name;
    }
    EXPECT_TRUE(LeftOver().empty());
}

TEST_F(FilterRoadTest, EmptyDeviceIdLeavesTheDecisionToTheNickname)
{
    FilterRun run = Job("zr-kq5581.ppd", true, fixtures_ + "/job.pdf");
    run.sideChannel = Helper({"empty"});
    ProcessResult result = FilterHarness::Run(run);
    EXPECT_EQ(0, result.status) << result.err;
    // Conversion is the proof that the nickname was used: the KQ5581 family turns PDF into
    // PostScript, while a refusal would give no output at all.
    EXPECT_TRUE(IsConvertedJob(result.out));
    EXPECT_NE(std::string::npos, result.err.find("cups api can't find 1284 information.\n"));
}

TEST_F(FilterRoadTest, RefusedJobsPauseASecondBeforeTheirMessage)
{
    // The shipped program: the pause the other tests' program leaves out.
    FilterRun run = Job("zr-unsupported.ppd", false, fixtures_ + "/job.ps");
    run.program = PSTOZARNEL_PATH;
    auto start = std::chrono::steady_clock::now();
    ProcessResult result = FilterHarness::Run(run);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(1, result.status) << result.err;
    EXPECT_NE(std::string::npos, result.err.find(kNotAvailable)) << result.err;
    EXPECT_EQ("", result.out);
    // The limit is a little below the full second, to leave room for rounding between the two
    // clocks. The measured time covers the whole run, so it can be longer than the pause but not
    // shorter.
    EXPECT_GE(seconds, 0.95);
    EXPECT_TRUE(LeftOver().empty());
}

TEST_F(FilterRoadTest, SilentBackendTimesOutAndTheNicknameDecides)
{
    FilterRun run = Job("zr-kq8846.ppd", false, fixtures_ + "/job.ps");
    run.sideChannel = Helper({"silent"});
    // A wait of one second instead of the shipped one (its length is the
    // device-ID query's test).
    run.env["ZRLTEST_SIDECHANNEL_SECONDS"] = "1";
    auto start = std::chrono::steady_clock::now();
    ProcessResult result = FilterHarness::Run(run);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(0, result.status) << result.err;
    // A PostScript job from a named file reaches a KQ8846 queue unchanged, so equality shows that
    // the nickname's family was chosen after the wait.
    EXPECT_TRUE(result.out == ps_);
    // The side-channel wait is bounded (not the hours a backend may take):
    // a hang guard, generous for slow sanitizer builds under load.
    EXPECT_LT(seconds, 120.0);
}

TEST_F(FilterRoadTest, LogMasksPinsAndEscapesJobTexts)
{
    FilterRun run = Job("zr-kq6634.ppd", false, fixtures_ + "/job.ps",
                        "LockedPinPrint=True PinNum1=5 PinNum2=6 PinNum3=7 PinNum4=8 media=A4");
    // The arguments follow the CUPS order of job number, user, title, copies and options, so
    // args[1] is the user and args[2] the title. Both are far longer than a usual log line, yet
    // below the 128 KiB that Linux allows for one argument.
    run.args[1] = std::string(20000, 'u');
    // CUPS takes a log line that begins with ERROR: as a message from the filter. If the newline
    // of the title were logged raw, the text after it would look like one.
    run.args[2] = "quarterly\nERROR: forged line\n" + std::string(100000, 't');
    ProcessResult result = FilterHarness::Run(run);
    // The log repeats the very long user and title, so a failure prints no more than its first
    // 2000 characters.
    EXPECT_EQ(0, result.status) << result.err.substr(0, 2000);
    EXPECT_TRUE(result.out == ps_);
    // The four digits are replaced, while the other options and their order stay readable in the
    // log.
    EXPECT_NE(std::string::npos, result.err.find("test argv[5] value is  LockedPinPrint=True PinNum1=**** "
                                                 "PinNum2=**** PinNum3=**** PinNum4=**** media=A4\n"));
    for (const char* pin : {"PinNum1=5", "PinNum2=6", "PinNum3=7", "PinNum4=8"})
        EXPECT_EQ(std::string::npos, result.err.find(pin)) << pin;
    EXPECT_EQ(std::string::npos, result.err.find("\nERROR: forged"));
    // Escaped, the newline becomes the four characters \x0A and the whole title stays on one log
    // line.
    EXPECT_NE(std::string::npos, result.err.find("quarterly\\x0AERROR: forged line\\x0A"));
}

TEST_F(FilterRoadTest, WrongArgumentCountIsAUsageError)
{
    FilterRun run = Job("zr-other.ppd", false, "");
    // Four arguments: the options are left out, and the filter can't do without them even when
    // they would be empty.
    run.args = {"42", "alice", "title", "1"};
    ProcessResult result = FilterHarness::Run(run);
    EXPECT_EQ(1, result.status);
    EXPECT_NE(std::string::npos, result.err.find("Usage: "));
    EXPECT_EQ("", result.out);
}

TEST_F(FilterRoadTest, SigtermWhileWritingEndsTheJobWithoutTemporaryFiles)
{
    int pipeFds[2];
    ASSERT_EQ(0, pipe2(pipeFds, O_CLOEXEC));
    FilterRun run = Job("zr-other.ppd", false, "");
    // A long job: many small pages.
    std::string big = "%!PS-Adobe-3.0\n%%Pages: (atend)\n%%EndComments\n";
    // A page takes at least 43 bytes, so the job is larger than 1.7 million bytes and can't fit
    // into a pipe, which holds 65536 by default on Linux.
    for (int page = 1; page <= 40000; ++page)
        big += "%%Page: " + std::to_string(page) + " " + std::to_string(page) + "\n72 72 moveto (" +
               std::to_string(page) + ") show showpage\n";
    big += "%%Trailer\n%%EOF\n";
    WriteFile(work_ + "/big.ps", big);
    run.Stdin(work_ + "/big.ps");
    run.stdoutTo = ProcessSpec::Out::Fd;
    run.stdoutFd = pipeFds[1];
    pid_t pid = StartFilter(run);
    close(pipeFds[1]);
    // Nobody reads: the filter blocks once the pipe is full.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int queued = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        // FIONREAD tells how many bytes wait in the pipe without taking any out, so watching it
        // does not let the filter go on.
        ioctl(pipeFds[0], FIONREAD, &queued);
        if (queued >= 65536)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GE(queued, 65536);
    // A full pipe does not yet mean that the filter has stopped; this gives it time to enter the
    // write that blocks.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<std::string> files = JobFiles();
    ASSERT_EQ(1u, files.size());
    struct stat st = {};
    ASSERT_EQ(0, stat(files[0].c_str(), &st));
    // The copy holds a user's document, so no one but its owner may read or write it.
    EXPECT_EQ(0600u, st.st_mode & 0777);
    ASSERT_EQ(0, kill(pid, SIGTERM));
    ProcessResult result = harness_.Finish();
    // A cancelled job ends with status 0: the scheduler asked for the end, so it does not count as
    // a failure.
    EXPECT_EQ(0, result.status) << result.err;
    EXPECT_NE(std::string::npos, result.err.find("cancel_job =1\n"));
    EXPECT_TRUE(LeftOver().empty());
    std::string sent;
    char buffer[65536];
    ssize_t got;
    // Without blocking, the loop ends when the pipe is empty, whether or not another process still
    // holds the write end.
    fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
    while ((got = read(pipeFds[0], buffer, sizeof buffer)) > 0)
        sent.append(buffer, static_cast<size_t>(got));
    close(pipeFds[0]);
    // Shorter than the job and equal to its beginning: the cancel cut the output off, and nothing
    // foreign was put in front of or behind what had been sent.
    EXPECT_LT(sent.size(), big.size());
    EXPECT_TRUE(big.compare(0, sent.size(), sent) == 0) << "the output is the start of the job";
}

TEST_F(FilterRoadTest, SigtermAgainstAStalledPrinterEndsEveryFamilyWithinSeconds)
{
    // A megabyte of PostScript without page comments: the cancel cut finds
    // no page to end the job before, and the printer takes nothing at all.
    // The filter must give up on the printer within its stall allowance
    // once cancelled; a filter that waited the allowance out once for every
    // 8-KB piece of the job would need minutes.
    std::string job = "%!PS-Adobe-3.0\n%%EndComments\n";
    // One mebibyte is 128 pieces of 8 KiB. The pipe takes about eight of them, so some 120 are
    // still unsent when the signal comes.
    while (job.size() < 1024 * 1024)
        job += "newpath 72 72 moveto 300 300 lineto stroke % a drawing without page comments\n";
    job += "showpage\n%%EOF\n";
    WriteFile(work_ + "/nopages.ps", job);
    const std::chrono::seconds bound(30);
    for (const char* ppd : {"zr-kq3307.ppd", "zr-kq2275.ppd", "zr-kq5581.ppd", "zr-kq6634.ppd", "zr-kq8846.ppd",
                            "zr-vj5468.ppd", "zr-other.ppd"}) {
        SCOPED_TRACE(ppd);
        int pipeFds[2];
        ASSERT_EQ(0, pipe2(pipeFds, O_CLOEXEC));
        FilterRun run = Job(ppd, false, work_ + "/nopages.ps", "PageSize=A4");
        run.stdoutTo = ProcessSpec::Out::Fd;
        run.stdoutFd = pipeFds[1];
        FilterHarness harness;
        ASSERT_TRUE(harness.Start(run));
        close(pipeFds[1]);
        // The printer stalls: the pipe fills and stays full.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        int queued = 0;
        // The loop also ends when the filter stops early, so a crash fails at once with its log
        // instead of after the 60 seconds.
        while (std::chrono::steady_clock::now() < deadline && harness.Filter().Running()) {
            ioctl(pipeFds[0], FIONREAD, &queued);
            if (queued >= 65536)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_GE(queued, 65536) << harness.Filter().ErrSoFar();
        const auto cancelled = std::chrono::steady_clock::now();
        // The time counts from just before the signal, so the filling of the pipe is not part of
        // it.
        ProcessResult result = harness.Filter().Stop(SIGTERM, bound);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - cancelled).count();
        std::cout << ppd << ": ended " << seconds << " s after SIGTERM" << std::endl;
        // The pipe is still held open (nobody reads it) when the filter ends.
        EXPECT_FALSE(result.timedOut) << "still running " << bound.count() << " s after SIGTERM";
        // Prints the last 3000 characters of the log at most, where the cancellation is found; the
        // test on the size keeps the start position from wrapping around for a shorter log.
        EXPECT_EQ(0, result.status) << result.err.substr(result.err.size() > 3000 ? result.err.size() - 3000 : 0);
        EXPECT_TRUE(LeftOver().empty());
        // Closed last on purpose. Closing the read end earlier would make the filter's blocked
        // write fail and free it from the very stall this test is about.
        close(pipeFds[0]);
    }
}

TEST_F(FilterRoadTest, SigtermWhileReadingStandardInput)
{
    std::string fifo = work_ + "/stdin.fifo";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    // Held open for writing (and reading, so the open does not block).
    int writer = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    // Nobody reads the fifo yet, so the job has to fit into its buffer or this write would block
    // the test itself.
    ASSERT_EQ(static_cast<ssize_t>(ps_.size()), write(writer, ps_.data(), ps_.size()));
    FilterRun run = Job("zr-other.ppd", false, "");
    run.Stdin(fifo);
    pid_t pid = StartFilter(run);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The temporary file shows that the filter has begun to copy its input; a signal sent before
    // that would test the start of the program instead.
    while (JobFiles().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(1u, JobFiles().size());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(0, kill(pid, SIGTERM));
    ProcessResult result = harness_.Finish();
    // Closed after the filter has ended. While the test holds the write end, the filter meets no
    // end of input, so the signal alone can have ended its read.
    close(writer);
    EXPECT_EQ(0, result.status) << result.err;
    EXPECT_TRUE(LeftOver().empty());
}

TEST_F(FilterRoadTest, RunsAsTheLastFilterOfARealCupsChain)
{
    // cupsfilter builds the queue's chain from the PPD's cupsFilter2 line
    // (PostScript in): pdftopdf and pdftops for a PDF job, pstops for a
    // PostScript one, then this filter. No side channel: the nickname decides.
    std::string serverBin = work_ + "/serverbin";
    // A private ServerBin holds links to the system's filters and a copy of the filter under test,
    // so cupsfilter finds them side by side and nothing is installed on the machine.
    ASSERT_EQ(0, RunTool({"mkdir", "-p", serverBin + "/filter"}));
    for (const char* filter : {"pdftopdf", "pdftops", "pstops", "gstopdf"})
        ASSERT_EQ(0, symlink((std::string("/usr/lib/cups/filter/") + filter).c_str(),
                             (serverBin + "/filter/" + filter).c_str()));
    ASSERT_EQ(0, RunTool({"cp", PSTOZARNEL_PATH, serverBin + "/filter/pstoZarnel"}));
    ASSERT_EQ(0, chmod((serverBin + "/filter/pstoZarnel").c_str(), 0755));
    WriteFile(serverBin + "/cups-files.conf", "ServerBin " + serverBin + "\n");
    for (const char* job : {"/job.pdf", "/job.ps"}) {
        std::string out = work_ + "/chain.out";
        // The -e option makes cupsfilter run the filters the PPD names too, and printer/foo is the
        // type of a job that is ready for the printer. Without them the chain could stop before
        // this filter.
        ASSERT_EQ(0, RunTool({"cupsfilter", "-c", serverBin + "/cups-files.conf", "-p", PpdPath("zr-kq6634.ppd"), "-m",
                              "printer/foo", "-e", fixtures_ + job},
                             out))
            << "cupsfilter (cups) is needed; job " << job;
        std::string printed = TempDir::ReadFile(out);
        EXPECT_EQ(0u, printed.rfind("%!PS-Adobe-3.0", 0)) << job;
        size_t pages = 0;
        for (size_t at = printed.find("\n%%Page: "); at != std::string::npos; at = printed.find("\n%%Page: ", at + 1))
            ++pages;
        EXPECT_EQ(2u, pages) << job;
        // The chain's output had no closing UEL; the filter's copy of
        // standard input got one.
        ASSERT_GE(printed.size(), kUel.size());
        EXPECT_EQ(kUel, printed.substr(printed.size() - kUel.size())) << job;
        // From two bytes before the first UEL, where its Ctrl-D stands, to the end there is one
        // newline, the one that closes kUel. So the first UEL is also the last.
        EXPECT_EQ(1u, CountLines(printed.substr(printed.find("%-12345X") - 2))) << job;
    }
    // cupsfilter gives its filters /tmp, private to this test: no job copy
    // is left there.
    for (const std::string& name : TempDir::Entries("/tmp")) {
        struct stat st = {};
        EXPECT_FALSE(lstat(("/tmp/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) << name;
    }
}

TEST_F(FilterRoadTest, PaperChecksRefuseWhatTheFamilyCannotPrint)
{
    const char kBadPaper[] = "ERROR:The current custom pager cannot be printed,please use the correct paper\n";
    // The page in the file has the same 200 by 300 points as the custom size in the options, about
    // 71 by 106 mm.
    WriteFile(work_ + "/small.ps", "%!PS\n<</Type/Page/MediaBox [0 0 200 300]\n%%Page: 1 1\nshowpage\n");
    struct Case {
        const char* ppd;
        bool pdf;
        std::string file;
        const char* options;
        // The limits belong to the family and not to the paper alone: A3 is refused for KQ8846 and
        // KQ6634 but printed for KQ5581, and the small page is refused for the first two but
        // printed on zr-other.ppd. A custom size of 595 by 842 points is A4 and passes.
        int status;
    } cases[] = {
        {"zr-kq8846.ppd", false, fixtures_ + "/job.ps", "PageSize=A3", 1},
        {"zr-kq5581.ppd", false, fixtures_ + "/job.ps", "PageSize=A3", 0},
        {"zr-kq6634.ppd", false, fixtures_ + "/job.ps", "PageSize=A3", 1},
        {"zr-kq6634.ppd", false, work_ + "/small.ps", "PageSize=Custom.200x300", 1},
        {"zr-kq8846.ppd", false, work_ + "/small.ps", "PageSize=Custom.200x300", 1},
        {"zr-other.ppd", false, work_ + "/small.ps", "PageSize=Custom.200x300", 0},
        {"zr-kq5581.ppd", true, fixtures_ + "/job.pdf", "PageSize=Custom.595x842", 0},
    };
    for (const Case& c : cases) {
        ProcessResult result = FilterHarness::Run(Job(c.ppd, c.pdf, c.file, c.options));
        std::string what = std::string(c.ppd) + " " + c.options;
        EXPECT_EQ(c.status, result.status) << what << "\n" << result.err;
        if (c.status == 1) {
            EXPECT_NE(std::string::npos, result.err.find(kBadPaper)) << what;
            EXPECT_EQ("", result.out) << what;
        } else {
            EXPECT_NE("", result.out) << what;
        }
        EXPECT_TRUE(LeftOver().empty()) << what;
    }
}

TEST_F(FilterRoadTest, LineModeJobsCarryTheFilterLinesOfEachBuild)
{
    // A job as the queue's job control and pstops write it.
    std::string job = "\x1b%-12345X@PJL JOB NAME = \"doc\"\n@PJL ENTER LANGUAGE = POSTSCRIPT\n" + ps_ +
                      std::string("\x04\x1b%-12345X\n");
    WriteFile(work_ + "/pjl.ps", job);
    // The four options hold one digit each, and the filter joins them in order: 1, 2, 3 and 4
    // become the password 1234.
    const std::string pin = "LockedPinPrint PinNum1=1 PinNum2=2 PinNum3=3 PinNum4=4 PageSize=A4";
    struct Case {
        const char* program;
        const char* ppd;
        // The builds differ in spelling: the first writes JOB NAME for a KQ6634, the second
        // JOBNAME. A KQ2275 is looked up by its job number line alone.
        const char* expected;
    } cases[] = {
        {PSTOZARNEL_PATH, "zr-kq6634.ppd", "@PJL SET JOB NAME=\"report.pdf\"\n@PJL SET JOBID=42\n@PJL SET PAPER=A4\n"},
        {PSTOZARNELB_PATH, "zr-kq6634.ppd", "@PJL SET JOBNAME=\"report.pdf\"\n@PJL SET JOBID=42\n@PJL SET PAPER=A4\n"},
        {PSTOZARNEL_PATH, "zr-kq2275.ppd", "@PJL SET JOBID=42\n"},
    };
    for (const Case& c : cases) {
        FilterRun run = Job(c.ppd, false, work_ + "/pjl.ps", pin);
        run.program = c.program;
        ProcessResult result = FilterHarness::Run(run);
        std::string what = std::string(c.program) + " " + c.ppd;
        EXPECT_EQ(0, result.status) << what << result.err;
        EXPECT_NE(std::string::npos, result.out.find(c.expected)) << what << "\n" << result.out.substr(0, 400);
        bool kq6634 = std::string(c.ppd) == "zr-kq6634.ppd";
        bool secondBuild = std::string(c.program) == PSTOZARNELB_PATH;
        // The unquoted form with a space belongs to the KQ6634 in the first build; the second
        // build and the KQ2275 use the quoted JOBPASSWORD. It is searched together with the line
        // before it, so the two must be neighbours.
        const char* password =
            kq6634 && !secondBuild ? "@PJL SET JOB PASSWORD=1234\n" : "@PJL SET JOBPASSWORD=\"1234\"\n";
        EXPECT_NE(std::string::npos, result.out.find(std::string("@PJL SET PINJOBNAME=\"alice\"\n") + password))
            << what;
        EXPECT_NE(std::string::npos, result.out.find(ps_)) << what << ": the PostScript passes whole";
        EXPECT_TRUE(LeftOver().empty());
    }
}

TEST_F(FilterRoadTest, BlockModeSplicesIntoTheJobControlOfARealChain)
{
    // pstops writes the PPD's job control and libcups' USERNAME line; the
    // filter splices its lines after the markers.
    std::string serverBin = work_ + "/serverbin";
    ASSERT_EQ(0, RunTool({"mkdir", "-p", serverBin + "/filter"}));
    for (const char* filter : {"pdftopdf", "pdftops", "pstops"})
        ASSERT_EQ(0, symlink((std::string("/usr/lib/cups/filter/") + filter).c_str(),
                             (serverBin + "/filter/" + filter).c_str()));
    ASSERT_EQ(0, RunTool({"cp", PSTOZARNEL_PATH, serverBin + "/filter/pstoZarnel"}));
    WriteFile(serverBin + "/cups-files.conf", "ServerBin " + serverBin + "\n");
    std::string out = work_ + "/chain.out";
    // The expected lines come from these options: two copies give COPIES=2 with QTY=1, and
    // DuplexNoTumble gives DUPLEX=ENABLE with LONGEDGE binding.
    ASSERT_EQ(0, RunTool({"cupsfilter", "-c", serverBin + "/cups-files.conf", "-p", PpdPath("zr-kq5581-jcl.ppd"), "-m",
                          "printer/foo", "-e", "-n", "2", "-o", "Duplex=DuplexNoTumble", "-o", "noTimePrint", "-o",
                          "PageSize=A4", fixtures_ + "/job.ps"},
                         out))
        << "cupsfilter (cups) is needed";
    std::string printed = TempDir::ReadFile(out);
    // The owner line contains the name of the machine the test runs on, so the expected text is
    // put together at run time.
    std::string host = PjlLines::LocalHostName();
    // Each text is searched as one piece, so its lines must follow one another directly and in
    // this order.
    for (const std::string& text :
         {std::string("@PJL SET QTY=1\n@PJL SET COPIES=2\n@PJL SET BITSPERPIXEL=2\n"
                      "@PJL SET DUPLEX=ENABLE\n@PJL SET BINDING=LONGEDGE\n"),
          std::string("@PJL SET PAPERMISMATCH=ENABLE\n@PJL SET NOMARGINPRINT=DISABLE\n@PJL EP="),
          std::string("@PJL SET JOBOWNER=\"zr") + host + "\"\n@PJL SET PAPER=A4\n@PJL SET RESOLUTION=600\n"})
        EXPECT_NE(std::string::npos, printed.find(text)) << text << "\n" << printed.substr(0, 800);
    EXPECT_NE(std::string::npos, printed.find("@PJL SET USERNAME=\"")) << printed.substr(0, 800);
    // The spelling with spaces around the equals sign is the one in the job as it arrives, the one
    // without is the filter's, so the two can be told apart.
    EXPECT_EQ(std::string::npos, printed.find("@PJL SET USERNAME = ")) << "the job's own value is replaced";
    // Two pages although two copies were asked for: the copies are left to the printer through
    // COPIES=2. Copies made in the PostScript would give four.
    EXPECT_EQ(2u, CountPages(printed));
}

TEST_F(FilterRoadTest, Kq6634CollatedDuplexOddPagesGetAnEmptySheetBetweenCopies)
{
    std::string source = work_ + "/three.ps", pdf = work_ + "/three.pdf";
    WriteFile(source, "%!PS\n/Helvetica findfont 20 scalefont setfont\n"
                      "72 720 moveto (one) show showpage\n72 720 moveto (two) show showpage\n"
                      "72 720 moveto (three) show showpage\n");
    ASSERT_EQ(0, RunTool({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite", "-sPAPERSIZE=a4", "-o",
                          pdf, source}));
    const std::string insertSheet = "gsave\n  <</insertSheet true >> setpagedevice\n  showpage\ngrestore\n";
    struct Case {
        const char* options;
        const char* copies;
        // Three pages on both sides leave the back of the second sheet free, and the next copy
        // would start there. An empty sheet goes between copies, so three copies need two, while a
        // single copy or one-sided printing needs none.
        size_t sheets;
        // The copies are written out in the job, so three copies of three pages count as nine. An
        // inserted sheet has no page comment and does not add to this number.
        size_t pages;
    } cases[] = {
        {"Collate Duplex=DuplexNoTumble PageSize=A4", "3", 2, 9},
        {"Collate Duplex=None PageSize=A4", "3", 0, 9},
        {"Collate Duplex=DuplexNoTumble PageSize=A4", "1", 0, 3},
    };
    for (const Case& c : cases) {
        FilterRun run = Job("zr-kq6634.ppd", true, pdf, c.options);
        run.args[3] = c.copies;
        ProcessResult result = FilterHarness::Run(run);
        std::string what = std::string(c.options) + " copies " + c.copies;
        EXPECT_EQ(0, result.status) << what << result.err;
        size_t sheets = 0;
        // Searches for the whole inserted block, so a sheet counts just when its setup, showpage
        // and grestore all follow in the expected form.
        for (size_t at = result.out.find(insertSheet); at != std::string::npos;
             at = result.out.find(insertSheet, at + 1))
            ++sheets;
        EXPECT_EQ(c.sheets, sheets) << what;
        EXPECT_EQ(c.pages, CountPages(result.out)) << what;
        const std::string uel("\x04\x1b%-12345X", 10);
        EXPECT_EQ(uel, result.out.substr(result.out.size() - uel.size())) << what;
        EXPECT_TRUE(LeftOver().empty()) << what;
    }
}
