/* lldscan: a small scanning front end for trying the scanner library.
 * It loads libscanlld.so with dlopen, prints the library version, searches
 * for devices and lists what it finds.
 *
 *   lldscan <libscanlld.so> [usb|net|all]
 */
#include "lld.h"

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

/* Loads the scanner library named on the command line, resolves three entry points by name and
   calls them in a fixed order: version, search, then the copy of the search's results into a local
   array for printing. The exit status is 2 for bad arguments, 1 when loading or searching fails
   and 0 otherwise, even if no device was found. */
#define MAX_DEVICES 64

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s <libscanlld.so> [usb|net|all]\n", argv[0]);
        return 2;
    }
    /* Bit 0 selects USB and bit 1 the network, so 3 searches both. */
    UINT8 mask = 3;
    if (argc > 2) {
        if (strcmp(argv[2], "usb") == 0)
            mask = 1;
        else if (strcmp(argv[2], "net") == 0)
            mask = 2;
        else if (strcmp(argv[2], "all") == 0)
            mask = 3;
        else {
            fprintf(stderr, "unknown search kind: %s\n", argv[2]);
            return 2;
        }
    }

    /* RTLD_NOW makes unresolved symbols fail here, where dlerror can report them, and not at a
       later call. */
    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (lib == NULL) {
        fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
        return 1;
    }
    UINT32 (*get_version)(void) = (UINT32(*)(void))dlsym(lib, "lld_get_lld_version");
    int (*find)(UINT8, UINT8) = (int (*)(UINT8, UINT8))dlsym(lib, "lld_find_devices");
    int (*get_list)(tagDevice*, UINT8) = (int (*)(tagDevice*, UINT8))dlsym(lib, "lld_get_devices_list");
    if (get_version == NULL || find == NULL || get_list == NULL) {
        fprintf(stderr, "%s is not a scanner library\n", argv[1]);
        dlclose(lib);
        return 1;
    }

    UINT32 v = get_version();
    /* The top byte, the next byte and the low 16 bits: 0x01020003 prints as 1.2.3. */
    printf("scanlld version %u.%u.%u (0x%08x)\n", v >> 24, (v >> 16) & 0xFF, v & 0xFFFF, v);

    int found = find(ZRL_PLATFORM_ALL, mask);
    /* A negative result is an error code, shown here as 0 devices and reported just below. */
    printf("search (%s%s): %d device(s) found\n", (mask & 1) ? "usb" : "",
           mask == 3    ? "+net"
           : (mask & 2) ? "net"
                        : "",
           found < 0 ? 0 : found);
    if (found < 0) {
        fprintf(stderr, "search failed: %d\n", found);
        dlclose(lib);
        return 1;
    }
    static tagDevice list[MAX_DEVICES];
    /* At most 64 entries are copied, so n can be smaller than found. */
    int n = get_list(list, MAX_DEVICES);
    for (int i = 0; i < n; ++i) {
        const tagDevice* d = &list[i];
        /* The precisions bound how far each string is read, while the widths only pad the columns. */
        printf("  [%d] %-20.64s %-7s %-30.256s type %-3u vid 0x%04x pid 0x%04x", i, d->DeviceName,
               d->ConnectType == ZRL_CONNECT_USB ? "usb" : "network", d->DeviceAddr, d->PlatformType, d->VID, d->PID);
        if (d->DeviceMac[0] != '\0')
            printf(" mac %.20s", d->DeviceMac);
        if (d->NetName[0] != '\0')
            printf(" name %.65s", d->NetName);
        printf("\n");
    }
    if (n == 0)
        printf("  (no devices)\n");
    dlclose(lib);
    return 0;
}
