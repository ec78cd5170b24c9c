// Bookkeeping of one page of a CDataPoolFile: its place in the job, how far
// it has been written and its description. Guarded by the pool's mutex.
#pragma once

#include "TagPageInfo.h"

#include <cstdint>

struct FileInfo {
    int index = 0;                    // the page's position in the job, 0 first
    uint64_t cur_write_position = 0;  // bytes written to the page so far
    uint8_t write_finished = 0;       // the writer has closed the page
    uint8_t bImageInfoSet = 0;        // the page's description is stored
    uint8_t bImageInfoRead = 0;       // the reader has taken the description
    uint64_t nImageSize = 0;          // the page's expected size in bytes
    TagPageInfo info{};
    FileInfo* next = nullptr;
};
