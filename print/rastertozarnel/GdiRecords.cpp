/*
 * Builds the binary records of the page language in memory; nothing is sent from here. Each
 * builder calls Begin, which zeroes the record and writes its lead byte, length and opcode, then
 * stores its fields, then calls End, which writes the checksum into the last byte. That order is
 * required: Begin wipes earlier contents, and a field changed after End would make the checksum
 * wrong. The image checksum and coverage records take their totals from globals, while the other
 * builders work from parameters, the clock or fixed values.
 */
#include "GdiRecords.h"

#include "CalcChecksum.h"
#include "PaperTables.h"
#include "PrintClock.h"

#include <cstring>

namespace {

void Frame(unsigned char* b, size_t length, unsigned char opcode)
{
    // Reserved bytes and fields a builder skips therefore go out as 0.
    memset(b, 0, length);
    b[gdi::OFF_LEAD] = gdi::kLead;
    // Counts the whole record, checksum included, and must fit in one byte.
    b[gdi::OFF_LENGTH] = static_cast<unsigned char>(length);
    b[gdi::OFF_OPCODE] = opcode;
}

// The sum covers all bytes but the last: 0x0B, 0x04, 0x16 give 0xDB.
void Seal(unsigned char* b, size_t length)
{
    b[length - 1] = static_cast<unsigned char>(CalcChecksum(b, static_cast<int>(length - 1)));
}

template <class Record>
unsigned char* Begin(Record* r)
{
    Frame(r->bytes, Record::kLength, Record::kOpcode);
    return r->bytes;
}

template <class Record>
int End(Record* r)
{
    Seal(r->bytes, Record::kLength);
    return 1;
}

// Stores the low byte first and drops bits above 16, which PutLE32 relies on: 2024 becomes 0xE8,
// 0x07.
void PutLE16(unsigned char* p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

void PutLE32(unsigned char* p, uint32_t v)
{
    PutLE16(p, v);
    PutLE16(p + 2, v >> 16);
}

}  // namespace

// DuplexMode and saveMode already hold their bits (0x20 and 0x10) and are merged as they are,
// while the other fields count as on when nonzero. Watermark, duplex and nup together give 0x80 |
// 0x20 | 0x02 = 0xA2.
unsigned char JobParamBits(const GDI_START_DOC_PARAM* p)
{
    unsigned v = 0;
    if (p->watermarkEnable != 0)
        v |= 0x80;
    v |= p->DuplexMode;
    v |= p->saveMode;
    if (p->bookletEnable != 0)
        v |= 0x08;
    if (p->posterEnable != 0)
        v |= 0x04;
    if (p->nupEnable != 0)
        v |= 0x02;
    if (p->overlapEnable != 0)
        v |= 0x01;
    return static_cast<unsigned char>(v);
}

int GetJobSpecCmd_C(const GDI_START_DOC_PARAM* param, GDI_JOB_SPEC_C* cmd)
{
    unsigned char* b = Begin(cmd);
    // One byte only: job 300 is stored as 44. The Z record has room for all four bytes.
    b[GDI_JOB_SPEC_C::OFF_JOB_ID] = static_cast<unsigned char>(param->jobID);
    b[GDI_JOB_SPEC_C::OFF_PARAM] = JobParamBits(param);
    return End(cmd);
}

int GetJobSpecCmd_Z(const GDI_START_DOC_PARAM* param, GDI_JOB_SPEC_Z* cmd)
{
    unsigned char* b = Begin(cmd);
    b[GDI_JOB_SPEC_Z::OFF_PARAM] = JobParamBits(param);
    PutLE32(b + GDI_JOB_SPEC_Z::OFF_JOB_ID_BYTES, static_cast<uint32_t>(param->jobID));
    return End(cmd);
}

int GetPageSpecCmd(const GDI_START_PAGE_PARAM* p, GDI_PAGE_SPEC* cmd, int platform)
{
    unsigned char* b = Begin(cmd);
    b[GDI_PAGE_SPEC::OFF_PAPER_SIZE] = static_cast<unsigned char>(p->paperSize);
    b[GDI_PAGE_SPEC::OFF_MEDIA_TYPE] = static_cast<unsigned char>(p->mediaType);
    b[GDI_PAGE_SPEC::OFF_RESOLUTION_X] = static_cast<unsigned char>(p->resolutionX);
    b[GDI_PAGE_SPEC::OFF_RESOLUTION_Y] = static_cast<unsigned char>(p->resolutionY);
    b[GDI_PAGE_SPEC::OFF_TRAY] = static_cast<unsigned char>(p->tray);
    // The three values share one byte, so each must already sit in its own bits. The Z dialect
    // gets 0 here.
    b[GDI_PAGE_SPEC::OFF_COLOR_FEED_UNIT] =
        platform == PLATFORM_Z ? 0 : static_cast<unsigned char>((p->colorMode | p->feedEdge | p->marginUnit) & 0xFF);
    PutLE16(b + GDI_PAGE_SPEC::OFF_COPIES, p->copies);
    PutLE16(b + GDI_PAGE_SPEC::OFF_MARGIN_X, p->marginX);
    PutLE16(b + GDI_PAGE_SPEC::OFF_MARGIN_Y, p->marginY);
    PutLE16(b + GDI_PAGE_SPEC::OFF_PAGE_NUM, p->pageNum);
    return End(cmd);
}

int GetCustomPaperCmd(const GDI_START_PAGE_PARAM* p, GDI_CUSTOM_PAPER* cmd, int platform)
{
    unsigned char* b = Begin(cmd);
    // Paper code 255 marks a custom size in C, 0 in Z. For other papers the record is still
    // completed, with its sizes left at 0.
    bool custom = (platform == PLATFORM_C && p->paperSize == 255) || (platform == PLATFORM_Z && p->paperSize == 0);
    if (custom) {
        PutLE16(b + GDI_CUSTOM_PAPER::OFF_PHYSICAL_W, p->userPhyPgW);
        PutLE16(b + GDI_CUSTOM_PAPER::OFF_PHYSICAL_H, p->userPhyPgH);
        PutLE16(b + GDI_CUSTOM_PAPER::OFF_PRINTABLE_W, p->userPrntAreaW);
        PutLE16(b + GDI_CUSTOM_PAPER::OFF_PRINTABLE_H, p->userPrntAreaH);
    }
    return End(cmd);
}

int GetRasterImageCmd(const GDI_SEND_PAGE_PARAM* p, GDI_RASTER_IMAGE* cmd)
{
    unsigned char* b = Begin(cmd);
    b[GDI_RASTER_IMAGE::OFF_COLOR_PLANE] = p->colorPlane;
    // Merged without shifting, so callers supply values already in position.
    b[GDI_RASTER_IMAGE::OFF_DEPTH_PACKING_COMPRESSION] =
        static_cast<unsigned char>(p->colorDepth | p->dataPacking | p->compression);
    PutLE16(b + GDI_RASTER_IMAGE::OFF_WHOLE_W, p->whlImgW);
    PutLE16(b + GDI_RASTER_IMAGE::OFF_WHOLE_H, p->whlImgH);
    PutLE16(b + GDI_RASTER_IMAGE::OFF_RASTER_W, p->rasImgW);
    PutLE16(b + GDI_RASTER_IMAGE::OFF_RASTER_H, static_cast<uint32_t>(p->rasImgH & 0xFFFF));
    PutLE32(b + GDI_RASTER_IMAGE::OFF_COMPRESSED_BYTES, static_cast<uint32_t>(p->cmpImgBytes));
    return End(cmd);
}

int GetDensityCmd(const GDI_START_DOC_PARAM* param, GDI_DENSITY_PARAM* cmd)
{
    Begin(cmd)[GDI_DENSITY_PARAM::OFF_LEVEL] = param->densityLevel;
    return End(cmd);
}

int GetTonerSaveCmd(const GDI_START_DOC_PARAM* param, GDI_TONER_SAVE* cmd)
{
    Begin(cmd)[GDI_TONER_SAVE::OFF_ENABLE] = static_cast<unsigned char>(param->tonerSaveEnable);
    return End(cmd);
}

int GetFineModeCmd(const GDI_START_DOC_PARAM* param, GDI_FINEMODE* cmd)
{
    Begin(cmd)[GDI_FINEMODE::OFF_ENABLE] = param->FineMode;
    return End(cmd);
}

// A null cmd gives 0, the only failure here. With no time passed, the job clock's local date is
// used; now is declared outside the block because when still points to it below.
int GetSysTimeCmd(GDI_SYSTEM_DATE* cmd, const struct tm* when)
{
    if (cmd == nullptr)
        return 0;
    struct tm now;
    if (when == nullptr) {
        now = PrintClock::Job().LocalNow();
        when = &now;
    }
    unsigned char* b = Begin(cmd);
    PutLE16(b + GDI_SYSTEM_DATE::OFF_YEAR, static_cast<uint32_t>(when->tm_year + 1900));
    b[GDI_SYSTEM_DATE::OFF_MONTH] = static_cast<unsigned char>(when->tm_mon + 1);
    b[GDI_SYSTEM_DATE::OFF_DAY] = static_cast<unsigned char>(when->tm_mday);
    return End(cmd);
}

int GetSleepCmd(GDI_SLEEP_TIME_PARAM* cmd)
{
    Begin(cmd)[GDI_SLEEP_TIME_PARAM::OFF_SLEEP_TIME] = 1;
    return End(cmd);
}

int GetImageDataChenksumCmd(GDI_IMAGE_DATA_CHECKSUM* cmd)
{
    // gImageChecksum is read as it stands at the call and cut to its low 16 bits.
    PutLE16(Begin(cmd) + GDI_IMAGE_DATA_CHECKSUM::OFF_IMAGE_CHECKSUM, static_cast<uint32_t>(gImageChecksum & 0xFFFF));
    return End(cmd);
}

int GetCoverageCmd_C(GDI_END_PAGE_PARAM* param, GDI_COVERAGE_C* cmd)
{
    // Single precision, in this order, as the printer's counter expects.
    const float r = param->resolutionE == 1200 ? 0.25f : 1.0f;
    float d = 1.0f;
    if (param->densityE == 0 || param->densityE == 1)
        d = 0.7f;
    else if (param->densityE == 3 || param->densityE == 4)
        d = 1.2f;
    float w = 1.0f;
    if (param->paperWidthE <= 124)
        w = 2.0f;
    else if (param->paperWidthE >= 126 && param->paperWidthE <= 174)
        w = 1.5f;
    const float count = static_cast<float>(gImageCoverage);
    // With a count of 4000000 at 1200 dpi, density 3 and 210 mm paper: 4000000 * 0.25 * 1.2 / 1000
    // = 1200.
    const float value = w * ((count * r) * d) / 1000;
    // At most 2 * 1.2 * 2^64 / 1000: always within the 64-bit range.
    const uint32_t points = static_cast<uint32_t>(static_cast<int64_t>(value)) & 0xFFFF;
    PutLE16(Begin(cmd) + GDI_COVERAGE_C::OFF_PRINTED_POINTS, points);
    // The caller gets the value after it is cut to 16 bits: 70000 is reported, and stored, as
    // 4464.
    param->dotCnt = static_cast<int32_t>(points);
    return End(cmd);
}

// Splits the count in thousands into digits of 6, 6 and 4 bits, lowest first: 5000 gives 8, 14, 1,
// since 8 + 14 * 64 + 1 * 4096 = 5000. Values from 65536 wrap.
int GetCoverageCmd_Z(GDI_COVERAGE_Z* cmd)
{
    const uint64_t q = gImageCoverage / 1000;
    unsigned char* b = Begin(cmd);
    b[GDI_COVERAGE_Z::OFF_PRINTED_POINTS] = static_cast<unsigned char>(q % 64);
    b[GDI_COVERAGE_Z::OFF_PRINTED_POINTS + 1] = static_cast<unsigned char>((q / 64) % 64);
    b[GDI_COVERAGE_Z::OFF_PRINTED_POINTS + 2] = static_cast<unsigned char>((q / 4096) % 16);
    return End(cmd);
}

int GetTonerParamCmdForL8600(GDI_TONER_PARAM_L8650* cmd)
{
    unsigned char* b = Begin(cmd);
    // paramVer, densityLow, densityHigh, paperSizeMax, paperSizeMid,
    // paperSizeMin, warmUp, tonerSave, temperaLow, temperaHigh, duplex,
    // mediaSpel.
    static const unsigned char head[12] = {0, 30, 36, 38, 47, 80, 6, 32, 32, 32, 40, 44};
    // Twelve bytes fill offsets 3 to 14, so the order in head is the record's order; the next
    // block starts at 15.
    memcpy(b + 3, head, sizeof head);
    // cartridgeCnt_1..7, printSpeed_1..3, coverRate_1..4, wasteToner_1..2,
    // idle, highDpi.
    memset(b + 15, 32, 18);
    b[33] = 10;  // allowMaxCnt
    b[34] = 0;   // reserved
    return End(cmd);
}

int GetTonerParamCmdForR7400(GDI_TONER_PARAM_R7400* cmd)
{
    unsigned char* b = Begin(cmd);
    // paramVer, densityLow, densityHigh, paperSizeMax (reserved),
    // paperSizeMid, paperSizeMin, warmUp, tonerSave, temperaLow, temperaHigh,
    // duplex and mediaSpel (reserved).
    static const unsigned char head[12] = {0, 23, 38, 0, 48, 64, 32, 23, 32, 32, 0, 0};
    memcpy(b + 3, head, sizeof head);
    // cartridgeCnt_1..7, printSpeed_1..3, coverRate_1..4, wasteToner_1..2,
    // idle.
    memset(b + 15, 32, 17);
    // The block of 32s above is one byte shorter than in the L8650 record, so highDpi gets its own
    // value here.
    b[32] = 8;   // highDpi
    b[33] = 10;  // allowMaxCnt
    // 34..38 reserved zeros
    return End(cmd);
}
