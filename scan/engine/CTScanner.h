// The engine of the devices of platform type 7: the standard scan message
// protocol with JPEG pages. The scan thread locks the device, sends the job
// settings, starts the job and parses the device's messages into the
// device-side pool; the data-adjust thread collects each page's JPEG data
// in a private temporary file, decodes it (libjpeg, or the external
// JPEG-to-BMP tool when the front end named one), fits it to the size the
// front end asked for, runs the image operations and puts the page into
// the application-side pool.
#pragma once

#include "CScanEngine.h"
#include "ScanChunkRecord.h"
#include "ScanImageBuffer.h"
#include "ScanProtocolTypes.h"

#include "CImageEffect.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class CTScanner : public CScanEngine {
public:
    CTScanner();
    ~CTScanner() override;

    int Open(tagDevice* dev) override;
    int Close() override;
    int LockScanner() override;
    int UnlockScanner() override;
    int SetScanParameter(int resX, int resY, int colorMode, unsigned startX, unsigned startY, unsigned endX,
                         unsigned endY, int, int scanSrc) override;
    int GetScanParameter(unsigned* pixelsPerLine, unsigned* totalLines) override;
    int SetScanParameter(tagScanParameter* param) override;
    using CScanEngine::GetScanParameter;
    int GetDeviceAbility(tagScannerAbility* ability) override;

    int Scan() override;
    virtual int GetCurScanLineNum(unsigned* line, unsigned* type);
    virtual int GetCurTransferSize(int*, int*);
    int DataAdj() override;

    // Device commands specific to this engine.
    int cmdSetScanSetting(SCAN_JOB_SETTINGS* settings);
    int cmdStartScan();
    int cmdReadImageData(SCAN_HEADER& header);
    static const char* GetTempDir();
    static int DevErrToAPPErr(int devErr);
    static void cmdSetResolution1200(bool on);

    // Decoders (data-adjust thread): an image of width x height x
    // components bytes, lines top to bottom, held in the engine's decode
    // buffer until the next page; or nullptr.
    unsigned char* JpegToRawData(const char* path, int& width, int& height, int& components);
    unsigned char* JpegToRawData_jpegtool(const char* path, int& width, int& height, int& components);
    // Fits a decoded image of the given geometry (nullptr: none) to the
    // output size, in place when it is large enough, runs the image
    // operations and puts the page. pageNo counts the job's pages from 1.
    void FitData(unsigned char* image, uint64_t length, int inWidth, int inLength, unsigned pageNo);

    // Read-only views for tests.
    const SCAN_JOB_SETTINGS& GetJobSettings() const { return m_settings; }
    unsigned GetOutWidth() const { return m_outWidth; }
    unsigned GetOutLength() const { return m_outLenght; }
    unsigned GetInLength() const { return m_inLength; }
    uint64_t GetLineBytesOut() const { return m_iLineBytesOut; }

protected:
    int Dev_GetADFStatus() override;

private:
    // Bytes per pixel of the decoded page: 3 for colour jobs, else 1.
    int JobComponents() const;
    // The largest decoded page accepted for this job.
    uint64_t DecodedLimit() const;
    // Runs edge erase, background removal and the colour adjustment chain
    // on an output page; fills info with the result's geometry.
    void ApplyImageEffects(unsigned char* page, uint64_t length, TagPageInfo& info);
    void PutPage(unsigned char* page, uint64_t bytes);
    // Reads a chunk's payload of the device-side pool, waiting for the part
    // not yet written; the result of the last Get (241 at the page's end).
    int ReadPayload(unsigned char* buffer, uint32_t bytes, unsigned* nRead);

    unsigned char m_cPlatformType = 0;
    std::string m_strPageFile;
    std::atomic<int> m_nPageFileNo{0};
    std::atomic<unsigned> m_nLastLineOffset{0};
    std::atomic<unsigned> m_nLastDataType{0};
    bool m_bUSB = true;
    int m_nColorMode = 0;
    unsigned m_inWidth = 0;
    unsigned m_inLength = 0;
    unsigned m_outWidth = 0;
    unsigned m_outLenght = 0;
    uint64_t m_iLineBytesIn = 0;
    uint64_t m_iLineBytesOut = 0;
    int m_nResolution = 0;
    int m_nBitsPerPixel = 0;
    std::unique_ptr<unsigned char[]> m_pReadImageBuffer;
    uint64_t m_nReadImageBufferSize = 0;
    uint64_t m_nRawImageSize = 0;
    // Page buffers of the data-adjust thread, kept across pages.
    ScanImageBuffer m_decodeBuffer;
    ScanImageBuffer m_fitBuffer;
    // The data-adjust thread's page writer while the thread runs.
    class CPageWriter* m_pageWriter = nullptr;
    CImageEffect m_ImageEffect;
    AdjustParameter m_AdjustParam{};
    SCAN_JOB_SETTINGS m_settings{};
    int m_nScanSrc = 0;
};
