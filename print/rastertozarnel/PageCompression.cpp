#include "PageCompression.h"

#include "GdiRecords.h"
#include "JbigCompression.h"
#include "PageEncodeAhead.h"
#include "PaperTables.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <new>
#include <pthread.h>
#include <system_error>
#include <thread>

namespace {

// The page's parameter record for the dialect (all other fields 0).
bool FillBih(const GDI_SEND_PAGE_PARAM* send, int platform, JBIG_BIH* bih)
{
    JBIG_BIH b;
    b.ParamP = 1;
    b.ParamImgWidth = send->whlImgW;
    b.ParamImgHeight = send->whlImgH;
    switch (platform) {
    case PLATFORM_C:
        b.ParamL0 = send->rasImgH;
        b.ParamMx = 8;
        b.ParamOrder = 0;
        b.ParamOption = 0x08;
        break;
    case PLATFORM_Z:
        b.ParamDl = 0xFF;
        b.ParamL0 = 256;
        b.ParamOrder = 3;
        b.ParamOption = 0x58;
        break;
    case PLATFORM_M:
        b.ParamL0 = 256;
        b.ParamOrder = 3;
        b.ParamOption = 0x5C;
        break;
    default:
        return false;
    }
    *bih = b;
    return true;
}

// The bands of the Z dialect are coded independently of one another, so they
// are coded on a few worker threads and framed in page order afterwards;
// the bytes are the same as coding them one after another. The workers block
// every signal: the keep-alive and the cancel stay with the page loop.

// The page's bands of the Z dialect in page order, each behind its header;
// sets gImageChecksum from the last band's data.
void FrameBands(const GDI_SEND_PAGE_PARAM& send, const JBIG_BIH& page,
                const std::vector<std::vector<unsigned char>>& coded, std::vector<unsigned char>* out)
{
    const uint32_t width = send.whlImgW;
    const uint32_t height = send.whlImgH;
    const uint32_t L = JbigBandHeader::kBandLines;
    size_t total = 0;
    for (const auto& c : coded)
        total += JbigBandHeader::kLength + c.size();
    out->reserve(out->size() + total);
    for (uint32_t i = 0; i < coded.size(); ++i) {
        const uint32_t lines = std::min(L, height - i * L);
        JBIG_BIH band = page;
        band.ParamImgHeight = band.ParamL0 = lines;
        JbigBandHeader header;
        header.Build(band, width, lines, static_cast<uint32_t>(coded[i].size()), i * L);
        out->insert(out->end(), header.bytes, header.bytes + JbigBandHeader::kLength);
        out->insert(out->end(), coded[i].begin(), coded[i].end());
    }
    gImageChecksum = JbigImageChecksum(coded.back().data(), coded.back().size());
}

bool CompressBands(const GDI_SEND_PAGE_PARAM& send, const JBIG_BIH& page, std::vector<unsigned char>* out)
{
    const uint32_t width = send.whlImgW;
    const uint32_t height = send.whlImgH;
    const uint32_t L = JbigBandHeader::kBandLines;
    const uint32_t bands = (height + L - 1) / L;
    const size_t bandBytes = size_t(width / 8) * L;
    std::vector<std::vector<unsigned char>> coded(bands);
    std::vector<char> ok(bands, 0);
    std::atomic<uint32_t> next{0};
    auto work = [&] {
        for (uint32_t i = next++; i < bands; i = next++) {
            JBIG_BIH band = page;
            band.ParamImgHeight = band.ParamL0 = std::min(L, height - i * L);
            try {
                // Room for as much data as the band has bytes, so that the
                // data is not copied again and again as it grows; pages not
                // written are not touched.
                coded[i].reserve(bandBytes);
                ok[i] = JBIGCompress(band, send.sendImgBuf + i * bandBytes, &coded[i]) == 1;
            } catch (const std::bad_alloc&) {
                ok[i] = 0;
            }
        }
    };
    const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
    const unsigned workers = std::min({PageEncodeAhead::kMaxBandWorkers, hw, bands});
    std::vector<std::thread> threads;
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    try {
        for (unsigned t = 1; t < workers; ++t)
            threads.emplace_back(work);
    } catch (const std::system_error&) {
        // Fewer workers: the page loop's thread codes the rest.
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    work();
    for (auto& t : threads)
        t.join();
    if (std::find(ok.begin(), ok.end(), 0) != ok.end())
        return false;
    FrameBands(send, page, coded, out);
    return true;
}

}  // namespace

bool CompressPage(const GDI_SEND_PAGE_PARAM* send, int platform, CompressedPage* out)
{
    JBIG_BIH bih;
    if (send == nullptr || out == nullptr || !FillBih(send, platform, &bih))
        return false;
    // The header sent on the M dialect describes the whole page.
    JbigHeaderFields& h = out->bih;
    h.dl = bih.ParamDl;
    h.d = bih.ParamD;
    h.p = bih.ParamP;
    h.reserved = bih.ParamReserved;
    h.width = bih.ParamImgWidth;
    h.height = bih.ParamImgHeight;
    h.l0 = bih.ParamL0;
    h.mx = bih.ParamMx;
    h.my = bih.ParamMy;
    h.order = bih.ParamOrder;
    h.option = bih.ParamOption;
    out->data.clear();
    try {
        if (platform == PLATFORM_Z && send->sendImgBuf != nullptr && send->whlImgW != 0 && send->whlImgH != 0) {
            // Bands coded while the page was made, else all of them now.
            std::vector<std::vector<unsigned char>> coded;
            bool ok = false;
            if (!PageEncodeAhead::TakeBands(*send, &coded, &ok))
                return CompressBands(*send, bih, &out->data);
            if (!ok)
                return false;
            FrameBands(*send, bih, coded, &out->data);
            return true;
        }
        bool ok = false;
        if (PageEncodeAhead::Take(*send, platform, &out->data, &ok)) {
            if (!ok) {
                out->data.clear();
                return false;
            }
            gImageChecksum = JbigImageChecksum(out->data.data(), out->data.size());
            return true;
        }
        return OutputJbigkitCompression(*send, &bih, &out->data, platform) >= 0;
    } catch (const std::bad_alloc&) {
        out->data.clear();
        return false;
    }
}
