// CTScanner_M data path: the chunks of the shared data-adjust loop (JPEG
// pages, raw pages in several pixel layouts fitted chunk by chunk or as a
// whole page) and the page fitting (rotation, resolution scaling, crop and
// pad, edge erase, background, the colour chain and the output scale).
// Fitted pages and strips go to the application-side pool through the
// shared page writer.
#include "CTScanner_M.h"

#include "CPageFitter.h"
#include "CPageWriter.h"
#include "ResultCodes.h"
#include "ScanLog.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <utility>

namespace {

// Strip size of the output scale and of high-resolution scaling.
constexpr uint64_t kStripBytes = 104857600;

}  // namespace

// A buffer recycled by the page writer wins over the reserved one. Because m_imageBuffer is moved
// out, it serves once; later calls can return a buffer without data, so callers must reserve or
// grow it before they write to it.
ScanImageBuffer CTScanner_M::TakePageBuffer()
{
    ScanImageBuffer b = m_pageWriter->TakeBuffer();
    // The buffer reserved with the parameters serves the first page.
    if (!b.data && m_imageBuffer.data)
        b = std::move(m_imageBuffer);
    return b;
}

bool CTScanner_M::GrowKeeping(ScanImageBuffer& buf, uint64_t bytes, uint64_t keep)
{
    // A buffer that is already large enough is left as it is, without any white fill. Bytes past
    // keep can then still hold an earlier page's pixels, so callers must overwrite or whiten them
    // themselves.
    if (buf.data && buf.capacity >= bytes)
        return true;
    ScanImageBuffer grown;
    if (grown.Reserve(bytes) == nullptr)
        return false;
    // The old content is copied only as far as the old buffer reaches; a buffer without data keeps
    // nothing and the new one becomes white throughout.
    keep = std::min(keep, buf.data ? buf.capacity : 0);
    if (keep > 0)
        memcpy(grown.data.get(), buf.data.get(), keep);
    memset(grown.data.get() + keep, 0xFF, bytes - keep);
    buf = std::move(grown);
    return true;
}

// Rearranges one chunk in place, so the caller's pointer stays valid. The first argument of each
// conversion is the byte length of a device line: three bytes per pixel for types 14, 10 and 12,
// four for type 1. Other types pass through unchanged.
void CTScanner_M::ConvertRaw(uint32_t dataType, unsigned reportWidth, unsigned char* data, uint64_t& length) const
{
    const unsigned total = static_cast<unsigned>(length);
    switch (dataType) {
    case 14:
        CImageEffect::ConvertBGRPackedData(3 * reportWidth, total, data);
        break;
    case 10:
        CImageEffect::ConvertInterlaceData(3 * reportWidth, total, data);
        break;
    case 12:
        CImageEffect::ConvertInterlaceMirroredData(3 * reportWidth, total, data);
        break;
    // Dropping the fourth byte shortens the data, so length is updated here and only here, and
    // only when the conversion succeeded. RawChunk must use the updated length for everything that
    // follows.
    case 1: {
        unsigned newTotal = total;
        if (CImageEffect::ConvertXRGBData(4 * reportWidth, total, data, &newTotal) == ERROR_None)
            length = newTotal;
        break;
    }
    default:
        break;
    }
}

// Offers a destination for the next payload. A null result means the chunk has to arrive in some
// other buffer, which RawChunk recognises by comparing its data pointer with m_payload and then
// makes a copy.
unsigned char* CTScanner_M::PayloadBuffer(const ScanChunkRecord& rec)
{
    // Raw chunks fitted on time go from the device-side pool straight into
    // a buffer of the page writer.
    const int64_t type = m_nDataType >= 0 ? m_nDataType : static_cast<int64_t>(rec.DataType);
    if (!m_bPageOnTime || type == SCAN_DATA_TYPE_JPEG || m_pageWriter == nullptr) {
        // A buffer left from an earlier on-time chunk is given back as soon as a page does not use
        // this path, so the writer can recycle it.
        if (m_payload.data && m_pageWriter != nullptr)
            m_pageWriter->ReturnBuffer(std::move(m_payload));
        return nullptr;
    }
    if (!m_payload.data)
        m_payload = m_pageWriter->TakeBuffer();
    if (m_payload.Reserve(rec.PayloadBytes) == nullptr) {
        m_pageWriter->ReturnBuffer(std::move(m_payload));
        return nullptr;
    }
    return m_payload.data.get();
}

void CTScanner_M::OnPageStart(unsigned, uint64_t devicePage)
{
    // The end of a manual-duplex wait stops on-time fitting for the pages
    // after it, never in the middle of a page; the pages the device had
    // begun before the wait ended are fronts, whenever they are fitted.
    m_bPageOnTime = m_bRowdataOnTime.load();
    // With 5 device pages begun when the wait ended, pages 0 to 4 count as fronts and page 5
    // onwards as backs. The initial UINT64_MAX keeps pages from being taken for backs before that
    // count is set.
    m_bPageBackSide = m_bManualDuplex.load() && m_bSecondPass.load() && devicePage >= m_nFirstPassPages.load();
}

// Puts a page description with zero bytes of data, so the page still reaches the application-side
// pool and keeps its front or back marking. A page file left open is removed first, so its data
// cannot run into the next page.
bool CTScanner_M::OnEmptyPage(unsigned)
{
    m_pageFile.Remove();
    m_bFirstChunk = true;
    TagPageInfo info = EmptyPageInfo();
    info.isDADFBackSide = m_bPageBackSide ? 1 : 0;
    m_pageWriter->PutPage(m_pageWriter->TakeBuffer(), info, 0);
    return true;
}

bool CTScanner_M::OnChunk(const ScanChunkRecord& rec, unsigned char* data, unsigned n, bool pageEnd, unsigned)
{
    // The job's data type is that of its first chunk with data.
    if (m_nDataType < 0 && n > 0)
        m_nDataType = rec.DataType;
    if (m_nDataType < 0) {
        // A page without any data: nothing to fit.
        if (pageEnd)
            m_bFirstChunk = true;
        return true;
    }
    const bool ok = m_nDataType == SCAN_DATA_TYPE_JPEG ? JpegChunk(data, n, pageEnd) : RawChunk(rec, data, n, pageEnd);
    if (pageEnd)
        m_bFirstChunk = true;
    // The fitting methods return nothing and report trouble through FailDataPath, so the flag has
    // to be checked as well as the chunk's own result.
    return ok && !m_bDataPathFailed.load();
}

// Puts the thread's state back to that of a fresh job. The writer gets its payload buffer back if
// it exists, otherwise the memory is released directly; the reserved page buffer goes too if no
// whole page has used it.
void CTScanner_M::OnDataAdjEnd()
{
    if (m_payload.data && m_pageWriter != nullptr)
        m_pageWriter->ReturnBuffer(std::move(m_payload));
    m_payload.Release();
    m_pageFile.Remove();
    m_nDataType = -1;
    m_bFirstChunk = true;
    m_imageBuffer.Release();
}

// Collects the page's bytes in a temporary file and does the real work only at the page end:
// decode, then fit as a whole. A JPEG page takes this way even when m_bPageOnTime is set.
bool CTScanner_M::JpegChunk(unsigned char* data, unsigned n, bool pageEnd)
{
    if (!m_pageFile.IsOpen()) {
        if (!m_pageFile.Create(GetTempDir())) {
            scani_debug_msg("CTScanner_M::DataAdj:JpegFileF.Open() false\n");
            FailDataPath(ERROR_CreateFileFail);
            scani_debug_msg("CTScanner_M::DataAdj: Abort Scan\n");
            return false;
        }
        scani_debug_msg("CTScanner_M::DataAdj: fileName=%s\n", m_pageFile.Path().c_str());
    }
    if (n > 0 && !m_pageFile.Append(data, n)) {
        scani_debug_msg("CTScanner_M::DataAdj::pJpegFileF, fflush failed...\n");
        FailDataPath(ERROR_NoEnoughSpace);
        return false;
    }
    if (!pageEnd)
        return true;
    // The decoder gets the file by its path, so the file is closed before decoding and removed
    // only afterwards.
    m_pageFile.Close();
    scani_debug_msg("CTScanner_M::DataAdj: m_DataPoolToTwain.SetDataType(raw)\n");
    // From here on the pool receives decoded pixels, so its data type is set to raw before the
    // page is put.
    m_DataPoolToTwain.SetDataType(0);
    ScanImageBuffer page = TakePageBuffer();
    int width = 0, height = 0, comps = 0;
    unsigned char* image = DecodeJpegPage(m_pageFile.Path().c_str(), page, width, height, comps);
    m_pageFile.Remove();
    // A cancel or a failure elsewhere may have come while the page was being decoded; such a page
    // is dropped even if its image is good. The buffer goes back to the writer in each of these
    // cases.
    if (image == nullptr || m_bDataPathFailed.load() || m_bCancel.load()) {
        if (image == nullptr)
            scani_debug_msg("CTScanner_M::DataAdj:pRawData is :NULL\n");
        m_pageWriter->ReturnBuffer(std::move(page));
        return false;
    }
    FitWholePage(std::move(page), static_cast<uint64_t>(width) * height * comps, static_cast<unsigned>(width),
                 static_cast<unsigned>(height));
    return true;
}

// An on-time chunk is converted and fitted at once and never touches the page file. Otherwise the
// converted chunks are appended to the file, and the page end reads them back as one image.
bool CTScanner_M::RawChunk(const ScanChunkRecord& rec, unsigned char* data, unsigned n, bool pageEnd)
{
    const bool onTime = m_bPageOnTime;
    if (!onTime && !m_pageFile.IsOpen()) {
        if (!m_pageFile.Create(GetTempDir())) {
            scani_debug_msg("CTScanner_M::DataAdj:JpegFileF.Open() false\n");
            FailDataPath(ERROR_CreateFileFail);
            scani_debug_msg("CTScanner_M::DataAdj: Abort Scan\n");
            return false;
        }
    }
    // Width and depth come from the page's first chunk with data and hold for the whole page.
    // OnChunk sets m_bFirstChunk again at each page end, which also restarts the line count here.
    if (n > 0 && m_bFirstChunk) {
        m_nReportWidth = rec.PixelsPerRowPadded;
        m_nDepth = rec.BytesPerPixelPerColor;
        m_nPageLines = 0;
        m_bFirstChunk = false;
    }
    uint64_t length = n;
    if (n > 0) {
        // Conversion comes before both paths, so what is fitted and what is stored in the file
        // have the same layout.
        ConvertRaw(static_cast<uint32_t>(m_nDataType), m_nReportWidth, data, length);
        m_nPageLines += rec.LineCount;
    }
    if (onTime && length > 0) {
        ScanImageBuffer chunk;
        // Moving m_payload hands the buffer over to the fitting. The member is empty afterwards,
        // and PayloadBuffer takes a new one for the next chunk.
        if (m_payload.data && m_payload.data.get() == data) {
            // Read into the writer's buffer already.
            chunk = std::move(m_payload);
        } else {
            chunk = m_pageWriter->TakeBuffer();
            if (chunk.Reserve(length) == nullptr) {
                scani_debug_msg("CTScanner_M::DataAdj4:m_pImageBuffer(%d) == NULL\n", static_cast<int>(length));
                scani_debug_msg("CTScanner_M::DataAdj4:: mERROR_NoEnoughMemory and Abort Scan\n");
                m_pageWriter->ReturnBuffer(std::move(chunk));
                FailDataPath(ERROR_NoEnoughMemory);
                return false;
            }
            memcpy(chunk.data.get(), data, length);
        }
        FitDataOnTime(rec.PixelsPerRowPadded, rec.LineCount, std::move(chunk), length, rec.OffsetHeight);
    } else if (!onTime && length > 0 && !m_pageFile.Append(data, length)) {
        scani_debug_msg("CTScanner_M::DataAdj::pJpegFileF (raw), fflush failed...\n");
        FailDataPath(ERROR_NoEnoughSpace);
        return false;
    }
    // An on-time page opens no file, so it ends here even on its last chunk; its data has already
    // been put.
    if (!pageEnd || !m_pageFile.IsOpen())
        return true;

    // The page is complete in its file: read it back and fit it whole.
    m_DataPoolToTwain.SetDataType(0);
    scani_debug_msg("CTScanner_M::DataAdj:fileName=%s, nScanDataInfo.ImageHeight=%d\n", m_pageFile.Path().c_str(),
                    static_cast<int>(m_nPageLines));
    // The expected size comes from the geometry, not from the bytes stored: 2480 pixels by 3508
    // lines at depth 3 give 26,099,520 bytes. The 64-bit cast comes first so that the product
    // cannot wrap.
    const uint64_t total = static_cast<uint64_t>(m_nReportWidth) * m_nPageLines * m_nDepth;
    ScanImageBuffer page = TakePageBuffer();
    // The size limit is tested before memory is asked for. Nothing needs keeping, as the file's
    // content overwrites the buffer, and the minimum of 1 still yields a real buffer for a page
    // without lines.
    if (total > DecodedLimit() || !GrowKeeping(page, std::max<uint64_t>(total, 1), 0)) {
        scani_debug_msg("pRawData == NULL\n");
        m_pageFile.Remove();
        m_pageWriter->ReturnBuffer(std::move(page));
        FailDataPath(ERROR_NoEnoughMemory);
        return false;
    }
    const uint64_t got = m_pageFile.ReadAt(page.data.get(), total, 0);
    m_pageFile.Remove();
    const bool shortPage = got < total;
    if (shortPage) {
        // Never the previous page's pixels: what is missing is white.
        scani_debug_msg("CTScanner_M::DataAdj: page file read back short (%llu of %llu)\n",
                        static_cast<unsigned long long>(got), static_cast<unsigned long long>(total));
        // Needed because GrowKeeping does not clear a recycled buffer that is already large
        // enough.
        memset(page.data.get() + got, 0xFF, total - got);
    }
    FitWholePage(std::move(page), total, m_nReportWidth, static_cast<unsigned>(m_nPageLines));
    // The padded page is delivered first and the data path fails afterwards, so what was read is
    // not lost.
    if (shortPage) {
        FailDataPath(ERROR_NoEnoughSpace);
        return false;
    }
    return true;
}

void CTScanner_M::FitWholePage(ScanImageBuffer page, uint64_t length, unsigned inW, unsigned inH)
{
    // Scaled jobs from 1200 dpi upwards are written strip by strip instead of into one page-sized
    // buffer. Rotation, background removal and ImageScaleRate are handled in FitData only.
    if (m_bImageScale && m_nResolution >= 1200)
        FitDataScale(std::move(page), length, inW, inH);
    else
        FitData(std::move(page), length, inW, inH);
}

// Works in place, so buf must hold both the input and outH lines of outLine bytes. Widening moves
// lines towards the end of the buffer and narrowing towards its start, hence the two branches.
void CTScanner_M::CropAndPad(unsigned char* buf, uint64_t length, unsigned inW, unsigned inH, unsigned outW,
                             unsigned outH, uint64_t outLine, unsigned b)
{
    const uint64_t inLine = static_cast<uint64_t>(inW) * b;
    if (outW > inW) {
        scani_debug_msg("FitData(): n_outWidth > n_inWidth\n");
        // From the bottom up, so that no input line is overwritten before
        // it has been moved; a line without data stays white.
        for (uint64_t k = std::min(inH, outH); k >= 1; --k) {
            unsigned char* to = buf + (k - 1) * outLine;
            // An input line that is only partly present counts as missing and becomes white as a
            // whole; the product is 64-bit, so large pages do not wrap.
            if (k * inLine > length) {
                memset(to, 0xFF, outLine);
                continue;
            }
            memmove(to, buf + (k - 1) * inLine, inLine);
            memset(to + inLine, 0xFF, outLine - inLine);
        }
    } else {
        scani_debug_msg("FitData(): n_outWidth <= n_inWidth\n");
        const uint64_t written =
            CPageFitter::CopyTopLeft(buf, length, inW, inH, b, buf, outW, std::min(inH, outH), outLine);
        if (written < inH)
            scani_debug_msg("FitData(): image data no enough:i = %d, nDataLen = %d\n", static_cast<int>(written),
                            static_cast<int>(length));
        // CopyTopLeft reports how many lines it could fill; the ones it lacked data for are
        // whitened here, and the lines below the input's height further down.
        CPageFitter::FillWhite(buf, written, std::min(inH, outH), outLine);
    }
    if (inH < outH) {
        scani_debug_msg("FitData(): Fit image data no enough:H = %d\n", static_cast<int>(inH));
        CPageFitter::FillWhite(buf, inH, outH, outLine);
    }
}

// The configured margins belong to the sides of the unturned page, while the erase runs after the
// turn, so the sides are exchanged here. The braced values go by field order: reordering the
// fields of St_EdgeEraseLen would silently change which side is erased. Callers that do not rotate
// pass 0.
St_EdgeEraseLen CTScanner_M::EdgeMargins(int res, int rotateVal) const
{
    const St_EdgeEraseLen e = CPageFitter::EdgeMargins(m_ScanParameter.EdgeErase, res);
    // The margins follow the page's turn.
    switch (rotateVal) {
    case 1:  // 270 degrees
        return St_EdgeEraseLen{e.Bottom, e.Top, e.Left, e.Right};
    case 2:  // 180 degrees
        return St_EdgeEraseLen{e.Right, e.Left, e.Bottom, e.Top};
    case 3:  // 90 degrees
        return St_EdgeEraseLen{e.Top, e.Bottom, e.Right, e.Left};
    default:
        return e;
    }
}

// Changes the shared m_AdjustParam, not a copy, so it must run before the ColorAdjustAll call that
// is to use the value. Other colour modes and platforms keep their gamma.
void CTScanner_M::BlackAndWhiteGamma()
{
    if (m_nColorMode == 0 && m_cPlatformType == 10)
        m_AdjustParam.iGamma = m_bModelGroupB ? 3 : 18;
}

// Describes what the application receives, which differs from the working image: mode 8 is
// reported as 4, and mode 0 as 1 bit per pixel although it is worked on in whole bytes. Fields not
// set here stay zero.
TagPageInfo CTScanner_M::PageInfo(const ImageInfo& info, bool backSide) const
{
    TagPageInfo p;
    memset(&p, 0, sizeof(p));
    p.DataType = 0;
    p.ColorMode = static_cast<uint8_t>(m_nColorMode == 8 ? 4 : m_nColorMode);
    p.BitsPerPixel = static_cast<uint8_t>(m_nColorMode == 0 ? 1 : info.bits);
    p.Width = info.width;
    p.Lines = info.height;
    p.BytesPerLine = info.bytesPerLine;
    p.Resolution = static_cast<uint16_t>(info.iResolution);
    p.isDADFBackSide = backSide ? 1 : 0;
    return p;
}

// Takes over the buffer when it fails: after a false result the caller must neither use it nor
// return it again.
bool CTScanner_M::FitInto(ScanImageBuffer& buf, uint64_t nDataLen, unsigned inW, unsigned inH, unsigned outW,
                          unsigned outH, unsigned b, const char* who)
{
    const uint64_t L = static_cast<uint64_t>(outW) * b;
    const uint64_t S = L * outH;
    // The buffer has to hold the larger of input and output. A colour page of 26,099,520 bytes
    // cropped to 2550 by 3300 leaves only 25,245,000, yet the whole input must still fit while it
    // is being moved.
    if (!GrowKeeping(buf, std::max(S, nDataLen), nDataLen)) {
        scani_debug_msg("%s():pBuf == NULL\n", who);
        scani_debug_msg("CTScanner_M::%s: mERROR_NoEnoughMemory and Abort Scan\n", who);
        m_pageWriter->ReturnBuffer(std::move(buf));
        FailDataPath(ERROR_NoEnoughMemory);
        return false;
    }
    unsigned char* page = buf.data.get();
    if (!m_bImageScale) {
        CropAndPad(page, nDataLen, inW, inH, outW, outH, L, b);
        return true;
    }
    // Scaling never works in place: through a temporary copy.
    ScanImageBuffer tmp;
    if (tmp.Reserve(nDataLen) == nullptr) {
        scani_debug_msg("%s():pSrc_tmp == NULL\n", who);
        m_pageWriter->ReturnBuffer(std::move(buf));
        return false;
    }
    memcpy(tmp.data.get(), page, nDataLen);
    // Anything the scaler does not write stays white instead of showing the unscaled input.
    memset(page, 0xFF, S);
    unsigned long capacity = static_cast<unsigned long>(S);
    m_ImageEffect.ScaleFullImage(tmp.data.get(), static_cast<unsigned long>(nDataLen), page, &capacity,
                                 static_cast<uint8_t>(b), inW, inH, outW, outH);
    return true;
}

// The order matters: turn, fit to the output size, erase edges, remove background, then the colour
// chain. The steps before the colour chain rely on 8 bits per component, while black and white
// leaves it as 1 bit per pixel.
void CTScanner_M::FitData(ScanImageBuffer buf, uint64_t nDataLen, unsigned inW, unsigned inH)
{
    scani_debug_msg("FitData(): m_outWidth = %d, m_outLenght = %d, m_inWidth = %d, m_inLength = %d, nDataLen = %d\n",
                    m_outWidth, m_outLenght, inW, inH, static_cast<int>(nDataLen));
    if (!buf.data) {
        scani_debug_msg("FitData(): pData = NULL\n");
        m_pageWriter->ReturnBuffer(std::move(buf));
        FailDataPath(ERROR_NoEnoughMemory);
        return;
    }
    const unsigned b = static_cast<unsigned>(JobComponents());
    const bool backSide = m_bPageBackSide;
    int rotate = 0;
    switch (m_ScanParameter.ImageRotateVal) {
    case 1:
        rotate = 270;
        break;
    case 2:
        rotate = 180;
        break;
    case 3:
        rotate = 90;
        break;
    default:
        break;
    }
    if (backSide) {
        // The second side of a manually turned stack gets another half turn: 0 becomes 180, and
        // 270 becomes 450 % 360 = 90.
        rotate = (rotate + 180) % 360;
        scani_debug_msg("FitData(): MannalDuplexADF scan nRotateValue = %d\n", rotate);
    }
    unsigned outW = m_outWidth;
    unsigned outH = m_outLenght;
    // A turn touches every pixel of inW by inH, so it is skipped when the buffer holds less than
    // that; otherwise it would read past the data.
    if (rotate != 0 && static_cast<uint64_t>(inW) * inH * b <= nDataLen) {
        const uint8_t bits = static_cast<uint8_t>(8 * b);
        unsigned char* p = buf.data.get();
        if (rotate == 90)
            m_ImageEffect.Rotate90(inH, inW, bits, p);
        else if (rotate == 270)
            m_ImageEffect.Rotate270(inH, inW, bits, p);
        else
            m_ImageEffect.Rotate180(inH, inW, bits, p);
        // A quarter turn exchanges the sides of the input and of the target. Only local copies are
        // swapped, so the job's output size is intact for the next page.
        if (rotate != 180) {
            std::swap(inW, inH);
            std::swap(outW, outH);
        }
    }
    const uint64_t L = static_cast<uint64_t>(outW) * b;
    if (!FitInto(buf, nDataLen, inW, inH, outW, outH, b, "FitData"))
        return;
    unsigned char* page = buf.data.get();

    ImageInfo info;
    memset(&info, 0, sizeof(info));
    info.bits = static_cast<uint8_t>(8 * b);
    info.width = outW;
    info.height = outH;
    info.bytesPerLine = static_cast<uint32_t>(L);
    info.startLine = 0;
    info.iResolution = m_nResolution;

    if (CPageFitter::HasEdgeErase(m_ScanParameter.EdgeErase)) {
        const int rotateVal = m_ScanParameter.ImageRotateVal;
        St_EdgeEraseLen margins = EdgeMargins(m_nResolution, rotateVal);
        if ((rotateVal < 1 || rotateVal > 3) && m_nColorMode == 0 && m_nScanSrc != 0 && !m_bImageScale) {
            // A black-and-white feeder page taller or wider than the scan:
            // the part without paper is erased too (at most 50 mm below).
            if (outH > inH)
                margins.Bottom = std::min<int32_t>(margins.Bottom + static_cast<int32_t>(outH - inH),
                                                   static_cast<int32_t>(m_nResolution * 50 / 25.4));
            if (outW > inW)
                margins.Right += static_cast<int32_t>(outW - inW);
        }
        m_ImageEffect.ImgEdgeErase(page, info, margins, 0, static_cast<int>(outH));
    }
    if (m_ScanParameter.RemoveBackGround != 0) {
        const uint8_t* m = m_ScanParameter.BgColorMask;
        char autoMode = 1;
        int colour = 0;
        char mask = 0;
        // Mode 2 passes a colour with the first byte lowest: 10, 20, 30 give 10 + 5120 + 1966080 =
        // 1971210. Mode 3 passes one bit per non-zero byte, so a set first and third byte give 5.
        // Other non-zero modes run automatically.
        if (m_ScanParameter.RemoveBackGround == 2) {
            autoMode = 0;
            colour = m[0] + m[1] * 256 + m[2] * 65536;
        } else if (m_ScanParameter.RemoveBackGround == 3) {
            autoMode = 0;
            mask = static_cast<char>((m[0] != 0 ? 1 : 0) + (m[1] != 0 ? 2 : 0) + (m[2] != 0 ? 4 : 0));
        }
        m_ImageEffect.RemoveBackGround(info, page, autoMode, colour, 0, mask);
    }
    BlackAndWhiteGamma();

    const int rate = m_ScanParameter.ImageScaleRate;
    // Rates outside 25 to 400, including an unset 0, mean no output scaling, just as 100 does.
    if (rate < 25 || rate > 400 || rate == 100) {
        m_ImageEffect.ColorAdjustAll(m_nColorMode, info, page, m_AdjustParam);
        // Built after the colour chain, because that step can change the line length in info for
        // black and white.
        const TagPageInfo pageInfo = PageInfo(info, backSide);
        m_pageWriter->PutPage(std::move(buf), pageInfo, static_cast<uint64_t>(info.bytesPerLine) * info.height);
    } else {
        // PutScaled only reads and adjusts the page and puts buffers of its own, so the page
        // buffer is still owned here and is returned afterwards.
        PutScaled(page, info, rate, PageInfo(info, backSide));
        m_pageWriter->ReturnBuffer(std::move(buf));
    }
    scani_debug_msg("FitData(): End\n");
}

void CTScanner_M::PutWhite(uint64_t bytes, TagPageInfo pageInfo)
{
    // Large areas are split: 250,000,000 bytes go out as two pieces of 104,857,600 and one of
    // 40,284,800. Each piece needs its own buffer, since PutPage takes it over.
    while (bytes > 0) {
        const uint64_t n = std::min(bytes, kStripBytes);
        ScanImageBuffer white = m_pageWriter->TakeBuffer();
        if (white.Reserve(n) == nullptr) {
            m_pageWriter->ReturnBuffer(std::move(white));
            return;
        }
        memset(white.data.get(), 0xFF, n);
        m_pageWriter->PutPage(std::move(white), pageInfo, n);
        bytes -= n;
    }
}

// Each pass picks n input lines and the m output lines they become, scales them into a fresh
// buffer and hands that to put. Since m is rounded down, the result can be less than
// plan.outLines; callers fill the rest with white.
uint64_t CTScanner_M::ScaleInStrips(unsigned char* page, const StripScale& plan, bool& ok,
                                    const std::function<void(ScanImageBuffer, ImageInfo&, uint64_t)>& put)
{
    const uint64_t C = plan.capacity;
    const uint64_t D = plan.outLines * plan.outLine;
    const float fx = plan.fx, fy = plan.fy;
    uint64_t inDone = 0;   // input lines used
    uint64_t outDone = 0;  // output lines written
    uint64_t R = D;
    ok = true;
    while (inDone < plan.inLines && outDone < plan.outLines) {
        if (R == 0) {
            scani_debug_msg("%s: remaining output is 0\n", plan.who);
            break;
        }
        uint64_t n, m;
        if (C < R) {
            // One input line yields inLine * fx * fy output bytes, so this is the number of lines
            // that fills the capacity. With lines of 15,000 bytes, both factors 2 and C =
            // 104,857,600, n is 1747 and m 3494, or 104,820,000 bytes.
            n = static_cast<uint64_t>(static_cast<float>(C) / fy / static_cast<float>(plan.inLine) / fx);
            m = static_cast<uint64_t>(static_cast<float>(n) * fy);
        } else {
            // The rest fits into one strip, so the count starts from the output lines still owed
            // and works back to the input.
            m = R / plan.outLine;
            n = static_cast<uint64_t>(static_cast<float>(m) / fy);
        }
        // When shrinking, a strip of modest output can need a huge input, so the input is capped
        // too. With lines of 30,000 bytes and fy = 0.25, n becomes 3495 and m 873; n is then set
        // back to 3492, leaving the 3 surplus lines to the next strip.
        if (n * plan.inLine > kStripBytes) {
            n = kStripBytes / plan.inLine;
            m = static_cast<uint64_t>(static_cast<float>(n) * fy);
            if (fy < 1 && !(C < R))
                n = static_cast<uint64_t>(static_cast<float>(m) / fy);
        }
        if (n > plan.inLines - inDone) {
            n = plan.inLines - inDone;
            m = static_cast<uint64_t>(static_cast<float>(n) * fy);
        }
        // Rounding can bring n down to 0, and without at least one line used per pass the loop
        // would not end.
        n = std::max<uint64_t>(n, 1);
        // Keeps outDone within outLines; otherwise the unsigned R below would wrap to a huge
        // value. The next clamp keeps the lines within the strip buffer.
        m = std::min(m, plan.outLines - outDone);
        m = std::min(m, plan.stripSize / plan.outLine);
        ScanImageBuffer strip = m_pageWriter->TakeBuffer();
        if (strip.Reserve(plan.stripSize) == nullptr) {
            scani_debug_msg("%s: strip buffer == NULL\n", plan.who);
            m_pageWriter->ReturnBuffer(std::move(strip));
            ok = false;
            break;
        }
        memset(strip.data.get(), 0xFF, plan.stripSize);
        if (m > 0) {
            unsigned long capacity = static_cast<unsigned long>(plan.stripSize);
            m_ImageEffect.ScaleFullImage(page + inDone * plan.inLine, static_cast<unsigned long>(n * plan.inLine),
                                         strip.data.get(), &capacity, static_cast<uint8_t>(plan.b),
                                         static_cast<uint32_t>(plan.inWidth), static_cast<uint32_t>(n),
                                         static_cast<uint32_t>(plan.outWidth), static_cast<uint32_t>(m));
        }
        ImageInfo s;
        memset(&s, 0, sizeof(s));
        s.bits = static_cast<uint8_t>(8 * plan.b);
        s.width = static_cast<uint32_t>(plan.outWidth);
        s.height = static_cast<uint32_t>(m);
        s.bytesPerLine = static_cast<uint32_t>(plan.outLine);
        s.startLine = static_cast<int32_t>(outDone);
        s.iResolution = m_nResolution;
        put(std::move(strip), s, m);
        inDone += n;
        outDone += m;
        // Computed anew from the lines really written, so rounding in the estimates does not add
        // up over the strips.
        R = D - outDone * plan.outLine;
    }
    return outDone;
}

// Scales both directions by the same rate and rewrites the page description to the scaled size
// before the first strip is put.
void CTScanner_M::PutScaled(unsigned char* page, ImageInfo& info, int rate, TagPageInfo pageInfo)
{
    const float f = static_cast<float>(rate) / 100.0f;
    const uint64_t b = info.bits / 8;
    // Colour and grey are adjusted once on the whole page. Black and white has to wait until each
    // strip is scaled, because the scaler works on whole bytes per pixel and the adjusted result
    // has 1 bit per pixel.
    if (m_nColorMode != 0)
        m_ImageEffect.ColorAdjustAll(m_nColorMode, info, page, m_AdjustParam);
    const uint64_t width = info.width;
    const uint64_t height = info.height;
    // Integer division drops the fraction: 3301 lines at 150 percent become 4951.
    const uint64_t T = height * static_cast<uint64_t>(rate) / 100;
    const uint64_t W = width * static_cast<uint64_t>(rate) / 100;
    const uint64_t D = (info.bits * W / 8) * T;
    if (T == 0 || W == 0 || width == 0)
        return;
    const uint64_t C = std::min(D, kStripBytes);
    // A tenth more than the data plus one line leaves room for the rounding of the float estimates
    // in ScaleInStrips.
    const uint64_t stripSize = static_cast<uint64_t>(static_cast<double>(C) * 1.1) + b * W;
    const uint64_t inLine = width * b;
    const uint64_t outLine = W * b;
    pageInfo.Width = static_cast<uint32_t>(W);
    pageInfo.Lines = static_cast<uint32_t>(T);
    pageInfo.BytesPerLine = static_cast<uint32_t>(outLine);
    pageInfo.isAutoSrcADF = m_nScanSrc != 0 ? 2 : 1;
    scani_debug_msg(m_nScanSrc != 0 ? "FitData(AutoSrc) with ADF: nImageInfo.isAutoSrcADF = %d, m_nScanSrc=%d\n"
                                    : "FitData(AutoSrc) with FB: nImageInfo.isAutoSrcADF = %d, m_nScanSrc=%d\n",
                    pageInfo.isAutoSrcADF, m_nScanSrc);
    const StripScale plan{width,      height, inLine, W, T, outLine, f, f, C, stripSize, static_cast<unsigned>(b),
                          "FitData()"};
    bool stripsOk = true;
    const uint64_t outDone = ScaleInStrips(page, plan, stripsOk, [&](ScanImageBuffer strip, ImageInfo& s, uint64_t m) {
        if (m_nColorMode == 0 && m > 0) {
            m_ImageEffect.ColorAdjustAll(m_nColorMode, s, strip.data.get(), m_AdjustParam);
            // Read back after the adjustment, since the packed line is shorter, and set before
            // PutPage so that the page's first description already has it.
            pageInfo.BytesPerLine = s.bytesPerLine;
            pageInfo.BitsPerPixel = 1;
        }
        m_pageWriter->PutPage(std::move(strip), pageInfo, static_cast<uint64_t>(s.bytesPerLine) * m);
    });
    if (!stripsOk)
        return;
    // The rest of the page is white (0xFF in every depth).
    if (outDone < T) {
        // Black and white lines are packed to full bytes: 1001 pixels take (1001 + 7) / 8 = 126
        // bytes.
        const uint64_t lineBytes = m_nColorMode == 0 ? (W + 7) / 8 : outLine;
        PutWhite((T - outDone) * lineBytes, pageInfo);
    }
}

// Fits one chunk as a small page of its own, m_outWidth wide and h lines high, and puts it at
// once. It relies on the chunks coming in page order, since the put data carries no line position.
void CTScanner_M::FitDataOnTime(unsigned srcWidth, unsigned srcHeight, ScanImageBuffer buf, uint64_t nDataLen,
                                unsigned offsetHeight)
{
    const unsigned b = static_cast<unsigned>(JobComponents());
    uint64_t h = srcHeight;
    uint64_t o = offsetHeight;
    if (m_bImageScale && m_nResMFP != 0) {
        // The chunk's place in the page at the requested resolution; the
        // chunks of a page tile it without gaps.
        o = static_cast<uint64_t>(offsetHeight) * m_nResolution / m_nResMFP;
        const uint64_t end = (static_cast<uint64_t>(offsetHeight) + srcHeight) * m_nResolution / m_nResMFP;
        h = end - o;
    }
    // Lines outside the page are not the page's.
    if (o >= m_outLenght || h == 0 || srcWidth == 0) {
        m_pageWriter->ReturnBuffer(std::move(buf));
        return;
    }
    h = std::min<uint64_t>(h, m_outLenght - o);
    const uint64_t L = static_cast<uint64_t>(m_outWidth) * b;
    if (!FitInto(buf, nDataLen, srcWidth, srcHeight, m_outWidth, static_cast<unsigned>(h), b, "FitDataOnTime"))
        return;
    unsigned char* page = buf.data.get();

    ImageInfo info;
    memset(&info, 0, sizeof(info));
    info.bits = static_cast<uint8_t>(8 * b);
    info.width = m_outWidth;
    info.height = static_cast<uint32_t>(h);
    info.bytesPerLine = static_cast<uint32_t>(L);
    info.startLine = static_cast<int32_t>(o);
    info.iResolution = m_nResolution;
    if (CPageFitter::HasEdgeErase(m_ScanParameter.EdgeErase))
        m_ImageEffect.ImgEdgeErase(page, info, EdgeMargins(m_nResolution, 0), static_cast<int>(o),
                                   static_cast<int>(m_outLenght));
    BlackAndWhiteGamma();
    m_ImageEffect.ColorAdjustAll(m_nColorMode, info, page, m_AdjustParam);
    // The page's description comes with its first chunk (the pool keeps
    // the first one of a page) and declares the whole page.
    TagPageInfo p = PageInfo(info, m_bPageBackSide);
    p.Width = m_outWidth;
    p.Lines = m_outLenght;
    p.Resolution = static_cast<uint16_t>(m_nResolution);
    m_pageWriter->PutPage(std::move(buf), p, static_cast<uint64_t>(info.bytesPerLine) * info.height);
}

// Works in two stages: the page is first cropped or padded to the device-resolution size in its
// own buffer, then scaled from there in strips. Only the input has to be in memory as a whole.
void CTScanner_M::FitDataScale(ScanImageBuffer buf, uint64_t nDataLen, unsigned inW, unsigned inH)
{
    if (!buf.data) {
        scani_debug_msg(" FitDataScale(): pData = NULL\n");
        m_pageWriter->ReturnBuffer(std::move(buf));
        FailDataPath(ERROR_NoEnoughMemory);
        return;
    }
    const unsigned b = static_cast<unsigned>(JobComponents());
    const uint64_t L = static_cast<uint64_t>(m_outWidth) * b;
    const uint64_t D = static_cast<uint64_t>(m_outLenght) * L;
    m_iLineBytesMFP = static_cast<uint64_t>(m_iWidthMFP) * b;
    const uint64_t S = m_iLineBytesMFP * m_iLengthMFP;
    if (!GrowKeeping(buf, std::max(S, nDataLen), nDataLen)) {
        scani_debug_msg(" FitDataScale():pBuf == NULL\n");
        scani_debug_msg("CTScanner_M:: FitDataScale: mERROR_NoEnoughMemory and Abort Scan\n");
        m_pageWriter->ReturnBuffer(std::move(buf));
        FailDataPath(ERROR_NoEnoughMemory);
        return;
    }
    unsigned char* page = buf.data.get();
    CropAndPad(page, nDataLen, inW, inH, m_iWidthMFP, m_iLengthMFP, m_iLineBytesMFP, b);

    ImageInfo mfp;
    memset(&mfp, 0, sizeof(mfp));
    mfp.bits = static_cast<uint8_t>(8 * b);
    mfp.width = m_iWidthMFP;
    mfp.height = m_iLengthMFP;
    mfp.bytesPerLine = static_cast<uint32_t>(m_iLineBytesMFP);
    mfp.iResolution = static_cast<int32_t>(m_nResMFP);
    // The erase runs before scaling, so the margins are computed for the device resolution, unlike
    // in FitData.
    if (CPageFitter::HasEdgeErase(m_ScanParameter.EdgeErase))
        m_ImageEffect.ImgEdgeErase(page, mfp, EdgeMargins(static_cast<int>(m_nResMFP), 0), 0,
                                   static_cast<int>(m_iLengthMFP));

    // Must stay ahead of the two divisions and of ScaleInStrips, which divides by the line
    // lengths.
    if (m_iLengthMFP == 0 || m_iWidthMFP == 0 || m_outLenght == 0 || m_outWidth == 0) {
        m_pageWriter->ReturnBuffer(std::move(buf));
        return;
    }
    const float fy = static_cast<float>(m_outLenght) / static_cast<float>(m_iLengthMFP);
    const float fx = static_cast<float>(m_outWidth) / static_cast<float>(m_iWidthMFP);
    const uint64_t C = kStripBytes;
    // The smaller of strip limit and page size is used, so a small page does not reserve a full
    // strip; C itself stays at the limit, and ScaleInStrips clamps to the buffer.
    const uint64_t stripSize = static_cast<uint64_t>(static_cast<double>(std::min(C, D)) * 1.1) + L;
    const uint64_t inLine = m_iLineBytesMFP;
    TagPageInfo p;
    memset(&p, 0, sizeof(p));
    p.ColorMode = static_cast<uint8_t>(m_nColorMode == 8 ? 4 : m_nColorMode);
    p.BitsPerPixel = static_cast<uint8_t>(m_nColorMode == 0 ? 1 : 8 * b);
    p.Width = m_outWidth;
    p.Lines = m_outLenght;
    p.BytesPerLine = static_cast<uint32_t>(L);
    p.Resolution = static_cast<uint16_t>(m_nResolution);
    p.isAutoSrcADF = m_nScanSrc != 0 ? 2 : 1;
    const StripScale plan{m_iWidthMFP, m_iLengthMFP, inLine, m_outWidth, m_outLenght, L,
                          fx,          fy,           C,      stripSize,  b,           " FitDataScale()"};
    bool stripsOk = true;
    const uint64_t outDone = ScaleInStrips(page, plan, stripsOk, [&](ScanImageBuffer strip, ImageInfo& s, uint64_t m) {
        BlackAndWhiteGamma();
        if (m > 0)
            m_ImageEffect.ColorAdjustAll(m_nColorMode, s, strip.data.get(), m_AdjustParam);
        // The lambda holds p by reference, so the line length set here also describes the white
        // lines put after the strips.
        p.BytesPerLine = s.bytesPerLine;
        m_pageWriter->PutPage(std::move(strip), p, static_cast<uint64_t>(s.bytesPerLine) * m);
    });
    // The strips read from this buffer up to the last one, so it can be returned only now; before
    // the white lines, it is free for reuse.
    m_pageWriter->ReturnBuffer(std::move(buf));
    if (outDone < m_outLenght)
        PutWhite((m_outLenght - outDone) * (m_nColorMode == 0 ? (m_outWidth + 7) / 8 : L), p);
    scani_debug_msg(" FitDataScale(): End\n");
}
