/*
 * Looks up a model name, or the PPD's platform text, in fixed lists and answers with a dialect
 * number and a paper table. The position of a name in the first list decides its group, so the
 * list, its count and kGroupEnd have to change together. The colour-management names sit in a list
 * of their own that gives just yes or no. The lookups keep no state; the one global consulted for
 * a model is gPPDFile.
 */
#include "PrinterModels.h"

#include <cstring>
#include <strings.h>

// A name's index is what GetPaperSizeArray turns into a dialect. To add a name, put it inside its
// group, raise kPlatformModelCount and raise each kGroupEnd bound from that group on. A count
// larger than the list would leave null entries at the end, which strcmp must not be given.
const char* const gPlatformModelNames[kPlatformModelCount] = {
    // PLATFORM_C, KQ9073 table
    "Zarnel KQ9073 Series",
    "Zarnel KQ9073DN Series",
    // PLATFORM_C, KQ9073MFP table
    "Zarnel KQ9073MFP Series",
    "Zarnel KQ9073MFP-DN Series",
    // PLATFORM_Z, ZR5200/ZRM7400 table
    "Zarnel ZR5200 Series",
    "Zarnel ZR5200D Series",
    "Zarnel ZR5200DN Series",
    "Zarnel ZR5200DW Series",
    "Zarnel ZRM7400 Series",
    "Zarnel ZRM7400D Series",
    "Zarnel ZRM7400DN Series",
    "Zarnel ZRM7400DW Series",
    "Zarnel L8600 Series",
    "Zarnel L8650 Series",
    "Zarnel L8650DN Series",
    "Zarnel T2710-T2790 Series",
    "Zarnel T2700 Series",
    "Zarnel T2700DN Series",
    "Zarnel R7400 Series",
    "Zarnel R7400DN Series",
    "Zarnel K3920DW Plus Series",
    "Zarnel K3920D Series",
    "Zarnel K3920DN Series",
    // PLATFORM_M, ZR4100/ZRM8300 table
    "Zarnel ZR4100 Series",
    "Zarnel ZR4100DN Series",
    "Zarnel ZR4100DW Series",
    "Zarnel ZR4100W Series",
    "Zarnel ZR4110 Series",
    "Zarnel ZR4110DN Series",
    "Zarnel ZR4110DW Series",
    "Zarnel ZR4110W Series",
    "Zarnel ZR4120 Series",
    "Zarnel ZR4120DN Series",
    "Zarnel ZR4120DW Series",
    "Zarnel ZR4120W Series",
    "Zarnel ZRM8300 Series",
    "Zarnel ZRM8300DN Series",
    "Zarnel ZRM8300DW Series",
    "Zarnel ZRM8300W Series",
    "Zarnel ZRM8310 Series",
    "Zarnel ZRM8310DN Series",
    "Zarnel ZRM8310DW Series",
    "Zarnel ZRM8310W Series",
    "Zarnel ZRM8320 Series",
    "Zarnel ZRM8320DN Series",
    "Zarnel ZRM8320DW Series",
    "Zarnel ZRM8320W Series",
    "Zarnel D9418 Series",
    "Zarnel D9418DN Series",
    "Zarnel D9418DW Series",
    "Zarnel D9418W Series",
    "Zarnel D9418MFP Series",
    "Zarnel D9428 Series",
    "Zarnel D9428DN Series",
};

// None of these names occurs in gPlatformModelNames, so GetPaperSizeArray finds neither dialect
// nor table for them.
const char* const gCmsModelNames[kCmsModelCount] = {
    "Zarnel C9264 Series",      "Zarnel C9264DN Series",    "Zarnel C9264DW Series", "Zarnel C9264MFP Series",
    "Zarnel C9264 Plus Series", "Zarnel C9274 Series",      "Zarnel C9274DN Series", "Zarnel C9274DW Series",
    "Zarnel C9274MFP Series",   "Zarnel C5173 Series",      "Zarnel C5173DN Series", "Zarnel C5173DW Series",
    "Zarnel C5173MFP Series",   "Zarnel C5173 Plus Series", "Zarnel C5183 Series",   "Zarnel C5183DN Series",
    "Zarnel C5183DW Series",    "Zarnel C5183MFP Series",
};

namespace {

// Exclusive end index of each group: 0-1, 2-3, 4-22 and 23-53. "Zarnel ZR5200 Series" at index 4
// fails the tests against 2 and 4, passes the one against 23 and so gets PLATFORM_Z.
constexpr size_t kGroupEnd[] = {2, 4, 23, 54};
// Ties the last bound to the count; the three inner bounds must be kept in step with the list by
// hand.
static_assert(kGroupEnd[3] == kPlatformModelCount, "model groups cover the whole list");

}  // namespace

const PAPER_SIZE_INFO* GetPaperSizeArray(const char* modelName, int* platform)
{
    // Starting from "no match" means that a null or unlisted name still overwrites the caller's
    // *platform.
    int dialect = PLATFORM_NONE;
    const PAPER_SIZE_INFO* table = nullptr;
    if (modelName != nullptr) {
        for (size_t i = 0; i < kPlatformModelCount; ++i) {
            if (strcmp(modelName, gPlatformModelNames[i]) != 0)
                continue;
            if (i < kGroupEnd[0]) {
                dialect = PLATFORM_C;
                table = gPaperSizeArray_KQ9073;
            } else if (i < kGroupEnd[1]) {
                dialect = PLATFORM_C;
                table = gPaperSizeArray_KQ9073MFP;
            } else if (i < kGroupEnd[2]) {
                dialect = PLATFORM_Z;
                table = PaperSizeArray_ZR5200_ZRM7400();
            } else {
                dialect = PLATFORM_M;
                table = gPaperSizeArray_ZR4100_ZRM8300;
            }
            break;
        }
    }
    // A caller that wants just the table may pass null for platform.
    if (platform != nullptr)
        *platform = dialect;
    return table;
}

bool IsCmsModel(const char* modelName)
{
    if (modelName == nullptr)
        return false;
    for (const char* name : gCmsModelNames)
        if (strcmp(modelName, name) == 0)
            return true;
    return false;
}

bool IsCmsModel()
{
    // Reads gPPDFile at each call, so the model has to be set before the writer starts a job.
    return IsCmsModel(gPPDFile);
}

const PAPER_SIZE_INFO* PaperSizeArrayForPlatformText(const char* text, int* platform)
{
    int dialect = PLATFORM_NONE;
    const PAPER_SIZE_INFO* table = nullptr;
    if (text != nullptr) {
        if (strcasecmp(text, "PLATFORM_M") == 0) {
            dialect = PLATFORM_M;
            table = gPaperSizeArray_ZR4100_ZRM8300;
        } else if (strcasecmp(text, "PLATFORM_C") == 0) {
            dialect = PLATFORM_C;
            // The text cannot tell the two PLATFORM_C groups apart; the KQ9073MFP table is reached
            // by model name.
            table = gPaperSizeArray_KQ9073;
        } else if (strcasecmp(text, "PLATFORM_Z") == 0) {
            dialect = PLATFORM_Z;
            table = PaperSizeArray_ZR5200_ZRM7400();
        }
    }
    if (platform != nullptr)
        *platform = dialect;
    return table;
}
