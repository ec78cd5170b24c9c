/*
 * Job settings from the raster header, the option text and the PPD defaults are reduced here to
 * small integers. For the option table, checkOptionKey first completes the text with PPD defaults;
 * the caller parses it with libcups and hands the result to GetFunctionValue, which writes the
 * rows. Blank-page suppression and 1200-dpi printing bypass the table: their functions parse the
 * text themselves and fall back on GetSelectOption. isCutThePaper corrects an oversized page in
 * the header from the paper table. No state is kept between calls; the table, the text buffer and
 * the header belong to the caller, and messages go to standard error.
 */
#include "PrintOptions.h"

#include "BoundedText.h"
#include "RasterHeaderFields.h"
#include "RuntimeLibraries.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

// The position of a row is its FuncName value, so the order here must follow the enum. The names
// are the keys looked up in the job options. Density starts at 2, the other rows at 0.
const PRINT_FUNC_INFO gPrintFuncDefaults[FUNC_COUNT] = {
    {"Duplex", 0},        {"Sides", 0},       {"ManualDuplex", 0}, {"Density", 2},          {"TonerMode", 0},
    {"FeedLongEdge", 0},  {"outputorder", 0}, {"DPI1200", 0},      {"NegativePrint", 0},    {"InputSlot", 0},
    {"ImageRotation", 0}, {"Collate", 0},     {"FineMode", 0},     {"DocumentCategory", 0},
};

namespace {

// Takes both the PPD choice names and the IPP sides keywords, so one function serves the Duplex
// and the Sides row. 1 is long edge, 2 is short edge, and other text, such as None, is 0.
int DuplexValue(const char* text)
{
    if (strcasecmp(text, "DuplexNoTumble") == 0 || strcasecmp(text, "two-sided-long-edge") == 0)
        return 1;
    if (strcasecmp(text, "DuplexTumble") == 0 || strcasecmp(text, "two-sided-short-edge") == 0)
        return 2;
    return 0;
}

int InputSlotValue(const char* text)
{
    if (strcasecmp(text, "ManualFeed") == 0)
        return 1;
    if (strcasecmp(text, "AutoFeed") == 0)
        return 2;
    return 0;  // "Auto" and every other tray name
}

// Decimal number at the start of the text, 0 when there is none; values
// beyond the int range are clamped instead of overflowing.
int DecimalValue(const char* text)
{
    char* end = nullptr;
    long v = strtol(text, &end, 10);
    // strtol leaves end at the start when it finds no number, so "x" gives 0. "99999999999999" is
    // cut to 0x7fffffff by the next check.
    if (end == text)
        return 0;
    if (v > 0x7fffffffL)
        return 0x7fffffff;
    // The lowest int is written as a subtraction because 0x80000000 does not fit a 32-bit long.
    if (v < -0x7fffffffL - 1)
        return -0x7fffffff - 1;
    return static_cast<int>(v);
}

// The value the parsed option text gives an option, or null.
const char* OptionValue(const char* optionText, const char* name, cups_option_t** options, int* count)
{
    *options = nullptr;
    *count = cupsParseOptions(optionText, 0, options);
    // The returned text lies inside the options array, so the caller must finish with it before
    // calling cupsFreeOptions.
    return cupsGetOption(name, *count, *options);
}

// Adds the bare option name when the PPD default is True; libcups later parses a bare name as
// true. A False default adds nothing, since the table rows of these options already start at 0.
void AppendBoolDefault(char* parameters, size_t size, const char* argv5, ppd_file_t* ppd, const char* name)
{
    // This looks for the name anywhere in the text, so "noTonerMode" also counts as the job's own
    // choice and keeps the PPD default out.
    if (BoundedText::ContainsNoCase(argv5, name))
        return;
    ppd_option_t* opt = ppd != nullptr ? ppdFindOption(ppd, name) : nullptr;
    if (opt == nullptr) {
        fprintf(stderr, "No find %s option\n", name);
        return;
    }
    if (strcasecmp(opt->defchoice, "True") == 0) {
        char piece[64];
        snprintf(piece, sizeof piece, " %s", name);
        BoundedText::Append(parameters, size, piece);
    }
}

}  // namespace

// Works in two steps: the header sets the duplex row, then options present in the job overwrite
// their rows. Rows without an option keep their value from the call before, so a table reused for
// the next page carries its settings on.
void GetFunctionValue(PRINT_FUNC_INFO* table, int numOptions, cups_option_t* options, const cups_page_header2_t* header)
{
    if (table == nullptr)
        return;
    int duplex = 0;
    // Tumble separates the two duplex kinds: 0 is long edge and gives 1, 1 is short edge and gives
    // 2. Another value, or no header, counts as simplex.
    if (header != nullptr && RasterHeaderFields::Raw(header->Duplex) == CUPS_TRUE) {
        const uint32_t tumble = RasterHeaderFields::Raw(header->Tumble);
        if (tumble == 0)
            duplex = 1;
        else if (tumble == 1)
            duplex = 2;
    }
    // Written before the options are read, so the job's Duplex option wins: a header value of 2
    // with Duplex=None ends as 0. The log line below still reports the 2 from the header.
    table[AUTODUPLEX].value = duplex;
    fprintf(stderr, "DEBUG: ##Duplex = %d\n", duplex);

    // The loop goes over the rows and not over the options, so options without a row are ignored.
    for (int i = 0; i < FUNC_COUNT; ++i) {
        const char* text = cupsGetOption(table[i].name, numOptions, options);
        if (text == nullptr)
            continue;
        switch (i) {
        case AUTODUPLEX:
        case AUTODUPLONGEDGE:
            table[i].value = DuplexValue(text);
            break;
        case DENSITY:
            table[i].value = DecimalValue(text);
            break;
        case INPUTSLOT:
            table[i].value = InputSlotValue(text);
            break;
        case DocumentCategory:
            table[i].value = strcasecmp(text, "Scanning") == 0 ? 1 : 0;
            break;
        default:
            // A true value sets the row; any other value leaves it alone.
            if (strcasecmp(text, "true") == 0)
                table[i].value = 1;
            break;
        }
    }
}

// argv5 decides which defaults are missing, while the additions go to the end of parameters. The
// order is fixed: InputSlot, the four switches, then Density. Each addition starts with a space to
// separate it from the text before it.
void checkOptionKey(char* parameters, size_t size, const char* argv5, ppd_file_t* ppd)
{
    if (parameters == nullptr || size == 0)
        return;
    // Without job text no option counts as named, so the PPD defaults are considered for all six.
    if (argv5 == nullptr)
        argv5 = "";

    if (!BoundedText::ContainsNoCase(argv5, "InputSlot")) {
        ppd_choice_t* choice = nullptr;
        if (ppd != nullptr) {
            // ppdFindMarkedChoice sees only marked choices, so the defaults must be marked first.
            // This changes the marks in the caller's open PPD.
            ppdMarkDefaults(ppd);
            choice = ppdFindMarkedChoice(ppd, "InputSlot");
        }
        if (choice != nullptr && choice->option != nullptr) {
            // " keyword=choice", cut to 40 characters.
            std::string text = std::string(" ") + choice->option->keyword + "=" + choice->choice;
            char piece[41];
            BoundedText::Copy(piece, sizeof piece, text.c_str());
            fprintf(stderr, "DEBUG: %s\n", piece);
            BoundedText::Append(parameters, size, piece);
        } else {
            fprintf(stderr, "No find InputSlot option\n");
        }
    }
    AppendBoolDefault(parameters, size, argv5, ppd, "FeedLongEdge");
    AppendBoolDefault(parameters, size, argv5, ppd, "TonerMode");
    AppendBoolDefault(parameters, size, argv5, ppd, "ImageRotation");
    AppendBoolDefault(parameters, size, argv5, ppd, "NegativePrint");

    if (!BoundedText::ContainsNoCase(argv5, "Density")) {
        ppd_option_t* opt = ppd != nullptr ? ppdFindOption(ppd, "Density") : nullptr;
        if (opt == nullptr) {
            fprintf(stderr, "No find Density option\n");
        } else {
            // Only 0, 2 and 4 are passed on. A default of 3 adds nothing, which leaves the Density
            // row at its earlier value; a default without a number reads as 0.
            switch (DecimalValue(opt->defchoice)) {
            case 0:
                BoundedText::Append(parameters, size, " Density=0");
                break;
            case 2:
                BoundedText::Append(parameters, size, " Density=2");
                break;
            case 4:
                BoundedText::Append(parameters, size, " Density=4");
                break;
            default:
                break;
            }
        }
    }
}

// The job's own value comes first and the PPD default is used only when the job has none. Missing
// text counts as off and does not consult the PPD.
int isBlankSuppress(const char* optionText, ppd_file_t* ppd)
{
    if (optionText == nullptr) {
        fprintf(stderr, "-->parameter is NULL!\n");
        return 2;
    }
    cups_option_t* options = nullptr;
    int count = 0;
    const char* value = OptionValue(optionText, "BlankSuppress", &options, &count);
    int result;
    if (value != nullptr) {
        // In the job text a value other than PrinterSetting and False switches suppression on, so
        // a bare "BlankSuppress" gives 3. The PPD default below is stricter: there only True gives
        // 3.
        if (strcasecmp(value, "PrinterSetting") == 0)
            result = 1;
        else if (strcasecmp(value, "False") == 0)
            result = 2;
        else
            result = 3;
    } else {
        // GetSelectOption leaves def untouched when the PPD or the option is missing. It then
        // matches neither word, and the result is 2.
        char def[64] = "";
        GetSelectOption("BlankSuppress", def, ppd);
        if (strcasecmp(def, "True") == 0)
            result = 3;
        else if (strcasecmp(def, "PrinterSetting") == 0)
            result = 1;
        else
            result = 2;
    }
    // Freed only now, because value points into these options.
    cupsFreeOptions(count, options);
    return result;
}

int is1200dpiprint(const char* optionText, ppd_file_t* ppd)
{
    if (optionText == nullptr) {
        fprintf(stderr, "-->invalid parameter!\n");
        return 1;
    }
    cups_option_t* options = nullptr;
    int count = 0;
    const char* value = OptionValue(optionText, "DPI1200", &options, &count);
    int result;
    if (value != nullptr) {
        // A job value other than False means on, whereas the PPD default must be True to switch it
        // on.
        result = strcasecmp(value, "False") == 0 ? 1 : 2;
    } else {
        char def[64] = "";
        GetSelectOption("DPI1200", def, ppd);
        result = strcasecmp(def, "True") == 0 ? 2 : 1;
    }
    cupsFreeOptions(count, options);
    return result;
}

// The result buffer must hold at least 41 bytes, and the caller should fill it beforehand, because
// the early returns and a missing option leave it as it was.
void GetSelectOption(const char* name, char* result, ppd_file_t* ppd)
{
    if (name == nullptr || result == nullptr) {
        fprintf(stderr, "-->invalid parameter!\n");
        return;
    }
    // Set only when the PPD is opened here, so that a PPD passed in by the caller stays open.
    ppd_file_t* own = nullptr;
    if (ppd == nullptr) {
        const char* path = getenv("PPD");
        if (path == nullptr)
            return;
        ppd = own = OpenPpdFile(path);
        if (ppd == nullptr)
            return;
    }
    ppd_option_t* opt = ppdFindOption(ppd, name);
    if (opt != nullptr) {
        fprintf(stderr, "-->opt_str:%s, opt->defchoices :%s.\n", name, opt->defchoice);
        // 41 is the size of a PPD name field in libcups with its terminator. The copy must come
        // before ppdClose, which frees the option.
        BoundedText::Copy(result, 41, opt->defchoice);
    }
    if (own != nullptr)
        ppdClose(own);
}

void isCutThePaper(cups_page_header2_t* header, const PAPER_SIZE_INFO* table, int numOptions, cups_option_t* options)
{
    if (header == nullptr || table == nullptr)
        return;
    // Both sides must exceed Legal, 612 x 1008 points. A page of 612 x 1191 or 842 x 1008 keeps
    // its size.
    if (!(header->PageSize[0] > 612 && header->PageSize[1] > 1008))
        return;
    const char* name = cupsGetOption("PageSize", numOptions, options);
    if (name == nullptr)
        return;
    for (int i = 0; table[i].cupsPaperW != -1; ++i) {
        // The field may lack a terminator, so it is compared within its own size. The match is
        // exact and minds letter case: "a4" finds nothing, and the header then stays unchanged.
        if (BoundedText::FieldEquals(table[i].strPageSize, sizeof table[i].strPageSize, name)) {
            header->PageSize[0] = static_cast<unsigned>(table[i].cupsPaperW);
            header->PageSize[1] = static_cast<unsigned>(table[i].cupsPaperH);
            return;
        }
    }
}

// The fields are cast to int to suit %d. CUPS takes the DEBUG: prefix as the level of the message.
void log_page_header2(const cups_page_header2_t* h)
{
    if (h == nullptr)
        return;
    fprintf(stderr, "DEBUG: Duplex = %d\n", static_cast<int>(RasterHeaderFields::Raw(h->Duplex)));
    fprintf(stderr, "DEBUG: HWResolution = [ %d %d ]\n", static_cast<int>(h->HWResolution[0]),
            static_cast<int>(h->HWResolution[1]));
    fprintf(stderr, "DEBUG: ImagingBoundingBox = [ %d %d %d %d ]\n", static_cast<int>(h->ImagingBoundingBox[0]),
            static_cast<int>(h->ImagingBoundingBox[1]), static_cast<int>(h->ImagingBoundingBox[2]),
            static_cast<int>(h->ImagingBoundingBox[3]));
    fprintf(stderr, "DEBUG: Margins = [ %d %d ]\n", static_cast<int>(h->Margins[0]), static_cast<int>(h->Margins[1]));
    fprintf(stderr, "DEBUG: ManualFeed = %d\n", static_cast<int>(RasterHeaderFields::Raw(h->ManualFeed)));
    fprintf(stderr, "DEBUG: MediaPosition = %d\n", static_cast<int>(h->MediaPosition));
    fprintf(stderr, "DEBUG: NumCopies = %d\n", static_cast<int>(h->NumCopies));
    fprintf(stderr, "DEBUG: Orientation = %d\n", static_cast<int>(RasterHeaderFields::Raw(h->Orientation)));
    fprintf(stderr, "DEBUG: PageSize = [ %d %d ]\n", static_cast<int>(h->PageSize[0]),
            static_cast<int>(h->PageSize[1]));
    fprintf(stderr, "DEBUG: cupsWidth = %d\n", static_cast<int>(h->cupsWidth));
    fprintf(stderr, "DEBUG: cupsHeight = %d\n", static_cast<int>(h->cupsHeight));
    fprintf(stderr, "DEBUG: cupsMediaType = %d\n", static_cast<int>(h->cupsMediaType));
    fprintf(stderr, "DEBUG: cupsBitsPerColor = %d\n", static_cast<int>(h->cupsBitsPerColor));
    fprintf(stderr, "DEBUG: cupsBitsPerPixel = %d\n", static_cast<int>(h->cupsBitsPerPixel));
    fprintf(stderr, "DEBUG: cupsBytesPerLine = %d\n", static_cast<int>(h->cupsBytesPerLine));
    fprintf(stderr, "DEBUG: cupsColorOrder = %d\n", static_cast<int>(RasterHeaderFields::Raw(h->cupsColorOrder)));
    fprintf(stderr, "DEBUG: cupsColorSpace = %d\n", static_cast<int>(RasterHeaderFields::Raw(h->cupsColorSpace)));
    fprintf(stderr, "DEBUG: cupsCompression = %d\n", static_cast<int>(h->cupsCompression));
}
