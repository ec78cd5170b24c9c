/*
 * Measures first and copies second when editing text in fixed-size buffers. The functions that
 * write bound each length with strnlen, so the characters and the closing zero fit in size bytes.
 * Prepend joins the texts on the heap and leaves the cut to Copy, while the two comparisons only
 * read.
 */
#include "BoundedText.h"

#include <cctype>
#include <cstring>
#include <string>

void BoundedText::Copy(char* dst, size_t size, const char* src)
{
    if (dst == nullptr || size == 0)
        return;
    if (src == nullptr)
        src = "";
    size_t n = strnlen(src, size - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

void BoundedText::Append(char* dst, size_t size, const char* src)
{
    if (dst == nullptr || size == 0 || src == nullptr)
        return;
    // An unterminated dst counts as full: used is size - 1, nothing is added and the last byte
    // becomes the zero.
    size_t used = strnlen(dst, size - 1);
    size_t n = strnlen(src, size - 1 - used);
    memcpy(dst + used, src, n);
    dst[used + n] = '\0';
}

void BoundedText::Prepend(char* dst, size_t size, const char* src)
{
    if (dst == nullptr || size == 0 || src == nullptr)
        return;
    std::string joined(src);
    // The old text must be saved before Copy overwrites dst.
    joined.append(dst, strnlen(dst, size - 1));
    Copy(dst, size, joined.c_str());
}

bool BoundedText::ContainsNoCase(const char* text, const char* word)
{
    if (text == nullptr || word == nullptr)
        return false;
    size_t wl = strlen(word);
    if (wl == 0)
        return true;
    for (const char* p = text; *p != '\0'; ++p) {
        size_t i = 0;
        // The zero check keeps a word longer than the remaining text from reading past its end.
        while (i < wl && p[i] != '\0' &&
               tolower(static_cast<unsigned char>(p[i])) == tolower(static_cast<unsigned char>(word[i])))
            ++i;
        if (i == wl)
            return true;
    }
    return false;
}

bool BoundedText::FieldEquals(const char* field, size_t fieldSize, const char* text)
{
    if (field == nullptr || text == nullptr)
        return false;
    size_t fl = strnlen(field, fieldSize);
    return strlen(text) == fl && memcmp(field, text, fl) == 0;
}
