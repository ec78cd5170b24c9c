// Dialect and paper table of a page: by the PPD's model name first, else by
// the text the PPD gives for the IPP reason "PlatForm".
#pragma once

#include "PaperTables.h"

#include <cups/ppd.h>

const PAPER_SIZE_INFO* ChooseDialect(ppd_file_t* ppd, const char* modelName, int* platform);
