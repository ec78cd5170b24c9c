// Files the PostScript filter's unit tests share: the folder of the fixture
// PPDs and reading a whole file.
#pragma once

#include "TempDir.h"

#include <string>

namespace pstest {

inline const std::string kPpdDir = ZRL_SOURCE_DIR "/tests/pstozarnel/ppd/";

inline std::string ReadFile(const std::string& path)
{
    return TempDir::ReadFile(path);
}

}  // namespace pstest
