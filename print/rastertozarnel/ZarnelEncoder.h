// T.82 (JBIG) encoder for the bands of the raster filter: one resolution
// layer, two-line template (LRLTWO), typical prediction (TPBON), the QM
// arithmetic coder with the standard probability estimation table.
//
// The output of one call is the stripe data only: for every stripe of l0
// lines the protected stripe coded data followed by the SDNORM marker FF 02.
// No BIH and no floating marker is written; framing belongs to the callers.
// Probability estimates and the typical-prediction state carry over from
// stripe to stripe within one call; nothing survives a call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Output callback: receives the stripe data in order, in blocks of at most
// ZarnelEncoder::kBlockSize bytes.
typedef void (*data_out_cb)(const unsigned char* bytes, size_t count, void* data_out_ctx);

// Encodes height lines of width pixels (width / 8 bytes per line, most
// significant bit first, 1 = black) in stripes of l0 lines.
// Returns 1 on success. Returns 0 when a precondition fails (width != 0,
// height != 0, width a multiple of 8, l0 != 0, data, data_out_ctx and cb
// present; the failed condition is named on standard error) or when the
// output cannot be allocated; the callback may then have received part of
// the data, which the caller must discard.
unsigned char zarnel_compress(uint32_t width, uint32_t height, uint32_t l0, const unsigned char* data,
                              void* data_out_ctx, data_out_cb cb);

// Line gate for coding a bitmap while it is still being made: called before
// line y is coded with lines = y + 1; returns once the first lines lines of
// the bitmap are final (1), or 0 to stop coding.
typedef int (*lines_ready_cb)(uint32_t lines, void* gate_ctx);

// zarnel_compress with a line gate (gate may be null: all lines final).
// Returns 0 also when the gate stopped the coding, without a message.
unsigned char zarnel_compress_gated(uint32_t width, uint32_t height, uint32_t l0, const unsigned char* data,
                                    void* data_out_ctx, data_out_cb cb, lines_ready_cb gate, void* gate_ctx);

// zarnel_compress_gated on a bitmap kept in a ring of ring_lines lines: line
// y is at data + (y % ring_lines) * width / 8. When the gate is called with
// lines = y + 1, the coder no longer reads the lines below y - 1 (their
// slots may be refilled). ring_lines 0 means the whole bitmap; otherwise at
// least 2.
unsigned char zarnel_compress_ring(uint32_t width, uint32_t height, uint32_t l0, const unsigned char* data,
                                   uint32_t ring_lines, void* data_out_ctx, data_out_cb cb, lines_ready_cb gate,
                                   void* gate_ctx);

// Coder state of one call. Kept as a class so that the state of the QM coder
// lives in one place; use zarnel_compress.
class ZarnelEncoder {
public:
    static constexpr size_t kBlockSize = 4096;
    static constexpr size_t kFirstBuffer = 64 * 1024;
    static constexpr unsigned kTpContext = 0x195;  // context of the SLNTP decision
    // Context table index of a context (template bits 4-9 from the line
    // above, bits 0-3 from this line) and a pixel value; the pair of entries
    // of a context lies at an even index.
    static constexpr unsigned Index(unsigned cx, unsigned pix)
    {
        return ((cx & 0x3F0) << 2) | ((cx & 0x0F) << 1) | pix;
    }
    static constexpr unsigned kIndexMask = 0xFDF;

    ZarnelEncoder();
    // Preconditions already checked. Throws std::bad_alloc when the stripe
    // output cannot be grown. False when the gate stopped the coding.
    // ringLines 0: the whole bitmap at data; otherwise line y at
    // data + (y % ringLines) * width / 8.
    bool Compress(uint32_t width, uint32_t height, uint32_t l0, const unsigned char* data, void* ctx, data_out_cb cb,
                  lines_ready_cb gate = nullptr, void* gateCtx = nullptr, uint32_t ringLines = 0);

private:
    void InitEnc();
    void CodeLine(const unsigned char* cur, const unsigned char* up, size_t bpl);
    template <bool kBranchless>
    void CodeLineT(const unsigned char* cur, const unsigned char* up, size_t bpl);
    void EncodeDecision(unsigned cx, unsigned pix);
    void Change(unsigned i, uint32_t e, uint32_t& a, uint64_t& c, int& ct);
    void Renorm(uint32_t& a, uint64_t& c, int& ct);
    void ByteOut(uint32_t t);
    void FinishStripe();
    // Room for extra more bytes of stripe data; the check is inline, as
    // every byte out makes it.
    void Reserve(size_t extra)
    {
        if (outSize_ - len_ < extra)
            Grow(extra);
    }
    void Grow(size_t extra);
    void PutStuffed(unsigned b)
    {
        out_[len_++] = static_cast<unsigned char>(b);
        if (b == 0xFF)
            out_[len_++] = 0x00;
    }

    void SetState(unsigned i, const uint32_t (&pair)[2])
    {
        st_[i & ~1u] = pair[0];
        st_[i | 1u] = pair[1];
    }

    // Per context and pixel value: LSZ in bits 0-15, in bit 16 whether the
    // pixel value is the less probable symbol (LPS), and the state in bits
    // 17-24 (bit 24 = more probable symbol (MPS), bits 17-23 = index into
    // the probability estimation table); so one load gives all a decision
    // needs. Both entries of a context change together. Only the entries at
    // Index(cx, pix) are used.
    static constexpr uint32_t kLpsFlag = 0x10000;
    // A - (entry & kFastMask) is below 0x8000 (as a signed number) exactly
    // when the decision changes the state: an LPS, or an MPS that leaves A
    // below 0x8000.
    static constexpr uint32_t kFastMask = 0x1FFFF;
    uint32_t st_[kIndexMask + 1];
    uint32_t c_ = 0;                        // code register C
    uint32_t a_ = 0;                        // interval register A
    int32_t sc_ = 0;                        // pending 0xFF bytes
    int ct_ = 0;                            // bits until the next byte is ready
    int buffer_ = -1;                       // byte held back for a possible carry, -1 none
    std::unique_ptr<unsigned char[]> out_;  // protected stripe coded data of the current stripe
    size_t outSize_ = 0;                    // bytes at out_
    size_t len_ = 0;
    // Statistics of the last coded line that choose the coding of the next.
    bool noisy_ = false;
    uint32_t renorms_ = 0;
    uint32_t decisions_ = 0;
};
