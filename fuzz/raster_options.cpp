// The raster filter's reading of the job's option text and the PPD: the
// option table the page loop reads its switches from, the PPD defaults
// appended for options the job does not name (into the fixed 8192-byte
// option buffer), blank-page suppression, 1200-dpi printing, the PageSize
// choice for pages larger than Legal and the paper table lookup.
//
// Input (FuzzedDataProvider): PPD, header numbers, then the option text.
#include "FuzzSupport.h"
#include "PaperTables.h"
#include "PrintOptions.h"

#include <cups/cups.h>
#include <cups/ppd.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char* const kPpds[] = {
    "tests/raster/ppd/raster-z.ppd", "tests/raster/ppd/raster-zmd.ppd",       "tests/raster/ppd/raster-m.ppd",
    "tests/raster/ppd/raster-c.ppd", "tests/raster/ppd/raster-keyword-m.ppd", "tests/raster/ppd/zarnel-z.ppd",
    "tests/raster/ppd/zarnel-c.ppd", "tests/raster/ppd/zarnel-keyword-c.ppd",
};
constexpr size_t kPpdCount = sizeof(kPpds) / sizeof(kPpds[0]);

// Each PPD is parsed once per process, as the filter parses it once per job.
ppd_file_t* Ppd(size_t i, std::string& path)
{
    static ppd_file_t* files[kPpdCount] = {};
    path = std::string(ZRL_SOURCE_DIR) + "/" + kPpds[i];
    if (files[i] == nullptr)
        files[i] = ppdOpenFile(path.c_str());
    if (files[i] == nullptr)
        fuzz::Fail("cannot open a PPD fixture");
    return files[i];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Init();
    fuzz::QuietStderr();
    FuzzedDataProvider in(data, size);
    std::string ppdPath;
    ppd_file_t* ppd = Ppd(in.ConsumeIntegralInRange<size_t>(0, kPpdCount - 1), ppdPath);
    setenv("PPD", ppdPath.c_str(), 1);
    cups_page_header2_t header;
    memset(&header, 0, sizeof(header));
    header.Duplex = in.ConsumeBool() ? CUPS_TRUE : CUPS_FALSE;
    header.Tumble = in.ConsumeBool() ? CUPS_TRUE : CUPS_FALSE;
    header.PageSize[0] = in.ConsumeIntegralInRange<unsigned>(0, 2000);
    header.PageSize[1] = in.ConsumeIntegralInRange<unsigned>(0, 2000);
    header.HWResolution[0] = header.HWResolution[1] = 600;
    const std::string text = in.ConsumeRemainingBytesAsString();

    cups_option_t* options = nullptr;
    const int count = cupsParseOptions(text.c_str(), 0, &options);

    PRINT_FUNC_INFO table[FUNC_COUNT];
    memcpy(table, gPrintFuncDefaults, sizeof(table));
    GetFunctionValue(table, count, options, &header);
    for (int i = 0; i < FUNC_COUNT; ++i)
        FUZZ_CHECK(table[i].name == gPrintFuncDefaults[i].name);

    // The option buffer of the filter: the job's options, then the defaults.
    char parameters[kParametersSize];
    snprintf(parameters, sizeof(parameters), "%s", text.c_str());
    checkOptionKey(parameters, sizeof(parameters), text.c_str(), ppd);
    FUZZ_CHECK(memchr(parameters, '\0', sizeof(parameters)) != nullptr);

    const int blank = isBlankSuppress(text.c_str());
    FUZZ_CHECK(blank >= 1 && blank <= 3);
    const int dpi = is1200dpiprint(text.c_str());
    FUZZ_CHECK(dpi == 1 || dpi == 2);

    char choice[64];
    strcpy(choice, "unchanged");
    GetSelectOption("PageSize", choice);
    FUZZ_CHECK(memchr(choice, '\0', sizeof(choice)) != nullptr);

    const PAPER_SIZE_INFO* paper = PaperSizeArray_ZR5200_ZRM7400();
    isCutThePaper(&header, paper, count, options);
    int longEdge = 0;
    const int row = GetPaperArrayIndex(header.PageSize[0], header.PageSize[1], paper, &longEdge);
    FUZZ_CHECK(row >= -1 && row < static_cast<int>(PaperTableRows(paper)));

    cupsFreeOptions(count, options);
    return 0;
}
