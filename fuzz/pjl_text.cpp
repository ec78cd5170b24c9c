// The PJL lines the PostScript/PDF filter builds from job texts: owner, job
// id, job name (from the title), pin printing (user name and PIN from the
// options), delayed printing, resolution and borderless paper, in both
// builds' line forms. Every line the builders return is a complete PJL line:
// it starts with "@PJL", ends with its one line feed and holds no other
// control byte, whatever the job texts hold.
//
// Input (FuzzedDataProvider): PPD, job id, user, title, options, host name.
#include "FuzzSupport.h"
#include "PjlLines.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

void CheckLines(const std::string& text)
{
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        FUZZ_CHECK(end != std::string::npos);
        FUZZ_CHECK(text.compare(start, 4, "@PJL") == 0);
        for (size_t i = start; i < end; ++i) {
            const unsigned char c = static_cast<unsigned char>(text[i]);
            FUZZ_CHECK(c >= 0x20 && c != 0x7F);
        }
        start = end + 1;
    }
}

const char* const kPpds[] = {"zr-kq6634.ppd", "zr-kq2275.ppd", "zr-kq5581-jcl.ppd",
                             "zr-kq8846.ppd", "zr-vj5468.ppd", "zr-other.ppd"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Init();
    fuzz::QuietStderr();
    FuzzedDataProvider in(data, size);
    const std::string ppd = std::string(ZRL_SOURCE_DIR) + "/tests/pstozarnel/ppd/" +
                            kPpds[in.ConsumeIntegralInRange<size_t>(0, sizeof(kPpds) / sizeof(kPpds[0]) - 1)];
    setenv("PPD", ppd.c_str(), 1);
    std::vector<std::string> args = {
        "queue", in.ConsumeRandomLengthString(24), in.ConsumeRandomLengthString(300), in.ConsumeRandomLengthString(300),
        "1",     in.ConsumeRandomLengthString(600)};
    const std::string host = in.ConsumeRemainingBytesAsString();
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);

    for (bool second : {false, true}) {
        PjlLines pjl(second, host);
        CheckLines(pjl.GetJobownerPJL());
        CheckLines(pjl.HostOwnerLine());
        CheckLines(pjl.JobIdLine(argv.data()));
        CheckLines(pjl.JobIdValueLine(argv.data()));
        CheckLines(pjl.GetjobnamePJL(argv.data()));
        CheckLines(pjl.GetPinPrintPJL(argv.data(), 0));
        CheckLines(pjl.GetPinPrintPJL(argv.data(), 1));
        CheckLines(pjl.PinPrintBlockPJL(argv.data()));
    }
    CheckLines(PjlLines::DelayPrintPJL(argv.data()));
    CheckLines(PjlLines::GetResolutionPJL(argv.data()));
    CheckLines(PjlLines::BorderlessPrintPJL(argv.data()));
    std::string pin, time, paper;
    if (PjlLines::ispinPrint(argv[5], pin))
        for (char c : pin)
            FUZZ_CHECK(c >= '0' && c <= '9');
    PjlLines::isDelayPrint(argv[5], time);
    PjlLines::isBorderlessPrint(argv[5], paper);
    return 0;
}
