/*
 * Prepares filter messages for standard error: Printf hands the text to StderrLine, while Escape
 * and the two mask functions return cleaned copies that callers pass in as arguments.
 */
#include "FilterLog.h"

#include "StderrLine.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

bool IsPinOptionName(const std::string& name)
{
    return name.size() >= 6 && strncasecmp(name.c_str(), "PinNum", 6) == 0;
}

}  // namespace

const char FilterLog::kErrorPrefix[] = "\nERROR";

void FilterLog::Printf(const char* format, ...)
{
    // An error message starts with a line feed of its own, sent in the same
    // write (see kErrorPrefix).
    std::string error;
    if (std::strncmp(format, "ERROR:", 6) == 0) {
        // The local string has to live until VPrintf returns, because format then points into it.
        error = std::string("\n") + format;
        format = error.c_str();
    }
    va_list args;
    va_start(args, format);
    StderrLine::VPrintf(format, args);
    va_end(args);
}

std::string FilterLog::Escape(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    // Taken as unsigned, bytes from 0x80 up are not below 0x20, so UTF-8 text passes unchanged.
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) {
            char hex[5];
            snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string FilterLog::MaskOptions(const std::string& optionText)
{
    std::string out;
    size_t i = 0;
    while (i < optionText.size()) {
        if (optionText[i] == ' ' || optionText[i] == '\t') {
            out += optionText[i++];
            continue;
        }
        size_t end = optionText.find_first_of(" \t", i);
        if (end == std::string::npos)
            end = optionText.size();
        std::string word = optionText.substr(i, end - i);
        // "PinNum1=7" becomes "PinNum1=****"; a word without '=' has no value to hide and stays.
        // Blanks are copied one by one, so the spacing survives.
        size_t eq = word.find('=');
        if (eq != std::string::npos && IsPinOptionName(word.substr(0, eq)))
            word = word.substr(0, eq + 1) + "****";
        out += word;
        i = end;
    }
    return out;
}

std::string FilterLog::MaskValue(const std::string& optionName, const std::string& value)
{
    // An empty value stays empty, which shows in the log that no digit was given.
    return IsPinOptionName(optionName) && !value.empty() ? std::string("****") : value;
}
