// What the PostScript filter's unit tests share: the folder of the fixture
// PPDs, reading a whole file and the filter's argument vector.
#pragma once

#include "TempDir.h"

#include <string>
#include <vector>

namespace pstest {

inline const std::string kPpdDir = ZRL_SOURCE_DIR "/tests/pstozarnel/ppd/";

inline std::string ReadFile(const std::string& path)
{
    return TempDir::ReadFile(path);
}

// The filter's arguments (queue job-id user title copies options) as its
// entry takes them; null options leave argv[5] null.
struct Argv {
    std::vector<std::string> words;
    std::vector<char*> pointers;
    Argv(std::string jobId, std::string user, std::string title, const char* options)
        : words{"queue", std::move(jobId), std::move(user), std::move(title), "1", options != nullptr ? options : ""}
    {
        for (std::string& word : words)
            pointers.push_back(&word[0]);
        if (options == nullptr)
            pointers[5] = nullptr;
        pointers.push_back(nullptr);
    }
    char** get() { return pointers.data(); }
};

}  // namespace pstest
