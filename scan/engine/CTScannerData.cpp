// CTScanner: the data-adjust thread, JPEG pages and page fitting.
#include "CTScanner.h"

#include "CPageFitter.h"
#include "CPageWriter.h"
#include "ResultCodes.h"
#include "ScanLog.h"
#include "ScanTempFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

namespace {

bool WriteAll(int fd, const unsigned char* data, uint64_t length)
{
    while (length > 0) {
        ssize_t n = write(fd, data, static_cast<size_t>(std::min<uint64_t>(length, 1u << 30)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        length -= static_cast<uint64_t>(n);
    }
    return true;
}

} // namespace

int CTScanner::DataAdj()
{
    const uint64_t chunkSize = std::max<uint64_t>(m_iLineBytesIn * 64, SCAN_CHUNK_RECORD_SIZE);
    std::unique_ptr<unsigned char[]> chunk(new (std::nothrow) unsigned char[chunkSize]);
    uint64_t chunkCapacity = chunkSize;
    if (!chunk) {
        scani_debug_msg("CTScanner::DataAdj  State_Stop\n");
        DataPathFailure(ERROR_NoEnoughMemory);
        m_DataPoolToTwain.EndJob();
        NotifyAppPool();
        return 0;
    }
    scani_debug_msg("CTScanner::DataAdj BEGIN\n");
    // Finished pages are stored by a writer of their own while the next
    // page is decoded.
    CPageWriter writer(m_DataPoolToTwain, m_PageNum, [] { NotifyAppPool(); });
    if (!writer.Start())
        scani_debug_msg("CTScanner::DataAdj: pages are stored on this thread\n");
    m_pageWriter = &writer;

    int jpegFd = -1;
    std::string jpegPath;
    int nameCounter = 1;
    bool newPage = true;
    bool pageStarted = false;
    unsigned ownPages = 0;
    ScanChunkRecord rec;
    memset(&rec, 0, sizeof(rec));

    auto dropJpeg = [&]() {
        if (jpegFd >= 0) {
            close(jpegFd);
            jpegFd = -1;
        }
        if (!jpegPath.empty()) {
            unlink(jpegPath.c_str());
            jpegPath.clear();
        }
    };

    // Pass counters of the two waits; they pace the log lines and run
    // through the whole job.
    int waitPasses = 0;
    int nextPagePasses = 0;
    for (;;) {
        const ChunkWait wait = WaitForChunk(waitPasses);
        if (wait == ChunkWait::Stop)
            break;
        const bool pageEndOnly = wait == ChunkWait::PageEnd;

        int result = ERROR_None;
        unsigned nRead = 0;
        if (!pageEndOnly) {
            if (newPage) {
                scani_debug_msg("CTScanner::DataAdj: m_DataPoolToTwain.ResetPool()\n");
                writer.StartPage();
                newPage = false;
                pageStarted = true;
                ++ownPages;
            }
            scani_debug_msg("CTScanner::DataAdj: _DataPoolFormMFP.Get()\n");
            uint8_t recBytes[SCAN_CHUNK_RECORD_SIZE];
            unsigned got = 0;
            result = m_DataPoolFormMFP.Get(recBytes, SCAN_CHUNK_RECORD_SIZE, &got);
            if (got == SCAN_CHUNK_RECORD_SIZE) {
                ScanChunkRecordDecode(recBytes, rec);
                if (rec.PayloadBytes > chunkCapacity) {
                    chunk.reset(new (std::nothrow) unsigned char[rec.PayloadBytes]);
                    if (!chunk) {
                        scani_debug_msg("CTScanner::DataAdj  State_Stop 2\n");
                        DataPathFailure(ERROR_NoEnoughMemory);
                        break;
                    }
                    chunkCapacity = rec.PayloadBytes;
                }
                if (rec.PayloadBytes > 0 && result != ERROR_PageEnd)
                    result = ReadPayload(chunk.get(), rec.PayloadBytes, &nRead);
            } else if (got != 0) {
                // A page that ends inside a record: its data is unusable.
                scani_debug_msg("CTScanner::DataAdj: page ends inside a chunk record (%u bytes)\n", got);
                memset(&rec, 0, sizeof(rec));
            }
        } else {
            scani_debug_msg("CTScanner::DataAdj: _DataPoolFormMFP.Get() for check\n");
            result = m_DataPoolFormMFP.Get(chunk.get(), 0, &nRead);
            scani_debug_msg("CTScanner::DataAdj: _DataPoolFormMFP.Get(ret=%d, nRead=%d)\n", result,
                            static_cast<int>(nRead));
        }

        if (!pageStarted) {
            // A device page without any data: nothing to deliver.
            if (result == ERROR_PageEnd)
                scani_debug_msg("CTScanner::DataAdj: empty page skipped\n");
            continue;
        }

        if (rec.DataType == SCAN_DATA_TYPE_JPEG) {
            if (jpegFd < 0) {
                jpegFd = ScanTempFile::Create(GetTempDir(), "ScanDataAdj_", &nameCounter, ".jpg", jpegPath);
                if (jpegFd < 0) {
                    scani_debug_msg("CTScanner::DataAdj:JpegFileF.Open() false\n");
                    CancelScan();
                    scani_debug_msg("CTScanner::DataAdj: Abort Scan\n");
                    break;
                }
                scani_debug_msg("CTScanner::DataAdj: fileName=%s\n", jpegPath.c_str());
                scani_debug_msg("CTScanner::DataAdj:strFileName is :%s\n", jpegPath.c_str());
            }
            if (nRead > 0 && !WriteAll(jpegFd, chunk.get(), nRead)) {
                scani_debug_msg("CTScanner::DataAdj::pJpegFileF, fflush failed...\n");
                DataPathFailure(ERROR_NoEnoughSpace);
                scani_debug_msg("CTScanner::DataAdj: Abort Scan\n");
                break;
            }
            if (result == ERROR_PageEnd) {
                close(jpegFd);
                jpegFd = -1;
                scani_debug_msg("CTScanner::DataAdj: m_DataPoolToTwain.SetDataType(raw)\n");
                m_DataPoolToTwain.SetDataType(0);
                int width = 0, height = 0, comps = 0;
                m_decodeBuffer = writer.TakeBuffer();
                unsigned char* image = JpegToRawData(jpegPath.c_str(), width, height, comps);
                unlink(jpegPath.c_str());
                jpegPath.clear();
                if (image == nullptr)
                    scani_debug_msg("CTScanner::DataAdj:pRawData is :NULL\n");
                if (m_bDataPathFailed.load() || m_bCancel.load()) {
                    writer.ReturnBuffer(std::move(m_decodeBuffer));
                    break;
                }
                const uint64_t length =
                    image == nullptr ? 0
                                     : static_cast<uint64_t>(width) * static_cast<uint64_t>(height) *
                                           static_cast<uint64_t>(comps);
                FitData(image, length, width, height, ownPages);
            }
        }

        if (result == ERROR_PageEnd) {
            newPage = true;
            pageStarted = false;
            scani_debug_msg("CTScanner::DataAdj: m_DataPoolToTwain.EndData()\n");
            writer.EndPage();
            scani_debug_msg("CTScanner::DataAdj: page end.\n");
            const bool finished = WaitNextDevicePage(nextPagePasses);
            if (finished)
                break;
        }
    }

    dropJpeg();
    scani_debug_msg("CTScanner::DataAdj:  END\n");
    scani_debug_msg("CTScanner::DataAdj: m_DataPoolToTwain.EndData()\n");
    writer.EndJob();
    m_pageWriter = nullptr;
    m_decodeBuffer.Release();
    m_fitBuffer.Release();
    NotifyAppPool();
    return 0;
}

unsigned char* CTScanner::JpegToRawData(const char* path, int& width, int& height, int& components)
{
    return DecodeJpegPage(path, m_decodeBuffer, width, height, components);
}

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
    if (m_nColorMode == 0) {
        outLine = m_outWidth;
        bpp = 1;
    }
    const uint64_t inW = inWidth > 0 ? static_cast<uint64_t>(inWidth) : 0;
    const uint64_t inH = inLength > 0 ? static_cast<uint64_t>(inLength) : 0;
    const uint64_t inLine = inW * bpp;

    // Back sides of an ADF duplex job arrive upside down.
    if (src != nullptr && g_bTolva.load() && m_ScanParameter.scanSrc == 2 && pageNo % 2 == 0 &&
        inH * inLine <= length)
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
            if (m_pageWriter != nullptr) {
                m_pageWriter->ReturnBuffer(std::move(m_fitBuffer));
                m_pageWriter->ReturnBuffer(std::move(m_decodeBuffer));
            }
            return;
        }
        memset(dst, 0xFF, outSize);
    } else {
        dst = src;
        inPlace = true;
    }

    const uint64_t written = CPageFitter::CopyTopLeft(src, length, inW, inH, bpp, dst, m_outWidth, m_outLenght, outLine);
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
    info.ColorMode = static_cast<uint8_t>(m_nColorMode == 8 ? 4 : m_nColorMode);
    info.DataType = 0;
    const uint64_t pageBytes = static_cast<uint64_t>(info.BytesPerLine) * info.Lines;
    if (m_pageWriter != nullptr) {
        if (inPlace) {
            m_pageWriter->PutPage(std::move(m_decodeBuffer), info, pageBytes);
        } else {
            m_pageWriter->PutPage(std::move(m_fitBuffer), info, pageBytes);
            m_pageWriter->ReturnBuffer(std::move(m_decodeBuffer));
        }
    } else {
        m_DataPoolToTwain.SetImageInfo(info);
        CPageWriter::PutPieces(m_DataPoolToTwain, dst, pageBytes, [] { NotifyAppPool(); });
    }
    if (inPlace)
        scani_debug_msg("FitData(): delete[] pDst;\n");
    scani_debug_msg("FitData(): End\n");
}

