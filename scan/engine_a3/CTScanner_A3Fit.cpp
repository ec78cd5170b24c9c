// Page fitting of the A3 engine: a decoded page in the page buffer is
// turned to the document orientation, its edges erased, cropped, centred or
// scaled into the frame the front end asked for, its background removed and
// its tones adjusted (black and white made 1 bit), optionally scaled by the
// job's scale rate in strips, and put with its description into the
// application-side pool.
#include "CTScanner_A3.h"

#include "CJpegDecoder.h"
#include "CPageFitter.h"
#include "CPageWriter.h"
#include "ResultCodes.h"
#include "ScanLog.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace {

// Strips of pages decoded straight into the pool: about a quarter of a
// megabyte stays in the cache between the decoder writing it and the pool
// reading it.
constexpr uint64_t kStripBytes = 256u << 10;

// Rates outside 25 to 400 count as no scaling and are not refused: 0, 24, 100 and 401 give false,
// while 25, 99 and 400 give true. FitData, FitDataScale and FitsUnchanged all ask this one test,
// so a page sent straight to the pool is never one that the fitting would have scaled.
bool ScaleRateActive(int rate)
{
    return rate >= 25 && rate <= 400 && rate != 100;
}

// Whether a page (or strip) can be delivered after the tone chain gave
// result. A refused tone step leaves the page as far as it was adjusted,
// and that page is delivered; only a black-and-white page that did not
// become one bit per pixel is not what the front end asked for.
bool ToneResultKeepsPage(int result, int colourMode, const ImageInfo& img)
{
    if (result == ERROR_None)
        return true;
    scani_debug_msg("FitData(): ColorAdjustAll failed (%d)\n", result);
    // The depth is read after the tone step has run, so img must be the structure that step worked
    // on. A colour page passes whatever the step returned, while a mode 0 page still at 8 or 24
    // bits is refused.
    return colourMode != 0 || img.bits == 1;
}

}  // namespace

// The page limit is UINT64_MAX until the wait for the turned stack has ended, so no page counts as
// second pass before that. With three pages in the first pass, pages 0, 1 and 2 give false and
// page 3 is the first to give true.
bool CTScanner_A3::SecondPassPage() const
{
    // Device pages are counted from 0 here and from 1 by the scan thread.
    return m_bManualDuplex.load() && m_bSecondPass.load() && m_nFitPage >= m_nFirstPassPages.load();
}

// Adds up to three turns, in degrees modulo 360: the one for the document orientation, the one the
// front end asks for, and half a turn for a second pass on models that need it. The result is 0,
// 90, 180 or 270. An orientation outside 1 to 4 adds nothing. For example, side 2 with orientation
// 1 gives 90, and ImageRotateVal 1 adds 270, which makes 360 and so 0.
int CTScanner_A3::RotationFor(int side) const
{
    const int d = m_ScanParam.DocumentOrientation;
    const int f = m_ScanParam.PageFlipMode;
    static const int kFront[5] = {0, 270, 90, 0, 180};  // flatbed or side 1
    static const int kOther[5] = {0, 90, 270, 0, 180};  // other pages
    int rot = 0;
    if (d >= 1 && d <= 4) {
        if (m_nScanSrc == 0 || side == 1) {
            rot = kFront[d];
        } else if (side == 3) {
            // On side 3 the flip mode decides which way round the page lies. Modes 1 and 2 matter
            // for orientations 1 and 2, modes 3 and 4 for orientations 3 and 4. A flip mode of the
            // other pair, or none, leaves the turn that kOther holds for orientations 1 and 4
            // swapped by half a turn or kept, as each case below spells out.
            const bool flip12 = f == 1 || f == 2;
            const bool flip34 = f == 3 || f == 4;
            switch (d) {
            case 1:
                rot = flip12 ? 90 : 270;
                break;
            case 2:
                rot = flip12 ? 270 : 90;
                break;
            case 3:
                rot = flip34 ? 0 : 180;
                break;
            default:
                rot = flip34 ? 180 : 0;
                break;
            }
        } else {
            rot = kOther[d];
        }
    }
    const int v = m_ScanParam.ImageRotateVal;
    if (v >= 1 && v <= 3) {
        static const int kAdd[4] = {0, 270, 180, 90};
        rot = (rot + kAdd[v]) % 360;
        scani_debug_msg("FitData(): ImageRotateVal = %d, nRotateValue = %d\n", v, rot);
    }
    scani_debug_msg("FitData(): nRotateValue = %d\n", rot);
    // This depends on m_nFitPage through SecondPassPage, so the page counter must already stand at
    // the page being fitted when the rotation is asked for.
    if (m_traits->secondPassUpsideDown && SecondPassPage()) {
        rot = (rot + 180) % 360;
        scani_debug_msg("FitData(): MannalDuplexADF scan nRotateValue = %d\n", rot);
    }
    return rot;
}

// Erases the margins the front end asked for. Here res must be the resolution of the page passed
// in, since the margins are computed for it. With mapped set they are moved to the sides they lie
// on after the turn of ImageRotateVal; the turns for orientation and second pass do not move them.
void CTScanner_A3::ApplyEdgeErase(unsigned char* page, ImageInfo& img, int res, bool mapped)
{
    const uint16_t* e = m_ScanParam.EdgeErase;  // left, top, right, bottom
    if (!CPageFitter::HasEdgeErase(e))
        return;
    // The margins as they lie on the turned page.
    uint16_t side[4] = {e[0], e[1], e[2], e[3]};
    if (mapped) {
        switch (m_ScanParam.ImageRotateVal) {
        // The old left margin goes to the top, the top to the right, and so on round the page.
        // Margins of 10, 20, 30 and 40 for left, top, right and bottom become 40, 10, 20 and 30.
        case 1:
            side[0] = e[3];
            side[1] = e[0];
            side[2] = e[1];
            side[3] = e[2];
            break;
        case 2:
            side[0] = e[2];
            side[1] = e[3];
            side[2] = e[0];
            side[3] = e[1];
            break;
        case 3:
            side[0] = e[1];
            side[1] = e[2];
            side[2] = e[3];
            side[3] = e[0];
            break;
        default:
            break;
        }
    }
    scani_debug_msg("FitData(): EdgeEraseTop = %d, EdgeEraseLeft = %d, EdgeEraseBottom=%d, EdgeEraseRight=%d\n",
                    side[1], side[0], side[3], side[2]);
    m_ImageEffect.ImgEdgeErase(page, img, CPageFitter::EdgeMargins(side, res), 0, static_cast<int>(img.height));
}

// Works on the page in place, before the tone step. Mode 0 leaves the page alone, mode 2 names a
// background colour, mode 3 picks colour channels, and any other value keeps the automatic mode
// set up below.
void CTScanner_A3::ApplyBackground(unsigned char* page, ImageInfo& img)
{
    const int mode = m_ScanParam.RemoveBackGround;
    if (mode == 0)
        return;
    const uint8_t* c = m_ScanParam.BgColorMask;
    char autoMode = 1;
    int colour = 0;
    char mask = 0;
    if (mode == 2) {
        autoMode = 0;
        // The first byte goes lowest: the bytes 0x10, 0x20 and 0x30 give 0x302010.
        colour = c[0] | (c[1] << 8) | (c[2] << 16);
    } else if (mode == 3) {
        autoMode = 0;
        // One bit per channel, set for any non-zero byte: the bytes 5, 0 and 1 give 1 + 4 = 5.
        mask = static_cast<char>((c[0] != 0 ? 1 : 0) | (c[1] != 0 ? 2 : 0) | (c[2] != 0 ? 4 : 0));
    }
    m_ImageEffect.RemoveBackGround(img, page, autoMode, colour, 0, mask);
}

// Describes a page for the application-side pool from the image as it stands. Where the tone step
// runs it must come first, because it can change the depth and the line length copied here. Colour
// mode 8 is reported as 4, and the source is 1 for the flatbed and 2 for the feeder.
TagPageInfo CTScanner_A3::OutputPageInfo(const ImageInfo& img, bool backSide) const
{
    TagPageInfo info;
    memset(&info, 0, sizeof(info));
    info.DataType = 0;
    info.ColorMode = static_cast<uint8_t>(m_nColorMode == 8 ? 4 : m_nColorMode);
    info.BitsPerPixel = img.bits;
    info.Resolution = static_cast<uint16_t>(m_nResolution);
    info.BytesPerLine = img.bytesPerLine;
    info.Width = img.width;
    info.Lines = img.height;
    info.isAutoSrcADF = m_nScanSrc == 0 ? 1 : 2;
    info.isDADFBackSide = backSide ? 1 : 0;
    scani_debug_msg(m_nScanSrc == 0 ? "FitData(AutoSrc) with FB: nImageInfo.isAutoSrcADF = %d, m_nScanSrc=%d\n"
                                    : "FitData(AutoSrc) with ADF: nImageInfo.isAutoSrcADF = %d, m_nScanSrc=%d\n",
                    info.isAutoSrcADF, m_nScanSrc);
    return info;
}

// Tells whether fitting would leave the decoded page as it is, so that PutDecodedPage may send it
// straight to the pool. A step added to FitData needs its condition here as well, or straight
// pages would miss it. The page's size is not tested, since it is known only once the decoder has
// read it; PutDecodedPage compares it then.
bool CTScanner_A3::FitsUnchanged(int side) const
{
    // Black and white pages become 1 bit; the other steps below are the
    // ones FitData takes when their values ask for them.
    if (m_nColorMode == 0 || m_bImageScale || m_nBitsPerPixel / 8 != JobComponents())
        return false;
    if (CPageFitter::HasEdgeErase(m_ScanParam.EdgeErase) || m_ScanParam.RemoveBackGround != 0 ||
        m_ScanParam.AutoCenter != 0 || ScaleRateActive(static_cast<int16_t>(m_ScanParam.ImageScaleRate)))
        return false;
    if (!CImageEffect::ColorAdjustKeepsImage(m_nColorMode, static_cast<uint8_t>(m_nBitsPerPixel), m_AdjustParam))
        return false;
    return RotationFor(side) == 0;
}

// Decodes a page strip by strip into the pool without the page buffer. Declined means the size or
// the components did not match the frame. That is found before anything of the page is put, so the
// page can still be fitted in the ordinary way. Failed means decoding broke off, possibly after
// some strips were stored, and an error was recorded.
CTScanner_A3::StraightPage CTScanner_A3::PutDecodedPage(const char* path)
{
    const uint32_t p = static_cast<uint32_t>(JobComponents());
    const uint64_t outW = m_outWidth, outH = m_outLenght;
    const bool backSide = SecondPassPage();
    // The strips go to the pool on the writer's thread while the next strip
    // is decoded. The lower bands of a page decoded on several threads come
    // all at once when the first band is done: the writer takes them
    // without making the decoding wait (they are in memory already), and
    // stores them while the next page is collected and decoded.
    if (!m_straightWriter) {
        // 64 MiB in strips of 256 KiB are 256 strips, and two more make 258. That is the amount of
        // decoded data that can wait for the pool before the decoder has to.
        constexpr int kStripsInFlight = 2 + static_cast<int>((64u << 20) / kStripBytes);
        m_straightWriter.reset(new CPageWriter(
            m_DataPoolToTwain, m_straightWriterPages, [this] { NotifyAppPool(); }, kStripsInFlight));
        if (!m_straightWriter->Start())
            scani_debug_msg("CTScanner_A3::PutDecodedPage: strips are stored on this thread\n");
    }
    CPageWriter& writer = *m_straightWriter;
    bool declined = false;
    CJpegDecoder::LineSink sink;
    sink.begin = [&](int width, int height, int components) {
        if (static_cast<uint64_t>(width) != outW || static_cast<uint64_t>(height) != outH ||
            static_cast<uint32_t>(components) != p) {
            // The decoder reports a refusal by begin and a broken file alike as a status other
            // than Ok, so this flag is what tells Declined from Failed afterwards.
            declined = true;
            return false;
        }
        scani_debug_msg("FitData(): the page fits the frame as decoded: %dx%d\n", width, height);
        ImageInfo img;
        memset(&img, 0, sizeof(img));
        img.bits = static_cast<uint8_t>(p * 8);
        img.width = static_cast<uint32_t>(outW);
        img.height = static_cast<uint32_t>(outH);
        img.bytesPerLine = static_cast<uint32_t>(outW * p);
        // The description goes through the writer, after what it still
        // stores of the previous page.
        writer.PutPage(writer.TakeBuffer(), OutputPageInfo(img, backSide), 0);
        return true;
    };
    TagPageInfo stripInfo;
    memset(&stripInfo, 0, sizeof(stripInfo));
    // The pointer is ignored because the lines already lie in m_stripBuffer, the buffer the
    // decoder was given to fill. That buffer moves to the writer and an empty one takes its place
    // before the decoder goes on. Returning false stops the decoding after a cancel or a failure
    // elsewhere.
    sink.lines = [&](const unsigned char*, int count) {
        // The pool keeps the description set at the page's start.
        writer.PutPage(std::move(m_stripBuffer), stripInfo, static_cast<uint64_t>(count) * outW * p);
        m_stripBuffer = writer.TakeBuffer();
        return !m_bCancel.load() && !m_bDataPathFailed.load();
    };
    m_stripBuffer = writer.TakeBuffer();
    const CJpegDecoder::Status status =
        CJpegDecoder::DecodeFileToSink(path, static_cast<int>(p), DecodedLimit(), sink, m_stripBuffer, kStripBytes);
    // Hands back the last buffer taken, whatever the outcome, so that it returns to the writer's
    // stock.
    writer.ReturnBuffer(std::move(m_stripBuffer));
    if (status == CJpegDecoder::Ok) {
        // The decoded page's size, as a page fitted from the page buffer
        // leaves it.
        m_inWidth = static_cast<unsigned>(outW);
        m_inLength = static_cast<unsigned>(outH);
        m_nInImageSize = outW * outH * p;
        scani_debug_msg("FitData(): End\n");
        return StraightPage::Done;
    }
    if (declined)
        return StraightPage::Declined;
    scani_debug_msg("uncompress jpeg, JPEG code has signaled an error\n");
    RecordError(status == CJpegDecoder::OpenFailed ? ERROR_OpenFileFail : ERROR_NoEnoughMemory);
    return StraightPage::Failed;
}

// Waits until the strips still queued are stored, then ends the writer. The writer stores on its
// own thread, so pages put into the pool directly must come after this or they could overtake
// strips of an earlier page. The next straight page creates a new writer.
void CTScanner_A3::SettleStraightWriter()
{
    if (!m_straightWriter)
        return;
    m_straightWriter->Flush();
    m_straightWriter.reset();
}

// Fits the page that lies in m_pImageBuffer. The order is fixed: turn, erase the input's edges,
// lay it into the frame, erase the frame's edges, remove the background, adjust the tones, put. A
// failure goes through DataPathFailure, which cancels the job. Here length is the number of
// decoded bytes in the buffer.
void CTScanner_A3::FitData(uint64_t length, int side)
{
    unsigned char* page = m_pImageBuffer.get();
    if (page == nullptr) {
        scani_debug_msg("FitData(): pData = NULL\n");
        DataPathFailure(ERROR_NoEnoughMemory);
        return;
    }
    const bool card = m_nColorMode == 0 && m_ScanParam.AutoSize == 2;
    // A black-and-white page is worked on as 8-bit grey, or as 24-bit colour for the card case,
    // and becomes 1 bit only in the tone step. Other modes use the job's own bytes per pixel.
    const uint32_t p = m_nColorMode == 0 ? (card ? 3u : 1u) : static_cast<uint32_t>(m_nBitsPerPixel / 8);
    uint64_t inW = m_inWidth, inH = m_inLength, outW = m_outWidth, outH = m_outLenght;
    // A zero size would divide or copy nothing useful later, and a page shorter than its size says
    // would be read past its end. A grey page of 2480 by 3508 needs 8699840 bytes.
    if (p == 0 || inW == 0 || inH == 0 || outW == 0 || outH == 0 || inW * inH * p > length) {
        scani_debug_msg("FitData(): image data no enough:i = %d, nDataLen = %d\n", 0, static_cast<int>(length));
        DataPathFailure(ERROR_NoEnoughMemory);
        return;
    }

    // Orientation.
    const int rot = RotationFor(side);
    if (rot != 0) {
        int r = ERROR_None;
        if (rot == 90)
            r = m_ImageEffect.Rotate90(inH, inW, static_cast<uint8_t>(p * 8), page);
        else if (rot == 180)
            r = m_ImageEffect.Rotate180(inH, inW, static_cast<uint8_t>(p * 8), page);
        else
            r = m_ImageEffect.Rotate270(inH, inW, static_cast<uint8_t>(p * 8), page);
        if (r == ERROR_NULL_Point) {
            scani_debug_msg("FitData():imgRet == ERROR_NULL_Point\n");
            DataPathFailure(ERROR_NoEnoughMemory);
            scani_debug_msg("CTScanner_A3::FitData: mERROR_NoEnoughMemory and Abort Scan\n");
            return;
        }
        // A quarter turn swaps the sides of the page and of the frame: 2480 by 3508 becomes 3508
        // by 2480 for both. Half a turn keeps them.
        if (rot != 180) {
            std::swap(inW, inH);
            std::swap(outW, outH);
        }
    }
    const uint64_t inLine = p * inW;
    const uint64_t outLine = p * outW;

    // Input edge erase at the device resolution.
    ImageInfo in;
    memset(&in, 0, sizeof(in));
    in.bits = static_cast<uint8_t>(p * 8);
    in.width = static_cast<uint32_t>(inW);
    in.height = static_cast<uint32_t>(inH);
    in.bytesPerLine = static_cast<uint32_t>(inLine);
    in.iResolution = m_nResMFP;
    // This pass erases the page's own edges before cropping or centring can shift them; the pass
    // further down erases the edges of the finished frame.
    ApplyEdgeErase(page, in, m_nResMFP, true);

    // Frame.
    const uint64_t outSize = outLine * outH;
    const bool centre = m_ScanParam.AutoCenter != 0;
    // A page no wider than the input is fitted in the page buffer itself:
    // each output line lies at or before its input line.
    const bool inPlace = !m_bImageScale && !centre && outW <= inW && m_nImageBufferSize >= outSize;
    unsigned char* dst = inPlace ? page : m_fitBuffer.Reserve(outSize);
    if (dst == nullptr) {
        scani_debug_msg("FitData():pBuf == NULL\n");
        DataPathFailure(ERROR_NoEnoughMemory);
        return;
    }
    if (m_bImageScale) {
        unsigned long capacity = static_cast<unsigned long>(outSize);
        int r = m_ImageEffect.ScaleFullImage(page, static_cast<unsigned long>(inLine * inH), dst, &capacity,
                                             static_cast<uint8_t>(p), static_cast<uint32_t>(inW),
                                             static_cast<uint32_t>(inH), static_cast<uint32_t>(outW),
                                             static_cast<uint32_t>(outH));
        if (r != ERROR_None) {
            scani_debug_msg("FitData(): ScaleFullImage failed (%d)\n", r);
            DataPathFailure(ERROR_NoEnoughMemory);
            return;
        }
    } else {
        uint64_t srcLeft = 0, dstLeft = 0, srcTop = 0, dstTop = 0;
        // In each direction either the page is cut or the frame gets a border, never both. A page
        // of 2480 by 3508 in a frame of 2550 by 3300 gets dstLeft 35 and srcTop 104.
        if (centre) {
            if (inW < outW)
                dstLeft = (outW - inW) / 2;
            else
                srcLeft = (inW - outW) / 2;
            if (inH < outH)
                dstTop = (outH - inH) / 2;
            else
                srcTop = (inH - outH) / 2;
            scani_debug_msg("FitData(autocenter): nLeft = %d, nTop=%d, nCenterLeft=%d, nCenterTop=%d\n",
                            static_cast<int>(srcLeft), static_cast<int>(srcTop), static_cast<int>(dstLeft),
                            static_cast<int>(dstTop));
        } else if (m_nScanSrc != 0 && inW > outW) {
            // A feeder page wider than the frame loses the same on both sides.
            srcLeft = (inW - outW) / 2;
        }
        if (outW <= inW)
            scani_debug_msg("FitData(): n_outWidth <=  n_inWidth\n");
        const uint64_t copyPixels = std::min(inW - srcLeft, outW - dstLeft);
        const bool fullLines = dstLeft == 0 && copyPixels == outW;
        // White is laid first only if the copied lines leave a gap at the side. In the page buffer
        // itself this would wipe out the page before it is copied.
        if (!inPlace && !fullLines)
            memset(dst, 0xFF, outSize);
        uint64_t lines = 0;
        for (uint64_t y = srcTop; y < inH && dstTop + lines < outH; ++y, ++lines) {
            unsigned char* to = dst + (dstTop + lines) * outLine + dstLeft * p;
            const unsigned char* from = page + y * inLine + srcLeft * p;
            // memmove is needed because source and target lines may overlap when the page is
            // fitted in its own buffer. With equal widths and no offset the line is already in
            // place.
            if (to != from)
                memmove(to, from, copyPixels * p);
        }
        if (!centre && lines < outH) {
            scani_debug_msg("FitData(): Fit image data no enough:H = %d\n", static_cast<int>(lines));
            // A short page is filled up with white after the copy, because in the page buffer
            // these bytes may have held input lines until now.
            memset(dst + lines * outLine, 0xFF, (outH - lines) * outLine);
        } else if (centre && (inPlace || fullLines)) {
            if (dstTop > 0)
                memset(dst, 0xFF, dstTop * outLine);
            if (dstTop + lines < outH)
                memset(dst + (dstTop + lines) * outLine, 0xFF, (outH - dstTop - lines) * outLine);
        }
    }

    // Output: edge erase at the requested resolution, background, tones.
    ImageInfo img;
    memset(&img, 0, sizeof(img));
    img.bits = static_cast<uint8_t>(p * 8);
    img.width = static_cast<uint32_t>(outW);
    img.height = static_cast<uint32_t>(outH);
    img.bytesPerLine = static_cast<uint32_t>(outLine);
    img.startLine = 0;
    img.iResolution = m_nResolution;
    if (m_nColorMode == 0)
        img.bAlign32 = m_ScanParam.BWAlign32 != 0 ? 1 : 0;
    scani_debug_msg("FitData(): SrcImg.ImageWidth = %d, SrcImg.ImageHeight = %d, SrcImg.ImageLineBytes=%d\n",
                    static_cast<int>(img.width), static_cast<int>(img.height), static_cast<int>(img.bytesPerLine));
    ApplyEdgeErase(dst, img, m_nResolution, true);
    ApplyBackground(dst, img);

    const int rate = static_cast<int16_t>(m_ScanParam.ImageScaleRate);
    const bool backSide = SecondPassPage();
    if (!ScaleRateActive(rate)) {
        int r = m_ImageEffect.ColorAdjustAll(m_nColorMode, img, dst, m_AdjustParam);
        if (!ToneResultKeepsPage(r, m_nColorMode, img)) {
            DataPathFailure(ERROR_NoEnoughMemory);
            return;
        }
        TagPageInfo info = OutputPageInfo(img, backSide);
        m_DataPoolToTwain.SetImageInfo(info);
        PutPage(dst, static_cast<uint64_t>(img.bytesPerLine) * img.height);
    } else {
        // Colour and grey pages get their tones on the whole page before scaling. Black and white
        // waits until each strip is scaled, because the tone step makes it 1 bit and the scaling
        // works on whole bytes per pixel.
        if (m_nColorMode != 0)
            (void)ToneResultKeepsPage(m_ImageEffect.ColorAdjustAll(m_nColorMode, img, dst, m_AdjustParam), m_nColorMode,
                                      img);
        // Fractions are dropped: 2480 at 33 percent gives 818, and 3508 at 75 percent gives 2631.
        const uint32_t sw = static_cast<uint32_t>(outW * static_cast<uint64_t>(rate) / 100);
        const uint32_t sh = static_cast<uint32_t>(outH * static_cast<uint64_t>(rate) / 100);
        PutScaledStrips(dst, static_cast<uint32_t>(outW), static_cast<uint32_t>(outH), p, sw, sh, m_nColorMode == 0,
                        card ? 24 : 8, backSide);
    }
    scani_debug_msg("FitData(): End\n");
}

// Scales a page to outW by outH and puts it into the pool strip by strip, with one description
// before the first strip. With adjustEachStrip the tone step runs on each scaled strip; otherwise
// the page must have its tones already. If a later strip fails, earlier ones are in the pool
// already and the job is cancelled.
void CTScanner_A3::PutScaledStrips(unsigned char* page, uint32_t width, uint32_t height, uint32_t p, uint32_t outW,
                                   uint32_t outH, bool adjustEachStrip, int outBits, bool backSide)
{
    // A very small page can shrink to nothing: a width of 3 at 25 percent gives 0. Going on would
    // divide by zero below.
    if (outW == 0 || outH == 0) {
        DataPathFailure(ERROR_NoEnoughMemory);
        return;
    }
    const uint64_t inLine = static_cast<uint64_t>(p) * width;
    const uint64_t outLine = static_cast<uint64_t>(p) * outW;
    const uint64_t total = outLine * outH;
    // The largest input or output one scaling step handles.
    const uint64_t stripLimit = std::max<uint64_t>(1, m_timing.stripLimit);
    const uint64_t c = std::min<uint64_t>(total, stripLimit);
    ScanImageBuffer strip;
    // The extra line guarantees room for one whole output line even when a line is longer than the
    // strip limit.
    if (strip.Reserve(c + c / 10 + outLine) == nullptr) {
        // The strip buffer cannot be had: the page is refused.
        scani_debug_msg("FitData(): strip buffer == NULL\n");
        DataPathFailure(ERROR_NoEnoughMemory);
        return;
    }
    // Whole strips are planned on the page's line ranges: strip k takes
    // the input lines that map onto its output lines, so that the strips
    // together write every output line once.
    const uint64_t linesPerStrip = std::max<uint64_t>(1, std::min<uint64_t>(c / outLine, stripLimit / inLine));
    bool infoSet = false;
    uint64_t outDone = 0;
    while (outDone < outH) {
        const uint64_t outEnd = std::min<uint64_t>(outH, outDone + linesPerStrip);
        const uint64_t inBegin = outDone * height / outH;
        uint64_t inEnd = (outEnd * height + outH - 1) / outH;
        inEnd = std::min<uint64_t>(std::max(inEnd, inBegin + 1), height);
        const uint32_t stripOut = static_cast<uint32_t>(outEnd - outDone);
        unsigned long capacity = static_cast<unsigned long>(strip.capacity);
        memset(strip.data.get(), 0xFF, stripOut * outLine);
        int r = m_ImageEffect.ScaleFullImage(
            page + inBegin * inLine, static_cast<unsigned long>((inEnd - inBegin) * inLine), strip.data.get(),
            &capacity, static_cast<uint8_t>(p), width, static_cast<uint32_t>(inEnd - inBegin), outW, stripOut);
        scani_debug_msg("FitData(ScaleFullImage): inLinesCnt=%d, OutLinesCnt=%d, inDataOffset=%d, outDataOffset=%d\n",
                        static_cast<int>(inEnd - inBegin), static_cast<int>(stripOut), static_cast<int>(inBegin),
                        static_cast<int>(outDone));
        if (r != ERROR_None) {
            DataPathFailure(ERROR_NoEnoughMemory);
            return;
        }
        ImageInfo img;
        memset(&img, 0, sizeof(img));
        img.bits = static_cast<uint8_t>(p * 8);
        img.width = outW;
        img.height = stripOut;
        img.bytesPerLine = static_cast<uint32_t>(outLine);
        img.startLine = static_cast<int32_t>(outDone);
        img.iResolution = m_nResolution;
        if (adjustEachStrip) {
            r = m_ImageEffect.ColorAdjustAll(m_nColorMode, img, strip.data.get(), m_AdjustParam);
            if (!ToneResultKeepsPage(r, m_nColorMode, img)) {
                DataPathFailure(ERROR_NoEnoughMemory);
                return;
            }
        }
        // The description waits for the first finished strip, whose depth and line length are
        // known after the tone step. Lines is the height of the whole page, not of the strip.
        if (!infoSet) {
            TagPageInfo info;
            memset(&info, 0, sizeof(info));
            info.ColorMode = static_cast<uint8_t>(m_nColorMode == 8 ? 4 : m_nColorMode);
            info.BitsPerPixel = adjustEachStrip ? img.bits : static_cast<uint8_t>(p * 8);
            (void)outBits;
            info.Resolution = static_cast<uint16_t>(m_nResolution);
            info.BytesPerLine = img.bytesPerLine;
            info.Width = outW;
            info.Lines = outH;
            info.isAutoSrcADF = m_nScanSrc == 0 ? 1 : 2;
            info.isDADFBackSide = backSide ? 1 : 0;
            m_DataPoolToTwain.SetImageInfo(info);
            infoSet = true;
        }
        // The length comes from img, since a strip made 1 bit is shorter than the strip that was
        // scaled.
        PutPage(strip.data.get(), static_cast<uint64_t>(img.bytesPerLine) * img.height);
        outDone = outEnd;
    }
    scani_debug_msg(" FitData(): output scale image data end(nScaleImageSize=%lu, outDataOneTime=%lu)\n",
                    static_cast<unsigned long>(total), static_cast<unsigned long>(c));
}

// Lays the decoded page at the top left of a white frame of the device's size and lets
// PutScaledStrips bring that frame to the output size. Rotation, centring and background removal
// have no part in this path.
void CTScanner_A3::FitDataScale(uint64_t length)
{
    unsigned char* page = m_pImageBuffer.get();
    if (page == nullptr) {
        scani_debug_msg("FitDataScale(): pData = NULL\n");
        DataPathFailure(ERROR_NoEnoughMemory);
        return;
    }
    const uint32_t p = m_nColorMode == 0 ? 1u : static_cast<uint32_t>(m_nBitsPerPixel / 8);
    const uint64_t inW = m_inWidth, inH = m_inLength;
    const uint64_t mfpW = m_iWidthMFP, mfpH = m_iLengthMFP;
    if (p == 0 || inW == 0 || inH == 0 || mfpW == 0 || mfpH == 0 || inW * inH * p > length) {
        DataPathFailure(ERROR_NoEnoughMemory);
        return;
    }
    // The decoded page in the device frame, without offsets.
    const uint64_t frameLine = mfpW * p;
    unsigned char* frame = m_fitBuffer.Reserve(frameLine * mfpH);
    if (frame == nullptr) {
        scani_debug_msg(" FitDataScale():pBuf == NULL\n");
        scani_debug_msg("CTScanner_A3:: FitDataScale: mERROR_NoEnoughMemory and Abort Scan\n");
        DataPathFailure(ERROR_NoEnoughMemory);
        return;
    }
    // The frame must be white beforehand, because a page narrower or shorter than the device frame
    // leaves its right side or its lower lines unwritten.
    memset(frame, 0xFF, frameLine * mfpH);
    if (mfpW <= inW)
        scani_debug_msg(" FitDataScale(): m_iWidthMFP <= m_inWidth\n");
    const uint64_t copy = std::min(inW, mfpW) * p;
    const uint64_t lines = std::min(inH, mfpH);
    for (uint64_t y = 0; y < lines; ++y)
        memcpy(frame + y * frameLine, page + y * inW * p, copy);
    if (lines < mfpH)
        scani_debug_msg(" FitDataScale(): Fit image data no enough:H = %d\n", static_cast<int>(lines));

    ImageInfo img;
    memset(&img, 0, sizeof(img));
    img.bits = static_cast<uint8_t>(p * 8);
    img.width = static_cast<uint32_t>(mfpW);
    img.height = static_cast<uint32_t>(mfpH);
    img.bytesPerLine = static_cast<uint32_t>(frameLine);
    img.iResolution = m_nResMFP;
    if (m_nColorMode == 0)
        img.bAlign32 = m_ScanParam.BWAlign32 != 0 ? 1 : 0;
    // The page is not turned on this path, so the margins stay on the sides they were given for.
    ApplyEdgeErase(frame, img, m_nResMFP, false);

    const int rate = static_cast<int16_t>(m_ScanParam.ImageScaleRate);
    uint32_t outW = m_outWidth, outH = m_outLenght;
    if (ScaleRateActive(rate)) {
        // The scale rate is folded into the target size, so one scaling serves both the change of
        // resolution and the rate. A width of 2480 at 150 percent becomes 3720.
        outW = static_cast<uint32_t>(static_cast<uint64_t>(outW) * rate / 100);
        outH = static_cast<uint32_t>(static_cast<uint64_t>(outH) * rate / 100);
    }
    // Each strip gets its tones here in every colour mode, since nothing has adjusted the frame
    // before.
    PutScaledStrips(frame, static_cast<uint32_t>(mfpW), static_cast<uint32_t>(mfpH), p, outW, outH, true, 8, false);
    scani_debug_msg(" FitDataScale(): End\n");
}
