/*
 * Answers questions about the job's option text, falling back on the PPD default choice in some
 * methods and not in others. The text is read in three ways: a word scan for "no"+name, the CUPS
 * option parser behind ParsedOptions, and a plain text search in GetValueOption. GetSwitchOption
 * and checkOptionKey try the negated word first, then a recognised boolean value, then the PPD.
 * The methods that take a ParsedOptions record use it as working space: they fill it through
 * ParseOptionSetting, read one value and clear it again.
 */
#include "OptionReader.h"

#include "FilterLog.h"
#include "JobState.h"
#include "PpdFile.h"
#include "TextUtil.h"

#include <cups/ppd.h>

#include <cstring>

namespace {

// Whether a word of the option text is "no"+name (with or without a value).
bool HasNegatedWord(const std::string& text, const std::string& name)
{
    std::string negated = "no" + name;
    size_t i = 0;
    while (i < text.size()) {
        size_t start = text.find_first_not_of(" \t", i);
        if (start == std::string::npos)
            break;
        size_t end = text.find_first_of(" \t", start);
        if (end == std::string::npos)
            end = text.size();
        std::string word = text.substr(start, end - start);
        // Cuts the word at "=", so "noBooklet=x" counts as "noBooklet". Without a "=" find returns
        // npos and the word stays whole.
        word = word.substr(0, word.find('='));
        if (EqualsNoCase(word, negated))
            return true;
        i = end;
    }
    return false;
}

bool PpdDefaultIsTrue(const char* name)
{
    // Stays empty when the PPD offers no default, and an empty choice compares as not true.
    std::string choice;
    OptionReader::GetSelectOption(name, choice);
    return EqualsNoCase(choice, "True");
}

// Parses the option text and tells whether the named option's value holds
// "true"; logs the outcome with the given texts.
bool ParsedOptionHoldsTrue(const char* optionText, ParsedOptions* record, const char* name, const char* yes,
                           const char* no, const char* failed)
{
    ParsedOptions local;
    // A caller without a record gets a local one, so null is allowed here although
    // ParseOptionSetting refuses it.
    ParsedOptions* options = record != nullptr ? record : &local;
    OptionReader::ParseOptionSetting(optionText, options);
    const char* value = options->Get(name);
    bool result = false;
    if (value == nullptr) {
        FilterLog::Printf("%s", failed);
    } else if (ContainsNoCase(value, "true")) {
        FilterLog::Printf("%s", yes);
        result = true;
    } else {
        FilterLog::Printf("%s", no);
    }
    // The value points into the record's own storage, so the result has to be settled before this
    // call.
    options->Clear();
    return result;
}

}  // namespace

ParsedOptions::~ParsedOptions()
{
    Clear();
}

void ParsedOptions::Parse(const char* optionText)
{
    // Frees the array of an earlier parse first. The parser below starts from a count of 0 and a
    // null array, so an array still held here would leak.
    Clear();
    int count = cupsParseOptions(optionText, 0, &options_);
    count_ = count > 0 ? static_cast<uint32_t>(count) : 0;
}

void ParsedOptions::Clear()
{
    if (options_ != nullptr)
        cupsFreeOptions(static_cast<int>(count_), options_);
    // Resetting both fields makes a second Clear harmless, which matters because the destructor
    // also calls it after methods that have already cleared the record.
    options_ = nullptr;
    count_ = 0;
}

const char* ParsedOptions::Get(const char* name) const
{
    return cupsGetOption(name, static_cast<int>(count_), options_);
}

// Returns 1 or 0 for a whole word in either letter case and -1 for anything else, so that callers
// can tell "off" from "not a boolean" and ask the PPD instead.
int OptionReader::BooleanWord(const std::string& value)
{
    for (const char* word : {"true", "on", "yes"})
        if (EqualsNoCase(value, word))
            return 1;
    for (const char* word : {"false", "off", "no"})
        if (EqualsNoCase(value, word))
            return 0;
    return -1;
}

bool OptionReader::GetSwitchOption(const char* optionText, const char* name)
{
    if (optionText == nullptr || name == nullptr) {
        FilterLog::Printf("-->invalid parameter!\n");
        return false;
    }
    // Checked before the parsed value, so with "Booklet=True noBooklet" the negation wins
    // regardless of order.
    if (HasNegatedWord(optionText, name))
        return false;
    std::string value;
    if (GetParsedOption(optionText, name, value)) {
        int word = BooleanWord(value);
        // A bare "TonerMode" is parsed by CUPS as "true" and ends here. A value such as
        // "TonerMode=maybe" gives -1 and goes on to the PPD default.
        if (word >= 0)
            return word == 1;
    }
    return PpdDefaultIsTrue(name);
}

std::string OptionReader::GetValueOption(const char* optionText, const char* name)
{
    std::string value;
    if (name == nullptr)
        return value;
    std::string text = optionText != nullptr ? optionText : "";
    size_t at = FindNoCase(text, name);
    // The PPD is asked only if the name occurs nowhere in the text. A name that occurs with no "="
    // after it gives an empty value, not the default.
    if (at == std::string::npos) {
        GetSelectOption(name, value);
        return value;
    }
    size_t eq = text.find('=', at + std::strlen(name));
    if (eq == std::string::npos)
        return value;
    size_t end = text.find_first_of(" \t", eq + 1);
    // For "ColorModel=RGB PageSize=A4" the name starts at 0, eq is 10 and end is 14, so 14 - 10 -
    // 1 = 3 characters from position 11 give "RGB". A value at the end of the text runs to its
    // last character.
    return text.substr(eq + 1, end == std::string::npos ? std::string::npos : end - eq - 1);
}

bool OptionReader::GetParsedOption(const char* optionText, const char* name, std::string& value)
{
    if (optionText == nullptr || name == nullptr)
        return false;
    ParsedOptions options;
    options.Parse(optionText);
    const char* found = options.Get(name);
    if (found == nullptr)
        return false;
    // Copied because found points into options, which is freed on return. On false the caller's
    // value is left unchanged.
    value = found;
    return true;
}

bool OptionReader::IsCollateAsked(const char* optionText)
{
    if (optionText == nullptr)
        return false;
    if (HasNegatedWord(optionText, "Collate"))
        return false;
    std::string value;
    // Once Collate is present it decides alone, and an unrecognised value counts as no. The IPP
    // attribute below is looked at only without it, and the PPD default is not consulted.
    if (GetParsedOption(optionText, "Collate", value))
        return BooleanWord(value) == 1;
    if (GetParsedOption(optionText, "multiple-document-handling", value))
        return EqualsNoCase(value, "separate-documents-collated-copies");
    return false;
}

void OptionReader::GetSelectOption(const char* optionName, std::string& out)
{
    if (optionName == nullptr) {
        FilterLog::Printf("-->invalid parameter!\n");
        return;
    }
    PpdFile ppd;
    std::string choice;
    // out keeps its old content when there is no default, so callers pass in an empty string to
    // recognise that case.
    if (!ppd.DefaultChoice(optionName, choice))
        return;
    out = choice;
    // Only the log gets the masked and escaped text; out holds the choice as the PPD gives it.
    FilterLog::Printf("-->opt_str:%s, opt->defchoices :%s.\n", optionName,
                      FilterLog::Escape(FilterLog::MaskValue(optionName, choice)).c_str());
}

void OptionReader::ParseOptionSetting(const char* optionText, ParsedOptions* record)
{
    if (optionText == nullptr || record == nullptr) {
        FilterLog::Printf("ParseOptionSetting is failed,parameter is invalid.\n");
        return;
    }
    PpdFile ppd;
    // Without a readable PPD the options are not parsed at all, even though the parsing itself
    // does not use the PPD.
    if (!ppd.IsOpen())
        return;
    record->Parse(optionText);
    FilterLog::Printf("ParseOptionSetting option num is %d.\n", static_cast<int>(record->count()));
    // The PPD is closed again right here, so marking the options on it
    // (ppdMarkDefaults/cupsMarkOptions) would change nothing that anyone
    // reads; it is left out.
}

int OptionReader::isDuplexPrint(const char* optionText, ParsedOptions* record)
{
    if (optionText == nullptr || record == nullptr) {
        FilterLog::Printf("ParseOptionSetting is failed,parameter is invalid.\n");
        return -1;
    }
    ParseOptionSetting(optionText, record);
    const char* value = record->Get("Duplex");
    // -1 means that no Duplex value was found, 0 one-sided, 1 DuplexNoTumble, 2 DuplexTumble and 3
    // any other value.
    int result = -1;
    if (value == nullptr)
        FilterLog::Printf("Get Option of Duplex info is failed!\n");
    else if (ContainsNoCase(value, "None"))
        result = 0;
    else if (ContainsNoCase(value, "DuplexNoTumble"))
        result = 1;
    else if (ContainsNoCase(value, "DuplexTumble"))
        result = 2;
    else
        result = 3;
    record->Clear();
    return result;
}

bool OptionReader::isMakeBooklet(const char* optionText, ParsedOptions* record)
{
    return ParsedOptionHoldsTrue(
        optionText, record, "Booklet", "Get Option of Booklet info is successful,status is true!\n",
        "Get Option of Booklet info is successful,status is false!\n", "Get Option of Booklet info is failed!\n");
}

bool OptionReader::isHoldPrint(const char* optionText, ParsedOptions* record)
{
    return ParsedOptionHoldsTrue(
        optionText, record, "HoldPrint", "Get Option of HoldPrint info is successful,status is true!\n",
        "Get Option of HoldPrint info is successful,status is false!\n", "Get Option of HoldPrint info is failed!\n");
}

bool OptionReader::isNeedCopyStdinData(const char* optionText, ParsedOptions* record)
{
    if (optionText == nullptr || record == nullptr) {
        FilterLog::Printf("isNeedCopyStdinData is failed\xEF\xBC\x8Cparameter is invalid.\n");
        return false;
    }
    // PDF input ends the check here, before the options are parsed, so Booklet matters only for
    // other content types.
    if (is_pdf_content_type())
        return false;
    FilterLog::Printf("The format of APP_content_type isn't pdf.\n");
    if (isMakeBooklet(optionText, record)) {
        FilterLog::Printf("The status of isNeedCopyStdinData is true,because of to need make Booklet.\n");
        return true;
    }
    FilterLog::Printf("The status of isNeedCopyStdinData is false,because of not to need make Booklet.\n");
    return false;
}

// Returns 1 or 0 for Booklet. Unlike isMakeBooklet it falls back on the PPD default, so an option
// text that does not mention Booklet can still give 1.
int OptionReader::checkOptionKey(const char* optionText)
{
    if (optionText == nullptr) {
        FilterLog::Printf("-->invalid parameter!\n");
        return 0;
    }
    if (HasNegatedWord(optionText, "Booklet"))
        return 0;
    std::string value;
    if (GetParsedOption(optionText, "Booklet", value)) {
        int word = BooleanWord(value);
        if (word >= 0)
            return word;
    }
    PpdFile ppd;
    std::string choice;
    if (!ppd.DefaultChoice("Booklet", choice)) {
        FilterLog::Printf("No find Booklet option\n");
        return 0;
    }
    return EqualsNoCase(choice, "True") ? 1 : 0;
}
