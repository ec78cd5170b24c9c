// Checksum byte of a page-language record: the two's complement of the 8-bit
// sum of the bytes before it, so that a whole record sums to 0 modulo 256.
#pragma once

int CalcChecksum(const unsigned char* bytes, int count);
