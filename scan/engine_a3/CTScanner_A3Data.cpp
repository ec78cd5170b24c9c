// The data-adjust thread of the A3 engine: each page of the device-side
// pool is collected in a private temporary file, decoded (JPEG) or read back
// (raw lines, converted from the layouts some devices send), fitted to the
// frame the front end asked for and put into the application-side pool; or,
// when the front end asked for JPEG data, passed through unchanged.
#include "CTScanner_A3.h"

#include "CJpegFileDecoder.h"
#include "CJpegPageFile.h"
#include "CPageWriter.h"
#include "ResultCodes.h"
#include "ScanChunkRecord.h"
#include "ScanLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace {

constexpr uint64_t kMinDecodedLimit = 64ull << 20;

// Reads the first length bytes of a page file back (a regular file of
// ours, never followed through a link).
bool ReadPageFile(const std::string& path, unsigned char* data, uint64_t length);

bool ReadAllAt(int fd, unsigned char* data, uint64_t length)
{
    uint64_t offset = 0;
    while (offset < length) {
        ssize_t n = pread(fd, data + offset, static_cast<size_t>(std::min<uint64_t>(length - offset, 1u << 30)),
                          static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

bool ReadPageFile(const std::string& path, unsigned char* data, uint64_t length)
{
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) >= length &&
              ReadAllAt(fd, data, length);
    close(fd);
    return ok;
}

}  // namespace

const char* CTScanner_A3::GetTempDir()
{
    scani_debug_msg("GetTempPath(): start...\n");
    static const char kDir[] = "/tmp/";
    scani_debug_msg("GetTempPath(): %s\n", kDir);
    return kDir;
}

int CTScanner_A3::JobComponents() const
{
    return m_settings.BitsPerPixel == 24 ? 3 : 1;
}

uint64_t CTScanner_A3::DecodedLimit() const
{
    // A page may come somewhat larger than the frame it was asked for; a
    // page far larger is not this job's.
    const uint64_t frame = (static_cast<uint64_t>(m_nJobFrameWidth) + 64) *
                           (static_cast<uint64_t>(m_nJobFrameLength) + 64) * static_cast<uint64_t>(JobComponents());
    return std::max<uint64_t>(2 * frame, kMinDecodedLimit);
}

void CTScanner_A3::DecoderFailed()
{
    scani_debug_msg("CTScanner_A3::DataAdj:pRawData is :NULL\n");
    // A page the decoder cannot produce ends the job with 14, unless
    // another error came first, and the device is told to stop sending.
    const int recorded = GetLastError();
    DataPathFailure(recorded != ERROR_None ? recorded : ERROR_NoEnoughMemory);
}

bool CTScanner_A3::GrowImageBuffer(uint64_t bytes)
{
    if (m_pImageBuffer && m_nImageBufferSize >= bytes)
        return true;
    m_pImageBuffer.reset();
    m_nImageBufferSize = 0;
    m_pImageBuffer.reset(new (std::nothrow) unsigned char[bytes > 0 ? bytes : 1]);
    if (!m_pImageBuffer)
        return false;
    m_nImageBufferSize = bytes;
    return true;
}

bool CTScanner_A3::LogJpegEnds(const char* path, const char* prefix)
{
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        scani_debug_msg("open jpeg file fail\n");
        RecordError(ERROR_OpenFileFail);
        return false;
    }
    unsigned char head[2] = {0, 0};
    unsigned char tail[2] = {0, 0};
    const bool haveHead = pread(fd, head, 2, 0) == 2;
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_size >= 2)
        (void)!pread(fd, tail, 2, st.st_size - 2);
    close(fd);
    scani_debug_msg("%suncompress jpeg data head (%2x %2x), end (%2x %2x)\n", prefix, head[0], head[1], tail[0],
                    tail[1]);
    if (!haveHead || head[0] != 0xFF || head[1] != 0xD8)
        scani_debug_msg("%suncompress fail (jpeg file is corrupted, it maybe not jpeg file)\n", prefix);
    else if (tail[0] != 0xFF || tail[1] != 0xD9)
        scani_debug_msg("%suncompress fail (jpeg file is corrupted)\n", prefix);
    return true;
}

unsigned char* CTScanner_A3::JpegToRawData(const char* path, int& width, int& height, int& components)
{
    bool tool;
    char toolPath[sizeof(m_szJpegToolPath)];
    {
        std::lock_guard<std::mutex> lock(m_toolMutex);
        tool = m_bJpegTool;
        memcpy(toolPath, m_szJpegToolPath, sizeof(toolPath));
    }
    scani_debug_msg("Open file(%s)\n", path);
    if (!LogJpegEnds(path, tool ? "JpegToRawData_jpegtool:" : ""))
        return nullptr;

    const int wantLines = height;
    ScanImageBuffer buffer;
    buffer.Adopt(m_pImageBuffer.release(), m_nImageBufferSize);
    CJpegFileDecoder::Status status = CJpegFileDecoder::Ok;
    unsigned char* image = CJpegFileDecoder::Decode(path, tool ? std::string(toolPath) : std::string(), JobComponents(),
                                                    DecodedLimit(), buffer, width, height, components, status);
    if (image == nullptr) {
        if (status == CJpegFileDecoder::ToolFailed)
            scani_debug_msg("JpegToRawData_jpegtool: jpeg_tool(%s): run fail!\n", toolPath);
        else
            scani_debug_msg("uncompress jpeg, JPEG code has signaled an error\n");
        // A page the decoder cannot produce, or one the job cannot hold,
        // ends the job.
        RecordError(status == CJpegFileDecoder::OpenFailed ? ERROR_OpenFileFail : ERROR_NoEnoughMemory);
    } else if (tool) {
        scani_debug_msg("CTScanner_A3::JpegToRawData_jpegtool: nWidth = %d, nHeight = %d, nDepth = %d\n", width, height,
                        components);
    }
    m_nImageBufferSize = buffer.capacity;
    m_pImageBuffer.reset(buffer.data.release());
    if (image == nullptr)
        return nullptr;
    if (wantLines > 0 && wantLines < height)
        height = wantLines;
    scani_debug_msg("uncompress jpeg data END\n");
    scani_debug_msg("nWidth = %d, nHeight = %d, nDepth = %d\n", width, height, components);
    return image;
}

bool CTScanner_A3::StraightPageTried(const char* path, bool reported, int side, StraightPage& result)
{
    bool tool;
    {
        std::lock_guard<std::mutex> lock(m_toolMutex);
        tool = m_bJpegTool;
    }
    if (reported || tool || !FitsUnchanged(side))
        return false;
    scani_debug_msg("CTScanner_A3::DataAdj: m_DataPoolToTwain.SetDataType(raw)\n");
    m_DataPoolToTwain.SetDataType(0);
    scani_debug_msg("Open file(%s)\n", path);
    result = LogJpegEnds(path, "") ? PutDecodedPage(path) : StraightPage::Failed;
    return result != StraightPage::Declined;
}

int CTScanner_A3::DataAdj()
{
    const uint64_t firstChunk = std::max<uint64_t>(64ull * static_cast<uint64_t>(m_iLineBytesIn), 65536);
    ScanImageBuffer chunk;
    if (chunk.Reserve(firstChunk) == nullptr) {
        scani_debug_msg("CTScanner_A3::DataAdj  State_Stop\n");
        DataPathFailure(ERROR_NoEnoughMemory);
        scani_debug_msg("CTScanner_A3::DataAdj: mERROR_NoEnoughMemory and Abort Scan\n");
        m_bDataAdjRunning.store(false);
        m_DataPoolToTwain.EndJob();
        NotifyAppPool();
        return 0;
    }
    scani_debug_msg("CTScanner_A3::DataAdj BEGIN\n");
    const char* dir = GetTempDir();

    const bool reported = m_ScanParam.MixedSize == 1 || (m_ScanParam.PushScanFlag == 1 && m_traits->pushReportsSize);
    const unsigned scanDataType = m_ScanParam.ScanDataType;
    CJpegPageFile pageFile;
    bool pageStarted = false;
    bool appPage = false;  // the front end's pool has begun this page
    int side = 0;
    int64_t jobDataType = -1;
    uint64_t pageLines = 0;
    uint64_t pageBytes = 0;
    uint32_t pageWidth = 0;
    uint32_t pageDepth = 0;
    uint32_t reportHeight = 0;
    int waitPasses = 0;

    auto dropFile = [&]() { pageFile.Remove(); };

    for (;;) {
        // Wait for the next chunk record.
        uint64_t deadline = Now() + m_timing.dataAdjDeadlineMs;
        bool pageEndOnly = false;
        bool stop = false;
        int result = ERROR_None;
        for (;; ++waitPasses) {
            const int state = m_state.load();
            // A cancel, a failure of the data path or a stopped engine ends
            // the thread at once. An error of the device leaves the pages it
            // sent complete to be delivered: the device-side pool ends them.
            if (state == A3_State_Stop || state == A3_State_Closed || m_bCancel.load() || m_bDataPathFailed.load()) {
                if (GetLastError() == ERROR_None) {
                    scani_debug_msg("\nA unexpect error occur in CTScanner_A3::DataAdj() !!!!!! m_nLastError = %d.\n",
                                    GetLastError());
                    RecordError(m_bCancel.load() ? ERROR_Abortscanjob : ERROR_ParameterInvalid);
                }
                stop = true;
                break;
            }
            // A long gap is a lost device, unless the front end is turning
            // the stack for a manual-duplex job: while the device waits for
            // that (from its wait's start to its end), the gap counts from
            // the end.
            if (m_nPushStatus.load() == ERROR_startMannalDuplexWait) {
                deadline = Now() + m_timing.dataAdjDeadlineMs;
            } else if (m_ReadPages.load() == 1 && Now() > deadline) {
                scani_debug_msg("CTScanner_A3::DataAdj: WaitForFreeLen 3 minutes TIMEOUT");
                RecordError(ERROR_NoConnet);
                stop = true;
                break;
            }
            const int r = m_DataPoolFormMFP.WaitForDateLen(SCAN_CHUNK_RECORD_SIZE);
            if (r == ERROR_None)
                break;
            if (r == ERROR_EOF) {
                pageEndOnly = true;
                break;
            }
            if (r == ERROR_MisPick) {
                stop = true;
                break;
            }
            if (r == ERROR_NoEnoughSpace) {
                DataPathFailure(ERROR_NoEnoughSpace);
                stop = true;
                break;
            }
            if (r == ERROR_IMAGE_INFO) {
                TagPageInfo info;
                memset(&info, 0, sizeof(info));
                m_DataPoolFormMFP.GetImageInfo(&info);
                scani_debug_msg("CTScanner_A3::DataAdj: w=%d, h=%d, bpp=%d,res=%d, datatype=%d, isDADFBackSide=%d\n",
                                static_cast<int>(info.Width), static_cast<int>(info.Lines), info.BitsPerPixel,
                                info.Resolution, info.DataType, info.isDADFBackSide);
                if (info.isDADFBackSide)
                    side = 3;
                else if (info.isAutoSrcADF == 1)
                    side = 1;
                else if (info.isAutoSrcADF == 2)
                    side = 2;
                continue;
            }
            if (r == ERROR_JobEnd) {
                scani_debug_msg("CTScanner_A3::DataAdj:  scan finished.\n");
                stop = true;
                break;
            }
            WaitDevicePool();
        }
        if (stop)
            break;

        uint32_t got = 0;
        ScanChunkRecord rec;
        memset(&rec, 0, sizeof(rec));
        if (pageEndOnly) {
            const uint64_t readIndex = m_DataPoolFormMFP.GetReadIndex();
            unsigned n = 0;
            result = m_DataPoolFormMFP.Get(chunk.data.get(), 0, &n);
            const bool ended = m_bDeviceJobEnded.load();
            if (result != ERROR_PageEnd) {
                if (!ended) {
                    WaitDevicePool();
                    continue;
                }
                // The device ended its job inside a page: the page can
                // never be completed and is not delivered.
                scani_debug_msg("CTScanner_A3::DataAdj: the job ended inside a page\n");
                RecordError(ERROR_BadResponse);
                break;
            }
            if (!pageStarted) {
                // A device page without any data (or, when the read index
                // stays, no page at all): nothing to deliver.
                if (m_DataPoolFormMFP.GetReadIndex() != readIndex) {
                    scani_debug_msg("CTScanner_A3::DataAdj: empty page skipped\n");
                    continue;
                }
                if (!ended) {
                    WaitDevicePool();
                    continue;
                }
                if (m_PageNum.load() == 0 && GetLastError() == ERROR_None) {
                    // A job without any page is not a clean end.
                    scani_debug_msg("CTScanner_A3::DataAdj: the job ended without a page\n");
                    RecordError(ScanDrv_STATUS_NO_DOCS);
                }
                break;
            }
        } else {
            if (!pageStarted) {
                pageStarted = true;
                pageLines = 0;
                pageBytes = 0;
                pageWidth = 0;
                pageDepth = 0;
                reportHeight = 0;
            }
            uint8_t recBytes[SCAN_CHUNK_RECORD_SIZE];
            unsigned n = 0;
            // The device page this record belongs to (the pool keeps one
            // page file per device page, in order).
            const uint64_t recordPage = m_DataPoolFormMFP.GetReadIndex();
            result = m_DataPoolFormMFP.Get(recBytes, SCAN_CHUNK_RECORD_SIZE, &n);
            if (n == SCAN_CHUNK_RECORD_SIZE) {
                ScanChunkRecordDecode(recBytes, rec);
                if (rec.PayloadBytes > chunk.capacity && chunk.Reserve(rec.PayloadBytes) == nullptr) {
                    scani_debug_msg("CTScanner_A3::DataAdj  State_Stop 2\n");
                    DataPathFailure(ERROR_NoEnoughMemory);
                    break;
                }
                if (rec.PayloadBytes > 0 && scanDataType > 2 && rec.DataType != SCAN_DATA_TYPE_JPEG_A3) {
                    // The front end asked for the device's JPEG data and the
                    // device sends lines: nothing can be passed through,
                    // and a job that drops the page must not end cleanly.
                    scani_debug_msg("CTScanner_A3::DataAdj: raw data (type %u) in a JPEG pass-through job\n",
                                    rec.DataType);
                    RefuseDeviceData(ERROR_BadResponse);
                    break;
                }
                if (rec.PayloadBytes > 0 && !appPage) {
                    // The front end's page begins with the device page's
                    // first image data: a device page without any is not
                    // delivered (a page end without its description).
                    appPage = true;
                    // The pool's new page comes after what the straight
                    // pages' writer still stores of the previous one.
                    if (m_straightWriter)
                        m_straightWriter->StartPage();
                    else
                        m_DataPoolToTwain.ResetPool();
                    m_PageNum.fetch_add(1);
                    m_nFitPage = recordPage;
                }
                if (rec.PayloadBytes > 0) {
                    if (jobDataType < 0)
                        jobDataType = rec.DataType;
                    if (result != ERROR_PageEnd) {
                        // The payload follows its record; it may still be
                        // arriving.
                        for (;;) {
                            unsigned m = 0;
                            result = m_DataPoolFormMFP.Get(chunk.data.get() + got, rec.PayloadBytes - got, &m);
                            got += m;
                            if (result == ERROR_PageEnd || got >= rec.PayloadBytes)
                                break;
                            if (m_state.load() == A3_State_Stop || m_bCancel.load() || m_bDataPathFailed.load())
                                break;
                            const int w = m_DataPoolFormMFP.WaitForDateLen(rec.PayloadBytes - got);
                            if (w == ERROR_WaitNextPage || w == ERROR_WaitMoreData)
                                WaitDevicePool();
                        }
                    }
                } else if (reported && rec.LineCount != 0) {
                    reportHeight = rec.LineCount;
                    scani_debug_msg("CTScanner_A3::DataAdj:nReportHeight=%d, nScanDataInfo.ImageHeight=%d, "
                                    "m_ReadImageLength=%d\n",
                                    reportHeight, static_cast<int>(pageLines), m_ReadImageLength);
                }
            } else if (n != 0) {
                scani_debug_msg("CTScanner_A3::DataAdj: page ends inside a chunk record (%u bytes)\n", n);
            }
        }
        if (m_state.load() == A3_State_Stop || m_bCancel.load() || m_bDataPathFailed.load())
            break;

        const bool jpeg = jobDataType == SCAN_DATA_TYPE_JPEG_A3;
        if (got > 0) {
            if (!pageFile.IsOpen()) {
                if (!pageFile.Create(dir)) {
                    scani_debug_msg("CTScanner_A3::DataAdj: page file cannot be created\n");
                    DataPathFailure(ERROR_CreateFileFail);
                    break;
                }
                scani_debug_msg("CTScanner_A3::DataAdj: fileName=%s\n", pageFile.Path().c_str());
            }
            uint32_t bytes = got;
            if (!jpeg) {
                if (pageWidth == 0) {
                    pageWidth = rec.PixelsPerRowPadded;
                    pageDepth = rec.BytesPerPixelPerColor != 0 ? rec.BytesPerPixelPerColor
                                                               : static_cast<uint32_t>(JobComponents());
                    scani_debug_msg("CTScanner_A3::DataAdj:nReportWidth=%d, nDepth=%d\n", pageWidth, pageDepth);
                }
                if (pageWidth == 0 || pageDepth == 0 || pageDepth > 4) {
                    // Lines of no width cannot be laid out.
                    scani_debug_msg("CTScanner_A3::DataAdj: raw chunk without a line size\n");
                    RefuseDeviceData(ERROR_BadResponse);
                    break;
                }
                if (m_traits->convertsRawChunks) {
                    const unsigned lineIn = pageWidth * (rec.DataType == 1 ? 4 : 3);
                    const unsigned whole = got / lineIn * lineIn;
                    unsigned char* d = chunk.data.get();
                    switch (rec.DataType) {
                    case 0:
                        CImageEffect::ConvertBGRPackedData(lineIn, whole, d);
                        break;
                    case 10:
                        CImageEffect::ConvertInterlaceData(lineIn, whole, d);
                        break;
                    case 12:
                        CImageEffect::ConvertInterlaceMirroredData(lineIn, whole, d);
                        break;
                    case 1: {
                        unsigned packed = whole / 4 * 3;
                        CImageEffect::ConvertXRGBData(lineIn, whole, d, &packed);
                        bytes = packed;
                        break;
                    }
                    default:
                        break;
                    }
                    if (rec.DataType == 1)
                        pageDepth = 3;
                }
                pageLines += rec.LineCount;
            }
            if (!pageFile.Append(chunk.data.get(), bytes)) {
                scani_debug_msg("CTScanner_A3::DataAdj: page file write failed\n");
                DataPathFailure(ERROR_NoEnoughSpace);
                break;
            }
            pageBytes += bytes;
        }

        if (result != ERROR_PageEnd)
            continue;

        // The page is complete in its file.
        pageFile.Close();
        bool straightDone = false;
        if (pageBytes > 0) {
            bool fit = false;
            StraightPage straight = StraightPage::Declined;
            if (jpeg && scanDataType > 2) {
                SettleStraightWriter();
                scani_debug_msg("CTScanner_A3::DataAdj: m_DataPoolToTwain.SetDataType(jpeg)\n");
                m_DataPoolToTwain.SetDataType(1);
                m_nInImageSize = pageBytes;
                if (!GrowImageBuffer(pageBytes)) {
                    scani_debug_msg("CTScanner_A3::DataAdj1:m_pImageBuffer(%llu) == NULL\n",
                                    static_cast<unsigned long long>(pageBytes));
                    DataPathFailure(ERROR_NoEnoughMemory);
                    scani_debug_msg("CTScanner_A3::DataAdj: mERROR_NoEnoughMemory and Abort Scan\n");
                    break;
                }
                if (!ReadPageFile(pageFile.Path(), m_pImageBuffer.get(), pageBytes)) {
                    DataPathFailure(ERROR_OpenFileFail);
                    break;
                }
                TagPageInfo info;
                memset(&info, 0, sizeof(info));
                info.DataType = 1;
                m_DataPoolToTwain.SetImageInfo(info);
                scani_debug_msg("CTScanner_A3::DataAdj: m_DataPoolToTwain.Put()\n");
                PutPage(m_pImageBuffer.get(), pageBytes);
            } else if (jpeg && StraightPageTried(pageFile.Path().c_str(), reported, side, straight)) {
                // A page that fitting would leave as it is went to the pool as
                // it was decoded, without a page buffer.
                pageFile.Remove();
                if (straight == StraightPage::Failed) {
                    DecoderFailed();
                    break;
                }
                straightDone = true;
            } else if (jpeg) {
                SettleStraightWriter();
                scani_debug_msg("CTScanner_A3::DataAdj: m_DataPoolToTwain.SetDataType(raw)\n");
                m_DataPoolToTwain.SetDataType(0);
                int width = 0, height = 0, comps = 0;
                unsigned char* image = JpegToRawData(pageFile.Path().c_str(), width, height, comps);
                pageFile.Remove();
                if (image == nullptr) {
                    DecoderFailed();
                    break;
                }
                m_inWidth = static_cast<unsigned>(width);
                m_inLength = static_cast<unsigned>(height);
                m_nInImageSize = static_cast<uint64_t>(width) * height * comps;
                fit = true;
            } else if (scanDataType <= 2) {
                SettleStraightWriter();
                m_DataPoolToTwain.SetDataType(0);
                const uint64_t expected = static_cast<uint64_t>(pageWidth) * pageLines * pageDepth;
                if (pageDepth != static_cast<uint32_t>(JobComponents()) || expected == 0 || expected > pageBytes ||
                    expected > DecodedLimit()) {
                    // A page the job cannot hold ends the job.
                    scani_debug_msg("CTScanner_A3::DataAdj: raw page %ux%llu x%u does not fit the job\n", pageWidth,
                                    static_cast<unsigned long long>(pageLines), pageDepth);
                    DataPathFailure(ERROR_NoEnoughMemory);
                    break;
                }
                if (!GrowImageBuffer(expected)) {
                    DataPathFailure(ERROR_NoEnoughMemory);
                    break;
                }
                if (!ReadPageFile(pageFile.Path(), m_pImageBuffer.get(), expected)) {
                    DataPathFailure(ERROR_OpenFileFail);
                    break;
                }
                m_inWidth = pageWidth;
                m_inLength = static_cast<unsigned>(pageLines);
                m_nInImageSize = expected;
                fit = true;
            }
            dropFile();
            if (fit) {
                if (reported) {
                    // A JPEG page has the size it decodes to; a raw page's
                    // height may be given by the page's size record.
                    const uint32_t h =
                        !jpeg && reportHeight != 0 ? std::min<uint32_t>(reportHeight, m_inLength) : m_inLength;
                    m_inLength = h;
                    uint64_t ow = m_inWidth, oh = h;
                    if (m_bImageScale && m_nResMFP > 0) {
                        ow = ow * static_cast<uint64_t>(m_nResolution) / static_cast<uint64_t>(m_nResMFP);
                        oh = oh * static_cast<uint64_t>(m_nResolution) / static_cast<uint64_t>(m_nResMFP);
                    }
                    m_outWidth = static_cast<unsigned>(ow);
                    m_outLenght = static_cast<unsigned>(oh);
                    m_iLineBytesOut = static_cast<int64_t>(ow) * (m_nColorMode == 0 ? 1 : JobComponents());
                    m_iWidthMFP = m_inWidth;
                    m_iLengthMFP = h;
                }
                if (m_bImageScale && m_nResolution > 1199)
                    FitDataScale(m_nInImageSize);
                else
                    FitData(m_nInImageSize, side);
            }
        }
        dropFile();
        if (m_bDataPathFailed.load() || m_bCancel.load())
            break;

        if (!appPage) {
            scani_debug_msg("CTScanner_A3::DataAdj: empty page skipped\n");
        } else {
            scani_debug_msg("CTScanner_A3::DataAdj: m_DataPoolToTwain.EndData()\n");
            if (straightDone) {
                // The writer ends the page after its last strips (and
                // notifies).
                m_straightWriter->EndPage();
            } else {
                SettleStraightWriter();
                m_DataPoolToTwain.EndData();
                NotifyAppPool();
            }
        }
        pageStarted = false;
        appPage = false;
        jobDataType = -1;

        // Wait for the next page or the job end.
        bool finished = false;
        for (int times = 0;; ++times) {
            const int r = m_DataPoolFormMFP.WaitForDateLen(SCAN_CHUNK_RECORD_SIZE);
            if (times % 10 == 0)
                scani_debug_msg("CTScanner_A3::DataAdj:WaitForDateLen(error=%d,times=%d) <<<\n", r, times);
            if (r == ERROR_JobEnd) {
                scani_debug_msg("CTScanner_A3::DataAdj: scan finished.\n");
                finished = true;
                break;
            }
            if (r != ERROR_WaitNextPage)
                break;
            if (m_state.load() == A3_State_Stop || m_bCancel.load() || m_bDataPathFailed.load())
                break;
            WaitDevicePool();
        }
        if (finished)
            break;
    }

    dropFile();
    // Everything the straight pages' writer was given is in the pool before
    // the job ends there.
    SettleStraightWriter();
    chunk.Release();
    m_pImageBuffer.reset();
    m_nImageBufferSize = 0;
    m_fitBuffer.Release();
    m_stripBuffer.Release();
    scani_debug_msg("CTScanner_A3::DataAdj:  END\n");
    // The thread counts as ended before the pool reports the job end: a
    // reader that sees the end also sees the job's error.
    m_bDataAdjRunning.store(false);
    m_DataPoolToTwain.EndJob();
    NotifyAppPool();
    return 0;
}

void CTScanner_A3::PutPage(const unsigned char* page, uint64_t bytes)
{
    CPageWriter::PutPieces(m_DataPoolToTwain, page, bytes, [this] { NotifyAppPool(); });
}
