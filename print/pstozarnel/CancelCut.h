// The cancel cut shared by all writers: a cancelled job ends before its next
// page with a short PostScript trailer and the end of the PJL job, so the
// printer finishes the pages it has and drops the rest.
#pragma once

#include "OutputBuffer.h"

#include <cstddef>

class CancelCut {
public:
    // Trailer written after the cut: PostScript end, Ctrl-D, UEL, line end.
    static const char kTrailer[];
    static constexpr size_t kTrailerLength = 69;

    // Position of the chunk's page mark (the first "%%Page:", letter case
    // ignored), or -1 when it has none; a chunk holding
    // "%%EndSetup\n%%Page:" has none.
    static long PageMark(const char* chunk, size_t length);

    // With a page mark and cancelled set: writes the chunk's bytes before
    // the mark and the trailer to out, sets outLength to 69 and returns 1.
    // With a page mark and cancelled clear: returns 1 without writing.
    // Without a page mark: returns 0.
    static int find_pageend(const char* chunk, size_t length, int& outLength, int cancelled, OutputBuffer& out);
};
