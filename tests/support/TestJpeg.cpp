/*
 * Makes and reads JPEG data entirely in memory, so tests need no image files. Pattern supplies
 * pixels, Encode compresses them, WithAppData enlarges the result without touching the image data,
 * and Decode turns a file back into pixels. Decode replaces libjpeg's fatal error exit with a jump
 * and returns an empty result, while Encode keeps the standard handler, which ends the process.
 */
#include "TestJpeg.h"

#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>
#include <setjmp.h>

namespace TestJpeg {

namespace {

// mgr must stay the first member: OnError gets a pointer to it and casts that to the whole
// structure to reach jump.
struct ErrorJump {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

// libjpeg does not expect error_exit to return, so this jumps back to the setjmp in Decode.
void OnError(j_common_ptr info)
{
    longjmp(reinterpret_cast<ErrorJump*>(info->err)->jump, 1);
}

}  // namespace

Bytes Pattern(int width, int height, int components, int seed)
{
    Bytes p(static_cast<size_t>(width) * height * components);
    // Each channel has its own slope, so swapped channels show up. With seed 1, pixel x = 2, y = 1
    // gets 2 + 3 + 37 = 42, then 4 + 2 + 37 = 43, then 6 + 1 + 37 = 44.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < components; ++c)
                p[(static_cast<size_t>(y) * width + x) * components + c] =
                    static_cast<uint8_t>((x * (c + 1) + y * (3 - c) + seed * 37) & 0xFF);
    return p;
}

Bytes Encode(const Bytes& pixels, int width, int height, int components, int quality)
{
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = static_cast<JDIMENSION>(width);
    c.image_height = static_cast<JDIMENSION>(height);
    c.input_components = components;
    c.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // Must follow in_color_space, from which the defaults are derived, and precede the quality
    // setting, which it would overwrite.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    jpeg_start_compress(&c, TRUE);
    const size_t stride = static_cast<size_t>(width) * components;
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(&pixels[c.next_scanline * stride]);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    Bytes jpeg(out, out + size);
    // jpeg_mem_dest allocated this buffer with malloc because out was null; the caller has to free
    // it.
    free(out);
    return jpeg;
}

Bytes Decode(const Bytes& jpeg)
{
    jpeg_decompress_struct d;
    ErrorJump err;
    d.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = OnError;
    Bytes out;
    if (setjmp(err.jump) != 0) {
        jpeg_destroy_decompress(&d);
        return Bytes();
    }
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&d, TRUE);
    jpeg_start_decompress(&d);
    // The output dimensions are valid only after jpeg_start_decompress.
    out.resize(static_cast<size_t>(d.output_width) * d.output_height * d.output_components);
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = &out[static_cast<size_t>(d.output_scanline) * d.output_width * d.output_components];
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return out;
}

Bytes WithAppData(const Bytes& jpeg, size_t bytes)
{
    if (jpeg.size() < 2)
        return jpeg;
    Bytes out(jpeg.begin(), jpeg.begin() + 2);  // SOI
    // A segment's length field counts itself: at most 65533 bytes of data.
    constexpr size_t kMaxData = 65533;
    // For 70000 bytes this writes two segments, of 65533 and 4467 data bytes, with length fields
    // FF FF and 11 75. Zero bytes leave the file unchanged.
    size_t left = bytes;
    uint8_t fill = 0;
    while (left > 0) {
        const size_t n = left < kMaxData ? left : kMaxData;
        const size_t length = n + 2;
        out.push_back(0xFF);
        out.push_back(0xE1);
        out.push_back(static_cast<uint8_t>(length >> 8));
        out.push_back(static_cast<uint8_t>(length & 0xFF));
        for (size_t i = 0; i < n; ++i)
            out.push_back(static_cast<uint8_t>(fill + i));
        ++fill;
        left -= n;
    }
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

}  // namespace TestJpeg
