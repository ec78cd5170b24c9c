/*
 * Searches a chunk for its page mark without regard to letter case and, when the job is cancelled,
 * sends the bytes before the mark and then a fixed trailer. PageMark alone decides whether there
 * is a place to cut.
 */
#include "CancelCut.h"

#include "FilterLog.h"

#include <cstring>
#include <strings.h>

const char CancelCut::kTrailer[] = "%%Trailer\nend\n%%Pages: 4\n%%BoundingBox: 0 0 595 842\n%%EOF\n\x04\x1B%-12345X\n";
static_assert(sizeof CancelCut::kTrailer - 1 == CancelCut::kTrailerLength, "trailer of the cancel cut");

namespace {

long FindNoCase(const char* data, size_t length, const char* word)
{
    size_t n = std::strlen(word);
    // Adding n to i, rather than taking it from length, keeps a chunk shorter than the word from
    // wrapping the unsigned bound.
    for (size_t i = 0; i + n <= length; ++i)
        if (strncasecmp(data + i, word, n) == 0)
            return static_cast<long>(i);
    return -1;
}

}  // namespace

long CancelCut::PageMark(const char* chunk, size_t length)
{
    if (FindNoCase(chunk, length, "%%EndSetup\n%%Page:") >= 0)
        return -1;
    return FindNoCase(chunk, length, "%%Page:");
}

int CancelCut::find_pageend(const char* chunk, size_t length, int& outLength, int cancelled, OutputBuffer& out)
{
    outLength = 0;
    long mark = PageMark(chunk, length);
    if (mark < 0)
        return 0;
    FilterLog::Printf("find page end\n");
    if (cancelled == 0)
        return 1;
    out.Write(chunk, static_cast<size_t>(mark));
    if (!out.Flush())
        FilterLog::Printf("Write data error:\n");
    out.Write(kTrailer, kTrailerLength);
    out.Flush();
    outLength = static_cast<int>(kTrailerLength);
    return 1;
}
