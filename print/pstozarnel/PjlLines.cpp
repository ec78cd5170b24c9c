/*
 * Builds single lines or small groups of lines for a PJL job header from the filter's arguments,
 * the chosen options and the host name. The methods return complete lines ending in a newline, or
 * an empty string when a feature is not asked for, so callers can join the results. Free text such
 * as the user, title and host name passes through QuotedValue before it enters a line. The isXxx
 * methods decide whether a feature applies and hand its value to the method that writes the line.
 * Some wording also depends on secondForm_ and g_jobState.iskq6634.
 */
#include "PjlLines.h"

#include "FilterLog.h"
#include "JobState.h"
#include "JobText.h"
#include "OptionReader.h"
#include "TextUtil.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

const size_t kHostNameMax = 255;
const size_t kOwnerChars = 63;
const size_t kJobNameChars = 256;
const size_t kPinJobNameChars = 20;
// The four PIN options add at most four digits; the cap matters when the caller's string already
// holds text.
const size_t kPinMax = 31;

std::string CleanPaperName(const std::string& name)
{
    std::string out;
    // Spaces, quotes, underscores and line breaks are dropped, so the name can stand unquoted in a
    // PJL line. The cast is needed because isalnum is undefined for negative char values.
    for (char c : name)
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '*')
            out += c;
    return out;
}

}  // namespace

PjlLines::PjlLines(bool secondForm, std::string hostName) : secondForm_(secondForm), hostName_(std::move(hostName)) {}

std::string PjlLines::LocalHostName()
{
    // One byte larger than the length passed on and filled with zeros, so the name stays
    // terminated even when gethostname cuts it.
    char name[kHostNameMax + 1] = {};
    if (gethostname(name, kHostNameMax) != 0)
        return std::string();
    return name;
}

// A quote would end the value early, so it is dropped and not escaped: al"ice becomes alice.
std::string PjlLines::QuotedValue(const std::string& text)
{
    std::string out;
    for (char c : JobText::WithoutControlBytes(text))
        if (c != '"')
            out += c;
    return out;
}

// Going through a number keeps other text out of the unquoted value: "42abc" gives 42, while "abc"
// and null give 0.
std::string PjlLines::JobId(const char* text)
{
    if (text == nullptr)
        return "0";
    return std::to_string(std::atoi(text));
}

std::string PjlLines::GetJobownerPJL() const
{
    // The length is cut before quoting, so the closing quote and the newline are never lost.
    return "@PJL SET JOBOWNER=\"" + QuotedValue(Getsubtext(kOwnerChars, "zr" + hostName_)) + "\"\n";
}

std::string PjlLines::HostOwnerLine() const
{
    return "@PJL SET JOBOWNER=\"" + QuotedValue(hostName_) + "\"\n";
}

std::string PjlLines::JobIdLine(char** argv) const
{
    return "@PJL SET JOBID=" + JobId(argv[1]) + "\n";
}

std::string PjlLines::JobIdValueLine(char** argv) const
{
    return "@PJL SET JOBIDVALUE=" + JobId(argv[1]) + "\n";
}

std::string PjlLines::GetjobnamePJL(char** argv) const
{
    std::string title = argv[3] != nullptr ? argv[3] : "";
    size_t slash = title.rfind('/');
    std::string name = slash == std::string::npos ? title : title.substr(slash + 1);
    // A title that is empty or ends in a slash leaves no name, and the job id takes its place.
    if (name.empty())
        name = JobId(argv[1]);
    name = QuotedValue(Getsubtext(kJobNameChars, name));
    const bool kq6634Form = !secondForm_ && g_jobState.iskq6634 != 0;
    return (kq6634Form ? "@PJL SET JOB NAME=\"" : "@PJL SET JOBNAME=\"") + name + "\"\n";
}

namespace {

const char* const kPinOptions[] = {"PinNum1", "PinNum2", "PinNum3", "PinNum4"};

}  // namespace

// Gives the name of the first PIN option that would make ispinPrint refuse the job, or an empty
// string. Both look at the first character of a value only, so the two checks must be changed
// together.
std::string PjlLines::UnsendablePinOption(const char* options)
{
    if (options == nullptr || !OptionReader::GetSwitchOption(options, "LockedPinPrint"))
        return std::string();
    for (const char* name : kPinOptions) {
        std::string value = OptionReader::GetValueOption(options, name);
        // The PIN goes into the printer's job header: digits only.
        if (!value.empty() && !std::isdigit(static_cast<unsigned char>(value[0])))
            return name;
    }
    return std::string();
}

bool PjlLines::ispinPrint(const char* options, std::string& pin)
{
    if (options == nullptr) {
        FilterLog::Printf("-->invalid parameter!\n");
        return false;
    }
    if (!OptionReader::GetSwitchOption(options, "LockedPinPrint"))
        return false;
    // Digits are gathered apart from pin, so a refusal halfway leaves the caller's string
    // unchanged.
    std::string digits;
    for (const char* name : kPinOptions) {
        std::string value = OptionReader::GetValueOption(options, name);
        // An unset position is skipped, not filled: PinNum1=1 and PinNum3=3 alone give "13".
        if (value.empty())
            continue;
        if (!std::isdigit(static_cast<unsigned char>(value[0]))) {
            FilterLog::Printf("DEBUG: The PIN holds a character that is not a digit; no pin printing.\n");
            return false;
        }
        digits += value[0];
    }
    pin += digits;
    if (pin.size() > kPinMax)
        pin.resize(kPinMax);
    return true;
}

std::string PjlLines::GetPinPrintPJL(char** argv, int ownerFlag) const
{
    if (argv == nullptr || argv[5] == nullptr) {
        FilterLog::Printf("-->invalid parameter!\n");
        return std::string();
    }
    std::string pin;
    if (!ispinPrint(argv[5], pin)) {
        FilterLog::Printf("-->pin print isn't need!\n");
        return std::string();
    }
    std::string out = ownerFlag != 0 ? GetJobownerPJL() : std::string();
    out += "@PJL SET PINJOBNAME=\"" + QuotedValue(Getsubtext(kPinJobNameChars, argv[2] != nullptr ? argv[2] : "")) +
           "\"\n";
    // In this form the keyword is two words and the PIN stands without quotes.
    if (!secondForm_ && g_jobState.iskq6634 != 0)
        out += "@PJL SET JOB PASSWORD=" + pin + "\n";
    else
        out += "@PJL SET JOBPASSWORD=\"" + pin + "\"\n";
    return out;
}

// Unlike GetPinPrintPJL, this one puts the owner line first in every case and keeps the quoted
// JOBPASSWORD form for all models.
std::string PjlLines::PinPrintBlockPJL(char** argv) const
{
    std::string pin;
    if (argv == nullptr || argv[5] == nullptr || !ispinPrint(argv[5], pin)) {
        FilterLog::Printf("-->pin print isn't need!\n");
        return std::string();
    }
    return GetJobownerPJL() + "@PJL SET PINJOBNAME=\"" +
           QuotedValue(Getsubtext(kPinJobNameChars, argv[2] != nullptr ? argv[2] : "")) + "\"\n" +
           "@PJL SET JOBPASSWORD=\"" + pin + "\"\n";
}

bool PjlLines::isDelayPrint(const char* options, std::string& time)
{
    if (options == nullptr) {
        FilterLog::Printf("-->invalid parameter!\n");
        return false;
    }
    if (!OptionReader::GetSwitchOption(options, "TimePrint"))
        return false;
    // Appended as hours and minutes: PrintTimeH=2 and PrintTimeM=5 give "2:5", which DelayPrintPJL
    // hands to GetMinutes.
    time +=
        OptionReader::GetValueOption(options, "PrintTimeH") + ":" + OptionReader::GetValueOption(options, "PrintTimeM");
    return time.find(':') != std::string::npos;
}

std::string PjlLines::DelayPrintPJL(char** argv)
{
    std::string time;
    if (argv == nullptr || !isDelayPrint(argv[5], time)) {
        FilterLog::Printf("-->delay print isn't need!\n");
        return std::string();
    }
    std::string minutes;
    GetMinutes(time.c_str(), minutes);
    return "@PJL SET PRINTDELAY=" + minutes + "\n";
}

std::string PjlLines::GetResolutionPJL(char** argv)
{
    if (argv == nullptr || argv[5] == nullptr) {
        FilterLog::Printf("-->invalid parameter!\n");
        return std::string();
    }
    std::string options = argv[5];
    bool fine = false;
    // A resolution among the job's options outranks the one from GetSelectOption. If both 600 and
    // 1200 are present 600 wins, and an unknown value also ends at 600 with 2 bits per pixel.
    if (ContainsNoCase(options, "ZRResolution=")) {
        fine = !ContainsNoCase(options, "ZRResolution=600") && ContainsNoCase(options, "ZRResolution=1200");
    } else {
        std::string choice;
        OptionReader::GetSelectOption("ZRResolution", choice);
        fine = EqualsNoCase(choice, "1200x1200dpi");
    }
    return fine ? "@PJL SET RESOLUTION=1200\n@PJL SET BITSPERPIXEL=1\n"
                : "@PJL SET RESOLUTION=600\n@PJL SET BITSPERPIXEL=2\n";
}

bool PjlLines::isBorderlessPrint(const char* options, std::string& paper)
{
    if (options == nullptr) {
        FilterLog::Printf("-->invalid parameter!\n");
        return false;
    }
    std::string text = options;
    size_t at = FindNoCase(text, "PageSize");
    // A PageSize in the options settles the matter alone; the BorderlessPrint choice counts only
    // without one. "PageSize=A4_MAX" gives the paper "A4", the text between the equals sign and
    // the underscore.
    if (at != std::string::npos) {
        if (FindNoCase(text, "_MAX") == std::string::npos)
            return false;
        size_t eq = text.find('=', at);
        size_t underscore = text.find('_', at);
        if (eq == std::string::npos || underscore == std::string::npos || underscore < eq)
            return false;
        paper = CleanPaperName(text.substr(eq + 1, underscore - eq - 1));
        return true;
    }
    std::string choice;
    OptionReader::GetSelectOption("BorderlessPrint", choice);
    if (!EqualsNoCase(choice, "True"))
        return false;
    std::string size;
    OptionReader::GetSelectOption("PageSize", size);
    paper = CleanPaperName(size);
    return true;
}

std::string PjlLines::BorderlessPrintPJL(char** argv)
{
    std::string paper;
    if (argv == nullptr || !isBorderlessPrint(argv[5], paper)) {
        FilterLog::Printf("-->pin print isn't need!\n");
        return std::string();
    }
    // A custom name may carry its dimensions; they are dropped and the line becomes
    // PAPER=SRCustom, while A4 becomes PAPER=SRA4.
    if (ContainsNoCase(paper, "Custom"))
        paper = "Custom";
    return "@PJL SET PAPER=SR" + paper + "\n";
}
