// The engine of the devices of platform type 7: the standard scan message
// protocol with JPEG pages. The scan thread locks the device, sends the job
// settings, starts the job and parses the device's messages into the
// device-side pool; the data-adjust thread collects each page's JPEG data
// in a private temporary file, decodes it (libjpeg, or the external
// JPEG-to-BMP tool when the front end named one), fits it to the size the
// front end asked for, runs the image operations and puts the page into
// the application-side pool.
//
// The engine's parts: CTScanner.cpp (device ability), CTScannerParam.cpp
// (scan parameters), CTScannerJob.cpp (message parser), CTScannerData.cpp
// (data path). What it shares with the other standard engine is in
// CScanEngine and CScanJobFrame.
#pragma once

#include "CJpegPageFile.h"
#include "CScanEngine.h"
#include "ScanChunkRecord.h"
#include "ScanImageBuffer.h"
#include "ScanProtocolTypes.h"

#include <cstdint>

class CTScanner : public CScanEngine {
public:
    CTScanner();
    ~CTScanner() override;

    int SetScanParameter(int resX, int resY, int colorMode, unsigned startX, unsigned startY, unsigned endX,
                         unsigned endY, int, int scanSrc) override;
    int SetScanParameter(tagScanParameter* param) override;
    int GetDeviceAbility(tagScannerAbility* ability) override;

    int cmdStartScan() override;
    int cmdReadImageData(SCAN_HEADER& header) override;

    // Decoders (data-adjust thread): an image of width x height x
    // components bytes, lines top to bottom, held in the engine's decode
    // buffer until the next page; or nullptr.
    unsigned char* JpegToRawData(const char* path, int& width, int& height, int& components);
    // Fits a decoded image of the given geometry (nullptr: none) to the
    // output size, in place when it is large enough, runs the image
    // operations and puts the page. pageNo counts the job's pages from 1.
    void FitData(unsigned char* image, uint64_t length, int inWidth, int inLength, unsigned pageNo);

protected:
    bool OnChunk(const ScanChunkRecord& rec, unsigned char* data, unsigned n, bool pageEnd, unsigned pageNo) override;
    void OnDataAdjEnd() override;

private:
    // The derivation of the job's settings from a parameter block. The
    // block form (blockForm) also keeps the block, the image-processing
    // values and the pool's automatic size; the nine-value form does not.
    int DeriveJob(tagScanParameter& p, bool blockForm);

    // The current page's JPEG data (data-adjust thread).
    CJpegPageFile m_jpegFile;
};
