/*
 * The lookup by model name settles the dialect unless it leaves PLATFORM_NONE, which alone
 * triggers the lookup by PPD text.
 */
#include "DialectChoice.h"

#include "PrinterModels.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

const PAPER_SIZE_INFO* ChooseDialect(ppd_file_t* ppd, const char* modelName, int* platform)
{
    int dialect = PLATFORM_NONE;
    const PAPER_SIZE_INFO* table = GetPaperSizeArray(modelName, &dialect);
    // With no match and no PPD, the model lookup's table is returned together with PLATFORM_NONE.
    if (dialect == PLATFORM_NONE && ppd != nullptr) {
        char text[1024] = "";
        if (ppdLocalizeIPPReason(ppd, "PlatForm", nullptr, text, sizeof text) != nullptr && text[0] != '\0')
            table = PaperSizeArrayForPlatformText(text, &dialect);
    }
    if (platform != nullptr)
        *platform = dialect;
    return table;
}
