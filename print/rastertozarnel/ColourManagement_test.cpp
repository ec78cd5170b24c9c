#include "ColourManagement.h"

#include "RuntimeLibraries.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const std::string kStandIn = std::string(ZRL_BINARY_DIR) + "/tests/raster/tintolib/full/libTintoLib-amd64.so";
const std::string kVersionOnly =
    std::string(ZRL_BINARY_DIR) + "/tests/raster/tintolib/version_only/libTintoLib-amd64.so";

class ColourManagement : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::copy(gPrintFuncDefaults, gPrintFuncDefaults + FUNC_COUNT, table);
        char path[] = "/tmp/zrl-tinto-dump-XXXXXX";
        int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        close(fd);
        dump = path;
        setenv("ZRL_TINTO_DUMP", dump.c_str(), 1);
        unsetenv("ZRL_TINTO_RESULT");
        ResetRasterJobState();
    }
    void TearDown() override
    {
        unsetenv("ZRL_TINTO_DUMP");
        unsetenv("ZRL_TINTO_RESULT");
        unlink(dump.c_str());
        ResetRasterJobState();
    }
    std::vector<std::string> DumpLines()
    {
        std::ifstream in(dump);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    PRINT_FUNC_INFO table[FUNC_COUNT];
    std::string dump;
    cups_page_header2_t header{};
};

TEST_F(ColourManagement, LoadsOnlyALibraryWithBothFunctions)
{
    EXPECT_EQ(1, InitCMSDLL(kStandIn.c_str()));
    EXPECT_EQ(1, IsUseCMSLib);
    EXPECT_NE(nullptr, m_hCMS);
    EXPECT_EQ(0, InitCMSDLL(kVersionOnly.c_str()));
    EXPECT_EQ(0, IsUseCMSLib);
    EXPECT_EQ(nullptr, m_hCMS);
    EXPECT_EQ(0, InitCMSDLL("/nonexistent/libTintoLib-amd64.so"));
    EXPECT_EQ(0, IsUseCMSLib);
    // The CUPS libraries are not at their fixed paths here: linked functions.
    EXPECT_EQ(0, InitCUPSDLL());
    EXPECT_EQ(0, InitCUPSIMAGEDLL());
    EXPECT_EQ(&::cupsRasterReadHeader2, gCupsFn.cupsRasterReadHeader2);
    EXPECT_EQ(&::cupsParseOptions, gCupsFn.cupsParseOptions);
}

// A CUPS library found at its path gives the functions it exports; the
// functions it lacks stay the linked ones.
TEST_F(ColourManagement, CupsFunctionsFromALoadedLibraryOrTheLinkedOnes)
{
    ASSERT_EQ(1, InitCUPSDLL("/usr/lib/x86_64-linux-gnu/libcups.so.2"));
    EXPECT_NE(nullptr, m_hCUPS);
    EXPECT_EQ(dlsym(m_hCUPS, "cupsParseOptions"), reinterpret_cast<void*>(gCupsFn.cupsParseOptions));
    cups_option_t* options = nullptr;
    EXPECT_EQ(2, gCupsFn.cupsParseOptions("Collate=True noDuplex", 0, &options));
    cupsFreeOptions(2, options);
    // A library without the functions: every one falls back.
    ASSERT_EQ(1, InitCUPSIMAGEDLL(kStandIn.c_str()));
    EXPECT_EQ(&::cupsRasterOpen, gCupsFn.cupsRasterOpen);
    EXPECT_EQ(&::cupsRasterReadPixels, gCupsFn.cupsRasterReadPixels);
    FreeRuntimeLibraries();
    EXPECT_EQ(nullptr, m_hCUPS);
    EXPECT_EQ(nullptr, m_hCUPSImage);
    EXPECT_EQ(&::cupsParseOptions, gCupsFn.cupsParseOptions);
}

// The records of an A4 page of the Z dialect at 600 and at 1200 dpi, as the
// library reads them at its byte offsets.
TEST_F(ColourManagement, RecordsOfAnA4Page)
{
    ASSERT_EQ(1, InitCMSDLL(kStandIn.c_str()));
    setenv("ZRL_TINTO_RESULT", "0", 1);  // read the records, leave the page alone
    struct Case {
        int dpi1200;
        uint16_t w, h;
        const char* src;
        const char* settings;
        const char* dst;
    } cases[] = {
        {0, 4736, 6780, "src 0 37 32110080 0 0 4736 6780 4736 1", "settings 0 18 11 0 0 1 5",
         "dst 0 35 4013760 0 0 4736 6780 592 0"},
        {1, 9472, 13560, "src 0 37 128440320 0 0 9472 13560 9472 1", "settings 0 18 11 3 0 1 5",
         "dst 0 35 8027520 0 0 9472 13560 1184 3"},
    };
    for (const Case& c : cases) {
        unlink(dump.c_str());
        is1200dpi = c.dpi1200;
        GDI_START_PAGE_PARAM page;
        page.paperSize = 11;
        page.userPrntAreaW = c.w;
        page.userPrntAreaH = c.h;
        table[TONERMODE].value = 0x101;  // low byte only
        table[DENSITY].value = 5;
        table[DocumentCategory].value = 1;
        unsigned char grey = 255, bits = 0;
        const size_t bitBytes = c.dpi1200 ? size_t(c.w) * c.h / 16 : size_t(c.w) * c.h / 8;
        EXPECT_TRUE(ColourManagePage(&header, &grey, &page, table, &bits, bitBytes));
        std::vector<std::string> lines = DumpLines();
        ASSERT_EQ(3u, lines.size());
        EXPECT_EQ(c.src, lines[0]);
        EXPECT_EQ(c.settings, lines[1]);
        EXPECT_EQ(c.dst, lines[2]);
    }
}

// The library's bits are what the filter keeps; negative printing inverts
// every byte; a failing library leaves the page to the filter's screening.
TEST_F(ColourManagement, PageBitsNegativePrintingAndFailure)
{
    ASSERT_EQ(1, InitCMSDLL(kStandIn.c_str()));
    const uint16_t W = 64, H = 4;
    std::vector<unsigned char> grey(W * H, 255);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < 8; ++x)
            grey[y * W + x] = 0;  // first byte of every line black
    grey[1 * W + 63] = 100;       // one dark pixel at the end of line 1
    GDI_START_PAGE_PARAM page;
    page.userPrntAreaW = W;
    page.userPrntAreaH = H;
    std::vector<unsigned char> bits(W * H / 8, 0);
    ASSERT_TRUE(ColourManagePage(&header, grey.data(), &page, table, bits.data(), bits.size()));
    std::vector<unsigned char> expected(W * H / 8, 0);
    for (int y = 0; y < H; ++y)
        expected[y * 8] = 0xFF;
    expected[1 * 8 + 7] = 0x01;
    EXPECT_EQ(expected, bits);

    table[NEGATIVEPRINT].value = 1;
    std::fill(bits.begin(), bits.end(), 0);
    ASSERT_TRUE(ColourManagePage(&header, grey.data(), &page, table, bits.data(), bits.size()));
    for (auto& b : expected)
        b = static_cast<unsigned char>(~b);
    EXPECT_EQ(expected, bits);

    // 1200 dpi: half the lines, each the average of a pair (the dark pixel
    // of line 1 averages with white to 177: white).
    table[NEGATIVEPRINT].value = 0;
    is1200dpi = 1;
    std::vector<unsigned char> half(W * H / 16, 0);
    ASSERT_TRUE(ColourManagePage(&header, grey.data(), &page, table, half.data(), half.size()));
    std::vector<unsigned char> expectedHalf = {0xFF, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(expectedHalf, half);

    setenv("ZRL_TINTO_RESULT", "7", 1);
    std::fill(bits.begin(), bits.end(), 0x5A);
    EXPECT_FALSE(ColourManagePage(&header, grey.data(), &page, table, bits.data(), bits.size()));
    EXPECT_EQ(std::vector<unsigned char>(bits.size(), 0), bits);
}

}  // namespace
