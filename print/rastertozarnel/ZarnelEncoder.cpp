#include "ZarnelEncoder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace {

// QM-coder probability estimation table of ITU-T T.82 (Table 24): Qe (LSZ),
// NMPS, NLPS and SWITCH per state, state 0 first.
constexpr uint16_t kLsz[113] = {
    0x5a1d, 0x2586, 0x1114, 0x080b, 0x03d8, 0x01da, 0x00e5, 0x006f, 0x0036, 0x001a, 0x000d, 0x0006, 0x0003,
    0x0001, 0x5a7f, 0x3f25, 0x2cf2, 0x207c, 0x17b9, 0x1182, 0x0cef, 0x09a1, 0x072f, 0x055c, 0x0406, 0x0303,
    0x0240, 0x01b1, 0x0144, 0x00f5, 0x00b7, 0x008a, 0x0068, 0x004e, 0x003b, 0x002c, 0x5ae1, 0x484c, 0x3a0d,
    0x2ef1, 0x261f, 0x1f33, 0x19a8, 0x1518, 0x1177, 0x0e74, 0x0bfb, 0x09f8, 0x0861, 0x0706, 0x05cd, 0x04de,
    0x040f, 0x0363, 0x02d4, 0x025c, 0x01f8, 0x01a4, 0x0160, 0x0125, 0x00f6, 0x00cb, 0x00ab, 0x008f, 0x5b12,
    0x4d04, 0x412c, 0x37d8, 0x2fe8, 0x293c, 0x2379, 0x1edf, 0x1aa9, 0x174e, 0x1424, 0x119c, 0x0f6b, 0x0d51,
    0x0bb6, 0x0a40, 0x5832, 0x4d1c, 0x438e, 0x3bdd, 0x34ee, 0x2eae, 0x299a, 0x2516, 0x5570, 0x4ca9, 0x44d9,
    0x3e22, 0x3824, 0x32b4, 0x2e17, 0x56a8, 0x4f46, 0x47e5, 0x41cf, 0x3c3d, 0x375e, 0x5231, 0x4c0f, 0x4639,
    0x415e, 0x5627, 0x50e7, 0x4b85, 0x5597, 0x504f, 0x5a10, 0x5522, 0x59eb};

constexpr uint8_t kNmps[113] = {1,  2,  3,  4,  5,   6,  7,   8,   9,   10, 11,  12,  13,  13,  15,  16,  17,  18, 19,
                                20, 21, 22, 23, 24,  25, 26,  27,  28,  29, 30,  31,  32,  33,  34,  35,  9,   37, 38,
                                39, 40, 41, 42, 43,  44, 45,  46,  47,  48, 49,  50,  51,  52,  53,  54,  55,  56, 57,
                                58, 59, 60, 61, 62,  63, 32,  65,  66,  67, 68,  69,  70,  71,  72,  73,  74,  75, 76,
                                77, 78, 79, 48, 81,  82, 83,  84,  85,  86, 87,  71,  89,  90,  91,  92,  93,  94, 86,
                                96, 97, 98, 99, 100, 93, 102, 103, 104, 99, 106, 107, 103, 109, 107, 111, 109, 111};

constexpr uint8_t kNlps[113] = {
    1,  14, 16, 18, 20,  23,  25,  28,  30, 33,  35,  9,   10,  12,  15,  36,  38,  39,  40,  42,  43, 45, 46,
    48, 49, 51, 52, 54,  56,  57,  59,  60, 62,  63,  32,  33,  37,  64,  65,  67,  68,  69,  70,  72, 73, 74,
    75, 77, 78, 79, 48,  50,  50,  51,  52, 53,  54,  55,  56,  57,  58,  59,  61,  61,  65,  80,  81, 82, 83,
    84, 86, 87, 87, 72,  72,  74,  74,  75, 77,  77,  80,  88,  89,  90,  91,  92,  93,  86,  88,  95, 96, 97,
    99, 99, 93, 95, 101, 102, 103, 104, 99, 105, 106, 107, 103, 105, 108, 109, 110, 111, 110, 112, 112};

constexpr uint8_t kSwitch[113] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                  0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                  0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0,
                                  0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1};

// The same table indexed by the combined context byte (bit 7 = MPS,
// bits 0-6 = state), so the coder needs one load per decision.
struct CoderTables {
    uint16_t lsz[256];
    uint8_t nextMps[256];  // state after coding the MPS (MPS kept)
    uint8_t nextLps[256];  // state after coding the LPS (MPS switched when SWITCH)
    uint8_t next[512];     // [state << 1 | lps]: nextMps or nextLps
    // Context table entries (see ZarnelEncoder::st_): [state][pix] is
    // LSZ | (pix != MPS) << 16 | state << 17, and [state << 1 | lps][pix]
    // the entry of the state after coding that decision in that state (the
    // index is the entry shifted right by 16).
    uint32_t entry[256][2];
    uint32_t nextEntry[512][2];
};

constexpr CoderTables MakeCoderTables()
{
    CoderTables t{};
    for (unsigned s = 0; s < 256; ++s) {
        const unsigned st = s & 0x7F;
        const unsigned mps = s & 0x80;
        if (st >= 113)
            continue;
        t.lsz[s] = kLsz[st];
        t.nextMps[s] = static_cast<uint8_t>(mps | kNmps[st]);
        t.nextLps[s] = static_cast<uint8_t>((kSwitch[st] ? (mps ^ 0x80) : mps) | kNlps[st]);
        t.next[s << 1] = t.nextMps[s];
        t.next[(s << 1) | 1] = t.nextLps[s];
    }
    for (unsigned s = 0; s < 256; ++s)
        for (unsigned pix = 0; pix < 2; ++pix)
            t.entry[s][pix] = t.lsz[s] | ((pix ^ (s >> 7)) << 16) | (s << 17);
    for (unsigned i = 0; i < 512; ++i)
        for (unsigned pix = 0; pix < 2; ++pix)
            t.nextEntry[i][pix] = t.entry[t.next[i]][pix];
    return t;
}

constexpr CoderTables kTables = MakeCoderTables();

// The largest index is the mask; bit 5 is the one the mask drops.
static_assert(ZarnelEncoder::Index(0x3FF, 1) == ZarnelEncoder::kIndexMask, "index layout");
static_assert((ZarnelEncoder::kIndexMask & 0x20) == 0, "index layout");

bool CheckPrecondition(bool ok, const char* text)
{
    if (!ok)
        std::fprintf(stderr, "zarnel_compress: precondition failed: %s\n", text);
    return ok;
}

}  // namespace

unsigned char zarnel_compress(uint32_t width, uint32_t height, uint32_t l0, const unsigned char* data,
                              void* data_out_ctx, data_out_cb cb)
{
    return zarnel_compress_gated(width, height, l0, data, data_out_ctx, cb, nullptr, nullptr);
}

unsigned char zarnel_compress_gated(uint32_t width, uint32_t height, uint32_t l0, const unsigned char* data,
                                    void* data_out_ctx, data_out_cb cb, lines_ready_cb gate, void* gate_ctx)
{
    return zarnel_compress_ring(width, height, l0, data, 0, data_out_ctx, cb, gate, gate_ctx);
}

unsigned char zarnel_compress_ring(uint32_t width, uint32_t height, uint32_t l0, const unsigned char* data,
                                   uint32_t ring_lines, void* data_out_ctx, data_out_cb cb, lines_ready_cb gate,
                                   void* gate_ctx)
{
    // Checked in every build: a violation would make the coder read outside
    // the caller's bitmap.
    if (!CheckPrecondition(width != 0, "width != 0") || !CheckPrecondition(height != 0, "height != 0") ||
        !CheckPrecondition((width & 0b0111) == 0, "(width & 0b0111) == 0") || !CheckPrecondition(l0 != 0, "l0 != 0") ||
        !CheckPrecondition(data != NULL, "data != NULL") || !CheckPrecondition(ring_lines != 1, "ring_lines != 1") ||
        !CheckPrecondition(data_out_ctx != NULL, "data_out_ctx != NULL") ||
        !CheckPrecondition(cb != NULL, "cb != NULL"))
        return 0;
    try {
        ZarnelEncoder encoder;
        if (!encoder.Compress(width, height, l0, data, data_out_ctx, cb, gate, gate_ctx, ring_lines))
            return 0;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "zarnel_compress: out of memory\n");
        return 0;
    }
    return 1;
}

ZarnelEncoder::ZarnelEncoder()
{
    for (unsigned cx = 0; cx < 1024; ++cx)
        SetState(Index(cx, 0), kTables.entry[0]);
}

void ZarnelEncoder::InitEnc()
{
    c_ = 0;
    a_ = 0x10000;
    sc_ = 0;
    ct_ = 11;
    buffer_ = -1;
    len_ = 0;
}

void ZarnelEncoder::Grow(size_t extra)
{
    size_t n = outSize_ * 2;
    if (n < len_ + extra)
        n = len_ + extra;
    if (n < kBlockSize)
        n = kBlockSize;
    std::unique_ptr<unsigned char[]> bigger(new unsigned char[n]);
    if (len_ > 0)
        std::memcpy(bigger.get(), out_.get(), len_);
    out_ = std::move(bigger);
    outSize_ = n;
}

// BYTEOUT of T.82 for the byte t (C >> 19 at the moment the byte is
// complete; bit 8 of t is a carry into the bytes already coded): holds one
// byte and any run of 0xFF back until a carry can no longer reach them.
void ZarnelEncoder::ByteOut(uint32_t t)
{
    if (t > 0xFF) {
        Reserve(2 + static_cast<size_t>(sc_));
        if (buffer_ >= 0)
            PutStuffed(static_cast<unsigned>(buffer_ + 1) & 0xFF);
        for (; sc_ > 0; --sc_)
            out_[len_++] = 0x00;
        buffer_ = static_cast<int>(t & 0xFF);
    } else if (t == 0xFF) {
        ++sc_;
    } else {
        Reserve(2 + 2 * static_cast<size_t>(sc_));
        if (buffer_ >= 0)
            PutStuffed(static_cast<unsigned>(buffer_));
        for (; sc_ > 0; --sc_) {
            out_[len_++] = 0xFF;
            out_[len_++] = 0x00;
        }
        buffer_ = static_cast<int>(t);
    }
}

// RENORME of T.82: doubles A and C until A >= 0x8000, a byte out every 8
// doublings. C is held in 64 bits, so all doublings are one shift; a byte
// completed on the way then lies above bit 19 by the doublings made since
// (-ct), and is taken from there. The bytes and their carries are those of
// doubling one step at a time: nothing is added to C in between.
inline __attribute__((always_inline)) void ZarnelEncoder::Renorm(uint32_t& a, uint64_t& c, int& ct)
{
    const int n = __builtin_clz(a) - 16;
    a <<= n;
    c <<= n;
    ct -= n;
    while (ct <= 0) {
        const int at = 19 - ct;
        ByteOut(static_cast<uint32_t>(c >> at));
        c &= (uint64_t{1} << at) - 1;
        ct += 8;
    }
}

// A decision that is an LPS, or an MPS that leaves A below 0x8000:
//   MPS: A -= LSZ; if A < LSZ exchange; ST = NMPS; RENORME
//   LPS: A -= LSZ; if A >= LSZ exchange; ST = NLPS (+ switch); RENORME
// where "exchange" is C += A, A = LSZ. Whether to exchange is decided by
// masks: a branch on it would be mispredicted about every second time.
inline __attribute__((always_inline)) void ZarnelEncoder::Change(unsigned i, uint32_t e, uint32_t& a, uint64_t& c,
                                                                 int& ct)
{
    const uint32_t lsz = e & 0xFFFF;
    a -= lsz;
    const uint32_t m = 0u - ((a < lsz ? 1u : 0u) ^ ((e >> 16) & 1u));
    c += a & m;
    a = (lsz & m) | (a & ~m);
    SetState(i, kTables.nextEntry[e >> 16]);
    Renorm(a, c, ct);
}

// One decision outside the pixel loop (typical prediction).
void ZarnelEncoder::EncodeDecision(unsigned cx, unsigned pix)
{
    const unsigned i = Index(cx, pix);
    const uint32_t e = st_[i];
    const uint32_t rest = a_ - (e & kFastMask);
    if (static_cast<int32_t>(rest) >= 0x8000) {
        a_ = rest;
        return;
    }
    uint32_t a = a_;
    uint64_t c = c_;
    int ct = ct_;
    Change(i, e, a, c, ct);
    a_ = a;
    c_ = static_cast<uint32_t>(c);
    ct_ = ct;
}

// Codes the pixels of one line that typical prediction did not cover.
// up is the line above (all white above the first line of the band).
//
// Two codings of the same procedures give the same bytes: one with branches
// (fast when nearly every decision is an MPS without renormalisation: text,
// line art) and one without data-dependent branches (fast on noise and fine
// screens, where those branches would be mispredicted). The previous line's
// share of renormalising decisions picks the one for the next line.
void ZarnelEncoder::CodeLine(const unsigned char* cur, const unsigned char* up, size_t bpl)
{
    if (noisy_)
        CodeLineT<true>(cur, up, bpl);
    else
        CodeLineT<false>(cur, up, bpl);
    // Branch-free pays off when about every second decision renormalises.
    noisy_ = renorms_ * 2 > decisions_;
    renorms_ = 0;
    decisions_ = 0;
}

template <bool kBranchless>
void ZarnelEncoder::CodeLineT(const unsigned char* cur, const unsigned char* up, size_t bpl)
{
    // The registers live in locals: stores into the context table would
    // otherwise force them back to memory after every decision.
    uint32_t a = a_;
    uint64_t c = c_;
    int ct = ct_;
    uint32_t renorms = 0;
    uint32_t decisions = 0;
    uint32_t* const st = st_;

    auto encode = [&](unsigned i) __attribute__((always_inline))
    {
        const uint32_t e = st[i];
        if (kBranchless) {
            const uint32_t lsz = e & 0xFFFF;
            a -= lsz;
            // All ones when exchanging; masks keep the compiler from branching.
            const uint32_t m = 0u - ((a < lsz ? 1u : 0u) ^ ((e >> 16) & 1u));
            c += a & m;
            a = (lsz & m) | (a & ~m);
            const int n = __builtin_clz(a) - 16;  // doublings until A >= 0x8000
            // Stored either way (the same state when not renormalising).
            const uint32_t* next = n ? kTables.nextEntry[e >> 16] : kTables.entry[e >> 17];
            st[i & ~1u] = next[0];
            st[i | 1u] = next[1];
            renorms += n != 0;
            Renorm(a, c, ct);
        } else {
            // An MPS leaving A >= 0x8000 is the only decision without more
            // work; the LPS flag in bit 16 of the entry makes the
            // difference negative for an LPS, so one comparison tells. It is
            // the likely case: the compiler lays out the eight decisions of
            // a byte as one straight run, with the changes to one side.
            const uint32_t rest = a - (e & kFastMask);
            if (__builtin_expect(static_cast<int32_t>(rest) >= 0x8000, 1)) {
                a = rest;
                return;
            }
            ++renorms;
            Change(i, e, a, c, ct);
        }
    };

    // At byte j: w = up[j-1] << 16 | up[j] << 8 | up[j+1] and
    // h = cur[j-1] << 9 | cur[j] << 1. For pixel k of the byte the context is
    // (w >> (9-k)) & 0x3F0 (x+2 .. x-3 of the line above in bits 4-9) or'ed
    // with (h >> (9-k)) & 0x0F (x-1 .. x-4 of this line in bits 0-3), and the
    // pixel is bit 8-k of h. The table index of context and pixel (Index)
    // comes from one shift and mask of u(g) for the pair g = k / 2 of pixels:
    // bits that would land in the index without belonging to it are cleared
    // beforehand or fall into bit 5, which the mask drops.
    uint32_t w = (static_cast<uint32_t>(up[0]) << 8) | (bpl > 1 ? up[1] : 0u);
    uint32_t h = static_cast<uint32_t>(cur[0]) << 1;
    for (size_t j = 0; j < bpl; ++j) {
        const unsigned b = cur[j];
        bool done = false;
        if (b == 0 && (w & 0x7FFC0) == 0 && (h & 0x1FFC) == 0) {
            // Eight white pixels in white surroundings: context 0 throughout,
            // and while A stays >= 0x8000 an MPS only lowers A.
            const uint32_t e = st[Index(0, 0)];
            const uint32_t lsz8 = 8u * (e & 0xFFFF);
            if ((e & kLpsFlag) == 0 && a >= 0x8000 + lsz8) {
                a -= lsz8;
                done = true;
            }
        } else if (b == 0xFF && (w & 0x7FFC0) == 0x7FFC0 && (h & 0x1FFC) == 0x1FFC) {
            const uint32_t e = st[Index(0x3FF, 1)];
            const uint32_t lsz8 = 8u * (e & 0xFFFF);
            if ((e & kLpsFlag) == 0 && a >= 0x8000 + lsz8) {
                a -= lsz8;
                done = true;
            }
        }
        if (!done) {
            decisions += 8;
            // Pixels 2g and 2g+1 need w's bits 11-2g to 18-2g (placed one up)
            // and h's bits 7-2g to 12-2g.
            auto u = [w, h](unsigned g) {
                return ((w & ~((1u << (12 - 2 * g)) - 1)) << 1) | (h & ((1u << (13 - 2 * g)) - 1));
            };
            const uint32_t u0 = u(0), u1 = u(1), u2 = u(2), u3 = u(3);
            encode((u0 >> 8) & kIndexMask);
            encode((u0 >> 7) & kIndexMask);
            encode((u1 >> 6) & kIndexMask);
            encode((u1 >> 5) & kIndexMask);
            encode((u2 >> 4) & kIndexMask);
            encode((u2 >> 3) & kIndexMask);
            encode((u3 >> 2) & kIndexMask);
            encode((u3 >> 1) & kIndexMask);
        }
        w = (w << 8) | (j + 2 < bpl ? up[j + 2] : 0u);
        h = (h << 8) | (j + 1 < bpl ? static_cast<uint32_t>(cur[j + 1]) << 1 : 0u);
    }
    a_ = a;
    c_ = static_cast<uint32_t>(c);
    ct_ = ct;
    renorms_ += renorms;
    decisions_ += decisions;
}

// CLEARBITS, FINALWRITES and FLUSH of the stripe, then the SDNORM marker.
void ZarnelEncoder::FinishStripe()
{
    uint32_t c = c_;
    const uint32_t temp = (a_ - 1 + c) & 0xFFFF0000u;
    c = temp < c ? temp + 0x8000 : temp;
    c <<= ct_;
    // Held byte, pending bytes, two final bytes (all possibly stuffed), the
    // restored stuffing byte and the marker.
    Reserve(16 + 2 * static_cast<size_t>(sc_));
    if (c & 0xF8000000u) {
        if (buffer_ >= 0)
            PutStuffed(static_cast<unsigned>(buffer_ + 1) & 0xFF);
        if (c & 0x7FFF800u)
            for (; sc_ > 0; --sc_)
                out_[len_++] = 0x00;
    } else {
        if (buffer_ >= 0)
            PutStuffed(static_cast<unsigned>(buffer_));
        for (; sc_ > 0; --sc_) {
            out_[len_++] = 0xFF;
            out_[len_++] = 0x00;
        }
    }
    if (c & 0x7FFF800u) {
        PutStuffed((c >> 19) & 0xFF);
        if (c & 0x7F800u)
            PutStuffed((c >> 11) & 0xFF);
    }
    // Trailing zero bytes carry no information for the decoder.
    while (len_ > 0 && out_[len_ - 1] == 0x00)
        --len_;
    // A final 0xFF lost its stuffing byte above; the data must stay PSCD.
    if (len_ > 0 && out_[len_ - 1] == 0xFF)
        out_[len_++] = 0x00;
    out_[len_++] = 0xFF;
    out_[len_++] = 0x02;
}

bool ZarnelEncoder::Compress(uint32_t width, uint32_t height, uint32_t l0, const unsigned char* data, void* ctx,
                             data_out_cb cb, lines_ready_cb gate, void* gateCtx, uint32_t ringLines)
{
    const size_t bpl = width / 8;
    const uint32_t ring = ringLines != 0 ? ringLines : height;
    auto line = [&](uint32_t y) { return data + static_cast<size_t>(y % ring) * bpl; };
    const std::vector<unsigned char> white(bpl, 0);
    // Room for a stripe's data as large as its bitmap (which nearly every
    // stripe's data stays below) up to kFirstBuffer: the buffer then seldom
    // grows by copies, and only the pages written are touched (it is not
    // cleared). Larger first buffers would come from fresh mappings for
    // every call (fresh pages to fault in for every band of a page) instead
    // of memory the allocator hands out again.
    Grow(std::min(std::max<size_t>(bpl * std::min(l0, height), kBlockSize), kFirstBuffer));
    bool ltpOld = false;  // the line before the first counts as not typical
    for (uint32_t y0 = 0; y0 < height; y0 += l0) {
        const uint32_t y1 = (height - y0 > l0) ? y0 + l0 : height;
        InitEnc();
        for (uint32_t y = y0; y < y1; ++y) {
            if (gate != nullptr && gate(y + 1, gateCtx) == 0)
                return false;
            const unsigned char* cur = line(y);
            const unsigned char* up = y == 0 ? white.data() : line(y - 1);
            const bool ltp = std::memcmp(cur, up, bpl) == 0;
            EncodeDecision(kTpContext, ltp == ltpOld ? 1 : 0);
            ltpOld = ltp;
            if (!ltp)
                CodeLine(cur, up, bpl);
        }
        FinishStripe();
        for (size_t off = 0; off < len_; off += kBlockSize) {
            const size_t n = len_ - off < kBlockSize ? len_ - off : kBlockSize;
            cb(out_.get() + off, n, ctx);
        }
        if (y1 == height)
            break;
    }
    return true;
}
