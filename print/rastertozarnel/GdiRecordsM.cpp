/*
 * Builds the big-endian command records of the M dialect in buffers the caller owns; nothing here
 * sends them or allocates memory. The byte helpers at the top do the encoding for the builders
 * below. The JBIG and toner builders first make a common 16-byte header with SetCmdType and then
 * append their own block, while BuildStartPageParamsM turns a page description into an ordered
 * list of SetCmdParam records. Lengths and counts in a header come from the caller and are not
 * checked against what follows it.
 */
#include "GdiRecordsM.h"

#include <cstring>

namespace gdim {

// Shifts give the same bytes on any host and let p be unaligned. A length of 65552 is written as
// 00 01 00 10.
void PutBE32(unsigned char* p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

void PutBE16(unsigned char* p, uint16_t v)
{
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}

uint32_t GetBE32(const unsigned char* p)
{
    // The bytes are widened to uint32_t first, since a promoted int shifted by 24 could run into
    // its sign bit.
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

uint16_t GetBE16(const unsigned char* p)
{
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

}  // namespace gdim

using namespace gdim;

// cmdLen covers the header plus whatever follows, cmdParamNumberLen just the parameters. With 14
// parameters that is 16 + 14 * 12 = 184 and 168.
int SetCmdType(GDI_JOB_SPEC_M* header, uint32_t cmdLen, uint32_t cmdType, uint32_t cmdParamNumber,
               uint16_t cmdParamNumberLen, uint16_t cmdSignature)
{
    unsigned char* b = header->bytes;
    PutBE32(b + GDI_JOB_SPEC_M::OFF_CMD_LEN, cmdLen);
    PutBE32(b + GDI_JOB_SPEC_M::OFF_CMD_TYPE, cmdType);
    PutBE32(b + GDI_JOB_SPEC_M::OFF_PARAM_NUMBER, cmdParamNumber);
    PutBE16(b + GDI_JOB_SPEC_M::OFF_PARAM_NUMBER_LEN, cmdParamNumberLen);
    PutBE16(b + GDI_JOB_SPEC_M::OFF_SIGNATURE, cmdSignature);
    return 1;
}

int SetCmdParam(GDI_SET_PARAM* param, uint16_t paramCmd, uint8_t paramType, uint32_t value)
{
    unsigned char* b = param->bytes;
    // The length counts the entire 12-byte record, including these four bytes.
    PutBE32(b + GDI_SET_PARAM::OFF_PARAM_LEN, GDI_SET_PARAM::kLength);
    PutBE16(b + GDI_SET_PARAM::OFF_PARAM_CMD, paramCmd);
    b[GDI_SET_PARAM::OFF_PARAM_TYPE] = paramType;
    b[GDI_SET_PARAM::OFF_PARAM_RESERVE] = 0;
    PutBE32(b + GDI_SET_PARAM::OFF_VALUE, value);
    return 1;
}

int SetJBIGCmdAndParam(GDI_SET_JBIG_PARAM* record, const JbigHeaderFields& bih, uint32_t cmdLen, uint32_t cmdType,
                       uint16_t cmdSignature)
{
    GDI_JOB_SPEC_M header;
    SetCmdType(&header, cmdLen, cmdType, 0, 0, cmdSignature);
    unsigned char* b = record->bytes;
    // The header ends at byte 16, exactly where OFF_DL starts, so the copy and the assignments
    // below fill the record without a gap.
    memcpy(b, header.bytes, sizeof header.bytes);
    b[GDI_SET_JBIG_PARAM::OFF_DL] = bih.dl;
    b[GDI_SET_JBIG_PARAM::OFF_D] = bih.d;
    b[GDI_SET_JBIG_PARAM::OFF_P] = bih.p;
    b[GDI_SET_JBIG_PARAM::OFF_RESERVED] = bih.reserved;
    PutBE32(b + GDI_SET_JBIG_PARAM::OFF_XD, static_cast<uint32_t>(bih.width));
    PutBE32(b + GDI_SET_JBIG_PARAM::OFF_YD, static_cast<uint32_t>(bih.height));
    PutBE32(b + GDI_SET_JBIG_PARAM::OFF_L0, static_cast<uint32_t>(bih.l0));
    b[GDI_SET_JBIG_PARAM::OFF_MX] = bih.mx;
    b[GDI_SET_JBIG_PARAM::OFF_MY] = bih.my;
    b[GDI_SET_JBIG_PARAM::OFF_ORDER] = bih.order;
    b[GDI_SET_JBIG_PARAM::OFF_OPTION] = bih.option;
    return 1;
}

int GetTonerParamCmdForPlatformM(GDI_TONER_PARAM_PLATFORM_M* record, uint32_t cmdLen, uint32_t cmdType,
                                 uint32_t cmdParamNumber, uint16_t cmdParamNumberLen, uint16_t cmdSignature)
{
    // paramVer, densityLow, densityHigh, highSpeedPageSize1/2, lowSpeedBase,
    // lowSpeedPageSize1..3, warmUp, tonerSave, temperaLow, temperaHigh,
    // duplex, cartridgeCnt_1..7, printSpeed_1..3, highSpeedCoverRate_1..5,
    // lowSpeedCoverRate_1..5, idle, dpi1200.
    static const uint16_t kValues[GDI_TONER_PARAM_PLATFORM_M::kValueCount] = {
        0,   81,  115, 110, 150, 122, 100, 150, 200, 100, 81,  100, 100, 100, 100, 100, 100, 100,
        100, 100, 100, 100, 100, 100, 120, 135, 150, 180, 200, 120, 150, 190, 350, 400, 100, 100};
    GDI_JOB_SPEC_M header;
    SetCmdType(&header, cmdLen, cmdType, cmdParamNumber, cmdParamNumberLen, cmdSignature);
    memcpy(record->bytes, header.bytes, sizeof header.bytes);
    // Each value's place is its meaning to the receiver, so entries must not be reordered. Entry
    // 32, which is 350, lands at bytes 80 and 81 as 01 5E.
    for (size_t i = 0; i < GDI_TONER_PARAM_PLATFORM_M::kValueCount; ++i)
        PutBE16(record->bytes + GDI_TONER_PARAM_PLATFORM_M::OFF_VALUES + 2 * i, kValues[i]);
    return 1;
}

// Appends the parameters in sending order. Custom paper inserts three of them right after the
// paper size, which moves the later ones back by three places.
void BuildStartPageParamsM(const GDI_START_PAGE_PARAM* page, bool cmsModel, StartPageParamsM* out)
{
    // Starting from zero allows the same output object to be used for another page.
    out->count = 0;
    // There is no bounds check: the 14 common and 3 custom calls below fill kMaxStartPageParams
    // exactly, so another parameter needs a larger constant. The names are string literals and
    // stay valid after the return.
    auto add = [out](uint16_t code, const char* name, uint32_t value) {
        SetCmdParam(&out->params[out->count], code, kParamType, value);
        out->names[out->count] = name;
        ++out->count;
    };
    const bool custom = page->paperSize == 0;
    // Just the value 1 selects two bits; any other iIs2bit gives depth 1.
    const uint32_t depth = (!cmsModel && page->iIs2bit == 1) ? 2 : 1;
    add(PAPER_SIZE_PARAM, "PAPER_SIZE_PARAM", page->paperSize);
    if (custom) {
        add(CUSTOM_PAPER_UNIT_PARAM, "CUSTOM_PAPER_UNIT_PARAM", 0);
        add(CUSTOM_WIDTH_PARAM, "CUSTOM_WIDTH_PARAM", page->userPhyPgW);
        add(CUSTOM_HEIGHT_PARAM, "CUSTOM_HEIGHT_PARAM", page->userPhyPgH);
    }
    add(COPIES_PARAM, "COPIES_PARAM", page->copies);
    add(INPUT_TRAY_PARAM, "INPUT_TRAY_PARAM", page->tray);
    add(MEDIA_TYPE_PARAM, "MEDIA_TYPE_PARAM", page->mediaType);
    add(CHANNEL_NUM_PARAM, "CHANNEL_NUM_PARAM", 1);
    add(H_RESOLUTION_PARAM, "H_RESOLUTION_PARAM", page->resolutionX);
    add(V_RESOLUTION_PARAM, "V_RESOLUTION_PARAM", page->resolutionY);
    add(RET_PARAM, "RET_PARAM", 0);
    // The image width counts bits across the line, the video width counts dots: 4736 dots at depth
    // 2 give 9472 here. The product is formed in 32 bits, so 40000 dots become 80000 without
    // wrapping.
    add(IMG_WIDTH_PARAM, "IMG_WIDTH_PARAM", uint32_t(page->userPrntAreaW) * depth);
    add(IMG_HEIGHT_PARAM, "IMG_HEIGHT_PARAM", page->userPrntAreaH);
    add(VIDEO_DEPTH_PARAM, "VIDEO_DEPTH_PARAM", depth);
    add(VIDEO_WIDTH_PARAM, "VIDEO_WIDTH_PARAM", page->userPrntAreaW);
    add(VIDEO_HEIGHT_PARAM, "VIDEO_HEIGHT_PARAM", page->userPrntAreaH);
    add(DENSITY_PARAM, "DENSITY_PARAM", page->densityLevel);
}
