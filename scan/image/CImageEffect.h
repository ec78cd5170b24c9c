// The image operations of the scanner library. All work in place on a
// caller-owned buffer of packed pixels and return a result code
// (ResultCodes.h). One object serves one thread at a time: the lookup tables
// and the gamma cache are working state.
#pragma once

#include "ImageInfo.h"

#include <cstdint>

// Size of the largest strip of input or output handed to the scaler at once.
constexpr unsigned long kScaleStripLimit = 0x6400000;

class CImageEffect {
public:
    CImageEffect();
    virtual ~CImageEffect();

    void SetDevicePlatform(int type) { m_iDevicePlatform = type; }

    // Tone adjustment.
    void resetRGBAccess();
    void CreateGammaTable();
    void CreateGammaTable(uint8_t bits, double gamma);
    int GammaCorretion(unsigned char* buffer, unsigned long length, uint8_t bits, double gamma);
    void Bezier_Curve2(tag_POINT P0, tag_POINT P1, tag_POINT P2, tag_POINT& point);
    void GetBrightTable(unsigned char* table, int value);
    void GetContrastTable(unsigned char* table, int value);
    void GetBrightAndContrastTable(unsigned char* table, int brightness, int contrast);
    void swap_pix(unsigned char* destination, const unsigned char* source);
    void swapRGB(double& a, double& b);
    int DoBrightAndContrast(unsigned char* buffer, unsigned long length, ImageInfo& info, ST_BrightParam bright,
                            ST_ContrastParam contrast);
    int DoBrightAndContrast(unsigned char* buffer, unsigned long length, unsigned int bytesPerLine, uint8_t bits,
                            int brightness, int contrast);
    void GetExposureTable(double direction, unsigned char* table);
    void GetHighConsentTable(unsigned char* table);
    void GetOppositeTable(unsigned char* table);
    int ColorCurse_Ajust(unsigned char* buffer, unsigned long length, ImageInfo& info, Color_Accoss codes);
    int DoSaturation(unsigned char* buffer, unsigned long length, ImageInfo& info, int saturation);
    int Denoise(unsigned char* buffer, unsigned long length, ImageInfo& info, int level);
    int Descreen(unsigned char* buffer, unsigned long length, ImageInfo& info);
    int CorrectFading(unsigned char* buffer, unsigned long length, ImageInfo& info, int level);
    int ImgOpposite(unsigned char* buffer, unsigned long length, uint8_t bits);
    int ColorAdjustAll(int mode, ImageInfo& info, unsigned char* buffer, AdjustParameter params);
    // True when ColorAdjustAll with these values would leave an image of
    // this depth exactly as it is (no conversion, no tone step).
    static bool ColorAdjustKeepsImage(int mode, uint8_t bits, const AdjustParameter& params);

    // Black-and-white conversion.
    int ConvertRGBtoGray(unsigned char* buffer, ImageInfo& info, unsigned long length, unsigned long* outLength);
    int ConvertGraytoBW(unsigned char* buffer, ImageInfo& info, unsigned long length, unsigned long* outLength,
                        uint8_t threshold);
    int ConvertGraytoBWwithHalftone(unsigned char* buffer, ImageInfo& info, unsigned long length,
                                    unsigned long* outLength);
    int ConvertRGBtoBW(unsigned char* buffer, ImageInfo& info, unsigned long length, unsigned long* outLength,
                       int threshold);

    // Rotation and scaling.
    int Rotate90(unsigned long height, unsigned long width, uint8_t bits, unsigned char* buffer);
    int Rotate270(unsigned long height, unsigned long width, uint8_t bits, unsigned char* buffer);
    int Rotate180(unsigned long height, unsigned long width, uint8_t bits, unsigned char* buffer);
    int ScaleFullImage(unsigned char* input, unsigned long inputLength, unsigned char* output,
                       unsigned long* outputCapacity, uint8_t bytesPerPixel, uint32_t inputWidth, uint32_t inputHeight,
                       uint32_t outputWidth, uint32_t outputHeight);
    // The largest strip ScaleFullImage hands to the scaler (bytes of input
    // or output); kScaleStripLimit unless a test sets a smaller one.
    void SetScaleStripLimit(unsigned long bytes) { m_nScaleStripLimit = bytes != 0 ? bytes : 1; }

    // Edge erase, background removal, raw-data converters, paper sizes.
    int ImgEdgeErase(unsigned char* buffer, ImageInfo& info, St_EdgeEraseLen margins, int first, int pageLines);
    int RemoveBackGround(ImageInfo& info, unsigned char* buffer, char autoMode, int color, char range, char mask);
    static int ConvertBGRPackedData(unsigned int bytesPerLine, unsigned int total, unsigned char* buffer);
    static int ConvertXRGBData(unsigned int bytesPerLine, unsigned int total, unsigned char* buffer,
                               unsigned int* newTotal);
    static int ConvertInterlaceData(unsigned int bytesPerLine, unsigned int total, unsigned char* buffer);
    static int ConvertInterlaceMirroredData(unsigned int bytesPerLine, unsigned int total, unsigned char* buffer);
    static int GetPaperSize(int width, int height, int dpi);
    static int GetPaperSize2(int id, int& width, int& height);
    static void ClearMemoryWithFree(void* buffer, unsigned int length);
    static void ClearMemoryWithDelete(unsigned char* buffer, unsigned int length);
    int GetBMPheader(int width, int height, int bits, int dpi, char* buffer, unsigned int bufferSize,
                     unsigned int* headerSize);

    // State; public so that the engines' diagnostics and the tests can read
    // the tables.
    bool m_bIDscan;
    int32_t m_iDevicePlatform;
    unsigned char m_BaseCurve24[256];
    unsigned char m_BaseCurve8[256];
    unsigned char m_GammaTable[256];
    unsigned char m_RAccess[256];
    unsigned char m_GAccess[256];
    unsigned char m_BAccess[256];
    uint8_t m_nGammaBits;
    double m_dGamma;

private:
    int ConvertGrayToBits(unsigned char* buffer, ImageInfo& info, unsigned long length, unsigned long* outLength,
                          bool halftone, uint8_t threshold);

    unsigned long m_nScaleStripLimit = kScaleStripLimit;
};
