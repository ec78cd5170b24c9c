// The PostScript/PDF filter's scanning of the job itself: the first
// "MediaBox [" of a PDF, custom sizes taken from it, the page marks of the
// cancel cut, the job-control markers of the first block that the block
// writer splices its PJL lines after (USERNAME, TIMEPRINT, QTY,
// BITSPERPIXEL, RENDERMODE, the NumCopies feature), the DSC and page-size
// lines that the line writer rewrites and replays for collated copies, and
// the section rewrite of converted jobs.
//
// Input (FuzzedDataProvider): family, job flags, content type, copies,
// option text, then the job file.
#include "BlockWriter.h"
#include "CancelCut.h"
#include "FuzzSupport.h"
#include "JobState.h"
#include "LineWriter.h"
#include "MediaSize.h"
#include "OutputBuffer.h"
#include "PdfConverter.h"
#include "PjlLines.h"

#include <fcntl.h>
#include <unistd.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Family {
    const char* ppd;
    unsigned char JobState::*flag;  // nullptr: block-mode family without a flag
};

const Family kFamilies[] = {
    {"zr-kq2275.ppd", &JobState::iskq2275}, {"zr-kq6634.ppd", &JobState::iskq6634},
    {"zr-vj5468.ppd", &JobState::isvj5468}, {"zr-kq5581-jcl.ppd", &JobState::iskq5581},
    {"zr-kq8846.ppd", &JobState::iskq8846}, {"zr-other.ppd", nullptr},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Init();
    fuzz::QuietStderr();
    FuzzedDataProvider in(data, size);
    const Family& family =
        kFamilies[in.ConsumeIntegralInRange<size_t>(0, sizeof(kFamilies) / sizeof(kFamilies[0]) - 1)];
    const uint8_t flags = in.ConsumeIntegral<uint8_t>();
    const bool pdf = in.ConsumeBool();
    const std::string copies = std::to_string(in.ConsumeIntegralInRange<int>(0, 3));
    const std::string options = in.ConsumeRandomLengthString(300);
    const std::vector<uint8_t> job = in.ConsumeRemainingBytes<uint8_t>();

    setenv("PPD", (std::string(ZRL_SOURCE_DIR) + "/tests/pstozarnel/ppd/" + family.ppd).c_str(), 1);
    setenv("FINAL_CONTENT_TYPE", pdf ? "application/pdf" : "application/postscript", 1);
    setenv("DEVICE_URI", "usb://Zarnel/Fuzz?serial=1", 1);
    const std::string jobFile = fuzz::WriteFile("job", job.data(), job.size());
    std::vector<std::string> args = {"queue", "7", "user", "title", copies, options, jobFile};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);

    double box[4] = {0, 0, 0, 0};
    bool found = false;
    if (MediaSize::Getmediasize(jobFile, box, &found) && found)
        for (double v : box)
            FUZZ_CHECK(!std::isnan(v));
    double w = 0, h = 0;
    MediaSize::GetCustomSize("PageSize=Custom", jobFile, w, h);
    MediaSize::GetCustomSize(options.c_str(), jobFile, w, h);

    // The writers hand their own (never null) read buffers to these calls.
    const std::string jobText(job.begin(), job.end());
    const char* bytes = jobText.data();
    const long mark = CancelCut::PageMark(bytes, job.size());
    FUZZ_CHECK(mark >= -1 && mark < static_cast<long>(job.size()));
    {
        OutputBuffer out(STDOUT_FILENO);
        int written = 0;
        CancelCut::find_pageend(bytes, job.size(), written, 1, out);
    }

    PjlLines pjl((flags & 0x80) != 0, "fuzzhost");
    BlockWriter block(pjl);
    block.SpliceFirstBlock(argv.data(), bytes, std::min(job.size(), BlockWriter::kBlock));

    const std::string converted = fuzz::WriteFile("converted", std::string());
    PdfConverter::replac_section(jobFile, converted);

    std::string line(bytes, std::min<size_t>(job.size(), 512));
    unsigned char state = flags & 1;
    MediaSize::FixPrnPageSize(line, 595, 842, state);
    std::string replaced;
    MediaSize::replacestr(line, replaced);

    // The writer of the family, as the job road runs it.
    g_jobState.Reset();
    if (family.flag != nullptr)
        g_jobState.*(family.flag) = 1;
    g_jobState.iscollate = flags & 2;
    g_jobState.isA5Page = flags & 4;
    g_jobState.flagpinprint = flags & 8;
    g_jobState.IsBorderlessPrint = flags & 16;
    g_jobState.is5581collate = flags & 32;
    g_jobState.copies = std::atoi(copies.c_str());
    if (flags & 64) {
        g_jobState.width = 595;
        g_jobState.height = 842;
    }
    if (g_jobState.iskq2275 != 0 || g_jobState.iskq6634 != 0 || g_jobState.isvj5468 != 0)
        LineWriter(pjl, [](const cancel_query_arg&) {}).Write(argv.data(), jobFile);
    else
        block.Write(argv.data(), jobFile);
    g_jobState.Reset();
    return 0;
}
