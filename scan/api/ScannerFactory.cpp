/*
 * Turns a platform type into a newly allocated engine that belongs to the caller; lld_open_device
 * deletes it again if opening fails.
 */
#include "ScannerFactory.h"

#include "CTScanner.h"
#include "CTScanner_A3.h"
#include "CTScanner_M.h"
#include "IScanner.h"
#include "ScanPlatform.h"

#include <new>

IScanner* ScannerFactory::Create(unsigned char platformType)
{
    switch (EngineForPlatform(platformType)) {
    case ScanEngineKind::Standard:
        return new (std::nothrow) CTScanner();
    case ScanEngineKind::StandardM:
        return new (std::nothrow) CTScanner_M();
    case ScanEngineKind::A3:
        return new (std::nothrow) CTScanner_A3();
    // Callers cannot tell this from a failed allocation.
    case ScanEngineKind::None:
    default:
        return nullptr;
    }
}
