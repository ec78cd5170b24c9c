/*
 * Wraps the byte sum at 256, then negates it: {0x01} gives 0xFF.
 */
#include "CalcChecksum.h"

int CalcChecksum(const unsigned char* bytes, int count)
{
    unsigned char sum = 0;
    for (int i = 0; i < count; ++i)
        sum = static_cast<unsigned char>(sum + bytes[i]);
    return static_cast<unsigned char>(0u - sum);
}
