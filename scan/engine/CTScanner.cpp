/*
 * Fills a caller's ability block in layers: zeros, model name, shared defaults, then its own
 * values, which must come last to prevail.
 */
#include "CTScanner.h"

#include "CPageWriter.h"
#include "ResultCodes.h"
#include "ScanLog.h"

#include <cstring>

CTScanner::CTScanner() = default;

CTScanner::~CTScanner()
{
    // The data-adjust thread uses m_jpegFile, which is destroyed right after this body.
    JoinThreads();
}

int CTScanner::GetDeviceAbility(tagScannerAbility* a)
{
    scani_debug_msg("CTScanner::GetDeviceAbility\n");
    if (a == nullptr)
        return ERROR_NULL_Point;
    memset(a, 0, sizeof(*a));
    // The family's default model name: eight characters.
    memcpy(a->ModelName, "ZR-MFP07", 8);
    FillAbilityDefaults(a);
    a->SourceMask = 7;
    a->Ability40[0] = 413;
    a->Ability40[1] = 157;
    a->Ability40[2] = 157;
    return ERROR_None;
}
