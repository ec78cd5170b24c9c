// Files the filter's tests share: the fixture PPDs and reading a whole file.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace pstest {

inline const std::string kPpdDir = ZRL_SOURCE_DIR "/tests/pstozarnel/ppd/";

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

}  // namespace pstest
