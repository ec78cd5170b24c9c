#include "ScannerFactory.h"

#include "CTScanner.h"
#include "CTScanner_A3.h"
#include "CTScanner_M.h"
#include "IScanner.h"

#include <new>

IScanner* ScannerFactory::Create(unsigned char platformType)
{
    switch (platformType) {
    case 7:                                              // standard engine
        return new (std::nothrow) CTScanner();
    case 1: case 9: case 10: case 12: case 16:           // standard engine, M variant
        return new (std::nothrow) CTScanner_M();
    case 11: case 13: case 14: case 15: case 17: case 20: // A3 engine
        return new (std::nothrow) CTScanner_A3();
    default:
        return nullptr;
    }
}
