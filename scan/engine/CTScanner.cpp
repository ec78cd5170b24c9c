#include "CTScanner.h"

#include "CPageWriter.h"
#include "ResultCodes.h"
#include "ScanLog.h"

#include <cstring>

CTScanner::CTScanner() = default;

CTScanner::~CTScanner()
{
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
    a->SourceMask = 7;
    a->PlatformType = m_cPlatformType;
    a->Ability22 = 1;
    a->Ability26 = 7;
    a->Ability27 = 3;
    a->MaxResolution = 1200;
    a->Ability38 = 600;
    a->Ability40[0] = 413;
    a->Ability40[1] = 157;
    a->Ability40[2] = 157;
    a->Ability46[0] = 10500;
    a->Ability46[1] = 3300;
    a->Ability46[2] = 14800;
    a->Ability46[3] = 3300;
    a->FlatbedWidth = 21590;
    a->FlatbedLength = 29700;
    a->AdfWidth = 21590;
    a->AdfLength = 35560;
    return ERROR_None;
}
