#include "RasterFilter.h"

#include "BoundedText.h"
#include "ColourManagement.h"
#include "DialectChoice.h"
#include "HalftoneDither.h"
#include "HugePageBlock.h"
#include "KeepAlive.h"
#include "OutputStream.h"
#include "PageEncodeAhead.h"
#include "PageSetup.h"
#include "PaperTables.h"
#include "PrintOptions.h"
#include "PrinterModels.h"
#include "PrntLastError.h"
#include "PrntSequence.h"
#include "RasterHeaderFields.h"
#include "RasterInput.h"
#include "ReplayCaches.h"
#include "RuntimeLibraries.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <strings.h>
#include <unistd.h>
#include <vector>

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

void CancelJob(int)
{
    Canceled = 1;
    const int fd = gCancelWakeFd;
    if (fd >= 0) {
        const int savedErrno = errno;
        const char wake = 1;
        // A full pipe has a wake-up in it already.
        if (write(fd, &wake, 1) < 0) {
        }
        errno = savedErrno;
    }
}

namespace {

constexpr size_t kMessageSize = 1024;
constexpr size_t kRotateTile = 64;
// About the rows screened at a time when the page is screened while it is
// read (rounded to a whole number of screen periods).
constexpr uint64_t kScreenRows = 64;
// Parts a ring of bit lines holds on the C and M dialects (see Page).
constexpr uint64_t kRingParts = 8;
// Bands a ring of bit lines holds at least on the Z dialect: one for each
// band worker and as many again for the page loop to fill meanwhile.
constexpr uint64_t kRingBands = 2 * PageEncodeAhead::kMaxBandWorkers;
// Widest raster line accepted: 8-bit lines of the widest page the records
// can describe, with room for the 1200-dpi doubling.
constexpr uint64_t kMaxBytesPerLine = 4 * 65535;

bool IsCanceled()
{
    return Canceled != 0;
}

// Prints the failure text the way the printer expects it (into the printer
// stream) and as "ERROR:" lines on standard error. Once the printer stream is
// broken its one "ERROR:" line says why the job ends; the failure text of
// the step that found it goes out as "DEBUG:" lines.
void PrintLastError()
{
    const bool broken = OutputBroken();
    const size_t n = strnlen(prntLastError, kPrntLastErrorSize);
    if (n > 0 && !broken)
        WritePrinterStream(prntLastError, n);
    const char* p = prntLastError;
    while (*p != '\0') {
        const char* end = strchr(p, '\n');
        const size_t len = end != nullptr ? static_cast<size_t>(end - p) : strlen(p);
        fprintf(stderr, "%s %.*s\n", broken ? "DEBUG:" : "ERROR:", static_cast<int>(len), p);
        p += len + (end != nullptr ? 1 : 0);
    }
}

void ReportFailure(const char* text)
{
    PrntLastErrorPrepend(text);
    PrintLastError();
}

// The PPD's text for an IPP reason, empty when it has none.
bool ReasonText(ppd_file_t* ppd, const char* reason, char* text, size_t size)
{
    text[0] = '\0';
    if (ppd == nullptr)
        return false;
    if (gCupsFn.ppdLocalizeIPPReason(ppd, reason, nullptr, text, size) == nullptr) {
        text[0] = '\0';
        return false;
    }
    return text[0] != '\0';
}

// The raster pages the filter can place: 8-bit white-based grey of a size
// the line buffer can hold.
bool AcceptableHeader(const cups_page_header2_t& h)
{
    const char* field = nullptr;
    uint32_t value = 0;
    if (!RasterHeaderFields::InRange(h, &field, &value)) {
        fprintf(stderr, "ERROR: Unsupported raster header: %s = %u\n", field, value);
        return false;
    }
    const uint32_t colourSpace = RasterHeaderFields::Raw(h.cupsColorSpace);
    if (h.cupsBitsPerPixel != 8 || h.cupsBitsPerColor != 8 ||
        (colourSpace != CUPS_CSPACE_W && colourSpace != CUPS_CSPACE_SW)) {
        fprintf(stderr, "ERROR: Unsupported raster format: %u bits per pixel, colour space %u\n", h.cupsBitsPerPixel,
                colourSpace);
        return false;
    }
    if (h.cupsBytesPerLine == 0 || h.cupsBytesPerLine > kMaxBytesPerLine || h.cupsHeight == 0 ||
        h.cupsWidth > h.cupsBytesPerLine) {
        fprintf(stderr, "ERROR: Unsupported raster page size: %u x %u pixels, %u bytes per line\n", h.cupsWidth,
                h.cupsHeight, h.cupsBytesPerLine);
        return false;
    }
    return true;
}

// Halves the number of lines of a grey page, each new line the average of
// two (the colour-management family prints 1200-dpi pages with half the
// lines).
void HalveLines(unsigned char* grey, uint64_t width, uint64_t height)
{
    for (uint64_t y = 0; y < height / 2; ++y) {
        const unsigned char* a = grey + (2 * y) * width;
        const unsigned char* b = a + width;
        unsigned char* out = grey + y * width;
        for (uint64_t x = 0; x < width; ++x)
            out[x] = static_cast<unsigned char>((unsigned(a[x]) + unsigned(b[x]) + 1) / 2);
    }
}

// The three page buffers. A page streamed through a ring of bit lines needs
// well under 2 MiB for all three: they are carved from one block of huge
// pages (one page fault). Otherwise each buffer of 2 MiB or more (a whole bit
// or grey page) has a block of its own and smaller ones are ordinary
// allocations (a huge page for a few hundred KiB would only add to the peak
// memory). Buffers are kept from page to page and grow when a page needs
// more, so that a job of many pages does not map and clear fresh memory for
// each.
struct PageBuffers {
    unsigned char* line = nullptr;
    unsigned char* grey = nullptr;
    unsigned char* bits = nullptr;
    HugePageBlock block;  // all three, or the bit page
    HugePageBlock greyBlock;
    std::vector<unsigned char> lineBuf, greyBuf, bitBuf;
    void Free()
    {
        block.Release();
        greyBlock.Release();
        std::vector<unsigned char>().swap(lineBuf);
        std::vector<unsigned char>().swap(greyBuf);
        std::vector<unsigned char>().swap(bitBuf);
        line = grey = bits = nullptr;
    }
    static uint64_t Aligned(uint64_t n) { return (n + 63) / 64 * 64; }
    // size bytes from the block when large, else from the vector.
    static unsigned char* Get(HugePageBlock& blk, std::vector<unsigned char>& vec, uint64_t size)
    {
        if (size >= HugePageBlock::kHugePage)
            return blk.Reserve(size) ? blk.data() : nullptr;
        if (vec.size() < std::max<uint64_t>(size, 1))
            vec.resize(std::max<uint64_t>(size, 1));
        return vec.data();
    }
    bool Reserve(uint64_t lineBytes, uint64_t greyBytes, uint64_t bitBytes, bool oneBlock)
    {
        if (oneBlock) {
            const uint64_t greyAt = Aligned(lineBytes);
            const uint64_t bitsAt = greyAt + Aligned(greyBytes);
            if (!block.Reserve(bitsAt + std::max<uint64_t>(bitBytes, 1))) {
                Free();
                return false;
            }
            line = block.data();
            grey = block.data() + greyAt;
            bits = block.data() + bitsAt;
            return true;
        }
        try {
            if (lineBuf.size() < std::max<uint64_t>(lineBytes, 1))
                lineBuf.resize(std::max<uint64_t>(lineBytes, 1));
            line = lineBuf.data();
            grey = Get(greyBlock, greyBuf, greyBytes);
            bits = Get(block, bitBuf, bitBytes);
        } catch (const std::exception&) {
            grey = nullptr;
        }
        if (line == nullptr || grey == nullptr || bits == nullptr) {
            Free();
            return false;
        }
        return true;
    }
};

// One job: the state the page loop keeps from start-up to closing.
class RasterJob {
public:
    RasterJob(int argc, char** argv, const RasterFilterHooks& hooks) : argc_(argc), argv_(argv), hooks_(hooks) {}
    int Run();

private:
    bool StartUp();
    enum class PageResult { Next, EndJob, Close };
    PageResult Page();
    void EndJob();
    void Closing();
    // rowsDone (may be empty) is told the number of rows placed after every
    // partRows rows; with it the grey buffer holds only partRows rows, row r
    // at r % partRows, and rows for which no line came are made white and
    // told as well (the last part excepted).
    bool ReadPage(PageBuffers& buf, const PageGeometry& geo, const std::function<void(uint64_t)>& rowsDone,
                  uint64_t partRows);
    uint64_t StreamPartRows(uint64_t W, bool rotate, bool halve) const;
    void MakeBits(PageBuffers& buf, uint64_t width, uint64_t height, uint32_t realWidth, size_t bitBytes);
    void Step(int ok, const char* failure)
    {
        if (ok != 1) {
            ReportFailure(failure);
            failed_ = true;
        }
    }

    int argc_;
    char** argv_;
    RasterFilterHooks hooks_;

    int fd_ = 0;
    bool ownFd_ = false;
    cups_raster_t* ras_ = nullptr;
    ppd_file_t* ppd_ = nullptr;
    int platform_ = PLATFORM_NONE;
    const PAPER_SIZE_INFO* table_ = nullptr;
    PRINT_FUNC_INFO funcs_[FUNC_COUNT];
    unsigned iCopies_ = 1;
    int iSupportManDuplex_ = 0;
    int mDuplexType_ = 0;
    int b2Bit_ = 0;
    bool docStarted_ = false;
    bool pageSetUp_ = false;  // startPage_ describes a page that was set up
    bool failed_ = false;
    // A page was refused (its header or its size): the job ends with its
    // end alone, no blank back page and no replays after it.
    bool pageRefused_ = false;
    bool copiesNoted_ = false;  // the copies above the most were noted
    char parameters_[kParametersSize] = {};
    char platformText_[kMessageSize] = {};
    char manDuplexText_[kMessageSize] = {};
    char mDuplexText_[kMessageSize] = {};
    cups_page_header2_t header_{};
    PageBuffers buf_;
    GDI_START_PAGE_PARAM startPage_;
    float maxMedia_[2] = {0, 0};
    std::unique_ptr<RasterInput> input_;  // reads the raster for ras_
    int cancelPipe_[2] = {-1, -1};        // the SIGTERM handler's wake-up of input_
};

bool RasterJob::StartUp()
{
    BlankSuppressflag = 0;
    InitCUPSIMAGEDLL();
    InitCUPSDLL();
    std::copy(gPrintFuncDefaults, gPrintFuncDefaults + FUNC_COUNT, funcs_);
    platform_ = PLATFORM_NONE;
    g_ismiddlepage = 1;
    gSendDataToDevice = 1;
    g_page = 0;
    setbuf(stderr, nullptr);
    InitOutputStream();
    PrntLastErrorSet("");

    if (argc_ != 6 && argc_ != 7) {
        fprintf(stderr, "ERROR: job-id user title copies options [file]\n");
        return false;
    }
    if (argc_ == 7) {
        fd_ = open(argv_[6], O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) {
            perror("ERROR: Unable to open raster file - ");
            hooks_.clock.sleepMs(1000);
            return false;
        }
        ownFd_ = true;
    } else {
        fd_ = 0;
    }
    // SIGTERM cancels the job from here on, a wait for the stream's start
    // included: the handler wakes the reader through a pipe, whatever the
    // input does.
    Canceled = 0;
    if (pipe2(cancelPipe_, O_CLOEXEC | O_NONBLOCK) == 0) {
        gCancelWakeFd = cancelPipe_[1];
        gCancelWaitFd = cancelPipe_[0];
    } else {
        cancelPipe_[0] = cancelPipe_[1] = -1;
    }
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = CancelJob;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    // A stream without a valid start has no pages.
    input_ = std::make_unique<RasterInput>(fd_, cancelPipe_[0]);
    ras_ = input_->Open();

    const char* ppdPath = getenv("PPD");
    PpdOpenFailure failure;
    ppd_ = ppdPath != nullptr ? OpenPpdFile(ppdPath, &failure) : nullptr;
    if (ppd_ == nullptr) {
        if (ppdPath == nullptr)
            fprintf(stderr, "ERROR: Unable to open the PPD file: the variable PPD is not set\n");
        else
            fprintf(stderr, "ERROR: Unable to %s the PPD file \"%s\": %s\n", failure.parse ? "read" : "open", ppdPath,
                    failure.reason.c_str());
        return false;
    }
    // The largest paper the printer takes: its paper sizes and, when it
    // takes custom sizes, their upper limits.
    for (int i = 0; i < ppd_->num_sizes; ++i) {
        maxMedia_[0] = std::max(maxMedia_[0], ppd_->sizes[i].width);
        maxMedia_[1] = std::max(maxMedia_[1], ppd_->sizes[i].length);
    }
    if (ppd_->variable_sizes) {
        maxMedia_[0] = std::max(maxMedia_[0], ppd_->custom_max[0]);
        maxMedia_[1] = std::max(maxMedia_[1], ppd_->custom_max[1]);
    }
    BoundedText::Copy(gPPDFile, sizeof gPPDFile, ppd_->modelname != nullptr ? ppd_->modelname : "");
    // The PPD is parsed once per job: the option defaults come from it.
    BlankSuppressflag = isBlankSuppress(argv_[5], ppd_);
    fprintf(stderr, "BlankSuppressflag = %d \n", BlankSuppressflag);

    g_page = 0;
    is1200dpi = 0;
    g_dpiBit = 0;
    if (IsCmsModel()) {
        // Only the colour-management family uses the library: other queues
        // do not pay for loading it.
        InitCMSDLL();
        g_dpiBit = 1;
        if (is1200dpiprint(argv_[5], ppd_) == 2) {
            is1200dpi = 1;
            fprintf(stderr, "2==is1200dpiprint(argv[5]) 开启 1200 DPI \n");
        } else {
            is1200dpi = 0;
            fprintf(stderr, "2==is1200dpiprint(argv[5]) 开启 600 DPI \n");
        }
    }
    return true;
}

bool RasterJob::ReadPage(PageBuffers& buf, const PageGeometry& geo, const std::function<void(uint64_t)>& rowsDone,
                         uint64_t partRows)
{
    const uint64_t W = static_cast<uint64_t>(geo.width);
    const uint64_t H = static_cast<uint64_t>(geo.height);
    const uint32_t bpl = header_.cupsBytesPerLine;
    uint64_t row = 0;
    bool complete = true;
    for (uint32_t y = 0; y < header_.cupsHeight; ++y) {
        if (IsCanceled())
            break;
        if (y % 128 == 0)
            fprintf(stderr, "INFO: Printing page %d, %d%% complete...\n", g_page,
                    static_cast<int>(100ull * y / header_.cupsHeight));
        // Shorter lines are left-aligned (the rest of the row white), longer
        // ones are cut to the page's middle. A line that fits its row is read
        // straight into it; lines below the page go to the line buffer.
        unsigned char* dst = row < H ? buf.grey + (rowsDone ? row % partRows : row) * W : nullptr;
        unsigned char* into = dst != nullptr && bpl <= W ? dst : buf.line;
        if (gCupsFn.cupsRasterReadPixels(ras_, into, bpl) == 0) {
            if (!IsCanceled()) {
                complete = false;
                break;
            }
            memset(into, 255, into == dst ? W : std::max<uint64_t>(W, bpl));
        }
        if (dst != nullptr) {
            if (into == dst)
                memset(dst + bpl, 255, W - bpl);
            else
                memcpy(dst, buf.line + (bpl - W) / 2, W);
            ++row;
            if (rowsDone && row % partRows == 0)
                rowsDone(row);
        }
    }
    // Rows for which no line came stay white.
    if (!rowsDone) {
        memset(buf.grey + row * W, 255, (H - row) * W);
        return complete;
    }
    // (A canceled page is dropped on the M dialect: nothing more to screen.
    // The others finish it with white rows.)
    for (; row < H && !(IsCanceled() && platform_ == PLATFORM_M); ++row) {
        memset(buf.grey + (row % partRows) * W, 255, W);
        if ((row + 1) % partRows == 0)
            rowsDone(row + 1);
    }
    return complete;
}

// The rows of one part when the page can be screened while it is read, 0
// when it must be read whole first: turned pages, pages for the
// colour-management library, widths that do not end on a byte. A part is a
// whole number of screen periods (of twice that many grey rows when pairs of
// rows are halved), so that each part starts in phase.
uint64_t RasterJob::StreamPartRows(uint64_t W, bool rotate, bool halve) const
{
    if (hooks_.wholePages || rotate || startPage_.feedEdge == 0x40 || (IsCmsModel() && IsUseCMSLib == 1) || W == 0 ||
        W % 8 != 0)
        return 0;
    const HalftoneScreen screen = SelectHalftoneScreen(funcs_[DPI1200].value, platform_, gPPDFile, gFilterBuild);
    if (screen.table == nullptr || screen.period == 0)
        return 0;
    const uint64_t period = screen.period;
    const uint64_t rows = std::max<uint64_t>(1, kScreenRows / period) * period;
    return halve ? 2 * rows : rows;
}

void RasterJob::MakeBits(PageBuffers& buf, uint64_t W, uint64_t H, uint32_t realWidth, size_t bitBytes)
{
    const int negative = funcs_[NEGATIVEPRINT].value;
    const int dpi1200 = funcs_[DPI1200].value;
    if (IsCmsModel()) {
        if (IsUseCMSLib == 1) {
            if (ColourManagePage(&header_, buf.grey, &startPage_, funcs_, buf.bits, bitBytes))
                return;
        } else {
            fprintf(stderr, "HalftoneDither二值化处理\n");
            IsUseCMSLib = 0;
        }
        // The library returns half the lines at 1200 dpi; without it the
        // filter halves the grey page itself so the bit page keeps its size.
        uint64_t lines = H;
        if (is1200dpi == 1) {
            HalveLines(buf.grey, W, H);
            lines = H / 2;
        }
        HalftoneDither(buf.grey, static_cast<uint32_t>(W), static_cast<uint32_t>(lines), buf.bits, realWidth, negative,
                       dpi1200, platform_);
        return;
    }
    fprintf(stderr, "默认使用halftone处理\n");
    HalftoneDither(buf.grey, static_cast<uint32_t>(W), static_cast<uint32_t>(H), buf.bits, realWidth, negative, dpi1200,
                   platform_);
}

RasterJob::PageResult RasterJob::Page()
{
    if (!AcceptableHeader(header_)) {
        failed_ = true;
        pageRefused_ = true;
        return g_page > 0 ? PageResult::EndJob : PageResult::Close;
    }
    ++g_page;
    fprintf(stderr, "PAGE: %d %d\n", g_page, header_.NumCopies);

    // Dialect and paper table, chosen afresh for every page.
    table_ = ChooseDialect(ppd_, gPPDFile, &platform_);
    ReasonText(ppd_, "PlatForm", platformText_, sizeof platformText_);
    if (platform_ == PLATFORM_NONE) {
        fprintf(stderr, "ERROR: No page language known for the printer model \"%s\"\n", gPPDFile);
        failed_ = true;
        return docStarted_ ? PageResult::EndJob : PageResult::Close;
    }
    if (ReasonText(ppd_, "SupportManualDuplex", manDuplexText_, sizeof manDuplexText_))
        iSupportManDuplex_ = (iSupportManDuplex_ == 1 || strcasecmp(manDuplexText_, "TRUE") == 0) ? 1 : 0;
    fprintf(stderr, "-------SupportManualDuplex is %d\n", iSupportManDuplex_);

    int numOptions = 0;
    cups_option_t* options = nullptr;
    if (platform_ == PLATFORM_Z) {
        BoundedText::Copy(parameters_, sizeof parameters_, argv_[5]);
        checkOptionKey(parameters_, sizeof parameters_, argv_[5], ppd_);
        numOptions = gCupsFn.cupsParseOptions(parameters_, 0, &options);
    } else {
        numOptions = gCupsFn.cupsParseOptions(argv_[5], 0, &options);
    }
    GetFunctionValue(funcs_, numOptions, options, &header_);
    fprintf(stderr, "DEBUG: ##platform = %d, ##autoduplex = %d\n", platform_, funcs_[AUTODUPLEX].value);

    if (platform_ == PLATFORM_Z && funcs_[AUTODUPLEX].value != 0 && iSupportManDuplex_ == 1) {
        if (funcs_[AUTODUPLEX].value == 2)
            mDuplexType_ = 1;
        funcs_[MANUALDUPLEX].value = 1;
        funcs_[AUTODUPLEX].value = 0;
        fprintf(stderr, "DEBUG: ##ManualDuplex = %d, type is %d\n", 1, mDuplexType_);
    }
    if (funcs_[MANUALDUPLEX].value == 1)
        ReasonText(ppd_, "MDuplex", mDuplexText_, sizeof mDuplexText_);
    if (funcs_[DPI1200].value == 1 && platform_ == PLATFORM_M)
        b2Bit_ = 1;

    if (header_.NumCopies > ReplayCaches::kMaxCopies && !copiesNoted_) {
        // The page records carry 16 bits of copies, and the collated copies
        // follow the same rule: the most there can be, never a count cut
        // to its low bits.
        fprintf(stderr, "INFO: %u copies asked; the printer takes at most %u, which are printed\n", header_.NumCopies,
                ReplayCaches::kMaxCopies);
        copiesNoted_ = true;
    }
    if (g_page == 1) {
        iCopies_ = ReplayCaches::CopiesOf(header_.NumCopies);
        if (platform_ == PLATFORM_C || platform_ == PLATFORM_Z)
            KeepAlive::Start();
        GDI_START_DOC_PARAM doc;
        FillStartDocParam(&doc, argv_[1], argv_[3], funcs_, platform_, iSupportManDuplex_);
        g_ismiddlepage = 1;
        Step(Prnt_StartDoc(&doc, platform_), "main() :: Start doc Fail ! \n");
        docStarted_ = true;
        fflush(stdout);
        g_ismiddlepage = 0;
        if (OutputBroken()) {
            cupsFreeOptions(numOptions, options);
            return PageResult::Close;
        }
        if (funcs_[COLLATE].value == 1 && header_.NumCopies > 1 && ReplayCaches::OpenCollate() != 1) {
            cupsFreeOptions(numOptions, options);
            failed_ = true;
            return PageResult::Close;
        }
        if (funcs_[MANUALDUPLEX].value == 1 && ReplayCaches::OpenManualDuplex() != 1) {
            cupsFreeOptions(numOptions, options);
            failed_ = true;
            return PageResult::Close;
        }
    }
    if (funcs_[MANUALDUPLEX].value == 1)
        gSendDataToDevice = g_page % 2 == 1 ? 1 : 0;

    PageSetupInput in;
    in.platform = platform_;
    in.table = table_;
    std::copy(ppd_->custom_margins, ppd_->custom_margins + 4, in.customMargins);
    std::copy(maxMedia_, maxMedia_ + 2, in.maxMedia);
    if (ppd_->variable_sizes) {
        std::copy(ppd_->custom_min, ppd_->custom_min + 2, in.customMin);
        std::copy(ppd_->custom_max, ppd_->custom_max + 2, in.customMax);
    }
    in.cmsModel = IsCmsModel();
    in.is1200dpi = is1200dpi == 1;
    in.b2Bit = b2Bit_;
    in.page = g_page;
    in.numOptions = numOptions;
    in.options = options;
    PageGeometry geo;
    const bool pageOk = SetupPage(&header_, funcs_, in, &startPage_, &geo);
    cupsFreeOptions(numOptions, options);
    if (!pageOk) {
        failed_ = true;
        pageRefused_ = true;
        return PageResult::EndJob;
    }
    pageSetUp_ = true;

    g_ismiddlepage = 1;
    Step(Prnt_StartPage(&startPage_, platform_), "main() :: Start page Fail ! \n");
    fflush(stdout);
    g_ismiddlepage = 0;
    // A printer that no longer takes data ends the job at once.
    if (OutputBroken())
        return PageResult::Close;

    uint64_t W = static_cast<uint64_t>(geo.width);
    uint64_t H = static_cast<uint64_t>(geo.height);
    const bool rotate = RotatePage180(funcs_[AUTODUPLEX].value, funcs_[IMAGEROTATION].value, g_page,
                                      funcs_[MANUALDUPLEX].value, startPage_.feedEdge, platform_, mDuplexType_);
    // A page that needs no turn is screened while it is read: the grey
    // buffer holds one part of a few rows, screened into the bit page as
    // soon as it is full, so that the whole grey page is never built. Only
    // turned pages (and pages for the colour-management library, which takes
    // the whole grey page) are read whole first. Meanwhile the screened rows
    // are coded on worker threads: on the C and M dialects line by line (the
    // page is one coded stream), on the Z dialect band by band.
    const bool halve = IsCmsModel() && is1200dpi == 1;
    const uint64_t rowBytes = (b2Bit_ != 0 ? 2 : 1) * W / 8;  // bit page bytes per screened row
    const uint64_t outRows = halve ? H / 2 : H;
    const uint64_t partRows = StreamPartRows(W, rotate, halve);
    const bool stream = partRows != 0 && geo.bitBytes >= rowBytes * outRows;
    // A page whose lines are coded while it is read keeps only its last
    // lines in the bit buffer: a ring of a few parts, each slot refilled
    // once the coder has moved past it. The whole bit page is then never
    // made, which spares a one-page job most of its fresh memory. On the Z
    // dialect the ring holds whole bands (and whole parts, so that neither
    // wraps round it).
    const uint64_t outPartRows = halve ? partRows / 2 : partRows;
    uint64_t ringRows = kRingParts * outPartRows;
    if (platform_ == PLATFORM_Z && outPartRows != 0) {
        ringRows = kRingBands * PageEncodeAhead::kStripeLines;
        while (ringRows % outPartRows != 0)
            ringRows += PageEncodeAhead::kStripeLines;
    }
    bool ring = stream && outRows > ringRows;
    PageBuffers& buf = buf_;
    auto reserve = [&](uint64_t greyBytes, uint64_t bitBytes) {
        if (buf.Reserve(geo.lineBytes, greyBytes, bitBytes, ring))
            return true;
        buf.Free();
        PrntLastErrorSet("main() :: Malloc pGrayImgLineBuf or pMonoImgLineBuf or pMonoImgBuf Fail ! \n");
        PrintLastError();
        failed_ = true;
        return false;
    };
    const uint64_t greyBytes = stream ? std::min<uint64_t>(partRows, H) * W : geo.greyBytes;
    if (!reserve(greyBytes, ring ? ringRows * rowBytes : geo.bitBytes))
        return PageResult::EndJob;
    PageEncodeAhead ahead;
    uint64_t screened = 0;     // grey rows screened
    uint64_t screenedOut = 0;  // bit page rows screened
    std::function<void(uint64_t)> screenRows;
    if (stream) {
        GDI_SEND_PAGE_PARAM send;
        FillSendPageParam(&send, static_cast<int64_t>(W), static_cast<int64_t>(H), b2Bit_, halve, platform_,
                          header_.HWResolution[0], buf.bits);
        bool coding = ahead.Start(send, platform_, ring ? static_cast<uint32_t>(ringRows) : 0);
        if (ring && !coding) {
            // No coder thread: the whole bit page is made and coded after.
            ring = false;
            if (!reserve(greyBytes, geo.bitBytes))
                return PageResult::EndJob;
            send.sendImgBuf = buf.bits;
            coding = ahead.Start(send, platform_);
        }
        screenRows = [&, coding, ring](uint64_t rows) {
            const uint32_t realWidth = header_.cupsBytesPerLine;
            const int negative = funcs_[NEGATIVEPRINT].value;
            const int dpi1200 = funcs_[DPI1200].value;
            if (screened == 0)
                fprintf(stderr, IsCmsModel() ? "HalftoneDither二值化处理\n" : "默认使用halftone处理\n");
            // Every part starts at row 0 of the grey buffer; at 1200 dpi on
            // the colour-management family each pair of rows becomes one.
            uint64_t n = rows - screened;
            if (halve) {
                HalveLines(buf.grey, W, n);
                n /= 2;
            }
            // Parts start on a multiple of the part size, so a part never
            // wraps round the ring. On the C and M dialects the page loop
            // waits for room for half the ring at a time, so that it and the
            // coder do not take turns part by part; band workers free a
            // whole band at a time anyway.
            if (ring) {
                const uint64_t room = platform_ == PLATFORM_Z ? n : std::max(n, ringRows / 2);
                ahead.WaitForRoom(static_cast<uint32_t>(std::min(outRows, screenedOut + room)));
            }
            unsigned char* bits = buf.bits + (ring ? screenedOut % ringRows : screenedOut) * rowBytes;
            // Cleared part by part, so that a coding worker need not wait for
            // the whole bit page to be cleared (mapped) first.
            memset(bits, 0, n * rowBytes);
            auto screen = screened == 0 ? HalftoneDither : HalftoneDitherPart;
            screen(buf.grey, static_cast<uint32_t>(W), static_cast<uint32_t>(n), bits, realWidth, negative, dpi1200,
                   platform_);
            screened = rows;
            screenedOut += n;
            if (coding)
                ahead.Publish(static_cast<uint32_t>(screenedOut));
        };
        if (!ring)
            memset(buf.bits + rowBytes * outRows, 0, geo.bitBytes - rowBytes * outRows);
    } else {
        memset(buf.bits, 0, geo.bitBytes);
    }

    if (!ReadPage(buf, geo, screenRows, partRows)) {
        fprintf(stderr, "ERROR: The raster data of page %d ended early\n", g_page);
        failed_ = true;
    }
    if (IsCanceled() && platform_ == PLATFORM_M)
        return PageResult::Close;

    fprintf(stderr, "DEBUG: ##page is %d, rotate180 is %d\n", g_page, rotate ? 1 : 0);
    if (screenRows) {
        // The rows after the last full part, white ones for rows the raster
        // did not give included.
        if (screened < H)
            screenRows(H);
    } else {
        if (rotate && Rotate180(buf.grey, static_cast<uint32_t>(W), static_cast<uint32_t>(H)) != 1)
            ReportFailure("main() :: Rotate 180 Fail. \n");
        uint32_t realWidth = header_.cupsBytesPerLine;
        if (startPage_.feedEdge == 0x40) {
            if (Rotate90(buf.grey, static_cast<uint32_t>(W), static_cast<uint32_t>(H)) == 1) {
                std::swap(W, H);
                realWidth = header_.cupsHeight;
            } else {
                fprintf(stderr, "ERROR: Unable to turn page %d\n", g_page);
                failed_ = true;
            }
        }
        MakeBits(buf, W, H, realWidth, geo.bitBytes);
    }

    GDI_SEND_PAGE_PARAM send;
    FillSendPageParam(&send, static_cast<int64_t>(W), static_cast<int64_t>(H), b2Bit_, IsCmsModel() && is1200dpi == 1,
                      platform_, header_.HWResolution[0], buf.bits);
    g_ismiddlepage = 1;
    Step(Prnt_SendPage(&send, platform_), "main() :: Send page Fail!\n");
    fflush(stdout);
    if (OutputBroken()) {
        g_ismiddlepage = 0;
        return PageResult::Close;
    }

    GDI_END_PAGE_PARAM end;
    FillEndPageParam(&end, &header_, funcs_, g_page);
    Step(Prnt_EndPage(&end, platform_), "main() :: End page Fail ! \n");
    fflush(stdout);
    g_ismiddlepage = 0;

    // A printer that no longer takes data ends the job.
    if (OutputBroken())
        return PageResult::Close;
    // A cache that could not be written (a full disk) has lost the copies
    // or the second sides: the page went to the printer whole (an even page
    // of manual duplex not at all), and the job ends after it.
    if (ReplayCaches::Failed()) {
        failed_ = true;
        return PageResult::EndJob;
    }
    if (IsCanceled())
        return PageResult::EndJob;
    return PageResult::Next;
}

void RasterJob::EndJob()
{
    if (!docStarted_)
        return;
    if (funcs_[AUTODUPLEX].value != 0 && g_page % 2 == 1 && pageSetUp_ && !pageRefused_ && !OutputBroken()) {
        if (InsertBlankPage(&header_, &startPage_, platform_) != 1)
            failed_ = true;
    }
    g_ismiddlepage = 1;
    auto canceled = [] { return IsCanceled(); };
    if (ReplayCaches::Failed())
        failed_ = true;
    if (!IsCanceled() && !OutputBroken() && !ReplayCaches::Failed() && !pageRefused_) {
        if (funcs_[COLLATE].value == 1 && iCopies_ > 1 && funcs_[MANUALDUPLEX].value != 1) {
            if (ReplayCaches::ReplayCollate(iCopies_, canceled) != 1)
                failed_ = true;
            fflush(stdout);
        }
        if (funcs_[MANUALDUPLEX].value == 1) {
            fprintf(stderr, "INFO:%s\n", mDuplexText_);
            ReplayCaches::ManualDuplexJob job;
            job.copies = iCopies_;
            job.collate = funcs_[COLLATE].value;
            job.reverse = funcs_[REVERSE].value;
            job.pages = g_page;
            const int platform = platform_;
            job.sendManualDuplexCmd = [platform] { return SendManualDuplexCmd(platform); };
            job.insertBlankPage = [this] { return InsertBlankPage(&header_, &startPage_, platform_); };
            job.canceled = canceled;
            if (ReplayCaches::ReplayManualDuplex(job) != 1)
                failed_ = true;
        }
    }
    gSendDataToDevice = 1;
    fflush(stdout);
    g_ismiddlepage = 1;
    if (!OutputBroken()) {
        GDI_END_DOC_PARAM endDoc;
        FillEndDocParam(&endDoc, funcs_, g_page);
        Step(Prnt_EndDoc(&endDoc, platform_), "main() :: End doc Fail ! \n");
        fflush(stdout);
    }
    if (OutputBroken())
        failed_ = true;
}

void RasterJob::Closing()
{
    buf_.Free();
    if (ppd_ != nullptr)
        gCupsFn.ppdClose(ppd_);
    ppd_ = nullptr;
    if (ras_ != nullptr)
        gCupsFn.cupsRasterClose(ras_);
    ras_ = nullptr;
    if (ownFd_)
        close(fd_);
    ownFd_ = false;
    input_.reset();
    gCancelWakeFd = -1;
    gCancelWaitFd = -1;
    for (int& fd : cancelPipe_) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
    FreeRuntimeLibraries();
    ReplayCaches::CloseAll();
    // The pause after a manual-duplex job, in steps of a second: a cancel
    // ends it (a cancelled job has no second side to wait for).
    if (funcs_[MANUALDUPLEX].value == 1 && docStarted_) {
        for (int second = 0; second < 10 && !IsCanceled(); ++second)
            hooks_.clock.sleepMs(1000);
    }
    KeepAlive::Stop();
    g_ismiddlepage = 0;
}

int RasterJob::Run()
{
    hooks_.clock = hooks_.clock.OrSystem();
    // The job time and date of the printer data come from this clock.
    PrintClock::JobClock jobClock(hooks_.clock);
    std::copy(gPrintFuncDefaults, gPrintFuncDefaults + FUNC_COUNT, funcs_);
    if (!StartUp()) {
        Closing();
        return 1;
    }
    bool endJob = false;
    while (true) {
        // The header is read into a record of its own: a failed read clears
        // it, and the end of the job (the blank back page) still needs the
        // last page's header.
        cups_page_header2_t next;
        if (input_)
            input_->StartHeader();
        if (ras_ == nullptr || gCupsFn.cupsRasterReadHeader2(ras_, &next) == 0) {
            fprintf(stderr, "DEBUG: cupsRasterReadHeader2 return failure/end-of-file.\n");
            // A stream cut inside a later page's header is cut like one that
            // ends inside a page: the pages before it are printed, and the
            // job fails (so does a later header libcups refuses).
            // The first page's header too: a stream with a page that cannot
            // be read is not one without pages.
            if (!IsCanceled() && input_ && input_->HeaderEndedEarly()) {
                if (input_->HeaderRefused()) {
                    fprintf(stderr, "ERROR: The raster header of page %d cannot be read\n", g_page + 1);
                    pageRefused_ = true;
                } else {
                    fprintf(stderr, "ERROR: The raster data of page %d ended early\n", g_page + 1);
                }
                failed_ = true;
            }
            endJob = g_page > 0;
            break;
        }
        header_ = next;
        fprintf(stderr, "DEBUG: cupsRasterReadHeader2 return OK.\n");
        log_page_header2(&header_);
        if (IsCanceled()) {
            endJob = g_page > 0;
            break;
        }
        PageResult r = Page();
        if (r == PageResult::EndJob) {
            endJob = true;
            break;
        }
        if (r == PageResult::Close)
            break;
        fflush(stdout);
        g_ismiddlepage = 0;
    }
    if (endJob)
        EndJob();
    const int pages = g_page;
    Closing();
    if (pages == 0) {
        if (!failed_)
            fprintf(stderr, "ERROR: No pages found!\n");
        return 1;
    }
    if (failed_)
        return 1;
    fprintf(stderr, "INFO: Ready to print.\n");
    return 0;
}

}  // namespace

int RasterFilterMain(int argc, char** argv, const RasterFilterHooks& hooks)
{
    RasterJob job(argc, argv, hooks);
    return job.Run();
}

int Rotate180(unsigned char* image, uint32_t widthBytes, uint32_t height)
{
    if (image == nullptr || widthBytes == 0 || height == 0)
        return 0;
    // Row i, column j goes to row H-1-i, column W-1-j: the bytes reversed.
    std::reverse(image, image + uint64_t(widthBytes) * height);
    return 1;
}

int Rotate90(unsigned char* image, uint32_t widthBytes, uint32_t height)
{
    if (image == nullptr || widthBytes == 0 || height == 0)
        return 0;
    const uint64_t W = widthBytes;
    const uint64_t H = height;
    unsigned char* out = static_cast<unsigned char*>(malloc(W * H));
    if (out == nullptr)
        return 0;
    // Row r, column c of the source goes to row c, column H-1-r of the
    // result; tiles keep both sides in cache.
    for (uint64_t r0 = 0; r0 < H; r0 += kRotateTile) {
        const uint64_t r1 = std::min(H, r0 + kRotateTile);
        for (uint64_t c0 = 0; c0 < W; c0 += kRotateTile) {
            const uint64_t c1 = std::min(W, c0 + kRotateTile);
            for (uint64_t r = r0; r < r1; ++r) {
                const unsigned char* src = image + r * W;
                unsigned char* dst = out + (H - 1 - r);
                for (uint64_t c = c0; c < c1; ++c)
                    dst[c * H] = src[c];
            }
        }
    }
    memcpy(image, out, W * H);
    free(out);
    return 1;
}

bool RotatePage180(int autoDuplex, int imageRotation, int page, int manualDuplex, int feedEdge, int platform,
                   int mDuplexType)
{
    const bool odd = page % 2 != 0;
    if (autoDuplex == 1)
        return imageRotation == 1 ? odd : !odd;
    if (autoDuplex == 2)
        return imageRotation == 1;
    const int flippedFeed = (platform == PLATFORM_Z && mDuplexType == 0) ? 0 : 0x40;
    const bool flipped = manualDuplex == 1 && !odd && feedEdge == flippedFeed;
    return flipped ? imageRotation == 0 : imageRotation == 1;
}

int InsertBlankPage(const cups_page_header2_t* header, GDI_START_PAGE_PARAM* record, int platform)
{
    int ok = 1;
    // The record already holds the page's image size as sent (exchanged for
    // a page fed long edge), so the blank image takes it as it stands.
    const uint64_t W = record->userPrntAreaW;
    const uint64_t H = record->userPrntAreaH;
    record->pageNum = static_cast<uint16_t>(g_page + 1);
    g_ismiddlepage = 1;
    if (Prnt_StartPage(record, platform) != 1) {
        ReportFailure("InsertBlankPage() :: Start page Fail ! \n");
        ok = 0;
        if (OutputBroken())
            return 0;
    }
    const uint64_t bytes = record->iIs2bit != 0 ? W * H * 2 / 8 : W * H / 8;
    std::vector<unsigned char> bits;
    try {
        bits.assign(std::max<uint64_t>(bytes, 1), 0);
    } catch (const std::bad_alloc&) {
        PrntLastErrorSet("InsertBlankPage() :: Send page Fail!\n");
        PrintLastError();
        return 0;
    }
    GDI_SEND_PAGE_PARAM send;
    FillSendPageParam(&send, static_cast<int64_t>(W), static_cast<int64_t>(H), record->iIs2bit != 0 ? 1 : 0,
                      IsCmsModel() && is1200dpi == 1, platform, header->HWResolution[0], bits.data());
    if (Prnt_SendPage(&send, platform) != 1) {
        ReportFailure("InsertBlankPage() :: Send page Fail!\n");
        ok = 0;
        if (OutputBroken())
            return 0;
    }
    GDI_END_PAGE_PARAM end;
    end.page = g_page + 1;
    if (Prnt_EndPage(&end, platform) != 1) {
        ReportFailure("InsertBlankPage() :: End page Fail ! \n");
        ok = 0;
    }
    fflush(stdout);
    return ok;
}
