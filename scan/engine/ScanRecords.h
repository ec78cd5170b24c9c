/* Records exchanged with the scanning front end through the lld_ interface.
 * Their layout is part of the C interface (little-endian, host order).
 * C-compatible header. */
#ifndef ZRL_SCANRECORDS_H
#define ZRL_SCANRECORDS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
/* C++ has static_assert as a keyword, while C11 spells it _Static_assert. The macro lets the same
   layout checks run in both languages, so a C front end and the C++ engines cannot disagree
   unnoticed. */
#define ZRL_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define ZRL_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

/* Scan settings of lld_set_scan_param / lld_get_scan_param. */
typedef struct tagScanParameter {
    /* These are numbered choices, not bits: ADF is 1 here but 2 in SourceMask of
       tagScannerAbility, so the two cannot be compared directly. */
    uint8_t scanSrc;         /* 0 flatbed, 1 ADF, 2 ADF duplex, 3 manual duplex, 4 automatic */
    /* Two codes stand for colour, so a test for 4 alone would miss 8. */
    uint8_t colorMode;       /* 0 black and white, 2 grey, 4 colour, 8 colour */
    /* An output of the engines, so a value set by the front end does not select the depth;
       colorMode does. */
    uint8_t BitsPerPixelOut; /* written by the engines: 1, 8 or 24 */
    uint8_t ScanDataType;
    uint16_t resX;
    uint16_t resY;
    uint32_t PaperSize;
    /* Four 32-bit members follow from offset 12. The one- and two-byte members before PaperSize
       add up to 8, so no padding is needed to align them. */
    uint32_t startX;
    uint32_t startY;
    uint32_t Width;
    uint32_t Height;
    /* Index 0 applies to all channels and 1 to 3 to R, G and B. The type is int8_t and not char
       because the sign of plain char depends on the platform. */
    int8_t Contrast[4];   /* All, R, G, B */
    int8_t Brightness[4]; /* All, R, G, B */
    uint8_t Threshold;
    /* A value of 22 means 2.2. Treating 0 as 1.0 lets a zero-filled record mean no gamma change,
       and code that divides by this value has to handle 0 first. */
    uint8_t Gamma; /* gamma x 10; 0 means 1.0 */
    /* Named after its byte offset; it fills bytes 38 and 39 so that AutoSize stays at 40. */
    uint8_t unused38[2];
    uint8_t AutoSize;
    uint8_t AutoDeskew;
    uint8_t ColorCorrection;
    uint8_t Halftone;
    uint8_t ColorCurse[4]; /* colour-curve codes All, R, G, B */
    uint8_t Descreen;
    uint8_t Denoise;
    uint8_t Fade;
    uint8_t DetectionBlankPage;
    /* 500 means 5 mm, and the 16-bit range ends at 655.35 mm. The order starts with Left, unlike
       SCAN_DIMENSIONS, which starts with Top. */
    uint16_t EdgeErase[4]; /* Left, Top, Right, Bottom in 1/100 mm */
    uint8_t MixedSize;
    uint8_t NoiseSize;
    uint8_t unused62;
    uint8_t ImageMerge;
    uint8_t SideBySide;
    uint8_t PushScanFlag;
    uint8_t ImageOpposite;
    uint8_t BWAlign32;
    uint8_t RemoveBackGround;
    uint8_t BgColorMask[3];
    uint8_t RemoveBG_Range;
    uint8_t PageFlipMode;
    /* Two bytes wide and at the even offset 74. An odd number of bytes added or removed before it
       would make the compiler insert padding and move everything behind it. */
    int16_t ImageScaleRate;
    uint8_t DocumentOrientation;
    /* A value n from 1 to 3 stands for 360 - 90 x n degrees, so 3 is 90 and not 270. */
    uint8_t ImageRotateVal; /* 1: 270 degrees, 2: 180, 3: 90 */
    uint8_t unused78[4];
    uint8_t ColorFilter;
    int8_t Saturation;
    uint8_t AutoCenter;
    /* Brings the record to 85 + 1023 = 1108 bytes. A new one-byte member can be placed here if the
       array shrinks by one, which leaves all other offsets and the size unchanged. */
    uint8_t unused85[1023];
} tagScanParameter;
typedef tagScanParameter ScanParameter;

/* 1108 is a multiple of 4, the strictest alignment in the record, so there is no padding at the
   end. The offset checks below catch reordered members that this size check would let through. */
ZRL_STATIC_ASSERT(sizeof(tagScanParameter) == 1108, "tagScanParameter is 1108 bytes");
ZRL_STATIC_ASSERT(offsetof(tagScanParameter, colorMode) == 1, "colorMode");
ZRL_STATIC_ASSERT(offsetof(tagScanParameter, BitsPerPixelOut) == 2, "BitsPerPixelOut");
ZRL_STATIC_ASSERT(offsetof(tagScanParameter, ScanDataType) == 3, "ScanDataType");
ZRL_STATIC_ASSERT(offsetof(tagScanParameter, resX) == 4, "resX");
ZRL_STATIC_ASSERT(offsetof(tagScanParameter, resY) == 6, "resY");
ZRL_STATIC_ASSERT(offsetof(tagScanParameter, PaperSize) == 8, "PaperSize");
ZRL_STATIC_ASSERT(offsetof(tagScanParameter, startX) == 12, "startX");
ZRL_STATIC_ASSERT(offsetof(tagScanParameter, startY) == 16, "startY");
ZRL_STATIC_ASSERT(offsetof(tagScanParameter, Width) == 20, "Width");
ZRL_STATIC_ASSERT(offsetof(tagScanParameter, Height) == 24, "Height");
ZRL_STATIC_ASSERT(offsetof(tagScanParameter, Contrast) == 28, "Contrast");
ZRL_STATIC_ASSERT(offsetof(tagScanParameter, Brightness) == 32, "Brightness");
ZRL_STATIC_ASSERT(offsetof(tagScanParameter, Threshold) == 36, "Threshold");
ZRL_STATIC_ASSERT(offsetof(tagScanParameter, Gamma) == 37, "Gamma");
ZRL_STATIC_ASSERT(offsetof(tagScanParameter, AutoSize) == 40, "AutoSize");
ZRL_STATIC_ASSERT(offsetof(tagScanParameter, AutoDeskew) == 41, "AutoDeskew");
ZRL_STATIC_ASSERT(offsetof(tagScanParameter, ColorCorrection) == 42, "ColorCorrection");
ZRL_STATIC_ASSERT(offsetof(tagScanParameter, Halftone) == 43, "Halftone");
ZRL_STATIC_ASSERT(offsetof(tagScanParameter, ColorCurse) == 44, "ColorCurse");
ZRL_STATIC_ASSERT(offsetof(tagScanParameter, Descreen) == 48, "Descreen");
ZRL_STATIC_ASSERT(offsetof(tagScanParameter, Denoise) == 49, "Denoise");
ZRL_STATIC_ASSERT(offsetof(tagScanParameter, Fade) == 50, "Fade");
ZRL_STATIC_ASSERT(offsetof(tagScanParameter, DetectionBlankPage) == 51, "DetectionBlankPage");
ZRL_STATIC_ASSERT(offsetof(tagScanParameter, EdgeErase) == 52, "EdgeErase");
ZRL_STATIC_ASSERT(offsetof(tagScanParameter, MixedSize) == 60, "MixedSize");
ZRL_STATIC_ASSERT(offsetof(tagScanParameter, NoiseSize) == 61, "NoiseSize");
ZRL_STATIC_ASSERT(offsetof(tagScanParameter, ImageMerge) == 63, "ImageMerge");
ZRL_STATIC_ASSERT(offsetof(tagScanParameter, SideBySide) == 64, "SideBySide");
ZRL_STATIC_ASSERT(offsetof(tagScanParameter, PushScanFlag) == 65, "PushScanFlag");
ZRL_STATIC_ASSERT(offsetof(tagScanParameter, ImageOpposite) == 66, "ImageOpposite");
ZRL_STATIC_ASSERT(offsetof(tagScanParameter, BWAlign32) == 67, "BWAlign32");
ZRL_STATIC_ASSERT(offsetof(tagScanParameter, RemoveBackGround) == 68, "RemoveBackGround");
ZRL_STATIC_ASSERT(offsetof(tagScanParameter, BgColorMask) == 69, "BgColorMask");
ZRL_STATIC_ASSERT(offsetof(tagScanParameter, RemoveBG_Range) == 72, "RemoveBG_Range");
ZRL_STATIC_ASSERT(offsetof(tagScanParameter, PageFlipMode) == 73, "PageFlipMode");
ZRL_STATIC_ASSERT(offsetof(tagScanParameter, ImageScaleRate) == 74, "ImageScaleRate");
ZRL_STATIC_ASSERT(offsetof(tagScanParameter, DocumentOrientation) == 76, "DocumentOrientation");
ZRL_STATIC_ASSERT(offsetof(tagScanParameter, ImageRotateVal) == 77, "ImageRotateVal");
ZRL_STATIC_ASSERT(offsetof(tagScanParameter, ColorFilter) == 82, "ColorFilter");
ZRL_STATIC_ASSERT(offsetof(tagScanParameter, Saturation) == 83, "Saturation");
ZRL_STATIC_ASSERT(offsetof(tagScanParameter, AutoCenter) == 84, "AutoCenter");
ZRL_STATIC_ASSERT(offsetof(tagScanParameter, unused85) == 85, "unused tail");

/* Device description of lld_get_device_ability. */
typedef struct tagScannerAbility {
    char ModelName[20];
    /* Bits that add up: 3 is flatbed and ADF, 7 is all three. Test them with a mask. */
    uint8_t SourceMask; /* 1 flatbed, 2 ADF, 4 duplex */
    uint8_t PlatformType;
    uint8_t Ability22;
    uint8_t Ability23[3];
    uint8_t Ability26;
    uint8_t Ability27;
    uint8_t reserved28[8];
    uint16_t MaxResolution;
    uint16_t Ability38;
    uint16_t Ability40[3];
    uint16_t Ability46[4];
    uint8_t reserved54[18];
    /* SCAN_DIMENSIONS uses 1/100 inch instead, so a conversion divides by 25.4: 21590 here is
       215.9 mm, or 850 there. */
    uint32_t FlatbedWidth; /* 1/100 mm */
    uint32_t FlatbedLength;
    uint32_t AdfWidth;
    uint32_t AdfLength;
    /* Fills the record from byte 88 up to its fixed size, 88 + 584 = 672. */
    uint8_t reserved88[584];
} tagScannerAbility;
typedef tagScannerAbility ScannerAbility;

/* A front end allocates this many bytes for the record, so a change of size would make the two
   sides disagree about its end. */
ZRL_STATIC_ASSERT(sizeof(tagScannerAbility) == 672, "tagScannerAbility is 672 bytes");
ZRL_STATIC_ASSERT(offsetof(tagScannerAbility, SourceMask) == 20, "SourceMask");
ZRL_STATIC_ASSERT(offsetof(tagScannerAbility, PlatformType) == 21, "PlatformType");
ZRL_STATIC_ASSERT(offsetof(tagScannerAbility, Ability22) == 22, "Ability22");
ZRL_STATIC_ASSERT(offsetof(tagScannerAbility, Ability23) == 23, "Ability23");
ZRL_STATIC_ASSERT(offsetof(tagScannerAbility, Ability26) == 26, "Ability26");
ZRL_STATIC_ASSERT(offsetof(tagScannerAbility, Ability27) == 27, "Ability27");
ZRL_STATIC_ASSERT(offsetof(tagScannerAbility, MaxResolution) == 36, "MaxResolution");
ZRL_STATIC_ASSERT(offsetof(tagScannerAbility, Ability38) == 38, "Ability38");
ZRL_STATIC_ASSERT(offsetof(tagScannerAbility, Ability40) == 40, "Ability40");
ZRL_STATIC_ASSERT(offsetof(tagScannerAbility, Ability46) == 46, "Ability46");
ZRL_STATIC_ASSERT(offsetof(tagScannerAbility, FlatbedWidth) == 72, "FlatbedWidth");
ZRL_STATIC_ASSERT(offsetof(tagScannerAbility, FlatbedLength) == 76, "FlatbedLength");
ZRL_STATIC_ASSERT(offsetof(tagScannerAbility, AdfWidth) == 80, "AdfWidth");
ZRL_STATIC_ASSERT(offsetof(tagScannerAbility, AdfLength) == 84, "AdfLength");

/* Device clock record: natural layout, fields at 0, 2, 3, 4, 5, 6. */
typedef struct deviceTime {
    /* The members use 7 bytes, but the 2-byte alignment of Year rounds sizeof up to 8. Code that
       copies the whole struct therefore also copies one padding byte. */
    uint16_t Year;
    uint8_t Month;
    uint8_t Day;
    uint8_t Hour;
    uint8_t Minute;
    uint8_t Second;
} deviceTime;

ZRL_STATIC_ASSERT(offsetof(deviceTime, Month) == 2, "Month");
ZRL_STATIC_ASSERT(offsetof(deviceTime, Day) == 3, "Day");
ZRL_STATIC_ASSERT(offsetof(deviceTime, Hour) == 4, "Hour");
ZRL_STATIC_ASSERT(offsetof(deviceTime, Minute) == 5, "Minute");
ZRL_STATIC_ASSERT(offsetof(deviceTime, Second) == 6, "Second");

/* Events passed to the front end's notification callback. */
typedef enum EscanNotification { e_NotifyDuplexWaitStart = 0, e_NotifyDuplexWaitEnd = 1 } EscanNotification;

/* A plain C function pointer carries no state of its own, so user gives the front end a place for
   its context. The signature is part of the C interface and has to stay the same on both sides. */
typedef unsigned int (*pScanCallBackFun)(void* user, EscanNotification event, unsigned int value, void* data);

/* The opaque handle of an open device. */
typedef void* DeviceHandle;

#endif
