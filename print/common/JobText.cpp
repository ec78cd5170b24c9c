/*
 * Builds a filtered copy byte by byte, keeping the order of what remains.
 */
#include "JobText.h"

std::string JobText::WithoutControlBytes(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (!IsControlByte(static_cast<unsigned char>(c)))
            out += c;
    return out;
}
