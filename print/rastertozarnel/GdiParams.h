// Parameter records the page loop fills and hands to the page-language
// writer (in memory only; the wire records are built from them).
#pragma once

#include <cstdint>

struct GDI_START_DOC_PARAM {
    int32_t jobID = 0;
    char jobName[32] = {};  // first 32 bytes of the job title, zero-padded
    int32_t watermarkEnable = 0;
    uint8_t DuplexMode = 0;  // 0x20 or 0
    uint8_t FineMode = 0;
    uint8_t saveMode = 0;  // 0x10 or 0
    int32_t bookletEnable = 0;
    int32_t posterEnable = 0;
    int32_t nupEnable = 0;
    int32_t overlapEnable = 0;
    int32_t tonerSaveEnable = 0;
    uint8_t densityLevel = 0;
};

struct GDI_START_PAGE_PARAM {
    uint16_t paperSize = 0;
    uint16_t mediaType = 0;
    uint16_t resolutionX = 0;
    uint16_t resolutionY = 0;
    uint16_t tray = 0;
    uint16_t colorMode = 0;
    uint16_t feedEdge = 0;
    uint16_t marginUnit = 0;
    uint16_t copies = 0;
    uint16_t marginX = 0;
    uint16_t marginY = 0;
    uint16_t pageNum = 0;
    uint16_t userPhyPgW = 0;
    uint16_t userPhyPgH = 0;
    uint16_t userPrntAreaW = 0;
    uint16_t userPrntAreaH = 0;
    uint32_t iIs2bit = 0;  // 1 for pages of two bits per pixel
    uint8_t densityLevel = 0;
};

struct GDI_SEND_PAGE_PARAM {
    uint8_t colorPlane = 0;
    uint8_t colorDepth = 0;
    uint8_t dataPacking = 0;
    uint8_t compression = 0;
    uint16_t whlImgW = 0;
    uint16_t whlImgH = 0;
    uint16_t rasImgW = 0;
    uint64_t rasImgH = 0;
    int32_t cmpImgBytes = 0;
    unsigned char* sendImgBuf = nullptr;  // the page's bit image
};

struct GDI_END_PAGE_PARAM {
    int32_t page = 0;
    int32_t bMachDup = 0;     // 1 for automatic duplex
    int32_t resolutionE = 0;  // dots per inch
    int32_t paperWidthE = 0;  // paper width in millimetres
    int32_t densityE = 0;
    int32_t dotCnt = 0;  // written back by GetCoverageCmd_C
};

struct GDI_END_DOC_PARAM {
    int32_t page = 0;  // number of pages
    int32_t bMachDup = 0;
};
