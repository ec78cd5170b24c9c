/*
 * Tests the road of a PDF job to the printer with real files, pipes and descriptors. The fixture
 * builds a directory with a spool, an adapted PPD, a small PDF job and a plain file that stands
 * for the printer, and sets the environment and g_jobState before a test calls its writer. Tests
 * then compare the result code, the bytes in the printer file, the messages on stderr and the
 * number of files left in the spool. The size tests set a small limit from the length of the real
 * header, so the change to PostScript is reached with files of a few hundred bytes.
 */
#include "PdfDirectWriter.h"
#include "PsTestFiles.h"
#include "TempDir.h"

#include "JobState.h"
#include "TempFiles.h"

#include <gtest/gtest.h>

#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace {

using pstest::kPpdDir;
using pstest::ReadFile;

// The stream is a temporary, so the file is flushed and closed before the function returns and can
// be read at once. A path that cannot be opened is passed over silently, which one failure row
// below relies on.
void WriteFile(const std::string& path, const std::string& text)
{
    // Binary mode and the string's own length keep NUL bytes and line ends as they are.
    std::ofstream(path, std::ios::binary) << text;
}

// Arguments in the order CUPS gives a filter: queue, job id, user, title, copies, options. The
// pointers refer to the strings in words, so an Argv must outlive the calls that use get(), and a
// copy would still point into the original.
struct Argv {
    std::vector<std::string> words;
    std::vector<char*> pointers;
    Argv(std::string user, std::string copies, std::string options)
        : words{"queue", "42", std::move(user), "/home/alice/report.pdf", std::move(copies), std::move(options)}
    {
        // Pointers are taken only after words is complete, because a growing vector would move its
        // strings. For an empty string &word[0] is its terminating NUL, thus a valid empty
        // argument.
        for (std::string& word : words)
            pointers.push_back(&word[0]);
        // The closing null ends the list as in a real argv.
        pointers.push_back(nullptr);
    }
    char** get() { return pointers.data(); }
};

// 77 characters; sizeof counts the terminating NUL as well, hence the "- 1" wherever the length is
// needed.
const char kPdf[] = "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n";

class PdfDirectWriterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        tempDir_.reset(new TempDir("pdfdirect"));
        dir_ = tempDir_->path();
        spool_ = dir_ + "/spool";
        mkdir(spool_.c_str(), 0700);
        // TMPDIR must name the spool before a writer makes temporary files, otherwise SpoolFiles()
        // would look in the wrong place.
        setenv("TMPDIR", spool_.c_str(), 1);
        // The KQ5581 queue: delayed printing off, no further options.
        std::string ppd = ReadFile(kPpdDir + "zr-kq5581.ppd");
        // 23 is the length of the text replaced. If the PPD no longer held it, find would give
        // npos and replace would throw, so a changed PPD shows up here and not as odd header lines
        // later.
        ppd.replace(ppd.find("*DefaultTimePrint: True"), 23, "*DefaultTimePrint: False");
        WriteFile(dir_ + "/queue.ppd", ppd);
        setenv("PPD", (dir_ + "/queue.ppd").c_str(), 1);
        // Set again for each test, so a test may change the content type without affecting the
        // next one.
        setenv("FINAL_CONTENT_TYPE", "application/pdf", 1);
        g_jobState.Reset();
        g_jobState.iskq5581 = 1;
        output_ = dir_ + "/printer.out";
        // The descriptor stays open for the whole test and keeps its offset: a second send would
        // follow the first in the file, which lets the tests see unwanted extra output.
        outFd_ = open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(outFd_, 0);
        job_ = dir_ + "/job.pdf";
        WriteFile(job_, kPdf);
    }
    void TearDown() override
    {
        // Runs first, while the spool directory and TMPDIR still exist.
        TempFiles::RemoveAll();
        close(outFd_);
        unsetenv("TMPDIR");
        tempDir_.reset();
        // Clears the cancel flag and the model flag so that they do not reach tests outside this
        // fixture.
        g_jobState.Reset();
    }
    // Files left in the CUPS temporary directory (at any depth: the filter
    // keeps its files in a private directory there).
    size_t SpoolFiles() const { return CountFiles(spool_); }
    // Counts entries that are not directories, going down into subdirectories. A directory itself
    // adds nothing, so an empty private directory left in the spool still gives 0.
    static size_t CountFiles(const std::string& dir)
    {
        size_t count = 0;
        DIR* d = opendir(dir.c_str());
        // A directory that cannot be opened yields no entries and so counts as 0.
        while (dirent* e = d != nullptr ? readdir(d) : nullptr) {
            const std::string name = e->d_name;
            if (name == "." || name == "..")
                continue;
            struct stat st = {};
            const std::string path = dir + "/" + name;
            // lstat does not follow symbolic links, so a link counts as one file and cannot lead
            // the recursion out of the spool. An entry that cannot be examined is counted too,
            // rather than overlooked.
            if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                count += CountFiles(path);
            else
                ++count;
        }
        if (d != nullptr)
            closedir(d);
        return count;
    }
    // A pdftops stand-in: writes a PostScript file, or fails.
    PdfConverter FakePdftops(bool works)
    {
        PdfConverter::Paths paths;
        paths.pdftops = dir_ + "/pdftops";
        // The script takes no notice of its arguments and writes to standard output. The shell's
        // printf turns %% into %, so the result is "%!PS-Adobe-3.0 converted" and "%%EOF"; the
        // failing script writes nothing and exits with 3.
        WriteFile(paths.pdftops,
                  works ? "#!/bin/sh\nprintf '%%!PS-Adobe-3.0 converted\\n%%%%EOF\\n'\n" : "#!/bin/sh\nexit 3\n");
        // A file made by ofstream has no execute permission, and without it even the working
        // script could not be started.
        chmod(paths.pdftops.c_str(), 0755);
        return PdfConverter(paths);
    }
    std::unique_ptr<TempDir> tempDir_;
    std::string dir_, spool_, output_, job_;
    int outFd_ = -1;
    // The writer keeps a reference to this object, so it has to live longer than the writers,
    // which are locals of the tests. The host name "host" gives the owner "zrhost" in the expected
    // header.
    PjlLines pjl_{false, "host"};
};

}  // namespace

TEST_F(PdfDirectWriterTest, FileSizesAreSixtyFourBitWithMinusOneForFailure)
{
    EXPECT_EQ(static_cast<int64_t>(sizeof kPdf - 1), PdfDirectWriter::GetFileSize(job_));
    EXPECT_EQ(-1, PdfDirectWriter::GetFileSize(dir_ + "/missing"));
    // A directory has a size of its own for stat, but is not a regular file and must give -1.
    EXPECT_EQ(-1, PdfDirectWriter::GetFileSize(dir_));
    // 3 GiB (sparse): no wrap to a negative or small size.
    const std::string big = dir_ + "/big.pdf";
    int fd = open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // ftruncate sets the length without writing data. 3 GiB is 3221225472, which in a signed
    // 32-bit integer would become -1073741824.
    ASSERT_EQ(0, ftruncate(fd, 3LL << 30));
    close(fd);
    EXPECT_EQ(3LL << 30, PdfDirectWriter::GetFileSize(big));

    PdfDirectWriter writer(pjl_);
    // The default limit 0x8000000 is 134217728 and is itself still allowed; one byte more is not.
    // 1LL << 32 cut to 32 bits would be 0 and would wrongly fit, and -1 must not pass as a small
    // size.
    struct Row {
        int64_t size;
        bool direct;
    } rows[] = {{0, true}, {134217728, true}, {134217729, false}, {-1, false}, {3LL << 30, false}, {1LL << 32, false}};
    for (const Row& row : rows)
        EXPECT_EQ(row.direct, writer.FitsDirect(row.size)) << row.size;
}

TEST_F(PdfDirectWriterTest, FileKinds)
{
    // The rows set bounds for the search: a PDF mark after 100 spaces is found, one after 2000
    // other bytes is not. PostScript is also recognised behind a PJL line.
    struct Row {
        std::string bytes;
        PdfDirectWriter::Kind kind;
    } rows[] = {
        {kPdf, PdfDirectWriter::Kind::Pdf},
        {std::string(100, ' ') + "%PDF-1.7\n", PdfDirectWriter::Kind::Pdf},
        {"%!PS-Adobe-3.0\n", PdfDirectWriter::Kind::PostScript},
        {"\x1b%-12345X@PJL\n%!PS\n", PdfDirectWriter::Kind::PostScript},
        {"\x89PNG\r\n\x1a\n", PdfDirectWriter::Kind::Other},
        {std::string(2000, 'x') + "%PDF-1.4", PdfDirectWriter::Kind::Other},
        {"", PdfDirectWriter::Kind::Empty},
    };
    for (const Row& row : rows) {
        // The same path is reused; opening it truncates it, so no bytes of a longer earlier row
        // remain.
        WriteFile(dir_ + "/kind", row.bytes);
        EXPECT_EQ(row.kind, PdfDirectWriter::FileKind(dir_ + "/kind")) << row.bytes.substr(0, 20);
    }
    EXPECT_EQ(PdfDirectWriter::Kind::Unreadable, PdfDirectWriter::FileKind(dir_ + "/missing"));
    EXPECT_EQ(PdfDirectWriter::Kind::Unreadable, PdfDirectWriter::FileKind(dir_));
    // Nothing ever writes to this pipe. An ordinary blocking open for reading would wait for ever,
    // so the test also shows that FileKind does not get stuck.
    ASSERT_EQ(0, mkfifo((dir_ + "/fifo").c_str(), 0600));
    EXPECT_EQ(PdfDirectWriter::Kind::Unreadable, PdfDirectWriter::FileKind(dir_ + "/fifo"));
}

TEST_F(PdfDirectWriterTest, HeaderLinesInOrderEndingInTheLanguageSwitch)
{
    // The words mix the forms a job can carry: bare switches (collate, TonerMode), a negated
    // switch (noTimePrint) and name=value pairs.
    Argv argv("alice", "3",
              "collate PageSize=A4 Duplex=DuplexTumble noTimePrint ColorModel=Grayscale MediaType=Thin "
              "TonerMode InputSlot=Tray2 Density=Level2");
    PdfDirectWriter writer(pjl_);
    // The whole header is compared, so a line that is missing, added or moved fails the test.
    // Collated copies 3 give QTY=3 with COPIES=1, and the title's directory part is dropped from
    // JOBNAME.
    EXPECT_EQ("\x1b%-12345X@PJL\n"
              "@PJL SET USERNAME=\"alice\"\n"
              "@PJL SET PAPERMISMATCH=ENABLE\n"
              "@PJL SET NOMARGINPRINT=DISABLE\n"
              "@PJL EP=WmFybmVsS1E1NTgxSm9iVG9rZW4=\n"
              "@PJL SET JOBID=42\n"
              "@PJL SET JOBNAME=\"report.pdf\"\n"
              "@PJL SET JOBOWNER=\"zrhost\"\n"
              "@PJL SET PAPER=A4\n"
              "@PJL SET TIMEPRINT=DISABLE\n"
              "@PJL SET HOLD=OFF\n"
              "@PJL SET QTY=3\n"
              "@PJL SET COPIES=1\n"
              "@PJL SET BLANKSUPPRESS=DISABLE\n"
              "@PJL SET RESOLUTION=600\n"
              "@PJL SET BITSPERPIXEL=2\n"
              "@PJL SET DUPLEX=ENABLE\n"
              "@PJL SET BINDING=SHORTEDGE\n"
              "@PJL SET LCOLORMODEL=BLACK\n"
              "@PJL SET RENDERMODE=GRAYSCALE\n"
              "@PJL SET PAPERSRC=OPTIONAL2\n"
              "@PJL SET PAPERTYPE=TAB\n"
              "@PJL SET RBMODE=DISABLE\n"
              "@PJL SET RBMODECVTTHRESHOLD=127\n"
              "@PJL SET RBMODEREDLEVEL=LEVEL3\n"
              "@PJL SET RBMODEBLACKLEVEL=LEVEL3\n"
              "@PJL SET TONERSAVE=ENABLE\n"
              "@PJL SET DENSITY=LEVEL2\n"
              "@PJL ENTER LANGUAGE=PDF\n",
              writer.PdfJobHeader(argv.get(), job_));
}

TEST_F(PdfDirectWriterTest, CopiesDuplexHoldAndPinLines)
{
    PdfDirectWriter writer(pjl_);
    // Collated copies go into QTY and uncollated ones into COPIES, with the other value 1; a count
    // that is not a number becomes 1. A delay of 2 hours 5 minutes is 2 * 60 + 5 = 125 minutes.
    struct Row {
        const char* copies;
        const char* options;
        const char* lines;
    } rows[] = {
        {"3", "collate", "@PJL SET QTY=3\n@PJL SET COPIES=1\n"},
        {"3", "noCollate", "@PJL SET QTY=1\n@PJL SET COPIES=3\n"},
        {"3", "Collate=False", "@PJL SET QTY=1\n@PJL SET COPIES=3\n"},
        {"3", "multiple-document-handling=separate-documents-uncollated-copies", "@PJL SET QTY=1\n@PJL SET COPIES=3\n"},
        {"abc", "collate", "@PJL SET QTY=1\n@PJL SET COPIES=1\n"},
        {"1", "Duplex=DuplexNoTumble", "@PJL SET DUPLEX=ENABLE\n@PJL SET BINDING=LONGEDGE\n"},
        {"1", "Duplex=DuplexTumble", "@PJL SET DUPLEX=ENABLE\n@PJL SET BINDING=SHORTEDGE\n"},
        {"1", "Duplex=None", "@PJL SET DUPLEX=DISABLE\n"},
        {"1", "", "@PJL SET DUPLEX=DISABLE\n"},
        {"1", "HoldPrint=True", "@PJL SET HOLD=PROOF\n"},
        {"1", "", "@PJL SET HOLD=OFF\n"},
        {"1", "LockedPinPrint PinNum1=1 PinNum2=2 PinNum3=3 PinNum4=4",
         "@PJL SET PINJOBNAME=\"alice\"\n@PJL SET JOBPASSWORD=\"1234\"\n"},
        {"1", "TimePrint PrintTimeH=2 PrintTimeM=5", "@PJL SET TIMEPRINT=ENABLE\n@PJL SET PRINTDELAY=125\n"},
    };
    for (const Row& row : rows) {
        Argv argv("alice", row.copies, row.options);
        const std::string header = writer.PdfJobHeader(argv.get(), job_);
        // Rows with two lines are searched as one string, so the lines must also be neighbours in
        // this order.
        EXPECT_NE(std::string::npos, header.find(row.lines)) << row.options << "\n" << header;
    }
}

TEST_F(PdfDirectWriterTest, UserNameIsCutAndCannotEndItsLine)
{
    PdfDirectWriter writer(pjl_);
    // Quotes and control bytes are dropped, so text after a line break stays inside the quoted
    // value and starts no PJL line. Of 26 letters the last 20 are kept, from g to z. The literal
    // with \x7f is split because c and e are hex digits and would be read as part of the escape.
    struct Row {
        const char* user;
        const char* line;
    } rows[] = {
        {"al\"ice", "@PJL SET USERNAME=\"alice\"\n"},
        {"al\r\nice\n@PJL SET X=1", "@PJL SET USERNAME=\"alice@PJL SET X=1\"\n"},
        {"a\x01l\x1b"
         "i\x7f"
         "ce",
         "@PJL SET USERNAME=\"alice\"\n"},
        {"abcdefghijklmnopqrstuvwxyz", "@PJL SET USERNAME=\"ghijklmnopqrstuvwxyz\"\n"},
        {"", "@PJL SET USERNAME=\"\"\n"},
    };
    for (const Row& row : rows) {
        Argv argv(row.user, "1", "");
        const std::string header = writer.PdfJobHeader(argv.get(), job_);
        EXPECT_NE(std::string::npos, header.find(row.line)) << header;
        // Checked over the whole header, not just the user line.
        EXPECT_EQ(std::string::npos, header.find('\r'));
        EXPECT_EQ(std::string::npos, header.find('\x01'));
    }
}

TEST_F(PdfDirectWriterTest, HeaderAndPdfGoToTheTemporaryFile)
{
    Argv argv("alice", "1", "PageSize=A4");
    PdfDirectWriter writer(pjl_);
    const std::string out = dir_ + "/print.tmp";
    // GetPdfAllPjl5581 appends, so the file starts out empty to make the comparison below exact.
    WriteFile(out, "");
    ASSERT_EQ(1, writer.GetPdfAllPjl5581(argv.get(), job_, out));
    EXPECT_EQ(writer.PdfJobHeader(argv.get(), job_) + kPdf, ReadFile(out));

    // Failures leave the output as it was.
    struct Row {
        std::string input;
        std::string output;
    } rows[] = {
        {dir_ + "/missing.pdf", dir_ + "/o1"},  // input missing
        {dir_ + "/empty.pdf", dir_ + "/o2"},    // input empty
        {job_, dir_ + "/none/o3"},              // output cannot be opened
        {dir_, dir_ + "/o4"},                   // input a directory
    };
    WriteFile(dir_ + "/empty.pdf", "");
    for (const Row& row : rows) {
        // Creates the output for the rows whose directory exists. For "/none/o3" nothing is
        // created, which keeps that output impossible to open.
        WriteFile(row.output, "");
        testing::internal::CaptureStderr();
        EXPECT_EQ(0, writer.GetPdfAllPjl5581(argv.get(), row.input, row.output)) << row.input;
        std::string log = testing::internal::GetCapturedStderr();
        // An empty input does open, so it fails without the message about opening.
        if (row.input != dir_ + "/empty.pdf") {
            EXPECT_NE(std::string::npos, log.find("Uable open temp file error ")) << log;
        }
    }
    // The outputs existed and were empty, so even a header written before the input failed would
    // be noticed.
    EXPECT_EQ("", ReadFile(dir_ + "/o1"));
    EXPECT_EQ("", ReadFile(dir_ + "/o4"));
}

TEST_F(PdfDirectWriterTest, WriterCopiesTheFileAndReportsEveryFailure)
{
    std::string data;
    // 30000 bytes make three full 8192-byte blocks and a rest of 5424. i * 7 alone repeats every
    // 256 bytes and would make the full blocks identical; adding i / 251 shifts the pattern, so a
    // repeated or swapped block is detected. NUL bytes occur as well.
    for (int i = 0; i < 30000; ++i)
        data += static_cast<char>(i * 7 + i / 251);
    WriteFile(dir_ + "/data", data);
    PdfDirectWriter writer(pjl_, PdfConverter(), outFd_);
    Argv argv("alice", "1", "");
    EXPECT_EQ(1, writer.WritePdfdataToStdout(argv.get(), dir_ + "/data"));
    EXPECT_EQ(data, ReadFile(output_));

    WriteFile(dir_ + "/empty", "");
    ASSERT_EQ(0, mkfifo((dir_ + "/fifo").c_str(), 0600));
    // The missing file appears twice because one failure has to print both messages.
    struct Row {
        std::string path;
        const char* error;
    } rows[] = {
        {dir_ + "/missing", "Uable open temp file error No such file or directory! \n"},
        {dir_ + "/missing", "ERROR: Unable to read the print file.\n"},
        {dir_ + "/fifo", "ERROR: Unable to read the print file.\n"},
        {dir_, "ERROR: Unable to read the print file.\n"},
        {dir_ + "/empty", "ERROR: The print file is empty.\n"},
    };
    for (const Row& row : rows) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(0, writer.WritePdfdataToStdout(argv.get(), row.path)) << row.path;
        EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find(row.error)) << row.path;
    }
    // The first copy is still the only content, since outFd_ would have added later bytes behind
    // it.
    EXPECT_EQ(data, ReadFile(output_)) << "nothing more was written";

    // A full disk at the printer's end.
    int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    // /dev/full can be opened, but a write to it fails with "no space left", so the failure comes
    // from writing and not from opening.
    ASSERT_GE(full, 0);
    PdfDirectWriter fullWriter(pjl_, PdfConverter(), full);
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, fullWriter.WritePdfdataToStdout(argv.get(), dir_ + "/data"));
    EXPECT_NE(std::string::npos,
              testing::internal::GetCapturedStderr().find("ERROR: Unable to send the print file to the printer.\n"));
    close(full);

    // A cancelled job sends nothing more.
    g_jobState.job_canceled.store(1);
    // The file and the output are the ones that worked above; only the cancel flag differs.
    EXPECT_EQ(0, writer.WritePdfdataToStdout(argv.get(), dir_ + "/data"));
    EXPECT_EQ(data, ReadFile(output_));
}

TEST_F(PdfDirectWriterTest, PdfJobIsSentWithItsHeaderAndNoFileStays)
{
    Argv argv("alice", "2", "PageSize=A4");
    PdfDirectWriter writer(pjl_, PdfConverter(), outFd_);
    std::string jobFile = job_;
    EXPECT_EQ(1, writer.CheckPdforPs(argv.get(), jobFile, 1));
    EXPECT_EQ(job_, jobFile);
    // The header is built again from the same arguments and compared together with the PDF bytes,
    // so the printer file holds exactly these two parts.
    EXPECT_EQ(writer.PdfJobHeader(argv.get(), job_) + kPdf, ReadFile(output_));
    // The print file made for sending must be gone after success too.
    EXPECT_EQ(0u, SpoolFiles());
    EXPECT_EQ(kPdf, ReadFile(job_)) << "the job file stays as it was";
}

TEST_F(PdfDirectWriterTest, NotPdfIsLeftToTheRoad)
{
    Argv argv("alice", "1", "");
    PdfDirectWriter writer(pjl_, PdfConverter(), outFd_);
    std::string jobFile = job_;
    // The job file is still a PDF here, so the content type alone decides this case.
    setenv("FINAL_CONTENT_TYPE", "application/vnd.cups-postscript", 1);
    EXPECT_EQ(0, writer.CheckPdforPs(argv.get(), jobFile, 1));
    // A "PDF" job whose file is PostScript.
    setenv("FINAL_CONTENT_TYPE", "application/pdf", 1);
    WriteFile(job_, "%!PS-Adobe-3.0\nshowpage\n");
    // Now the type says PDF and the file's bytes decide; 0 leaves the job to the filter's own
    // road.
    EXPECT_EQ(0, writer.CheckPdforPs(argv.get(), jobFile, 1));
    EXPECT_EQ(job_, jobFile);
    EXPECT_EQ("", ReadFile(output_));
    EXPECT_EQ(0u, SpoolFiles());
}

TEST_F(PdfDirectWriterTest, BadJobFilesFailWithAnErrorLineAndSendNothing)
{
    Argv argv("alice", "1", "");
    // The converter works on purpose: a bad file that reached it could come back as a converted
    // job with 0 instead of -1.
    PdfDirectWriter writer(pjl_, FakePdftops(true), outFd_);
    WriteFile(dir_ + "/empty.pdf", "");
    WriteFile(dir_ + "/image.pdf", "\x89PNG\r\n\x1a\n0000");
    struct Row {
        std::string file;
        int withHeader;
        const char* error;
    } rows[] = {
        {dir_ + "/empty.pdf", 1, "ERROR: The job file is empty.\n"},
        {dir_ + "/image.pdf", 1, "ERROR: The job file is neither PDF nor PostScript.\n"},
        {dir_ + "/vanished.pdf", 1, "ERROR: Unable to read the job file.\n"},
        {dir_, 1, "ERROR: Unable to read the job file.\n"},
        // Without the header the print file stays empty: never sent as success.
        {job_, 0, "ERROR: The print file is empty.\n"},
    };
    for (const Row& row : rows) {
        // CheckPdforPs may replace its argument, so each row passes a copy and can check
        // afterwards that a failure left the name alone.
        std::string jobFile = row.file;
        testing::internal::CaptureStderr();
        EXPECT_EQ(-1, writer.CheckPdforPs(argv.get(), jobFile, row.withHeader)) << row.file;
        EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find(row.error)) << row.file;
        EXPECT_EQ(row.file, jobFile);
    }
    EXPECT_EQ("", ReadFile(output_));
    EXPECT_EQ(0u, SpoolFiles());

    // The printer's end fails.
    int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    PdfDirectWriter fullWriter(pjl_, PdfConverter(), full);
    std::string jobFile = job_;
    // The header and print file are made before sending fails, so this also covers the removal of
    // the temporary file on a late error.
    EXPECT_EQ(-1, fullWriter.CheckPdforPs(argv.get(), jobFile, 1));
    close(full);
    EXPECT_EQ(0u, SpoolFiles());
}

TEST_F(PdfDirectWriterTest, LargeJobsGoThroughPdftops)
{
    Argv argv("alice", "1", "PageSize=A4");
    const std::string header = PdfDirectWriter(pjl_).PdfJobHeader(argv.get(), job_);
    // Leaves room for exactly 200 bytes of input beside the header.
    const int64_t limit = static_cast<int64_t>(header.size()) + 200;
    // Input of limit + 1 bytes: converted before any header is made.
    WriteFile(job_, kPdf + std::string(static_cast<size_t>(limit) + 1 - (sizeof kPdf - 1), '\n'));
    PdfDirectWriter writer(pjl_, FakePdftops(true), outFd_, limit);
    std::string jobFile = job_;
    EXPECT_EQ(0, writer.CheckPdforPs(argv.get(), jobFile, 1));
    EXPECT_NE(job_, jobFile);
    EXPECT_EQ("%!PS-Adobe-3.0 converted\n%%EOF\n", ReadFile(jobFile));
    // After a conversion the new file is the job file and is not removed by CheckPdforPs, so the
    // test deletes it before the spool is counted.
    unlink(jobFile.c_str());

    // Input within the limit, but not with its header: converted as well.
    WriteFile(job_, kPdf + std::string(150, '\n'));
    jobFile = job_;
    // The input is 77 + 150 = 227 bytes, below the limit alone but 27 above it together with the
    // header.
    EXPECT_EQ(0, writer.CheckPdforPs(argv.get(), jobFile, 1));
    EXPECT_NE(job_, jobFile);
    unlink(jobFile.c_str());

    // Header and input exactly at the limit: sent as PDF.
    WriteFile(job_, kPdf + std::string(200 - (sizeof kPdf - 1), '\n'));
    jobFile = job_;
    EXPECT_EQ(1, writer.CheckPdforPs(argv.get(), jobFile, 1));
    EXPECT_EQ(job_, jobFile);
    // 77 + 123 = 200 input bytes plus the header reach the limit exactly. The equal size also
    // shows that the two converted jobs wrote nothing to the printer.
    EXPECT_EQ(limit, PdfDirectWriter::GetFileSize(output_));
    EXPECT_EQ(0u, SpoolFiles());

    // A failing conversion fails the job.
    WriteFile(job_, kPdf + std::string(static_cast<size_t>(limit), '\n'));
    PdfDirectWriter failing(pjl_, FakePdftops(false), outFd_, limit);
    jobFile = job_;
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, failing.CheckPdforPs(argv.get(), jobFile, 1));
    EXPECT_NE(std::string::npos,
              testing::internal::GetCapturedStderr().find("ERROR: Unable to convert the PDF job to PostScript.\n"));
    // A failed conversion must not leave the caller with the name of an unfinished file.
    EXPECT_EQ(job_, jobFile);
    EXPECT_EQ(0u, SpoolFiles());
}
