/*
 * Checks the PJL text that PjlLines builds from a job's argument list, its option string and the
 * defaults of the queue's PPD. The fixture writes a PPD into a temporary directory and names it in
 * the environment variable PPD, which is how the tested code comes to its defaults. Tests that
 * need other defaults write a changed file to the same path, and the printer family is chosen
 * through the shared g_jobState. Job lines are mostly compared whole, line ends included, because
 * a missing newline would merge two PJL commands.
 */
#include "PjlLines.h"
#include "PsTestFiles.h"
#include "TempDir.h"

#include "JobState.h"

#include <gtest/gtest.h>

#include <memory>

#include <clocale>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

using pstest::kPpdDir;
using pstest::ReadFile;

// The KQ6634 fixture with more PPD defaults: timed print off unless a test
// turns it on, a resolution and a borderless choice.
std::string Ppd(const std::string& dir, const std::string& extra)
{
    // The counts given to replace are the lengths of the texts searched for, 23 here. If the
    // fixture no longer holds the text, find returns npos and replace throws, so a changed fixture
    // fails loudly instead of testing the wrong defaults.
    std::string text = ReadFile(kPpdDir + "zr-kq6634.ppd");
    text.replace(text.find("*DefaultTimePrint: True"), 23, "*DefaultTimePrint: False");
    text +=
        "*OpenUI *PrintTimeM/Minute: PickOne\n*DefaultPrintTimeM: 5\n*PrintTimeM 5/5: \"\"\n*CloseUI: *PrintTimeM\n";
    // These three digits default to 1. PinNum1 is left to the fixture, whose default is 4, so a
    // job that names no digits gets the PIN 4111.
    for (const char* name : {"PinNum2", "PinNum3", "PinNum4"})
        text += std::string("*OpenUI *") + name + "/PIN: PickOne\n*Default" + name + ": 1\n*" + name +
                " 1/1: \"\"\n*CloseUI: *" + name + "\n";
    text += extra;
    std::string path = dir + "/queue.ppd";
    // The temporary stream is closed at the end of this statement, so the file is complete on disk
    // before a caller parses it.
    std::ofstream(path) << text;
    return path;
}

using pstest::Argv;

class PjlLinesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        tempDir_.reset(new TempDir("pjl"));
        dir_ = tempDir_->path();
        // setenv copies the string, so the temporary path may go away after the call.
        setenv("PPD", Ppd(dir_, "").c_str(), 1);
        // The job state is shared by the whole process; without the reset a test could start with
        // the iskq6634 value the previous one set.
        g_jobState.Reset();
    }
    void TearDown() override { tempDir_.reset(); }
    std::unique_ptr<TempDir> tempDir_;
    std::string dir_;
};

}  // namespace

TEST_F(PjlLinesTest, JobNameAndPasswordFormsPerBuildAndFamily)
{
    // One row alone expects the spaced names and the unquoted password: first form with iskq6634
    // set. Either condition missing gives the common form, which is why the other three rows share
    // their texts.
    struct Case {
        bool secondForm;
        bool kq6634;
        const char* name;
        const char* password;
    } cases[] = {
        {false, true, "@PJL SET JOB NAME=\"report.pdf\"\n", "@PJL SET JOB PASSWORD=1234\n"},
        {false, false, "@PJL SET JOBNAME=\"report.pdf\"\n", "@PJL SET JOBPASSWORD=\"1234\"\n"},
        {true, true, "@PJL SET JOBNAME=\"report.pdf\"\n", "@PJL SET JOBPASSWORD=\"1234\"\n"},
        {true, false, "@PJL SET JOBNAME=\"report.pdf\"\n", "@PJL SET JOBPASSWORD=\"1234\"\n"},
    };
    // PinNum2=23 adds just its first digit, so the PIN is 1234 and not 12334.
    Argv argv("42", "alice", "/home/alice/report.pdf", "LockedPinPrint PinNum1=1 PinNum2=23 PinNum3=3 PinNum4=4");
    for (const Case& c : cases) {
        g_jobState.iskq6634 = c.kq6634;
        PjlLines pjl(c.secondForm, "host");
        EXPECT_EQ(c.name, pjl.GetjobnamePJL(argv.get()));
        const std::string owner = "@PJL SET JOBOWNER=\"zrhost\"\n", pinName = "@PJL SET PINJOBNAME=\"alice\"\n";
        EXPECT_EQ(owner + pinName + c.password, pjl.GetPinPrintPJL(argv.get(), 1));
        EXPECT_EQ(pinName + c.password, pjl.GetPinPrintPJL(argv.get(), 0));
        EXPECT_EQ(owner + pinName + "@PJL SET JOBPASSWORD=\"1234\"\n", pjl.PinPrintBlockPJL(argv.get()))
            << "block mode: the quoted form everywhere";
    }
}

TEST_F(PjlLinesTest, ValuesOfTheJobLines)
{
    setlocale(LC_ALL, "C.UTF-8");
    // With the prefix "zr" the value is 72 characters long. Keeping the last 63 drops nine: the
    // prefix and the first seven of the host, hence substr(7) below. HostOwnerLine has neither
    // prefix nor cut, and the leading 'A' would show a lost first character.
    std::string host70(70, 'h');
    host70[0] = 'A';
    PjlLines pjl(false, host70);
    EXPECT_EQ("@PJL SET JOBOWNER=\"" + host70.substr(7) + "\"\n", pjl.GetJobownerPJL());
    EXPECT_EQ("@PJL SET JOBOWNER=\"" + host70 + "\"\n", pjl.HostOwnerLine());
    EXPECT_EQ("@PJL SET JOBOWNER=\"zrbox\"\n", PjlLines(false, "box").GetJobownerPJL());

    // The name is what follows the last slash of the title. When nothing follows it, as in "dir/"
    // or "/", the job id stands in, reduced to its leading digits ("7x" gives 7). Removed
    // characters leave no gap, so "hi", a quote, CR, LF and "@PJL" become "hi@PJL" on one line.
    struct Case {
        const char* jobId;
        const char* title;
        const char* name;
    } cases[] = {
        {"42", "report.pdf", "report.pdf"},
        {"42", "/a/b/c.ps", "c.ps"},
        {"42", "dir/", "42"},
        {"42", "", "42"},
        {"42", "say \"hi\"\r\n@PJL SET X=1", "say hi@PJL SET X=1"},
        // No ESC reaches the printer: a UEL in the title cannot end the job.
        {"42",
         "q3\x1b%-12345X@PJL ENTER LANGUAGE=PCL\x1b"
         "E\t\x7f\x01",
         "q3%-12345X@PJL ENTER LANGUAGE=PCLE"},
        {"7x", "/", "7"},
    };
    for (const Case& c : cases) {
        Argv argv(c.jobId, "u", c.title, "");
        EXPECT_EQ(std::string("@PJL SET JOBNAME=\"") + c.name + "\"\n", pjl.GetjobnamePJL(argv.get())) << c.title;
    }
    // The job name keeps its last 256 characters (not bytes).
    std::string longTitle = std::string(10, 'x');
    // The title has 310 characters, 10 of one byte and 300 of two. The last 256 are two-byte ones,
    // so 512 bytes are expected; a cut by bytes would keep half as many characters. Counting
    // characters depends on the UTF-8 locale set at the top of the test.
    for (int i = 0; i < 300; ++i)
        longTitle += "\xC3\xA9";  // é
    Argv longArgv("1", "u", longTitle, "");
    std::string line = pjl.GetjobnamePJL(longArgv.get());
    EXPECT_EQ("@PJL SET JOBNAME=\"" + longTitle.substr(longTitle.size() - 512) + "\"\n", line);
    Argv ids("12; @PJL", "u", "t", "");
    EXPECT_EQ("@PJL SET JOBID=12\n", pjl.JobIdLine(ids.get()));
    EXPECT_EQ("@PJL SET JOBIDVALUE=12\n", pjl.JobIdValueLine(ids.get()));
    // The PIN job name is the user's last 20 characters.
    Argv user("1", "a-very-long-user-name-of-30-ch", "t", "LockedPinPrint=True");
    // The user name has 30 characters, so the first ten are dropped. No digits are given, and the
    // PPD defaults supply the PIN without which there would be no lines.
    EXPECT_EQ(0u, pjl.GetPinPrintPJL(user.get(), 0).find("@PJL SET PINJOBNAME=\"g-user-name-of-30-ch\"\n"));
    Argv escUser("1", "eve\x1b%-12345X", "t", "LockedPinPrint=True");
    // Line mode and block mode build their text in separate methods, so both are checked for the
    // filtered user name.
    for (const std::string& lines : {pjl.GetPinPrintPJL(escUser.get(), 1), pjl.PinPrintBlockPJL(escUser.get())}) {
        EXPECT_NE(std::string::npos, lines.find("@PJL SET PINJOBNAME=\"eve%-12345X\"\n")) << lines;
        EXPECT_EQ(std::string::npos, lines.find('\x1b')) << lines;
    }
    // The locale belongs to the process, so it is put back for the tests that follow.
    setlocale(LC_ALL, "C");
}

TEST_F(PjlLinesTest, APinThatCannotBeSentIsNamed)
{
    // A bad digit is reported just when pin printing is asked. PinNum2=x is named with
    // LockedPinPrint=True but ignored with noLockedPinPrint, with =False or without the option.
    // PinNum1=98 can be sent because its first character is a digit. A bad PPD default counts like
    // a bad job option, as the PinNum3 rows show.
    struct Case {
        const char* options;
        const char* ppdEdit;  // PPD default replaced, or empty
        const char* option;   // the offending PIN option, or empty
    } cases[] = {
        {"LockedPinPrint=True PinNum1=\"", "", "PinNum1"},
        {"LockedPinPrint=True PinNum2=x", "", "PinNum2"},
        {"LockedPinPrint PinNum1=1 PinNum2=2 PinNum3=3 PinNum4=\x1b", "", "PinNum4"},
        {"LockedPinPrint PinNum1=1 PinNum2=2 PinNum3=3 PinNum4=4", "", ""},
        {"LockedPinPrint=True PinNum1=98 PinNum3=7", "", ""},
        {"noLockedPinPrint PinNum2=x", "", ""},
        {"LockedPinPrint=False PinNum2=x", "", ""},
        {"PinNum2=x", "", ""},
        {"LockedPinPrint", "*DefaultPinNum3: a", "PinNum3"},
        {"", "*DefaultPinNum3: a", ""},
    };
    for (const Case& c : cases) {
        // Writing the file anew undoes the edit of an earlier row. The path is the one PPD already
        // names, so the variable needs no change.
        std::string path = Ppd(dir_, "");
        if (*c.ppdEdit != '\0') {
            std::string text = ReadFile(path);
            text.replace(text.find("*DefaultPinNum3: 1"), 18, c.ppdEdit);
            text += "*PinNum3 a/a: \"\"\n";
            std::ofstream(path) << text;
        }
        EXPECT_EQ(c.option, PjlLines::UnsendablePinOption(c.options)) << c.options;
        std::string pin;
        // An empty name has two meanings, a PIN that can be sent and pin printing not asked, so
        // ispinPrint is checked here just for rows that name an option.
        if (*c.option != '\0') {
            EXPECT_FALSE(PjlLines::ispinPrint(c.options, pin)) << c.options;
        }
    }
}

TEST_F(PjlLinesTest, PinPrintingChoices)
{
    // The "no" form wins even when LockedPinPrint=True follows it. In the fourth-digit mix of row
    // three, 98 gives 9, PinNum3 gives 7 and the two missing digits come from the PPD, making
    // 9171. When the answer is false, pin must stay empty: with PinNum2=x the valid default 4
    // before it is not left behind.
    struct Case {
        const char* options;
        const char* extraPpd;
        bool asked;
        const char* pin;
    } cases[] = {
        {"noLockedPinPrint LockedPinPrint=True", "", false, ""},
        {"LockedPinPrint=False", "", false, ""},
        {"LockedPinPrint=True PinNum1=98 PinNum3=7", "", true, "9171"},
        {"LockedPinPrint PinNum1=5 PinNum2=6 PinNum3=7 PinNum4=8", "", true, "5678"},
        {"", "", false, ""},
        {"", "*DefaultLockedPinPrint: True\n", true, "4111"},
        {"LockedPinPrint=True PinNum1=\"", "", false, ""},
        {"LockedPinPrint=True PinNum2=x", "", false, ""},
    };
    for (const Case& c : cases) {
        std::string extra = c.extraPpd;
        std::string path = Ppd(dir_, "");
        if (!extra.empty()) {
            std::string text = ReadFile(path);
            // The replaced text ends before its newline, so the newline of the extra line is cut
            // off to avoid a blank line in the PPD.
            text.replace(text.find("*DefaultLockedPinPrint: False"), 29, extra.substr(0, extra.size() - 1));
            std::ofstream(path) << text;
        }
        std::string pin;
        EXPECT_EQ(c.asked, PjlLines::ispinPrint(c.options, pin)) << c.options;
        EXPECT_EQ(c.pin, pin) << c.options;
    }
    // Owner flag 1 alone produces nothing: when pin printing is not asked, the owner line is left
    // out too.
    EXPECT_EQ("", PjlLines(false, "h").GetPinPrintPJL(Argv("1", "u", "t", "noLockedPinPrint").get(), 1));
}

TEST_F(PjlLinesTest, DelayResolutionAndBorderless)
{
    // The delay is sent in minutes: 2 hours and 5 minutes give 2 * 60 + 5 = 125. The second row
    // names no minutes and takes the PPD default of 5, so 7 * 60 + 5 = 425.
    struct DelayCase {
        const char* options;
        const char* line;
    } delays[] = {
        {"TimePrint PrintTimeH=2 PrintTimeM=5", "@PJL SET PRINTDELAY=125\n"},
        {"TimePrint=True PrintTimeH=7", "@PJL SET PRINTDELAY=425\n"},
        {"TimePrint=False PrintTimeH=7", ""},
        {"noTimePrint", ""},
        {"", ""},
    };
    for (const DelayCase& c : delays)
        EXPECT_EQ(c.line, PjlLines::DelayPrintPJL(Argv("1", "u", "t", c.options).get())) << c.options;

    // Resolution and bit depth change together: 1200 goes with one bit per pixel, 600 with two.
    const std::string fine = "@PJL SET RESOLUTION=1200\n@PJL SET BITSPERPIXEL=1\n";
    const std::string normal = "@PJL SET RESOLUTION=600\n@PJL SET BITSPERPIXEL=2\n";
    EXPECT_EQ(fine, PjlLines::GetResolutionPJL(Argv("1", "u", "t", "ZRResolution=1200x1200dpi").get()));
    EXPECT_EQ(normal, PjlLines::GetResolutionPJL(Argv("1", "u", "t", "ZRResolution=600x600dpi").get()));
    EXPECT_EQ(normal, PjlLines::GetResolutionPJL(Argv("1", "u", "t", "").get()));
    // With this default in the PPD, an empty option string now gives the fine lines, while an
    // explicit 600x600dpi in the job still overrides it.
    setenv("PPD",
           Ppd(dir_,
               "*OpenUI *ZRResolution/Res: PickOne\n*DefaultZRResolution: 1200x1200dpi\n"
               "*ZRResolution 600x600dpi/600: \"\"\n*ZRResolution 1200x1200dpi/1200: \"\"\n*CloseUI: *ZRResolution\n")
               .c_str(),
           1);
    EXPECT_EQ(fine, PjlLines::GetResolutionPJL(Argv("1", "u", "t", "").get()));
    EXPECT_EQ(normal, PjlLines::GetResolutionPJL(Argv("1", "u", "t", "ZRResolution=600x600dpi").get()));

    // The _MAX ending of the page size asks for borderless paper and is replaced by an SR prefix,
    // so A4_MAX becomes SRA4. A custom size loses its dimensions as well. Plain A4 gives no line.
    EXPECT_EQ("@PJL SET PAPER=SRA4\n", PjlLines::BorderlessPrintPJL(Argv("1", "u", "t", "PageSize=A4_MAX").get()));
    EXPECT_EQ("@PJL SET PAPER=SRCustom\n",
              PjlLines::BorderlessPrintPJL(Argv("1", "u", "t", "PageSize=Custom.1x2_MAX").get()));
    EXPECT_EQ("", PjlLines::BorderlessPrintPJL(Argv("1", "u", "t", "PageSize=A4").get()));
    EXPECT_EQ("", PjlLines::BorderlessPrintPJL(Argv("1", "u", "t", "").get()));
    setenv("PPD",
           Ppd(dir_, "*OpenUI *BorderlessPrint/B: Boolean\n*DefaultBorderlessPrint: True\n"
                     "*BorderlessPrint True/On: \"\"\n*BorderlessPrint False/Off: \"\"\n*CloseUI: *BorderlessPrint\n")
               .c_str(),
           1);
    // The options are empty, so here the PPD default BorderlessPrint: True is what turns the line
    // on.
    EXPECT_EQ("@PJL SET PAPER=SRA4\n", PjlLines::BorderlessPrintPJL(Argv("1", "u", "t", "").get()));
}
