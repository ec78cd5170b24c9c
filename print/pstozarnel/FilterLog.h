// Messages of the PostScript/PDF filter. Everything goes to standard error,
// where the CUPS scheduler reads it: lines prefixed "DEBUG:", "INFO:" or
// "ERROR:" are interpreted, the rest is kept as debug history. Job texts are
// escaped before they are logged, and PIN values are masked.
#pragma once

#include <string>

class FilterLog {
public:
    // The prefix of error messages: "ERROR" after a line feed. The filters
    // of a CUPS chain share one standard error, and the CUPS filters before
    // this one write some lines in pieces (pdftops logs ghostscript's command
    // line a word at a time). An error text that followed such an unfinished
    // line would be read as its rest, a debug line, and the user would never
    // see why the job failed; the line feed ends the other line first (or
    // makes an empty one, which the scheduler passes over as debug history).
    static const char kErrorPrefix[];

    // printf-style message to standard error, sent as whole lines in one
    // write (a line feed is added when the text lacks one); a message that
    // starts with "ERROR:" gets the line feed of kErrorPrefix before it.
    // Never pass job text as the format.
    static void Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

    // Control bytes (below 0x20 and 0x7f) become "\xNN", so that a job text
    // cannot start a line of its own that the scheduler would interpret.
    static std::string Escape(const std::string& text);

    // An option text with the value of every PinNum option replaced by "****".
    static std::string MaskOptions(const std::string& optionText);

    // Masks the value when the option name is a PIN option, else returns it.
    static std::string MaskValue(const std::string& optionName, const std::string& value);
};
