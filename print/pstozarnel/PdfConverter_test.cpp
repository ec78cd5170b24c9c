/*
 * Tests the PDF side of the print filter: editing of option texts, the qpdf turn of even pages,
 * the empty-sheet decision and the conversion to PostScript. The fixture gives each of its tests a
 * fresh directory that also serves as TMPDIR, a default PPD and a reset g_jobState, because
 * environment variables and that global state steer the converter as much as its arguments do.
 * Shell scripts put first on PATH or named in Paths stand in for qpdf and pdftops, so a test can
 * record arguments or force failures. Other checks run the real gs, qpdf, pdfinfo and CUPS
 * pdftops, which must be installed.
 */
#include "PdfConverter.h"
#include "ProcessRunner.h"
#include "PsTestFiles.h"
#include "TempDir.h"

#include "JobState.h"
#include "TempFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using pstest::kPpdDir;
using pstest::ReadFile;

void WriteFile(const std::string& path, const std::string& data, mode_t mode = 0644)
{
    // The unnamed stream closes at the end of this statement, so the data is in the file before
    // chmod runs and before a test starts the script it has just written.
    std::ofstream(path, std::ios::binary) << data;
    // A stream creates files without execute permission, so the fake tools get their 0755 here;
    // unlike a creation mode, chmod is not narrowed by the umask.
    chmod(path.c_str(), mode);
}

// Runs a tool (argument vector, no shell) on the caller's PATH; its standard
// output goes to stdoutPath or is dropped.
int Tool(const std::vector<std::string>& argv, const std::string& stdoutPath = "")
{
    ProcessSpec spec;
    spec.argv = argv;
    const char* path = std::getenv("PATH");
    // PATH is looked up at each call, so a directory that a test has put in front of it counts for
    // the tools started here as well.
    spec.env = {{"PATH", path != nullptr ? path : "/usr/bin:/bin"}};
    spec.stdoutTo = stdoutPath.empty() ? ProcessSpec::Out::Discard : ProcessSpec::Out::File;
    spec.stdoutPath = stdoutPath;
    return ProcessRunner::Run(spec).status;
}

// A PDF of many empty A4 pages that share one content stream, written
// directly (a Ghostscript run of tens of thousands of pages takes long).
void WriteManyPagePdf(const std::string& path, int pages)
{
    // The order of the object() calls fixes the object numbers: 1 is the catalog, 2 the page tree,
    // 3 the shared content stream, and page i (from 0) is object 4 + i. Further objects must
    // follow the pages, or the written-out references 2 0 R, 3 0 R and 4 + i point to the wrong
    // objects.
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    // The offset is stored before the text is appended and the object number is the new length of
    // the list, so offsets[n - 1] is the byte where object n starts. The xref table below depends
    // on this.
    auto object = [&](const std::string& body) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    object("<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (int i = 0; i < pages; ++i)
        kids += std::to_string(4 + i) + " 0 R ";
    // The page size stands on the tree node and is inherited by the pages, which keeps the tens of
    // thousands of page objects short.
    object("<< /Type /Pages /Count " + std::to_string(pages) + " /MediaBox [0 0 595 842] /Kids [" + kids + "] >>");
    object("<< /Length 0 >>\nstream\n\nendstream");
    for (int i = 0; i < pages; ++i)
        object("<< /Type /Page /Parent 2 0 R /Contents 3 0 R >>");
    const size_t xref = pdf.size();
    char entry[32];
    // The table also counts the free entry of object 0: 51,000 pages make 51,003 objects and
    // 51,004 entries. /Size in the trailer must be the same number.
    pdf += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        // An xref entry is exactly 20 bytes long, and readers compute positions from that: ten
        // digits, a blank, five digits, a blank, the letter n, then a blank and a newline. Without
        // the blank before the newline all later entries would be shifted.
        snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
        pdf += entry;
    }
    pdf += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    WriteFile(path, pdf);
}

// A PPD from a fixture with some lines replaced.
std::string PpdWith(const std::string& dir, const std::string& base,
                    std::vector<std::pair<std::string, std::string>> edits)
{
    // Each edit changes only the first occurrence of its text, and a text that the fixture lacks
    // fails the test without stopping the other edits. The result has one fixed name in dir, so a
    // second call in the same test overwrites the first PPD.
    std::string text = ReadFile(kPpdDir + base);
    for (auto& edit : edits) {
        size_t at = text.find(edit.first);
        EXPECT_NE(std::string::npos, at) << edit.first;
        if (at != std::string::npos)
            text.replace(at, edit.first.size(), edit.second);
    }
    std::string path = dir + "/edited.ppd";
    WriteFile(path, text);
    return path;
}

class PdfConverterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        tempDir_.reset(new TempDir("pdfconv"));
        dir_ = tempDir_->path();
        // TempFiles puts its private directory inside TMPDIR, so this must be set before a test
        // makes its first temporary file; otherwise the directory listings and clean-up checks
        // would look in the wrong place.
        setenv("TMPDIR", dir_.c_str(), 1);
        setenv("PPD", (kPpdDir + "zr-kq3307.ppd").c_str(), 1);
        setenv("FINAL_CONTENT_TYPE", "application/pdf", 1);
        path_ = getenv("PATH");
        g_jobState.Reset();
    }
    void TearDown() override
    {
        // Tests put a bin directory of their own in front of PATH or point it to a missing one;
        // without this line the next test would search a deleted directory. PPD and
        // FINAL_CONTENT_TYPE need no such step because SetUp sets them anew.
        setenv("PATH", path_.c_str(), 1);
        // The temporary files lie inside the test's directory, so they are removed while that
        // directory still exists.
        TempFiles::RemoveAll();
        tempDir_.reset();
        // The next test's directory is made in the usual place, not in this
        // removed one.
        unsetenv("TMPDIR");
    }
    // A PDF of the given number of A4 pages, written by Ghostscript once per
    // test and page count (the tests leave the files they are given alone).
    std::string MakePdf(int pages)
    {
        std::string pdf = dir_ + "/job" + std::to_string(pages) + ".pdf";
        if (access(pdf.c_str(), F_OK) == 0)
            return pdf;
        // This source file stays beside the PDF; AFailedTurnFailsTheJob expects it in its
        // directory listing.
        std::string ps = dir_ + "/src.ps";
        std::string body = "%!PS\n";
        for (int i = 1; i <= pages; ++i)
            body += "/Helvetica findfont 20 scalefont setfont 72 720 moveto (page " + std::to_string(i) +
                    ") show showpage\n";
        WriteFile(ps, body);
        EXPECT_EQ(0, Tool({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite", "-sPAPERSIZE=a4", "-o",
                           pdf, ps}))
            << "gs (ghostscript) is needed";
        return pdf;
    }
    // Puts a fake qpdf first on the search path; it reports the version and
    // passes everything else on to the real one.
    void FakeQpdf(const std::string& versionLine)
    {
        std::string bin = dir_ + "/bin";
        // The result is ignored because a test may call this several times, and from the second
        // call on the directory is already there.
        mkdir(bin.c_str(), 0755);
        // The real qpdf is named by its full path: a lookup through PATH would find this script
        // again and start it without end. The version line stands in single quotes in the script,
        // so it must not contain one.
        WriteFile(bin + "/qpdf",
                  "#!/bin/sh\nif [ \"$1\" = --version ]; then echo '" + versionLine +
                      "'; echo 'Copyright'; exit 0; fi\nexec /usr/bin/qpdf \"$@\"\n",
                  0755);
        setenv("PATH", (bin + ":" + path_).c_str(), 1);
    }
    std::unique_ptr<TempDir> tempDir_;
    std::string dir_, path_;
};

}  // namespace

TEST(PdfConverterText, OptionEditsAndTextHelpers)
{
    // The rows pin down that whole option words are matched, not parts of them. Removing Collate
    // takes both "Collate" and "collate=True" but leaves "noCollate=x", number-up leaves
    // number-up-layout, and a page-set=odd inside the quoted job name survives while the one
    // outside goes. The blanks left over must close up as well, since the texts are compared
    // exactly.
    struct Case {
        const char* in;
        const char* name;
        const char* out;
    } cases[] = {
        {"number-up=2", "number-up", ""},
        {"a=1 number-up=2 b=2", "number-up", "a=1 b=2"},
        {"Collate noCollate=x collate=True", "Collate", "noCollate=x"},
        {"number-up-layout=lrtb number-up=4", "number-up", "number-up-layout=lrtb"},
        {"multiple-document-handling=separate-documents-collated-copies Collate", "Collate",
         "multiple-document-handling=separate-documents-collated-copies"},
        {"job-name='a b page-set=odd' page-set=odd", "page-set", "job-name='a b page-set=odd'"},
    };
    for (const Case& c : cases) {
        std::string text = c.in;
        PdfConverter::RemoveOption(text, c.name);
        EXPECT_EQ(c.out, text) << c.in;
    }
    std::string text = "a=1 Page-Set=odd b=2";
    // The delimiter goes together with the option: of "Page-Set=odd " nothing remains, so a single
    // blank separates a=1 and b=2.
    PdfConverter::removestr(text, "page-set", ' ');
    EXPECT_EQ("a=1 b=2", text);
    text = "a=1 number-up=2";
    PdfConverter::removestr(text, "number-up", ' ');
    EXPECT_EQ("a=1 number-up=2", text) << "no delimiter follows: nothing removed";
    text = "x aa x aa";
    // The new text contains the old one, so the search has to go on behind each replacement; a
    // search that started again inside "aaa" would find "aa" forever.
    EXPECT_TRUE(PdfConverter::str_replace(text, "aa", "aaa"));
    EXPECT_EQ("x aaa x aaa", text);
    EXPECT_FALSE(PdfConverter::str_replace(text, "zz", "y"));
}

TEST_F(PdfConverterTest, PaintTypeFixUp)
{
    std::string in = dir_ + "/in.ps", out = dir_ + "/out.ps";
    // The first line comes before currentcolor and keeps its 2. The line "b" lies between
    // currentcolor and the next /PaintType 2, so the pending change has to survive lines without a
    // match. It is then used up by one line, in which both occurrences become 1, and the last line
    // keeps its 2 again.
    WriteFile(in, std::string("a /PaintType 2\ncurrentcolor\nb\n/Pattern /PaintType 2 x /PaintType 2\n"
                              "/PaintType 2\nbin\0ary\n",
                              79));
    WriteFile(out, "");
    ASSERT_TRUE(PdfConverter::replac_section(in, out));
    EXPECT_EQ(std::string("a /PaintType 2\nb\n/Pattern /PaintType 1 x /PaintType 1\n/PaintType 2\nbin\0ary\n", 66),
              ReadFile(out));
    EXPECT_FALSE(PdfConverter::replac_section(dir_ + "/missing", out));
}

TEST_F(PdfConverterTest, QpdfVersionChoosesTheProgram)
{
    // The 10.6.3 row demands a comparison by number, because as text "10" sorts before "8". A line
    // without a version counts as old and so leads to the maker's own program.
    struct Case {
        const char* line;
        bool recent;
    } cases[] = {{"qpdf version 7.1.1", false},
                 {"qpdf version 8.0.2", true},
                 {"qpdf version 10.6.3", true},
                 {"something else", false}};
    for (const Case& c : cases) {
        FakeQpdf(c.line);
        EXPECT_EQ(c.recent, PdfConverter::getqpdfversion()) << c.line;
        EXPECT_EQ(c.recent ? "qpdf" : "/opt/zarnel/bin/zrqpdf", PdfConverter().QpdfProgram()) << c.line;
    }
    // With a search path that leads nowhere, no qpdf can be started, and that has to count as too
    // old instead of ending in an error.
    setenv("PATH", (dir_ + "/nothing").c_str(), 1);
    EXPECT_FALSE(PdfConverter::getqpdfversion());
    setenv("PATH", path_.c_str(), 1);
    EXPECT_TRUE(PdfConverter::getqpdfversion()) << "the system's qpdf (8 or later) is needed";
}

TEST_F(PdfConverterTest, LongEdgeDuplexTurnsEvenPages)
{
    std::string four = MakePdf(4);
    std::string jobFile = four;
    PdfConverter converter;
    converter.CreatRotateDuplex("Duplex=DuplexNoTumble", jobFile);
    // A new name in jobFile shows that a turn took place; the checks below would otherwise read
    // the untouched input.
    ASSERT_NE(four, jobFile);
    EXPECT_TRUE(TempFiles::IsOwned(jobFile));
    EXPECT_EQ(0, access(four.c_str(), F_OK)) << "a file named by the caller stays";
    std::string info = dir_ + "/info.txt";
    ASSERT_EQ(0, Tool({"pdfinfo", "-f", "1", "-l", "4", jobFile}, info)) << "pdfinfo (poppler-utils) is needed";
    std::string text = ReadFile(info);
    for (int page = 1; page <= 4; ++page) {
        // pdfinfo pads the page number to four places, which gives the four blanks in this key for
        // one-digit pages. atoi skips the blanks in front of the angle.
        std::string key = "Page    " + std::to_string(page) + " rot:";
        size_t at = text.find(key);
        ASSERT_NE(std::string::npos, at) << text;
        EXPECT_EQ(page % 2 == 0 ? 180 : 0, std::atoi(text.c_str() + at + key.size())) << page;
    }
    EXPECT_EQ(0, Tool({"qpdf", "--check", jobFile}));

    // A temporary job file is replaced and removed.
    std::string previous = jobFile;
    // The input is now a file that TempFiles owns, unlike the caller's PDF above, so the converter
    // has to delete it once the new copy has taken its place.
    converter.CreatRotateDuplex("Duplex=DuplexNoTumble", jobFile);
    EXPECT_NE(previous, jobFile);
    EXPECT_NE(0, access(previous.c_str(), F_OK));

    // One page, short edge, one-sided or a PPD default of one-sided: nothing.
    std::string one = MakePdf(1);
    for (const char* options : {"Duplex=DuplexNoTumble", "Duplex=DuplexTumble", "noDuplex", ""}) {
        // The empty option text gets the four-page file, so that there the PPD default of None,
        // not the page count, keeps the job unturned.
        jobFile = std::string(options).empty() ? four : one;
        std::string before = jobFile;
        converter.CreatRotateDuplex(options, jobFile);
        EXPECT_EQ(before, jobFile) << options;
    }
    // The PPD default decides when the job says nothing.
    setenv("PPD", PpdWith(dir_, "zr-kq3307.ppd", {{"*DefaultDuplex: None", "*DefaultDuplex: DuplexNoTumble"}}).c_str(),
           1);
    jobFile = four;
    converter.CreatRotateDuplex("", jobFile);
    EXPECT_NE(four, jobFile);
    // Only the turned files of this test are left: the 1-page attempt
    // removed its own.
    TempFiles::RemoveAll();
    int left = 0;
    for (const char* name : {"/job1.pdf", "/job4.pdf"})
        left += access((dir_ + name).c_str(), F_OK) == 0;
    EXPECT_EQ(2, left);
}

// A job of more pages than the list of its even page numbers fits into one
// argument (the system's limit for one argument is 128 KiB; at 51,000 pages
// the list takes 147 KB): qpdf gets the even pages as one range whose
// length does not grow with the job, accepts it and turns every even page.
TEST_F(PdfConverterTest, LongJobsTurnEveryEvenPage)
{
    const int pages = 51000;
    const std::string pdf = dir_ + "/long.pdf";
    WriteManyPagePdf(pdf, pages);
    // A wrapper in front of the real qpdf logs its arguments, one a line.
    const std::string bin = dir_ + "/bin", log = dir_ + "/qpdf-args";
    mkdir(bin.c_str(), 0755);
    // The log is opened for appending because one rotation starts qpdf several times: for its
    // version, for the page count and for the turn itself. The real program is again called by its
    // full path so that the wrapper does not start itself.
    WriteFile(bin + "/qpdf", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + log + "'\nexec /usr/bin/qpdf \"$@\"\n", 0755);
    setenv("PATH", (bin + ":" + path_).c_str(), 1);
    std::string jobFile = pdf;
    EXPECT_TRUE(PdfConverter().CreatRotateDuplex("Duplex=DuplexNoTumble", jobFile));
    ASSERT_NE(pdf, jobFile) << "the even pages were not turned";
    std::istringstream args(ReadFile(log));
    std::string arg, rotate;
    size_t longest = 0;
    while (std::getline(args, arg)) {
        longest = std::max(longest, arg.size());
        if (arg.rfind("--rotate=", 0) == 0)
            rotate = arg;
    }
    // In qpdf's syntax z is the last page, and :even picks every second entry of the range, which
    // are the even pages because the range starts at 1. The plus sign adds 180 degrees to the
    // angle a page already has. The text stays this short at any page count.
    EXPECT_EQ("--rotate=+180:1-z:even", rotate);
    EXPECT_LT(longest, 4096u);
    // The turned file (poppler's reading): the last two pages and the first two.
    const std::string info = dir_ + "/info.txt";
    // The two rounds read pages 1 and 2, then 50999 and 51000, so a turn that stopped before the
    // end of the document would show. Asking pdfinfo for all pages would make a very long list.
    for (int first : {1, pages - 1}) {
        ASSERT_EQ(0, Tool({"pdfinfo", "-f", std::to_string(first), "-l", std::to_string(first + 1), jobFile}, info));
        const std::string text = ReadFile(info);
        for (int page = first; page <= first + 1; ++page) {
            // "Page <number> rot:", the number right-aligned.
            const std::string key = " " + std::to_string(page) + " rot:";
            size_t at = text.find(key);
            ASSERT_NE(std::string::npos, at) << text;
            EXPECT_EQ(page % 2 == 0 ? 180 : 0, std::atoi(text.c_str() + at + key.size())) << page;
        }
    }
}

// A turn the job needs that qpdf cannot make (it cannot count the pages, or
// the turn itself fails) fails the job with an "ERROR:" line instead of
// printing the back pages upside down; no turned file is left.
TEST_F(PdfConverterTest, AFailedTurnFailsTheJob)
{
    const std::string four = MakePdf(4);
    const std::string bin = dir_ + "/bin";
    mkdir(bin.c_str(), 0755);
    setenv("PATH", (bin + ":" + path_).c_str(), 1);
    // In the second row qpdf exits with 0 but leaves no usable output, so the exit status alone
    // must not count as success. In the third row even the page count fails; the job must then
    // fail too, because nobody knows whether it has back pages to turn.
    struct Case {
        const char* what;
        const char* script;  // the fake qpdf's answer to everything but --version
    } cases[] = {
        {"the turn fails", "if [ \"$1\" = --show-npages ]; then echo 4; exit 0; fi; echo 'qpdf: bad' >&2; exit 2"},
        {"the turn writes nothing", "if [ \"$1\" = --show-npages ]; then echo 4; fi; exit 0"},
        {"the pages cannot be counted", "exit 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All the scripts report version 11.3.0, so that QpdfProgram picks "qpdf" from PATH, which
        // is this script, and not the fixed path of the maker's build.
        WriteFile(bin + "/qpdf",
                  std::string("#!/bin/sh\nif [ \"$1\" = --version ]; then echo 'qpdf version 11.3.0'; exit 0; fi\n") +
                      c.script + "\n",
                  0755);
        std::string jobFile = four;
        testing::internal::CaptureStderr();
        const bool turned = PdfConverter().CreatRotateDuplex("Duplex=DuplexNoTumble", jobFile);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(turned);
        // The caller's file has to stay the job file after a failure; a name of a partly written
        // copy must not get through.
        EXPECT_EQ(four, jobFile);
        EXPECT_NE(std::string::npos, err.find("ERROR: Unable to turn the back pages of the duplex job")) << err;
        TempFiles::RemoveAll();
        std::vector<std::string> left = TempDir::Entries(dir_);
        // Directory entries come in no fixed order, so they are sorted before the exact
        // comparison. It holds the script directory, the PDF and the source that MakePdf leaves.
        std::sort(left.begin(), left.end());
        EXPECT_EQ((std::vector<std::string>{"bin", "job4.pdf", "src.ps"}), left);
    }
}

TEST_F(PdfConverterTest, EmptySheetForOddDuplexCollatedJobs)
{
    PdfConverter converter;
    // The collate state is read from g_jobState and not from the options, so the test sets it by
    // hand; SetUp of the next test resets it.
    g_jobState.iscollate = 1;
    // With three duplex pages and two copies, the second copy would start on the back of the first
    // copy's page 3. Four pages fill their sheets, a single copy has no successor, and one page is
    // exempt, so those rows expect false.
    struct Case {
        int pages;
        int copies;
        const char* options;
        bool need;
    } cases[] = {
        {3, 2, "Duplex=DuplexNoTumble", true},
        {3, 2, "Duplex=DuplexTumble", true},
        {1, 2, "Duplex=DuplexNoTumble", false},
        {4, 2, "Duplex=DuplexNoTumble", false},
        {3, 1, "Duplex=DuplexNoTumble", false},
        {3, 2, "Duplex=None", false},
        {3, 2, "", false},
    };
    for (const Case& c : cases) {
        std::string pdf = MakePdf(c.pages);
        EXPECT_EQ(c.need, converter.Isneedaddemptypage(pdf, c.options, c.copies))
            << c.pages << " pages, " << c.copies << " copies, " << c.options;
    }
    std::string three = MakePdf(3);
    g_jobState.iscollate = 0;
    EXPECT_FALSE(converter.Isneedaddemptypage(three, "Duplex=DuplexNoTumble", 2));
    g_jobState.iscollate = 1;
    // The same job that needed a sheet above needs none when the final content type is PostScript,
    // because the test is meant for PDF jobs alone.
    setenv("FINAL_CONTENT_TYPE", "application/vnd.cups-postscript", 1);
    EXPECT_FALSE(converter.Isneedaddemptypage(three, "Duplex=DuplexNoTumble", 2));
}

TEST_F(PdfConverterTest, SystemTestsFromOsRelease)
{
    // The rows mix quoted and bare values for both keys (ID="centos", VERSION_ID=1.7), and the
    // quotes must not show up in the joined text.
    struct Case {
        const char* osRelease;
        const char* info;
        bool ubuntu2404;
    } cases[] = {
        {"PRETTY_NAME=\"Ubuntu 24.04 LTS\"\nID=ubuntu\nVERSION_ID=\"24.04\"\n", "ubuntu_24.04", true},
        {"ID=debian\nVERSION_ID=\"12\"\n", "debian_12", false},
        {"ID=\"centos\"\nVERSION_ID=\"7\"\n", "centos_7", false},
        {"ID=astra\nVERSION_ID=1.7\n", "astra_1.7", false},
    };
    for (const Case& c : cases) {
        // The first row sets is_ubuntu_2404_osinfo to 1; without a reset in each round the later
        // rows could still find that 1 where they expect 0.
        g_jobState.Reset();
        PdfConverter::Paths paths;
        paths.osRelease = dir_ + "/os-release";
        WriteFile(paths.osRelease, c.osRelease);
        PdfConverter converter(paths);
        EXPECT_EQ(c.info, converter.get_os_info());
        EXPECT_EQ(c.ubuntu2404, converter.is_Ubuntu_2404_System()) << c.info;
        EXPECT_EQ(c.ubuntu2404 ? 1 : 0, g_jobState.is_ubuntu_2404_osinfo);
    }
    PdfConverter::Paths paths;
    paths.osRelease = dir_ + "/missing";
    g_jobState.Reset();
    EXPECT_FALSE(PdfConverter(paths).is_Ubuntu_2404_System());
}

TEST_F(PdfConverterTest, PdftopsRendererChoice)
{
    // The choice depends on the system, the title and the document-name-supplied option together.
    // On Debian "my report" with the supplied name "report" gets the renderer, but "/home/a/x"
    // with "short" does not. The same long supplied name gives false on Astra and true on Fedora,
    // and on Fedora "cups-123" turns the answer to false.
    struct Case {
        const char* os;
        const char* title;
        const char* options;
        bool renderer;
    } cases[] = {
        {"ID=centos\nVERSION_ID=\"7\"\n", "a.pdf", "", false},
        {"ID=debian\nVERSION_ID=\"12\"\n", "report.PDF", "document-name-supplied=x", true},
        {"ID=debian\nVERSION_ID=\"12\"\n", "report", "", true},
        {"ID=debian\nVERSION_ID=\"12\"\n", "my report", "document-name-supplied=report", true},
        {"ID=debian\nVERSION_ID=\"12\"\n", "/home/a/x", "document-name-supplied=short", false},
        {"ID=ubuntu\nVERSION_ID=\"22.04\"\n", "title", "document-name-supplied=short", true},
        {"ID=astra\nVERSION_ID=\"1\"\n", "title", "document-name-supplied=muchtoolongname", false},
        {"ID=fedora\nVERSION_ID=\"39\"\n", "title", "document-name-supplied=cups-123", false},
        {"ID=fedora\nVERSION_ID=\"39\"\n", "title", "document-name-supplied=muchtoolongname", true},
    };
    for (const Case& c : cases) {
        PdfConverter::Paths paths;
        paths.osRelease = dir_ + "/os-release";
        WriteFile(paths.osRelease, c.os);
        // argv holds pointers to writable characters, so the row's literals are copied into
        // strings that live until the end of the round.
        std::string title = c.title, options = c.options;
        char* argv[] = {const_cast<char*>("q"),
                        const_cast<char*>("1"),
                        const_cast<char*>("u"),
                        &title[0],
                        const_cast<char*>("1"),
                        &options[0],
                        nullptr};
        EXPECT_EQ(c.renderer, PdfConverter(paths).IsneedPdftopsrenderer(argv)) << c.os << c.title << c.options;
    }
}

TEST_F(PdfConverterTest, Pdf2psRunsPdftopsWithTheEditedOptions)
{
    // A recording stand-in for the CUPS pdftops filter.
    PdfConverter::Paths paths;
    paths.pdftops = dir_ + "/pdftops";
    paths.osRelease = dir_ + "/os-release";
    WriteFile(paths.osRelease, "ID=debian\nVERSION_ID=\"12\"\n");
    // The script writes each argument in brackets, which makes blanks and empty arguments visible.
    // PDFTOPS_STATUS and PDFTOPS_CUT reach it through the environment, so the failure checks below
    // work only while pdf2ps passes its own environment on to the filter. In the printf format
    // %%%% comes out as %%, and \004 is the end-of-job byte that may follow %%EOF.
    WriteFile(paths.pdftops,
              "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done > " + dir_ +
                  "/args\necho '%!PS-Adobe-3.0'\necho '%%Page: 1 1'\n"
                  "[ -n \"$PDFTOPS_CUT\" ] || printf '%%%%Trailer\\n%%%%EOF\\n\\004'\n"
                  "exit ${PDFTOPS_STATUS:-0}\n",
              0755);
    setenv("PPD", PpdWith(dir_, "zr-kq5581.ppd", {{"*ColorDevice: False", "*ColorDevice: True"}}).c_str(), 1);
    g_jobState.iskq5581 = 1;
    std::string pdf = MakePdf(1);
    std::string title = "report.pdf";
    std::string options = "Collate number-up=2 print-color-mode=monochrome print-color-mode=Gray "
                          "PageSize=A4 page-set=odd";
    char* argv[] = {const_cast<char*>("q"),
                    const_cast<char*>("7"),
                    const_cast<char*>("bob"),
                    &title[0],
                    const_cast<char*>("3"),
                    &options[0],
                    nullptr};
    std::string jobFile = pdf;
    ASSERT_EQ(1, PdfConverter(paths).pdf2ps(argv, jobFile));
    EXPECT_NE(pdf, jobFile);
    EXPECT_EQ("%!PS-Adobe-3.0\n%%Page: 1 1\n%%Trailer\n%%EOF\n\004", ReadFile(jobFile));
    // The copies count of 3 is handed on as 1. Collate, number-up, page-set and both
    // print-color-mode words are gone, and the colour mode and the renderer are added at the end.
    // The comparison is exact, so the double blank and the trailing blank belong to the expected
    // text.
    EXPECT_EQ("[7]\n[bob]\n[report.pdf]\n[1]\n"
              "[PageSize=A4 print-color-mode=color  pdftops-renderer=pdftops ]\n[" +
                  pdf + "]\n",
              ReadFile(dir_ + "/args"));

    // Failing or missing pdftops: the job file stays, no file is left.
    setenv("PDFTOPS_STATUS", "1", 1);
    jobFile = pdf;
    EXPECT_EQ(-1, PdfConverter(paths).pdf2ps(argv, jobFile));
    unsetenv("PDFTOPS_STATUS");
    EXPECT_EQ(pdf, jobFile);
    // So is one that says it succeeded but left the PostScript cut short.
    setenv("PDFTOPS_CUT", "1", 1);
    EXPECT_EQ(-1, PdfConverter(paths).pdf2ps(argv, jobFile));
    unsetenv("PDFTOPS_CUT");
    EXPECT_EQ(pdf, jobFile);
    paths.pdftops = dir_ + "/no-pdftops";
    // A program that cannot be started is treated like one that fails: the result is -1 and the
    // job file keeps its name.
    EXPECT_EQ(-1, PdfConverter(paths).pdf2ps(argv, jobFile));
    EXPECT_EQ(pdf, jobFile);
    struct stat st;
    int files = 0;
    for (const std::string& name : {std::string("/args"), std::string("/job1.pdf")})
        files += stat((dir_ + name).c_str(), &st) == 0;
    EXPECT_EQ(2, files);

    // The real filter: PostScript out of the PDF.
    g_jobState.iskq5581 = 0;
    setenv("PPD", (kPpdDir + "zr-kq5581.ppd").c_str(), 1);
    ASSERT_EQ(1, PdfConverter().pdf2ps(argv, jobFile)) << "the CUPS pdftops filter (cups-filters) is needed";
    EXPECT_EQ(0u, ReadFile(jobFile).find("%!PS"));
    // PostScript is no PDF: pdftops refuses it and the conversion fails.
    std::string ps = jobFile;
    // The PostScript made by the last call is fed in again, so this also shows that a failed run
    // leaves a job file owned by TempFiles in place.
    EXPECT_EQ(-1, PdfConverter().pdf2ps(argv, jobFile));
    EXPECT_EQ(ps, jobFile);
}

TEST_F(PdfConverterTest, ConvertersGetJobTextsWithoutControlBytesAndAPrivateTemporaryDirectory)
{
    PdfConverter::Paths paths;
    paths.pdftops = dir_ + "/pdftops";
    paths.osRelease = dir_ + "/os-release";
    WriteFile(paths.osRelease, "ID=debian\nVERSION_ID=\"12\"\n");
    // The script also leaves a file in the TMPDIR it was given and ends its error output in the
    // middle of a line; neither may make the conversion fail.
    WriteFile(paths.pdftops,
              "#!/bin/sh\nfor a in \"$1\" \"$2\" \"$3\"; do printf '[%s]' \"$a\"; done > " + dir_ +
                  "/args\necho \"$TMPDIR\" > " + dir_ +
                  "/tmpdir\necho gs data > \"$TMPDIR/gs_temp\"\nprintf 'message without a line end' >&2\n"
                  "printf '%%!PS-Adobe-3.0\\n%%%%EOF\\n'\n",
              0755);
    // The user name is split into two literals because a hex escape takes all hex digits that
    // follow: "\x1bb" would be read as one character. The title starts with the escape sequence
    // that ends a PJL job.
    std::string title = "\x1b%-12345X@PJL ENTER LANGUAGE=PCL\r\nreport", user = "bo\x1b"
                                                                                "b\x7f";
    std::string options = "PageSize=A4", jobId = "7";
    char* argv[] = {const_cast<char*>("q"), &jobId[0],   &user[0], &title[0],
                    const_cast<char*>("1"), &options[0], nullptr};
    std::string jobFile = MakePdf(1);
    ASSERT_EQ(1, PdfConverter(paths).pdf2ps(argv, jobFile));
    // Only the control bytes are dropped: the escape, the carriage return, the newline and 0x7f.
    // The printable rest of the sequence stays, so "PCL" and "report" run together.
    EXPECT_EQ("[7][bob][%-12345X@PJL ENTER LANGUAGE=PCLreport]", ReadFile(dir_ + "/args"));
    // The converter's temporary directory is the filter's own, inside TMPDIR,
    // and goes with the job.
    std::string tmpdir = ReadFile(dir_ + "/tmpdir");
    ASSERT_FALSE(tmpdir.empty());
    // echo ended the recorded path with a newline, which has to go before the text is used as a
    // path.
    tmpdir.pop_back();
    EXPECT_EQ(TempFiles::PrivateDir(), tmpdir);
    // A find of 0 means that the path starts with the test's directory, and the next check rules
    // out that directory itself.
    EXPECT_EQ(0u, tmpdir.rfind(dir_ + "/", 0)) << tmpdir;
    EXPECT_NE(dir_, tmpdir);
    struct stat st = {};
    ASSERT_EQ(0, stat(tmpdir.c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777);
    EXPECT_EQ(0, access((tmpdir + "/gs_temp").c_str(), F_OK));
    EXPECT_EQ(0u, jobFile.rfind(tmpdir + "/", 0)) << jobFile;
    // gs_temp was made by the script and not through TempFiles, so the directory has to be removed
    // with its whole content and not just file by file.
    TempFiles::RemoveAll();
    EXPECT_NE(0, access(tmpdir.c_str(), F_OK)) << "the private directory is removed with all in it";
}

TEST_F(PdfConverterTest, AConversionIsWholeOnlyWithItsEndMark)
{
    const std::string page = "%%Page: 1 1\n72 72 moveto (x) show showpage\n";
    // A mark counts only at the start of a line and with nothing but job control after it: the
    // embedded document's %%EOF is followed by a page, and "(%%EOF) show" is page content. The cut
    // after 20 characters ends the text in the middle of "moveto". The rows with 200,000 blanks
    // put the mark far behind the start, or far before the end, where it no longer counts.
    struct Case {
        std::string text;
        bool whole;
    } cases[] = {
        {"%!PS-Adobe-3.0\n" + page + "%%Trailer\n%%EOF\n", true},
        {"%!PS-Adobe-3.0\n" + page + "%%EOF\n\x04", true},
        {"%!PS-Adobe-3.0\n" + page + "%%EOF\n\x1b%-12345X@PJL\n@PJL EOJ\n\x1b%-12345X", true},
        {"%!PS-Adobe-3.0\n" + page + "%%EOF", true},
        {"%!PS-Adobe-3.0\n" + page, false},
        {"%!PS-Adobe-3.0\n" + page.substr(0, 20), false},
        {"%!PS-Adobe-3.0\n%%BeginDocument\n%%EOF\n%%EndDocument\n" + page, false},
        {"%!PS-Adobe-3.0\n(%%EOF) show\n" + page, false},
        {"", false},
        // A long document whose end lies far from its start.
        {"%!PS-Adobe-3.0\n" + std::string(200000, ' ') + "\n" + page + "%%EOF\n", true},
        {"%!PS-Adobe-3.0\n%%EOF\n" + std::string(200000, ' ') + "\n", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        // n goes up here, so the number in a failure message is one higher than the one in the
        // file name: conv0.ps is reported as 1.
        std::string path = dir_ + "/conv" + std::to_string(n++) + ".ps";
        WriteFile(path, c.text);
        EXPECT_EQ(c.whole, PdfConverter::IsCompleteConversion(path)) << n << ": " << c.text.substr(0, 80);
    }
    EXPECT_FALSE(PdfConverter::IsCompleteConversion(dir_ + "/missing.ps"));
}
