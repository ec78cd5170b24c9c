/*
 * Feeds hand-made job headers to the block writer and compares the result with exact text or with
 * fragments that must or must not occur. The output depends on the argument vector and on the
 * flags in the global g_jobState, so each test sets the family and job flags it needs after the
 * fixture has reset them. The splicing tests work in memory through SpliceFirstBlock. The last
 * test runs Write on a real file with descriptor 1 pointed at an output file, because the job goes
 * to standard output.
 */
#include "BlockWriter.h"
#include "PsTestFiles.h"
#include "TempDir.h"

#include "JobState.h"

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

// Owns the strings behind a filter's argument vector: job id, user, title, copies and options sit
// at indexes 1 to 5. Pass it by reference: the pointers in a copy would still lead into the
// strings of the object it was copied from.
struct Argv {
    std::vector<std::string> words;
    std::vector<char*> pointers;
    Argv(std::string options, std::string copies = "3", std::string user = "alice")
        : words{"queue", "42", std::move(user), "/tmp/report.pdf", std::move(copies), std::move(options)}
    {
        // The pointers are taken once words is complete; adding a word later could move the
        // strings and leave them dangling.
        for (std::string& word : words)
            pointers.push_back(&word[0]);
        // A null pointer ends the vector, as it does for main.
        pointers.push_back(nullptr);
    }
    char** get() { return pointers.data(); }
};

// A job header as the PPD's job control and libcups write it.
const std::string kJcl = "\x1b%-12345X@PJL JOB NAME = \"doc\"\n"
                         "@PJL SET USERNAME = \"root\"\n"
                         "@PJL SET TIMEPRINT=OFF\n"
                         "@PJL SET QTY=\n"
                         "@PJL SET BITSPERPIXEL=2\n"
                         "@PJL SET RENDERMODE=GRAYSCALE\n"
                         "@PJL ENTER LANGUAGE=POSTSCRIPT\n";
// A borderless collated job loses the lines from %RBIBeginNonPPDFeature to %RBIEndNonPPDFeature;
// the setup comments on both sides must then meet.
const std::string kPs = "%!PS-Adobe-3.0\n%%BeginSetup\n%RBIBeginNonPPDFeature: *NumCopies 3\n"
                        "3 dict begin /NumCopies 3 def\n%RBIEndNonPPDFeature\n%%EndSetup\n%%Page: 1 1\nshowpage\n";

// Gives each test a temporary directory, the KQ5581 PPD and cleared job flags. With both family
// flags clear the writer treats the printer as one of the other families.
class BlockWriterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        tempDir_.reset(new TempDir("blockw"));
        dir_ = tempDir_->path();
        // A CUPS filter finds its queue's PPD through this variable, so it is set before any
        // splicing.
        setenv("PPD", (kPpdDir + "zr-kq5581.ppd").c_str(), 1);
        g_jobState.Reset();
        // The JOBOWNER line carries the name of the machine running the test, so expected texts
        // are built with it.
        host_ = PjlLines::LocalHostName();
    }
    void TearDown() override { tempDir_.reset(); }
    // The writer keeps a reference to pjl_, which is a fixture member and so outlives the
    // temporary writer.
    std::string Splice(Argv& argv, const std::string& block)
    {
        return BlockWriter(pjl_).SpliceFirstBlock(argv.get(), block.data(), block.size());
    }
    std::unique_ptr<TempDir> tempDir_;
    std::string dir_, host_;
    PjlLines pjl_{false};
};

}  // namespace

// Compares the whole block, so a line that is missing, doubled or out of place fails the test.
// Collating turns three copies into QTY=3 and COPIES=1; without it they become QTY=1 and COPIES=3.
// BITSPERPIXEL is expected twice, once behind the spliced RESOLUTION line and once at the job's
// own marker.
TEST_F(BlockWriterTest, Kq5581HeaderAsInTheExample)
{
    g_jobState.iskq5581 = 1;
    g_jobState.is5581collate = 1;
    // Set by hand here; in a real run JobRoad fills it before the writer starts.
    g_jobState.pageSizePJL = "@PJL SET PAPER=A4\n";
    Argv argv("Collate noTimePrint PageSize=A4");
    std::string expected = "\x1b%-12345X@PJL JOB NAME = \"doc\"\n"
                           "@PJL SET USERNAME=\"alice\"\n"
                           "@PJL SET PAPERMISMATCH=ENABLE\n@PJL SET NOMARGINPRINT=DISABLE\n"
                           "@PJL EP=WmFybmVsS1E1NTgxSm9iVG9rZW4=\n"
                           "@PJL SET JOBIDVALUE=42\n@PJL SET JOBID=42\n@PJL SET JOBNAME=\"report.pdf\"\n"
                           "@PJL SET JOBOWNER=\"zr" +
                           host_ +
                           "\"\n"
                           "@PJL SET PAPER=A4\n"
                           "@PJL SET RESOLUTION=600\n@PJL SET BITSPERPIXEL=2\n"
                           "@PJL SET TIMEPRINT=OFF\n"
                           "@PJL SET QTY=3\n@PJL SET COPIES=1\n"
                           "@PJL SET BITSPERPIXEL=2\n"
                           "@PJL SET RENDERMODE=GRAYSCALE\n@PJL ENTER LANGUAGE=POSTSCRIPT\n" +
                           kPs;
    EXPECT_EQ(expected, Splice(argv, kJcl + kPs));
}

// Checks fragments rather than whole blocks, one row for each mix of family and options. Derived
// values to follow: a delay of 2 hours and 5 minutes gives PRINTDELAY=125, DuplexTumble gives
// SHORTEDGE binding, and the four PIN digits join to "1234".
TEST_F(BlockWriterTest, SplicesPerFamilyAndOption)
{
    struct Case {
        const char* name;
        int family;  // 0 KQ5581, 1 KQ8846, 2 other
        bool collate, borderless;
        const char* options;
        // A fragment that spans several lines also proves that these lines follow each other
        // directly.
        std::vector<std::string> present;
        // Plain substrings: "JOBID" also rules out JOBIDVALUE.
        std::vector<std::string> absent;
    } cases[] = {
        {"other family",
         2,
         false,
         false,
         "noTimePrint Duplex=DuplexTumble",
         {"@PJL SET USERNAME=\"alice\"\n@PJL SET JOBOWNER=\"zr", "@PJL SET QTY=1\n@PJL SET COPIES=3\n",
          "@PJL SET BITSPERPIXEL=2\n@PJL SET DUPLEX=ENABLE\n@PJL SET BINDING=SHORTEDGE\n"},
         {"JOBID", "EP=", "RESOLUTION", "PAPERMISMATCH", "NOMARGINPRINT", "JOBNAME", "PAPER="}},
        {"KQ8846",
         1,
         false,
         false,
         "TimePrint PrintTimeH=2 PrintTimeM=5 Duplex=None",
         {"@PJL SET JOBIDVALUE=42\n@PJL SET JOBID=42\n@PJL SET JOBNAME=\"report.pdf\"\n",
          "@PJL SET TIMEPRINT=OFF\n@PJL SET PRINTDELAY=125\n", "@PJL SET BITSPERPIXEL=2\n@PJL SET DUPLEX=DISABLE\n"},
         {"EP=", "RESOLUTION", "PAPERMISMATCH"}},
        {"pin printing",
         0,
         false,
         false,
         "noTimePrint LockedPinPrint PinNum1=1 PinNum2=2 PinNum3=3 PinNum4=4",
         {"@PJL SET RESOLUTION=600\n@PJL SET BITSPERPIXEL=2\n@PJL SET JOBOWNER=\"zr",
          "@PJL SET PINJOBNAME=\"alice\"\n@PJL SET JOBPASSWORD=\"1234\"\n@PJL SET TIMEPRINT"},
         {}},
        {"borderless collated",
         0,
         true,
         true,
         "noTimePrint Collate PageSize=A4_MAX",
         {"@PJL SET RENDERMODE=GRAYSCALE\n@PJL SET PAPER=SRA4\n@PJL ENTER", "%%BeginSetup\n%%EndSetup\n"},
         {"NumCopies"}},
        {"borderless, not collated",
         0,
         false,
         true,
         "noTimePrint PageSize=A4_MAX",
         {"@PJL SET PAPER=SRA4\n", "%RBIBeginNonPPDFeature: *NumCopies 3\n"},
         {}},
    };
    for (const Case& c : cases) {
        // Flags left by the row before would mix two families.
        g_jobState.Reset();
        g_jobState.iskq5581 = c.family == 0;
        g_jobState.iskq8846 = c.family == 1;
        g_jobState.is5581collate = c.collate;
        g_jobState.IsBorderlessPrint = c.borderless;
        Argv argv(c.options);
        std::string out = Splice(argv, kJcl + kPs);
        for (const std::string& text : c.present)
            EXPECT_NE(std::string::npos, out.find(text)) << c.name << ": " << text << "\n" << out;
        for (const std::string& text : c.absent)
            EXPECT_EQ(std::string::npos, out.find(text)) << c.name << ": " << text;
        // Offset 1, because the escape byte comes first: nothing may be spliced before the job's
        // opening line.
        EXPECT_EQ(1u, out.find("%-12345X@PJL JOB NAME")) << c.name;
        EXPECT_NE(std::string::npos, out.find("%%Page: 1 1\nshowpage\n")) << c.name;
    }
}

TEST_F(BlockWriterTest, OddHeaderShapes)
{
    Argv argv("noTimePrint", "3");
    // Without a blank before '=' the marker stays whole.
    EXPECT_EQ(0u, Splice(argv, "@PJL SET USERNAME=\"x\"\nrest").find("@PJL SET USERNAME=\"alice\"\n"));
    // A lower-case marker is left alone.
    EXPECT_EQ("@pjl set username = \"x\"\nrest", Splice(argv, "@pjl set username = \"x\"\nrest"));
    // QTY alone: the header up to QTY= once, the copies, the job's line end.
    EXPECT_EQ("A\n@PJL SET QTY=1\n@PJL SET COPIES=3\nB\n", Splice(argv, "A\n@PJL SET QTY=\nB\n"));
    // An old value is replaced, not appended to.
    EXPECT_EQ("@PJL SET QTY=1\n@PJL SET COPIES=3\nB\n", Splice(argv, "@PJL SET QTY=1\nB\n"));
    // Only the leading number of the copies argument may reach the header; the line end and the
    // PJL text after it must not.
    Argv bad("noTimePrint", "3\n@PJL X");
    EXPECT_EQ("@PJL SET QTY=1\n@PJL SET COPIES=3\n", Splice(bad, "@PJL SET QTY=\n"));
    // A marker line without its line end in the block, and markers out of
    // order: the block goes on unchanged from the last splice.
    EXPECT_EQ("x @PJL SET QTY=", Splice(argv, "x @PJL SET QTY="));
    std::string out = Splice(argv, "@PJL SET QTY=\n@PJL SET USERNAME = \"r\"\nZ");
    EXPECT_EQ(
        "@PJL SET QTY=1\n@PJL SET COPIES=3\n@PJL SET USERNAME=\"alice\"\n@PJL SET JOBOWNER=\"zr" + host_ + "\"\nZ", out)
        << "splices in the order of their markers";
    // User names lose quotes and line ends.
    Argv evil("noTimePrint", "1", "bob\"\n@PJL SET X=1");
    EXPECT_EQ(0u, Splice(evil, "@PJL SET USERNAME = \"r\"\n").find("@PJL SET USERNAME=\"bob@PJL SET X=1\"\n"));
}

// Runs the file through Write to show that splicing stops with the first block and that a cancel
// cuts the job at its page mark.
TEST_F(BlockWriterTest, OnlyTheFirstBlockIsEdited)
{
    g_jobState.iskq5581 = 1;
    // The 9000 filler bytes alone push the second QTY line past byte 8192, so it falls outside the
    // first block.
    std::string job = kJcl + std::string(9000, '%') + "\n@PJL SET QTY=\n" + kPs;
    std::string path = dir_ + "/job";
    // The unnamed stream closes at the end of the statement, so the data is in the file before
    // Write opens it.
    std::ofstream(path, std::ios::binary) << job;
    std::string outPath = dir_ + "/out";
    int fd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Keeps the real standard output, so that it can be put back after the run.
    int saved = dup(1);
    dup2(fd, 1);
    close(fd);
    Argv argv("noTimePrint");
    bool ok = BlockWriter(pjl_).Write(argv.get(), path);
    // Restored before the assertions: ASSERT_TRUE leaves the test on failure and would otherwise
    // leave later output going to the file.
    dup2(saved, 1);
    close(saved);
    ASSERT_TRUE(ok);
    std::string out = ReadFile(outPath);
    EXPECT_EQ(1u, out.find("%-12345X@PJL JOB NAME"));
    EXPECT_NE(std::string::npos, out.find("@PJL SET QTY=1\n@PJL SET COPIES=3\n"));
    EXPECT_NE(std::string::npos, out.find("\n@PJL SET QTY=\n%!PS")) << "the marker after byte 8192 stays";
    // Compared from the end, since the splices change the length of the first block but not of
    // what follows it.
    EXPECT_EQ(job.substr(8192), out.substr(out.size() - (job.size() - 8192)));

    // A cancelled job is cut before its first page; a block holding
    // "%%EndSetup\n%%Page:" is not cut.
    g_jobState.job_canceled = 1;
    // The first body has its page mark right behind %%EndSetup and passes whole; in the second the
    // line "x" parts them, so the output keeps "%%EndSetup\nx\n" and then gets the trailer.
    for (const std::string& body :
         {std::string("%%EndSetup\n%%Page: 1 1\nA\n"), std::string("%%EndSetup\nx\n%%Page: 1 1\nA\n")}) {
        std::ofstream(path, std::ios::binary) << body;
        fd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        saved = dup(1);
        dup2(fd, 1);
        close(fd);
        BlockWriter(pjl_).Write(argv.get(), path);
        dup2(saved, 1);
        close(saved);
        out = ReadFile(outPath);
        if (body.find("%%EndSetup\n%%Page:") != std::string::npos)
            EXPECT_EQ(body, out);
        else
            EXPECT_EQ(
                "%%EndSetup\nx\n%%Trailer\nend\n%%Pages: 4\n%%BoundingBox: 0 0 595 842\n%%EOF\n\x04\x1b%-12345X\n",
                out);
    }
}
