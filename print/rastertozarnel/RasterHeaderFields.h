// The enumerated fields of a CUPS raster page header as plain integers. The
// header comes from outside: a field may hold any 32-bit value, and loading
// a value outside its enumeration as the enum type is undefined, so the
// filter reads those fields only through this class and refuses a header
// whose fields lie outside their enumerations.
#pragma once

#include <cups/raster.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

class RasterHeaderFields {
public:
    // The stored bits of an enumerated field.
    template <class Field>
    static uint32_t Raw(const Field& field)
    {
        static_assert(sizeof(Field) == sizeof(uint32_t), "raster header fields are 32 bits");
        uint32_t v;
        memcpy(&v, &field, sizeof v);
        return v;
    }

    // True when every enumerated field the filter reads holds one of its
    // values; otherwise false with the first bad field's name in *name and
    // its value in *value.
    static bool InRange(const cups_page_header2_t& h, const char** name, uint32_t* value);
};
