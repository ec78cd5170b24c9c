/* Parameter block of lld_imgdata_process: the front end describes an image
 * it holds and the operations to run on it. The layout is part of the C
 * interface (little-endian, host order, byte-packed: 87 bytes, the call
 * reads nothing beyond them). C-compatible header. */
#ifndef ZRL_IMGPROCESSPARAM_H
#define ZRL_IMGPROCESSPARAM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define ZRL_IPP_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define ZRL_IPP_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

/* Flags bits. */
#define IMGPROC_KEEP_OUTMARKS 0x1u /* leave OutMark1/OutMark2 alone */
#define IMGPROC_MODE_CONVERT 0x2u  /* convert to OutMode */
#define IMGPROC_GAMMA 0x4u         /* gamma from Gamma10 */
#define IMGPROC_BRIGHTNESS 0x8u    /* brightness from Brightness */
#define IMGPROC_CONTRAST 0x10u     /* contrast from Contrast */
#define IMGPROC_HALFTONE 0x20u     /* with MODE_CONVERT: black and white by halftone */
#define IMGPROC_COLOR_CURVE 0x40u  /* colour curves from ColorCurse */
#define IMGPROC_DESCREEN 0x80u     /* descreen from Descreen */
#define IMGPROC_FADE 0x200u        /* fading correction from Fade */
#define IMGPROC_EDGE_ERASE 0x400u  /* edge erase from EdgeErase */

#pragma pack(push, 1)
typedef struct tagImgProcessParam {
    uint32_t Flags;
    uint32_t InLineBytes;  /* 0: computed from InWidth and the bits per pixel */
    uint32_t OutLineBytes; /* written */
    uint32_t InWidth;
    uint32_t OutWidth; /* written */
    uint32_t InHeight;
    uint32_t OutHeight; /* written */
    int32_t StartLine;  /* first line within a larger page (halftone phase) */
    uint32_t OutMark1;  /* written: 1 unless Flags bit 0x1 */
    uint32_t OutMark2;  /* written: as OutMark1 */
    uint16_t Dpi;
    uint16_t Gamma10; /* gamma x 10; 0 means 10 */
    uint8_t unused44;
    uint8_t InMode;   /* 0 black and white, 2 grey, other: colour */
    uint8_t OutMode;  /* 0, 2, 4 or 8; set to InMode without Flags bit 0x2 */
    uint8_t BGROrder; /* 1: 24-bit pixels stored B, G, R */
    uint8_t Threshold;
    int8_t Contrast[4];    /* All, R, G, B */
    int8_t Brightness[4];  /* All, R, G, B */
    uint8_t ColorCurse[4]; /* colour-curve codes All, R, G, B */
    uint8_t Descreen;
    uint8_t unused62;
    uint8_t Fade;          /* 0..3 */
    uint16_t EdgeErase[4]; /* 1/100 mm: Left, Top, Right, Bottom */
    uint8_t unused72[6];
    uint8_t BgMode; /* 0 off, 2 by colour, 3 by channel mask, other: automatic */
    uint8_t BgColor[3];
    uint8_t BgLevel;
    uint8_t unused83[3];
    int8_t SaturationVal; /* -100..100, 0 off */
} ImgProcessParam;
#pragma pack(pop)

ZRL_IPP_STATIC_ASSERT(sizeof(ImgProcessParam) == 87, "ImgProcessParam is 87 bytes");
ZRL_IPP_STATIC_ASSERT(offsetof(ImgProcessParam, Flags) == 0, "Flags");
ZRL_IPP_STATIC_ASSERT(offsetof(ImgProcessParam, InLineBytes) == 4, "InLineBytes");
ZRL_IPP_STATIC_ASSERT(offsetof(ImgProcessParam, OutLineBytes) == 8, "OutLineBytes");
ZRL_IPP_STATIC_ASSERT(offsetof(ImgProcessParam, InWidth) == 12, "InWidth");
ZRL_IPP_STATIC_ASSERT(offsetof(ImgProcessParam, OutWidth) == 16, "OutWidth");
ZRL_IPP_STATIC_ASSERT(offsetof(ImgProcessParam, InHeight) == 20, "InHeight");
ZRL_IPP_STATIC_ASSERT(offsetof(ImgProcessParam, OutHeight) == 24, "OutHeight");
ZRL_IPP_STATIC_ASSERT(offsetof(ImgProcessParam, StartLine) == 28, "StartLine");
ZRL_IPP_STATIC_ASSERT(offsetof(ImgProcessParam, OutMark1) == 32, "OutMark1");
ZRL_IPP_STATIC_ASSERT(offsetof(ImgProcessParam, OutMark2) == 36, "OutMark2");
ZRL_IPP_STATIC_ASSERT(offsetof(ImgProcessParam, Dpi) == 40, "Dpi");
ZRL_IPP_STATIC_ASSERT(offsetof(ImgProcessParam, Gamma10) == 42, "Gamma10");
ZRL_IPP_STATIC_ASSERT(offsetof(ImgProcessParam, unused44) == 44, "unused44");
ZRL_IPP_STATIC_ASSERT(offsetof(ImgProcessParam, InMode) == 45, "InMode");
ZRL_IPP_STATIC_ASSERT(offsetof(ImgProcessParam, OutMode) == 46, "OutMode");
ZRL_IPP_STATIC_ASSERT(offsetof(ImgProcessParam, BGROrder) == 47, "BGROrder");
ZRL_IPP_STATIC_ASSERT(offsetof(ImgProcessParam, Threshold) == 48, "Threshold");
ZRL_IPP_STATIC_ASSERT(offsetof(ImgProcessParam, Contrast) == 49, "Contrast");
ZRL_IPP_STATIC_ASSERT(offsetof(ImgProcessParam, Brightness) == 53, "Brightness");
ZRL_IPP_STATIC_ASSERT(offsetof(ImgProcessParam, ColorCurse) == 57, "ColorCurse");
ZRL_IPP_STATIC_ASSERT(offsetof(ImgProcessParam, Descreen) == 61, "Descreen");
ZRL_IPP_STATIC_ASSERT(offsetof(ImgProcessParam, unused62) == 62, "unused62");
ZRL_IPP_STATIC_ASSERT(offsetof(ImgProcessParam, Fade) == 63, "Fade");
ZRL_IPP_STATIC_ASSERT(offsetof(ImgProcessParam, EdgeErase) == 64, "EdgeErase");
ZRL_IPP_STATIC_ASSERT(offsetof(ImgProcessParam, unused72) == 72, "unused72");
ZRL_IPP_STATIC_ASSERT(offsetof(ImgProcessParam, BgMode) == 78, "BgMode");
ZRL_IPP_STATIC_ASSERT(offsetof(ImgProcessParam, BgColor) == 79, "BgColor");
ZRL_IPP_STATIC_ASSERT(offsetof(ImgProcessParam, BgLevel) == 82, "BgLevel");
ZRL_IPP_STATIC_ASSERT(offsetof(ImgProcessParam, unused83) == 83, "unused83");
ZRL_IPP_STATIC_ASSERT(offsetof(ImgProcessParam, SaturationVal) == 86, "SaturationVal");

#endif
