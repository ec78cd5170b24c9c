// Messages of the PostScript/PDF filter. Everything goes to standard error,
// where the CUPS scheduler reads it: lines prefixed "DEBUG:", "INFO:" or
// "ERROR:" are interpreted, the rest is kept as debug history. Job texts are
// escaped before they are logged, and PIN values are masked.
#pragma once

#include <string>

class FilterLog {
public:
    // printf-style message to standard error, sent as whole lines in one
    // write (a line feed is added when the text lacks one); never pass job
    // text as the format.
    static void Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

    // Control bytes (below 0x20 and 0x7f) become "\xNN", so that a job text
    // cannot start a line of its own that the scheduler would interpret.
    static std::string Escape(const std::string& text);

    // An option text with the value of every PinNum option replaced by "****".
    static std::string MaskOptions(const std::string& optionText);

    // Masks the value when the option name is a PIN option, else returns it.
    static std::string MaskValue(const std::string& optionName, const std::string& value);
};
