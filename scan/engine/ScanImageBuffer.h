// A byte buffer kept across pages by the data-adjust thread, so that pages
// of the same size reuse memory that is already mapped.
#pragma once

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
        if (data)
            capacity = bytes;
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
};
