// Bit reversal of a byte: turns a byte whose first pixel is in the lowest
// bit into one whose first pixel is in the highest, as 1-bit lines want it.
#pragma once

struct BitReverse {
    unsigned char v[256];
    BitReverse()
    {
        for (int i = 0; i < 256; ++i) {
            int r = 0;
            for (int b = 0; b < 8; ++b)
                if (i & (1 << b))
                    r |= 0x80 >> b;
            v[i] = static_cast<unsigned char>(r);
        }
    }
    // The one table of the library.
    static const BitReverse& Table()
    {
        static const BitReverse table;
        return table;
    }
};
