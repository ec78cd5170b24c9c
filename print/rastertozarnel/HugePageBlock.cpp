#include "HugePageBlock.h"

#include <cstdlib>
#include <sys/mman.h>

#if defined(__SANITIZE_ADDRESS__)
#define ZRL_HUGE_PAGE_BLOCK_MALLOC 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZRL_HUGE_PAGE_BLOCK_MALLOC 1
#endif
#endif

bool HugePageBlock::Reserve(uint64_t size)
{
    if (data_ != nullptr && size_ >= size)
        return true;
    Release();
    if (size == 0)
        size = 1;
    if (size > UINT64_MAX - 2 * kHugePage)
        return false;
#ifdef ZRL_HUGE_PAGE_BLOCK_MALLOC
    // Under AddressSanitizer the block is an ordinary allocation of the
    // exact size, so that overruns are still found.
    map_ = calloc(1, size);
    if (map_ == nullptr)
        return false;
    data_ = static_cast<unsigned char*>(map_);
    size_ = size;
    return true;
#else
    // Whole huge pages, mapped with room to start the block on a huge-page
    // boundary; the slack is never touched.
    const uint64_t rounded = (size + kHugePage - 1) / kHugePage * kHugePage;
    mapSize_ = rounded + kHugePage;
    void* p = mmap(nullptr, mapSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        mapSize_ = 0;
        return false;
    }
    map_ = p;
    const uintptr_t at = (reinterpret_cast<uintptr_t>(p) + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
    data_ = reinterpret_cast<unsigned char*>(at);
    madvise(data_, rounded, MADV_HUGEPAGE);
    size_ = size;
    return true;
#endif
}

void HugePageBlock::Release()
{
#ifdef ZRL_HUGE_PAGE_BLOCK_MALLOC
    free(map_);
#else
    if (map_ != nullptr)
        munmap(map_, mapSize_);
#endif
    map_ = nullptr;
    mapSize_ = 0;
    data_ = nullptr;
    size_ = 0;
}
