/*
 * Checks a page header's enumerated fields against a table of upper limits, in table order, and
 * stops at the first that exceeds its limit.
 */
#include "RasterHeaderFields.h"

bool RasterHeaderFields::InRange(const cups_page_header2_t& h, const char** name, uint32_t* value)
{
    struct Field {
        const char* name;
        uint32_t value;
        uint32_t last;  // largest value of the enumeration
    } fields[] = {
        {"Duplex", Raw(h.Duplex), CUPS_TRUE},
        {"Tumble", Raw(h.Tumble), CUPS_TRUE},
        {"ManualFeed", Raw(h.ManualFeed), CUPS_TRUE},
        {"Orientation", Raw(h.Orientation), CUPS_ORIENT_270},
        {"cupsColorOrder", Raw(h.cupsColorOrder), CUPS_ORDER_PLANAR},
        {"cupsColorSpace", Raw(h.cupsColorSpace), CUPS_CSPACE_DEVICEF},
    };
    for (const Field& f : fields) {
        // The values are unsigned, so one comparison also catches negatives: a stored -1 reads as
        // 4294967295.
        if (f.value > f.last) {
            *name = f.name;
            *value = f.value;
            return false;
        }
    }
    return true;
}
