/*
 * Small string helpers for time text, suffixes, case-blind comparison and URL escapes. Wide
 * conversions follow the process's current locale, whereas lower-casing and the case-blind search
 * change ASCII letters alone. The functions share no state of their own; they build on each other,
 * as when the suffix function goes through the wide conversions and falls back to plain bytes.
 */
#include "TextUtil.h"

#include "FilterLog.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <strings.h>

namespace {

const size_t kFallbackBytes = 48;

char LowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

// Turns "02:15" into "135": the part before the first colon times 60, plus the part after the
// last. A part without leading digits counts as 0. Returns 1, or 0 with out untouched for null.
int GetMinutes(const char* timeText, std::string& out)
{
    if (timeText == nullptr) {
        FilterLog::Printf("-->invalid parameter!\n");
        return 0;
    }
    std::string text(timeText);
    size_t first = text.find(':');
    size_t last = text.rfind(':');
    std::string hours = text.substr(0, first).substr(0, 15);
    std::string minutes = (last == std::string::npos ? text : text.substr(last + 1)).substr(0, 15);
    long value = std::strtol(hours.c_str(), nullptr, 10) * 60 + std::strtol(minutes.c_str(), nullptr, 10);
    out = std::to_string(value);
    return 1;
}

bool char_to_wchar(std::wstring& out, const std::string& in)
{
    out.clear();
    if (in.empty())
        return true;
    // The first call only measures. The buffer then gets one extra place for the terminator, which
    // the last resize drops again. A sequence that is invalid in the current locale gives false
    // and an empty out.
    size_t count = std::mbstowcs(nullptr, in.c_str(), 0);
    if (count == static_cast<size_t>(-1))
        return false;
    out.resize(count + 1);
    std::mbstowcs(&out[0], in.c_str(), count + 1);
    out.resize(count);
    return true;
}

bool wchar_to_char(std::string& out, const std::wstring& in)
{
    out.clear();
    if (in.empty())
        return true;
    size_t count = std::wcstombs(nullptr, in.c_str(), 0);
    if (count == static_cast<size_t>(-1))
        return false;
    out.resize(count + 1);
    std::wcstombs(&out[0], in.c_str(), count + 1);
    out.resize(count);
    return true;
}

std::wstring GetSubwstrend(size_t n, const std::wstring& in)
{
    return in.size() <= n ? in : in.substr(in.size() - n);
}

std::string GetSubstrend(size_t n, const std::string& in)
{
    return in.size() <= n ? in : in.substr(in.size() - n);
}

// Returns the last n characters, counted as wide characters so that none is split. When the
// conversion fails or leaves fewer than two bytes, the last 48 bytes are taken instead.
std::string Getsubtext(size_t n, const std::string& in)
{
    std::wstring wide;
    std::string out;
    if (char_to_wchar(wide, in))
        wchar_to_char(out, GetSubwstrend(n, wide));
    if (out.size() < 2) {
        out = GetSubstrend(kFallbackBytes, in);
        // A byte cut must not leave half a UTF-8 character at the start.
        size_t skip = 0;
        // Bytes of the form 10xxxxxx continue a UTF-8 character, and there are at most three per
        // character. If the cut falls after the first byte of E2 82 AC, the leading 82 AC is
        // dropped. Text that was not cut is left alone.
        while (skip < 3 && skip < out.size() && out.size() < in.size() &&
               (static_cast<unsigned char>(out[skip]) & 0xC0) == 0x80)
            ++skip;
        out.erase(0, skip);
    }
    return out;
}

// Null or empty arguments give false, so an empty prefix matches nothing.
bool isbeginwith(const char* text, const char* prefix, bool ignoreCase)
{
    if (text == nullptr || prefix == nullptr || *text == '\0' || *prefix == '\0')
        return false;
    size_t lt = std::strlen(text), lp = std::strlen(prefix);
    if (lt < lp)
        return false;
    return ignoreCase ? strncasecmp(text, prefix, lp) == 0 : std::strncmp(text, prefix, lp) == 0;
}

bool isendwith(const char* text, const char* suffix, bool ignoreCase)
{
    if (text == nullptr || suffix == nullptr || *text == '\0' || *suffix == '\0')
        return false;
    size_t lt = std::strlen(text), ls = std::strlen(suffix);
    if (lt < ls)
        return false;
    // The length check above keeps this pointer inside the text.
    const char* tail = text + (lt - ls);
    return ignoreCase ? strcasecmp(tail, suffix) == 0 : std::strcmp(tail, suffix) == 0;
}

std::string strToLower(const std::string& in)
{
    std::string out(in);
    std::transform(out.begin(), out.end(), out.begin(), LowerAscii);
    return out;
}

// Returns the position in the whole haystack: "abc" in "AbcABC" from 1 gives 3. A start beyond the
// end is clamped, so it finds nothing; an empty needle matches at from itself while that lies
// within the text.
size_t FindNoCase(const std::string& haystack, const std::string& needle, size_t from)
{
    if (needle.empty())
        return from <= haystack.size() ? from : std::string::npos;
    auto it = std::search(haystack.begin() + std::min(from, haystack.size()), haystack.end(), needle.begin(),
                          needle.end(), [](char a, char b) { return LowerAscii(a) == LowerAscii(b); });
    return it == haystack.end() ? std::string::npos : static_cast<size_t>(it - haystack.begin());
}

bool ContainsNoCase(const std::string& haystack, const std::string& needle)
{
    return FindNoCase(haystack, needle) != std::string::npos;
}

bool EqualsNoCase(const std::string& a, const std::string& b)
{
    // Equal sizes are required first; otherwise "ab" would equal "ABC" over the compared length.
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

int hex2dec(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Gives upper-case digits, and the char value of 255 for anything outside 0 to 15.
char dec2hex(int value)
{
    if (value >= 0 && value <= 9)
        return static_cast<char>('0' + value);
    if (value >= 10 && value <= 15)
        return static_cast<char>('A' + value - 10);
    return static_cast<char>(255);
}

void urldecode(std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Both digits must exist and be valid, or the percent sign is copied as it is: "%41%zz"
        // becomes "A%zz". Output goes to a separate string, so a decoded percent sign is not
        // decoded again and "%2541" ends as "%41".
        if (text[i] == '%' && i + 2 < text.size() && hex2dec(text[i + 1]) >= 0 && hex2dec(text[i + 2]) >= 0) {
            out += static_cast<char>(hex2dec(text[i + 1]) * 16 + hex2dec(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    text.swap(out);
}

void urlencode(std::string& text)
{
    std::string out;
    out.reserve(text.size() * 3);
    // The unsigned type keeps c >> 4 within 0 to 15 for bytes above 7F. A space becomes "%20" and
    // a percent sign "%25", so urldecode restores the input.
    for (unsigned char c : text) {
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '/' || c == '.') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += dec2hex(c >> 4);
            out += dec2hex(c & 0x0f);
        }
    }
    text.swap(out);
}
