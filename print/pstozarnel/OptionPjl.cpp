/*
 * Turns the print options of a job into PJL lines for the printer. Most builders pass a table of
 * option values and lines to Choose, which takes the value from the option string in argv[5] or
 * else from the PPD default. The on/off options and the delay go their own way, as they also have
 * forms such as "noX" or need a converted time. An empty result means that no line is sent, which
 * leaves the matter to the printer. The functions keep no state of their own and build each string
 * anew.
 */
#include "OptionPjl.h"

#include "FilterLog.h"
#include "OptionReader.h"
#include "PjlLines.h"
#include "TextUtil.h"

#include <vector>

namespace {

struct Entry {
    std::string value;  // the option's value, compared whole, letter case ignored
    std::string lines;  // the PJL lines it gives (empty: no line)
};

// One option-driven builder: the options decide when they contain testKey,
// else the PPD default choice of the option does.
struct Builder {
    // Looked for anywhere in the option string, so a short name needs its "=": plain "Black" would
    // also be found in "RedAndBlackPrinting" and "RbModeBlacklevel", while "Black=" is not.
    const char* testKey;
    const char* option;
    std::vector<Entry> entries;
    std::string other;
};

// The array must reach index 5, as no argument count is passed to check it against.
bool HasOptions(char** argv)
{
    if (argv == nullptr || argv[5] == nullptr) {
        FilterLog::Printf("-->invalid parameter!\n");
        return false;
    }
    return true;
}

// The first entry equal to the value wins, and a value without an entry gives builder.other. Once
// the key is found in the options, the PPD default is not asked, even for an unknown value:
// "InputSlot=Tray9" gives PAPERSRC=AUTO whatever the PPD says.
std::string Choose(char** argv, const Builder& builder)
{
    if (!HasOptions(argv))
        return std::string();
    std::string value;
    if (ContainsNoCase(argv[5], builder.testKey))
        OptionReader::GetParsedOption(argv[5], builder.option, value);
    else
        OptionReader::GetSelectOption(builder.option, value);
    for (const Entry& entry : builder.entries)
        if (EqualsNoCase(value, entry.value))
            return entry.lines;
    return builder.other;
}

// "Level1" to "Level5" giving "<prefix>LEVEL1\n" to "<prefix>LEVEL5\n".
std::vector<Entry> Levels(const std::string& prefix)
{
    std::vector<Entry> entries;
    for (int level = 1; level <= 5; ++level)
        entries.push_back({"Level" + std::to_string(level), prefix + "LEVEL" + std::to_string(level) + "\n"});
    return entries;
}

// The colour-balance and image-adjustment form: PrinterSetting and unknown
// values give no line.
std::string LevelOrNothing(char** argv, const char* testKey, const char* option, const std::string& prefix)
{
    Builder builder{testKey, option, Levels(prefix), std::string()};
    builder.entries.push_back({"PrinterSetting", std::string()});
    return Choose(argv, builder);
}

// A switch given only through the options: 1 on ("X", "X=True"), 0 off
// ("noX", "X=False"), -1 not given. Other values count as given (on).
int OptionSwitch(const char* options, const char* name)
{
    std::string value;
    // Not given is kept apart from off, because callers treat it differently: toner mode then
    // gives no line, red-and-black printing a DISABLE line, and blank suppression goes on to the
    // PPD default.
    if (!OptionReader::GetParsedOption(options, name, value))
        return -1;
    return OptionReader::BooleanWord(value) == 0 ? 0 : 1;
}

}  // namespace

// Every path gives a TIMEPRINT line, even without options, where the other builders return an
// empty string. ENABLE is sent only when a delay was asked for and GetMinutes returned 1, so a
// time that can't be converted prints without delay.
std::string OptionPjl::GetDelayPrintPJL(char** argv)
{
    const std::string disable = "@PJL SET TIMEPRINT=DISABLE\n";
    if (!HasOptions(argv))
        return disable;
    std::string time;
    if (!PjlLines::isDelayPrint(argv[5], time)) {
        FilterLog::Printf("-->delay print isn't need!\n");
        return disable;
    }
    std::string minutes;
    if (GetMinutes(time.c_str(), minutes) != 1)
        return disable;
    return "@PJL SET TIMEPRINT=ENABLE\n@PJL SET PRINTDELAY=" + minutes + "\n";
}

std::string OptionPjl::GetBlankSuppressPJL(char** argv)
{
    if (!HasOptions(argv))
        return std::string();
    // The codes are 3 for on, 1 for the printer's own setting and 2 for off; 2 is handled by the
    // default branch.
    switch (isBlankSuppress(argv[5])) {
    case 3:
        return "@PJL SET BLANKSUPPRESS=ENABLE\n";
    case 1:
        return std::string();
    default:
        return "@PJL SET BLANKSUPPRESS=DISABLE\n";
    }
}

// Any value but Grayscale ends in colour, RGB and unknown ones alike.
std::string OptionPjl::GetColorModelPJL(char** argv)
{
    const std::string color = "@PJL SET LCOLORMODEL=CMYK\n@PJL SET RENDERMODE=COLOR\n";
    return Choose(argv, {"ColorModel=",
                         "ColorModel",
                         {{"Grayscale", "@PJL SET LCOLORMODEL=BLACK\n@PJL SET RENDERMODE=GRAYSCALE\n"}, {"RGB", color}},
                         color});
}

std::string OptionPjl::GetInputSlotPJL(char** argv)
{
    return Choose(argv, {"InputSlot=",
                         "InputSlot",
                         {{"AutoSelect", "@PJL SET PAPERSRC=AUTO\n"},
                          {"Standard", "@PJL SET PAPERSRC=STANDARD\n"},
                          {"MultiPurposeTray", "@PJL SET PAPERSRC=MULTIPLE\n"},
                          {"Tray1", "@PJL SET PAPERSRC=OPTIONAL1\n"},
                          {"Tray2", "@PJL SET PAPERSRC=OPTIONAL2\n"}},
                         "@PJL SET PAPERSRC=AUTO\n"});
}

std::string OptionPjl::GetMediaTypePJL(char** argv)
{
    Builder builder{"MediaType=", "MediaType", {}, "@PJL SET PAPERTYPE=PLAIN1\n"};
    const char* const pairs[][2] = {{"Plain1", "PLAIN1"},     {"Plain2", "PLAIN2"},     {"Thin", "TAB"},
                                    {"Recycled", "RECYCLED"}, {"Thick1", "THICK1"},     {"Thick2", "THICK2"},
                                    {"Thick3", "THICK3"},     {"Envelope", "ENVELOPE"}, {"PostCard", "POSTCARD"},
                                    {"Labels", "LABELS"}};
    for (const auto& pair : pairs)
        builder.entries.push_back({pair[0], std::string("@PJL SET PAPERTYPE=") + pair[1] + "\n"});
    return Choose(argv, builder);
}

// The PPD default is not read here: without the option the mode is switched off.
std::string OptionPjl::GetRedAndBlackPrintingPJL(char** argv)
{
    if (!HasOptions(argv))
        return std::string();
    return OptionSwitch(argv[5], "RedAndBlackPrinting") == 1 ? "@PJL SET RBMODE=ENABLE\n" : "@PJL SET RBMODE=DISABLE\n";
}

std::string OptionPjl::GetRbModeCvtThresholdPJL(char** argv)
{
    // Values are compared as text and not rounded: "50" is sent as it is, but "60" has no entry
    // and gives 127.
    Builder builder{"RbModeCvtThreshold=", "RbModeCvtThreshold", {}, "@PJL SET RBMODECVTTHRESHOLD=127\n"};
    for (const char* value : {"0", "25", "50", "75", "100", "127", "155", "180", "205", "230", "255"})
        builder.entries.push_back({value, std::string("@PJL SET RBMODECVTTHRESHOLD=") + value + "\n"});
    return Choose(argv, builder);
}

// Unlike the colour-balance builders, an unknown value here gives a line, LEVEL3, the middle of
// the five levels.
std::string OptionPjl::GetRbModeRedlevelPJL(char** argv)
{
    return Choose(argv, {"RbModeRedlevel", "RbModeRedlevel", Levels("@PJL SET RBMODEREDLEVEL="),
                         "@PJL SET RBMODEREDLEVEL=LEVEL3\n"});
}

std::string OptionPjl::GetRbModeBlacklevelPJL(char** argv)
{
    return Choose(argv, {"RbModeBlacklevel", "RbModeBlacklevel", Levels("@PJL SET RBMODEBLACKLEVEL="),
                         "@PJL SET RBMODEBLACKLEVEL=LEVEL3\n"});
}

std::string OptionPjl::GetDocumentTypePJL(char** argv)
{
    return Choose(argv, {"DocumentType",
                         "DocumentType",
                         {{"PrinterSetting", ""},
                          {"Document", "@PJL SET DOCUMENTTYPE=DOCUMENT\n"},
                          {"Photo", "@PJL SET DOCUMENTTYPE=PHOTO\n"},
                          {"Mixed", "@PJL SET DOCUMENTTYPE=MIXED\n"}},
                         ""});
}

std::string OptionPjl::GetColorCyanPJL(char** argv)
{
    return LevelOrNothing(argv, "Cyan=", "Cyan", "@PJL SET COLORBALANCECYAN=");
}

std::string OptionPjl::GetColorMagentaPJL(char** argv)
{
    return LevelOrNothing(argv, "Magenta=", "Magenta", "@PJL SET COLORBALANCEMAGENTA=");
}

std::string OptionPjl::GetColorYellowPJL(char** argv)
{
    return LevelOrNothing(argv, "Yellow=", "Yellow", "@PJL SET COLORBALANCEYELLOW=");
}

std::string OptionPjl::GetColorBlackPJL(char** argv)
{
    return LevelOrNothing(argv, "Black=", "Black", "@PJL SET COLORBALANCEBLACK=");
}

std::string OptionPjl::GetRGBSaturationsPJL(char** argv)
{
    return LevelOrNothing(argv, "Saturations", "Saturations", "@PJL SET IMAGESATURATION=");
}

std::string OptionPjl::GetRGBContrastPJL(char** argv)
{
    return LevelOrNothing(argv, "Contrast", "Contrast", "@PJL SET IMAGECONTRAST=");
}

std::string OptionPjl::GetRGBLightnessPJL(char** argv)
{
    return LevelOrNothing(argv, "Lightness", "Lightness", "@PJL SET IMAGEBRIGHTNESS=");
}

std::string OptionPjl::GetTonerModePJL(char** argv)
{
    if (!HasOptions(argv))
        return std::string();
    // The PPD default is not read, so a job that does not name TonerMode sends no line.
    switch (OptionSwitch(argv[5], "TonerMode")) {
    case 0:
        return "@PJL SET TONERSAVE=DISABLE\n";
    case 1:
        return "@PJL SET TONERSAVE=ENABLE\n";
    default:
        return std::string();
    }
}

std::string OptionPjl::GetDensityPJL(char** argv)
{
    return LevelOrNothing(argv, "Density", "Density", "@PJL SET DENSITY=");
}

// Returns 3 for on, 2 for off and 1 for the printer's setting. The options come first, the PPD
// default choice second.
int OptionPjl::isBlankSuppress(const char* options)
{
    if (options == nullptr) {
        FilterLog::Printf("-->invalid parameter!\n");
        return 2;
    }
    const int given = OptionSwitch(options, "BlankSuppress");
    if (given == 0)
        return 2;
    // OptionSwitch also reports 1 for "PrinterSetting", so the value is read again to tell it from
    // a real on.
    if (given == 1) {
        std::string value;
        OptionReader::GetParsedOption(options, "BlankSuppress", value);
        return EqualsNoCase(value, "PrinterSetting") ? 1 : 3;
    }
    std::string choice;
    OptionReader::GetSelectOption("BlankSuppress", choice);
    // The PPD choice is judged more strictly than the options: an unknown word there counts as on,
    // here as off.
    if (EqualsNoCase(choice, "True"))
        return 3;
    if (EqualsNoCase(choice, "PrinterSetting"))
        return 1;
    return 2;
}

// Returns the mode word itself, not a PJL line. Anything but NormalMode becomes FastMode, and null
// options are allowed and lead to the PPD default. "PrintMode=Draft" gives FastMode without a look
// at the PPD.
std::string OptionPjl::Getprintmode(const char* options)
{
    std::string value;
    if (options != nullptr && OptionReader::GetParsedOption(options, "PrintMode", value))
        return EqualsNoCase(value, "NormalMode") ? "NormalMode" : "FastMode";
    std::string choice;
    OptionReader::GetSelectOption("PrintMode", choice);
    return EqualsNoCase(choice, "NormalMode") ? "NormalMode" : "FastMode";
}
