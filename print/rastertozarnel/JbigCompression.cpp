/*
 * Compresses a page of one-bit image lines and appends the result to a byte vector.
 * OutputJbigkitCompression checks the parameter record against the page, then passes the whole
 * page or one band at a time to JBIGCompress, which runs zarnel_compress with jbig_data_out
 * collecting the coded bytes. On PLATFORM_Z each band follows a JbigBandHeader that is filled in
 * afterwards, since it carries the compressed size. A failure cuts the vector back to its earlier
 * length. gImageChecksum is process-wide and is overwritten by each page or band.
 */
#include "JbigCompression.h"

#include "CalcChecksum.h"
#include "GdiCommands.h"
#include "GdiRecords.h"
#include "PaperTables.h"
#include "ZarnelEncoder.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <new>
#include <stdexcept>

namespace {

// Shifts instead of copying memory, so the bytes come out little-endian on any host: 600 (0x258)
// becomes 58 02 00 00.
void PutLE32(unsigned char* p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

// Grows *v by n bytes; false when memory is short.
bool Grow(std::vector<unsigned char>* v, size_t n)
{
    try {
        // If this throws, the vector keeps its old size and contents, so the caller can still cut
        // it back.
        v->resize(v->size() + n);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
}

}  // namespace

void JbigBandHeader::Build(const JBIG_BIH& bih, uint32_t width, uint32_t lines, uint32_t compDataSize, uint32_t posVert)
{
    bytes[OFF_LEAD] = kLead;
    bytes[OFF_LENGTH] = static_cast<unsigned char>(kLength);
    bytes[OFF_OPCODE] = kOpcode;
    bytes[OFF_DL] = 0;  // the band is a single lowest layer
    bytes[OFF_D] = 0;
    bytes[OFF_P] = bih.ParamP;
    bytes[OFF_RESERVED] = 0;
    PutLE32(bytes + OFF_XD, width);
    PutLE32(bytes + OFF_YD, lines);
    PutLE32(bytes + OFF_L0, lines);
    bytes[OFF_MX] = bih.ParamMx;
    bytes[OFF_MY] = bih.ParamMy;
    bytes[OFF_ORDER] = bih.ParamOrder;
    bytes[OFF_OPTIONS] = bih.ParamOption;
    PutLE32(bytes + OFF_COMP_SIZE, compDataSize);
    // No padding is added to the band data, so both size fields carry the same number.
    PutLE32(bytes + OFF_COMP_SIZE_PADDED, compDataSize);
    PutLE32(bytes + OFF_POS_HORZ, 0);
    PutLE32(bytes + OFF_POS_VERT, posVert);
    PutLE32(bytes + OFF_PLANE, kPlane);
    PutLE32(bytes + OFF_BIT_SLICE, 0);
    // Must stay the last step, because the sum is taken over the header bytes already written
    // before OFF_CHECKSUM.
    bytes[OFF_CHECKSUM] = static_cast<unsigned char>(CalcChecksum(bytes, static_cast<int>(OFF_CHECKSUM)));
}

// Sink for zarnel_compress. A failed insert is recorded in the collector and not thrown through
// the encoder; later calls then do nothing, so no bytes are added after a gap.
void jbig_data_out(const unsigned char* bytes, size_t count, void* collector)
{
    auto* c = static_cast<JbigCollector*>(collector);
    if (c->failed)
        return;
    try {
        c->data->insert(c->data->end(), bytes, bytes + count);
    } catch (const std::exception&) {
        c->failed = true;
    }
}

int JBIGCompress(JBIG_BIH JbigBih, const unsigned char* pKPlaneData, std::vector<unsigned char>* out)
{
    if (pKPlaneData == nullptr || out == nullptr) {
        std::fputs("pKPlaneData is NULL\n", stderr);
        return 0;
    }
    // The encoder takes 32-bit sizes, so larger values are refused here before the casts below
    // would cut them down.
    constexpr uint64_t kMax = std::numeric_limits<uint32_t>::max();
    if (JbigBih.ParamImgWidth == 0 || JbigBih.ParamImgHeight == 0 || JbigBih.ParamL0 == 0 ||
        JbigBih.ParamImgWidth > kMax || JbigBih.ParamImgHeight > kMax || JbigBih.ParamL0 > kMax) {
        std::fprintf(stderr,
                     "JbigBih param invalid JbigBih.ParamImgWidth:%ld,JbigBih.ParamImgHeight:%ld,JbigBih.ParamL0:%ld\n",
                     static_cast<long>(JbigBih.ParamImgWidth), static_cast<long>(JbigBih.ParamImgHeight),
                     static_cast<long>(JbigBih.ParamL0));
        return 0;
    }
    const size_t before = out->size();
    JbigCollector collector;
    collector.data = out;
    const unsigned char ok =
        zarnel_compress(static_cast<uint32_t>(JbigBih.ParamImgWidth), static_cast<uint32_t>(JbigBih.ParamImgHeight),
                        static_cast<uint32_t>(JbigBih.ParamL0), pKPlaneData, &collector, jbig_data_out);
    // The encoder's own result is not enough: it may finish normally although the collector ran
    // out of memory.
    if (!ok || collector.failed) {
        std::fputs("one band data compress fail\n", stderr);
        out->resize(before);
        return 0;
    }
    return 1;
}

uint64_t JbigImageChecksum(const unsigned char* data, size_t count)
{
    // Overflow does no harm: unsigned arithmetic wraps at 2^32, a multiple of 256, so the low byte
    // that is returned stays right.
    unsigned sum = 0;
    for (size_t i = 0; i < count; ++i)
        sum += data[i];
    for (unsigned char b : UEL_CMD_C)
        sum += b;
    return sum & 0xFF;
}

// Returns the number of bytes appended, 0 for an empty page, or -1. On PLATFORM_Z it changes *bih:
// height and L0 end up as the last band's line count, so the caller must fill the record again
// before the next page or the size check refuses it.
long OutputJbigkitCompression(const GDI_SEND_PAGE_PARAM& sendParam, JBIG_BIH* bih, std::vector<unsigned char>* outbuf,
                              int platform)
{
    if (bih == nullptr || outbuf == nullptr) {
        std::fputs("ERROR: OutputJbigkitCompression: no parameter record or output buffer\n", stderr);
        return -1;
    }
    if (platform != PLATFORM_C && platform != PLATFORM_Z && platform != PLATFORM_M) {
        std::fprintf(stderr, "ERROR: OutputJbigkitCompression: unknown platform %d\n", platform);
        return -1;
    }
    // The page buffer holds whlImgH lines of whlImgW / 8 bytes; the record
    // must not describe more than that.
    if (bih->ParamImgWidth != sendParam.whlImgW || bih->ParamImgHeight != sendParam.whlImgH) {
        std::fprintf(stderr,
                     "JbigBih param invalid JbigBih.ParamImgWidth:%ld,JbigBih.ParamImgHeight:%ld,JbigBih.ParamL0:%ld\n",
                     static_cast<long>(bih->ParamImgWidth), static_cast<long>(bih->ParamImgHeight),
                     static_cast<long>(bih->ParamL0));
        return -1;
    }
    const uint32_t width = sendParam.whlImgW;
    const uint32_t height = sendParam.whlImgH;
    if (width == 0 || height == 0)
        return 0;
    const unsigned char* page = sendParam.sendImgBuf;
    const size_t start = outbuf->size();

    if (platform != PLATFORM_Z) {
        // The whole page in one call: its stripes share the probability
        // estimates.
        if (!JBIGCompress(*bih, page, outbuf))
            return -1;
        gImageChecksum = JbigImageChecksum(outbuf->data() + start, outbuf->size() - start);
        return static_cast<long>(outbuf->size() - start);
    }

    // PLATFORM_Z: bands of 256 lines, each coded on its own (one stripe) and
    // preceded by its header.
    const size_t bandBytes = static_cast<size_t>(width / 8) * JbigBandHeader::kBandLines;
    const uint32_t bands = (height + JbigBandHeader::kBandLines - 1) / JbigBandHeader::kBandLines;
    for (uint32_t i = 0; i < bands; ++i) {
        // A short last band keeps its true line count: 600 lines make bands of 256, 256 and 88,
        // while 512 lines make two full ones.
        const uint32_t lines = (i + 1 == bands && height % JbigBandHeader::kBandLines)
                                   ? height % JbigBandHeader::kBandLines
                                   : JbigBandHeader::kBandLines;
        bih->ParamImgHeight = lines;
        bih->ParamL0 = lines;
        // Kept as an offset, not a pointer, because the vector may move its storage while the band
        // data is appended.
        const size_t headerAt = outbuf->size();
        if (!Grow(outbuf, JbigBandHeader::kLength)) {
            std::fputs("one band data compress fail\n", stderr);
            outbuf->resize(start);
            return -1;
        }
        JBIG_BIH band = *bih;
        band.ParamImgWidth = width;
        // Each band starts bandBytes further on, at width 4960 that is 620 * 256 = 158720 bytes. A
        // null page is passed on as null, without an offset, so that JBIGCompress can refuse it.
        if (!JBIGCompress(band, page == nullptr ? nullptr : page + i * bandBytes, outbuf)) {
            outbuf->resize(start);
            return -1;
        }
        const size_t dataAt = headerAt + JbigBandHeader::kLength;
        const size_t compSize = outbuf->size() - dataAt;
        // Replaces the previous band's value, so after the loop the checksum of the last band
        // remains.
        gImageChecksum = JbigImageChecksum(outbuf->data() + dataAt, compSize);
        JbigBandHeader header;
        header.Build(*bih, width, lines, static_cast<uint32_t>(compSize), i * JbigBandHeader::kBandLines);
        std::copy(header.bytes, header.bytes + JbigBandHeader::kLength, outbuf->begin() + static_cast<long>(headerAt));
    }
    return static_cast<long>(outbuf->size() - start);
}
