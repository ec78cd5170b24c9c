/*
 * Stand-in for the colour-management library of the raster filter, built
 * for the tests only. It reads the three records by their byte offsets (not
 * through the filter's own declarations, so that it checks their layout),
 * refuses records of the wrong version or size, and fills the bit page by a
 * plain threshold at grey 128 (1 = black). In DpiMode 3 it returns half the
 * lines, each the average of two source lines.
 *
 * The environment variable ZRL_TINTO_DUMP names a file to which each call
 * appends the decoded fields; ZRL_TINTO_RESULT makes the call return that
 * number without touching the page.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define EXPORT __attribute__((visibility("default")))

EXPORT uint64_t GetTintoVersion(void)
{
    return 0x0001000200030004ull;
}

#ifndef TINTO_VERSION_ONLY
static uint32_t le32(const unsigned char* p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
static uint16_t le16(const unsigned char* p)
{
    return (uint16_t)(p[0] | (p[1] << 8));
}
static unsigned char* ptr(const unsigned char* p)
{
    unsigned char* v;
    memcpy(&v, p, sizeof v);
    return v;
}

EXPORT int32_t Tintomain(void* srcRecord, void* settingsRecord, void* dstRecord)
{
    const unsigned char* s = srcRecord;
    const unsigned char* c = settingsRecord;
    const unsigned char* d = dstRecord;
    if (s == NULL || c == NULL || d == NULL)
        return 1;
    int32_t sVer = (int32_t)le32(s), sSize = (int32_t)le32(s + 4);
    unsigned char* grey = ptr(s + 8);
    int32_t sBytes = (int32_t)le32(s + 16);
    uint16_t inX = le16(s + 20), inY = le16(s + 22), inW = le16(s + 24), inH = le16(s + 26);
    uint32_t inLine = le32(s + 28);
    unsigned scan = s[32];
    int32_t cVer = (int32_t)le32(c), cSize = (int32_t)le32(c + 4);
    uint16_t paper = le16(c + 8);
    unsigned dpiMode = c[10], bitMode = c[11], tonerSave = c[12], density = c[13];
    int32_t dVer = (int32_t)le32(d), dSize = (int32_t)le32(d + 4);
    unsigned char* bits = ptr(d + 8);
    int32_t dBytes = (int32_t)le32(d + 16);
    uint16_t outX = le16(d + 20), outY = le16(d + 22), outW = le16(d + 24), outH = le16(d + 26);
    uint16_t outLine = le16(d + 28);
    unsigned outMode = d[30];

    const char* dump = getenv("ZRL_TINTO_DUMP");
    if (dump != NULL && dump[0] != '\0') {
        FILE* f = fopen(dump, "a");
        if (f != NULL) {
            fprintf(f,
                    "src %d %d %d %u %u %u %u %u %u\n"
                    "settings %d %d %u %u %u %u %u\n"
                    "dst %d %d %d %u %u %u %u %u %u\n",
                    sVer, sSize, sBytes, inX, inY, inW, inH, inLine, scan, cVer, cSize, paper, dpiMode, bitMode,
                    tonerSave, density, dVer, dSize, dBytes, outX, outY, outW, outH, outLine, outMode);
            fclose(f);
        }
    }
    const char* forced = getenv("ZRL_TINTO_RESULT");
    if (forced != NULL && forced[0] != '\0')
        return (int32_t)atoi(forced);

    if (sVer != 0 || sSize != 37 || cVer != 0 || cSize != 18 || dVer != 0 || dSize != 35)
        return 2;
    if (grey == NULL || bits == NULL || inW == 0 || inH == 0 || inLine < inW || outLine * 8u < inW)
        return 3;
    if ((int64_t)inLine * inH > (int64_t)sBytes)
        return 4;
    const unsigned lines = dpiMode == 3 ? inH / 2u : inH;
    if ((int64_t)outLine * lines > (int64_t)dBytes)
        return 5;
    for (unsigned y = 0; y < lines; ++y) {
        unsigned char* out = bits + (size_t)y * outLine;
        for (unsigned x = 0; x < inW; ++x) {
            unsigned g;
            if (dpiMode == 3)
                g = ((unsigned)grey[(size_t)(2 * y) * inLine + x] + grey[(size_t)(2 * y + 1) * inLine + x]) / 2;
            else
                g = grey[(size_t)y * inLine + x];
            if (g < 128)
                out[x / 8] |= (unsigned char)(0x80u >> (x % 8));
        }
    }
    return 0;
}
#endif
