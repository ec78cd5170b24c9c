/*
 * Checks the M dialect builders against bytes written out by hand, so that a change of layout,
 * byte order or parameter order shows up. Headers, single parameters, the JBIG record and the
 * toner record are compared as byte or value lists. The start page list is read back with the
 * big-endian getters and compared by code and value for standard and custom paper and for both
 * depths. The tests share no state; each builds its own records.
 */
#include "GdiRecordsM.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Copies the raw bytes into a vector so that gtest compares contents, not pointers, and prints
// both sides on a mismatch.
std::vector<unsigned char> Bytes(const unsigned char* p, size_t n)
{
    return std::vector<unsigned char>(p, p + n);
}

// A base page that the cases below change. Physical and printable sizes all differ, so a mixed-up
// field cannot pass by chance.
GDI_START_PAGE_PARAM A4Page()
{
    GDI_START_PAGE_PARAM p;
    p.paperSize = 0x0B;
    p.copies = 3;
    p.tray = 1;
    p.mediaType = 2;
    p.resolutionX = 600;
    p.resolutionY = 600;
    p.userPhyPgW = 4960;
    p.userPhyPgH = 7016;
    p.userPrntAreaW = 4736;
    p.userPrntAreaH = 6780;
    p.densityLevel = 4;
    return p;
}

TEST(GdiRecordsM, HeadersOfTheCommands)
{
    // The lengths follow from the layout: 16 + 14 * 12 = 184 and 16 + 17 * 12 = 220, with
    // parameter bytes 168 (A8) and 204 (CC). The data command uses the largest chunk, 65536 bytes,
    // to carry the length into a third byte.
    struct Case {
        uint32_t len, type, params;
        std::vector<unsigned char> expected;
    } cases[] = {
        {184, gdim::START_PAGE_CMD, 14, {0, 0, 0, 0xB8, 0, 0, 0, 2, 0, 0, 0, 0x0E, 0, 0xA8, 0x5A, 0x5A}},
        {220, gdim::START_PAGE_CMD, 17, {0, 0, 0, 0xDC, 0, 0, 0, 2, 0, 0, 0, 0x11, 0, 0xCC, 0x5A, 0x5A}},
        {16, gdim::END_DOC_CMD, 0, {0, 0, 0, 0x10, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0x5A, 0x5A}},
        {16 + 65536, gdim::JBIG_DATA_CMD, 0, {0, 1, 0, 0x10, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0x5A, 0x5A}},
        {16, gdim::MANUAL_DUPLEX_CMD, 0, {0, 0, 0, 0x10, 0, 0, 0, 0x0B, 0, 0, 0, 0, 0, 0, 0x5A, 0x5A}},
    };
    for (const Case& c : cases) {
        GDI_JOB_SPEC_M h;
        EXPECT_EQ(1, SetCmdType(&h, c.len, c.type, c.params, static_cast<uint16_t>(c.params * 12), gdim::kSignature));
        EXPECT_EQ(c.expected, Bytes(h.bytes, sizeof h.bytes)) << c.type;
    }
}

TEST(GdiRecordsM, Parameters)
{
    GDI_SET_PARAM p;
    SetCmdParam(&p, gdim::COPIES_PARAM, 1, 3);
    // The extra parentheses keep the commas of the initializer from splitting the macro's
    // arguments.
    EXPECT_EQ((std::vector<unsigned char>{0, 0, 0, 0x0C, 0, 4, 1, 0, 0, 0, 0, 3}), Bytes(p.bytes, 12));
    // Four different value bytes and a code whose high byte is set reveal any wrong byte order.
    SetCmdParam(&p, gdim::DENSITY_PARAM, 1, 0x01020304);
    EXPECT_EQ((std::vector<unsigned char>{0, 0, 0, 0x0C, 0xFF, 0, 1, 0, 1, 2, 3, 4}), Bytes(p.bytes, 12));
}

TEST(GdiRecordsM, StartPageParametersInOrder)
{
    // The two lists run in parallel, one code and one value for each parameter. In the two-bit
    // case the image width doubles to 9472 while the video width stays at 4736.
    struct Case {
        uint16_t paper;
        uint32_t is2bit;
        bool cms;
        std::vector<uint16_t> codes;
        std::vector<uint32_t> values;
    } cases[] = {
        {0x0B,
         0,
         false,
         {0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x16, 0x0C, 0x0D, 0x10, 0x11, 0x12, 0xFF00},
         {0x0B, 3, 1, 2, 1, 600, 600, 0, 4736, 6780, 1, 4736, 6780, 4}},
        {0,
         0,
         false,
         {0x03, 0x1A, 0x18, 0x19, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x16, 0x0C, 0x0D, 0x10, 0x11, 0x12, 0xFF00},
         {0, 0, 4960, 7016, 3, 1, 2, 1, 600, 600, 0, 4736, 6780, 1, 4736, 6780, 4}},
        {0x0B,
         1,
         false,
         {0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x16, 0x0C, 0x0D, 0x10, 0x11, 0x12, 0xFF00},
         {0x0B, 3, 1, 2, 1, 600, 600, 0, 2 * 4736, 6780, 2, 4736, 6780, 4}},
        // The colour-management family always sends depth 1.
        {0x0B,
         1,
         true,
         {0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x16, 0x0C, 0x0D, 0x10, 0x11, 0x12, 0xFF00},
         {0x0B, 3, 1, 2, 1, 600, 600, 0, 4736, 6780, 1, 4736, 6780, 4}},
    };
    for (const Case& c : cases) {
        GDI_START_PAGE_PARAM page = A4Page();
        page.paperSize = c.paper;
        page.iIs2bit = c.is2bit;
        StartPageParamsM out;
        BuildStartPageParamsM(&page, c.cms, &out);
        // A wrong count has to end the test here, because the loop indexes the expected lists by
        // out.count.
        ASSERT_EQ(c.codes.size(), out.count);
        for (size_t i = 0; i < out.count; ++i) {
            EXPECT_EQ(c.codes[i], gdim::GetBE16(out.params[i].bytes + GDI_SET_PARAM::OFF_PARAM_CMD)) << i;
            EXPECT_EQ(c.values[i], gdim::GetBE32(out.params[i].bytes + GDI_SET_PARAM::OFF_VALUE)) << i;
            EXPECT_EQ(12u, gdim::GetBE32(out.params[i].bytes));
        }
    }
    // The names are checked on custom paper, where index 1 is the first inserted parameter and
    // index 16 the last of the 17.
    GDI_START_PAGE_PARAM page = A4Page();
    page.paperSize = 0;
    StartPageParamsM out;
    BuildStartPageParamsM(&page, false, &out);
    EXPECT_STREQ("CUSTOM_PAPER_UNIT_PARAM", out.names[1]);
    EXPECT_STREQ("DENSITY_PARAM", out.names[16]);
}

TEST(GdiRecordsM, JbigParameterRecord)
{
    JbigHeaderFields bih;
    bih.p = 1;
    bih.width = 4736 + (uint64_t(1) << 32);  // only the low 32 bits are sent
    bih.height = 6780;
    // Gives 00 00 01 00, so the one set byte shows the order in which L0 is written.
    bih.l0 = 256;
    bih.order = 3;
    bih.option = 0x5C;
    GDI_SET_JBIG_PARAM r;
    EXPECT_EQ(1, SetJBIGCmdAndParam(&r, bih, 36, gdim::JBIG_PARAM_CMD, gdim::kSignature));
    // After the 16 header bytes, 4736 appears as 12 80 and 6780 as 1A 7C; the upper half of the
    // 64-bit width has left no trace.
    std::vector<unsigned char> expected = {0, 0, 0, 0x24, 0,    0, 0, 4,    0,    0, 0, 0, 0, 0, 0x5A, 0x5A, 0,   0, 1,
                                           0, 0, 0, 0x12, 0x80, 0, 0, 0x1A, 0x7C, 0, 0, 1, 0, 0, 0,    3,    0x5C};
    EXPECT_EQ(expected, Bytes(r.bytes, 36));
}

TEST(GdiRecordsM, TonerParameters)
{
    GDI_TONER_PARAM_PLATFORM_M r;
    EXPECT_EQ(1, GetTonerParamCmdForPlatformM(&r, 88, gdim::TONER_PARAM, 0, 0, gdim::kSignature));
    EXPECT_EQ((std::vector<unsigned char>{0, 0, 0, 0x58, 0, 0, 0, 0x11, 0, 0, 0, 0, 0, 0, 0x5A, 0x5A}),
              Bytes(r.bytes, 16));
    std::vector<uint16_t> values;
    // Reads the values back from behind the header, two bytes each, up to the end of the 88-byte
    // record.
    for (size_t i = 0; i < 36; ++i)
        values.push_back(gdim::GetBE16(r.bytes + 16 + 2 * i));
    std::vector<uint16_t> expected = {0, 81, 115, 110, 150, 122, 100, 150, 200, 100, 81};
    // The run of 13 equal values covers indexes 11 to 23; with the 11 before and the 12 after it
    // that makes 36.
    expected.insert(expected.end(), 13, 100);
    for (uint16_t v : {120, 135, 150, 180, 200, 120, 150, 190, 350, 400, 100, 100})
        expected.push_back(v);
    EXPECT_EQ(expected, values);
}

}  // namespace
