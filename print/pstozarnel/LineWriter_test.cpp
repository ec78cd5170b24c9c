/*
 * Runs LineWriter on small made-up jobs and compares the bytes that reach standard output. The
 * fixture gives each test a fresh directory, a fixed environment and a cleared g_jobState; a test
 * then sets the family and mode flags by hand, as the stages before the writer would. Job stores
 * the input, and Run points descriptor 1 at a file around the call and returns that file's
 * content.
 */
#include "LineWriter.h"
#include "PsTestFiles.h"
#include "TempDir.h"

#include "JobState.h"
#include "TempFiles.h"

#include <gtest/gtest.h>

#include <memory>

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

using pstest::kPpdDir;
using pstest::ReadFile;

// The leading 0x04 is part of the match, so counting this string finds the closing sequence but
// not the bare one that opens kHeader.
const std::string kUel("\x04\x1b%-12345X", 10);
const std::string kInsertSheet = "gsave\n  <</insertSheet true >> setpagedevice\n  showpage\ngrestore\n";

size_t Count(const std::string& text, const std::string& word)
{
    size_t n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
        ++n;
    return n;
}

// A job as the PPD's job control and pstops write it.
const std::string kHeader = "\x1b%-12345X@PJL JOB NAME = \"doc\"\n@PJL ENTER LANGUAGE = POSTSCRIPT\n";
// Each page carries a marker such as (p1) for checking the order and a 420 by 595 MediaBox for the
// rewrite. The setup part holds NumCopies lines, which must vanish from collated output.
std::string PsBody(int pages)
{
    std::string body = "%!PS-Adobe-3.0\n%%Pages: " + std::to_string(pages) +
                       "\n%%EndComments\n%%BeginSetup\n"
                       "%RBIBeginNonPPDFeature: *NumCopies 3\n3 dict begin /NumCopies 3 def\n"
                       "%RBIEndNonPPDFeature\n%%EndSetup\n";
    for (int page = 1; page <= pages; ++page)
        body += "%%Page: " + std::to_string(page) + " " + std::to_string(page) +
                "\n<</Type/Page/MediaBox [0 0 420 595]\n(p" + std::to_string(page) + ") show showpage\n";
    return body + "%%Trailer\n%%EOF\n";
}

// Builds the argument vector of a filter call: queue, job id, user, title, copies and options,
// closed by a null pointer. The pointers lead into words, so words must be filled first and not
// changed afterwards, and a copied Argv would still point into the original.
struct Argv {
    std::vector<std::string> words;
    std::vector<char*> pointers;
    explicit Argv(std::string options, std::string copies = "1")
        : words{"queue", "42", "alice", "/tmp/report.pdf", std::move(copies), std::move(options)}
    {
        for (std::string& word : words)
            pointers.push_back(&word[0]);
        pointers.push_back(nullptr);
    }
    char** get() { return pointers.data(); }
};

class LineWriterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        tempDir_.reset(new TempDir("linew"));
        dir_ = tempDir_->path();
        setenv("TMPDIR", dir_.c_str(), 1);
        setenv("PPD", (kPpdDir + "zr-kq6634.ppd").c_str(), 1);
        // With the URI set, Setup takes it from here and does not ask the scheduler's
        // destinations, so no print service is needed.
        setenv("DEVICE_URI", "socket://printer.example:9100", 1);
        // The job state is global and would otherwise carry flags over from the test before.
        g_jobState.Reset();
    }
    void TearDown() override
    {
        // The temporary files lie inside the directory, so they are removed before it.
        TempFiles::RemoveAll();
        tempDir_.reset();
        // The next test's directory is made in the usual place, not in this
        // removed one.
        unsetenv("TMPDIR");
    }
    std::string Job(const std::string& text)
    {
        // The counter gives each job its own file, and Run uses the same number for the output.
        std::string path = dir_ + "/job" + std::to_string(++jobs_);
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // Runs the writer with standard output in a file; returns what it wrote.
    std::string Run(const std::string& job, Argv& argv, bool secondForm = false, bool* ok = nullptr)
    {
        std::string outPath = dir_ + "/out" + std::to_string(jobs_);
        int fd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // The writer sends its bytes to descriptor 1 directly, so swapping a C++ stream buffer
        // would not catch them; the real descriptor is kept in saved and put back afterwards.
        int saved = dup(1);
        dup2(fd, 1);
        close(fd);
        PjlLines pjl(secondForm);
        int started = 0;
        // The writer is a temporary and is gone at the end of this statement, while descriptor 1
        // still leads to the file.
        bool result = LineWriter(pjl, [&](const cancel_query_arg&) { ++started; }).Write(argv.get(), job);
        dup2(saved, 1);
        close(saved);
        // In these tests a false result comes from a job file that cannot be opened, which ends
        // Write before Setup, so the callback count must then be 0.
        EXPECT_EQ(result ? 1 : 0, started) << "the cancel-status thread is started once";
        if (ok != nullptr)
            *ok = result;
        return ReadFile(outPath);
    }
    std::unique_ptr<TempDir> tempDir_;
    std::string dir_;
    int jobs_ = 0;
};

}  // namespace

// Pins down which PJL lines follow the job name line, and in what order, for each family. With a
// PIN, KQ6634 has no owner line in front, because the pin lines at the end bring their own; VJ5468
// shows both.
TEST_F(LineWriterTest, PlainModeAddsTheFamilysLines)
{
    std::string host = PjlLines::LocalHostName();
    struct Case {
        int family;  // 0 KQ2275, 1 KQ6634, 2 VJ5468
        bool secondForm;
        const char* options;
        bool a5;
        std::string lines;
    } cases[] = {
        {0, false, "", false, "@PJL SET JOBOWNER=\"" + host + "\"\n@PJL SET JOBID=42\n@PJL SET PAPER=A4\n"},
        {2, false, "LockedPinPrint PinNum1=1 PinNum2=2 PinNum3=3 PinNum4=4", false,
         "@PJL SET JOBOWNER=\"" + host + "\"\n@PJL SET JOBID=42\n@PJL SET PAPER=A4\n@PJL SET JOBOWNER=\"zr" + host +
             "\"\n@PJL SET PINJOBNAME=\"alice\"\n@PJL SET JOBPASSWORD=\"1234\"\n"},
        {1, false, "", true,
         "@PJL SET JOBOWNER=\"zr" + host +
             "\"\n@PJL SET JOB NAME=\"report.pdf\"\n@PJL SET JOBID=42\n@PJL SET PAPER=A5L\n"},
        {1, false, "LockedPinPrint PinNum1=1 PinNum2=2 PinNum3=3 PinNum4=4", false,
         "@PJL SET JOB NAME=\"report.pdf\"\n@PJL SET JOBID=42\n@PJL SET PAPER=A4\n@PJL SET JOBOWNER=\"zr" + host +
             "\"\n@PJL SET PINJOBNAME=\"alice\"\n@PJL SET JOB PASSWORD=1234\n"},
        {1, true, "LockedPinPrint PinNum1=1 PinNum2=2 PinNum3=3 PinNum4=4", false,
         "@PJL SET JOBNAME=\"report.pdf\"\n@PJL SET JOBID=42\n@PJL SET PAPER=A4\n@PJL SET JOBOWNER=\"zr" + host +
             "\"\n@PJL SET PINJOBNAME=\"alice\"\n@PJL SET JOBPASSWORD=\"1234\"\n"},
    };
    for (const Case& c : cases) {
        g_jobState.Reset();
        g_jobState.iskq2275 = c.family == 0;
        g_jobState.iskq6634 = c.family == 1;
        g_jobState.isvj5468 = c.family == 2;
        g_jobState.isA5Page = c.a5;
        // Only KQ6634 gets the flag here; the VJ5468 case shows that its pin lines come from the
        // options alone.
        g_jobState.flagpinprint = std::string(c.options).find("Locked") != std::string::npos && c.family == 1;
        g_jobState.pageSizePJL = "@PJL SET PAPER=A4\n";
        // Differs from the 420 by 595 of PsBody, so a MediaBox left as it was would show.
        g_jobState.width = 595, g_jobState.height = 842;
        Argv argv(c.options);
        std::string job = PsBody(2);
        std::string out = Run(Job(kHeader + job + kUel + "\n"), argv, c.secondForm);
        std::string expectedBody = job;
        // Thirteen is the length of the old box text. The search may start over each time, since
        // the replacement does not contain the old text.
        for (size_t at = expectedBody.find("[0 0 420 595]"); at != std::string::npos;
             at = expectedBody.find("[0 0 420 595]"))
            expectedBody.replace(at, 13, "[0 0 595 842]");
        // Plain mode passes the job's own closing sequence and its line feed through, unlike
        // collate mode.
        EXPECT_EQ("\x1b%-12345X@PJL JOB NAME = \"doc\"\n" + c.lines + "@PJL ENTER LANGUAGE = POSTSCRIPT\n" +
                      expectedBody + kUel + "\n",
                  out)
            << c.family << " " << c.options;
    }
    // The marker is found in any letter case in plain mode.
    g_jobState.Reset();
    g_jobState.iskq2275 = 1;
    Argv argv("");
    std::string out = Run(Job("@PJL job name = \"x\"\n%!PS\n"), argv);
    EXPECT_NE(std::string::npos, out.find("@PJL SET JOBID=42\n"));
}

TEST_F(LineWriterTest, CollatedCopiesReplayThePostScript)
{
    // One copy checks that collate mode alone repeats nothing; three copies need two replays.
    for (int copies : {1, 3}) {
        g_jobState.Reset();
        g_jobState.iskq2275 = 1;
        g_jobState.iscollate = 1;
        g_jobState.copies = copies;
        Argv argv("Collate", std::to_string(copies));
        std::string out = Run(Job(kHeader + PsBody(2) + kUel + "\n"), argv);
        EXPECT_EQ(1u, Count(out, "@PJL JOB NAME")) << copies;
        // Replays start after the ENTER LANGUAGE line, so the inserted PJL lines appear once
        // however many copies are made.
        EXPECT_EQ(1u, Count(out, "@PJL SET JOBID=42\n"));
        // Two pages times three copies give six. The "%%Pages: " line is not counted, as its "s"
        // stands where the search text has a colon.
        EXPECT_EQ(static_cast<size_t>(2 * copies), Count(out, "%%Page: "));
        EXPECT_EQ(static_cast<size_t>(copies), Count(out, "(p1) show"));
        EXPECT_EQ(0u, Count(out, "NumCopies")) << "the PostScript does not multiply the copies";
        EXPECT_EQ(1u, Count(out, kUel));
        EXPECT_EQ(kUel, out.substr(out.size() - kUel.size())) << "one UEL without line end closes the job";
        // Page order per copy: 1 2 1 2 1 2.
        size_t at = 0;
        for (int copy = 0; copy < copies; ++copy)
            for (const char* page : {"(p1)", "(p2)"}) {
                // The search position only moves forward, so finding the markers one after another
                // proves their order, not just their number.
                at = out.find(page, at);
                ASSERT_NE(std::string::npos, at) << copy << page;
                ++at;
            }
    }
    // A lower-case marker gets no lines in collate mode.
    g_jobState.Reset();
    g_jobState.iskq2275 = g_jobState.iscollate = 1;
    g_jobState.copies = 2;
    Argv argv("Collate", "2");
    // Collate mode looks for the marker with an exact find, where plain mode ignores letter case.
    EXPECT_EQ(std::string::npos, Run(Job("@PJL job name = \"x\"\n%!PS\n"), argv).find("JOBID"));
}

// Three copies need two sheets: the first pass and the first replay keep theirs, and the last
// replay drops it.
TEST_F(LineWriterTest, EmptySheetBetweenCopiesButNotAfterTheLast)
{
    g_jobState.iskq6634 = 1;
    g_jobState.iscollate = 1;
    g_jobState.addemptypage = 1;
    g_jobState.copies = 3;
    Argv argv("Collate", "3");
    std::string out = Run(Job(kHeader + PsBody(3) + kUel + "\n"), argv);
    EXPECT_EQ(3u, Count(out, "%%Trailer\n"));
    EXPECT_EQ(2u, Count(out, kInsertSheet));
    size_t last = out.rfind("%%Trailer\n");
    // The %%EOF line must survive right after the trailer, which shows that exactly the four sheet
    // lines were skipped and no line too many.
    EXPECT_EQ("%%Trailer\n%%EOF\n" + kUel, out.substr(last)) << "the last copy ends without the empty sheet";
    EXPECT_NE(std::string::npos, out.find("%%Trailer\n" + kInsertSheet + "%%EOF\n"));
}

TEST_F(LineWriterTest, NoReplayFileMeansFullPasses)
{
    // Neither beside the job file (a directory that does not exist) nor in
    // the temporary directory can a replay file be made.
    setenv("TMPDIR", (dir_ + "/none").c_str(), 1);
    std::string job = Job(kHeader + PsBody(1) + kUel + "\n");
    int fd = open(job.c_str(), O_RDONLY);
    // The replay name is the job path plus "_m", and no file can be created under /proc/self/fd.
    // The descriptor has to stay open until Run is done, or the path would lead nowhere.
    std::string viaProc = "/proc/self/fd/" + std::to_string(fd);
    g_jobState.iskq2275 = g_jobState.iscollate = 1;
    g_jobState.copies = 2;
    Argv argv("Collate", "2");
    std::string out = Run(viaProc, argv);
    close(fd);
    // Without a replay file, the second copy is a second reading of the whole job, PJL header
    // included, yet the closing sequence is still written just once.
    EXPECT_EQ(2u, Count(out, "@PJL SET JOBID=42\n")) << "each pass sends the header again";
    EXPECT_EQ(2u, Count(out, "(p1) show"));
    EXPECT_EQ(1u, Count(out, kUel));
}

TEST_F(LineWriterTest, CancelCutsBeforeTheNextPage)
{
    for (bool collate : {false, true}) {
        g_jobState.Reset();
        g_jobState.iskq2275 = 1;
        g_jobState.iscollate = collate;
        g_jobState.copies = 2;
        // Set before the start, so the cut is tried from the first line on. Header and setup lines
        // still go out, and the output ends before the first page.
        g_jobState.job_canceled = 1;
        Argv argv(collate ? "Collate" : "", "2");
        std::string out = Run(Job(kHeader + PsBody(2) + kUel + "\n"), argv);
        std::string trailer =
            std::string("%%Trailer\nend\n%%Pages: 4\n%%BoundingBox: 0 0 595 842\n%%EOF\n") + kUel + "\n";
        ASSERT_GE(out.size(), trailer.size());
        EXPECT_EQ(trailer, out.substr(out.size() - trailer.size())) << collate;
        EXPECT_EQ(0u, Count(out, "%%Page:")) << collate;
        // In collate mode this also shows that no second copy was begun after the cut.
        EXPECT_EQ(1u, Count(out, "%%EndSetup\n")) << collate;
    }
}

// The job holds the same one-page document twice; only the part up to the first %%EOF may be
// printed.
TEST_F(LineWriterTest, Ubuntu2404KeepsTheFirstDocument)
{
    g_jobState.iskq2275 = g_jobState.iscollate = 1;
    g_jobState.copies = 1;
    g_jobState.is_ubuntu_2404_osinfo = 1;
    Argv argv("Collate", "1");
    std::string out = Run(Job(kHeader + PsBody(1) + PsBody(1) + kUel + "\n"), argv);
    EXPECT_EQ(1u, Count(out, "%%EOF"));
    EXPECT_EQ(1u, Count(out, "(p1) show"));
    bool ok = true;
    // The missing file already fails at the open in Write, before the collate code is reached.
    Run(dir_ + "/missing", argv, false, &ok);
    EXPECT_FALSE(ok);
}
