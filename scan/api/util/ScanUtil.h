// Small utilities of the scanner library: sleep, monotonic clock,
// case-insensitive search and a free-memory query.
#pragma once

#include <cstddef>
#include <cstdint>

void Sleep(unsigned int ms);
uint64_t GetTickCount();
char* stristr(const char* str, const char* sub);
int getFreeMemory();

// Copies a text into a fixed-size field: at most srcSize bytes of src are
// read, the copy is cut to dstSize - 1 characters and always terminated. A
// NULL src copies as empty.
void CopyTextField(char* dst, size_t dstSize, const char* src, size_t srcSize = SIZE_MAX);
