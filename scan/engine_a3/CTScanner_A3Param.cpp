#include "CTScanner_A3.h"

#include "ResultCodes.h"
#include "ScanLog.h"

#include <cstring>

// Scan parameters are not part of this engine yet.
int CTScanner_A3::SetScanParameter(int, int, int, unsigned, unsigned, unsigned, unsigned, int, int)
{
    return ERROR_Unsupport;
}
int CTScanner_A3::GetScanParameter(unsigned*, unsigned*) { return ERROR_Unsupport; }
int CTScanner_A3::SetScanParameter(tagScanParameter*) { return ERROR_Unsupport; }
int CTScanner_A3::GetScanParameter(tagScanParameter*) { return ERROR_Unsupport; }
void CTScanner_A3::ComputeWindow(const tagScanParameter&, int) {}
void CTScanner_A3::ComputeMediaType(const tagScanParameter&, int) {}
void CTScanner_A3::SizePools(const tagScanParameter&, int) {}
int CTScanner_A3::AllocateImageBuffer(const tagScanParameter&) { return ERROR_Unsupport; }
