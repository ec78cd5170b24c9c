// CTScanner_M data path: the data-adjust thread (JPEG pages, raw pages in
// several pixel layouts fitted chunk by chunk or as a whole page) and the
// page fitting (rotation, resolution scaling, crop and pad, edge erase,
// background, the colour chain and the output scale).
#include "CTScanner_M.h"

#include "CJpegDecoder.h"
#include "ResultCodes.h"
#include "ScanLog.h"
#include "ScanTempFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace {

// Strip size of the output scale and of high-resolution scaling.
constexpr uint64_t kStripBytes = 104857600;
// Largest piece handed to the page pool at once.
constexpr uint64_t kPutPiece = 64ull << 20;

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

// Reads up to length bytes from the start of fd; the count read.
uint64_t ReadUpTo(int fd, unsigned char* data, uint64_t length)
{
    uint64_t done = 0;
    while (done < length) {
        ssize_t n = pread(fd, data + done, static_cast<size_t>(std::min<uint64_t>(length - done, 1u << 30)),
                          static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<uint64_t>(n);
    }
    return done;
}

} // namespace

bool CTScanner_M::ReservePageBuffer(uint64_t bytes)
{
    return m_imageBuffer.Reserve(bytes) != nullptr;
}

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

int CTScanner_M::ReadPayload(unsigned char* buffer, uint32_t bytes, unsigned* nRead)
{
    // The scan thread puts a chunk's record and its payload one after the
    // other: the payload may still be arriving when the record is read.
    *nRead = 0;
    int result = ERROR_None;
    for (;;) {
        unsigned n = 0;
        result = m_DataPoolFormMFP.Get(buffer + *nRead, bytes - *nRead, &n);
        *nRead += n;
        if (result == ERROR_PageEnd || *nRead >= bytes)
            return result;
        if (m_state.load() == State_Stop || GetLastError() != ERROR_None)
            return result;
        int w = m_DataPoolFormMFP.WaitForDateLen(bytes - *nRead);
        if (w == ERROR_NoEnoughSpace) {
            DataPathFailure(ERROR_NoEnoughSpace);
            return result;
        }
        if (w == ERROR_WaitNextPage || w == ERROR_WaitMoreData)
            WaitDevicePool();
    }
}

int CTScanner_M::DataAdj()
{
    uint64_t chunkCapacity = std::max<uint64_t>(m_iLineBytesIn * 64, SCAN_CHUNK_RECORD_SIZE);
    std::unique_ptr<unsigned char[]> chunk(new (std::nothrow) unsigned char[chunkCapacity]);
    if (!chunk) {
        scani_debug_msg("CTScanner_M::DataAdj  State_Stop\n");
        DataPathFailure(ERROR_NoEnoughMemory);
        m_DataPoolToTwain.EndJob();
        NotifyAppPool();
        return 0;
    }
    scani_debug_msg("CTScanner::DataAdj BEGIN\n");

    int64_t jobType = -1;
    int pageFd = -1;
    std::string pagePath;
    int nameCounter = 1;
    bool newPage = true;
    bool pageStarted = false;
    bool firstChunk = true;
    unsigned reportWidth = 0;
    unsigned depth = 0;
    uint64_t pageLines = 0;
    ScanChunkRecord rec;
    memset(&rec, 0, sizeof(rec));

    auto dropPageFile = [&]() {
        if (pageFd >= 0) {
            close(pageFd);
            pageFd = -1;
        }
        if (!pagePath.empty()) {
            unlink(pagePath.c_str());
            pagePath.clear();
        }
    };

    int waitPasses = 0;
    int nextPagePasses = 0;
    for (;;) {
        uint64_t deadline = Now() + m_timing.dataAdjDeadlineMs;
        bool pageEndOnly = false;
        int waitResult = ERROR_None;
        for (;; ++waitPasses) {
            const int times = waitPasses;
            const int state = m_state.load();
            int err = GetLastError();
            if (state == State_Close || state == State_Stop || err != ERROR_None) {
                scani_debug_msg("CTScanner::DataAdj: return m_nLastError, m_nLastError= %d.\n", err);
                if (err == ERROR_None) {
                    scani_debug_msg("\nA unexpect error occur in CTScanner::DataAdj() !!!!!! m_nLastError = %d.\n",
                                    err);
                    RecordError(ERROR_ParameterInvalid);
                }
                waitResult = GetLastError();
                break;
            }
            // The front end may take its time while the user turns the stack.
            if (m_iMannalDuplexADFWaitState.load() != 0 || m_nPushStatus.load() == ERROR_startMannalDuplexWait)
                deadline = Now() + m_timing.dataAdjDeadlineMs;
            if (m_ReadPages.load() == 1 && Now() > deadline) {
                scani_debug_msg("CTScanner::DataAdj: WaitForFreeLen 3 minutes TIMEOUT");
                RecordError(ERROR_NoConnet);
                waitResult = ERROR_NoConnet;
                break;
            }
            const int r = m_DataPoolFormMFP.WaitForDateLen(SCAN_CHUNK_RECORD_SIZE);
            if (times % 20 == 0)
                scani_debug_msg("CTScanner::DataAdj:WaitForDateLen1(error=%d,times=%d) <<<\n", r, times);
            err = GetLastError();
            if (err != ERROR_None) {
                if (err == ERROR_NoConnet)
                    scani_debug_msg("CTScanner::DataAdj:  ScanDrv_STATUS_UNCONNECT.\n");
                else
                    scani_debug_msg("CTScanner::DataAdj:  fail!(error=%d).\n", err);
                waitResult = err;
                break;
            }
            if (r == ERROR_EOF) {
                pageEndOnly = true;
                break;
            }
            if (r == ERROR_MisPick) {
                waitResult = ERROR_MisPick;
                break;
            }
            if (r == ERROR_IMAGE_INFO) {
                // The device page's description: the chunk records carry
                // what the data path needs.
                TagPageInfo info;
                memset(&info, 0, sizeof(info));
                m_DataPoolFormMFP.GetImageInfo(&info);
                continue;
            }
            if (r == ERROR_JobEnd) {
                scani_debug_msg("CTScanner::DataAdj:  scan finished.\n");
                waitResult = ERROR_JobEnd;
                break;
            }
            if (r == ERROR_NoEnoughSpace) {
                DataPathFailure(ERROR_NoEnoughSpace);
                waitResult = ERROR_NoEnoughSpace;
                break;
            }
            if (r == ERROR_WaitNextPage || r == ERROR_WaitMoreData) {
                WaitDevicePool();
                continue;
            }
            if (r == ERROR_None)
                break;
        }
        if (waitResult != ERROR_None)
            break;

        if (newPage) {
            scani_debug_msg("CTScanner::DataAdj: m_DataPoolToTwain.ResetPool()\n");
            m_DataPoolToTwain.ResetPool();
            m_PageNum.fetch_add(1);
            NotifyAppPool();
            newPage = false;
            pageStarted = true;
            firstChunk = true;
            m_bPageInfoSet = false;
            if (pageFd >= 0)
                scani_debug_msg("CTScanner_M::DataAdj: pJpegFileF != NULL\n");
            reportWidth = 0;
            depth = 0;
            pageLines = 0;
        }

        int result = ERROR_None;
        unsigned nRead = 0;
        bool haveRecord = false;
        if (!pageEndOnly) {
            scani_debug_msg("CTScanner::DataAdj: _DataPoolFormMFP.Get()\n");
            uint8_t recBytes[SCAN_CHUNK_RECORD_SIZE];
            unsigned got = 0;
            result = m_DataPoolFormMFP.Get(recBytes, SCAN_CHUNK_RECORD_SIZE, &got);
            if (got == SCAN_CHUNK_RECORD_SIZE) {
                ScanChunkRecordDecode(recBytes, rec);
                haveRecord = true;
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
                scani_debug_msg("CTScanner::DataAdj: page ends inside a chunk record (%u bytes)\n", got);
            }
        } else {
            scani_debug_msg("CTScanner::DataAdj: _DataPoolFormMFP.Get() for check\n");
            result = m_DataPoolFormMFP.Get(chunk.get(), 0, &nRead);
            scani_debug_msg("CTScanner::DataAdj: _DataPoolFormMFP.Get(ret=%d, nRead=%d)\n", result,
                            static_cast<int>(nRead));
        }
        if (m_bDataPathFailed.load())
            break;

        if (haveRecord && nRead > 0 && jobType < 0)
            jobType = rec.DataType;

        bool stop = false;
        if (jobType == SCAN_DATA_TYPE_JPEG) {
            if (pageFd < 0 && (nRead > 0 || result == ERROR_PageEnd)) {
                pageFd = ScanTempFile::Create(GetTempDir(), "ScanDataAdj_", &nameCounter, ".jpg", pagePath);
                if (pageFd < 0) {
                    scani_debug_msg("CTScanner::DataAdj:JpegFileF.Open() false\n");
                    DataPathFailure(ERROR_CreateFileFail);
                    scani_debug_msg("CTScanner::DataAdj: Abort Scan\n");
                    break;
                }
                scani_debug_msg("CTScanner::DataAdj:strFileName is :%s\n", pagePath.c_str());
            }
            if (nRead > 0 && !WriteAll(pageFd, chunk.get(), nRead)) {
                scani_debug_msg("CTScanner::DataAdj::pJpegFileF, fflush failed...\n");
                DataPathFailure(ERROR_NoEnoughSpace);
                scani_debug_msg("CTScanner::DataAdj: Abort Scan\n");
                break;
            }
            if (result == ERROR_PageEnd && pageFd >= 0) {
                close(pageFd);
                pageFd = -1;
                scani_debug_msg("CTScanner::DataAdj: m_DataPoolToTwain.SetDataType(raw)\n");
                m_DataPoolToTwain.SetDataType(0);
                int width = 0, height = 0, comps = 0;
                CJpegDecoder::Status status = CJpegDecoder::Ok;
                unsigned char* image = CJpegDecoder::DecodeFile(pagePath.c_str(), JobComponents(), PageLimit(),
                                                                m_imageBuffer, width, height, comps, status);
                unlink(pagePath.c_str());
                pagePath.clear();
                if (image == nullptr) {
                    // A page the job cannot hold or the decoder cannot
                    // produce ends the job with an error.
                    scani_debug_msg("CTScanner::DataAdj:pRawData is :NULL\n");
                    DataPathFailure(ERROR_NoEnoughMemory);
                    break;
                }
                const uint64_t length = static_cast<uint64_t>(width) * height * comps;
                FitWholePage(&image, length, static_cast<unsigned>(width), static_cast<unsigned>(height));
            }
        } else if (jobType >= 0) {
            const bool onTime = m_bRowdataOnTime.load();
            if (!onTime && pageFd < 0) {
                pageFd = ScanTempFile::Create(GetTempDir(), "ScanDataAdj_", &nameCounter, ".jpg", pagePath);
                if (pageFd < 0) {
                    scani_debug_msg("CTScanner_M::DataAdj:JpegFileF.Open() false\n");
                    DataPathFailure(ERROR_CreateFileFail);
                    scani_debug_msg("CTScanner_M::DataAdj: Abort Scan\n");
                    break;
                }
            }
            if (haveRecord && firstChunk) {
                reportWidth = rec.PixelsPerRowPadded;
                depth = rec.BytesPerPixelPerColor;
                firstChunk = false;
            }
            uint64_t length = nRead;
            if (haveRecord && nRead > 0) {
                ConvertRaw(static_cast<uint32_t>(jobType), reportWidth, chunk.get(), length);
                pageLines += rec.LineCount;
            }
            if (onTime && haveRecord && length > 0) {
                if (!ReservePageBuffer(length)) {
                    scani_debug_msg("CTScanner_M::DataAdj4:m_pImageBuffer(%d) == NULL\n", static_cast<int>(length));
                    scani_debug_msg("CTScanner_M::DataAdj4:: mERROR_NoEnoughMemory and Abort Scan\n");
                    DataPathFailure(ERROR_NoEnoughMemory);
                    break;
                }
                memcpy(m_imageBuffer.data.get(), chunk.get(), length);
                unsigned char* data = m_imageBuffer.data.get();
                FitDataOnTime(rec.PixelsPerRowPadded, rec.LineCount, &data, length, rec.OffsetHeight);
            } else if (!onTime && length > 0) {
                if (!WriteAll(pageFd, chunk.get(), length)) {
                    scani_debug_msg("CTScanner_M::DataAdj::pJpegFileF (raw), fflush failed...\n");
                    DataPathFailure(ERROR_NoEnoughSpace);
                    break;
                }
            }
            if (result == ERROR_PageEnd && pageFd >= 0) {
                close(pageFd);
                pageFd = -1;
                m_DataPoolToTwain.SetDataType(0);
                scani_debug_msg("CTScanner_M::DataAdj:fileName=%s, nScanDataInfo.ImageHeight=%d\n", pagePath.c_str(),
                                static_cast<int>(pageLines));
                const uint64_t total = static_cast<uint64_t>(reportWidth) * pageLines * depth;
                int fd = open(pagePath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
                if (fd < 0) {
                    scani_debug_msg("Open file(%s) fail\n", pagePath.c_str());
                    DataPathFailure(ERROR_OpenFileFail);
                    break;
                }
                if (total > PageLimit() || !ReservePageBuffer(std::max<uint64_t>(total, 1))) {
                    scani_debug_msg("pRawData == NULL\n");
                    close(fd);
                    DataPathFailure(ERROR_NoEnoughMemory);
                    break;
                }
                unsigned char* data = m_imageBuffer.data.get();
                const uint64_t got = ReadUpTo(fd, data, total);
                close(fd);
                unlink(pagePath.c_str());
                pagePath.clear();
                if (got < total) {
                    // Never the previous page's pixels: what is missing is white.
                    scani_debug_msg("CTScanner_M::DataAdj: page file read back short (%llu of %llu)\n",
                                    static_cast<unsigned long long>(got), static_cast<unsigned long long>(total));
                    memset(data + got, 0xFF, total - got);
                    stop = true;
                }
                FitWholePage(&data, total, reportWidth, static_cast<unsigned>(pageLines));
            }
        }
        if (m_bDataPathFailed.load())
            break;

        if (result == ERROR_PageEnd && pageStarted) {
            newPage = true;
            pageStarted = false;
            scani_debug_msg("CTScanner::DataAdj: m_DataPoolToTwain.EndData()\n");
            m_DataPoolToTwain.EndData();
            NotifyAppPool();
            scani_debug_msg("CTScanner::DataAdj: page end.\n");
            if (stop) {
                DataPathFailure(ERROR_NoEnoughSpace);
                break;
            }
            bool finished = false;
            for (;; ++nextPagePasses) {
                const int times = nextPagePasses;
                int r = m_DataPoolFormMFP.WaitForDateLen(SCAN_CHUNK_RECORD_SIZE);
                if (times % 10 == 0)
                    scani_debug_msg("CTScanner::DataAdj:WaitForDateLen(error=%d,times=%d) <<<\n", r, times);
                if (r == ERROR_JobEnd) {
                    scani_debug_msg("CTScanner::DataAdj: scan finished.\n");
                    finished = true;
                    break;
                }
                if (r != ERROR_WaitNextPage)
                    break;
                if (m_state.load() == State_Stop || GetLastError() != ERROR_None)
                    break;
                WaitDevicePool();
            }
            if (finished)
                break;
        }
    }

    dropPageFile();
    scani_debug_msg("CTScanner::DataAdj:  END\n");
    scani_debug_msg("CTScanner::DataAdj: m_DataPoolToTwain.EndData()\n");
    m_DataPoolToTwain.EndJob();
    m_imageBuffer.Release();
    NotifyAppPool();
    return 0;
}

void CTScanner_M::FitWholePage(unsigned char** data, uint64_t length, unsigned inW, unsigned inH)
{
    if (m_bImageScale && m_nResolution >= 1200)
        FitDataScale(data, length, inW, inH);
    else
        FitData(data, length, inW, inH);
}

void CTScanner_M::CropAndPad(unsigned char* buf, uint64_t length, unsigned inW, unsigned inH, unsigned outW,
                             unsigned outH, uint64_t outLine, unsigned b, bool skipShortLines)
{
    const uint64_t inLine = static_cast<uint64_t>(inW) * b;
    if (outW > inW) {
        scani_debug_msg("FitData(): n_outWidth > n_inWidth\n");
        // From the bottom up, so that no input line is overwritten before
        // it has been moved; a line without data stays white.
        for (uint64_t k = std::min(inH, outH); k >= 1; --k) {
            unsigned char* to = buf + (k - 1) * outLine;
            if (k * inLine > length) {
                if (!skipShortLines)
                    scani_debug_msg("FitData(): image data no enough:i = %d, nDataLen = %d\n", static_cast<int>(k),
                                    static_cast<int>(length));
                memset(to, 0xFF, outLine);
                continue;
            }
            memmove(to, buf + (k - 1) * inLine, inLine);
            memset(to + inLine, 0xFF, outLine - inLine);
        }
    } else {
        scani_debug_msg("FitData(): n_outWidth <= n_inWidth\n");
        uint64_t written = 0;
        for (uint64_t j = 0; j < inH && written < outH; ++j) {
            if ((j + 1) * inLine > length) {
                scani_debug_msg("FitData(): image data no enough:i = %d, nDataLen = %d\n", static_cast<int>(j),
                                static_cast<int>(length));
                break;
            }
            unsigned char* to = buf + written * outLine;
            const unsigned char* from = buf + j * inLine;
            if (to != from)
                memmove(to, from, outLine);
            ++written;
        }
        // Lines without data are white (also when the input was short).
        for (uint64_t k = written; k < std::min<uint64_t>(inH, outH); ++k)
            memset(buf + k * outLine, 0xFF, outLine);
    }
    if (inH < outH) {
        scani_debug_msg("FitData(): Fit image data no enough:H = %d\n", static_cast<int>(inH));
        memset(buf + static_cast<uint64_t>(inH) * outLine, 0xFF, (outH - static_cast<uint64_t>(inH)) * outLine);
    }
}

St_EdgeEraseLen CTScanner_M::EdgeMargins(int res, int rotateVal) const
{
    const uint16_t* e = m_ScanParameter.EdgeErase;  // Left, Top, Right, Bottom in 1/100 mm
    auto px = [res](uint16_t v) { return static_cast<int32_t>(res * static_cast<double>(v) / 25.4 / 100); };
    const int32_t left = px(e[0]), top = px(e[1]), right = px(e[2]), bottom = px(e[3]);
    St_EdgeEraseLen m{left, right, top, bottom};
    switch (rotateVal) {
    case 1:
        m = St_EdgeEraseLen{bottom, top, left, right};
        break;
    case 2:
        m = St_EdgeEraseLen{right, left, bottom, top};
        break;
    case 3:
        m = St_EdgeEraseLen{top, bottom, right, left};
        break;
    default:
        break;
    }
    return m;
}

void CTScanner_M::BlackAndWhiteGamma()
{
    if (m_nColorMode == 0 && m_cPlatformType == 10)
        m_AdjustParam.iGamma = m_bModelGroupB ? 3 : 18;
}

void CTScanner_M::PutApp(const unsigned char* data, uint64_t bytes)
{
    uint64_t done = 0;
    while (done < bytes) {
        const unsigned n = static_cast<unsigned>(std::min<uint64_t>(bytes - done, kPutPiece));
        unsigned count = 0;
        m_DataPoolToTwain.Put(const_cast<char*>(reinterpret_cast<const char*>(data + done)), n, &count);
        done += n;
        NotifyAppPool();
    }
}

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

void CTScanner_M::FitData(unsigned char** pData, uint64_t nDataLen, unsigned inW, unsigned inH)
{
    scani_debug_msg("FitData(): m_outWidth = %d, m_outLenght = %d, m_inWidth = %d, m_inLength = %d, nDataLen = %d\n",
                    m_outWidth, m_outLenght, inW, inH, static_cast<int>(nDataLen));
    if (pData == nullptr || *pData == nullptr) {
        scani_debug_msg("FitData(): pData = NULL\n");
        DataPathFailure(ERROR_NoEnoughMemory);
        return;
    }
    const unsigned b = static_cast<unsigned>(JobComponents());
    const bool backSide = m_bManualDuplex.load() && m_bSecondPass.load();
    int rotate = 0;
    switch (m_ScanParameter.ImageRotateVal) {
    case 1: rotate = 270; break;
    case 2: rotate = 180; break;
    case 3: rotate = 90; break;
    default: break;
    }
    if (backSide) {
        rotate = (rotate + 180) % 360;
        scani_debug_msg("FitData(): MannalDuplexADF scan nRotateValue = %d\n", rotate);
    }
    unsigned outW = m_outWidth;
    unsigned outH = m_outLenght;
    unsigned char* page = *pData;
    if (rotate != 0 && static_cast<uint64_t>(inW) * inH * b <= nDataLen) {
        const uint8_t bits = static_cast<uint8_t>(8 * b);
        if (rotate == 90)
            m_ImageEffect.Rotate90(inH, inW, bits, page);
        else if (rotate == 270)
            m_ImageEffect.Rotate270(inH, inW, bits, page);
        else
            m_ImageEffect.Rotate180(inH, inW, bits, page);
        if (rotate != 180) {
            std::swap(inW, inH);
            std::swap(outW, outH);
        }
    }
    const uint64_t L = static_cast<uint64_t>(outW) * b;
    const uint64_t S = L * outH;
    if (m_imageBuffer.data.get() != page || m_imageBuffer.capacity < S) {
        ScanImageBuffer grown;
        if (grown.Reserve(std::max<uint64_t>(S, nDataLen)) == nullptr) {
            scani_debug_msg("FitData():pBuf == NULL\n");
            scani_debug_msg("CTScanner_M::FitData: mERROR_NoEnoughMemory and Abort Scan\n");
            DataPathFailure(ERROR_NoEnoughMemory);
            return;
        }
        memset(grown.data.get(), 0xFF, grown.capacity);
        memcpy(grown.data.get(), page, nDataLen);
        m_imageBuffer = std::move(grown);
        page = m_imageBuffer.data.get();
        *pData = page;
    }

    if (m_bImageScale) {
        // Scaling never works in place: through a temporary copy.
        ScanImageBuffer tmp;
        unsigned long capacity = static_cast<unsigned long>(S);
        if (S < nDataLen) {
            if (tmp.Reserve(S) == nullptr) {
                scani_debug_msg("FitData():pDst_tmp == NULL\n");
                return;
            }
            memset(tmp.data.get(), 0xFF, S);
            m_ImageEffect.ScaleFullImage(page, static_cast<unsigned long>(nDataLen), tmp.data.get(), &capacity,
                                         static_cast<uint8_t>(b), inW, inH, outW, outH);
            memcpy(page, tmp.data.get(), S);
        } else {
            if (tmp.Reserve(nDataLen) == nullptr) {
                scani_debug_msg("FitData():pSrc_tmp == NULL\n");
                return;
            }
            memcpy(tmp.data.get(), page, nDataLen);
            memset(page, 0xFF, S);
            m_ImageEffect.ScaleFullImage(tmp.data.get(), static_cast<unsigned long>(nDataLen), page, &capacity,
                                         static_cast<uint8_t>(b), inW, inH, outW, outH);
        }
    } else {
        CropAndPad(page, nDataLen, inW, inH, outW, outH, L, b, false);
    }

    ImageInfo info;
    memset(&info, 0, sizeof(info));
    info.bits = static_cast<uint8_t>(8 * b);
    info.width = outW;
    info.height = outH;
    info.bytesPerLine = static_cast<uint32_t>(L);
    info.startLine = 0;
    info.iResolution = m_nResolution;

    const uint16_t* e = m_ScanParameter.EdgeErase;
    if (e[0] != 0 || e[1] != 0 || e[2] != 0 || e[3] != 0) {
        const int rotateVal = m_ScanParameter.ImageRotateVal;
        St_EdgeEraseLen margins = EdgeMargins(m_nResolution, rotateVal);
        if (rotateVal < 1 || rotateVal > 3) {
            if (m_nColorMode == 0 && m_nScanSrc != 0 && !m_bImageScale) {
                if (outH > inH)
                    margins.Bottom = std::min<int32_t>(margins.Bottom + static_cast<int32_t>(outH - inH),
                                                       static_cast<int32_t>(m_nResolution * 50 / 25.4));
                if (outW > inW)
                    margins.Right += static_cast<int32_t>(outW - inW);
            }
        }
        m_ImageEffect.ImgEdgeErase(page, info, margins, 0, static_cast<int>(outH));
    }
    if (m_ScanParameter.RemoveBackGround != 0) {
        const uint8_t* m = m_ScanParameter.BgColorMask;
        char autoMode = 1;
        int colour = 0;
        char mask = 0;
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
    if (rate < 25 || rate > 400 || rate == 100) {
        m_ImageEffect.ColorAdjustAll(m_nColorMode, info, page, m_AdjustParam);
        TagPageInfo pageInfo = PageInfo(info, backSide);
        m_DataPoolToTwain.SetImageInfo(pageInfo);
        PutApp(page, static_cast<uint64_t>(info.bytesPerLine) * info.height);
    } else {
        PutScaled(page, info, rate, PageInfo(info, backSide));
    }
    scani_debug_msg("FitData(): End\n");
}

void CTScanner_M::PutScaled(unsigned char* page, ImageInfo& info, int rate, TagPageInfo pageInfo)
{
    const float f = static_cast<float>(rate) / 100.0f;
    const uint64_t b = info.bits / 8;
    if (m_nColorMode != 0)
        m_ImageEffect.ColorAdjustAll(m_nColorMode, info, page, m_AdjustParam);
    const uint64_t width = info.width;
    const uint64_t height = info.height;
    const uint64_t T = height * static_cast<uint64_t>(rate) / 100;
    const uint64_t W = width * static_cast<uint64_t>(rate) / 100;
    const uint64_t D = (info.bits * W / 8) * T;
    if (T == 0 || W == 0 || width == 0)
        return;
    const uint64_t C = std::min(D, kStripBytes);
    ScanImageBuffer strip;
    const uint64_t stripSize = static_cast<uint64_t>(static_cast<double>(C) * 1.1) + b * W;
    if (strip.Reserve(stripSize) == nullptr) {
        scani_debug_msg("FitData(): strip buffer == NULL\n");
        return;
    }
    const uint64_t inLine = width * b;
    const uint64_t outLine = W * b;
    uint64_t inDone = 0;   // input lines used
    uint64_t outDone = 0;  // output lines written
    uint64_t R = D;
    bool first = true;
    while (inDone < height && outDone < T) {
        if (R == 0) {
            scani_debug_msg("FitData(): remaining output is 0\n");
            break;
        }
        memset(strip.data.get(), 0xFF, strip.capacity);
        uint64_t n, m;
        if (C < R) {
            n = static_cast<uint64_t>(static_cast<float>(C) / f / static_cast<float>(inLine) / f);
            m = static_cast<uint64_t>(static_cast<float>(n) * f);
        } else {
            m = R / outLine;
            n = static_cast<uint64_t>(static_cast<float>(m) / f);
        }
        if (n * inLine > kStripBytes) {
            n = kStripBytes / inLine;
            m = static_cast<uint64_t>(static_cast<float>(n) * f);
            if (f < 1 && !(C < R))
                n = static_cast<uint64_t>(static_cast<float>(m) / f);
        }
        if (n > height - inDone) {
            n = height - inDone;
            m = static_cast<uint64_t>(static_cast<float>(n) * f);
        }
        n = std::max<uint64_t>(n, 1);
        m = std::min(m, T - outDone);
        if (m * outLine > strip.capacity)
            m = strip.capacity / outLine;
        if (m > 0) {
            unsigned long capacity = static_cast<unsigned long>(strip.capacity);
            m_ImageEffect.ScaleFullImage(page + inDone * inLine, static_cast<unsigned long>(n * inLine),
                                         strip.data.get(), &capacity, static_cast<uint8_t>(b),
                                         static_cast<uint32_t>(width), static_cast<uint32_t>(n),
                                         static_cast<uint32_t>(W), static_cast<uint32_t>(m));
        }
        ImageInfo s;
        memset(&s, 0, sizeof(s));
        s.bits = info.bits;
        s.width = static_cast<uint32_t>(W);
        s.height = static_cast<uint32_t>(m);
        s.bytesPerLine = static_cast<uint32_t>(outLine);
        s.startLine = static_cast<int32_t>(outDone);
        s.iResolution = m_nResolution;
        s.bAlign32 = 0;
        if (m_nColorMode == 0 && m > 0)
            m_ImageEffect.ColorAdjustAll(m_nColorMode, s, strip.data.get(), m_AdjustParam);
        if (first) {
            pageInfo.Width = static_cast<uint32_t>(W);
            pageInfo.Lines = static_cast<uint32_t>(T);
            pageInfo.BytesPerLine = m_nColorMode == 0 ? s.bytesPerLine : static_cast<uint32_t>(outLine);
            pageInfo.BitsPerPixel = static_cast<uint8_t>(m_nColorMode == 0 ? 1 : info.bits);
            pageInfo.isAutoSrcADF = m_nScanSrc != 0 ? 2 : 1;
            scani_debug_msg(m_nScanSrc != 0
                                ? "FitData(AutoSrc) with ADF: nImageInfo.isAutoSrcADF = %d, m_nScanSrc=%d\n"
                                : "FitData(AutoSrc) with FB: nImageInfo.isAutoSrcADF = %d, m_nScanSrc=%d\n",
                            pageInfo.isAutoSrcADF, m_nScanSrc);
            m_DataPoolToTwain.SetImageInfo(pageInfo);
            first = false;
        }
        PutApp(strip.data.get(), static_cast<uint64_t>(s.bytesPerLine) * m);
        inDone += n;
        outDone += m;
        R = D - outDone * outLine;
    }
    if (outDone < T) {
        // The rest of the page is white (0xFF in every depth), in the page's
        // own line format.
        memset(strip.data.get(), 0xFF, strip.capacity);
        const uint64_t lineBytes = m_nColorMode == 0 ? (pageInfo.BytesPerLine != 0 ? pageInfo.BytesPerLine : (W + 7) / 8)
                                                     : outLine;
        uint64_t left = (T - outDone) * lineBytes;
        const uint64_t piece = std::max<uint64_t>(lineBytes, C / lineBytes * lineBytes);
        while (left > 0) {
            const uint64_t n = std::min({left, piece, strip.capacity});
            PutApp(strip.data.get(), n);
            left -= n;
        }
    }
}

void CTScanner_M::FitDataOnTime(unsigned srcWidth, unsigned srcHeight, unsigned char** pData, uint64_t nDataLen,
                                unsigned offsetHeight)
{
    if (pData == nullptr || *pData == nullptr) {
        scani_debug_msg("FitDataOnTime(): pData = NULL\n");
        DataPathFailure(ERROR_NoEnoughMemory);
        return;
    }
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
    if (o >= m_outLenght || h == 0 || srcWidth == 0)
        return;
    h = std::min<uint64_t>(h, m_outLenght - o);
    const uint64_t L = static_cast<uint64_t>(m_outWidth) * b;
    const uint64_t S = h * L;
    unsigned char* page = *pData;
    if (m_imageBuffer.data.get() != page || m_imageBuffer.capacity < S) {
        ScanImageBuffer grown;
        if (grown.Reserve(std::max<uint64_t>(S, nDataLen)) == nullptr) {
            scani_debug_msg("FitDataOnTime():pBuf == NULL\n");
            scani_debug_msg("CTScanner_M::FitDataOnTime: mERROR_NoEnoughMemory and Abort Scan\n");
            DataPathFailure(ERROR_NoEnoughMemory);
            return;
        }
        memset(grown.data.get(), 0xFF, grown.capacity);
        memcpy(grown.data.get(), page, nDataLen);
        m_imageBuffer = std::move(grown);
        page = m_imageBuffer.data.get();
        *pData = page;
    }
    if (m_bImageScale) {
        ScanImageBuffer tmp;
        if (tmp.Reserve(nDataLen) == nullptr) {
            scani_debug_msg("FitDataOnTime():pSrc_tmp == NULL\n");
            return;
        }
        memcpy(tmp.data.get(), page, nDataLen);
        memset(page, 0xFF, S);
        unsigned long capacity = static_cast<unsigned long>(S);
        m_ImageEffect.ScaleFullImage(tmp.data.get(), static_cast<unsigned long>(nDataLen), page, &capacity,
                                     static_cast<uint8_t>(b), srcWidth, srcHeight, m_outWidth,
                                     static_cast<uint32_t>(h));
    } else {
        CropAndPad(page, nDataLen, srcWidth, srcHeight, m_outWidth, static_cast<unsigned>(h), L, b, false);
    }

    ImageInfo info;
    memset(&info, 0, sizeof(info));
    info.bits = static_cast<uint8_t>(8 * b);
    info.width = m_outWidth;
    info.height = static_cast<uint32_t>(h);
    info.bytesPerLine = static_cast<uint32_t>(L);
    info.startLine = static_cast<int32_t>(o);
    info.iResolution = m_nResolution;
    const uint16_t* e = m_ScanParameter.EdgeErase;
    if (e[0] != 0 || e[1] != 0 || e[2] != 0 || e[3] != 0)
        m_ImageEffect.ImgEdgeErase(page, info, EdgeMargins(m_nResolution, 0), static_cast<int>(o),
                                   static_cast<int>(m_outLenght));
    BlackAndWhiteGamma();
    m_ImageEffect.ColorAdjustAll(m_nColorMode, info, page, m_AdjustParam);
    if (!m_bPageInfoSet) {
        TagPageInfo p = PageInfo(info, m_bManualDuplex.load() && m_bSecondPass.load());
        p.Width = m_outWidth;
        p.Lines = m_outLenght;
        p.Resolution = static_cast<uint16_t>(m_nResolution);
        m_DataPoolToTwain.SetImageInfo(p);
        m_bPageInfoSet = true;
    }
    PutApp(page, static_cast<uint64_t>(info.bytesPerLine) * info.height);
}

void CTScanner_M::FitDataScale(unsigned char** pData, uint64_t nDataLen, unsigned inW, unsigned inH)
{
    if (pData == nullptr || *pData == nullptr) {
        scani_debug_msg(" FitDataScale(): pData = NULL\n");
        DataPathFailure(ERROR_NoEnoughMemory);
        return;
    }
    const unsigned b = static_cast<unsigned>(JobComponents());
    const uint64_t L = static_cast<uint64_t>(m_outWidth) * b;
    const uint64_t D = static_cast<uint64_t>(m_outLenght) * L;
    m_iLineBytesMFP = static_cast<uint64_t>(m_iWidthMFP) * b;
    const uint64_t S = m_iLineBytesMFP * m_iLengthMFP;
    unsigned char* page = *pData;
    if (m_imageBuffer.data.get() != page || m_imageBuffer.capacity < S) {
        ScanImageBuffer grown;
        if (grown.Reserve(std::max<uint64_t>(S, nDataLen)) == nullptr) {
            scani_debug_msg(" FitDataScale():pBuf == NULL\n");
            scani_debug_msg("CTScanner_M:: FitDataScale: mERROR_NoEnoughMemory and Abort Scan\n");
            DataPathFailure(ERROR_NoEnoughMemory);
            return;
        }
        memset(grown.data.get(), 0xFF, grown.capacity);
        memcpy(grown.data.get(), page, nDataLen);
        m_imageBuffer = std::move(grown);
        page = m_imageBuffer.data.get();
        *pData = page;
    }
    CropAndPad(page, nDataLen, inW, inH, m_iWidthMFP, m_iLengthMFP, m_iLineBytesMFP, b, true);

    ImageInfo mfp;
    memset(&mfp, 0, sizeof(mfp));
    mfp.bits = static_cast<uint8_t>(8 * b);
    mfp.width = m_iWidthMFP;
    mfp.height = m_iLengthMFP;
    mfp.bytesPerLine = static_cast<uint32_t>(m_iLineBytesMFP);
    mfp.iResolution = static_cast<int32_t>(m_nResMFP);
    const uint16_t* e = m_ScanParameter.EdgeErase;
    if (e[0] != 0 || e[1] != 0 || e[2] != 0 || e[3] != 0)
        m_ImageEffect.ImgEdgeErase(page, mfp, EdgeMargins(static_cast<int>(m_nResMFP), 0), 0,
                                   static_cast<int>(m_iLengthMFP));

    if (m_iLengthMFP == 0 || m_iWidthMFP == 0 || m_outLenght == 0 || m_outWidth == 0)
        return;
    const float fy = static_cast<float>(m_outLenght) / static_cast<float>(m_iLengthMFP);
    const float fx = static_cast<float>(m_outWidth) / static_cast<float>(m_iWidthMFP);
    const uint64_t C = kStripBytes;
    ScanImageBuffer strip;
    const uint64_t stripSize = static_cast<uint64_t>(static_cast<double>(std::min(C, D)) * 1.1) + L;
    if (strip.Reserve(stripSize) == nullptr) {
        scani_debug_msg(" FitDataScale(): strip buffer == NULL\n");
        return;
    }
    const uint64_t inLine = m_iLineBytesMFP;
    uint64_t inDone = 0, outDone = 0, R = D;
    bool first = true;
    while (inDone < m_iLengthMFP && outDone < m_outLenght) {
        if (R == 0) {
            scani_debug_msg(" FitDataScale(): remaining output is 0\n");
            break;
        }
        memset(strip.data.get(), 0xFF, strip.capacity);
        uint64_t n, m;
        if (C < R) {
            n = static_cast<uint64_t>(static_cast<float>(C) / fy / static_cast<float>(inLine) / fx);
            m = static_cast<uint64_t>(static_cast<float>(n) * fy);
        } else {
            m = R / L;
            n = static_cast<uint64_t>(static_cast<float>(m) / fy);
        }
        if (n * inLine > kStripBytes) {
            n = kStripBytes / inLine;
            m = static_cast<uint64_t>(static_cast<float>(n) * fy);
            if (fy < 1 && !(C < R))
                n = static_cast<uint64_t>(static_cast<float>(m) / fy);
        }
        if (n > m_iLengthMFP - inDone) {
            n = m_iLengthMFP - inDone;
            m = static_cast<uint64_t>(static_cast<float>(n) * fy);
        }
        n = std::max<uint64_t>(n, 1);
        m = std::min<uint64_t>(m, m_outLenght - outDone);
        if (m * L > strip.capacity)
            m = strip.capacity / L;
        if (m > 0) {
            unsigned long capacity = static_cast<unsigned long>(strip.capacity);
            m_ImageEffect.ScaleFullImage(page + inDone * inLine, static_cast<unsigned long>(n * inLine),
                                         strip.data.get(), &capacity, static_cast<uint8_t>(b), m_iWidthMFP,
                                         static_cast<uint32_t>(n), m_outWidth, static_cast<uint32_t>(m));
        }
        ImageInfo s;
        memset(&s, 0, sizeof(s));
        s.bits = static_cast<uint8_t>(8 * b);
        s.width = m_outWidth;
        s.height = static_cast<uint32_t>(m);
        s.bytesPerLine = static_cast<uint32_t>(L);
        s.startLine = static_cast<int32_t>(outDone);
        s.iResolution = m_nResolution;
        BlackAndWhiteGamma();
        if (m > 0)
            m_ImageEffect.ColorAdjustAll(m_nColorMode, s, strip.data.get(), m_AdjustParam);
        if (first) {
            TagPageInfo p = PageInfo(s, false);
            p.Lines = m_outLenght;
            p.Width = m_outWidth;
            p.Resolution = static_cast<uint16_t>(m_nResolution);
            p.isAutoSrcADF = m_nScanSrc != 0 ? 2 : 1;
            m_DataPoolToTwain.SetImageInfo(p);
            first = false;
        }
        PutApp(strip.data.get(), static_cast<uint64_t>(s.bytesPerLine) * m);
        inDone += n;
        outDone += m;
        R = D - outDone * L;
    }
    if (outDone < m_outLenght) {
        const uint64_t lineBytes = m_nColorMode == 0 ? (m_outWidth + 7) / 8 : L;
        memset(strip.data.get(), 0xFF, strip.capacity);
        uint64_t left = (m_outLenght - outDone) * lineBytes;
        while (left > 0) {
            const uint64_t n = std::min({left, kStripBytes, strip.capacity});
            PutApp(strip.data.get(), n);
            left -= n;
        }
    }
    scani_debug_msg(" FitDataScale(): End\n");
}
