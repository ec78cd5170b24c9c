// Membership tests of the A3 engine's model groups: a device belongs to a
// group when its name contains one of the group's name fragments (letter
// case ignored) or its USB product id is one of the group's ids.
#pragma once

#include "ScanUtil.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>

template <size_t N>
bool NameInList(const char* name, const char* const (&list)[N])
{
    if (name == nullptr || name[0] == '\0')
        return false;
    for (const char* fragment : list)
        if (stristr(name, fragment) != nullptr)
            return true;
    return false;
}

template <size_t N>
bool PidInList(uint16_t pid, const uint16_t (&list)[N])
{
    return std::find(std::begin(list), std::end(list), pid) != std::end(list);
}
