// The PostScript/PDF filter's reading of the job's option text against the
// queue's PPD: switches, values and parsed options, collate, duplex,
// booklet, hold and pin printing, custom page sizes (media=Custom.WxH...,
// PageSize=Custom.WxH...) with their units and limits, A5 and A3 checks and
// the paper PJL line.
//
// Input (FuzzedDataProvider): PPD, then the option text.
#include "FuzzSupport.h"
#include "JobState.h"
#include "MediaSize.h"
#include "OptionReader.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdlib>
#include <string>

namespace {

const char* const kPpds[] = {"zr-kq6634.ppd", "zr-kq2275.ppd", "zr-kq5581.ppd", "zr-kq5581-jcl.ppd",
                             "zr-kq8846.ppd", "zr-vj5468.ppd", "zr-kq3307.ppd", "zr-other.ppd"};

const char* const kNames[] = {"Collate",        "Duplex",    "PageSize", "media",        "TimePrint", "BorderlessPrint",
                              "LockedPinPrint", "HoldPrint", "Booklet",  "ZRResolution", "FeedEdge"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Init();
    fuzz::QuietStderr();
    FuzzedDataProvider in(data, size);
    const std::string ppd = std::string(ZRL_SOURCE_DIR) + "/tests/pstozarnel/ppd/" +
                            kPpds[in.ConsumeIntegralInRange<size_t>(0, sizeof(kPpds) / sizeof(kPpds[0]) - 1)];
    setenv("PPD", ppd.c_str(), 1);
    const std::string options = in.ConsumeRemainingBytesAsString();
    const char* text = options.c_str();
    // A job file that is not PDF: only the options count.
    static const std::string jobFile = fuzz::WriteFile("job.ps", "%!PS-Adobe-3.0\n%%EndComments\nshowpage\n");

    for (const char* name : kNames) {
        OptionReader::GetSwitchOption(text, name);
        OptionReader::GetValueOption(text, name);
        std::string value;
        OptionReader::GetParsedOption(text, name, value);
        OptionReader::BooleanWord(value);
    }
    OptionReader::IsCollateAsked(text);
    {
        ParsedOptions parsed;
        OptionReader::ParseOptionSetting(text, &parsed);
        const int duplex = OptionReader::isDuplexPrint(text, &parsed);
        FUZZ_CHECK(duplex >= -1 && duplex <= 3);
        OptionReader::isMakeBooklet(text, &parsed);
        OptionReader::isNeedCopyStdinData(text, &parsed);
        OptionReader::isHoldPrint(text, &parsed);
    }
    OptionReader::checkOptionKey(text);

    int width = 0, height = 0;
    MediaSize::checkmediasize(text, width, height);
    double w = 0, h = 0;
    if (MediaSize::GetCustomSize(text, jobFile, w, h) != 0)
        FUZZ_CHECK(!std::isnan(w) && !std::isnan(h));
    const std::string line = MediaSize::GetmediasizePJL(text, jobFile);
    FUZZ_CHECK(line.size() <= 119);
    MediaSize::isSupportCustomPageSize(text, jobFile, false);
    MediaSize::isSupportCustomPageSize(text, jobFile, true);
    MediaSize::isA5PageSize(text, jobFile);
    g_jobState.Reset();
    return 0;
}
