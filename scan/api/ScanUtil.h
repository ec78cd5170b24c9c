// Small utilities of the scanner library: sleep, monotonic clock,
// case-insensitive search and a free-memory query.
#pragma once

#include <cstdint>

void Sleep(unsigned int ms);
uint64_t GetTickCount();
char* stristr(const char* str, const char* sub);
int getFreeMemory();
