// Reading the job's options (argv[5], blank-separated name=value words) and
// the PPD default choices that stand in for options the job does not give.
//
// Three forms:
//  - switch: a boolean option. "noX" means off; "X", "X=True", "X=On" or
//    "X=Yes" means on; "X=False", "X=Off" or "X=No" means off; anything else
//    (X absent or another value) leaves the decision to the PPD default,
//    which must be "True". Letter case is ignored throughout.
//  - value: the text after the first '=' following the first occurrence of
//    X, up to the next blank; the PPD default when X does not occur.
//  - parsed: cupsParseOptions/cupsGetOption, names matched ignoring case.
#pragma once

#include <cups/cups.h>

#include <cstdint>
#include <string>

// An option array as cupsParseOptions fills it; freed with the record.
class ParsedOptions {
public:
    ParsedOptions() = default;
    ~ParsedOptions();
    ParsedOptions(const ParsedOptions&) = delete;
    ParsedOptions& operator=(const ParsedOptions&) = delete;

    void Parse(const char* optionText);
    void Clear();
    // Value of the option, or nullptr when it is not given.
    const char* Get(const char* name) const;
    uint32_t count() const { return count_; }

private:
    cups_option_t* options_ = nullptr;
    uint32_t count_ = 0;
};

class OptionReader {
public:
    static bool GetSwitchOption(const char* optionText, const char* name);
    static std::string GetValueOption(const char* optionText, const char* name);
    // False when the option is not given.
    static bool GetParsedOption(const char* optionText, const char* name, std::string& value);

    // A boolean word: 1 for True/On/Yes, 0 for False/Off/No, -1 otherwise.
    static int BooleanWord(const std::string& value);
    // Collated copies are asked: Collate on, or multiple-document-handling
    // asking for collated copies; "noCollate", "Collate=False" and the
    // uncollated handling do not ask for them.
    static bool IsCollateAsked(const char* optionText);

    // The PPD default choice of an option into out (left unchanged when the
    // PPD or the option is missing).
    static void GetSelectOption(const char* optionName, std::string& out);
    static void ParseOptionSetting(const char* optionText, ParsedOptions* record);
    // 0 None, 1 DuplexNoTumble, 2 DuplexTumble, 3 other, -1 not given.
    static int isDuplexPrint(const char* optionText, ParsedOptions* record);
    static bool isMakeBooklet(const char* optionText, ParsedOptions* record);
    static bool isNeedCopyStdinData(const char* optionText, ParsedOptions* record);
    static bool isHoldPrint(const char* optionText, ParsedOptions* record);
    static int checkOptionKey(const char* optionText);
};
