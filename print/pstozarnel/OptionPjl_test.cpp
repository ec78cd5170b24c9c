/*
 * Checks the PJL builders and two option helpers against exact texts, with PPD defaults chosen by
 * the tests. Before each test the fixture writes a queue PPD into a temporary directory, points
 * the PPD environment variable at it and resets the shared job state. Most tests are tables: a row
 * pairs a builder with an option text and the full PJL it must return, and RunCases puts that text
 * into a filter argument vector. Rows whose options leave the key out show which builders fall
 * back on the PPD default. The last two tests rewrite the PPD for every row, because there the
 * default is part of the input.
 */
#include "OptionPjl.h"
#include "PsTestFiles.h"
#include "TempDir.h"

#include "JobState.h"

#include <gtest/gtest.h>

#include <memory>

#include <cstdlib>
#include <fstream>
#include <map>
#include <unistd.h>

namespace {

using pstest::kPpdDir;
using pstest::ReadFile;

// PPD default choices of the fixture queue; a test may change them.
std::map<std::string, std::string> DefaultChoices()
{
    // The defaults mostly differ from the builders' fallback lines, so a row can tell the two
    // apart: RbModeCvtThreshold is 180 here while an unknown value gives 127. Magenta holds
    // PrinterSetting to cover a default that yields no line.
    return {{"ColorModel", "Grayscale"},    {"InputSlot", "Tray1"},       {"MediaType", "Thick2"},
            {"RbModeCvtThreshold", "180"},  {"RbModeRedlevel", "Level4"}, {"RbModeBlacklevel", "Level2"},
            {"DocumentType", "Photo"},      {"Cyan", "Level1"},           {"Magenta", "PrinterSetting"},
            {"Yellow", "Level5"},           {"Black", "Level2"},          {"Saturations", "Level3"},
            {"Contrast", "Level4"},         {"Lightness", "Level1"},      {"Density", "Level5"},
            {"BlankSuppress", "True"},      {"PrintMode", "NormalMode"},  {"TonerMode", "True"},
            {"RedAndBlackPrinting", "True"}};
}

// The KQ5581 fixture with one PickOne option per default choice.
std::string WritePpd(const std::string& dir, const std::map<std::string, std::string>& choices)
{
    // The option blocks are appended to the text of a real PPD, so the rest of the queue
    // description stays as the fixture file has it.
    std::string text = ReadFile(kPpdDir + "zr-kq5581.ppd");
    for (const auto& choice : choices) {
        const std::string& name = choice.first;
        // Each option lists a single choice, its own default. The rows still pass other values,
        // such as Tray2 when the PPD knows only Tray1, so the expected lines rest on the option
        // text and not on the PPD's list of choices.
        text += "*OpenUI *" + name + "/" + name + ": PickOne\n*Default" + name + ": " + choice.second + "\n*" + name +
                " " + choice.second + "/" + choice.second + ": \"\"\n*CloseUI: *" + name + "\n";
    }
    std::string path = dir + "/queue.ppd";
    // The unnamed stream is closed at the end of this statement, so the file is complete before
    // the path is returned. A second call with the same directory overwrites the earlier PPD.
    std::ofstream(path) << text;
    return path;
}

using pstest::Argv;

class OptionPjlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The directory has to exist before UsePpd, which writes into dir_.
        tempDir_.reset(new TempDir("optpjl"));
        dir_ = tempDir_->path();
        UsePpd(DefaultChoices());
        // g_jobState is shared by the whole process, so values set by an earlier test would
        // otherwise carry over into this one.
        g_jobState.Reset();
    }
    void TearDown() override { tempDir_.reset(); }
    void UsePpd(const std::map<std::string, std::string>& choices)
    {
        // setenv copies the text, so the temporary string may go away afterwards. The final 1
        // replaces a value left by an earlier test or an earlier row.
        setenv("PPD", WritePpd(dir_, choices).c_str(), 1);
    }
    std::unique_ptr<TempDir> tempDir_;
    std::string dir_;
};

using BuilderFn = std::string (*)(char**);

// One table row: the option text goes in as argv[5], and lines is the complete expected result,
// newlines included. An empty lines means that the builder must return no line.
struct Case {
    BuilderFn builder;
    const char* options;
    const char* lines;
};

void RunCases(const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        Argv argv("42", "alice", "report.pdf", c.options);
        // The builder returns a std::string, so this compares the characters and not the pointers.
        // The option text is added to the message because all rows fail at this same place.
        EXPECT_EQ(c.lines, c.builder(argv.get())) << "options: " << c.options;
    }
}

}  // namespace

// GrayscaleX must not pass as Grayscale, which pins the whole-value match, and Sepia shows that
// unknown colour models print in colour. Tray3 and Glossy are unknown too and give AUTO and
// PLAIN1. The rows with "PageSize=A4" or an empty text do not mention the key, so the PPD defaults
// Tray1 and Thick2 come out as OPTIONAL1 and THICK2.
TEST_F(OptionPjlTest, ColourModelPaperSourceAndPaperType)
{
    RunCases({
        {OptionPjl::GetColorModelPJL, "ColorModel=Grayscale",
         "@PJL SET LCOLORMODEL=BLACK\n@PJL SET RENDERMODE=GRAYSCALE\n"},
        {OptionPjl::GetColorModelPJL, "colormodel=GRAYSCALE",
         "@PJL SET LCOLORMODEL=BLACK\n@PJL SET RENDERMODE=GRAYSCALE\n"},
        {OptionPjl::GetColorModelPJL, "ColorModel=RGB", "@PJL SET LCOLORMODEL=CMYK\n@PJL SET RENDERMODE=COLOR\n"},
        {OptionPjl::GetColorModelPJL, "ColorModel=Sepia", "@PJL SET LCOLORMODEL=CMYK\n@PJL SET RENDERMODE=COLOR\n"},
        {OptionPjl::GetColorModelPJL, "ColorModel=GrayscaleX",
         "@PJL SET LCOLORMODEL=CMYK\n@PJL SET RENDERMODE=COLOR\n"},
        {OptionPjl::GetColorModelPJL, "", "@PJL SET LCOLORMODEL=BLACK\n@PJL SET RENDERMODE=GRAYSCALE\n"},
        {OptionPjl::GetInputSlotPJL, "InputSlot=AutoSelect", "@PJL SET PAPERSRC=AUTO\n"},
        {OptionPjl::GetInputSlotPJL, "InputSlot=Standard", "@PJL SET PAPERSRC=STANDARD\n"},
        {OptionPjl::GetInputSlotPJL, "InputSlot=MultiPurposeTray", "@PJL SET PAPERSRC=MULTIPLE\n"},
        {OptionPjl::GetInputSlotPJL, "InputSlot=Tray1", "@PJL SET PAPERSRC=OPTIONAL1\n"},
        {OptionPjl::GetInputSlotPJL, "InputSlot=Tray2", "@PJL SET PAPERSRC=OPTIONAL2\n"},
        {OptionPjl::GetInputSlotPJL, "InputSlot=Tray3", "@PJL SET PAPERSRC=AUTO\n"},
        {OptionPjl::GetInputSlotPJL, "PageSize=A4", "@PJL SET PAPERSRC=OPTIONAL1\n"},
        {OptionPjl::GetMediaTypePJL, "MediaType=Plain1", "@PJL SET PAPERTYPE=PLAIN1\n"},
        {OptionPjl::GetMediaTypePJL, "MediaType=Plain2", "@PJL SET PAPERTYPE=PLAIN2\n"},
        {OptionPjl::GetMediaTypePJL, "MediaType=Thin", "@PJL SET PAPERTYPE=TAB\n"},
        {OptionPjl::GetMediaTypePJL, "MediaType=Recycled", "@PJL SET PAPERTYPE=RECYCLED\n"},
        {OptionPjl::GetMediaTypePJL, "MediaType=Thick1", "@PJL SET PAPERTYPE=THICK1\n"},
        {OptionPjl::GetMediaTypePJL, "MediaType=Thick2", "@PJL SET PAPERTYPE=THICK2\n"},
        {OptionPjl::GetMediaTypePJL, "MediaType=Thick3", "@PJL SET PAPERTYPE=THICK3\n"},
        {OptionPjl::GetMediaTypePJL, "MediaType=Envelope", "@PJL SET PAPERTYPE=ENVELOPE\n"},
        {OptionPjl::GetMediaTypePJL, "MediaType=PostCard", "@PJL SET PAPERTYPE=POSTCARD\n"},
        {OptionPjl::GetMediaTypePJL, "MediaType=Labels", "@PJL SET PAPERTYPE=LABELS\n"},
        {OptionPjl::GetMediaTypePJL, "MediaType=Glossy", "@PJL SET PAPERTYPE=PLAIN1\n"},
        {OptionPjl::GetMediaTypePJL, "", "@PJL SET PAPERTYPE=THICK2\n"},
    });
}

// Only the RBMODE switch ignores the PPD; the threshold and the two levels do use its defaults.
// Thresholds 2 and 2550 guard against prefix matches with 25 or 255: both are unknown and give
// 127, while an empty option text gives the PPD's 180. An unknown red or black level, such as
// Level6 or Dark, gives LEVEL3.
TEST_F(OptionPjlTest, RedAndBlackPrintingComesFromTheOptionsOnly)
{
    RunCases({
        {OptionPjl::GetRedAndBlackPrintingPJL, "RedAndBlackPrinting", "@PJL SET RBMODE=ENABLE\n"},
        {OptionPjl::GetRedAndBlackPrintingPJL, "RedAndBlackPrinting=True", "@PJL SET RBMODE=ENABLE\n"},
        {OptionPjl::GetRedAndBlackPrintingPJL, "noRedAndBlackPrinting", "@PJL SET RBMODE=DISABLE\n"},
        {OptionPjl::GetRedAndBlackPrintingPJL, "RedAndBlackPrinting=False", "@PJL SET RBMODE=DISABLE\n"},
        // The PPD default (True here) is not consulted.
        {OptionPjl::GetRedAndBlackPrintingPJL, "", "@PJL SET RBMODE=DISABLE\n"},
        {OptionPjl::GetRbModeCvtThresholdPJL, "RbModeCvtThreshold=0", "@PJL SET RBMODECVTTHRESHOLD=0\n"},
        {OptionPjl::GetRbModeCvtThresholdPJL, "RbModeCvtThreshold=25", "@PJL SET RBMODECVTTHRESHOLD=25\n"},
        {OptionPjl::GetRbModeCvtThresholdPJL, "RbModeCvtThreshold=255", "@PJL SET RBMODECVTTHRESHOLD=255\n"},
        {OptionPjl::GetRbModeCvtThresholdPJL, "RbModeCvtThreshold=230", "@PJL SET RBMODECVTTHRESHOLD=230\n"},
        {OptionPjl::GetRbModeCvtThresholdPJL, "RbModeCvtThreshold=2", "@PJL SET RBMODECVTTHRESHOLD=127\n"},
        {OptionPjl::GetRbModeCvtThresholdPJL, "RbModeCvtThreshold=2550", "@PJL SET RBMODECVTTHRESHOLD=127\n"},
        {OptionPjl::GetRbModeCvtThresholdPJL, "", "@PJL SET RBMODECVTTHRESHOLD=180\n"},
        {OptionPjl::GetRbModeRedlevelPJL, "RbModeRedlevel=Level1", "@PJL SET RBMODEREDLEVEL=LEVEL1\n"},
        {OptionPjl::GetRbModeRedlevelPJL, "RbModeRedlevel=level5", "@PJL SET RBMODEREDLEVEL=LEVEL5\n"},
        {OptionPjl::GetRbModeRedlevelPJL, "RbModeRedlevel=Level6", "@PJL SET RBMODEREDLEVEL=LEVEL3\n"},
        {OptionPjl::GetRbModeRedlevelPJL, "", "@PJL SET RBMODEREDLEVEL=LEVEL4\n"},
        {OptionPjl::GetRbModeBlacklevelPJL, "RbModeBlacklevel=Level3", "@PJL SET RBMODEBLACKLEVEL=LEVEL3\n"},
        {OptionPjl::GetRbModeBlacklevelPJL, "RbModeBlacklevel=Level5", "@PJL SET RBMODEBLACKLEVEL=LEVEL5\n"},
        {OptionPjl::GetRbModeBlacklevelPJL, "RbModeBlacklevel=Dark", "@PJL SET RBMODEBLACKLEVEL=LEVEL3\n"},
        {OptionPjl::GetRbModeBlacklevelPJL, "", "@PJL SET RBMODEBLACKLEVEL=LEVEL2\n"},
    });
}

// For these builders a value that matches no entry gives no line at all, just like PrinterSetting,
// so Poster, Level0 and Level9 expect an empty text. An empty option text is different: it takes
// the PPD default, which still gives a line except for Magenta, whose default is PrinterSetting.
TEST_F(OptionPjlTest, DocumentTypeColourBalanceAndImageAdjustment)
{
    RunCases({
        {OptionPjl::GetDocumentTypePJL, "DocumentType=PrinterSetting", ""},
        {OptionPjl::GetDocumentTypePJL, "DocumentType=Document", "@PJL SET DOCUMENTTYPE=DOCUMENT\n"},
        {OptionPjl::GetDocumentTypePJL, "DocumentType=Photo", "@PJL SET DOCUMENTTYPE=PHOTO\n"},
        {OptionPjl::GetDocumentTypePJL, "DocumentType=mixed", "@PJL SET DOCUMENTTYPE=MIXED\n"},
        {OptionPjl::GetDocumentTypePJL, "DocumentType=Poster", ""},
        {OptionPjl::GetDocumentTypePJL, "", "@PJL SET DOCUMENTTYPE=PHOTO\n"},
        {OptionPjl::GetColorCyanPJL, "Cyan=Level2", "@PJL SET COLORBALANCECYAN=LEVEL2\n"},
        {OptionPjl::GetColorCyanPJL, "Cyan=PrinterSetting", ""},
        {OptionPjl::GetColorCyanPJL, "Cyan=Level0", ""},
        {OptionPjl::GetColorCyanPJL, "", "@PJL SET COLORBALANCECYAN=LEVEL1\n"},
        {OptionPjl::GetColorMagentaPJL, "Magenta=Level3", "@PJL SET COLORBALANCEMAGENTA=LEVEL3\n"},
        {OptionPjl::GetColorMagentaPJL, "", ""},
        {OptionPjl::GetColorYellowPJL, "Yellow=Level4", "@PJL SET COLORBALANCEYELLOW=LEVEL4\n"},
        {OptionPjl::GetColorYellowPJL, "", "@PJL SET COLORBALANCEYELLOW=LEVEL5\n"},
        {OptionPjl::GetColorBlackPJL, "Black=Level5", "@PJL SET COLORBALANCEBLACK=LEVEL5\n"},
        {OptionPjl::GetColorBlackPJL, "", "@PJL SET COLORBALANCEBLACK=LEVEL2\n"},
        // "RbModeBlacklevel=..." does not mention "Black=": the PPD decides.
        {OptionPjl::GetColorBlackPJL, "RbModeBlacklevel=Level5", "@PJL SET COLORBALANCEBLACK=LEVEL2\n"},
        {OptionPjl::GetRGBSaturationsPJL, "Saturations=Level1", "@PJL SET IMAGESATURATION=LEVEL1\n"},
        {OptionPjl::GetRGBSaturationsPJL, "", "@PJL SET IMAGESATURATION=LEVEL3\n"},
        {OptionPjl::GetRGBContrastPJL, "Contrast=Level5", "@PJL SET IMAGECONTRAST=LEVEL5\n"},
        {OptionPjl::GetRGBContrastPJL, "Contrast=PrinterSetting", ""},
        {OptionPjl::GetRGBContrastPJL, "", "@PJL SET IMAGECONTRAST=LEVEL4\n"},
        {OptionPjl::GetRGBLightnessPJL, "Lightness=Level2", "@PJL SET IMAGEBRIGHTNESS=LEVEL2\n"},
        {OptionPjl::GetRGBLightnessPJL, "", "@PJL SET IMAGEBRIGHTNESS=LEVEL1\n"},
        {OptionPjl::GetDensityPJL, "Density=Level1", "@PJL SET DENSITY=LEVEL1\n"},
        {OptionPjl::GetDensityPJL, "Density=Level9", ""},
        {OptionPjl::GetDensityPJL, "", "@PJL SET DENSITY=LEVEL5\n"},
    });
}

// The delay is sent in minutes: 2 hours and 5 minutes make 2 * 60 + 5 = 125. With noTimePrint the
// hour and minute values are ignored and no PRINTDELAY line follows. Blank suppression with an
// empty text takes the PPD's True, whereas toner saving gives no line when its option is missing.
TEST_F(OptionPjlTest, TonerSavingBlankSuppressionAndDelay)
{
    RunCases({
        {OptionPjl::GetTonerModePJL, "noTonerMode", "@PJL SET TONERSAVE=DISABLE\n"},
        {OptionPjl::GetTonerModePJL, "TonerMode", "@PJL SET TONERSAVE=ENABLE\n"},
        {OptionPjl::GetTonerModePJL, "TonerMode=True", "@PJL SET TONERSAVE=ENABLE\n"},
        {OptionPjl::GetTonerModePJL, "TonerMode=False", "@PJL SET TONERSAVE=DISABLE\n"},
        // Neither given: no line, whatever the PPD says.
        {OptionPjl::GetTonerModePJL, "PageSize=A4", ""},
        {OptionPjl::GetBlankSuppressPJL, "BlankSuppress=True", "@PJL SET BLANKSUPPRESS=ENABLE\n"},
        {OptionPjl::GetBlankSuppressPJL, "BlankSuppress=PrinterSetting", ""},
        {OptionPjl::GetBlankSuppressPJL, "noBlankSuppress", "@PJL SET BLANKSUPPRESS=DISABLE\n"},
        {OptionPjl::GetBlankSuppressPJL, "", "@PJL SET BLANKSUPPRESS=ENABLE\n"},
        {OptionPjl::GetDelayPrintPJL, "TimePrint PrintTimeH=2 PrintTimeM=5",
         "@PJL SET TIMEPRINT=ENABLE\n@PJL SET PRINTDELAY=125\n"},
        {OptionPjl::GetDelayPrintPJL, "noTimePrint PrintTimeH=2 PrintTimeM=5", "@PJL SET TIMEPRINT=DISABLE\n"},
    });
}

// A missing option text is not the same as an empty one: the empty text lets many builders use the
// PPD default, while a null argv[5] must stop all the builders listed here before they produce a
// line.
TEST_F(OptionPjlTest, WithoutOptionsNoLineButTheDelayDisable)
{
    const BuilderFn silent[] = {
        OptionPjl::GetBlankSuppressPJL,  OptionPjl::GetColorModelPJL,          OptionPjl::GetInputSlotPJL,
        OptionPjl::GetMediaTypePJL,      OptionPjl::GetRedAndBlackPrintingPJL, OptionPjl::GetRbModeCvtThresholdPJL,
        OptionPjl::GetRbModeRedlevelPJL, OptionPjl::GetRbModeBlacklevelPJL,    OptionPjl::GetDocumentTypePJL,
        OptionPjl::GetColorCyanPJL,      OptionPjl::GetColorMagentaPJL,        OptionPjl::GetColorYellowPJL,
        OptionPjl::GetColorBlackPJL,     OptionPjl::GetRGBSaturationsPJL,      OptionPjl::GetRGBContrastPJL,
        OptionPjl::GetRGBLightnessPJL,   OptionPjl::GetTonerModePJL,           OptionPjl::GetDensityPJL,
    };
    Argv argv("42", "alice", "report.pdf", nullptr);
    // The capture covers all the calls below and ends at GetCapturedStderr. The EXPECT checks in
    // between do not leave the test when they fail, so the capture is ended in that case too.
    testing::internal::CaptureStderr();
    for (BuilderFn builder : silent)
        EXPECT_EQ("", builder(argv.get()));
    EXPECT_EQ("@PJL SET TIMEPRINT=DISABLE\n", OptionPjl::GetDelayPrintPJL(argv.get()));
    std::string log = testing::internal::GetCapturedStderr();
    // One match in the combined log is enough here; the test does not count a message per builder.
    EXPECT_NE(std::string::npos, log.find("-->invalid parameter!\n"));
}

// Where the options mention BlankSuppress, the PPD choice in the row is the opposite or a
// different one, which proves that the options win. Missing options give 2 even though the PPD
// says True. With "PageSize=A4" the PPD decides, and both an unknown choice such as Auto and an
// absent option give 2.
TEST_F(OptionPjlTest, BlankSuppressDecision)
{
    struct Row {
        const char* options;
        const char* ppdChoice;  // nullptr: the PPD has no such option
        int result;
    } rows[] = {
        {nullptr, "True", 2},
        {"noBlankSuppress", "True", 2},
        {"BlankSuppress=PrinterSetting", "True", 1},
        {"BlankSuppress", "False", 3},
        {"BlankSuppress=True", "False", 3},
        {"BlankSuppress=False", "True", 2},
        {"PageSize=A4", "True", 3},
        {"PageSize=A4", "PrinterSetting", 1},
        {"PageSize=A4", "False", 2},
        {"PageSize=A4", "Auto", 2},
        {"PageSize=A4", nullptr, 2},
    };
    for (const Row& row : rows) {
        auto choices = DefaultChoices();
        // Erasing the entry makes WritePpd leave out the whole option block, which is not the same
        // as an option with an empty default.
        if (row.ppdChoice == nullptr)
            choices.erase("BlankSuppress");
        else
            choices["BlankSuppress"] = row.ppdChoice;
        // The file is rewritten under the same path for each row, so the code under test must read
        // the PPD afresh on every call. A copy kept from an earlier row would give the wrong
        // result.
        UsePpd(choices);
        EXPECT_EQ(row.result, OptionPjl::isBlankSuppress(row.options))
            << (row.options ? row.options : "(none)") << " / " << (row.ppdChoice ? row.ppdChoice : "(none)");
    }
}

// NormalMode has to match by name and any other value tried here, such as Draft, gives FastMode.
// Unlike isBlankSuppress, a null option text still uses the PPD default.
TEST_F(OptionPjlTest, PrintMode)
{
    struct Row {
        const char* options;
        const char* ppdChoice;
        const char* mode;
    } rows[] = {
        {"PrintMode=NormalMode", "FastMode", "NormalMode"},
        {"PrintMode=FastMode", "NormalMode", "FastMode"},
        {"PrintMode=Draft", "NormalMode", "FastMode"},
        {"PageSize=A4", "NormalMode", "NormalMode"},
        {"PageSize=A4", "FastMode", "FastMode"},
        {nullptr, "NormalMode", "NormalMode"},
    };
    for (const Row& row : rows) {
        auto choices = DefaultChoices();
        choices["PrintMode"] = row.ppdChoice;
        UsePpd(choices);
        EXPECT_EQ(row.mode, OptionPjl::Getprintmode(row.options)) << (row.options ? row.options : "(none)");
    }
}
