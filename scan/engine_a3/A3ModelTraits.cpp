#include "A3ModelTraits.h"

namespace {

// type, paper query with source, reset settings, read settings, clear read
// settings, probe reads settings, cancel from caller, abort reasons, raw
// conversions, second pass upside down, push reports size
const A3ModelTraits kTraits[] = {
    {11, true, true, false, false, false, true, false, false, false, false},
    {13, false, false, true, false, true, false, false, false, false, true},
    {14, false, false, true, true, false, true, true, false, false, false},
    {15, true, true, false, false, false, true, false, true, true, false},
    {17, true, true, false, false, false, true, false, false, false, false},
    {20, false, false, true, true, false, true, false, false, false, false},
};

const A3ModelTraits kNone = {0, false, false, false, false, false, false, false, false, false, false};

}  // namespace

const A3ModelTraits& A3Traits(unsigned char platformType)
{
    for (const auto& t : kTraits)
        if (t.platformType == platformType)
            return t;
    return kNone;
}
