#include "CJpegDecoder.h"

#include "ScanLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <new>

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

// The decoding itself: no object with a destructor lives across setjmp.
// With a sink the lines go to it in strips of about stripBytes held in out;
// without one the image is decoded whole into out.
unsigned char* Decode(FILE* file, int components, uint64_t maxBytes, ScanImageBuffer* out, int* width, int* height,
                      int* outComponents, CJpegDecoder::Status* status, const CJpegDecoder::LineSink* sink = nullptr,
                      uint64_t stripBytes = 0)
{
    jpeg_decompress_struct cinfo;
    ErrorManager jerr;
    unsigned char* image = nullptr;

    cinfo.err = jpeg_std_error(&jerr.pub);
    jerr.pub.error_exit = ErrorExit;
    jerr.pub.output_message = SilentMessage;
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
    uint64_t stripStart = 0;
    bool stopped = false;
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = image + (static_cast<uint64_t>(cinfo.output_scanline) - stripStart) * stride;
        jpeg_read_scanlines(&cinfo, &row, 1);
        const uint64_t done = cinfo.output_scanline;
        if (sink != nullptr && (done - stripStart == stripLines || done == h)) {
            if (!sink->lines(image, static_cast<int>(done - stripStart))) {
                stopped = true;
                break;
            }
            stripStart = done;
            // The sink may have taken the strip's memory and left another.
            image = done < h ? out->Reserve(stripLines * stride) : image;
            if (image == nullptr) {
                jpeg_abort_decompress(&cinfo);
                jpeg_destroy_decompress(&cinfo);
                *status = CJpegDecoder::NoMemory;
                return nullptr;
            }
        }
    }
    if (stopped)
        jpeg_abort_decompress(&cinfo);
    else
        jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    *width = static_cast<int>(w);
    *height = static_cast<int>(h);
    *outComponents = static_cast<int>(c);
    *status = CJpegDecoder::Ok;
    return image;
}

}  // namespace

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
    unsigned char* image = Decode(file, components, maxBytes, &out, &w, &h, &c, &status);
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
    Decode(file, components, maxBytes, &strip, &w, &h, &c, &status, &sink, stripBytes);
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
