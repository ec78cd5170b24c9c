#include "A3ModelTraits.h"

namespace {

// type, paper query with source, reset settings, read settings, clear read
// settings, probe reads settings, cancel from caller, abort reasons, raw
// conversions, second pass upside down, push reports size,
// narrow area, mixed size refused off the feeder, mixed size on the flatbed,
// width in 32s, colour correction to the device, card-scan mode, media
// types 32-35, large raw flatbed pool, card-scan models, long-flatbed
// models, sources by model list, duplex source,
// feeder minimum width and length, feeder bottom limit,
// device resolution for 75, 100, 150, 200 dpi, flatbed 1200 and 2400 dpi,
// the ability block: source mask, position 23, maximum resolution,
// positions 40, 42, 44, model corrections
const A3ModelTraits kTraits[] = {
    {11,    true, true,  false, false, false, true,  false, false, false, false,     //
     false, true, false, false, false, true,  false, false, false, false, false, 6,  //
     374,   374,  1700,  300,   200,   300,   200,   600,   600,                     //
     0,     1,    600,   152,   152,   152,   false},
    {13,    false, false, true,  false, true, false, false, false, false, true,      //
     false, false, true,  false, true,  true, true,  true,  false, false, false, 4,  //
     354,   550,   3937,  150,   200,   150,  200,   1200,  2400,                    //
     0,     1,     1200,  412,   156,   156,  false},
    {14,   false, false, true, true,  false, true,  true,  false, false, false,     //
     true, false, false, true, false, false, false, false, true,  false, true,  4,  //
     413,  413,   1700,  75,   150,   150,   300,   1200,  1200,                    //
     0,    0,     1200,  405,  149,   -1,    false},
    {15,   true, true,  false, false, false, true,  false, true,  true,  false,     //
     true, true, false, false, false, true,  false, false, false, false, false, 4,  //
     413,  413,  1700,  75,    200,   150,   200,   1200,  1200,                    //
     3,    0,    1200,  413,   157,   0,     true},
    {17,   true, true,  false, false, false, true,  false, false, false, false,     //
     true, true, false, false, false, true,  false, false, false, true,  false, 4,  //
     413,  413,  1700,  75,    100,   150,   200,   1200,  1200,                    //
     7,    0,    1200,  927,   159,   31,    false},
    {20,   false, false, true,  true,  false, true,  false, false, false, false,     //
     true, false, false, false, false, true,  false, false, false, false, false, 6,  //
     413,  413,   1700,  75,    200,   150,   200,   1200,  2400,                    //
     7,    0,     1200,  409,   153,   153,   false},
};

const A3ModelTraits kNone = {0,     false, false, false, false, false, false, false, false, false, false,  //
                             false, false, false, false, false, false, false, false, false, false, false,  //
                             4,     413,   413,   1700,  75,    200,   150,   200,   1200,  1200,          //
                             0,     1,     600,   152,   152,   152,   false};

}  // namespace

const A3ModelTraits& A3Traits(unsigned char platformType)
{
    for (const auto& t : kTraits)
        if (t.platformType == platformType)
            return t;
    return kNone;
}
