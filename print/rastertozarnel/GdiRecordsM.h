// Records of the M dialect of the page language: big-endian command records,
// each a 16-byte header optionally followed by 12-byte parameters, a
// parameter block or data. These records carry no checksum.
#pragma once

#include "GdiParams.h"

#include <cstddef>
#include <cstdint>

namespace gdim {
constexpr uint16_t kSignature = 0x5A5A;  // "ZZ"
constexpr uint8_t kParamType = 1;
constexpr size_t kMaxDataChunk = 65536;  // data bytes of one JBIG_DATA_CMD

enum CmdType : uint32_t {
    START_DOC_CMD = 0x00,
    END_DOC_CMD = 0x01,
    START_PAGE_CMD = 0x02,
    END_PAGE_CMD = 0x03,
    JBIG_PARAM_CMD = 0x04,
    JBIG_DATA_CMD = 0x05,
    JBIG_END_CMD = 0x06,
    MANUAL_DUPLEX_CMD = 0x0B,
    TONER_PARAM = 0x11,
};

enum ParamCmd : uint16_t {
    TOTAL_PAGE_PARAM_0 = 0x0000,
    TOTAL_PAGE_PARAM_1 = 0x0001,
    TOTAL_PAGE_PARAM_2 = 0x0002,
    PAPER_SIZE_PARAM = 0x0003,
    COPIES_PARAM = 0x0004,
    INPUT_TRAY_PARAM = 0x0005,
    MEDIA_TYPE_PARAM = 0x0006,
    CHANNEL_NUM_PARAM = 0x0007,
    H_RESOLUTION_PARAM = 0x0008,
    V_RESOLUTION_PARAM = 0x0009,
    IMG_WIDTH_PARAM = 0x000C,
    IMG_HEIGHT_PARAM = 0x000D,
    VIDEO_DEPTH_PARAM = 0x0010,
    VIDEO_WIDTH_PARAM = 0x0011,
    VIDEO_HEIGHT_PARAM = 0x0012,
    RET_PARAM = 0x0016,
    CUSTOM_WIDTH_PARAM = 0x0018,
    CUSTOM_HEIGHT_PARAM = 0x0019,
    CUSTOM_PAPER_UNIT_PARAM = 0x001A,
    DENSITY_PARAM = 0xFF00,
};

// Big-endian field writers.
void PutBE32(unsigned char* p, uint32_t v);
void PutBE16(unsigned char* p, uint16_t v);
uint32_t GetBE32(const unsigned char* p);
uint16_t GetBE16(const unsigned char* p);
}  // namespace gdim

struct GDI_JOB_SPEC_M {
    static constexpr size_t kLength = 16;
    static constexpr size_t OFF_CMD_LEN = 0, OFF_CMD_TYPE = 4, OFF_PARAM_NUMBER = 8, OFF_PARAM_NUMBER_LEN = 12,
                            OFF_SIGNATURE = 14;
    unsigned char bytes[kLength];
};

struct GDI_SET_PARAM {
    static constexpr size_t kLength = 12;
    static constexpr size_t OFF_PARAM_LEN = 0, OFF_PARAM_CMD = 4, OFF_PARAM_TYPE = 6, OFF_PARAM_RESERVE = 7,
                            OFF_VALUE = 8;
    unsigned char bytes[kLength];
};

// The T.82 image header in its standard big-endian form behind a command
// header.
struct GDI_SET_JBIG_PARAM {
    static constexpr size_t kLength = 36;
    static constexpr size_t OFF_DL = 16, OFF_D = 17, OFF_P = 18, OFF_RESERVED = 19, OFF_XD = 20, OFF_YD = 24,
                            OFF_L0 = 28, OFF_MX = 32, OFF_MY = 33, OFF_ORDER = 34, OFF_OPTION = 35;
    unsigned char bytes[kLength];
};

struct GDI_TONER_PARAM_PLATFORM_M {
    static constexpr size_t kLength = 88;
    static constexpr size_t OFF_VALUES = 16;  // 36 big-endian 16-bit values
    static constexpr size_t kValueCount = 36;
    unsigned char bytes[kLength];
};

static_assert(sizeof(GDI_JOB_SPEC_M) == 16, "record size");
static_assert(sizeof(GDI_SET_PARAM) == 12, "record size");
static_assert(sizeof(GDI_SET_JBIG_PARAM) == 36, "record size");
static_assert(sizeof(GDI_TONER_PARAM_PLATFORM_M) == 88, "record size");
static_assert(GDI_JOB_SPEC_M::OFF_SIGNATURE + 2 == GDI_JOB_SPEC_M::kLength, "header ends with the signature");
static_assert(GDI_SET_PARAM::OFF_VALUE + 4 == GDI_SET_PARAM::kLength, "parameter ends with its value");
static_assert(GDI_SET_JBIG_PARAM::OFF_DL == GDI_JOB_SPEC_M::kLength, "image header follows the command header");
static_assert(GDI_SET_JBIG_PARAM::OFF_OPTION + 1 == GDI_SET_JBIG_PARAM::kLength, "image header is 20 bytes");
static_assert(GDI_TONER_PARAM_PLATFORM_M::OFF_VALUES + 2 * GDI_TONER_PARAM_PLATFORM_M::kValueCount ==
                  GDI_TONER_PARAM_PLATFORM_M::kLength,
              "toner values fill the record");

// The fields of the image header of JBIG_PARAM_CMD (the page's T.82 BIH).
struct JbigHeaderFields {
    uint8_t dl = 0, d = 0, p = 1, reserved = 0;
    uint64_t width = 0, height = 0, l0 = 0;
    uint8_t mx = 0, my = 0, order = 0, option = 0;
};

// Builders; each fills every byte of its record and returns 1.
int SetCmdType(GDI_JOB_SPEC_M* header, uint32_t cmdLen, uint32_t cmdType, uint32_t cmdParamNumber,
               uint16_t cmdParamNumberLen, uint16_t cmdSignature);
int SetCmdParam(GDI_SET_PARAM* param, uint16_t paramCmd, uint8_t paramType, uint32_t value);
// Width, height and L0 are sent as their low 32 bits.
int SetJBIGCmdAndParam(GDI_SET_JBIG_PARAM* record, const JbigHeaderFields& bih, uint32_t cmdLen, uint32_t cmdType,
                       uint16_t cmdSignature);
int GetTonerParamCmdForPlatformM(GDI_TONER_PARAM_PLATFORM_M* record, uint32_t cmdLen, uint32_t cmdType,
                                 uint32_t cmdParamNumber, uint16_t cmdParamNumberLen, uint16_t cmdSignature);

// The parameters of START_PAGE_CMD in the order sent: 14 for standard paper,
// 17 for custom paper (paperSize 0).
constexpr size_t kMaxStartPageParams = 17;
struct StartPageParamsM {
    size_t count = 0;
    GDI_SET_PARAM params[kMaxStartPageParams];
    const char* names[kMaxStartPageParams];  // parameter names for failure texts
};
// cmsModel: models of the colour-management family always send depth 1.
void BuildStartPageParamsM(const GDI_START_PAGE_PARAM* page, bool cmsModel, StartPageParamsM* out);
