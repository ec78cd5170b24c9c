// Small text utilities used by the option readers and the PJL builders.
#pragma once

#include <string>

// Minutes of an "H:M" time text: hours are the first piece, minutes the last
// (a text without ':' is both). Writes the decimal result into out and
// returns 1; 0 when the text is missing.
int GetMinutes(const char* timeText, std::string& out);

// The last n characters of the text in the current locale. When the text
// cannot be converted (or the result is a single byte) the last 48 bytes are
// used instead, never starting inside a UTF-8 sequence.
std::string Getsubtext(size_t n, const std::string& in);
std::wstring GetSubwstrend(size_t n, const std::wstring& in);
std::string GetSubstrend(size_t n, const std::string& in);
// Locale conversions; false when the text is not valid in the locale.
bool char_to_wchar(std::wstring& out, const std::string& in);
bool wchar_to_char(std::string& out, const std::wstring& in);

bool isbeginwith(const char* text, const char* prefix, bool ignoreCase);
bool isendwith(const char* text, const char* suffix, bool ignoreCase);

std::string strToLower(const std::string& in);

// Case-insensitive substring test (ASCII letters).
bool ContainsNoCase(const std::string& haystack, const std::string& needle);
// Position of the first case-insensitive occurrence, or npos.
size_t FindNoCase(const std::string& haystack, const std::string& needle, size_t from = 0);
bool EqualsNoCase(const std::string& a, const std::string& b);

int hex2dec(char c);
char dec2hex(int value);
// Percent-decoding in place. A '%' not followed by two hexadecimal digits
// is kept as it is.
void urldecode(std::string& text);
// Keeps letters, digits, '/' and '.'; every other byte becomes %XX.
void urlencode(std::string& text);
