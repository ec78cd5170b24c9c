/*
 * Encodes and decodes bitmaps with jbigkit, so that tests can compare against its results. The
 * encoder collects jbigkit's output pieces in a vector through a callback, and the decoder copies
 * the picture out before the library's state is freed. MakeBih builds a header by hand, without
 * the library.
 */
#include "JbigOracle.h"

extern "C" {
#include <jbig.h>
}

#include <algorithm>
#include <cstddef>
#include <cstdio>

namespace zrltest {

namespace {

// Called by jbg_enc_out for each piece of output; file is the vector given to jbg_enc_init.
void AppendOut(unsigned char* start, size_t len, void* file)
{
    auto* v = static_cast<std::vector<uint8_t>*>(file);
    v->insert(v->end(), start, start + len);
}

void PutBe32(std::vector<uint8_t>* v, uint32_t x)
{
    v->push_back(static_cast<uint8_t>(x >> 24));
    v->push_back(static_cast<uint8_t>(x >> 16));
    v->push_back(static_cast<uint8_t>(x >> 8));
    v->push_back(static_cast<uint8_t>(x));
}

}  // namespace

std::vector<uint8_t> JbigkitEncode(const uint8_t* bits, uint32_t width, uint32_t height, uint32_t l0)
{
    std::vector<uint8_t> out;
    // jbigkit may look at bytes next to the bitmap (seen as stray reads under
    // AddressSanitizer), so it gets a copy with a white margin of 64 lines
    // before and after.
    const size_t bpl = (width + 7) / 8;
    // For a width of 10, bpl is 2 and the margin 128 bytes on each side.
    const size_t margin = 64 * bpl;
    std::vector<unsigned char> padded(2 * margin + bpl * height, 0);
    std::copy(bits, bits + bpl * height, padded.begin() + static_cast<std::ptrdiff_t>(margin));
    unsigned char* planes[1] = {padded.data() + margin};
    jbg_enc_state s;
    jbg_enc_init(&s, width, height, 1, planes, AppendOut, &out);
    // Zero differential layers: the picture is coded at its full resolution only.
    jbg_enc_layers(&s, 0);
    jbg_enc_options(&s, JBG_ILEAVE | JBG_SMID, JBG_LRLTWO | JBG_TPBON, l0, 0, 0);
    jbg_enc_out(&s);
    jbg_enc_free(&s);
    return out;
}

std::vector<uint8_t> MakeBih(uint32_t width, uint32_t height, uint32_t l0, uint8_t mx, uint8_t order, uint8_t options)
{
    // These four bytes, three 32-bit numbers and four single bytes make the 20 bytes of the
    // header.
    std::vector<uint8_t> v = {0, 0, 1, 0};
    PutBe32(&v, width);
    PutBe32(&v, height);
    PutBe32(&v, l0);
    v.push_back(mx);
    v.push_back(0);
    v.push_back(order);
    v.push_back(options);
    return v;
}

// The outputs are written only on success. Data that ends too early also fails, because the
// decoder then asks for more instead of returning JBG_EOK; error may be null.
bool JbigkitDecode(const std::vector<uint8_t>& bie, uint32_t* width, uint32_t* height, std::vector<uint8_t>* bitmap,
                   std::string* error)
{
    jbg_dec_state d;
    jbg_dec_init(&d);
    jbg_dec_maxsize(&d, 1u << 20, 1u << 20);
    size_t used = 0;
    std::vector<uint8_t> copy = bie;  // jbg_dec_in takes a non-const pointer
    const int rc = jbg_dec_in(&d, copy.data(), copy.size(), &used);
    if (rc != JBG_EOK) {
        if (error)
            *error = jbg_strerror(rc);
        jbg_dec_free(&d);
        return false;
    }
    *width = static_cast<uint32_t>(jbg_dec_getwidth(&d));
    *height = static_cast<uint32_t>(jbg_dec_getheight(&d));
    const unsigned char* img = jbg_dec_getimage(&d, 0);
    // The picture belongs to the decoder state, so it must be copied before jbg_dec_free.
    bitmap->assign(img, img + jbg_dec_getsize(&d));
    jbg_dec_free(&d);
    return true;
}

std::string Hex(const std::vector<uint8_t>& v, size_t max)
{
    std::string s;
    // Two digits, a space and the terminating zero.
    char buf[4];
    for (size_t i = 0; i < v.size() && i < max; ++i) {
        std::snprintf(buf, sizeof buf, "%02X ", v[i]);
        s += buf;
    }
    if (v.size() > max)
        s += "...";
    return s;
}

}  // namespace zrltest
