#include "PageCompression.h"

#include "CalcChecksum.h"
#include "GdiCommands.h"
#include "GdiRecords.h"
#include "PaperTables.h"
#include "ZarnelEncoder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

constexpr uint32_t kBandLines = 256;
constexpr size_t kBandHeaderSize = 48;

void AppendBytes(const unsigned char* bytes, size_t count, void* ctx)
{
    auto* out = static_cast<std::vector<unsigned char>*>(ctx);
    out->insert(out->end(), bytes, bytes + count);
}

void PutLE32(unsigned char* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// 8-bit sum of the data and of the UEL that ends a page on the C dialect.
uint64_t ImageChecksum(const unsigned char* data, size_t count)
{
    unsigned sum = 0;
    for (size_t i = 0; i < count; ++i)
        sum += data[i];
    for (unsigned char b : UEL_CMD_C)
        sum += b;
    return sum & 0xFF;
}

bool Encode(uint32_t width, uint32_t height, uint32_t l0, const unsigned char* bits, std::vector<unsigned char>* out)
{
    if (zarnel_compress(width, height, l0, bits, out, AppendBytes) != 1) {
        fprintf(stderr, "one band data compress fail\n");
        return false;
    }
    return true;
}

} // namespace

bool CompressPage(const GDI_SEND_PAGE_PARAM* send, int platform, CompressedPage* out)
{
    if (send == nullptr || out == nullptr || send->sendImgBuf == nullptr) {
        fprintf(stderr, "pKPlaneData is NULL\n");
        return false;
    }
    const uint32_t width = send->whlImgW;
    const uint32_t height = send->whlImgH;
    JbigHeaderFields bih;
    bih.p = 1;
    bih.width = width;
    bih.height = height;
    switch (platform) {
    case PLATFORM_C:
        bih.l0 = send->rasImgH != 0 ? send->rasImgH : 768;
        bih.mx = 8;
        bih.order = 0;
        bih.option = 0x08;
        break;
    case PLATFORM_Z:
        bih.dl = 0xFF;
        bih.l0 = kBandLines;
        bih.order = 3;
        bih.option = 0x58;
        break;
    case PLATFORM_M:
        bih.l0 = kBandLines;
        bih.order = 3;
        bih.option = 0x5C;
        break;
    default:
        return false;
    }
    if (width == 0 || height == 0 || bih.l0 == 0 || width % 8 != 0) {
        fprintf(stderr, "JbigBih param invalid JbigBih.ParamImgWidth:%ld,JbigBih.ParamImgHeight:%ld,JbigBih.ParamL0:%ld\n",
                static_cast<long>(width), static_cast<long>(height), static_cast<long>(bih.l0));
        return false;
    }
    out->data.clear();
    try {
        const size_t lineBytes = width / 8;
        if (platform != PLATFORM_Z) {
            if (!Encode(width, height, static_cast<uint32_t>(bih.l0), send->sendImgBuf, &out->data))
                return false;
            gImageChecksum = ImageChecksum(out->data.data(), out->data.size());
        } else {
            std::vector<unsigned char> band;
            for (uint32_t first = 0; first < height; first += kBandLines) {
                const uint32_t lines = std::min(kBandLines, height - first);
                const size_t at = out->data.size();
                out->data.resize(at + kBandHeaderSize);
                band.clear();
                if (!Encode(width, lines, lines, send->sendImgBuf + size_t(first) * lineBytes, &band))
                    return false;
                gImageChecksum = ImageChecksum(band.data(), band.size());
                unsigned char* h = out->data.data() + at;
                memset(h, 0, kBandHeaderSize);
                h[0] = 0x0B;
                h[1] = static_cast<unsigned char>(kBandHeaderSize);
                h[2] = 0x1A;
                h[5] = bih.p;
                PutLE32(h + 7, width);
                PutLE32(h + 11, lines);
                PutLE32(h + 15, lines);
                h[21] = bih.order;
                h[22] = bih.option;
                PutLE32(h + 23, static_cast<uint32_t>(band.size()));
                PutLE32(h + 27, static_cast<uint32_t>(band.size()));
                PutLE32(h + 35, first);
                PutLE32(h + 39, 3);
                h[47] = static_cast<unsigned char>(CalcChecksum(h, kBandHeaderSize - 1));
                out->data.insert(out->data.end(), band.begin(), band.end());
                bih.height = lines;
                bih.l0 = lines;
            }
        }
    } catch (const std::bad_alloc&) {
        fprintf(stderr, "ERROR: Out of memory while compressing the page\n");
        return false;
    }
    out->bih = bih;
    return true;
}
