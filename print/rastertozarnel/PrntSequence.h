// The page-language writer: the job and page sequence of each dialect
// (1 PLATFORM_C, 2 PLATFORM_Z, 3 PLATFORM_M). Every entry point returns 1 on
// success and 0 on the first failed send, having put its failure line in
// front of prntLastError; any other dialect number sends nothing and gives 0.
#pragma once

#include "GdiParams.h"
#include "RasterJobState.h"

int Prnt_StartDoc(GDI_START_DOC_PARAM* param, int platform);
int Prnt_StartPage(GDI_START_PAGE_PARAM* param, int platform);
int Prnt_SendPage(GDI_SEND_PAGE_PARAM* param, int platform);
int Prnt_EndPage(GDI_END_PAGE_PARAM* param, int platform);
int SendManualDuplexCmd(int platform);
int Prnt_EndDoc(GDI_END_DOC_PARAM* param, int platform);
