/* A scanning front end as it is built against the installed package: one
 * include of the public header, the compiler flags of pkg-config. */
#include <lld.h>

#include <stdio.h>

int main(void)
{
    tagDevice devices[2];
    ScanParameter param;
    UINT32 version = lld_get_lld_version();
    printf("lld version 0x%08x\n", (unsigned)version);
    if (version != LLD_VERSION_WORD)
        return 1;
    if (sizeof devices[0] != 608 || sizeof param != 1108) {
        printf("record sizes %u %u\n", (unsigned)sizeof devices[0], (unsigned)sizeof param);
        return 1;
    }
    return 0;
}
