/*
 * Tests the fixed commands and the record builders of the C and Z dialects, mostly by comparing
 * whole records with hex text that includes the checksum. Of turns a command array or a record
 * into a byte vector and Hex does the same for the expected text. A randomized test then checks
 * framing and zero sum for all fifteen builders, and the last tests send commands through a pipe
 * and try small helpers. Coverage and checksum builders read the globals gImageCoverage and
 * gImageChecksum, so a test must set these before it calls them.
 */
#include "GdiCommands.h"
#include "GdiRecords.h"
#include "OutputStream.h"
#include "PaperTables.h"
#include "PrintClock.h"
#include "PrinterModels.h"
#include "PrntLastError.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// "0B 04 16 DB" -> bytes.
Bytes Hex(const char* text)
{
    Bytes out;
    unsigned v;
    int n;
    // %n stores how many characters were consumed, including leading blanks, and does not count in
    // the result, so 1 means one byte was read. For "0B 04" the pointer moves by 2, then by 3, and
    // the end of the text stops the loop.
    while (sscanf(text, " %x%n", &v, &n) == 1) {
        out.push_back(static_cast<unsigned char>(v));
        text += n;
    }
    return out;
}

template <size_t N, class T>
Bytes Of(const T (&a)[N])
{
    // Takes N as a number of bytes, so the array's elements must be one byte wide. The whole array
    // is copied: a terminating zero inside it would appear as an extra byte.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(a);
    return Bytes(p, p + N);
}

template <class R>
Bytes Of(const R& r)
{
    // Works for any record type with a bytes array. It copies the real size of the array, not the
    // length stated in the record, so the two can be compared.
    return Bytes(r.bytes, r.bytes + sizeof r.bytes);
}

TEST(GdiCommands, FixedCommandsAndStrings)
{
    struct Case {
        const char* name;
        Bytes actual;
        Bytes expected;
    };
    // An empty expected value is filled in from the text table further down; the loop finds the
    // entry by name.
    const Case cases[] = {
        {"abortCmd", Of(abortCmd), Hex("0B 04 16 DB")},
        {"resetCmd", Of(resetCmd), Hex("0B 04 17 DA")},
        {"formFeedCmd", Of(formFeedCmd), Hex("0B 04 18 D9")},
        {"manualDuplexCmd_Z", Of(manualDuplexCmd_Z), Hex("0B 04 1B D6")},
        {"manualDuplexCmd_C", Of(manualDuplexCmd_C), Hex("0B 04 30 C1")},
        {"hostUseCmd", Of(hostUseCmd), Hex("0B 04 32 BF")},
        {"machineDuplexCmd", Of(machineDuplexCmd), Hex("0B 04 40 B1")},
        {"queryStatusCmd", Of(queryStatusCmd), Hex("0B 05 31 80 3F")},
        {"UEL_CMD", Of(UEL_CMD), Hex("1B 25 2D 31 32 33 34 35 58")},
        {"UEL_CMD_C", Of(UEL_CMD_C), Hex("1B FF 2D 31 32 33 34 35 58")},
        {"PJLheader", Of(PJLheader), Hex("1B 25 2D 31 32 33 34 35 58 40 50 4A 4C 0D 0A")},
        {"pjlVersion", Of(pjlVersion), Bytes{}},
        {"pjlPreSendTime", Of(pjlPreSendTime), Bytes{}},
        {"pjlPreComputerName", Of(pjlPreComputerName), Bytes{}},
        {"CRLF", Of(CRLF), Hex("0D 0A")},
        {"pjlCmd", Of(pjlCmd), Bytes{}},
        {"endOfJobCmd", Of(endOfJobCmd), Bytes{}},
        {"fwVer", Of(fwVer), Bytes{}},
        {"CMD_PJL_SKIP_BLANK_PAGES_ENABLE", Of(CMD_PJL_SKIP_BLANK_PAGES_ENABLE), Bytes{}},
        {"CMD_PJL_SKIP_BLANK_PAGES_DISABLE", Of(CMD_PJL_SKIP_BLANK_PAGES_DISABLE), Bytes{}},
        {"pjlJZJZ_D9418", Of(pjlJZJZ_D9418), Bytes{}},
    };
    // Texts given as C strings; their terminators are not part of the bytes.
    const std::pair<const char*, std::string> texts[] = {
        {"pjlVersion", "@PJL LANGUAGEVERSION=1.0\r\n"},
        {"pjlPreSendTime", "@PJL JOBTIME="},
        {"pjlPreComputerName", "@PJL JOBOWNER="},
        {"pjlCmd", "@PJL ENTER LANGUAGE=PL\r\n"},
        {"endOfJobCmd", "\x1B%-12345X@PJL\r\n@PJL EOJ\r\n\x1B%-12345X\r\n"},
        {"fwVer", "versions=3.1.2.1"},
        {"CMD_PJL_SKIP_BLANK_PAGES_ENABLE", "@PJL SET BLANKSUPPRESS=ENABLE\n"},
        {"CMD_PJL_SKIP_BLANK_PAGES_DISABLE", "@PJL SET BLANKSUPPRESS=DISABLE\n"},
        {"pjlJZJZ_D9418", "JZJZ"},
    };
    // Lengths are stated separately, as a check on the text table too: the version line has 24
    // visible characters plus CR and LF, 26 in all.
    const std::pair<const char*, size_t> lengths[] = {
        {"UEL_CMD", 9},
        {"UEL_CMD_C", 9},
        {"PJLheader", 15},
        {"pjlVersion", 26},
        {"pjlPreSendTime", 13},
        {"pjlPreComputerName", 14},
        {"CRLF", 2},
        {"pjlCmd", 24},
        {"endOfJobCmd", 36},
        {"fwVer", 16},
        {"CMD_PJL_SKIP_BLANK_PAGES_ENABLE", 30},
        {"CMD_PJL_SKIP_BLANK_PAGES_DISABLE", 31},
        {"pjlJZJZ_D9418", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes expected = c.expected;
        // A name found here replaces the expected bytes. assign copies the characters of the
        // string without its terminator.
        for (const auto& t : texts)
            if (strcmp(t.first, c.name) == 0)
                expected.assign(t.second.begin(), t.second.end());
        // If a command with empty expected bytes had no entry in the text table, this comparison
        // would fail, since an array cannot be empty.
        EXPECT_EQ(c.actual, expected);
        for (const auto& l : lengths) {
            if (strcmp(l.first, c.name) == 0) {
                EXPECT_EQ(c.actual.size(), l.second);
            }
        }
    }
    // The two UELs differ in their second byte only.
    Bytes a = Of(UEL_CMD), b = Of(UEL_CMD_C);
    // Demands equality at every index but 1 and a difference there, 25 against FF.
    for (size_t i = 0; i < a.size(); ++i)
        EXPECT_EQ(a[i] == b[i], i != 1) << i;
}

TEST(GdiRecords, KnownVectors)
{
    GDI_START_PAGE_PARAM page;
    page.paperSize = 1;  // a standard paper: the custom record carries no sizes
    page.userPhyPgW = 4960;
    GDI_CUSTOM_PAPER custom;
    EXPECT_EQ(GetCustomPaperCmd(&page, &custom, PLATFORM_Z), 1);
    // With all sizes zero just the frame adds up: 0B + 0C + 13 = 2A, and 100 - 2A gives the
    // checksum D6.
    EXPECT_EQ(Of(custom), Hex("0B 0C 13 00 00 00 00 00 00 00 00 D6"));

    page.paperSize = 0;  // custom on Z
    // High and low bytes differ in all four sizes, so swapped bytes or swapped fields change the
    // record.
    page.userPhyPgW = 0x1234;
    page.userPhyPgH = 0x2345;
    page.userPrntAreaW = 0x1100;
    page.userPrntAreaH = 0x1600;
    EXPECT_EQ(GetCustomPaperCmd(&page, &custom, PLATFORM_Z), 1);
    // The frame adds 2A, the physical size AE and the printable size 27, in total FF, which leaves
    // 01 for the checksum.
    EXPECT_EQ(Of(custom), Hex("0B 0C 13 34 12 45 23 00 11 00 16 01"));
    EXPECT_EQ(GetCustomPaperCmd(&page, &custom, PLATFORM_C), 1);  // custom on C is 255
    EXPECT_EQ(Of(custom), Hex("0B 0C 13 00 00 00 00 00 00 00 00 D6"));

    // The coverage builders read this global, and tests in the same process share it, so it is set
    // right before use.
    gImageCoverage = 0;
    GDI_END_PAGE_PARAM end;
    GDI_COVERAGE_C covC;
    GDI_COVERAGE_Z covZ;
    EXPECT_EQ(GetCoverageCmd_C(&end, &covC), 1);
    EXPECT_EQ(GetCoverageCmd_Z(&covZ), 1);
    EXPECT_EQ(Of(covC), Hex("0B 06 1E 00 00 D1"));
    EXPECT_EQ(Of(covZ), Hex("0B 07 19 00 00 00 D5"));

    GDI_TONER_PARAM_L8650 l8650;
    GDI_TONER_PARAM_R7400 r7400;
    EXPECT_EQ(GetTonerParamCmdForL8600(&l8650), 1);
    EXPECT_EQ(GetTonerParamCmdForR7400(&r7400), 1);
    // Both toner tables are compared in full; their second bytes, 24 and 28, are the lengths 36
    // and 40 in hex.
    EXPECT_EQ(Of(l8650), Hex("0B 24 1E 00 1E 24 26 2F 50 06 20 20 20 28 2C "
                             "20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 0A 00 C8"));
    EXPECT_EQ(Of(r7400), Hex("0B 28 1E 00 17 26 00 30 40 20 17 20 20 00 00 "
                             "20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 08 0A 00 00 00 00 00 59"));

    // struct tm counts years from 1900 and months from 0, so month 11 must arrive as 0C and the
    // year as 2026, EA 07. The hour and minute have no place in the record; they serve the text
    // below.
    struct tm when = {};
    when.tm_year = 2026 - 1900;
    when.tm_mon = 11;
    when.tm_mday = 17;
    when.tm_hour = 4;
    when.tm_min = 5;
    GDI_SYSTEM_DATE date;
    EXPECT_EQ(GetSysTimeCmd(&date, &when), 1);
    EXPECT_EQ(Of(date), Hex("0B 08 1F EA 07 0C 11 C0"));
    // A null record is refused with 0 and nothing is written.
    EXPECT_EQ(GetSysTimeCmd(nullptr), 0);
    char text[kSendTimeSize];
    GetSendTimePJL(text, &when);
    // The order is minute, hour, day, month, year: 04:05 on 17 December reads 05:04:17:12:2026.
    // With CR and LF that makes 18 characters.
    EXPECT_STREQ(text, "05:04:17:12:2026\r\n");
    EXPECT_EQ(strlen(text), kSendTimeLength);

    // Without a time both take the local time of the job's clock.
    {
        // mktime may normalize the structure it is given, so it works on a copy and leaves when as
        // it was.
        struct tm copy = when;
        // The fixed clock must be in place before the two calls below, which pass no time. It is
        // confined to this block.
        PrintClock::JobClock job(PrintClock::Fixed(mktime(&copy)));
        GDI_SYSTEM_DATE now;
        EXPECT_EQ(GetSysTimeCmd(&now), 1);
        EXPECT_EQ(Of(now), Of(date));
        GetSendTimePJL(text);
        EXPECT_STREQ(text, "05:04:17:12:2026\r\n");
    }

    GDI_SLEEP_TIME_PARAM sleep;
    GetSleepCmd(&sleep);
    EXPECT_EQ(Of(sleep), Hex("0B 05 1D 01 D2"));
    // One bit above 16 is set on purpose; the record must carry ABCD, low byte first.
    gImageChecksum = 0x1ABCD;
    GDI_IMAGE_DATA_CHECKSUM ck;
    GetImageDataChenksumCmd(&ck);
    EXPECT_EQ(Of(ck), Hex("0B 06 1A CD AB 5D"));
}

// Uses field values whose low and high bytes differ, so the hex shows which part of each field is
// sent and in which order.
TEST(GdiRecords, JobAndPageRecords)
{
    GDI_START_DOC_PARAM doc;
    doc.jobID = 0x12345678;
    doc.DuplexMode = 0x20;
    doc.saveMode = 0x10;
    doc.densityLevel = 3;
    doc.FineMode = 1;
    // Has a bit set above the low byte; the record below must still carry 01.
    doc.tonerSaveEnable = 0x101;
    GDI_JOB_SPEC_C jobC;
    GDI_JOB_SPEC_Z jobZ;
    GetJobSpecCmd_C(&doc, &jobC);
    GetJobSpecCmd_Z(&doc, &jobZ);
    // The parameter byte 30 joins duplex mode 20 and save mode 10. In the C record it follows the
    // low byte of the job ID, in the Z record it comes before all four.
    EXPECT_EQ(Of(jobC), Hex("0B 06 11 78 30 36"));
    EXPECT_EQ(Of(jobZ), Hex("0B 09 11 30 78 56 34 12 97"));
    // The five switches get 7 instead of 1, to show that extra bits do not spill over. They add 8F
    // to the 30 of duplex and save mode, and bit 40 stays clear.
    doc.watermarkEnable = doc.bookletEnable = doc.posterEnable = doc.nupEnable = doc.overlapEnable = 7;
    EXPECT_EQ(JobParamBits(&doc), 0xBF);

    GDI_DENSITY_PARAM density;
    GDI_TONER_SAVE toner;
    GDI_FINEMODE fine;
    GetDensityCmd(&doc, &density);
    GetTonerSaveCmd(&doc, &toner);
    GetFineModeCmd(&doc, &fine);
    EXPECT_EQ(Of(density), Hex("0B 05 15 03 D8"));
    EXPECT_EQ(Of(toner), Hex("0B 05 19 01 D6"));
    EXPECT_EQ(Of(fine), Hex("0B 05 1F 01 D0"));

    GDI_START_PAGE_PARAM page;
    page.paperSize = 0x112;  // low byte only
    page.mediaType = 2;
    page.resolutionX = 60;
    page.resolutionY = 120;
    page.tray = 1;
    page.feedEdge = 0x40;
    // Copies are 16 bits with the low byte first, so 0x0203 appears as 03 02.
    page.copies = 0x0203;
    page.marginX = 240;
    page.marginY = 120;
    page.pageNum = 0x0105;
    GDI_PAGE_SPEC pageRecord;
    GetPageSpecCmd(&page, &pageRecord, PLATFORM_C);
    EXPECT_EQ(Of(pageRecord), Hex("0B 12 12 12 02 3C 78 01 40 03 02 F0 00 78 00 05 01 55"));
    GetPageSpecCmd(&page, &pageRecord, PLATFORM_Z);  // Z carries no feed edge
    // Leaving out the feed edge of 40 lowers the sum by 40, so the checksum rises from 55 to 95.
    EXPECT_EQ(Of(pageRecord), Hex("0B 12 12 12 02 3C 78 01 00 03 02 F0 00 78 00 05 01 95"));

    GDI_SEND_PAGE_PARAM send;
    send.compression = 0x20;
    send.colorDepth = 0x01;
    send.whlImgW = 4928;
    send.whlImgH = 6364;
    send.rasImgW = 4928;
    // One bit above the 16-bit field is set; the expected height is 0300, sent as 00 03.
    send.rasImgH = 0x10300;  // low 16 bits
    send.cmpImgBytes = 853;
    GDI_RASTER_IMAGE raster;
    GetRasterImageCmd(&send, &raster);
    // Compression 20 and depth 01 share the byte 21. The compressed size 853 is 0355 and fills
    // four bytes as 55 03 00 00.
    EXPECT_EQ(Of(raster), Hex("0B 12 0C 00 21 40 13 DC 18 40 13 00 03 55 03 00 00 C1"));
}

// One row of the coverage table. A negative expected value means that just the agreement between
// the record and dotCnt is checked.
struct CoverageCase {
    uint64_t count;
    int resolution, density, widthMm;
    int expected;
};

TEST(GdiRecords, CoverageBreakpoints)
{
    // The rows sit on the edges of the width classes: 100000 dots at density 2 give 200 at 124 mm,
    // 100 at 125, 150 from 126 to 174 and 100 again at 175. At 1200 dpi the same count gives a
    // quarter, 25. Density 0 scales by 0.7, so 45000 dots on narrow paper make 45 * 2 * 0.7 = 63.
    const CoverageCase cases[] = {
        // Single precision: 90000 x 0.7f rounds to 63000 (62 in double).
        {90000, 600, 0, 175, 63},   {45000, 600, 0, 124, 63},   {100000, 600, 2, 124, 200},
        {100000, 600, 2, 125, 100}, {100000, 600, 2, 126, 150}, {100000, 600, 2, 174, 150},
        {100000, 600, 2, 175, 100}, {100000, 600, 2, 0, 200},   {100000, 600, -1, 210, 100},
        {100000, 600, 1, 210, 70},  {100000, 600, 3, 210, 120}, {100000, 600, 4, 210, 120},
        {100000, 600, 5, 210, 100}, {100000, 1200, 2, 210, 25}, {70000000, 600, 2, 210, 70000 & 0xFFFF},
        {~0ull, 600, 3, 100, -1},  // huge count: only the low 16 bits, no overflow
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " dots, " + std::to_string(c.widthMm) + " mm, density " +
                     std::to_string(c.density));
        // Must come before the builder call, which takes the dot count from this global and not
        // from its parameter.
        gImageCoverage = c.count;
        GDI_END_PAGE_PARAM end;
        end.resolutionE = c.resolution;
        end.densityE = c.density;
        end.paperWidthE = c.widthMm;
        GDI_COVERAGE_C cov;
        GetCoverageCmd_C(&end, &cov);
        // Joins the two bytes, low byte first; the shift binds tighter than the or.
        int value = cov.bytes[3] | cov.bytes[4] << 8;
        if (c.expected >= 0) {
            EXPECT_EQ(value, c.expected);
        }
        // The builder also reports through its parameter, so dotCnt must be the same 16-bit value
        // as the one in the record.
        EXPECT_EQ(end.dotCnt, value);
    }

    gImageCoverage = 1234567890;  // 1234567 thousands: fields 7, 26 and 13
    GDI_COVERAGE_Z z;
    GetCoverageCmd_Z(&z);
    // The last byte is computed as zero minus the sum of the others, reduced to eight bits, so the
    // checksum rule is tested independently of the builder.
    EXPECT_EQ(Of(z),
              (Bytes{0x0B, 0x07, 0x19, 7, 26, 13, static_cast<unsigned char>(0 - (0x0B + 7 + 0x19 + 7 + 26 + 13))}));
}

// Every builder gives its documented length, lead byte and opcode, and a
// record whose bytes add up to zero, whatever the parameters hold.
TEST(GdiRecords, EveryRecordIsFramedAndSumsToZero)
{
    // The fixed seed makes every run use the same values, so a failure can be repeated.
    std::mt19937_64 rng(7);
    // Fills a field of whatever integer type with random bits. decltype of a reference parameter
    // is itself a reference, which has to be removed before the cast.
    auto any = [&](auto& v) { v = static_cast<std::remove_reference_t<decltype(v)>>(rng()); };
    for (int round = 0; round < 500; ++round) {
        GDI_START_DOC_PARAM doc;
        any(doc.jobID), any(doc.watermarkEnable), any(doc.DuplexMode), any(doc.FineMode), any(doc.saveMode);
        any(doc.bookletEnable), any(doc.posterEnable), any(doc.nupEnable), any(doc.overlapEnable);
        any(doc.tonerSaveEnable), any(doc.densityLevel);
        GDI_START_PAGE_PARAM page;
        // The pointer list compiles just as long as all these members are uint16_t.
        for (uint16_t* f :
             {&page.paperSize, &page.mediaType, &page.resolutionX, &page.resolutionY, &page.tray, &page.colorMode,
              &page.feedEdge, &page.marginUnit, &page.copies, &page.marginX, &page.marginY, &page.pageNum,
              &page.userPhyPgW, &page.userPhyPgH, &page.userPrntAreaW, &page.userPrntAreaH})
            any(*f);
        // Random 16-bit codes would rarely hit 0 or 255, so every third round forces one of them:
        // round 0 takes 255, round 3 takes 0, round 6 takes 255 again.
        if (round % 3 == 0)
            page.paperSize = static_cast<uint16_t>(round % 2 ? 0 : 255);
        GDI_SEND_PAGE_PARAM send;
        any(send.colorPlane), any(send.colorDepth), any(send.dataPacking), any(send.compression);
        any(send.whlImgW), any(send.whlImgH), any(send.rasImgW), any(send.rasImgH), any(send.cmpImgBytes);
        GDI_END_PAGE_PARAM end;
        any(end.resolutionE), any(end.densityE), any(end.paperWidthE);
        any(gImageCoverage), any(gImageChecksum);
        const int platform = 1 + round % 3;
        struct tm when = {};
        when.tm_year = static_cast<int>(rng() % 200);
        when.tm_mon = static_cast<int>(rng() % 12);
        // The day can reach 31 in any month. That does no harm here, since the test looks at the
        // framing and not at the calendar.
        when.tm_mday = 1 + static_cast<int>(rng() % 31);

        GDI_JOB_SPEC_C a;
        GDI_JOB_SPEC_Z b;
        GDI_PAGE_SPEC c;
        GDI_CUSTOM_PAPER d;
        GDI_RASTER_IMAGE e;
        GDI_DENSITY_PARAM f;
        GDI_TONER_SAVE g;
        GDI_COVERAGE_Z h;
        GDI_IMAGE_DATA_CHECKSUM i;
        GDI_SLEEP_TIME_PARAM j;
        GDI_COVERAGE_C k;
        GDI_TONER_PARAM_L8650 l;
        GDI_TONER_PARAM_R7400 m;
        GDI_FINEMODE n;
        GDI_SYSTEM_DATE o;
        // A known filler instead of whatever was on the stack: a byte the builder left unwritten
        // would count as EE in the sum.
        memset(&a, 0xEE, sizeof a);
        // Each builder returns 1, so the fifteen results add up to 15.
        EXPECT_EQ(GetJobSpecCmd_C(&doc, &a) + GetJobSpecCmd_Z(&doc, &b) + GetPageSpecCmd(&page, &c, platform) +
                      GetCustomPaperCmd(&page, &d, platform) + GetRasterImageCmd(&send, &e) + GetDensityCmd(&doc, &f) +
                      GetTonerSaveCmd(&doc, &g) + GetCoverageCmd_Z(&h) + GetImageDataChenksumCmd(&i) + GetSleepCmd(&j) +
                      GetCoverageCmd_C(&end, &k) + GetTonerParamCmdForL8600(&l) + GetTonerParamCmdForR7400(&m) +
                      GetFineModeCmd(&doc, &n) + GetSysTimeCmd(&o, &when),
                  15);
        // Lengths and opcodes are written as numbers and not taken from the record constants;
        // otherwise a wrong constant would agree with itself.
        struct Check {
            Bytes bytes;
            size_t length;
            unsigned char opcode;
        } checks[] = {
            {Of(a), 6, 0x11}, {Of(b), 9, 0x11},  {Of(c), 18, 0x12}, {Of(d), 12, 0x13}, {Of(e), 18, 0x0C},
            {Of(f), 5, 0x15}, {Of(g), 5, 0x19},  {Of(h), 7, 0x19},  {Of(i), 6, 0x1A},  {Of(j), 5, 0x1D},
            {Of(k), 6, 0x1E}, {Of(l), 36, 0x1E}, {Of(m), 40, 0x1E}, {Of(n), 5, 0x1F},  {Of(o), 8, 0x1F},
        };
        for (const auto& ch : checks) {
            // Has to stop the test on a wrong size, because the lines below index the first three
            // bytes.
            ASSERT_EQ(ch.bytes.size(), ch.length);
            EXPECT_EQ(ch.bytes[0], 0x0B);
            EXPECT_EQ(ch.bytes[1], ch.length);
            EXPECT_EQ(ch.bytes[2], ch.opcode);
            unsigned char sum = 0;
            // The sum is cut to eight bits after every step, which is the modulo 256 of the
            // checksum rule.
            for (unsigned char x : ch.bytes)
                sum = static_cast<unsigned char>(sum + x);
            EXPECT_EQ(sum, 0) << "opcode " << int(ch.opcode);
        }
    }
}

// Sends the duplex command into a pipe and reads back what arrived, then repeats it with a broken
// pipe. The return value is 1 even when no command is due, so the bytes have to be checked as
// well.
TEST(GdiCommands, MachineDuplexCommand)
{
    // Resets the shared job state and prepares the output stream before the stream is pointed at
    // the pipe.
    ResetRasterJobState();
    InitOutputStream();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    SetOutputFd(fds[1]);
    EXPECT_EQ(SendMachineDuplexCmd(2, 1), 1);  // end of job after an even page: not due
    EXPECT_EQ(SendMachineDuplexCmd(3, 0), 1);
    EXPECT_EQ(SendMachineDuplexCmd(3, 1), 1);
    EXPECT_EQ(SendMachineDuplexCmd(4, 0), 1);
    // Output goes back to standard output before the write end is closed, so the stream does not
    // keep a closed descriptor. With the write end closed, read reports the end of data instead of
    // waiting.
    SetOutputFd(STDOUT_FILENO);
    close(fds[1]);
    unsigned char buf[64];
    ssize_t n = read(fds[0], buf, sizeof buf);
    close(fds[0]);
    // Four calls leave two commands, each with two zero bytes in front. A failed read returns -1,
    // which max turns into an empty range. The buffer is larger than the 12 expected bytes, so
    // extra output would be seen.
    EXPECT_EQ(Bytes(buf, buf + std::max<ssize_t>(n, 0)), Hex("00 00 0B 04 40 B1 00 00 0B 04 40 B1"));

    // A printer that is gone: the failure line goes in front.
    ASSERT_EQ(pipe(fds), 0);
    // With no reader left, a write fails with EPIPE. It also raises SIGPIPE, whose default action
    // would end the test program, so the signal must be ignored by then.
    close(fds[0]);
    SetOutputFd(fds[1]);
    // Clears the text of earlier failures, so the check below sees what this call produced.
    PrntLastErrorSet("");
    testing::internal::CaptureStderr();
    EXPECT_EQ(SendMachineDuplexCmd(1, 1), 0);
    // Ends the capture and drops the text; the message is checked through prntLastError instead.
    testing::internal::GetCapturedStderr();
    // rfind with position 0 matches at the very start or not at all, so this is a prefix test, and
    // older text may follow the line.
    EXPECT_EQ(std::string(prntLastError).rfind("SendMachineDuplexCmd() :: send machineDuplexCmd Fail 0 ==  \n", 0), 0u);
    close(fds[1]);
    ResetRasterJobState();
}

TEST(GdiCommands, SmallHelpers)
{
    EXPECT_EQ(SwapAByte(0x01), 0x80);
    // Bits are mirrored, not inverted: 1010 0000 becomes 0000 0101.
    EXPECT_EQ(SwapAByte(0xA0), 0x05);
    EXPECT_EQ(SwapAByte(0x00), 0x00);
    uint32_t a = 1, b = 2;
    SwapUINT(&a, &b);
    // Checks both variables at once: 21 means a is 2 and b is 1.
    EXPECT_EQ(a * 10 + b, 21u);
    uint16_t c = 3, d = 4;
    SwapUSHORT(&c, &d);
    EXPECT_EQ(c * 10 + d, 43);
    char host[kHostNameSize];
    // Without a zero byte in the buffer beforehand, strnlen stays below the size just if
    // GetHostNamePJL wrote a terminator itself.
    memset(host, 'x', sizeof host);
    GetHostNamePJL(host);
    EXPECT_LT(strnlen(host, sizeof host), sizeof host);
}

}  // namespace
