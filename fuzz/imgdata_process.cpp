// lld_imgdata_process: the front end's 87-byte parameter block and its
// image. The input is the parameter block followed by the image bytes.
#include "FuzzSupport.h"
#include "ImgProcessParam.h"
#include "lld.h"

#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Init();
    if (size < sizeof(ImgProcessParam))
        return 0;
    ImgProcessParam param;
    memcpy(&param, data, sizeof(param));
    const ImgProcessParam given = param;
    const size_t inLength = size - sizeof(param);
    // The image as a front end holds it: its own allocation, exactly sized.
    std::unique_ptr<uint8_t[]> in(new uint8_t[inLength > 0 ? inLength : 1]);
    memcpy(in.get(), data + sizeof(param), inLength);
    // The output buffer of a front end is as large as the input image.
    std::unique_ptr<uint8_t[]> out(new uint8_t[inLength > 0 ? inLength : 1]);
    UINT32 outLength = 0xFFFFFFFFu;
    const UINT8 r = lld_imgdata_process(&param, out.get(), &outLength, in.get(), static_cast<UINT32>(inLength));
    if (r == 0) {
        FUZZ_CHECK(outLength <= inLength);
        FUZZ_CHECK(static_cast<uint64_t>(param.OutLineBytes) * param.OutHeight == outLength);
    }
    // The input block is never changed beyond its output fields.
    FUZZ_CHECK(param.Flags == given.Flags && param.InWidth == given.InWidth && param.InHeight == given.InHeight);
    return 0;
}
