#include "CJpegDecoder.h"

#include "ScanLog.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

namespace {

struct ErrorManager {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

void ErrorExit(j_common_ptr cinfo)
{
    ErrorManager* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    longjmp(err->jump, 1);
}

void SilentMessage(j_common_ptr) {}

// Errors of the decoding jump back to jerr's setjmp; warnings are silent.
void UseErrorManager(jpeg_decompress_struct& cinfo, ErrorManager& jerr)
{
    cinfo.err = jpeg_std_error(&jerr.pub);
    jerr.pub.error_exit = ErrorExit;
    jerr.pub.output_message = SilentMessage;
}

// Images of at least this many decoded bytes are decoded in bands on
// several threads (a megabyte decodes in a millisecond or two; starting a
// band costs a small fraction of that).
std::atomic<uint64_t> gBandMinimum{1u << 20};
// The threads that decode such an image; 0: as the cores allow.
std::atomic<unsigned> gBandThreads{0};

// The most a page decoded for a sink may hold in lower bands that wait for
// the upper ones (they are handed on only in order).
constexpr uint64_t kMaxWaitingBandBytes = 64ull << 20;

// A lower band of an image: rows [first, last) decoded on a thread of its
// own from a file of its own. A JPEG without restart markers can only be
// entered at its start, so the band's thread reads the entropy-coded data
// above its first row as well, but without the inverse transform and the
// colour conversion, which are most of the work; the bands' ends are set
// so that every thread has about the same work.
struct Band {
    FILE* file = nullptr;
    uint64_t first = 0;
    uint64_t last = 0;
    // A whole-image decoding: the band's rows go here (row first at direct).
    unsigned char* direct = nullptr;
    // A decoding for a sink: the band's rows in strips (of the first band's
    // strip lines).
    std::vector<ScanImageBuffer> strips;
    CJpegDecoder::Status status = CJpegDecoder::Ok;
    std::thread thread;
};

// The bands below the first one of a decoding; the first band is decoded
// on the caller's thread.
struct LowerBands {
    std::vector<Band> bands;
    std::atomic<bool> stop{false};

    // Stops the bands' decoding (their results are not wanted) and waits
    // for their threads.
    void Cancel()
    {
        stop.store(true);
        Join();
    }
    void Join()
    {
        for (Band& b : bands)
            if (b.thread.joinable())
                b.thread.join();
    }
    // Stops the bands and forgets them: the caller decodes every row.
    void Clear()
    {
        Cancel();
        for (Band& b : bands)
            if (b.file != nullptr)
                fclose(b.file);
        bands.clear();
    }
    ~LowerBands() { Clear(); }
};

// The share of a baseline JPEG's decoding time that goes to reading the
// entropy-coded data (the part a lower band repeats for the rows above it).
constexpr double kEntropyShare = 0.5;

// The first row of each band when an image of height rows is decoded in
// count bands of equal work: band i starts where band i-1's work, its own
// rows plus the entropy reading of the rows above them, equals band 0's.
std::vector<uint64_t> BandStarts(uint64_t height, unsigned count, uint64_t rowUnit)
{
    const double h = kEntropyShare;
    const double work = h / (1.0 - std::pow(1.0 - h, static_cast<double>(count)));
    std::vector<uint64_t> starts;
    double start = 0;
    for (unsigned i = 0; i < count; ++i) {
        uint64_t row = static_cast<uint64_t>(start * static_cast<double>(height)) / rowUnit * rowUnit;
        if (!starts.empty() && row <= starts.back())
            return {0};
        starts.push_back(row);
        start = start * (1.0 - h) + work;
    }
    if (starts.back() >= height)
        return {0};
    return starts;
}

// How many threads decode an image; 1 keeps the decoding on the caller's
// thread.
unsigned BandCount(j_decompress_ptr cinfo, uint64_t bytes)
{
    // A progressive or multi-scan image is read whole before its first row
    // comes out: bands would each repeat all of that.
    if (bytes < gBandMinimum.load() || jpeg_has_multiple_scans(cinfo))
        return 1;
    // The cores this process may run on (fewer than the machine's when it
    // is confined to some). A scan keeps about two of them busy besides the
    // decoding (the pages' transfer and storing, the front end's reading):
    // bands use only the others, as the entropy reading they repeat is
    // work taken from those threads.
    if (gBandThreads.load() > 0)
        return std::min(3u, gBandThreads.load());
    cpu_set_t set;
    CPU_ZERO(&set);
    const int cores = sched_getaffinity(0, sizeof(set), &set) == 0
                          ? CPU_COUNT(&set)
                          : static_cast<int>(std::thread::hardware_concurrency());
    return static_cast<unsigned>(std::max(1, std::min(3, cores - 2)));
}

// Decodes one lower band (on the band's thread). No object with a
// destructor lives across setjmp.
void DecodeBand(Band* band, int components, uint64_t width, uint64_t height, uint64_t stripLines,
                const std::atomic<bool>* stop)
{
    jpeg_decompress_struct cinfo;
    ErrorManager jerr;
    UseErrorManager(cinfo, jerr);
    if (setjmp(jerr.jump)) {
        jpeg_destroy_decompress(&cinfo);
        band->status = CJpegDecoder::Corrupt;
        return;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, band->file);
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_calc_output_dimensions(&cinfo);
    if (cinfo.output_width != width || cinfo.output_height != height || cinfo.output_components != components) {
        jpeg_destroy_decompress(&cinfo);
        band->status = CJpegDecoder::Corrupt;
        return;
    }
    const uint64_t stride = width * static_cast<uint64_t>(components);
    jpeg_start_decompress(&cinfo);
    if (band->first > 0 && jpeg_skip_scanlines(&cinfo, static_cast<JDIMENSION>(band->first)) != band->first) {
        jpeg_abort_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        band->status = CJpegDecoder::Corrupt;
        return;
    }
    unsigned char* strip = nullptr;
    uint64_t stripStart = band->first;
    while (cinfo.output_scanline < band->last) {
        const uint64_t row = cinfo.output_scanline;
        if (band->direct == nullptr && row == stripStart) {
            if (stop->load())
                break;
            band->strips.emplace_back();
            strip = band->strips.back().Reserve(std::min(stripLines, band->last - row) * stride);
            if (strip == nullptr) {
                band->status = CJpegDecoder::NoMemory;
                break;
            }
        } else if (band->direct != nullptr && row % 64 == 0 && stop->load()) {
            break;
        }
        JSAMPROW out =
            band->direct != nullptr ? band->direct + (row - band->first) * stride : strip + (row - stripStart) * stride;
        jpeg_read_scanlines(&cinfo, &out, 1);
        if (band->direct == nullptr && cinfo.output_scanline - stripStart == stripLines)
            stripStart = cinfo.output_scanline;
    }
    const uint64_t reached = cinfo.output_scanline;
    // The last band reads the data to its end, as a whole decoding does.
    if (reached == height && band->status == CJpegDecoder::Ok)
        jpeg_finish_decompress(&cinfo);
    else
        jpeg_abort_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    if (band->status == CJpegDecoder::Ok && reached < band->last && !stop->load())
        band->status = CJpegDecoder::Corrupt;
}

// Starts the lower bands of an image whose first band the caller decodes;
// returns the end of the first band (height when the image is not split:
// too small, one core, or a file or thread that cannot be had).
uint64_t StartBands(LowerBands* lower, const char* path, FILE* file, j_decompress_ptr cinfo, int components,
                    unsigned char* image, uint64_t stripLines)
{
    const uint64_t width = cinfo->output_width;
    const uint64_t height = cinfo->output_height;
    const uint64_t stride = width * static_cast<uint64_t>(components);
    if (lower == nullptr || path == nullptr)
        return height;
    unsigned count = BandCount(cinfo, height * stride);
    const uint64_t rowUnit = static_cast<uint64_t>(cinfo->max_v_samp_factor) * DCTSIZE;
    std::vector<uint64_t> starts;
    for (; count > 1; --count) {
        starts = BandStarts(height, count, rowUnit);
        // Lower bands for a sink wait in memory until the first band is
        // handed on.
        if (starts.size() == count && (image != nullptr || (height - starts[1]) * stride <= kMaxWaitingBandBytes))
            break;
    }
    if (count < 2)
        return height;
    struct stat own;
    if (fstat(fileno(file), &own) != 0)
        return height;
    lower->bands.resize(count - 1);
    for (unsigned i = 1; i < count; ++i) {
        Band& b = lower->bands[i - 1];
        b.first = starts[i];
        b.last = i + 1 < count ? starts[i + 1] : height;
        b.direct = image != nullptr ? image + b.first * stride : nullptr;
        // The same file: a name that now leads elsewhere is not read.
        struct stat st;
        b.file = CJpegDecoder::OpenRegular(path);
        if (b.file == nullptr || fstat(fileno(b.file), &st) != 0 || st.st_dev != own.st_dev ||
            st.st_ino != own.st_ino) {
            lower->Clear();
            return height;
        }
        setvbuf(b.file, nullptr, _IOFBF, 1 << 20);
    }
    try {
        for (Band& b : lower->bands)
            b.thread = std::thread(DecodeBand, &b, components, width, height, stripLines, &lower->stop);
    } catch (const std::system_error&) {
        lower->Clear();
        return height;
    }
    return starts[1];
}

// The decoding itself: no object with a destructor lives across setjmp.
// With a sink the lines go to it in strips of about stripBytes held in out;
// without one the image is decoded whole into out. With lower (and the
// file's path), a large image is decoded in bands on several threads.
unsigned char* Decode(FILE* file, int components, uint64_t maxBytes, ScanImageBuffer* out, int* width, int* height,
                      int* outComponents, CJpegDecoder::Status* status, const CJpegDecoder::LineSink* sink = nullptr,
                      uint64_t stripBytes = 0, const char* path = nullptr, LowerBands* lower = nullptr)
{
    jpeg_decompress_struct cinfo;
    ErrorManager jerr;
    unsigned char* image = nullptr;

    UseErrorManager(cinfo, jerr);
    if (setjmp(jerr.jump)) {
        scani_debug_msg("uncompress jpeg, JPEG code has signaled an error\n");
        jpeg_destroy_decompress(&cinfo);
        *status = CJpegDecoder::Corrupt;
        return nullptr;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, file);
    jpeg_read_header(&cinfo, TRUE);
    // Grey and YCbCr/RGB data convert to the job's layout; four-channel
    // (CMYK) data does not fit any job.
    if (cinfo.num_components != 1 && cinfo.num_components != 3) {
        scani_debug_msg("uncompress jpeg, %d components do not fit the job\n", cinfo.num_components);
        jpeg_destroy_decompress(&cinfo);
        *status = CJpegDecoder::Mismatch;
        return nullptr;
    }
    cinfo.out_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_calc_output_dimensions(&cinfo);

    const uint64_t w = cinfo.output_width;
    const uint64_t h = cinfo.output_height;
    const uint64_t c = static_cast<uint64_t>(cinfo.output_components);
    if (w == 0 || h == 0 || c != static_cast<uint64_t>(components) || w * h * c > maxBytes) {
        scani_debug_msg("uncompress jpeg, image %llux%llux%llu does not fit the job (limit %llu)\n",
                        static_cast<unsigned long long>(w), static_cast<unsigned long long>(h),
                        static_cast<unsigned long long>(c), static_cast<unsigned long long>(maxBytes));
        jpeg_destroy_decompress(&cinfo);
        *status = CJpegDecoder::Mismatch;
        return nullptr;
    }
    if (out == nullptr) {
        jpeg_destroy_decompress(&cinfo);
        *width = static_cast<int>(w);
        *height = static_cast<int>(h);
        *outComponents = static_cast<int>(c);
        *status = CJpegDecoder::Ok;
        return nullptr;
    }
    const uint64_t stride = w * c;
    if (sink != nullptr && !sink->begin(static_cast<int>(w), static_cast<int>(h), static_cast<int>(c))) {
        jpeg_destroy_decompress(&cinfo);
        *status = CJpegDecoder::Mismatch;
        return nullptr;
    }
    const uint64_t stripLines = sink == nullptr ? h : std::min<uint64_t>(h, std::max<uint64_t>(1, stripBytes / stride));
    image = out->Reserve(stripLines * stride);
    if (image == nullptr) {
        scani_debug_msg("pRawDataBuf == NULL\n");
        jpeg_destroy_decompress(&cinfo);
        *status = CJpegDecoder::NoMemory;
        return nullptr;
    }
    jpeg_start_decompress(&cinfo);
    // The rows of the first band, decoded here; the lower bands run on
    // threads of their own and are handed on after it.
    const uint64_t firstEnd =
        StartBands(lower, path, file, &cinfo, components, sink == nullptr ? image : nullptr, stripLines);
    uint64_t stripStart = 0;
    bool stopped = false;
    while (cinfo.output_scanline < firstEnd) {
        JSAMPROW row = image + (static_cast<uint64_t>(cinfo.output_scanline) - stripStart) * stride;
        jpeg_read_scanlines(&cinfo, &row, 1);
        const uint64_t done = cinfo.output_scanline;
        if (sink != nullptr && (done - stripStart == stripLines || done == firstEnd)) {
            if (!sink->lines(image, static_cast<int>(done - stripStart))) {
                stopped = true;
                break;
            }
            stripStart = done;
            // The sink may have taken the strip's memory and left another.
            image = done < firstEnd ? out->Reserve(stripLines * stride) : image;
            if (image == nullptr) {
                jpeg_abort_decompress(&cinfo);
                jpeg_destroy_decompress(&cinfo);
                *status = CJpegDecoder::NoMemory;
                return nullptr;
            }
        }
    }
    if (stopped || firstEnd < h)
        jpeg_abort_decompress(&cinfo);
    else
        jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    *status = CJpegDecoder::Ok;
    if (stopped) {
        // The sink stopped: the lower bands are not wanted.
        lower->Cancel();
    } else if (firstEnd < h) {
        lower->Join();
        for (Band& b : lower->bands) {
            if (b.status != CJpegDecoder::Ok) {
                *status = b.status;
                return nullptr;
            }
            if (sink == nullptr)
                continue;
            // The band's strips go to the sink in order through the strip
            // buffer, whose memory the sink may take.
            for (ScanImageBuffer& strip : b.strips) {
                const uint64_t count = std::min(stripLines, b.last - stripStart);
                std::swap(*out, strip);
                image = out->data.get();
                if (!sink->lines(image, static_cast<int>(count))) {
                    stopped = true;
                    break;
                }
                stripStart += count;
            }
            if (stopped)
                break;
        }
        image = out->data.get();
    }
    *width = static_cast<int>(w);
    *height = static_cast<int>(h);
    *outComponents = static_cast<int>(c);
    return image;
}

}  // namespace

uint64_t CJpegDecoder::SetBandMinimum(uint64_t bytes)
{
    return gBandMinimum.exchange(bytes);
}

unsigned CJpegDecoder::SetBandThreads(unsigned threads)
{
    return gBandThreads.exchange(threads);
}

unsigned char* CJpegDecoder::DecodeFile(const char* path, int components, uint64_t maxBytes, ScanImageBuffer& out,
                                        int& width, int& height, int& outComponents, Status& status)
{
    scani_debug_msg("Open file(%s)\n", path);
    FILE* file = OpenRegular(path);
    if (file == nullptr) {
        status = OpenFailed;
        return nullptr;
    }
    scani_debug_msg("uncompress jpeg data BEGIN\n");
    // Whole-page reads instead of many small ones.
    setvbuf(file, nullptr, _IOFBF, 1 << 20);
    int w = 0, h = 0, c = 0;
    unsigned char* image;
    {
        LowerBands lower;
        image = Decode(file, components, maxBytes, &out, &w, &h, &c, &status, nullptr, 0, path, &lower);
    }
    fclose(file);
    if (image == nullptr)
        return nullptr;
    scani_debug_msg("uncompress jpeg data END\n");
    width = w;
    height = h;
    outComponents = c;
    scani_debug_msg("nWidth = %d, nHeight = %d, nDepth = %d\n", w, h, c);
    return image;
}

CJpegDecoder::Status CJpegDecoder::DecodeFileToSink(const char* path, int components, uint64_t maxBytes,
                                                    const LineSink& sink, ScanImageBuffer& strip, uint64_t stripBytes)
{
    scani_debug_msg("Open file(%s)\n", path);
    FILE* file = OpenRegular(path);
    if (file == nullptr)
        return OpenFailed;
    scani_debug_msg("uncompress jpeg data BEGIN\n");
    setvbuf(file, nullptr, _IOFBF, 1 << 20);
    int w = 0, h = 0, c = 0;
    Status status = Ok;
    {
        LowerBands lower;
        Decode(file, components, maxBytes, &strip, &w, &h, &c, &status, &sink, stripBytes, path, &lower);
    }
    fclose(file);
    if (status == Ok) {
        scani_debug_msg("uncompress jpeg data END\n");
        scani_debug_msg("nWidth = %d, nHeight = %d, nDepth = %d\n", w, h, c);
    }
    return status;
}

CJpegDecoder::Status CJpegDecoder::CheckHeader(const char* path, int components, uint64_t maxBytes)
{
    FILE* file = OpenRegular(path);
    if (file == nullptr)
        return OpenFailed;
    int w = 0, h = 0, c = 0;
    Status status = Ok;
    Decode(file, components, maxBytes, nullptr, &w, &h, &c, &status);
    fclose(file);
    return status;
}

FILE* CJpegDecoder::OpenRegular(const char* path)
{
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return nullptr;
    }
    // Reads of a regular file never block; clear the flag for stdio anyway.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE* file = fdopen(fd, "rb");
    if (file == nullptr)
        close(fd);
    return file;
}
