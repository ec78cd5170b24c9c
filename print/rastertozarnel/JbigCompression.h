// JBIG output of a screened page: cuts the page into the units each dialect
// expects, codes them with zarnel_compress and frames them (PLATFORM_Z: one
// 48-byte band header per 256-line band; PLATFORM_C and PLATFORM_M: the
// whole page, no header). Compressed data go to growable buffers: a unit's
// output may be larger than its raw size.
#pragma once

#include "GdiParams.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Parameter record of the page (in memory). Only width, height and L0 reach
// the encoder; the rest goes into the Z band header or the M record.
struct JBIG_BIH {
    uint8_t ParamDl = 0;
    uint8_t ParamD = 0;
    uint8_t ParamP = 0;
    uint8_t ParamReserved = 0;
    uint64_t ParamImgWidth = 0;   // pixels
    uint64_t ParamImgHeight = 0;  // lines
    uint64_t ParamL0 = 0;         // lines per stripe
    uint8_t ParamMx = 0;
    uint8_t ParamMy = 0;
    uint8_t ParamOrder = 0;
    uint8_t ParamOption = 0;
};

// The 48-byte band header of PLATFORM_Z: a T.82 BIH with little-endian
// fields, the band record and the record checksum.
struct JbigBandHeader {
    static constexpr size_t kLength = 48;
    static constexpr unsigned char kLead = 0x0B, kOpcode = 0x1A;
    static constexpr size_t OFF_LEAD = 0, OFF_LENGTH = 1, OFF_OPCODE = 2;
    static constexpr size_t OFF_DL = 3, OFF_D = 4, OFF_P = 5, OFF_RESERVED = 6;
    static constexpr size_t OFF_XD = 7, OFF_YD = 11, OFF_L0 = 15;
    static constexpr size_t OFF_MX = 19, OFF_MY = 20, OFF_ORDER = 21, OFF_OPTIONS = 22;
    static constexpr size_t OFF_COMP_SIZE = 23, OFF_COMP_SIZE_PADDED = 27;
    static constexpr size_t OFF_POS_HORZ = 31, OFF_POS_VERT = 35, OFF_PLANE = 39, OFF_BIT_SLICE = 43;
    static constexpr size_t OFF_CHECKSUM = 47;
    static constexpr uint32_t kPlane = 3;
    static constexpr uint32_t kBandLines = 256;

    unsigned char bytes[kLength];

    // Fills every field; the checksum makes the 48 bytes sum to 0 mod 256.
    void Build(const JBIG_BIH& bih, uint32_t width, uint32_t lines, uint32_t compDataSize, uint32_t posVert);
};
static_assert(JbigBandHeader::OFF_CHECKSUM + 1 == JbigBandHeader::kLength, "band header size");
static_assert(sizeof(JbigBandHeader) == JbigBandHeader::kLength, "band header layout");

// Encoder callback: appends the bytes to the JbigCollector given as context.
struct JbigCollector {
    std::vector<unsigned char>* data = nullptr;
    bool failed = false;  // set when the buffer could not grow
};
void jbig_data_out(const unsigned char* bytes, size_t count, void* collector);

// Codes width x height (L0 lines per stripe) from pKPlaneData and appends
// the stripe data to *out. 1 on success; 0 with a message on standard error
// when the data pointer is null, a size is 0 or too large, or the encoder
// fails (then *out keeps only what it held before).
int JBIGCompress(JBIG_BIH JbigBih, const unsigned char* pKPlaneData, std::vector<unsigned char>* out);

// Compresses the page sendParam.sendImgBuf (whlImgH lines of whlImgW / 8
// bytes; bih's width and height must be the same) for the dialect and
// appends the result to *outbuf. Returns the number of bytes appended (0 for
// an empty page), or -1 when the page failed (*outbuf then unchanged).
// Sets gImageChecksum after every unit coded (on Z: the last band's). On
// PLATFORM_Z, ParamImgHeight and ParamL0 of *bih end as the last band's line
// count.
long OutputJbigkitCompression(const GDI_SEND_PAGE_PARAM& sendParam, JBIG_BIH* bih, std::vector<unsigned char>* outbuf,
                              int platform);

// 8-bit sum of the unit's compressed bytes and of UEL_CMD_C.
uint64_t JbigImageChecksum(const unsigned char* data, size_t count);
