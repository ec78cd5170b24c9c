/*
 * The option handling is tested from job text to final value. A small Table helper copies the
 * defaults, parses text with libcups and runs GetFunctionValue, while Completed builds a text
 * buffer and lets checkOptionKey add the defaults of a fixture PPD; one test joins the two.
 * Functions that find their PPD through the environment run under a PpdEnv object, which must live
 * as long as the calls that depend on it. Messages on standard error are captured, partly to
 * compare them and partly to keep the test output quiet.
 */
#include "PrintOptions.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string Fixture(const char* name)
{
    return std::string(ZRL_SOURCE_DIR) + "/tests/raster/ppd/" + name;
}

// Sets the PPD environment variable for the life of the object.
class PpdEnv {
public:
    // A null fixture removes the variable, so that a PPD setting inherited from the shell cannot
    // supply defaults to a test that wants none.
    explicit PpdEnv(const char* fixture)
    {
        if (fixture != nullptr)
            setenv("PPD", Fixture(fixture).c_str(), 1);
        else
            unsetenv("PPD");
    }
    // Removes the variable whatever its present value, so a path that a test sets by hand in the
    // meantime goes as well.
    ~PpdEnv() { unsetenv("PPD"); }
};

// Each object starts from its own copy of the defaults and keeps its rows between calls of Apply,
// as the page loop does over the pages of a job.
struct Table {
    PRINT_FUNC_INFO rows[FUNC_COUNT];
    Table() { memcpy(rows, gPrintFuncDefaults, sizeof rows); }
    void Apply(const char* text, const cups_page_header2_t* header)
    {
        cups_option_t* options = nullptr;
        int n = cupsParseOptions(text, 0, &options);
        GetFunctionValue(rows, n, options, header);
        // The options can be freed at once, since the rows hold only numbers taken from them.
        cupsFreeOptions(n, options);
    }
};

// duplexHeader is both the input for the header and the number expected in the log line, while
// expected is the final value of one row.
struct OptionCase {
    const char* text;
    int duplexHeader;  // 0 simplex, 1 long edge, 2 short edge
    int row;
    int expected;
};

TEST(PrintOptions, GetFunctionValueRules)
{
    // libcups parses a bare name as true and a "no" prefix as false, which is why "ManualDuplex"
    // gives 1 and "noTonerMode" gives 0. "TonerMode=yes" stays 0, because the plain switches
    // accept only the word true.
    const OptionCase cases[] = {
        {"", 0, AUTODUPLEX, 0},
        {"", 1, AUTODUPLEX, 1},
        {"", 2, AUTODUPLEX, 2},
        {"Duplex=DuplexTumble", 0, AUTODUPLEX, 2},
        {"duplex=duplexnotumble", 0, AUTODUPLEX, 1},
        {"Duplex=None", 2, AUTODUPLEX, 0},
        {"Sides=two-sided-short-edge", 0, AUTODUPLONGEDGE, 2},
        {"sides=Two-Sided-Long-Edge", 0, AUTODUPLONGEDGE, 1},
        {"", 0, DENSITY, 2},
        {"Density=5", 0, DENSITY, 5},
        {"Density=x", 0, DENSITY, 0},
        {"Density=99999999999999", 0, DENSITY, 0x7fffffff},
        {"Collate=false", 0, COLLATE, 0},
        {"collate=TRUE", 0, COLLATE, 1},
        {"ManualDuplex", 0, MANUALDUPLEX, 1},
        {"noTonerMode", 0, TONERMODE, 0},
        {"TonerMode=yes", 0, TONERMODE, 0},
        {"FeedLongEdge=True", 0, LONGEDGEFEED, 1},
        {"outputorder=true", 0, REVERSE, 1},
        {"DPI1200=true", 0, DPI1200, 1},
        {"NegativePrint", 0, NEGATIVEPRINT, 1},
        {"InputSlot=Tray2", 0, INPUTSLOT, 0},
        {"InputSlot=manualfeed", 0, INPUTSLOT, 1},
        {"InputSlot=AutoFeed", 0, INPUTSLOT, 2},
        {"InputSlot=Auto", 0, INPUTSLOT, 0},
        {"ImageRotation=True", 0, IMAGEROTATION, 1},
        {"FineMode", 0, FINEMODE, 1},
        {"DocumentCategory=scanning", 0, DocumentCategory, 1},
        {"DocumentCategory=Photo", 0, DocumentCategory, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        cups_page_header2_t header;
        // Clearing the whole structure first leaves only the two duplex fields to differ between
        // cases.
        memset(&header, 0, sizeof header);
        header.Duplex = c.duplexHeader != 0 ? CUPS_TRUE : CUPS_FALSE;
        header.Tumble = c.duplexHeader == 2 ? CUPS_TRUE : CUPS_FALSE;
        // A new table for each case, because rows set by one case would otherwise persist into the
        // next.
        Table t;
        testing::internal::CaptureStderr();
        t.Apply(c.text, &header);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(t.rows[c.row].value, c.expected);
        // The log shows the header's value even where an option overrides it: for Duplex=None with
        // a short-edge header it reads 2, though the row ends as 0.
        EXPECT_NE(err.find("DEBUG: ##Duplex = " + std::to_string(c.duplexHeader) + "\n"), std::string::npos);
    }
}

TEST(PrintOptions, RowsStayUntilTheOptionIsReadAgain)
{
    Table t;
    t.Apply("Collate=True TonerMode=True", nullptr);
    EXPECT_EQ(t.rows[COLLATE].value, 1);
    // Stands for a second page without options: the rows set by the first call must still be 1.
    t.Apply("", nullptr);
    EXPECT_EQ(t.rows[COLLATE].value, 1);
    EXPECT_EQ(t.rows[TONERMODE].value, 1);
    t.Apply("Collate=False", nullptr);  // only true sets; false leaves the row
    EXPECT_EQ(t.rows[COLLATE].value, 1);
}

// Returns the job text as checkOptionKey leaves it. The size can be set to try small buffers, and
// a null fixture stands for a job without a PPD.
std::string Completed(const char* fixture, const char* argv5, size_t size = kParametersSize)
{
    ppd_file_t* ppd = nullptr;
    if (fixture != nullptr) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        ppd = ppdOpenFile(Fixture(fixture).c_str());
#pragma GCC diagnostic pop
        // The fatal ASSERT form cannot be used here, because it returns without a value and this
        // function returns a string.
        EXPECT_NE(ppd, nullptr);
    }
    // The vector starts out zeroed and at most size - 1 characters are copied in, so the text is
    // terminated before checkOptionKey appends to it.
    std::vector<char> parameters(size);
    strncpy(parameters.data(), argv5, size - 1);
    checkOptionKey(parameters.data(), size, argv5, ppd);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    if (ppd != nullptr)
        ppdClose(ppd);
#pragma GCC diagnostic pop
    // The return value is a new string, built before the buffer goes away.
    return parameters.data();
}

TEST(PrintOptions, CheckOptionKeyAppendsPpdDefaults)
{
    testing::internal::CaptureStderr();
    // With no job text the result shows the fixed order of the additions. ImageRotation is absent
    // because it is added only for a default of True.
    EXPECT_EQ(Completed("zarnel-z.ppd", ""), " InputSlot=ManualFeed FeedLongEdge TonerMode NegativePrint Density=4");
    std::string err = testing::internal::GetCapturedStderr();
    // There are two spaces after the colon, one from the log format and one that begins the
    // appended piece.
    EXPECT_NE(err.find("DEBUG:  InputSlot=ManualFeed\n"), std::string::npos);

    // Options the job names itself (also as "no..." or in another letter
    // case) are not completed.
    EXPECT_EQ(Completed("zarnel-z.ppd", "noTonerMode InputSlot=Auto density=1"),
              "noTonerMode InputSlot=Auto density=1 FeedLongEdge NegativePrint");
    // A Density default of 3 appends nothing.
    EXPECT_EQ(Completed("zarnel-cms.ppd", "Collate"), "Collate InputSlot=AutoFeed ImageRotation");
    // None of the four switches is added here, but a Density default of 0 is still written out.
    EXPECT_EQ(Completed("zarnel-none.ppd", ""), " InputSlot=Auto Density=0");

    testing::internal::CaptureStderr();
    // Without a PPD the text stays as it was, and each of the six options is reported as not
    // found.
    EXPECT_EQ(Completed(nullptr, "x=1"), "x=1");
    err = testing::internal::GetCapturedStderr();
    for (const char* name : {"InputSlot", "FeedLongEdge", "TonerMode", "ImageRotation", "NegativePrint", "Density"})
        EXPECT_NE(err.find(std::string("No find ") + name + " option\n"), std::string::npos) << name;
}

// The completed text, parsed by libcups, gives the rows the PPD defaults ask
// for: bare names read as true.
TEST(PrintOptions, CompletedTextFillsTheTable)
{
    testing::internal::CaptureStderr();
    // The completed text is "Collate=True noNegativePrint InputSlot=ManualFeed FeedLongEdge
    // TonerMode Density=4".
    std::string text = Completed("zarnel-z.ppd", "Collate=True noNegativePrint");
    Table t;
    t.Apply(text.c_str(), nullptr);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(t.rows[INPUTSLOT].value, 1);
    EXPECT_EQ(t.rows[LONGEDGEFEED].value, 1);
    EXPECT_EQ(t.rows[TONERMODE].value, 1);
    // The name inside "noNegativePrint" keeps the PPD default from being added, and libcups reads
    // the word as false, so the row stays 0.
    EXPECT_EQ(t.rows[NEGATIVEPRINT].value, 0);
    EXPECT_EQ(t.rows[DENSITY].value, 4);
    EXPECT_EQ(t.rows[COLLATE].value, 1);
    EXPECT_EQ(t.rows[IMAGEROTATION].value, 0);
}

TEST(PrintOptions, CheckOptionKeyStaysWithinTheBuffer)
{
    // 8185 characters in a buffer of 8192 leave six and the terminator. Only " Input" of the first
    // addition fits, and the later ones find no room.
    std::string longText(8185, 'a');
    std::string out = Completed("zarnel-z.ppd", longText.c_str());
    EXPECT_EQ(out.size(), 8191u);
    EXPECT_EQ(out.substr(8185), " Input");
    // Ten bytes hold nine characters and the terminator, so the text is cut in the middle of the
    // word.
    EXPECT_EQ(Completed("zarnel-z.ppd", "", 10), " InputSlo");
}

// blank uses 1 for printer setting, 2 for off and 3 for on; dpi uses 1 for off and 2 for on. A
// null ppd means that the variable PPD is not set.
struct TriCase {
    const char* ppd;
    const char* text;
    int blank;
    int dpi;
};

TEST(PrintOptions, BlankSuppressAndDpi1200)
{
    // Both functions run on each text, so an option for one also shows the PPD default of the
    // other. The first fixture gives 2 and 1 by default, which is what remains beside a DPI1200 or
    // BlankSuppress option.
    const TriCase cases[] = {
        {"zarnel-c.ppd", "BlankSuppress=PrinterSetting", 1, 1},
        {"zarnel-c.ppd", "BlankSuppress=False", 2, 1},
        {"zarnel-c.ppd", "BlankSuppress=false", 2, 1},
        {"zarnel-c.ppd", "BlankSuppress=True", 3, 1},
        {"zarnel-c.ppd", "BlankSuppress", 3, 1},
        {"zarnel-c.ppd", "noBlankSuppress", 2, 1},
        {"zarnel-c.ppd", "DPI1200=False", 2, 1},
        {"zarnel-c.ppd", "DPI1200=false", 2, 1},
        {"zarnel-c.ppd", "noDPI1200", 2, 1},
        {"zarnel-c.ppd", "DPI1200", 2, 2},
        {"zarnel-c.ppd", "DPI1200=True", 2, 2},
        {"zarnel-z.ppd", "", 3, 1},    // PPD defaults: BlankSuppress True, DPI1200 False
        {"zarnel-cms.ppd", "", 1, 2},  // PrinterSetting, DPI1200 True
        {"zarnel-cms.ppd", "noDPI1200 BlankSuppress=False", 2, 1},
        {nullptr, "", 2, 1},  // no PPD: off
    };
    for (const auto& c : cases) {
        // The null name needs a substitute, since a std::string cannot be built from a null
        // pointer.
        SCOPED_TRACE(std::string(c.ppd ? c.ppd : "(none)") + " " + c.text);
        // The calls below pass no PPD, so GetSelectOption opens the one named here. The object
        // lasts for one case only.
        PpdEnv env(c.ppd);
        testing::internal::CaptureStderr();
        EXPECT_EQ(isBlankSuppress(c.text), c.blank);
        EXPECT_EQ(is1200dpiprint(c.text), c.dpi);
        testing::internal::GetCapturedStderr();
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(isBlankSuppress(nullptr), 2);
    EXPECT_EQ(is1200dpiprint(nullptr), 1);
    std::string err = testing::internal::GetCapturedStderr();
    // Each function has its own message for missing text. The exact comparison also shows that no
    // PPD option was looked up, because that would add a line.
    EXPECT_EQ(err, "-->parameter is NULL!\n-->invalid parameter!\n");
}

TEST(PrintOptions, GetSelectOption)
{
    PpdEnv env("zarnel-z.ppd");
    // The word serves as a marker: it must be replaced when the option exists and survive when the
    // lookup fails.
    char result[64] = "unchanged";
    testing::internal::CaptureStderr();
    GetSelectOption("Density", result);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "-->opt_str:Density, opt->defchoices :4.\n");
    EXPECT_STREQ(result, "4");
    // The marker has to be put back, because the successful call has left "4" in the buffer.
    strcpy(result, "unchanged");
    GetSelectOption("NoSuchOption", result);
    EXPECT_STREQ(result, "unchanged");
    // A path that cannot be opened must leave the result alone, just like an unknown option.
    setenv("PPD", "/nonexistent/x.ppd", 1);
    GetSelectOption("Density", result);
    EXPECT_STREQ(result, "unchanged");
}

// w and h go into the header, and ew and eh are the size expected there afterwards; equal pairs
// mean that the page must not change.
struct CutCase {
    unsigned w, h;
    const char* options;
    const PAPER_SIZE_INFO* table;
    unsigned ew, eh;
};

TEST(PrintOptions, IsCutThePaper)
{
    const PAPER_SIZE_INFO* z = gPaperSizeArray_ZR5200_ZRM7400_Standard;
    // The table sizes replace the page only when both sides exceed 612 x 1008. ChinaElectronic
    // fills its 15-byte field, so a name one letter longer or shorter checks that the comparison
    // neither stops at the field's end nor accepts a mere beginning.
    const CutCase cases[] = {
        {842, 1191, "PageSize=A4", gPaperSizeArray_KQ9073, 595, 842},
        {842, 1191, "", gPaperSizeArray_KQ9073, 842, 1191},
        {842, 1191, "PageSize=a4", gPaperSizeArray_KQ9073, 842, 1191},
        {612, 1191, "PageSize=A4", gPaperSizeArray_KQ9073, 612, 1191},  // not wider than Legal
        {842, 1008, "PageSize=A4", gPaperSizeArray_KQ9073, 842, 1008},  // not taller than Legal
        {900, 1200, "PageSize=ChinaElectronic", z, 397, 680},
        {900, 1200, "PageSize=ChinaElectronicX", z, 900, 1200},
        {900, 1200, "PageSize=ChinaElectroni", z, 900, 1200},
        {900, 1200, "PageSize=A4", nullptr, 900, 1200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        cups_page_header2_t header;
        // A cleared header makes the page size the only input besides the options and the table.
        memset(&header, 0, sizeof header);
        header.PageSize[0] = c.w;
        header.PageSize[1] = c.h;
        cups_option_t* options = nullptr;
        int n = cupsParseOptions(c.options, 0, &options);
        isCutThePaper(&header, c.table, n, options);
        cupsFreeOptions(n, options);
        EXPECT_EQ(header.PageSize[0], c.ew);
        EXPECT_EQ(header.PageSize[1], c.eh);
    }
}

TEST(PrintOptions, LogPageHeader)
{
    cups_page_header2_t h;
    // Fields not set below are logged as 0, which the expected text relies on for lines such as
    // Margins and MediaPosition.
    memset(&h, 0, sizeof h);
    h.Duplex = CUPS_TRUE;
    // Two different resolutions would reveal swapped numbers in the log line.
    h.HWResolution[0] = 600;
    h.HWResolution[1] = 1200;
    h.ImagingBoundingBox[2] = 595;
    h.ImagingBoundingBox[3] = 842;
    h.NumCopies = 3;
    h.PageSize[0] = 595;
    h.PageSize[1] = 842;
    // 595 points at 600 dpi are 595 / 72 * 600, about 4958 pixels, and 842 points are about 7017.
    // At 8 bits per pixel a line also takes 4958 bytes.
    h.cupsWidth = 4958;
    h.cupsHeight = 7017;
    h.cupsBitsPerColor = 8;
    h.cupsBitsPerPixel = 8;
    h.cupsBytesPerLine = 4958;
    h.cupsColorSpace = CUPS_CSPACE_SW;
    testing::internal::CaptureStderr();
    log_page_header2(&h);
    // The whole output is compared, so a change to the wording, the order or the number of lines
    // in log_page_header2 must be repeated here. The colour space appears as its numeric value 18.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "DEBUG: Duplex = 1\n"
                                                      "DEBUG: HWResolution = [ 600 1200 ]\n"
                                                      "DEBUG: ImagingBoundingBox = [ 0 0 595 842 ]\n"
                                                      "DEBUG: Margins = [ 0 0 ]\n"
                                                      "DEBUG: ManualFeed = 0\n"
                                                      "DEBUG: MediaPosition = 0\n"
                                                      "DEBUG: NumCopies = 3\n"
                                                      "DEBUG: Orientation = 0\n"
                                                      "DEBUG: PageSize = [ 595 842 ]\n"
                                                      "DEBUG: cupsWidth = 4958\n"
                                                      "DEBUG: cupsHeight = 7017\n"
                                                      "DEBUG: cupsMediaType = 0\n"
                                                      "DEBUG: cupsBitsPerColor = 8\n"
                                                      "DEBUG: cupsBitsPerPixel = 8\n"
                                                      "DEBUG: cupsBytesPerLine = 4958\n"
                                                      "DEBUG: cupsColorOrder = 0\n"
                                                      "DEBUG: cupsColorSpace = 18\n"
                                                      "DEBUG: cupsCompression = 0\n");
}

}  // namespace
