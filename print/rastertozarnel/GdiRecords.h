// Records of the C and Z dialects of the page language. Every record is
// 0x0B, its total length, an opcode, little-endian fields and a checksum that
// makes all of its bytes add up to 0 modulo 256.
#pragma once

#include "GdiParams.h"
#include "RasterJobState.h"

#include <cstddef>
#include <cstdint>
#include <ctime>

namespace gdi {
// Byte 0 of every record; it counts towards the checksum like the bytes after it.
constexpr unsigned char kLead = 0x0B;
// Common offsets of every record.
constexpr size_t OFF_LEAD = 0;
// A single byte that counts the whole record, lead byte and checksum included, so no record can
// grow past 255 bytes. The longest one here has 40.
constexpr size_t OFF_LENGTH = 1;
// An opcode alone does not identify a record, because 0x11, 0x19, 0x1E and 0x1F are shared below.
// The length tells them apart: 0x19 with 5 bytes is GDI_TONER_SAVE, with 7 bytes GDI_COVERAGE_Z.
constexpr size_t OFF_OPCODE = 2;
constexpr size_t OFF_FIELDS = 3;
}  // namespace gdi

// Has room for one byte of the job ID, placed before the parameter byte; job 0x12345678 goes out
// as 0x78.
struct GDI_JOB_SPEC_C {
    static constexpr size_t kLength = 6;
    static constexpr unsigned char kOpcode = 0x11;
    static constexpr size_t OFF_JOB_ID = 3, OFF_PARAM = 4;
    unsigned char bytes[kLength];
};
// Takes all four bytes of the job ID, low byte first, behind the parameter byte, which is the
// reverse of the C order. Job 0x12345678 becomes 78 56 34 12.
struct GDI_JOB_SPEC_Z {
    static constexpr size_t kLength = 9;
    static constexpr unsigned char kOpcode = 0x11;
    static constexpr size_t OFF_PARAM = 3, OFF_JOB_ID_BYTES = 4;
    unsigned char bytes[kLength];
};
// Copies, margins and page number are 16-bit fields at odd offsets, so the record is a plain byte
// array; real uint16_t members would bring in padding and shift the layout.
struct GDI_PAGE_SPEC {
    static constexpr size_t kLength = 18;
    static constexpr unsigned char kOpcode = 0x12;
    static constexpr size_t OFF_PAPER_SIZE = 3, OFF_MEDIA_TYPE = 4, OFF_RESOLUTION_X = 5, OFF_RESOLUTION_Y = 6,
                            OFF_TRAY = 7, OFF_COLOR_FEED_UNIT = 8, OFF_COPIES = 9, OFF_MARGIN_X = 11, OFF_MARGIN_Y = 13,
                            OFF_PAGE_NUM = 15;
    unsigned char bytes[kLength];
};
// The four sizes are 16 bits each. They are zero when the page does not use the platform's custom
// paper code, but the record keeps its full length.
struct GDI_CUSTOM_PAPER {
    static constexpr size_t kLength = 12;
    static constexpr unsigned char kOpcode = 0x13;
    static constexpr size_t OFF_PHYSICAL_W = 3, OFF_PHYSICAL_H = 5, OFF_PRINTABLE_W = 7, OFF_PRINTABLE_H = 9;
    unsigned char bytes[kLength];
};
// Whole and raster sizes have 16 bits each, while the compressed byte count has four bytes. Byte 4
// merges several settings: compression 0x20 with depth 0x01 gives 0x21.
struct GDI_RASTER_IMAGE {
    static constexpr size_t kLength = 18;
    static constexpr unsigned char kOpcode = 0x0C;
    static constexpr size_t OFF_COLOR_PLANE = 3, OFF_DEPTH_PACKING_COMPRESSION = 4, OFF_WHOLE_W = 5, OFF_WHOLE_H = 7,
                            OFF_RASTER_W = 9, OFF_RASTER_H = 11, OFF_COMPRESSED_BYTES = 13;
    unsigned char bytes[kLength];
};
struct GDI_DENSITY_PARAM {
    static constexpr size_t kLength = 5;
    static constexpr unsigned char kOpcode = 0x15;
    static constexpr size_t OFF_LEVEL = 3;
    unsigned char bytes[kLength];
};
struct GDI_TONER_SAVE {
    static constexpr size_t kLength = 5;
    static constexpr unsigned char kOpcode = 0x19;
    static constexpr size_t OFF_ENABLE = 3;
    unsigned char bytes[kLength];
};
// The three fields hold 16 bits together, so the thousands of dots wrap at 65536. 1234567
// thousands leave 54919, which is 7 + 26 * 64 + 13 * 4096.
struct GDI_COVERAGE_Z {
    static constexpr size_t kLength = 7;
    static constexpr unsigned char kOpcode = 0x19;
    static constexpr size_t OFF_PRINTED_POINTS = 3;  // three bytes: 6, 6 and 4 bits of thousands of dots
    unsigned char bytes[kLength];
};
// Two bytes are left for the image checksum, so a running sum of 0x1ABCD is sent as CD AB.
struct GDI_IMAGE_DATA_CHECKSUM {
    static constexpr size_t kLength = 6;
    static constexpr unsigned char kOpcode = 0x1A;
    static constexpr size_t OFF_IMAGE_CHECKSUM = 3;
    unsigned char bytes[kLength];
};
// A short record to check the checksum rule by hand: 0B + 05 + 1D + 01 is 0x2E, so the last byte
// must be 0xD2 to reach 0x100.
struct GDI_SLEEP_TIME_PARAM {
    static constexpr size_t kLength = 5;
    static constexpr unsigned char kOpcode = 0x1D;
    static constexpr size_t OFF_SLEEP_TIME = 3;
    unsigned char bytes[kLength];
};
struct GDI_COVERAGE_C {
    static constexpr size_t kLength = 6;
    static constexpr unsigned char kOpcode = 0x1E;
    static constexpr size_t OFF_PRINTED_POINTS = 3;
    unsigned char bytes[kLength];
};
struct GDI_TONER_PARAM_L8650 {
    static constexpr size_t kLength = 36;
    static constexpr unsigned char kOpcode = 0x1E;
    unsigned char bytes[kLength];
};
struct GDI_TONER_PARAM_R7400 {
    static constexpr size_t kLength = 40;
    static constexpr unsigned char kOpcode = 0x1E;
    unsigned char bytes[kLength];
};
struct GDI_FINEMODE {
    static constexpr size_t kLength = 5;
    static constexpr unsigned char kOpcode = 0x1F;
    static constexpr size_t OFF_ENABLE = 3;
    unsigned char bytes[kLength];
};
// The year takes two bytes and is the full year, 2026 being EA 07; the month counts from 1.
struct GDI_SYSTEM_DATE {
    static constexpr size_t kLength = 8;
    static constexpr unsigned char kOpcode = 0x1F;
    static constexpr size_t OFF_YEAR = 3, OFF_MONTH = 5, OFF_DAY = 6;
    unsigned char bytes[kLength];
};

// Records consist of nothing but their byte array, so sizeof is the exact number of bytes to send.
// These checks stop an added member from changing that unnoticed.
static_assert(sizeof(GDI_JOB_SPEC_C) == 6, "record size");
static_assert(sizeof(GDI_JOB_SPEC_Z) == 9, "record size");
static_assert(sizeof(GDI_PAGE_SPEC) == 18, "record size");
static_assert(sizeof(GDI_CUSTOM_PAPER) == 12, "record size");
static_assert(sizeof(GDI_RASTER_IMAGE) == 18, "record size");
static_assert(sizeof(GDI_DENSITY_PARAM) == 5, "record size");
static_assert(sizeof(GDI_TONER_SAVE) == 5, "record size");
static_assert(sizeof(GDI_COVERAGE_Z) == 7, "record size");
static_assert(sizeof(GDI_IMAGE_DATA_CHECKSUM) == 6, "record size");
static_assert(sizeof(GDI_SLEEP_TIME_PARAM) == 5, "record size");
static_assert(sizeof(GDI_COVERAGE_C) == 6, "record size");
static_assert(sizeof(GDI_TONER_PARAM_L8650) == 36, "record size");
static_assert(sizeof(GDI_TONER_PARAM_R7400) == 40, "record size");
static_assert(sizeof(GDI_FINEMODE) == 5, "record size");
static_assert(sizeof(GDI_SYSTEM_DATE) == 8, "record size");
// Offset plus width of the last field must land on the checksum byte, here 15 + 2 = 17 in a record
// of 18. Moving or widening a field without changing kLength stops the build.
static_assert(GDI_PAGE_SPEC::OFF_PAGE_NUM + 2 == GDI_PAGE_SPEC::kLength - 1, "checksum follows the fields");
static_assert(GDI_RASTER_IMAGE::OFF_COMPRESSED_BYTES + 4 == GDI_RASTER_IMAGE::kLength - 1, "checksum follows");
static_assert(GDI_CUSTOM_PAPER::OFF_PRINTABLE_H + 2 == GDI_CUSTOM_PAPER::kLength - 1, "checksum follows");
static_assert(GDI_JOB_SPEC_Z::OFF_JOB_ID_BYTES + 4 == GDI_JOB_SPEC_Z::kLength - 1, "checksum follows");
static_assert(GDI_SYSTEM_DATE::OFF_DAY + 1 == GDI_SYSTEM_DATE::kLength - 1, "checksum follows");

// Builders: each fills every byte of its record and returns 1.
int GetJobSpecCmd_C(const GDI_START_DOC_PARAM* param, GDI_JOB_SPEC_C* cmd);
int GetJobSpecCmd_Z(const GDI_START_DOC_PARAM* param, GDI_JOB_SPEC_Z* cmd);
// The platform matters for the feed unit byte: C sends the page's feed edge there, Z sends 0.
int GetPageSpecCmd(const GDI_START_PAGE_PARAM* param, GDI_PAGE_SPEC* cmd, int platform);
int GetCustomPaperCmd(const GDI_START_PAGE_PARAM* param, GDI_CUSTOM_PAPER* cmd, int platform);
int GetRasterImageCmd(const GDI_SEND_PAGE_PARAM* param, GDI_RASTER_IMAGE* cmd);
int GetDensityCmd(const GDI_START_DOC_PARAM* param, GDI_DENSITY_PARAM* cmd);
int GetTonerSaveCmd(const GDI_START_DOC_PARAM* param, GDI_TONER_SAVE* cmd);
int GetFineModeCmd(const GDI_START_DOC_PARAM* param, GDI_FINEMODE* cmd);
// The date record of the local time of the job's clock (PrintClock::Job),
// or of the given time; 0 for a null record.
int GetSysTimeCmd(GDI_SYSTEM_DATE* cmd, const struct tm* when = nullptr);
int GetSleepCmd(GDI_SLEEP_TIME_PARAM* cmd);
// Has no parameter for the sum; it is read from gImageChecksum, which must be final before the
// call.
int GetImageDataChenksumCmd(GDI_IMAGE_DATA_CHECKSUM* cmd);
// Coverage records from gImageCoverage; the C form also writes the value
// into param->dotCnt.
int GetCoverageCmd_C(GDI_END_PAGE_PARAM* param, GDI_COVERAGE_C* cmd);
int GetCoverageCmd_Z(GDI_COVERAGE_Z* cmd);
int GetTonerParamCmdForL8600(GDI_TONER_PARAM_L8650* cmd);
int GetTonerParamCmdForR7400(GDI_TONER_PARAM_R7400* cmd);

// The job parameter byte of both job records.
unsigned char JobParamBits(const GDI_START_DOC_PARAM* param);
