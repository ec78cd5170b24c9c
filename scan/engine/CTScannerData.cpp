// CTScanner: the data-adjust thread, JPEG pages and page fitting.
#include "CTScanner.h"

#include "CPageFitter.h"
#include "CPageWriter.h"
#include "ResultCodes.h"
#include "ScanLog.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

// Collects the JPEG chunks of a page in a work file, decodes that file once the page's last chunk
// is in, and fits the image to the job's output size. OnChunk drives this: it appends, then calls
// JpegToRawData and FitData in that order. The image lies in m_decodeBuffer, which OnChunk borrows
// from the page writer before the decode and which goes back to the writer either as the finished
// page or as a spare buffer. Chunks must come in page order, since one work file serves one page
// at a time.
bool CTScanner::OnChunk(const ScanChunkRecord& rec, unsigned char* data, unsigned n, bool pageEnd, unsigned pageNo)
{
    // Pages are made from JPEG data only: a job whose device sends other
    // data cannot deliver its pages and ends with an error.
    if (rec.DataType != SCAN_DATA_TYPE_JPEG) {
        scani_debug_msg("CTScanner::DataAdj: data type %u is not JPEG data\n", rec.DataType);
        // The pages fitted before are in the pool ahead of the error.
        FailDataPath(ERROR_BadResponse);
        return false;
    }
    if (!m_jpegFile.IsOpen()) {
        if (!m_jpegFile.Create(GetTempDir())) {
            // Saved before the log calls, which may change errno themselves.
            const int err = errno;
            scani_debug_msg("CTScanner::DataAdj:JpegFileF.Open() false\n");
            scani_debug_msg("CTScanner::DataAdj: the page's work file cannot be created: %s\n", strerror(err));
            // A page file of the data path that cannot be had ends the job
            // with the data path's code, as a failed write of it does.
            FailDataPath(ERROR_NoEnoughSpace);
            scani_debug_msg("CTScanner::DataAdj: Abort Scan\n");
            return false;
        }
        scani_debug_msg("CTScanner::DataAdj: fileName=%s\n", m_jpegFile.Path().c_str());
        scani_debug_msg("CTScanner::DataAdj:strFileName is :%s\n", m_jpegFile.Path().c_str());
    }
    // A chunk without data appends nothing but can still end the page.
    if (n > 0 && !m_jpegFile.Append(data, n)) {
        scani_debug_msg("CTScanner::DataAdj::pJpegFileF, fflush failed...\n");
        DataPathFailure(ERROR_NoEnoughSpace);
        scani_debug_msg("CTScanner::DataAdj: Abort Scan\n");
        return false;
    }
    if (!pageEnd)
        return true;
    // Closed before the decode, which opens the file again by its path. A closed file also makes
    // the next page's first chunk create a new one.
    m_jpegFile.Close();
    scani_debug_msg("CTScanner::DataAdj: m_DataPoolToTwain.SetDataType(raw)\n");
    m_DataPoolToTwain.SetDataType(0);
    int width = 0, height = 0, comps = 0;
    m_decodeBuffer = m_pageWriter->TakeBuffer();
    unsigned char* image = JpegToRawData(m_jpegFile.Path().c_str(), width, height, comps);
    m_jpegFile.Remove();
    if (image == nullptr)
        scani_debug_msg("CTScanner::DataAdj:pRawData is :NULL\n");
    // The job may have failed or been cancelled by the end of the decode. The page is then
    // dropped, and the borrowed buffer has to go back here because FitData will not run.
    if (m_bDataPathFailed.load() || m_bCancel.load()) {
        m_pageWriter->ReturnBuffer(std::move(m_decodeBuffer));
        return false;
    }
    // Multiplied in 64 bits: 60000 x 60000 pixels of 3 components are 10,800,000,000 bytes, more
    // than 32 bits hold.
    const uint64_t length =
        image == nullptr ? 0
                         : static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * static_cast<uint64_t>(comps);
    FitData(image, length, width, height, pageNo);
    return true;
}

// Removes the work file of a page whose last chunk never came; a page that was decoded has already
// removed its own.
void CTScanner::OnDataAdjEnd()
{
    m_jpegFile.Remove();
}

// Decodes into m_decodeBuffer. FitData relies on that: when it keeps the image in place, it hands
// the page on by moving this buffer.
unsigned char* CTScanner::JpegToRawData(const char* path, int& width, int& height, int& components)
{
    return DecodeJpegPage(path, m_decodeBuffer, width, height, components);
}

// Makes a page of exactly m_outWidth x m_outLenght from the top left of the image, runs the
// effects on it and passes it on. A null src counts as an image of no size.
void CTScanner::FitData(unsigned char* src, uint64_t length, int inWidth, int inLength, unsigned pageNo)
{
    scani_debug_msg("FitData(): m_outWidth = %d, m_outLenght = %d, m_inWidth = %d, m_inLength = %d, nDataLen = %d\n",
                    m_outWidth, m_outLenght, inWidth, inLength, static_cast<int>(length));
    if (src == nullptr) {
        scani_debug_msg("FitData(): pData = NULL\n");
        length = 0;
        inWidth = 0;
        inLength = 0;
    }
    uint64_t outLine = m_iLineBytesOut;
    uint64_t bpp = static_cast<uint64_t>(m_nBitsPerPixel / 8);
    // In mode 0 the page is handled at one byte a pixel, so a line takes m_outWidth bytes instead
    // of m_iLineBytesOut.
    if (m_nColorMode == 0) {
        outLine = m_outWidth;
        bpp = 1;
    }
    // A negative size becomes 0 here; cast directly it would turn into a huge unsigned number.
    const uint64_t inW = inWidth > 0 ? static_cast<uint64_t>(inWidth) : 0;
    const uint64_t inH = inLength > 0 ? static_cast<uint64_t>(inLength) : 0;
    // The rotation needs inH whole lines of this size within length: 64 x 48 pixels at 3 bytes
    // give 192 bytes a line and 9216 in all.
    const uint64_t inLine = inW * bpp;

    // Back sides of an ADF duplex job arrive upside down.
    if (src != nullptr && g_bTolva.load() && m_ScanParameter.scanSrc == 2 && pageNo % 2 == 0 && inH * inLine <= length)
        m_DataPoolToTwain.Rotate_180(inH, inW, static_cast<unsigned short>(bpp), src);

    const uint64_t outSize = static_cast<uint64_t>(m_outLenght) * outLine;
    unsigned char* dst = nullptr;
    bool inPlace = false;
    if (CPageFitter::NeedsOwnBuffer(src, length, inW, m_outWidth, outSize)) {
        if (m_pageWriter != nullptr)
            m_fitBuffer = m_pageWriter->TakeBuffer();
        dst = m_fitBuffer.Reserve(outSize);
        if (dst == nullptr) {
            scani_debug_msg("FitData():pBuf == NULL\n");
            DataPathFailure(ERROR_NoEnoughMemory);
            // Both buffers go back, as no page will carry them to the writer.
            if (m_pageWriter != nullptr) {
                m_pageWriter->ReturnBuffer(std::move(m_fitBuffer));
                m_pageWriter->ReturnBuffer(std::move(m_decodeBuffer));
            }
            return;
        }
        // White first, so that whatever the image does not cover, to the right or below, stays
        // white.
        memset(dst, 0xFF, outSize);
    } else {
        dst = src;
        inPlace = true;
    }

    const uint64_t written =
        CPageFitter::CopyTopLeft(src, length, inW, inH, bpp, dst, m_outWidth, m_outLenght, outLine);
    // Lines the image did not fill are white.
    if (inPlace)
        CPageFitter::FillWhite(dst, written, m_outLenght, outLine);

    TagPageInfo info;
    memset(&info, 0, sizeof(info));
    info.Width = m_outWidth;
    info.Lines = m_outLenght;
    info.BytesPerLine = static_cast<uint32_t>(outLine);
    info.BitsPerPixel = static_cast<uint8_t>(bpp * 8);
    info.Resolution = static_cast<uint16_t>(m_nResolution);
    St_EdgeEraseLen margins{};
    const bool erase = CPageFitter::HasEdgeErase(m_ScanParameter.EdgeErase);
    if (erase)
        margins = CPageFitter::EdgeMargins(m_ScanParameter.EdgeErase, m_nResolution);
    CPageFitter::ApplyEffects(m_ImageEffect, m_ScanParameter, m_AdjustParam, m_nColorMode, m_nResolution,
                              erase ? &margins : nullptr, dst, info);
    // Changed only after the effects, which are given the job's own mode; mode 8 is reported as 4.
    info.ColorMode = static_cast<uint8_t>(m_nColorMode == 8 ? 4 : m_nColorMode);
    info.DataType = 0;
    // Taken from info after the effects have run, so the size agrees with the line length that is
    // reported.
    const uint64_t pageBytes = static_cast<uint64_t>(info.BytesPerLine) * info.Lines;
    if (m_pageWriter != nullptr) {
        // The page is in whichever buffer dst points into, and that one is moved to the writer.
        // With a separate fit buffer, the decode buffer is free again and goes back.
        if (inPlace) {
            m_pageWriter->PutPage(std::move(m_decodeBuffer), info, pageBytes);
        } else {
            m_pageWriter->PutPage(std::move(m_fitBuffer), info, pageBytes);
            m_pageWriter->ReturnBuffer(std::move(m_decodeBuffer));
        }
    } else {
        // The image info goes into the pool ahead of the page's bytes.
        m_DataPoolToTwain.SetImageInfo(info);
        CPageWriter::PutPieces(m_DataPoolToTwain, dst, pageBytes, [] { NotifyAppPool(); });
    }
    if (inPlace)
        scani_debug_msg("FitData(): delete[] pDst;\n");
    scani_debug_msg("FitData(): End\n");
}
