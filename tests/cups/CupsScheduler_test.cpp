// The package's filters under a real CUPS scheduler: a private cupsd whose
// queues name the installed filters, jobs printed with lp, and the printer
// data that the test backend received checked (raster pages decoded with
// jbigkit). Runs as root in a private mount and network namespace with a
// private /tmp (see run-private).
#include "CupsServer.h"
#include "PrinterPageDecoder.h"
#include "ProcessRunner.h"
#include "RasterFixtures.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <pwd.h>
#include <set>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

const std::string kSource = ZRL_SOURCE_DIR;

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// A PPD of the test tree with its filter line replaced by a *cupsFilter2
// line naming the given filter.
std::string QueuePpd(const std::string& dir, const std::string& fixture, const std::string& inputType,
                     const std::string& outputType, const std::string& filter)
{
    std::istringstream in(ReadText(kSource + "/" + fixture));
    std::string text;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("*cupsFilter", 0) == 0)
            continue;
        text += line + "\n";
        if (line.rfind("*cupsManualCopies", 0) == 0)
            text += "*cupsFilter2: \"" + inputType + " " + outputType + " 0 " + filter + "\"\n";
    }
    const std::string path = dir + "/" + filter + "-" + fixture.substr(fixture.rfind('/') + 1);
    WriteText(path, text);
    return path;
}

struct Queue {
    const char* name;
    const char* fixture;
    const char* filter;
    PrinterPageDecoder::Dialect dialect;  // raster queues
    bool raster;
    const char* deviceId;  // what the printer reports (PostScript queues)
};

const Queue kQueues[] = {
    {"raster-c", "tests/raster/ppd/raster-c.ppd", "rastertoZarnel", PrinterPageDecoder::C, true, ""},
    {"raster-z", "tests/raster/ppd/raster-z.ppd", "rastertoZarnel", PrinterPageDecoder::Z, true, ""},
    {"raster-m", "tests/raster/ppd/raster-m.ppd", "rastertoZarnel", PrinterPageDecoder::M, true, ""},
    {"raster-c-b", "tests/raster/ppd/raster-c.ppd", "rastertoZarnelB", PrinterPageDecoder::C, true, ""},
    {"ps", "tests/pstozarnel/ppd/zr-kq5581-jcl.ppd", "pstoZarnel", PrinterPageDecoder::C, false,
     "MFG:Zarnel;CMD:PJL,PostScript;MDL:KQ5581 series;CLS:PRINTER;"},
    {"ps-b", "tests/pstozarnel/ppd/zr-kq5581-jcl.ppd", "pstoZarnelB", PrinterPageDecoder::C, false,
     "MFG:Zarnel;CMD:PJL,PostScript;MDL:KQ5581 series;CLS:PRINTER;"},
    {"ps-8846", "tests/pstozarnel/ppd/zr-kq8846.ppd", "pstoZarnel", PrinterPageDecoder::C, false,
     "MFG:Zarnel;CMD:PJL,PostScript;MDL:KQ8846 series;CLS:PRINTER;"},
};

size_t Count(const std::string& text, const std::string& word)
{
    size_t n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
        ++n;
    return n;
}

// Entries of a directory, recursively, as paths relative to it.
std::set<std::string> Tree(const std::string& dir, const std::string& prefix = "")
{
    std::set<std::string> out;
    for (const std::string& entry : TempDir::Entries(dir)) {
        out.insert(prefix + entry);
        struct stat st = {};
        const std::string path = dir + "/" + entry;
        if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            for (const std::string& sub : Tree(path, prefix + entry + "/"))
                out.insert(sub);
    }
    return out;
}

// Processes running one of the programs (by executable path).
std::vector<int> ProcessesOf(const std::string& program)
{
    std::vector<int> pids;
    char real[4096];
    std::string target = realpath(program.c_str(), real) != nullptr ? real : program;
    for (const std::string& entry : TempDir::Entries("/proc")) {
        if (entry.find_first_not_of("0123456789") != std::string::npos)
            continue;
        char exe[4096];
        ssize_t n = readlink(("/proc/" + entry + "/exe").c_str(), exe, sizeof exe - 1);
        if (n > 0 && std::string(exe, static_cast<size_t>(n)) == target)
            pids.push_back(std::atoi(entry.c_str()));
    }
    return pids;
}

// Bytes waiting in the standard input of a process of the program (a pipe
// the process does not read); -1 when there is none.
long PendingInput(const std::string& program)
{
    for (int pid : ProcessesOf(program)) {
        int fd = open(("/proc/" + std::to_string(pid) + "/fd/0").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        int pending = 0;
        const bool ok = ioctl(fd, FIONREAD, &pending) == 0;
        close(fd);
        if (ok)
            return pending;
    }
    return -1;
}

// A PDF whose pages are fields of random grey: they stay large as PostScript
// and after screening and compression, so a job of a few pages fills the
// pipes between the filters and the backend many times over.
std::string NoisePdf(const TempDir& dir, int pages)
{
    const std::string ps = dir / "noise.ps", pdf = dir / "noise.pdf";
    WriteText(ps, "%!PS\n<< /PageSize [595 842] >> setpagedevice\n"
                  "1 1 " +
                      std::to_string(pages) +
                      " { pop\n"
                      "  0 6 594 { /x exch def 0 6 841 { /y exch def\n"
                      "    rand 256 mod 255 div setgray x y 6 6 rectfill } for } for showpage } for\n");
    ProcessSpec spec;
    spec.argv = {"/usr/bin/gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite", "-o", pdf, ps};
    spec.env = {{"PATH", "/usr/bin:/bin"}};
    return ProcessRunner::Run(spec).Exited(0) ? pdf : std::string();
}

template <typename Predicate>
bool WaitFor(Predicate predicate, int seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (predicate())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return predicate();
}

// Sanitized builds are slower; the deadlines are generous and never waited
// out when all goes well.
const int kJobSeconds = 240;

class CupsScheduler : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (geteuid() != 0)
            return;
        CupsServer::Settings settings;
        settings.buildDir = ZRL_BINARY_DIR;
        settings.backend = ZRLTEST_BACKEND_PATH;
        settings.passEnv = {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"};
        server_ = new CupsServer(settings);
        std::string error;
        if (!server_->Start(&error)) {
            startError_ = error;
            return;
        }
        dir_ = new TempDir("cups-queues");
        for (const Queue& queue : kQueues) {
            const std::string ppd = QueuePpd(
                dir_->path(), queue.fixture,
                queue.raster ? "application/vnd.cups-raster" : "application/vnd.cups-postscript",
                queue.raster ? "application/vnd.zarnel-raster" : "application/vnd.cups-postscript", queue.filter);
            if (!server_->AddQueue(queue.name, ppd, &error)) {
                startError_ = error;
                return;
            }
            if (*queue.deviceId != '\0')
                WriteText(server_->OutputDir(queue.name) + "/device-id", queue.deviceId);
        }
        pdf_ = rastertest::ShapesPdf();
    }

    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
        delete dir_;
        dir_ = nullptr;
        noisePdf_.clear();
    }

    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "the scheduler tests need root (cupsd switches to its own user)";
        ASSERT_TRUE(startError_.empty()) << startError_;
        ASSERT_FALSE(pdf_.empty()) << "Ghostscript could not make the test PDF";
    }

    // Prints the PDF and waits for the job to end; returns the job id.
    int PrintAndWait(const std::string& queue, const std::vector<std::string>& options, ipp_jstate_t* state,
                     const std::string& title = "Shapes job", const std::string& file = "")
    {
        std::string error;
        int id = server_->Print(queue, file.empty() ? pdf_ : file, options, title, &error);
        EXPECT_GT(id, 0) << error;
        if (id <= 0)
            return 0;
        *state = server_->WaitForJobEnd(id, kJobSeconds);
        return id;
    }

    std::string JobLogText(int id) const
    {
        std::string text;
        for (const std::string& line : server_->JobLog(id))
            text += line + "\n";
        return text;
    }

    // No filter of the job crashed or met a sanitizer.
    void ExpectNoCrash(int id)
    {
        const std::string log = JobLogText(id);
        EXPECT_EQ(std::string::npos, log.find("crashed on signal")) << log;
        EXPECT_EQ(std::string::npos, log.find("AddressSanitizer")) << log;
        EXPECT_EQ(std::string::npos, log.find("LeakSanitizer")) << log;
        EXPECT_EQ(std::string::npos, log.find("runtime error:")) << log;
    }

    static const Queue& QueueNamed(const std::string& name)
    {
        for (const Queue& queue : kQueues)
            if (name == queue.name)
                return queue;
        return kQueues[0];
    }

    // The large job of the cancel tests, made by the first of them.
    static const std::string& LargeJob()
    {
        if (noisePdf_.empty())
            noisePdf_ = NoisePdf(*dir_, 6);
        return noisePdf_;
    }

    static CupsServer* server_;
    static TempDir* dir_;
    static std::string pdf_;
    static std::string noisePdf_;
    static std::string startError_;
};

CupsServer* CupsScheduler::server_ = nullptr;
TempDir* CupsScheduler::dir_ = nullptr;
std::string CupsScheduler::pdf_;
std::string CupsScheduler::noisePdf_;
std::string CupsScheduler::startError_;

class RasterQueue : public CupsScheduler, public ::testing::WithParamInterface<const char*> {};
class AnyQueue : public CupsScheduler, public ::testing::WithParamInterface<const char*> {};

}  // namespace

TEST_P(RasterQueue, PdfJobCompletesWithEveryPageDecodable)
{
    const Queue& queue = QueueNamed(GetParam());
    ipp_jstate_t state{};
    const int id = PrintAndWait(queue.name, {}, &state);
    ASSERT_GT(id, 0);
    ASSERT_EQ(IPP_JSTATE_COMPLETED, state) << JobLogText(id);
    ExpectNoCrash(id);

    const std::string prn = server_->OutputDir(queue.name) + "/job-" + std::to_string(id) + ".prn";
    const PrinterData data = ReadPrinterData(ReadWholeFile(prn));
    ASSERT_TRUE(data.ok()) << data.error;
    const std::vector<PrinterPage> pages = ExtractPages(data);
    ASSERT_EQ(3u, pages.size());
    EXPECT_EQ(queue.dialect, PrinterPageDecoder::DialectOf(data, pages));
    std::vector<std::vector<uint8_t>> bitmaps;
    for (size_t i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE("page " + std::to_string(i + 1));
        PrinterPageDecoder::Bitmap bitmap;
        std::string error;
        ASSERT_TRUE(PrinterPageDecoder::Decode(pages[i], queue.dialect, &bitmap, &error)) << error;
        // A4 at 600 dpi (within the printer's margins).
        EXPECT_NEAR(4960.0, bitmap.width, 250.0);
        EXPECT_NEAR(7016.0, bitmap.height, 250.0);
        // Shapes in black on white: some ink, far from all.
        EXPECT_GT(bitmap.Coverage(), 0.005);
        EXPECT_LT(bitmap.Coverage(), 0.6);
        bitmaps.push_back(bitmap.bits);
    }
    EXPECT_NE(bitmaps[0], bitmaps[1]);
    EXPECT_NE(bitmaps[1], bitmaps[2]);
}

INSTANTIATE_TEST_SUITE_P(Dialects, RasterQueue, ::testing::Values("raster-c", "raster-z", "raster-m", "raster-c-b"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 if (c == '-')
                                     c = '_';
                             return name;
                         });

TEST_F(CupsScheduler, PostScriptJobCompletesWithTheJobHeaderAndEveryPage)
{
    for (const char* name : {"ps", "ps-b"}) {
        SCOPED_TRACE(name);
        ipp_jstate_t state{};
        const int id = PrintAndWait(name, {"PageSize=A4"}, &state, "/home/user/Shapes report.pdf");
        ASSERT_GT(id, 0);
        ASSERT_EQ(IPP_JSTATE_COMPLETED, state) << JobLogText(id);
        ExpectNoCrash(id);
        const std::string prn = ReadText(server_->OutputDir(name) + "/job-" + std::to_string(id) + ".prn");
        // The PPD's job control with the filter's lines spliced in.
        EXPECT_EQ(0u, prn.find("\x1b%-12345X@PJL\n")) << prn.substr(0, 400);
        EXPECT_NE(std::string::npos, prn.find("@PJL SET USERNAME=\"root\"\n")) << prn.substr(0, 600);
        EXPECT_NE(std::string::npos, prn.find("@PJL SET JOBID=" + std::to_string(id) + "\n")) << prn.substr(0, 600);
        EXPECT_NE(std::string::npos, prn.find("@PJL SET JOBNAME=\"Shapes report.pdf\"\n")) << prn.substr(0, 600);
        EXPECT_NE(std::string::npos, prn.find("@PJL SET PAPER=A4\n")) << prn.substr(0, 600);
        EXPECT_NE(std::string::npos, prn.find("%!PS-Adobe-3.0"));
        EXPECT_EQ(3u, Count(prn, "\n%%Page: "));
        EXPECT_NE(std::string::npos, prn.rfind("\x1b%-12345X"));
    }
}

TEST_F(CupsScheduler, RefusedJobEndsAbortedWithTheFiltersErrorLine)
{
    // A3 is no paper for the KQ8846 family: the filter refuses the job.
    ipp_jstate_t state{};
    const int id = PrintAndWait("ps-8846", {"PageSize=A3"}, &state);
    ASSERT_GT(id, 0);
    // The scheduler keeps a job whose filter failed as stopped.
    EXPECT_TRUE(state == IPP_JSTATE_STOPPED || state == IPP_JSTATE_ABORTED) << "state " << state << "\n"
                                                                            << JobLogText(id);
    ExpectNoCrash(id);
    bool errorLine = false;
    for (const std::string& line : server_->JobLog(id))
        if (line.rfind("E [", 0) == 0 &&
            line.find("The current custom pager cannot be printed,please use the correct paper") != std::string::npos)
            errorLine = true;
    EXPECT_TRUE(errorLine) << JobLogText(id);
    const std::string prn = ReadText(server_->OutputDir("ps-8846") + "/job-" + std::to_string(id) + ".prn");
    EXPECT_EQ(std::string::npos, prn.find("%%Page:")) << "no page reached the printer";
}

TEST_F(CupsScheduler, FiltersRunAsTheSchedulersUser)
{
    // Probe filters: each records its identity and environment from inside
    // the filter process and then becomes the installed filter (exec keeps
    // the process and its user).
    const struct passwd* lp = getpwnam("lp");
    ASSERT_NE(nullptr, lp);
    for (const char* filter : {"pstoZarnel", "rastertoZarnel"}) {
        SCOPED_TRACE(filter);
        const std::string probe = server_->FilterDir() + "/zrlprobe-" + filter;
        const std::string queue = std::string("probe-") + filter;
        const std::string record = server_->OutputDir(queue) + "/probe.id";
        WriteText(
            probe,
            "#!/bin/sh\n"
            "{ echo \"uid=$(id -u) gid=$(id -g) user=$(id -un)\"; grep -E '^(Uid|Gid|CapEff):' /proc/self/status;\n"
            "  echo \"TMPDIR=$TMPDIR\"; } > \"${DEVICE_URI#zrltest:}/probe.id\" 2>&1\n"
            "exec \"$(dirname \"$0\")/" +
                std::string(filter) + "\" \"$@\"\n");
        chmod(probe.c_str(), 0755);
        const bool raster = std::string(filter) == "rastertoZarnel";
        const std::string ppd =
            QueuePpd(dir_->path(), raster ? "tests/raster/ppd/raster-c.ppd" : "tests/pstozarnel/ppd/zr-kq5581-jcl.ppd",
                     raster ? "application/vnd.cups-raster" : "application/vnd.cups-postscript",
                     raster ? "application/vnd.zarnel-raster" : "application/vnd.cups-postscript",
                     "zrlprobe-" + std::string(filter));
        std::string error;
        ASSERT_TRUE(server_->AddQueue(queue, ppd, &error)) << error;
        ipp_jstate_t state{};
        const int id = PrintAndWait(queue, {}, &state);
        ASSERT_EQ(IPP_JSTATE_COMPLETED, state) << JobLogText(id);
        const std::string text = ReadText(record);
        const std::string uid = std::to_string(lp->pw_uid);
        EXPECT_NE(std::string::npos, text.find("uid=" + uid + " gid=" + std::to_string(lp->pw_gid) + " user=lp\n"))
            << text;
        EXPECT_NE(std::string::npos, text.find("Uid:\t" + uid + "\t" + uid + "\t" + uid + "\t" + uid + "\n")) << text;
        EXPECT_NE(std::string::npos, text.find("CapEff:\t0000000000000000\n")) << text;
        EXPECT_NE(std::string::npos, text.find("TMPDIR=" + server_->TempDir() + "\n")) << text;
        EXPECT_NE(0u, lp->pw_uid);
    }
}

TEST_P(AnyQueue, CancelOfARunningJobLeavesNoTemporaryFile)
{
    const Queue& queue = QueueNamed(GetParam());
    const std::string hold = server_->OutputDir(queue.name) + "/hold";
    const std::set<std::string> tempBefore = Tree(server_->TempDir());
    const std::set<std::string> tmpBefore = Tree("/tmp");
    const std::string big = LargeJob();
    ASSERT_FALSE(big.empty());
    // The backend takes nothing until the job is cancelled.
    WriteText(hold, "");
    struct Release {
        std::string hold;
        ~Release() { unlink(hold.c_str()); }
    } release{hold};
    std::string error;
    const int id = server_->Print(queue.name, big, {}, "Long job", &error);
    ASSERT_GT(id, 0) << error;
    struct CancelOnFailure {
        CupsServer* server;
        int id;
        ~CancelOnFailure()
        {
            std::string ignored;
            server->Cancel(id, &ignored);
        }
    } cancelOnFailure{server_, id};
    // Cancel when the filter is in the middle of the job: it has sent the
    // backend a pipe's worth of data that nobody reads, and has more.
    const std::string filter = server_->FilterDir() + "/" + queue.filter;
    const std::string backend = server_->ServerBin() + "/backend/zrltest";
    ASSERT_TRUE(WaitFor([&] { return PendingInput(backend) >= 32768 && !ProcessesOf(filter).empty(); }, kJobSeconds))
        << JobLogText(id);
    ASSERT_TRUE(server_->Cancel(id, &error)) << error;
    EXPECT_EQ(IPP_JSTATE_CANCELED, server_->WaitForJobEnd(id, kJobSeconds)) << JobLogText(id);
    EXPECT_TRUE(WaitFor([&] { return ProcessesOf(filter).empty() && ProcessesOf(backend).empty(); }, 30))
        << "the filter outlived the cancel";
    ExpectNoCrash(id);
    // Nothing of the job stays behind in the filters' temporary directory or
    // in /tmp. (Ghostscript, which renders the raster queues' pages, leaves
    // its own "gs_" files when it is stopped; they are not the package's.)
    auto leftOver = [&] {
        std::vector<std::string> files;
        for (const std::string& entry : Tree(server_->TempDir()))
            if (!tempBefore.count(entry) && entry.rfind("gs_", 0) != 0)
                files.push_back("TMPDIR/" + entry);
        for (const std::string& entry : Tree("/tmp")) {
            const bool ours =
                entry.rfind(server_->work().substr(5), 0) == 0 || entry.rfind(dir_->path().substr(5), 0) == 0;
            if (!ours && !tmpBefore.count(entry) && entry.rfind("gs_", 0) != 0)
                files.push_back("/tmp/" + entry);
        }
        return files;
    };
    WaitFor([&] { return leftOver().empty(); }, 10);
    for (const std::string& file : leftOver())
        ADD_FAILURE() << "left behind: " << file;
}

TEST_P(AnyQueue, HostileOptionsCompleteOrFailWithTheFiltersErrorLine)
{
    const Queue& queue = QueueNamed(GetParam());
    const std::vector<std::vector<std::string>> jobs = {
        {"PageSize=Custom.10x10", "Collate=%n%n%n%s", "copies=2"},
        {"media=../../../../etc/passwd", "PageSize=A4_MAX", "ZRResolution=1200x1200dpi;id", "Resolution=1200dpi"},
        {"LockedPinPrint=True", "PinNum1=`id`", "PinNum2=$(id)", "TimePrint=True", "PrintTimeH=99999999999999999999",
         "PrintTimeM=-7", "Density=%s%s%s", "TonerMode=\"\""},
        {"Duplex=DuplexTumble", "ColorModel=Bogus", "BlankSuppress=" + std::string(1000, 'B'), "DPI1200=TRUE;rm"},
        {"MediaType=\"Thick1 HoldPrint=True\"", "InputSlot=../x", "FeedLongEdge=maybe", "NegativePrint=yes",
         "ImageRotation=True"},
    };
    // All jobs are queued at once; the scheduler runs them one after the
    // other.
    std::vector<int> ids;
    for (const std::vector<std::string>& options : jobs) {
        std::string error;
        ids.push_back(server_->Print(queue.name, pdf_, options, "x\"<%n%s>\"@PJL SET EVIL=1 /..", &error));
        EXPECT_GT(ids.back(), 0) << error;
    }
    for (size_t i = 0; i < jobs.size(); ++i) {
        SCOPED_TRACE("job " + std::to_string(i + 1));
        const int id = ids[i];
        ASSERT_GT(id, 0);
        const ipp_jstate_t state = server_->WaitForJobEnd(id, kJobSeconds);
        const bool failed = state == IPP_JSTATE_STOPPED || state == IPP_JSTATE_ABORTED;
        ASSERT_TRUE(state == IPP_JSTATE_COMPLETED || failed) << "state " << state << "\n" << JobLogText(id);
        ExpectNoCrash(id);
        std::cout << queue.name << ": hostile job " << i + 1 << " " << (failed ? "failed" : "completed") << std::endl;
        if (failed) {
            // A filter said why, in an error line of its own, and the user
            // sees that reason as the job's state message. (The filters of
            // a chain share one standard error, and the CUPS filters before
            // ours write gs's command line in pieces: an error line that
            // does not start a line of its own is read as the rest of
            // theirs, a debug line.)
            std::string reason;
            for (const std::string& line : server_->JobLog(id)) {
                const size_t text = line.find("] ", line.find("[Job "));
                // The scheduler's own error lines name the filter's exit.
                if (reason.empty() && line.rfind("E [", 0) == 0 && text != std::string::npos &&
                    line.compare(text + 2, 4, "PID ") != 0 && line.find("Job stopped due to") == std::string::npos)
                    reason = line.substr(text + 2);
            }
            EXPECT_FALSE(reason.empty()) << JobLogText(id);
            const std::string message = server_->JobStateMessage(id);
            EXPECT_TRUE(!reason.empty() && message.find(reason) != std::string::npos)
                << "state message \"" << message << "\", reason \"" << reason << "\"\n"
                << JobLogText(id);
        } else {
            const std::string prn = ReadText(server_->OutputDir(queue.name) + "/job-" + std::to_string(id) + ".prn");
            EXPECT_EQ(std::string::npos, prn.find("\n@PJL SET EVIL=1"));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Queues, AnyQueue, ::testing::Values("ps", "raster-c", "raster-z", "raster-m"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 if (c == '-')
                                     c = '_';
                             return name;
                         });
