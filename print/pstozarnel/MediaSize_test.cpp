/*
 * Checks MediaSize through its public functions with tables of inputs and expected outputs. The
 * code under test depends on outside settings: PPD names the queue's PPD file, FINAL_CONTENT_TYPE
 * tells PDF from PostScript, and g_jobState holds the family and collation flags. The fixture
 * resets all three before a test, and tests change them again midway. Job files are short texts in
 * a temporary directory, except that the A5 test also renders real ones with Ghostscript and the
 * CUPS pdftops filter and so needs both installed.
 */
#include "MediaSize.h"
#include "ProcessRunner.h"
#include "PsTestFiles.h"
#include "TempDir.h"

#include "JobState.h"

#include <gtest/gtest.h>

#include <memory>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

using pstest::kPpdDir;
using pstest::ReadFile;

void WriteFile(const std::string& path, const std::string& data)
{
    // The unnamed stream is closed at the end of the statement, so the file is complete before the
    // caller goes on; binary mode keeps line ends as given.
    std::ofstream(path, std::ios::binary) << data;
}

// Appended to a fixture PPD, this gives isA5PageSize a LongEdge default to fall back on when the
// options name no feed edge.
const char kFeedEdge[] = "*OpenUI *FeedEdge/Feed: PickOne\n*DefaultFeedEdge: LongEdge\n"
                         "*FeedEdge LongEdge/Long: \"\"\n*FeedEdge ShortEdge/Short: \"\"\n*CloseUI: *FeedEdge\n";
// Width 100 to 700 and height 200 to 1200 points, wider at all four ends than the built-in 211 to
// 613 and 418 to 1010, so a test can tell which set is in force.
const char kCustomLimits[] = "*VariablePaperSize: True\n*CustomPageSize True: \"pop pop pop pop pop\"\n"
                             "*ParamCustomPageSize Width: 1 points 100 700\n"
                             "*ParamCustomPageSize Height: 2 points 200 1200\n"
                             "*ParamCustomPageSize WidthOffset: 3 points 0 0\n"
                             "*ParamCustomPageSize HeightOffset: 4 points 0 0\n"
                             "*ParamCustomPageSize Orientation: 5 int 0 0\n";

class MediaSizeTest : public ::testing::Test {
protected:
    // The directory has to exist before UsePpd writes into it. Content type and flags are set
    // afresh because environment and globals outlive a single test.
    void SetUp() override
    {
        tempDir_.reset(new TempDir("media"));
        dir_ = tempDir_->path();
        UsePpd("zr-kq5581.ppd");
        Content(false);
        g_jobState.Reset();
    }
    void TearDown() override { tempDir_.reset(); }
    void UsePpd(const std::string& fixture, const std::string& extra = "")
    {
        // The same file name is reused, so a second call in a test replaces the queue's PPD. The
        // extra text goes behind the fixture's own.
        std::string path = dir_ + "/queue.ppd";
        WriteFile(path, ReadFile(kPpdDir + fixture) + extra);
        setenv("PPD", path.c_str(), 1);
    }
    static void Content(bool pdf)
    {
        setenv("FINAL_CONTENT_TYPE", pdf ? "application/pdf" : "application/postscript", 1);
    }
    std::string Job(const std::string& text)
    {
        // The counter gives each job its own file, so one made earlier in a test stays readable.
        std::string path = dir_ + "/job" + std::to_string(++jobs_);
        WriteFile(path, text);
        return path;
    }
    // A5 PostScript as the CUPS pdftops filter makes it, with either renderer,
    // of one A5 PDF written by Ghostscript.
    std::string RenderedA5(bool pdftopsRenderer)
    {
        std::string pdf = dir_ + "/a5.pdf", out = dir_ + (pdftopsRenderer ? "/a5-pp.ps" : "/a5-gs.ps");
        // The PDF is made by the first call and shared by the second, so both renderers start from
        // the same page.
        if (access(pdf.c_str(), F_OK) != 0) {
            std::string ps = Job("%!PS\n72 720 moveto /Helvetica findfont 20 scalefont setfont (A5) show showpage\n");
            ProcessSpec gs;
            gs.argv = {"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite", "-sPAPERSIZE=a5",
                       "-o", pdf,  ps};
            gs.env = {{"PATH", "/usr/bin:/bin"}};
            EXPECT_EQ(0, ProcessRunner::Run(gs).status);
        }
        ProcessSpec pdftops;
        // CUPS calls a filter with job id, user, title, copies, options and file. An empty option
        // string leaves the choice of renderer to the filter. The PostScript arrives on standard
        // output, hence the redirection below.
        pdftops.argv = {
            "/usr/lib/cups/filter/pdftops", "1", "u", "t", "1", pdftopsRenderer ? "pdftops-renderer=pdftops" : "", pdf};
        pdftops.env = {{"PATH", "/usr/bin:/bin"}, {"TMPDIR", dir_}};
        pdftops.stdoutTo = ProcessSpec::Out::File;
        pdftops.stdoutPath = out;
        EXPECT_EQ(0, ProcessRunner::Run(pdftops).status) << "the CUPS pdftops filter is needed";
        return out;
    }
    std::unique_ptr<TempDir> tempDir_;
    std::string dir_;
    int jobs_ = 0;
};

}  // namespace

TEST_F(MediaSizeTest, PaperNamesPerFamily)
{
    // Each row holds a job name and the answer per family. Lower-case b4 shows that letter case is
    // ignored, A4 that an unlisted name passes through, and the two postcards that the exact name
    // is tested before the general one.
    struct Case {
        const char* job;
        const char* kq5581;
        const char* kq6634;
        const char* kq8846;
        const char* other;
    } cases[] = {
        {"b4", "JISB4", "JISB4", "JISB4", "JISB4"},
        {"11*17", "LEDGER", "11X17", "11X17", "11X17"},
        {"EnvDL", "DL", "DL", "DL", "DL"},
        {"Yougata2", "Yougata2", "Yougata2", "JYOU2", "Yougata2"},
        {"Nagagata3", "Nagagata3", "Nagagata3", "JCHOU3", "Nagagata3"},
        {"8K", "K8", "8K", "8K", "8K"},
        {"32K", "32K", "32K", "K32S", "32K"},
        {"16K", "K16S", "16K", "K16S", "16K"},
        {"Big16K", "Big16K", "Big16K", "K16", "Big16K"},
        {"DoublePostcardRotated", "JPOSTD", "Postcard", "JPOSTD", "Postcard"},
        {"Postcard", "JPOSTD", "JPOST", "JPOST", "Postcard"},
        {"Custom.595x842", "CUSTOM", "CUSTOM", "CUSTOM", "CUSTOM"},
        {"A4", "A4", "A4", "A4", "A4"},
    };
    for (const Case& c : cases) {
        const char* expected[] = {c.kq5581, c.kq6634, c.kq8846, c.other};
        for (int family = 0; family < 4; ++family) {
            // Reset clears the flag of the previous round, so at most one is set; round 3 sets
            // none and expects the last column.
            g_jobState.Reset();
            g_jobState.iskq5581 = family == 0;
            g_jobState.iskq6634 = family == 1;
            g_jobState.iskq8846 = family == 2;
            EXPECT_EQ(expected[family], MediaSize::MapPaperName(c.job)) << c.job << " family " << family;
        }
    }
    // KQ5581 comes first when several flags are set.
    g_jobState.iskq5581 = g_jobState.iskq8846 = 1;
    EXPECT_EQ("LEDGER", MediaSize::MapPaperName("11*17"));
}

TEST_F(MediaSizeTest, PaperPjlLines)
{
    // Sizes are rounded to whole millimetres before the two zeros are added: 842 points are 297.04
    // mm and give 29700, 6 inches are 152.4 mm and give 15200. Family 1 has no size lines. A Media
    // value without a parenthesis gives an empty name, and characters not allowed in a paper name
    // vanish, line end included.
    struct Case {
        int family;  // 0 KQ5581, 1 KQ6634, 2 KQ8846, 3 other
        const char* options;
        const char* pjl;
    } cases[] = {
        {0, "PageSize=Custom.595x842",
         "@PJL SET CUSTOMWIDTH=21000\n@PJL SET CUSTOMHEIGHT=29700\n@PJL SET PAPER=CUSTOM\n"},
        {1, "PageSize=Custom.595x842", "@PJL SET PAPER=CUSTOM\n"},
        {2, "PageSize=Custom.283x425 media=Custom.100x150mm",
         "@PJL SET CUSTOMWIDTH=10000\n@PJL SET CUSTOMHEIGHT=15000\n@PJL SET PAPER=CUSTOM\n"},
        {2, "media=Custom.4x6in PageSize=Custom.288x432",
         "@PJL SET CUSTOMWIDTH=10200\n@PJL SET CUSTOMHEIGHT=15200\n@PJL SET PAPER=CUSTOM\n"},
        {0, "PageSize=Custom.21x29.7cm",
         "@PJL SET CUSTOMWIDTH=21000\n@PJL SET CUSTOMHEIGHT=29700\n@PJL SET PAPER=CUSTOM\n"},
        {0, "PageSize=11*17", "@PJL SET PAPER=LEDGER\n"},
        {3, "PageSize=11*17 Media=A4(x)", "@PJL SET PAPER=11X17\n"},
        {3, "Media=A5(210x148)", "@PJL SET PAPER=A5\n"},
        {3, "Media=A5", "@PJL SET PAPER=\n"},
        {2, "media=Custom.100x150mm", "@PJL SET PAPER=\n"},
        {3, "", "@PJL SET PAPER=\n"},
        {3, "PageSize='A4\n@PJL SET X=1'", "@PJL SET PAPER=A4PJLSETX1\n"},
    };
    for (const Case& c : cases) {
        g_jobState.Reset();
        g_jobState.iskq5581 = c.family == 0;
        g_jobState.iskq6634 = c.family == 1;
        g_jobState.iskq8846 = c.family == 2;
        EXPECT_EQ(c.pjl, MediaSize::GetmediasizePJL(c.options, "")) << c.options;
    }
    // A custom PDF job without a size in the options: its page box.
    g_jobState.Reset();
    g_jobState.iskq5581 = 1;
    Content(true);
    // "PageSize=Custom" carries no width and height, so the size can only come from this box:
    // 283.46 and 425.2 points come to 100.00 and 150.00 mm.
    std::string pdf = Job("%PDF-1.4\n1 0 obj <</Type/Page/MediaBox [0 0 283.46 425.2]>> endobj\n");
    EXPECT_EQ("@PJL SET CUSTOMWIDTH=10000\n@PJL SET CUSTOMHEIGHT=15000\n@PJL SET PAPER=CUSTOM\n",
              MediaSize::GetmediasizePJL("PageSize=Custom", pdf));
    EXPECT_LE(MediaSize::GetmediasizePJL(("PageSize=" + std::string(300, 'A')).c_str(), "").size(), 119u);
    // A size no paper has never turns into a wrapped-around number.
    for (const char* options : {"PageSize=Custom.100000000x100000000", "PageSize=Custom.1e999x-1e999"}) {
        // The first size is about 35 million mm, which Hundredths turns into 0. In the second,
        // "-1e999" is read as a unit, is unknown, and leaves the size at 0.
        std::string lines = MediaSize::GetmediasizePJL(options, "");
        EXPECT_EQ(std::string::npos, lines.find('-')) << options << "\n" << lines;
        EXPECT_EQ("@PJL SET CUSTOMWIDTH=0\n@PJL SET CUSTOMHEIGHT=0\n@PJL SET PAPER=CUSTOM\n", lines) << options;
    }
}

TEST_F(MediaSizeTest, PageBoxOfPdfJobs)
{
    Content(true);
    double box[4] = {0, 0, 0, 0};
    // The rotation stands on the line of the box, so width and height change places: 842 wide, 595
    // high.
    std::string rotated = Job("%PDF\n<</Type/Page/MediaBox [0 0 595 842] >> /Rotate 270\n");
    ASSERT_TRUE(MediaSize::Getmediasize(rotated, box));
    EXPECT_EQ(0, box[0]);
    EXPECT_EQ(842, box[2] - box[0]);
    EXPECT_EQ(595, box[3] - box[1]);
    // The blank behind '[' is skipped, and the box doesn't begin at 0: 605.5 - 10 = 595.5 and 862
    // - 20 = 842. The second box must not replace the first.
    std::string plain = Job("%PDF\nx\n/MediaBox [ 10 20 605.5 862 ]\n/MediaBox [0 0 1 1]\n");
    ASSERT_TRUE(MediaSize::Getmediasize(plain, box));
    EXPECT_DOUBLE_EQ(595.5, box[2] - box[0]);
    EXPECT_DOUBLE_EQ(842, box[3] - box[1]);
    // found starts as true and the box with distinct values to show that a missing box clears the
    // one and leaves the other.
    double untouched[4] = {1, 2, 3, 4};
    bool found = true;
    EXPECT_TRUE(MediaSize::Getmediasize(Job("%PDF\nno box\n"), untouched, &found));
    EXPECT_FALSE(found);
    EXPECT_EQ(3, untouched[2]);
    EXPECT_FALSE(MediaSize::Getmediasize(dir_ + "/missing", box));
    Content(false);
    EXPECT_FALSE(MediaSize::Getmediasize(plain, box)) << "only PDF jobs";

    int width = 0, height = 0;
    EXPECT_EQ(1, MediaSize::checkmediasize("PageSize=Letter", width, height));
    EXPECT_EQ(612, width);
    EXPECT_EQ(792, height);
    EXPECT_EQ(0, MediaSize::checkmediasize("media=A4", width, height));
    // An unknown size still reports success, and width keeps the 612 from Letter.
    EXPECT_EQ(1, MediaSize::checkmediasize("PageSize=Unknown", width, height));
    EXPECT_EQ(612, width);
}

TEST_F(MediaSizeTest, CustomSizeAndA3Check)
{
    // Several rows sit on a limit: 613 x 1010 points passes, 614 x 1010 fails, and 613.5 shows
    // that the rounding slack is below half a point. A PDF with no readable box passes if no size
    // is given, but fails if the options say 100 x 100. 8.5 x 11 in is 612 x 792 points and fits;
    // 100 x 100 mm is about 283 x 283 and misses the minimum length of 418.
    struct Case {
        const char* options;
        const char* job;
        bool pdf;
        bool a3Allowed;
        bool ok;
    } cases[] = {
        {"PageSize=A4", "", false, false, true},
        {"PageSize=A3", "", false, false, false},
        {"PageSize=A3", "", false, true, true},
        {"media=a3", "", false, false, false},
        {"PageSize=Custom.200x300", "%!PS\n<</Type/Page/MediaBox [0 0 200 300]\n", false, false, false},
        {"PageSize=Custom.211x418", "%!PS\n<</Type/Page/MediaBox [0 0 211 418]\n", false, false, true},
        {"PageSize=Custom.613x1010", "%!PS\n<</Type/Page/MediaBox [0 0 613 1010]\n", false, false, true},
        {"PageSize=Custom.614x1010", "%!PS\n<</Type/Page/MediaBox [0 0 614 1010]\n", false, false, false},
        {"PageSize=Custom.300x300", "%!PS\n300 300 pdfSetupPaper\n", false, false, false},
        {"PageSize=Custom.300x500", "%!PS\n/pdfSetupPaper {\n300 500 pdfSetupPaper\n", false, false, true},
        {"PageSize=Custom.300x500", "%!PS\nno size\n", false, false, true},
        // The size that the paper lines would carry (the options' size, else
        // the PDF's page box) is held against the limits as well.
        {"PageSize=Custom.100x100", "%PDF\n/MediaBox [0 0 100 100]\n", true, false, false},
        {"PageSize=Custom.0x100", "%PDF\n/MediaBox [0 0 0 100]\n", true, false, false},
        {"PageSize=Custom.100x100", "%PDF\ncompressed page tree\n", true, false, false},
        {"PageSize=Custom.300x500", "%PDF\ncompressed page tree\n", true, false, true},
        {"PageSize=Custom", "%PDF\n/MediaBox [0 0 100 100]\n", true, false, false},
        {"PageSize=Custom", "%PDF\n/MediaBox [0 0 595 842]\n", true, false, true},
        {"PageSize=Custom", "%PDF\n/MediaBox [0 0 100000000 100000000]\n", true, false, false},
        {"PageSize=Custom", "%PDF\n/MediaBox [0 0 1e308 1e308]\n", true, false, false},
        {"PageSize=Custom", "%PDF\ncompressed page tree\n", true, false, true},
        {"PageSize=Custom.100000000x100000000", "%!PS\n<</Type/Page/MediaBox [0 0 595 842]\n", false, false, false},
        {"PageSize=Custom.100000000x100000000", "%PDF\n/MediaBox [0 0 595 842]\n", true, false, false},
        {"PageSize=Custom.4294967296x842", "%!PS\nno size\n", false, false, false},
        {"PageSize=Custom.1e999x500", "%!PS\nno size\n", false, false, false},
        {"media=Custom.8.5x11in", "%!PS\nno size\n", false, false, true},
        {"media=Custom.100x150mm", "%!PS\nno size\n", false, false, true},
        {"media=Custom.100x100mm", "%!PS\nno size\n", false, false, false},
        {"media=Custom.10000x10000cm", "%!PS\nno size\n", false, false, false},
        {"PageSize=Custom.211x418", "%!PS\nno size\n", false, false, true},
        {"PageSize=Custom.613x1010", "%!PS\nno size\n", false, false, true},
        {"PageSize=Custom.613.5x1010", "%!PS\nno size\n", false, false, false},
    };
    for (const Case& c : cases) {
        Content(c.pdf);
        EXPECT_EQ(c.ok, MediaSize::isSupportCustomPageSize(c.options, Job(c.job), c.a3Allowed))
            << c.options << " " << c.job;
    }
    // The PPD's limits replace the built-in ones.
    UsePpd("zr-kq5581.ppd", kCustomLimits);
    Content(false);
    // 200 x 300 was refused in the table above and passes under the wider limits.
    EXPECT_TRUE(MediaSize::isSupportCustomPageSize("PageSize=Custom.200x300",
                                                   Job("<</Type/Page/MediaBox [0 0 200 300]\n"), false));
    EXPECT_FALSE(MediaSize::isSupportCustomPageSize("PageSize=Custom.800x300",
                                                    Job("<</Type/Page/MediaBox [0 0 800 300]\n"), false));
    // The upper limits themselves belong to the range; one point more on either side is refused.
    EXPECT_TRUE(MediaSize::isSupportCustomPageSize("PageSize=Custom.700x1200", Job("no size\n"), false));
    EXPECT_FALSE(MediaSize::isSupportCustomPageSize("PageSize=Custom.701x1200", Job("no size\n"), false));
    EXPECT_FALSE(MediaSize::isSupportCustomPageSize("PageSize=Custom.700x1201", Job("no size\n"), false));
    // Without a PPD even a standard size is refused.
    setenv("PPD", (dir_ + "/missing.ppd").c_str(), 1);
    EXPECT_FALSE(MediaSize::isSupportCustomPageSize("PageSize=A4", "", false));
}

TEST_F(MediaSizeTest, A5FedLongEdge)
{
    UsePpd("zr-kq6634.ppd", kFeedEdge);
    for (bool renderer : {false, true}) {
        std::string a5 = RenderedA5(renderer);
        // With empty options the size comes from the file and the edge from the PPD's default.
        EXPECT_TRUE(MediaSize::isA5PageSize("", a5)) << renderer;
        EXPECT_TRUE(MediaSize::isA5PageSize("FeedEdge=LongEdge", a5)) << renderer;
        EXPECT_FALSE(MediaSize::isA5PageSize("FeedEdge=ShortEdge", a5)) << renderer;
        // A PageSize option outweighs the file, so the A5 page inside makes no difference.
        EXPECT_FALSE(MediaSize::isA5PageSize("PageSize=A4", a5)) << renderer;
    }
    EXPECT_TRUE(MediaSize::isA5PageSize("PageSize=A5", ""));
    EXPECT_TRUE(MediaSize::isA5PageSize("", Job("<</Type/Page/MediaBox [0 0 419 596]\n")));
    // The first box is A4 size and decides, though an A5 one follows.
    EXPECT_FALSE(
        MediaSize::isA5PageSize("", Job("<</Type/Page/MediaBox [0 0 595 842]\n<</Type/Page/MediaBox [0 0 420 595]\n")));
    EXPECT_FALSE(MediaSize::isA5PageSize("", dir_ + "/missing"));
    // The fixture is written again without kFeedEdge, which takes the default away.
    UsePpd("zr-kq6634.ppd");
    EXPECT_FALSE(MediaSize::isA5PageSize("PageSize=A5", "")) << "no FeedEdge default: not long edge";
}

TEST_F(MediaSizeTest, LineModeRewrite)
{
    // Each row brings its own starting state, so the block lines can be tested alone: with state 1
    // an ordinary line is emptied, and the closing line is emptied and sets state to 0. Without
    // collation the opening line stays. A zero width leaves the box as it is, and "/Rotate 0"
    // behind a box survives the rewrite.
    struct Case {
        const char* in;
        int width, height;
        bool collate;
        unsigned char stateIn;
        const char* out;
        unsigned char stateOut;
    } cases[] = {
        {"<</Type/Page/MediaBox [0 0 420 595]\n", 595, 842, false, 0, "<</Type/Page/MediaBox [0 0 595 842]\n", 0},
        {"<</type/page/mediabox [0 0 420 595] /Rotate 0\n", 595, 842, false, 0,
         "<</Type/Page/MediaBox [0 0 595 842] /Rotate 0\n", 0},
        {"<</Type/Page/MediaBox [0 0 420 595]\n", 0, 842, false, 0, "<</Type/Page/MediaBox [0 0 420 595]\n", 0},
        {"/pdfSetupPaper {\n", 595, 842, false, 0, "/pdfSetupPaper {\n", 0},
        {"420 595 pdfSetupPaper\n", 595, 842, false, 0, "595 842 pdfSetupPaper\n", 0},
        {"%RBIBeginNonPPDFeature: *NumCopies 3\n", 0, 0, true, 0, "", 1},
        {"3 dict begin\n", 0, 0, true, 1, "", 1},
        {"%RBIEndNonPPDFeature\n", 0, 0, true, 1, "", 0},
        {"%RBIBeginNonPPDFeature: *NumCopies 3\n", 0, 0, false, 0, "%RBIBeginNonPPDFeature: *NumCopies 3\n", 0},
        {"<<DeferredMediaSelection true>>setpagedevice\n", 0, 0, false, 0,
         "<</DeferredMediaSelection true>>setpagedevice\n", 0},
        {"plain\n", 595, 842, true, 0, "plain\n", 0},
    };
    for (const Case& c : cases) {
        g_jobState.iscollate = c.collate;
        std::string line = c.in;
        unsigned char state = c.stateIn;
        int changed = MediaSize::FixPrnPageSize(line, c.width, c.height, state);
        EXPECT_EQ(c.out, line) << c.in;
        // The return value must agree with whether the text really changed.
        EXPECT_EQ(std::string(c.in) != c.out ? 1 : 0, changed) << c.in;
        EXPECT_EQ(c.stateOut, state) << c.in;
    }
    std::string out;
    EXPECT_EQ(1, MediaSize::replacestr("<<DeferredMediaSelection true>>setpagedevice\n", out));
    EXPECT_EQ("<</DeferredMediaSelection true>>setpagedevice\n", out);
    EXPECT_EQ(0, MediaSize::replacestr("x\n", out));
}
