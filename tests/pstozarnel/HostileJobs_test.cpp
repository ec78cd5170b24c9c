// The filter program against jobs and queues that try to break it: a locked
// job whose PIN cannot be sent, custom sizes no paper has, empty jobs, a
// PPD that is a named pipe, job texts carrying printer commands, a full
// temporary directory and a cancel during the PDF conversion. Each must end
// with an "ERROR:" line the scheduler can see (or, cancelled, quietly), with
// nothing printed that should not be and nothing left on disk.
#include "PsFilterTest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

const char kBadPaper[] = "ERROR:The current custom pager cannot be printed,please use the correct paper\n";

// Whether every message prefix the scheduler looks for starts a line, and
// the messages end with a line feed. A converter's message comes as the
// rest of a "DEBUG: " line of the filter's.
::testing::AssertionResult WholeLines(const std::string& err)
{
    const std::string relayed = "\nDEBUG: ";
    for (const char* prefix : {"ERROR:", "DEBUG:", "INFO:", "WARNING:"}) {
        for (size_t at = err.find(prefix); at != std::string::npos; at = err.find(prefix, at + 1)) {
            const bool relayedLine =
                at >= relayed.size() && err.compare(at - relayed.size(), relayed.size(), relayed) == 0;
            if (at != 0 && err[at - 1] != '\n' && !relayedLine)
                return ::testing::AssertionFailure()
                       << "\"" << prefix << "\" inside a line: ..." << err.substr(at > 80 ? at - 80 : 0, 120);
        }
    }
    if (!err.empty() && err.back() != '\n')
        return ::testing::AssertionFailure()
               << "the last message lacks its line feed: ..." << err.substr(err.size() > 80 ? err.size() - 80 : 0);
    return ::testing::AssertionSuccess();
}

// Processes (other than the caller and except) whose command line mentions
// text.
int ProcessesMentioning(const std::string& text, pid_t except = 0)
{
    int found = 0;
    DIR* proc = opendir("/proc");
    if (proc == nullptr)
        return -1;
    while (struct dirent* entry = readdir(proc)) {
        int pid = std::atoi(entry->d_name);
        if (pid <= 0 || pid == getpid() || pid == except)
            continue;
        std::string cmdline = TempDir::ReadFile("/proc/" + std::string(entry->d_name) + "/cmdline");
        for (char& c : cmdline)
            if (c == '\0')
                c = ' ';
        // A zombie has no command line; it runs nothing.
        if (cmdline.find(text) != std::string::npos)
            ++found;
    }
    closedir(proc);
    return found;
}

// The tests that mount a small file system on the filter's TMPDIR unmount
// it again before the work directory goes.
class HostileJobsTest : public PsFilterTest {
protected:
    void TearDown() override { umount2(tmp_.c_str(), MNT_DETACH); }
};

}  // namespace

TEST_F(HostileJobsTest, ALockedJobWhosePinCannotBeSentIsNotPrinted)
{
    struct Case {
        const char* ppd;
        const char* options;
        const char* option;
    } cases[] = {
        {"zr-kq6634.ppd", "LockedPinPrint=True PinNum1=x PinNum2=2 PinNum3=3 PinNum4=4", "PinNum1"},
        {"zr-kq2275.ppd", "LockedPinPrint PinNum1=1 PinNum2=2 PinNum3=3 PinNum4=\"", "PinNum4"},
        {"zr-kq5581.ppd", "LockedPinPrint=True PinNum1=1 PinNum2=- PinNum3=3 PinNum4=4", "PinNum2"},
        {"zr-other.ppd", "LockedPinPrint=Yes PinNum3=@", "PinNum3"},
    };
    for (const Case& c : cases) {
        for (bool stdinJob : {false, true}) {
            FilterRun run = Job(c.ppd, false, stdinJob ? "" : fixtures_ + "/job.ps", c.options);
            run.Stdin(fixtures_ + "/job.ps");
            ProcessResult result = FilterHarness::Run(run);
            std::string what = std::string(c.ppd) + " " + c.options;
            EXPECT_EQ(1, result.status) << what << "\n" << result.err;
            EXPECT_EQ("", result.out) << what;
            EXPECT_NE(std::string::npos,
                      result.err.find(std::string("\nERROR: Locked printing is asked, but the PIN option ") + c.option +
                                      " does not start with a digit"))
                << what << "\n"
                << result.err;
            EXPECT_TRUE(LeftOver().empty()) << what;
        }
    }
    // Four digits print.
    FilterRun run = Job("zr-kq6634.ppd", false, fixtures_ + "/job.ps",
                        "LockedPinPrint=True PinNum1=1 PinNum2=2 PinNum3=3 PinNum4=4");
    ProcessResult result = FilterHarness::Run(run);
    EXPECT_EQ(0, result.status) << result.err;
    EXPECT_NE("", result.out);
}

TEST_F(HostileJobsTest, CustomSizesOutsideTheQueueLimitsAreRefused)
{
    // A PPD with custom-size limits of its own.
    std::string limited = work_ + "/limited.ppd";
    WriteFile(limited, TempDir::ReadFile(PpdPath("zr-kq5581.ppd")) +
                           "*VariablePaperSize: True\n*CustomPageSize True: \"pop pop pop pop pop\"\n"
                           "*ParamCustomPageSize Width: 1 points 100 700\n"
                           "*ParamCustomPageSize Height: 2 points 200 1200\n"
                           "*ParamCustomPageSize WidthOffset: 3 points 0 0\n"
                           "*ParamCustomPageSize HeightOffset: 4 points 0 0\n"
                           "*ParamCustomPageSize Orientation: 5 int 0 0\n");
    // A PDF whose page box is far larger than any paper.
    std::string hugePdf = work_ + "/huge.pdf";
    WriteFile(hugePdf, "%PDF-1.4\n1 0 obj <</Type/Catalog/Pages 2 0 R>> endobj\n"
                       "2 0 obj <</Type/Pages/Kids [3 0 R]/Count 1>> endobj\n"
                       "3 0 obj <</Type/Page/Parent 2 0 R/MediaBox [0 0 100000000 100000000]>> endobj\n"
                       "trailer <</Root 1 0 R>>\n%%EOF\n");
    struct Case {
        std::string ppd;
        bool pdf;
        std::string file;
        const char* options;
        int status;
    } cases[] = {
        {"zr-kq5581.ppd", false, fixtures_ + "/job.ps", "PageSize=Custom.100000000x100000000", 1},
        {"zr-kq8846.ppd", false, fixtures_ + "/job.ps", "PageSize=Custom.4294967296x842", 1},
        {"zr-kq6634.ppd", false, fixtures_ + "/job.ps", "media=Custom.100000x100000cm", 1},
        {"zr-kq5581.ppd", true, hugePdf, "PageSize=Custom", 1},
        {"zr-kq5581.ppd", false, fixtures_ + "/job.ps", "PageSize=Custom.595x842", 0},
        {limited, false, fixtures_ + "/job.ps", "PageSize=Custom.700x1200", 0},
        {limited, false, fixtures_ + "/job.ps", "PageSize=Custom.701x1200", 1},
        {limited, false, fixtures_ + "/job.ps", "PageSize=Custom.700x1201", 1},
    };
    for (const Case& c : cases) {
        ProcessResult result = FilterHarness::Run(Job(c.ppd, c.pdf, c.file, c.options));
        std::string what = c.ppd + " " + c.options;
        EXPECT_EQ(c.status, result.status) << what << "\n" << result.err;
        EXPECT_EQ(std::string::npos, result.out.find("CUSTOMWIDTH=-")) << what;
        if (c.status == 1) {
            EXPECT_NE(std::string::npos, result.err.find(kBadPaper)) << what << "\n" << result.err;
            EXPECT_EQ("", result.out) << what;
        } else {
            EXPECT_NE("", result.out) << what;
        }
        EXPECT_TRUE(LeftOver().empty()) << what;
    }
}

TEST_F(HostileJobsTest, AnEmptyJobIsAnError)
{
    WriteFile(work_ + "/empty.ps", "");
    for (const char* ppd : {"zr-other.ppd", "zr-kq5581.ppd", "zr-kq6634.ppd", "zr-kq3307.ppd", "zr-vj5468.ppd"}) {
        for (bool stdinJob : {false, true}) {
            FilterRun run = Job(ppd, false, stdinJob ? "" : work_ + "/empty.ps");
            run.Stdin("/dev/null");
            ProcessResult result = FilterHarness::Run(run);
            std::string what = std::string(ppd) + (stdinJob ? " stdin" : " file");
            EXPECT_EQ(1, result.status) << what << "\n" << result.err;
            EXPECT_EQ("", result.out) << what;
            EXPECT_NE(std::string::npos, result.err.find("\nERROR: The job is empty")) << what << "\n" << result.err;
            EXPECT_TRUE(LeftOver().empty()) << what;
        }
    }
}

TEST_F(HostileJobsTest, APpdThatIsANamedPipeFailsTheJobAtOnce)
{
    std::string fifo = work_ + "/queue.ppd";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    for (const std::string& ppd : {fifo, work_, std::string("/dev/zero")}) {
        for (bool pdf : {false, true}) {
            FilterRun run = Job(ppd, pdf, fixtures_ + (pdf ? "/job.pdf" : "/job.ps"));
            pid_t pid = StartFilter(run);
            ASSERT_GT(pid, 0);
            // A filter that waits for the pipe is ended after a while, and
            // the test fails on its status.
            std::atomic<bool> done{false};
            std::thread watchdog([&] {
                for (int i = 0; i < 600 && !done; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                if (!done)
                    kill(pid, SIGKILL);
            });
            ProcessResult result = harness_.Finish();
            done = true;
            watchdog.join();
            EXPECT_EQ(1, result.status) << ppd << "\n" << result.err;
            EXPECT_EQ("", result.out) << ppd;
            EXPECT_NE(std::string::npos,
                      result.err.find("\nERROR: The PPD file \"" + ppd + "\" is not a regular file.\n"))
                << ppd << "\n"
                << result.err;
        }
    }
}

TEST_F(HostileJobsTest, EveryMessageLineEndsWithALineFeed)
{
    // The KQ3307 rotation logs its qpdf command without a line end of its
    // own; converters' messages come through too.
    struct Case {
        const char* ppd;
        bool pdf;
        const char* options;
        const char* message;
    } cases[] = {
        {"zr-kq3307.ppd", true, "Duplex=DuplexNoTumble", " --rotate=+180:1-z:even\n"},
        {"zr-kq5581.ppd", true, "PageSize=A4", "DEBUG: "},
        {"zr-kq6634.ppd", false, "PageSize=Custom.1x1", "ERROR:"},
    };
    for (const Case& c : cases) {
        ProcessResult result =
            FilterHarness::Run(Job(c.ppd, c.pdf, fixtures_ + (c.pdf ? "/job.pdf" : "/job.ps"), c.options));
        EXPECT_NE(std::string::npos, result.err.find(c.message)) << c.ppd << "\n" << result.err;
        EXPECT_TRUE(WholeLines(result.err)) << c.ppd;
    }
}

TEST_F(HostileJobsTest, ARefusalStartsALineOfItsOwnAfterAnotherFiltersUnfinishedLine)
{
    // Another filter of the chain has written part of a line (pdftops logs
    // ghostscript's command line a word at a time) when this one refuses the
    // job: the refusal must still start a line, or the scheduler reads it as
    // the rest of a debug line and the user never learns why the job failed.
    const std::string unfinished = "DEBUG: Running command line for gs: gs -q";
    struct Case {
        const char* ppd;
        const char* options;
        std::string refusal;
    } cases[] = {
        {"zr-kq8846.ppd", "PageSize=A3", kBadPaper},
        {"zr-unsupported.ppd", "PageSize=A4",
         "ERROR:The current printer is not available,please use the correct printer.\n"},
    };
    for (const Case& c : cases) {
        FilterRun run = Job(c.ppd, false, fixtures_ + "/job.ps", c.options);
        run.env["ZRLTEST_PAUSE_TEXT"] = unfinished;
        ProcessResult result = FilterHarness::Run(run);
        EXPECT_EQ(1, result.status) << c.ppd;
        EXPECT_EQ("", result.out) << c.ppd;
        EXPECT_NE(std::string::npos, result.err.find(unfinished + "\n" + c.refusal)) << c.ppd << "\n" << result.err;
        EXPECT_TRUE(WholeLines(result.err)) << c.ppd;
    }
}

// A KQ3307 long-edge duplex PDF whose back pages qpdf cannot turn is not
// printed with its backs upside down: the job fails with an "ERROR:" line,
// sends nothing and leaves no file.
TEST_F(HostileJobsTest, AFailedDuplexTurnFailsTheJob)
{
    const std::string bin = work_ + "/bin";
    ASSERT_EQ(0, mkdir(bin.c_str(), 0755));
    WriteFile(bin + "/qpdf", "#!/bin/sh\n"
                             "if [ \"$1\" = --version ]; then echo 'qpdf version 11.3.0'; exit 0; fi\n"
                             "if [ \"$1\" = --show-npages ]; then echo 2; exit 0; fi\n"
                             "echo 'qpdf: cannot write' >&2; exit 2\n");
    ASSERT_EQ(0, chmod((bin + "/qpdf").c_str(), 0755));
    FilterRun run = Job("zr-kq3307.ppd", true, fixtures_ + "/job.pdf", "Duplex=DuplexNoTumble");
    run.path = bin + ":" + run.path;
    ProcessResult result = FilterHarness::Run(run);
    EXPECT_EQ(1, result.status) << result.err;
    EXPECT_EQ("", result.out.substr(0, 200));
    EXPECT_NE(std::string::npos, result.err.find("\nERROR: Unable to turn the back pages of the duplex job"))
        << result.err;
    EXPECT_TRUE(WholeLines(result.err));
    EXPECT_TRUE(LeftOver().empty());
}

TEST_F(HostileJobsTest, JobTextsCarryNoControlBytesIntoThePrinterStream)
{
    const std::string inject = "\x1b%-12345X@PJL ENTER LANGUAGE=PCL\r\n\x1b"
                               "E";
    struct Case {
        const char* ppd;
        bool pdf;
        const char* options;
    } cases[] = {
        // Block mode: the USERNAME, job-name and PIN lines of the filter;
        // the PDF job's job control is written by pdftops.
        {"zr-kq5581-jcl.ppd", true, "LockedPinPrint PinNum1=1 PinNum2=2 PinNum3=3 PinNum4=4"},
        {"zr-kq5581-jcl.ppd", true, "PageSize=A4"},
        // Line mode: job name and PIN lines.
        {"zr-kq6634.ppd", true, "LockedPinPrint PinNum1=1 PinNum2=2 PinNum3=3 PinNum4=4"},
        {"zr-kq6634.ppd", true, "PageSize=A4"},
    };
    for (const Case& c : cases) {
        FilterRun run = Job(c.ppd, c.pdf, fixtures_ + "/job.pdf", c.options);
        run.args[1] = "eve" + inject;
        run.args[2] = "report" + inject;
        ProcessResult result = FilterHarness::Run(run);
        std::string what = std::string(c.ppd) + " " + c.options;
        EXPECT_EQ(0, result.status) << what << "\n" << result.err;
        EXPECT_EQ(std::string::npos, result.out.find("\x1b%-12345X@PJL ENTER LANGUAGE=PCL")) << what;
        EXPECT_EQ(std::string::npos, result.out.find("\x1b"
                                                     "E"))
            << what;
        EXPECT_EQ(std::string::npos, result.out.find("PCL\r")) << what;
        EXPECT_NE(std::string::npos, result.out.find("report%-12345X@PJL ENTER LANGUAGE=PCLE")) << what;
        EXPECT_TRUE(LeftOver().empty()) << what;
    }
}

TEST_F(HostileJobsTest, ThePpdIsParsedOncePerJob)
{
    // The PPD's opens, watched by the kernel. The filter's own lookups open
    // it once; the CUPS pdftops filter it starts opens it as often as it
    // does on its own.
    std::string ppd = work_ + "/queue.ppd";
    auto countOpens = [&](const std::function<void()>& body) {
        int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        EXPECT_GE(fd, 0);
        // Closes are watched too: the kernel merges an event with the one
        // before it when both are the same.
        EXPECT_GE(inotify_add_watch(fd, ppd.c_str(), IN_OPEN | IN_CLOSE), 0);
        body();
        int opens = 0;
        alignas(struct inotify_event) char buffer[4096];
        ssize_t got;
        while ((got = read(fd, buffer, sizeof buffer)) > 0) {
            for (char* p = buffer; p < buffer + got;) {
                auto* event = reinterpret_cast<struct inotify_event*>(p);
                opens += (event->mask & IN_OPEN) != 0;
                p += sizeof(struct inotify_event) + event->len;
            }
        }
        close(fd);
        return opens;
    };
    struct Case {
        const char* ppd;
        bool pdf;
        bool converts;
    } cases[] = {
        {"zr-kq5581.ppd", false, false}, {"zr-kq8846.ppd", false, false}, {"zr-kq6634.ppd", false, false},
        {"zr-kq2275.ppd", false, false}, {"zr-kq3307.ppd", false, false}, {"zr-other.ppd", false, false},
        {"zr-other.ppd", true, false},   {"zr-kq6634.ppd", true, true},
    };
    for (const Case& c : cases) {
        WriteFile(ppd, TempDir::ReadFile(PpdPath(c.ppd)));
        std::string file = fixtures_ + (c.pdf ? "/job.pdf" : "/job.ps");
        int expected = 1;
        if (c.converts) {
            // pdftops alone, with the options the filter hands it.
            expected += countOpens([&] {
                FilterRun pdftops = Job(ppd, c.pdf, file, "PageSize=A4");
                pdftops.program = "/usr/lib/cups/filter/pdftops";
                pdftops.env = {{"TMPDIR", tmp_}, {"PPD", ppd}};
                pdftops.stdoutTo = ProcessSpec::Out::Discard;
                EXPECT_EQ(0, FilterHarness::Run(pdftops).status);
            });
        }
        ProcessResult result;
        int opens = countOpens([&] { result = FilterHarness::Run(Job(ppd, c.pdf, file, "PageSize=A4 Collate")); });
        EXPECT_EQ(0, result.status) << c.ppd << "\n" << result.err;
        EXPECT_EQ(expected, opens) << c.ppd << (c.pdf ? " pdf" : " ps");
    }
}

TEST_F(HostileJobsTest, AFullTemporaryDirectoryFailsTheJob)
{
    // A 16 KB file system as TMPDIR: the PostScript of the two-page PDF
    // (its fonts embedded) does not fit.
    ASSERT_EQ(0, mount("tmpfs", tmp_.c_str(), "tmpfs", 0, "size=16k,mode=0700"))
        << "a private mount namespace (tests/isolate) is needed";
    for (const char* ppd : {"zr-kq6634.ppd", "zr-kq5581.ppd", "zr-kq3307.ppd"}) {
        ProcessResult result = FilterHarness::Run(Job(ppd, true, fixtures_ + "/job.pdf", "PageSize=A4"));
        EXPECT_EQ(1, result.status) << ppd << "\n"
                                    << result.err.substr(result.err.size() > 3000 ? result.err.size() - 3000 : 0);
        EXPECT_EQ("", result.out.substr(0, 200)) << ppd << ": a cut job is not sent";
        EXPECT_NE(std::string::npos, result.err.find("\nERROR: ")) << ppd;
        EXPECT_TRUE(LeftOver().empty()) << ppd;
    }
    // A job copied from standard input that does not fit.
    std::string big = "%!PS-Adobe-3.0\n";
    while (big.size() < 64 * 1024)
        big += "% a comment line that only takes room in the job file\n";
    WriteFile(work_ + "/big.ps", big + "showpage\n");
    FilterRun run = Job("zr-other.ppd", false, "");
    run.Stdin(work_ + "/big.ps");
    ProcessResult result = FilterHarness::Run(run);
    EXPECT_EQ(1, result.status);
    EXPECT_EQ("", result.out);
    EXPECT_NE(std::string::npos, result.err.find("\nERROR: ")) << result.err;
    EXPECT_TRUE(LeftOver().empty());
}

TEST_F(HostileJobsTest, ACancelDuringTheConversionLeavesNoFileAndNoConverter)
{
    std::string longPdf = fixtures_ + "/long.pdf";
    // Families whose conversion runs ghostscript, which takes seconds here.
    for (const char* ppd : {"zr-kq6634.ppd", "zr-kq3307.ppd"}) {
        pid_t pid = StartFilter(Job(ppd, true, longPdf, "PageSize=A4"));
        ASSERT_GT(pid, 0);
        // The conversion is under way once its output grows (ghostscript
        // has its own temporary files by then).
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        bool converting = false;
        while (!converting && std::chrono::steady_clock::now() < deadline) {
            for (const std::string& name : TempDir::Tree(tmp_, true)) {
                struct stat st = {};
                converting = converting || (stat(name.c_str(), &st) == 0 && st.st_size > 20000);
            }
            converting = converting && ProcessesMentioning(longPdf, pid) > 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(converting) << ppd;
        ASSERT_EQ(0, kill(pid, SIGTERM));
        ProcessResult result = harness_.Finish();
        EXPECT_EQ(0, result.status) << ppd << "\n" << result.err;
        EXPECT_NE(std::string::npos, result.err.find("cancel_job =1\n")) << ppd;
        EXPECT_EQ("", result.out.substr(0, 200)) << ppd;
        EXPECT_TRUE(LeftOver().empty()) << ppd << ": " << (LeftOver().empty() ? "" : LeftOver()[0]);
        EXPECT_EQ(0, ProcessesMentioning(longPdf)) << ppd << ": a converter outlived the job";
    }
}
