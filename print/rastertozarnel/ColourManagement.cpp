/*
 * Turns a grey page into a bit page through the colour-management library. ColourManagePage builds
 * three records on its stack, the destination one from the source one, and passes them to the
 * library through function pointers that must both be set. The page size comes from the page
 * parameters, the toner and density settings from the option table, and the resolution from the
 * global is1200dpi. The library writes straight into the caller's buffer, which is then kept,
 * inverted or cleared according to the result.
 */
#include "ColourManagement.h"

#include "RuntimeLibraries.h"

#include <cstdio>
#include <cstring>

// The record only borrows the grey buffer, so that must outlive the library call. The raster
// header is not used: the geometry is the printable area.
void GetCMSinput(CMS_TRANSFER_SRC* src, const cups_page_header2_t*, unsigned char* grey,
                 const GDI_START_PAGE_PARAM* page, const PRINT_FUNC_INFO* table)
{
    // Zeroing first also clears Reserved, which no later line sets.
    memset(src, 0, sizeof *src);
    src->iStructVersion = 0;
    src->cbStructSize = sizeof(CMS_TRANSFER_SRC);
    src->ColorSrcData = grey;
    // Widened to unsigned 32-bit first, because two uint16_t values promote to int and a large
    // product could overflow it.
    src->cbSize = static_cast<int32_t>(uint32_t(page->userPrntAreaW) * uint32_t(page->userPrntAreaH));
    src->InputDataX = 0;
    src->InputDataY = 0;
    src->InputDataWidth = page->userPrntAreaW;
    src->InputDataHeight = page->userPrntAreaH;
    src->InputDataLineByte = page->userPrntAreaW;
    // Only the exact value 1 sets the flag; other values give 0.
    src->Scan_flag = table[DocumentCategory].value == 1 ? 1 : 0;
    fprintf(stderr, "cms input\n");
    fprintf(stderr, "srcData->cbStructSize  ==%d\n", src->cbStructSize);
    fprintf(stderr, "srcData->cbSize ==%d\n", src->cbSize);
    fprintf(stderr, "srcData->InputDataX ==%d\n", src->InputDataX);
    fprintf(stderr, "srcData->InputDataY ==%d\n", src->InputDataY);
    fprintf(stderr, "srcData->InputDataWidth ==%d\n", src->InputDataWidth);
    fprintf(stderr, "srcData->InputDataHeight ==%d\n", src->InputDataHeight);
    fprintf(stderr, "srcData->InputDataLineByte ==%d\n", static_cast<int>(src->InputDataLineByte));
    fprintf(stderr, "srcData->Scan_flag ==%d\n", src->Scan_flag);
}

void GetCMSSettings(CMS_SETTINGS* settings, const PRINT_FUNC_INFO* table, const cups_page_header2_t*,
                    const GDI_START_PAGE_PARAM* page)
{
    // Also leaves iStructVersion at 0, the version the library is given.
    memset(settings, 0, sizeof *settings);
    settings->cbStructSize = sizeof(CMS_SETTINGS);
    settings->PaperSize = page->paperSize;
    settings->DpiMode = is1200dpi ? 3 : 0;
    settings->BitMode = 0;
    // Only the low byte is kept: 0x101 is passed as 1.
    settings->TonerSaveMode = static_cast<uint8_t>(table[TONERMODE].value & 0xFF);
    settings->TonerDensityLevel = static_cast<uint8_t>(table[DENSITY].value & 0xFF);
    fprintf(stderr, "cms setting\n");
    fprintf(stderr, "settings->cbStructSize==%d\n", settings->cbStructSize);
    fprintf(stderr, "settings->PaperSize==%d\n", settings->PaperSize);
    fprintf(stderr, "settings->DpiMode==%d\n", settings->DpiMode);
    fprintf(stderr, "settings->BitMode==%d\n", settings->BitMode);
    fprintf(stderr, "settings->TonerSaveMode==%x\n", settings->TonerSaveMode);
    fprintf(stderr, "settings->TonerDensityLevel==%x\n", settings->TonerDensityLevel);
}

// Takes its geometry from src, so GetCMSinput has to have filled that record before.
void GetCMSoutput(CMS_TRANSFER_DST* dst, unsigned char* bits, const CMS_TRANSFER_SRC* src, size_t bitBytes)
{
    memset(dst, 0, sizeof *dst);
    dst->cbStructSize = sizeof(CMS_TRANSFER_DST);
    dst->ColorDstData = bits;
    dst->cbSize = static_cast<int32_t>(bitBytes);
    dst->OutputDataX = src->InputDataX;
    dst->OutputDataY = src->InputDataY;
    dst->OutputDataWidth = src->InputDataWidth;
    // The height stays that of the input even at 1200 dpi, where the tests expect half as many
    // lines back and pass a buffer of half the size.
    dst->OutputDataHeight = src->InputDataHeight;
    // One bit per pixel: 4736 pixels give 592 bytes. The division rounds down, so the line is
    // whole only for widths divisible by 8.
    dst->OutputDataLineByte = static_cast<uint16_t>(src->InputDataWidth / 8);
    dst->OutputBitMode = is1200dpi ? 3 : 0;
    fprintf(stderr, "cms output\n");
    fprintf(stderr, "dstData->cbStructSize  ==%d\n", dst->cbStructSize);
    fprintf(stderr, "dstData->cbSize  ==%d\n", dst->cbSize);
    fprintf(stderr, "dstData->OutputDataX  ==%d\n", dst->OutputDataX);
    fprintf(stderr, "dstData->OutputDataY  ==%d\n", dst->OutputDataY);
    fprintf(stderr, "dstData->OutputDataWidth  ==%d\n", dst->OutputDataWidth);
    fprintf(stderr, "dstData->OutputDataHeight  ==%d\n", dst->OutputDataHeight);
    fprintf(stderr, "dstData->OutputDataLineByte  ==%d\n", dst->OutputDataLineByte);
    fprintf(stderr, "dstData->OutputBitMode  ==%d\n", dst->OutputBitMode);
}

bool ColourManagePage(const cups_page_header2_t* header, unsigned char* grey, const GDI_START_PAGE_PARAM* page,
                      const PRINT_FUNC_INFO* table, unsigned char* bits, size_t bitBytes)
{
    // Leaves bits untouched, so the caller still has the zero-filled page it passed in.
    if (gTintomain == nullptr || gGetTintoVersion == nullptr)
        return false;
    fprintf(stderr, "fwImgWPixel ==%d\n", page->userPrntAreaW);
    fprintf(stderr, "fwImgHPixel ==%d\n", page->userPrntAreaH);
    fprintf(stderr, "header.cupsBytesPerLine ==%d\n", header->cupsBytesPerLine);
    CMS_TRANSFER_SRC src;
    CMS_SETTINGS settings;
    CMS_TRANSFER_DST dst;
    GetCMSinput(&src, header, grey, page, table);
    GetCMSSettings(&settings, table, header, page);
    GetCMSoutput(&dst, bits, &src, bitBytes);
    const uint64_t version = gGetTintoVersion();
    fprintf(stderr, "CMS模块版本号 ==%x\n", static_cast<unsigned>(version & 0xFFFFFFFFu));
    fprintf(stderr, "开始调用CMS模块生成数据Tintomain\n");
    const int32_t result = gTintomain(&src, &settings, &dst);
    fprintf(stderr, "生成数据结束\n");
    fprintf(stderr, "CMS error_num ==%d\n", result);
    fprintf(stderr, "CMS_dstData.cbStructSize ==%d\n", dst.cbStructSize);
    fprintf(stderr, "CMS_dstData.cbSize ==%d\n", dst.cbSize);
    fprintf(stderr, "CMS_dstData.OutputDataWidth ==%d\n", dst.OutputDataWidth);
    fprintf(stderr, "CMS_dstData.OutputDataHeight ==%d\n", dst.OutputDataHeight);
    fprintf(stderr, "CMS_dstData.OutputDataLineByte ==%d\n", dst.OutputDataLineByte);
    fprintf(stderr, "CMS_dstData.OutputDataX ==%d\n", dst.OutputDataX);
    fprintf(stderr, "CMS_dstData.OutputDatay ==%d\n", dst.OutputDataY);
    fprintf(stderr, "CMS_dstData.OutputBitMode  ==%d\n", dst.OutputBitMode);
    fprintf(stderr, "\n");
    if (result != 0) {
        // A page the library did not make is screened by the filter instead
        // of going out blank (or black under negative printing).
        fprintf(stderr, "WARNING: Colour management failed (%d); the page is screened instead\n",
                static_cast<int>(result));
        // The library may have written part of the page before failing, and those leftovers must
        // not mix with the screened page.
        memset(bits, 0, bitBytes);
        return false;
    }
    // Reached only after success; flipping each byte swaps black and white, so 0xFF becomes 0x00.
    if (table[NEGATIVEPRINT].value != 0)
        for (size_t i = 0; i < bitBytes; ++i)
            bits[i] = static_cast<unsigned char>(~bits[i]);
    return true;
}
