// A byte buffer kept across pages by the data-adjust thread, so that pages
// of the same size reuse memory that is already mapped.
#pragma once

#include <sys/mman.h>

#include <cstdint>
#include <memory>
#include <new>

struct ScanImageBuffer {
    std::unique_ptr<unsigned char[]> data;
    uint64_t capacity = 0;

    // A buffer of at least bytes; nullptr when it cannot be allocated.
    unsigned char* Reserve(uint64_t bytes)
    {
        if (bytes <= capacity && data)
            return data.get();
        data.reset();
        capacity = 0;
        data.reset(new (std::nothrow) unsigned char[bytes > 0 ? bytes : 1]);
        if (data) {
            capacity = bytes;
            AdviseLarge(data.get(), bytes);
        }
        return data.get();
    }
    // Takes over a new[] buffer of bytes.
    void Adopt(unsigned char* buffer, uint64_t bytes)
    {
        data.reset(buffer);
        capacity = buffer != nullptr ? bytes : 0;
    }
    void Release()
    {
        data.reset();
        capacity = 0;
    }

    // A page buffer is filled once per page from start to end: mapping it
    // in large pages saves one page fault per 4 KiB on its first use (a
    // 600-dpi colour page is about a quarter of a gigabyte). Only the part
    // of the buffer that covers whole large pages is advised; the advice
    // is a hint the kernel may ignore.
    static void AdviseLarge(unsigned char* buffer, uint64_t bytes)
    {
#ifdef MADV_HUGEPAGE
        constexpr uintptr_t kLarge = uintptr_t(2) << 20;
        if (buffer == nullptr || bytes < 2 * kLarge)
            return;
        const uintptr_t begin = (reinterpret_cast<uintptr_t>(buffer) + kLarge - 1) & ~(kLarge - 1);
        const uintptr_t end = (reinterpret_cast<uintptr_t>(buffer) + bytes) & ~(kLarge - 1);
        if (end > begin)
            madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
        (void)buffer;
        (void)bytes;
#endif
    }
};
