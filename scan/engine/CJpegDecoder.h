// Decodes a JPEG file with libjpeg into packed lines from top to bottom:
// one byte per pixel for grey, R, G, B for colour. The caller names the
// colour layout the job needs and the largest image it accepts; the header
// is checked against both before any pixel memory is allocated. Large pages
// are decoded in bands on several threads (see SetBandMinimum); the lines
// come out as one thread gives them.
#pragma once

#include "ScanImageBuffer.h"

#include <cstdint>
#include <cstdio>
#include <functional>

class CJpegDecoder {
public:
    enum Status {
        Ok = 0,
        OpenFailed,  // the file cannot be opened
        Corrupt,     // libjpeg signalled an error (bad or unsupported data)
        Mismatch,    // size or components do not fit the job
        NoMemory,    // the image buffer cannot be allocated
    };

    // Opens a file for reading without following a link and without
    // blocking; only a regular file is accepted. nullptr otherwise.
    static FILE* OpenRegular(const char* path);

    // Reads only the header and checks it as DecodeFile does: Ok,
    // OpenFailed, Corrupt or Mismatch.
    static Status CheckHeader(const char* path, int components, uint64_t maxBytes);

    // components: 1 (grey) or 3 (RGB). maxBytes: the largest decoded image
    // accepted. The image (width x height x components bytes) is decoded
    // into out, whose memory is reused when it is large enough. Returns the
    // image, or nullptr with status set.
    static unsigned char* DecodeFile(const char* path, int components, uint64_t maxBytes, ScanImageBuffer& out,
                                     int& width, int& height, int& outComponents, Status& status);

    // Takes a decoded image strip by strip, so that a page that needs no
    // further work goes on from a small buffer that stays in the cache.
    struct LineSink {
        // The image's size once the header has been read and checked;
        // false declines the image before any line is decoded.
        std::function<bool(int width, int height, int components)> begin;
        // The next count lines, packed, from top to bottom, at the start of
        // the strip buffer; false stops the decoding (the sink knows why).
        // The sink may take the strip buffer's memory and leave another
        // buffer in its place (the next strip is decoded into that one).
        std::function<bool(const unsigned char* lines, int count)> lines;
    };
    // Decodes as DecodeFile does, in strips of about stripBytes held in
    // strip (its memory is reused), and hands them to sink. Ok also when the
    // sink stopped the decoding; Mismatch when it declined the image.
    static Status DecodeFileToSink(const char* path, int components, uint64_t maxBytes, const LineSink& sink,
                                   ScanImageBuffer& strip, uint64_t stripBytes);

    // Images of at least bytes decoded bytes are decoded in bands on
    // several threads (when the process may use more than two cores and the
    // image is a single-scan one); the rows come out as a decoding on one
    // thread gives them. For tests, which use small images; returns the
    // minimum that was set before.
    static uint64_t SetBandMinimum(uint64_t bytes);
    // The threads (1 to 3) that decode an image in bands, whatever the
    // cores; 0 (the default) lets the cores decide. For tests; returns the
    // number set before.
    static unsigned SetBandThreads(unsigned threads);
};
