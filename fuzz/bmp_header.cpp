// The BMP file of the external JPEG-to-BMP tool: file and information
// headers, colour table, pixel offset, stride and line order. The first
// input byte picks the depth the job wants (8 or 24 bits) and a height
// override; the rest is the file.
#include "CBmpReader.h"
#include "FuzzSupport.h"

#include <cstdio>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Init();
    if (size < 1)
        return 0;
    const int bitsWanted = (data[0] & 1) != 0 ? 24 : 8;
    const int heightOverride = (data[0] & 2) != 0 ? (data[0] >> 2) : 0;
    ++data;
    --size;
    // A real file: the reader checks the image against the file's size.
    const std::string path = fuzz::WriteFile("page.bmp", data, size);
    FILE* file = fopen(path.c_str(), "rbe");
    if (file == nullptr)
        fuzz::Fail("cannot open the input file");
    // A limit of a quarter megabyte keeps an execution fast; the reader must
    // refuse larger images before it allocates them.
    const uint64_t maxBytes = 256u << 10;
    int width = 0, height = 0, components = 0;
    CBmpReader::Status status = CBmpReader::Ok;
    unsigned char* image =
        CBmpReader::Read(file, bitsWanted, maxBytes, heightOverride, width, height, components, status);
    fclose(file);
    if (image != nullptr) {
        FUZZ_CHECK(status == CBmpReader::Ok);
        FUZZ_CHECK(width > 0 && height > 0);
        FUZZ_CHECK(components == bitsWanted / 8);
        const uint64_t bytes = static_cast<uint64_t>(width) * height * components;
        FUZZ_CHECK(bytes <= maxBytes);
        // Every byte of the result is readable (ASan checks the bounds).
        fuzz::Touch(image, bytes);
        delete[] image;
    } else {
        FUZZ_CHECK(status != CBmpReader::Ok);
    }
    return 0;
}
