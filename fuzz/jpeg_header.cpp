// A JPEG page as the scanner sends it: the header check against the job
// (colour layout, size limit) and the decode with libjpeg. The first input
// byte picks grey or colour; the rest is the file.
#include "CJpegDecoder.h"
#include "FuzzSupport.h"
#include "ScanImageBuffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Init();
    // Every image is decoded in bands on several threads, as large pages
    // are.
    static const bool bands = (CJpegDecoder::SetBandMinimum(0), CJpegDecoder::SetBandThreads(3), true);
    (void)bands;
    if (size < 1)
        return 0;
    const int components = (data[0] & 1) != 0 ? 3 : 1;
    const std::string path = fuzz::WriteFile("page.jpg", data + 1, size - 1);
    // A limit of a quarter megabyte keeps an execution fast; larger images
    // must be refused from the header, before any pixel memory exists.
    const uint64_t maxBytes = 256u << 10;

    const CJpegDecoder::Status header = CJpegDecoder::CheckHeader(path.c_str(), components, maxBytes);
    FUZZ_CHECK(header != CJpegDecoder::OpenFailed && header != CJpegDecoder::NoMemory);

    static ScanImageBuffer buffer;  // reused across pages, as the engine does
    int width = 0, height = 0, outComponents = 0;
    CJpegDecoder::Status status = CJpegDecoder::Ok;
    unsigned char* image =
        CJpegDecoder::DecodeFile(path.c_str(), components, maxBytes, buffer, width, height, outComponents, status);
    if (image != nullptr) {
        FUZZ_CHECK(status == CJpegDecoder::Ok);
        FUZZ_CHECK(header == CJpegDecoder::Ok);
        FUZZ_CHECK(outComponents == components);
        FUZZ_CHECK(width > 0 && height > 0);
        const uint64_t bytes = static_cast<uint64_t>(width) * height * outComponents;
        FUZZ_CHECK(bytes <= maxBytes && bytes <= buffer.capacity);
        fuzz::Touch(image, bytes);
    } else {
        FUZZ_CHECK(status != CJpegDecoder::Ok);
        // A header the check refused is refused by the decode as well.
        if (header == CJpegDecoder::Mismatch)
            FUZZ_CHECK(status == CJpegDecoder::Mismatch);
    }

    // Strip by strip, as a page that needs no fitting goes on: the sink takes
    // each strip's memory; a decoded image comes whole and in order.
    static ScanImageBuffer strip;
    uint64_t lines = 0;
    int sinkWidth = 0, sinkHeight = 0;
    CJpegDecoder::LineSink sink;
    sink.begin = [&](int w, int h, int c) {
        FUZZ_CHECK(c == components);
        sinkWidth = w;
        sinkHeight = h;
        return true;
    };
    sink.lines = [&](const unsigned char* data, int count) {
        FUZZ_CHECK(count > 0 && data == strip.data.get());
        const uint64_t bytes = static_cast<uint64_t>(count) * static_cast<uint64_t>(sinkWidth) * components;
        FUZZ_CHECK(bytes <= strip.capacity);
        fuzz::Touch(data, bytes);
        ScanImageBuffer taken = std::move(strip);
        strip = ScanImageBuffer();
        lines += static_cast<uint64_t>(count);
        return true;
    };
    const CJpegDecoder::Status sinkStatus =
        CJpegDecoder::DecodeFileToSink(path.c_str(), components, maxBytes, sink, strip, 4096);
    FUZZ_CHECK(sinkStatus == status);
    if (sinkStatus == CJpegDecoder::Ok)
        FUZZ_CHECK(lines == static_cast<uint64_t>(sinkHeight) && sinkWidth == width && sinkHeight == height);
    return 0;
}
