// Scan parameters for tests: the engine's tagScanParameter and the front
// end's ScanParameter have the same fields, so one builder fills either.
#pragma once

#include <cstdint>
#include <cstring>

template <class Params>
Params MakeScanParams(int scanSrc, int colorMode, int res, unsigned width, unsigned height, unsigned startX = 0,
                      unsigned startY = 0)
{
    Params p;
    memset(&p, 0, sizeof(p));
    p.scanSrc = static_cast<uint8_t>(scanSrc);
    p.colorMode = static_cast<uint8_t>(colorMode);
    p.resX = static_cast<uint16_t>(res);
    p.resY = static_cast<uint16_t>(res);
    p.startX = startX;
    p.startY = startY;
    p.Width = width;
    p.Height = height;
    p.Threshold = 128;
    return p;
}
