// Memory for the raster filter's large working buffers, on 2 MiB pages where
// the system offers them (transparent huge pages). Every first touch of a
// 4 KiB page costs a page fault, and on virtual machines such a fault is
// dear: a megabyte touched page by page can cost more than screening a whole
// page. A block of huge pages costs one fault per 2 MiB. The block is mapped
// afresh only when it must grow, so pages reuse it.
#pragma once

#include <cstdint>

class HugePageBlock {
public:
    HugePageBlock() = default;
    ~HugePageBlock() { Release(); }
    HugePageBlock(const HugePageBlock&) = delete;
    HugePageBlock& operator=(const HugePageBlock&) = delete;

    static constexpr uint64_t kHugePage = uint64_t(2) << 20;

    // At least size bytes at data(), keeping the block when it is big
    // enough (its contents are then kept too; a new block starts zeroed).
    // False, with no block, when the memory cannot be had.
    bool Reserve(uint64_t size);
    void Release();

    unsigned char* data() const { return data_; }
    uint64_t size() const { return size_; }

private:
    void* map_ = nullptr;  // the mapping (or allocation) to release
    uint64_t mapSize_ = 0;
    unsigned char* data_ = nullptr;
    uint64_t size_ = 0;
};
