// Text helpers for fixed-size character buffers. Every function keeps the
// destination terminated and never writes past its size.
#pragma once

#include <cstddef>

class BoundedText {
public:
    // Copies src into dst (size bytes), cut to size - 1 characters.
    static void Copy(char* dst, size_t size, const char* src);
    // Appends src to the text in dst, cut so the whole stays within size - 1.
    static void Append(char* dst, size_t size, const char* src);
    // Puts src in front of the text in dst; the result is cut to size - 1.
    static void Prepend(char* dst, size_t size, const char* src);
    // Case-insensitive substring test (ASCII letters); false for null texts.
    static bool ContainsNoCase(const char* text, const char* word);
    // Equality of a possibly unterminated fixed field with a terminated text:
    // the field holds the characters up to its first zero byte or its end.
    static bool FieldEquals(const char* field, size_t fieldSize, const char* text);
};
