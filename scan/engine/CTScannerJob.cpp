// CTScanner: the scan thread's message parser.
#include "CTScanner.h"

#include "ResultCodes.h"
#include "ScanLog.h"

#include <cstring>

namespace {

// 2 MiB, passed to ReceivePayload next to the payload's own length.
constexpr uint64_t kMinReadBuffer = 2097152;

}  // namespace

// Sends the start request, then takes the device's messages one by one until the job ends, is
// aborted or a step fails. The result starts as ERROR_None from the start request, so a plain
// e_EndJob leaves it as it is.
int CTScanner::cmdStartScan()
{
    scani_debug_msg("CTScanner::cmdStartScan()\n");
    ResetJobFlags();

    int result = SendStartScanJob();
    SetReadTimeout(m_timing.jobTimeoutSeconds);
    if (result != ERROR_None) {
        scani_debug_msg("ScanDevice::Scan: Error: e_StartScanJob failed!\n");
        return result;
    }
    BeginMessageLoop();
    const uint64_t cap = PayloadCap(m_nRawImageSize);
    bool end = false;
    while (!end) {
        SCAN_HEADER pkt;
        int r = NextMessage(pkt);
        if (r != ERROR_None) {
            result = r;
            break;
        }
        // Shared messages are tried first and may set result and end themselves; continue goes
        // back to the test of end, so the loop still stops.
        if (HandleSharedMessage(pkt, result, end))
            continue;
        switch (pkt.Message) {
        case e_AbortScanJob:
            // The abort's code becomes the job's result; a device status of 3, for example, ends
            // the job with 19.
            result = HandleAbort(pkt);
            end = true;
            break;
        case e_StartJob:
            r = HandleStartJob(pkt, cap);
            if (r != ERROR_None) {
                result = r;
                end = true;
            }
            break;
        case e_StartPage:
            HandleStartPage();
            break;
        case e_EndJob:
            scani_debug_msg("e_EndJob\n");
            NoteDeviceJobEnd();
            end = true;
            break;
        case e_EndPage:
            HandleEndPage();
            break;
        default:
            r = HandleUnknown(pkt, cap);
            if (r != ERROR_None) {
                result = r;
                end = true;
            }
            break;
        }
    }
    return result;
}

// Takes in one image-data message. The payload is read off the stream even when it is not wanted,
// because the next message starts right behind it. ChunkDone is called on success only.
int CTScanner::cmdReadImageData(SCAN_HEADER& header)
{
    uint32_t payload = 0;
    SCAN_DATA_HEADER dh;
    int ret = ReadImageDataHeader(header, dh, &payload);
    if (ret != ERROR_None)
        return ret;

    if (DroppingPage()) {
        ret = DropImageData(payload);
        if (ret != ERROR_None)
            return ret;
        ChunkDone();
        return ERROR_None;
    }
    ScanChunkRecord rec = MakeChunkRecord(dh, payload);

    TagPageInfo info;
    memset(&info, 0, sizeof(info));
    // For JPEG data only the type is filled in and the sizes stay 0; for other data they come from
    // the data header.
    if (dh.DataType == SCAN_DATA_TYPE_JPEG) {
        m_DataPoolFormMFP.SetDataType(1);
        info.DataType = 1;
    } else {
        m_DataPoolFormMFP.SetDataType(0);
        const uint32_t t = dh.DataType;
        const bool colour = t == 0 || t == 1 || t == 10 || t == 11 || t == 12 || t == 14;
        info.Width = dh.PixelsPerRowPadded;
        info.Lines = dh.LineCount;
        info.BitsPerPixel = colour ? 24 : 8;
        info.ColorMode = colour ? 4 : 2;
        // 64 padded pixels at 24 bits give 192 bytes. The product is formed in 64 bits, since 24
        // times a large width can pass 32 bits.
        info.BytesPerLine = static_cast<uint32_t>(static_cast<uint64_t>(info.BitsPerPixel) * info.Width / 8);
        info.DataType = 0;
        info.Resolution = static_cast<uint16_t>(m_nResolution);
    }
    m_DataPoolFormMFP.SetImageInfo(info);

    // An empty payload takes the else branch too, so it puts no chunk into the pool here.
    if (payload > 0 && g_bTolva.load()) {
        ret = ReceivePayload(payload, kMinReadBuffer);
        if (ret != ERROR_None)
            return ret;
        // The data path makes pages from JPEG data only and drops raw
        // chunks: their payload is not stored, the record alone keeps the
        // page's sequence.
        const bool keepPayload = dh.DataType == SCAN_DATA_TYPE_JPEG;
        // The record must say 0 bytes to match the null data pointer given to PutChunk.
        if (!keepPayload)
            rec.PayloadBytes = 0;
        PutChunk(rec, keepPayload ? m_pReadImageBuffer.get() : nullptr, payload);
    } else {
        scani_debug_msg("ReadImageData: No Tolva, ...Do nothing\n");
        ret = DropImageData(payload);
        if (ret != ERROR_None)
            return ret;
    }
    ChunkDone();
    return ERROR_None;
}
