/*
 * Turns a print job into the ordered sends of one of three dialects: document start, then start,
 * image and end of each page, then document end. Each step fills records in local structs and
 * passes them to Send, which hands the bytes to SendDataToFile. The sends are chained with
 * short-circuit operators, so the first failure ends the step; the helper that failed has already
 * noted its line and callers just pass the 0 on. The stream also depends on the globals gPPDFile
 * and BlankSuppressflag, which must be set before the job starts.
 */
#include "PrntSequence.h"

#include "BoundedText.h"
#include "GdiCommands.h"
#include "GdiRecords.h"
#include "GdiRecordsM.h"
#include "OutputStream.h"
#include "PageCompression.h"
#include "PaperTables.h"
#include "PrinterModels.h"
#include "PrntLastError.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Passed on to SendDataToFile as cacheFlag. The choice belongs to the single send and not to the
// dialect: StartDocZ mixes both.
constexpr int kCache = 1;
constexpr int kDevice = 0;

// Puts a failure line in front of prntLastError; the combined text is kept
// within a 256-character work buffer (older text is cut).
void Fail(const char* line)
{
    char work[256];
    // The older text has to be in the buffer first, because Prepend puts the new line in front of
    // what is there.
    BoundedText::Copy(work, sizeof work, prntLastError);
    BoundedText::Prepend(work, sizeof work, line);
    PrntLastErrorSet(work);
}

// The usual failure line of a send: "<function>() :: send <item> Fail 0 ==  \n".
void FailSend(const char* function, const char* item)
{
    char line[256];
    snprintf(line, sizeof line, "%s() :: send %s Fail 0 ==  \n", function, item);
    Fail(line);
}

// Success is exactly 1 from SendDataToFile; any other result counts as a failure and is noted
// here, so callers must not add a second line.
bool Send(const void* data, size_t count, int cacheFlag, const char* function, const char* item)
{
    if (SendDataToFile(data, count, cacheFlag) == 1)
        return true;
    FailSend(function, item);
    return false;
}

// Record must have a bytes member that is a true array, since sizeof gives the length to send;
// with a pointer just the pointer's size would go out.
template <class Record>
bool SendRecord(const Record& r, int cacheFlag, const char* function, const char* item)
{
    return Send(r.bytes, sizeof r.bytes, cacheFlag, function, item);
}

// The 00 00 separator; Insert00 puts its own line in front of the text.
bool Sep()
{
    // A true result does not prove that bytes were written: for the colour-management models the
    // tests expect successful jobs with no separators at all.
    return Insert00() == 1;
}

// Compares the whole name, case included, so the " Series" ending is part of what callers must
// pass.
bool ModelIs(const char* name)
{
    return strcmp(gPPDFile, name) == 0;
}

// cmdLen is the length of the whole command: the header itself plus the parameters or data that
// follow it. The fifth argument of SetCmdType covers parameters alone, so a data record, with
// paramNumber 0, shows its payload in cmdLen only.
bool SendHeaderM(uint32_t cmdLen, uint32_t cmdType, uint32_t paramNumber, int cacheFlag, const char* function,
                 const char* item)
{
    GDI_JOB_SPEC_M header;
    SetCmdType(&header, cmdLen, cmdType, paramNumber, static_cast<uint16_t>(paramNumber * GDI_SET_PARAM::kLength),
               gdim::kSignature);
    return SendRecord(header, cacheFlag, function, item);
}

int StartDocC(GDI_START_DOC_PARAM* p)
{
    const char* f = "Prnt_StartDoc";
    if (!Send(UEL_CMD_C, sizeof UEL_CMD_C, kCache, f, "UEL_CMD_C") ||
        !Send(abortCmd, sizeof abortCmd, kCache, f, "abortCmd") ||
        !Send(endOfJobCmd, sizeof endOfJobCmd, kCache, f, "endOfJobCmd") ||
        !Send(fwVer, sizeof fwVer, kCache, f, "fw Version"))
        return 0;
    // The first separator comes after the firmware version, and none stands between the two PJL
    // sends.
    if (!Sep() || !Send(PJLheader, sizeof PJLheader, kCache, f, "PJLheader") ||
        !Send(pjlCmd, sizeof pjlCmd, kCache, f, "pjlCmd"))
        return 0;
    GDI_JOB_SPEC_C job;
    GDI_TONER_SAVE toner;
    GDI_DENSITY_PARAM density;
    GDI_SYSTEM_DATE date;
    GetJobSpecCmd_C(p, &job);
    GetTonerSaveCmd(p, &toner);
    GetDensityCmd(p, &density);
    GetSysTimeCmd(&date);
    // Density and date follow each other without a separator; the expected sequence in the tests
    // has the same gap, so do not even it out.
    if (!Sep() || !SendRecord(job, kCache, f, "cmdJobSpec") || !Sep() ||
        !SendRecord(toner, kCache, f, "cmdTonerSave") || !Sep() || !SendRecord(density, kCache, f, "cmdDensity") ||
        !SendRecord(date, kCache, f, "cmdSysTime"))
        return 0;
    return 1;
}

int StartDocZ(GDI_START_DOC_PARAM* p)
{
    const char* f = "Prnt_StartDoc";
    if (!Send(PJLheader, sizeof PJLheader, kDevice, f, "PJLheader"))
        return 0;
    // One model gets an extra PJL line, which has to stand before pjlCmd like the other PJL lines.
    if (ModelIs("Zarnel L8600 Series") && !Send(pjlVersion, sizeof pjlVersion, kDevice, f, "pjlVersion"))
        return 0;
    char when[kSendTimeSize];
    GetSendTimePJL(when);
    // The time has a fixed length and is sent by constant, whereas the host name below varies and
    // is measured with strlen.
    if (!Send(pjlPreSendTime, sizeof pjlPreSendTime, kDevice, f, "pjlSendTime") ||
        !Send(when, kSendTimeLength, kDevice, f, "pjlSendTime"))
        return 0;
    char host[kHostNameSize];
    GetHostNamePJL(host);
    // Prefix, name and line end share one item name, so the failure line does not tell which of
    // the three sends failed.
    if (!Send(pjlPreComputerName, sizeof pjlPreComputerName, kDevice, f, "pjlHostName") ||
        !Send(host, strlen(host), kDevice, f, "pjlHostName") || !Send(CRLF, sizeof CRLF, kCache, f, "pjlHostName"))
        return 0;
    // The flag has effect for the colour-management family alone: 3 sends the enable line, 0 and 2
    // the disable line. Any other value, such as 1, leaves ok true and sends nothing.
    if (IsCmsModel()) {
        bool ok = true;
        if (BlankSuppressflag == 3)
            ok = Send(CMD_PJL_SKIP_BLANK_PAGES_ENABLE, sizeof CMD_PJL_SKIP_BLANK_PAGES_ENABLE, kDevice, f,
                      "SkipBlankPagesPJLcmd");
        else if (BlankSuppressflag == 0 || BlankSuppressflag == 2)
            ok = Send(CMD_PJL_SKIP_BLANK_PAGES_DISABLE, sizeof CMD_PJL_SKIP_BLANK_PAGES_DISABLE, kDevice, f,
                      "SkipBlankPagesPJLcmd");
        if (!ok)
            return 0;
    }
    // These bytes hold the ENTER LANGUAGE line, which ends the PJL part, so PJL settings must be
    // sent above it. The failure line calls the item pjlPosCmd here, unlike in StartDocC, and the
    // tests rely on that.
    if (!Send(pjlCmd, sizeof pjlCmd, kDevice, f, "pjlPosCmd"))
        return 0;
    GDI_FINEMODE fine;
    GDI_JOB_SPEC_Z job;
    GDI_DENSITY_PARAM density;
    GetFineModeCmd(p, &fine);
    GetJobSpecCmd_Z(p, &job);
    GetDensityCmd(p, &density);
    // The closing separator serves the toner record below. For models without one it meets the
    // separator that opens Prnt_StartPage, which gives two in a row.
    if (!Sep() || !SendRecord(fine, kCache, f, "cmdFineMode") || !Sep() || !SendRecord(job, kDevice, f, "cmdJobSpec") ||
        !Sep() || !SendRecord(density, kDevice, f, "cmdDensity") || !Sep())
        return 0;
    // Two models need a further toner record, and their record types differ in size: 36 and 40
    // bytes in the expected sequences.
    if (ModelIs("Zarnel L8600 Series")) {
        GDI_TONER_PARAM_L8650 toner;
        GetTonerParamCmdForL8600(&toner);
        if (!SendRecord(toner, kDevice, f, "cmdTonerParamL8600"))
            return 0;
    } else if (ModelIs("Zarnel T2710-T2790 Series")) {
        GDI_TONER_PARAM_R7400 toner;
        GetTonerParamCmdForR7400(&toner);
        if (!SendRecord(toner, kDevice, f, "cmdTonerParamR7400"))
            return 0;
    }
    return 1;
}

// Takes no parameter block, as nothing of the job's parameters enters this start sequence;
// Prnt_StartDoc still refuses a null one.
int StartDocM()
{
    const char* f = "Prnt_StartDoc";
    GDI_TONER_PARAM_PLATFORM_M toner;
    GetTonerParamCmdForPlatformM(&toner, GDI_TONER_PARAM_PLATFORM_M::kLength, gdim::TONER_PARAM, 0, 0,
                                 gdim::kSignature);
    if (!Send(UEL_CMD, sizeof UEL_CMD, kCache, f, "UEL_CMD") ||
        !Send(pjlJZJZ_D9418, sizeof pjlJZJZ_D9418, kCache, f, "pjlJZJZ_D9418") ||
        !SendRecord(toner, kCache, f, "TONER_PARAM"))
        return 0;
    // The count 3 appears in the length, in the header and in the loop below; all must agree, or
    // the header would announce a different number of parameters than follow.
    if (!SendHeaderM(GDI_JOB_SPEC_M::kLength + 3 * GDI_SET_PARAM::kLength, gdim::START_DOC_CMD, 3, kCache, f,
                     "START_DOC_CMD"))
        return 0;
    // Codes and values are paired by index: the first two parameters carry 0 and the third carries
    // 1.
    static const uint16_t codes[3] = {gdim::TOTAL_PAGE_PARAM_0, gdim::TOTAL_PAGE_PARAM_1, gdim::TOTAL_PAGE_PARAM_2};
    static const uint32_t values[3] = {0, 0, 1};
    for (int i = 0; i < 3; ++i) {
        GDI_SET_PARAM param;
        SetCmdParam(&param, codes[i], gdim::kParamType, values[i]);
        if (!SendRecord(param, kCache, f, "TOTAL_PAGE_PARAM"))
            return 0;
    }
    return 1;
}

// A record's payload: it belongs to the record head sent just before.
bool SendData(const unsigned char* data, size_t count)
{
    if (SendRecordPayload(data, count) == 1)
        return true;
    Fail("Prnt_SendPage() :: Send compressed data and cmd fail.  \n");
    return false;
}

}  // namespace

int Prnt_StartDoc(GDI_START_DOC_PARAM* param, int platform)
{
    // A null parameter or an unknown dialect returns 0 without a new failure line, so
    // prntLastError may still hold older text.
    if (param == nullptr)
        return 0;
    switch (platform) {
    case PLATFORM_C:
        return StartDocC(param);
    case PLATFORM_Z:
        return StartDocZ(param);
    case PLATFORM_M:
        return StartDocM();
    default:
        return 0;
    }
}

int Prnt_StartPage(GDI_START_PAGE_PARAM* param, int platform)
{
    const char* f = "Prnt_StartPage";
    if (param == nullptr)
        return 0;
    if (platform == PLATFORM_C || platform == PLATFORM_Z) {
        // Cleared before each page on C and Z, so that no coverage is carried over from the page
        // before.
        gImageCoverage = 0;
        GDI_PAGE_SPEC page;
        GDI_CUSTOM_PAPER custom;
        GetPageSpecCmd(param, &page, platform);
        GetCustomPaperCmd(param, &custom, platform);
        if (!Sep() || !SendRecord(page, kCache, f, "cmdPageSpec") || !Sep() ||
            !SendRecord(custom, kCache, f, "cmdCustomPaper") || !Sep())
            return 0;
        // C has one more record than Z here, with its own closing separator.
        if (platform == PLATFORM_C && (!Send(hostUseCmd, sizeof hostUseCmd, kCache, f, "hostUseCmd") || !Sep()))
            return 0;
        return 1;
    }
    if (platform != PLATFORM_M)
        return 0;
    StartPageParamsM params;
    // The number of parameters is known only after this call: the tests expect 14 for a listed
    // paper size and 17 for paper size 0. It must come first because the header states the count
    // and total length.
    BuildStartPageParamsM(param, IsCmsModel(), &params);
    const uint32_t count = static_cast<uint32_t>(params.count);
    if (!SendHeaderM(GDI_JOB_SPEC_M::kLength + count * GDI_SET_PARAM::kLength, gdim::START_PAGE_CMD, count, kCache, f,
                     "START_PAGE_CMD"))
        return 0;
    // names runs parallel to params and supplies the item for the failure line.
    for (size_t i = 0; i < params.count; ++i)
        if (!SendRecord(params.params[i], kCache, f, params.names[i]))
            return 0;
    return 1;
}

int Prnt_SendPage(GDI_SEND_PAGE_PARAM* param, int platform)
{
    const char* f = "Prnt_SendPage";
    if (param == nullptr || (platform != PLATFORM_C && platform != PLATFORM_Z && platform != PLATFORM_M))
        return 0;
    CompressedPage page;
    // Compression is finished before this call sends anything, so a page that cannot be compressed
    // leaves no partial image in the stream.
    if (!CompressPage(param, platform, &page)) {
        Fail("Prnt_SendPage() :: compress page Fail .  \n");
        return 0;
    }
    const size_t n = page.data.size();
    if (platform == PLATFORM_C || platform == PLATFORM_Z) {
        // Must be set before GetRasterImageCmd gets param. C states the data length; Z states 0,
        // because its data already contains a head for each band.
        param->cmpImgBytes = platform == PLATFORM_C ? static_cast<int32_t>(n) : 0;
        // Z sends coverage ahead of the image, while C sends it in Prnt_EndPage.
        if (platform == PLATFORM_Z) {
            GDI_COVERAGE_Z coverage;
            GetCoverageCmd_Z(&coverage);
            if (!SendRecord(coverage, kCache, f, "cmdCoverage") || !Sep())
                return 0;
        }
        GDI_RASTER_IMAGE raster;
        GetRasterImageCmd(param, &raster);
        // Bypasses SendRecord because this failure line has a different wording, which the tests
        // check.
        if (SendDataToFile(raster.bytes, sizeof raster.bytes, kCache) != 1) {
            Fail("Prnt_SendPage() :: send cmdRasterImage Fail .  \n");
            return 0;
        }
        // An empty result still gets its raster record, and the call succeeds without a payload.
        return n == 0 || SendData(page.data.data(), n) ? 1 : 0;
    }
    // M: the image header, the data in records of at most 64 KiB, the end.
    param->cmpImgBytes = static_cast<int32_t>(n);
    GDI_SET_JBIG_PARAM jbig;
    SetJBIGCmdAndParam(&jbig, page.bih, GDI_SET_JBIG_PARAM::kLength, gdim::JBIG_PARAM_CMD, gdim::kSignature);
    if (!SendRecord(jbig, kCache, f, "JBIG_PARAM_CMD"))
        return 0;
    // Each chunk gets its own header. With n = 160000 the chunks are 65536, 65536 and 28928 bytes;
    // with n = 0 the loop is skipped and the end record follows directly.
    for (size_t at = 0; at < n; at += gdim::kMaxDataChunk) {
        const size_t chunk = std::min(gdim::kMaxDataChunk, n - at);
        if (!SendHeaderM(static_cast<uint32_t>(GDI_JOB_SPEC_M::kLength + chunk), gdim::JBIG_DATA_CMD, 0, kCache, f,
                         "JBIG_DATA_CMD") ||
            !SendData(page.data.data() + at, chunk))
            return 0;
    }
    return SendHeaderM(GDI_JOB_SPEC_M::kLength, gdim::JBIG_END_CMD, 0, kCache, f, "JBIG_END_CMD") ? 1 : 0;
}

int Prnt_EndPage(GDI_END_PAGE_PARAM* param, int platform)
{
    const char* f = "Prnt_EndPage";
    if (param == nullptr)
        return 0;
    switch (platform) {
    case PLATFORM_C: {
        GDI_IMAGE_DATA_CHECKSUM checksum;
        GDI_COVERAGE_C coverage;
        GetImageDataChenksumCmd(&checksum);
        GetCoverageCmd_C(param, &coverage);
        if (!Send(UEL_CMD_C, sizeof UEL_CMD_C, kCache, f, "UEL_CMD_C") || !Sep() ||
            !SendRecord(checksum, kCache, f, "cmdImageDataChenksum") || !Sep() ||
            !SendRecord(coverage, kCache, f, "cmdCoverage") || !Sep() ||
            !Send(formFeedCmd, sizeof formFeedCmd, kCache, f, "formFeedCmd"))
            return 0;
        // Called for each page, odd or even. The tests expect the command in the stream after odd
        // pages alone, so the call must also return 1 when it has nothing to send.
        if (param->bMachDup == 1 && SendMachineDuplexCmd(param->page, 1) != 1) {
            Fail("Prnt_EndPage() :: MachineDuplexCmd Fail .\n");
            return 0;
        }
        return 1;
    }
    case PLATFORM_Z:
        return Sep() && Send(formFeedCmd, sizeof formFeedCmd, kCache, f, "formFeedCmd") ? 1 : 0;
    case PLATFORM_M:
        return SendHeaderM(GDI_JOB_SPEC_M::kLength, gdim::END_PAGE_CMD, 0, kCache, f, "END_PAGE_CMD") ? 1 : 0;
    default:
        return 0;
    }
}

// Stands outside the page sequence: none of the Prnt_ functions calls it, so the caller decides
// where it goes.
int SendManualDuplexCmd(int platform)
{
    const char* f = "SendManualDuplexCmd";
    switch (platform) {
    case PLATFORM_C:
        return Send(manualDuplexCmd_C, sizeof manualDuplexCmd_C, kDevice, f, "manualDuplexCmd") ? 1 : 0;
    case PLATFORM_Z:
        return Send(manualDuplexCmd_Z, sizeof manualDuplexCmd_Z, kDevice, f, "manualDuplexCmd") ? 1 : 0;
    case PLATFORM_M:
        return SendHeaderM(GDI_JOB_SPEC_M::kLength, gdim::MANUAL_DUPLEX_CMD, 0, kDevice, f, "MANUAL_DUPLEX_CMD") ? 1
                                                                                                                 : 0;
    default:
        return 0;
    }
}

int Prnt_EndDoc(GDI_END_DOC_PARAM* param, int platform)
{
    const char* f = "Prnt_EndDoc";
    if (param == nullptr)
        return 0;
    switch (platform) {
    case PLATFORM_C:
        // Repeats the call with the last page number. A one-page duplex job therefore has the
        // command twice, after the page and here; a two-page job has it once, after page 1.
        if (param->bMachDup == 1 && SendMachineDuplexCmd(param->page, 1) != 1) {
            Fail("Prnt_EndDoc() :: MachineDuplexCmd Fail .\n");
            return 0;
        }
        if (!Sep() || !Send(queryStatusCmd, sizeof queryStatusCmd, kCache, f, "queryStatusCmd") || !Sep())
            return 0;
        // C closes with the same reset and end-of-job sends as Z, after its status query.
        [[fallthrough]];
    case PLATFORM_Z:
        return Send(resetCmd, sizeof resetCmd, kCache, f, "resetCmd") &&
                       Send(endOfJobCmd, sizeof endOfJobCmd, kCache, f, "endOfJobCmd")
                   ? 1
                   : 0;
    case PLATFORM_M:
        // Both closing sends use kDevice, unlike the M page records before them, and the UEL must
        // stay last.
        return SendHeaderM(GDI_JOB_SPEC_M::kLength, gdim::END_DOC_CMD, 0, kDevice, f, "END_DOC_CMD") &&
                       Send(UEL_CMD, sizeof UEL_CMD, kDevice, f, "UEL_CMD")
                   ? 1
                   : 0;
    default:
        return 0;
    }
}
