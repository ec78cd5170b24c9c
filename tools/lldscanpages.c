/* lldscanpages: a small scanning front end that loads libscanlld.so with
 * dlopen, opens a network scanner at an address (platform type 7 unless
 * another is given), scans from the ADF (or the given source: 0 flatbed,
 * 1 ADF, 2 ADF both sides) and writes every page as a PNM file (P6 colour,
 * P5 grey, P4 black and white).
 *
 *   lldscanpages <libscanlld.so> <address> <output dir> [color|gray|bw] [dpi] [width] [height] [platform type]
 *                [source]
 */
#include "lld.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Scans from a network device through entry points looked up in the library at run time, and turns
   the stream of read results into one PNM file per page. The calls go in order: open, set
   parameters, start, then read until the job ends or fails. Reads share one buffer, which holds
   either a page description, which opens the next file, or image data, which is appended to the
   open one. Once the device is open, every way out closes it before the library is unloaded. */
typedef UINT8 (*open_fn)(tagDevice*, DeviceHandle*);
typedef UINT8 (*close_fn)(DeviceHandle);
typedef UINT8 (*param_fn)(DeviceHandle, ScanParameter*);
typedef UINT8 (*start_fn)(DeviceHandle);
typedef UINT8 (*read_fn)(DeviceHandle, UINT8*, UINT32, UINT32*, UINT8*, UINT8*);

/* The page description's fields used here (little-endian, fixed offsets). */
static unsigned le32(const UINT8* p)
{
    /* Each byte is widened to unsigned before the shift, since a byte of 0x80 or more shifted by
       24 would overflow an int. The bytes 52 03 00 00 give 0x352, which is 850. */
    return (unsigned)p[0] | ((unsigned)p[1] << 8) | ((unsigned)p[2] << 16) | ((unsigned)p[3] << 24);
}

int main(int argc, char** argv)
{
    if (argc < 4) {
        fprintf(stderr,
                "usage: %s <libscanlld.so> <address> <output dir> [color|gray|bw] [dpi] [width] [height] "
                "[platform type] [source]\n",
                argv[0]);
        return 2;
    }
    /* Colour is the default, and stays in force for any word other than gray or bw. */
    int mode = 4;
    if (argc > 4) {
        if (strcmp(argv[4], "gray") == 0)
            mode = 2;
        else if (strcmp(argv[4], "bw") == 0)
            mode = 0;
    }
    int dpi = argc > 5 ? atoi(argv[5]) : 100;
    unsigned width = argc > 6 ? (unsigned)atoi(argv[6]) : 850;
    unsigned height = argc > 7 ? (unsigned)atoi(argv[7]) : 1100;
    int platform = argc > 8 ? atoi(argv[8]) : 7;
    int source = argc > 9 ? atoi(argv[9]) : 1;
    /* The range check comes before both values are narrowed to 8 bits for the library. atoi turns
       text that is not a number into 0, which is refused as a platform type but means flatbed as a
       source. */
    if (platform < 1 || platform > 20 || source < 0 || source > 4) {
        fprintf(stderr, "bad platform type or source\n");
        return 2;
    }

    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (lib == NULL) {
        fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
        return 1;
    }
    open_fn open_device = (open_fn)dlsym(lib, "lld_open_device");
    close_fn close_device = (close_fn)dlsym(lib, "lld_close_device");
    param_fn set_param = (param_fn)dlsym(lib, "lld_set_scan_param");
    start_fn start_scan = (start_fn)dlsym(lib, "lld_start_scan");
    read_fn read_scan = (read_fn)dlsym(lib, "lld_read_scan");
    if (!open_device || !close_device || !set_param || !start_scan || !read_scan) {
        fprintf(stderr, "%s is not a scanner library\n", argv[1]);
        dlclose(lib);
        return 1;
    }

    tagDevice dev;
    memset(&dev, 0, sizeof(dev));
    /* Platform type 7 gives the name ZR-MFP07. */
    snprintf(dev.DeviceName, sizeof(dev.DeviceName), "ZR-MFP%02d", platform);
    snprintf(dev.DeviceAddr, sizeof(dev.DeviceAddr), "%s", argv[2]);
    dev.ConnectType = ZRL_CONNECT_NET;
    dev.PlatformType = (UINT8)platform;
    DeviceHandle h = NULL;
    UINT8 r = open_device(&dev, &h);
    if (r != 0) {
        fprintf(stderr, "lld_open_device: %u\n", r);
        dlclose(lib);
        return 1;
    }
    ScanParameter p;
    memset(&p, 0, sizeof(p));
    p.scanSrc = (uint8_t)source;
    p.colorMode = (uint8_t)mode;
    p.resX = p.resY = (uint16_t)dpi;
    p.Width = width;
    p.Height = height;
    p.Threshold = 128;
    /* The scan starts only if the parameters were accepted, and r keeps the code of whichever call
       failed. The device is already open here, so this path has to close it too. */
    if ((r = set_param(h, &p)) != 0 || (r = start_scan(h)) != 0) {
        fprintf(stderr, "scan set-up failed: %u\n", r);
        close_device(h);
        dlclose(lib);
        return 1;
    }

    /* One mebibyte, static to keep it off the stack. */
    static UINT8 buf[1 << 20];
    FILE* out = NULL;
    int pages = 0;
    int status = 0;
    for (;;) {
        UINT32 got = 0;
        UINT8 pageEnd = 0, jobEnd = 0;
        r = read_scan(h, buf, sizeof(buf), &got, &pageEnd, &jobEnd);
        /* 255 brings nothing to write, so the read is simply repeated. */
        if (r == 255)
            continue;
        /* 243 means the buffer holds a page description instead of pixels. The file header takes
           its size and depth from there, not from the values asked for on the command line, so it
           follows what the scanner reports. */
        if (r == 243) {
            unsigned bits = buf[2], w = le32(buf + 0x18), lines = le32(buf + 0x1C);
            char path[4096];
            snprintf(path, sizeof(path), "%s/page-%d.pnm", argv[3], ++pages);
            out = fopen(path, "wb");
            if (out == NULL) {
                perror(path);
                status = 1;
                break;
            }
            /* The depth picks the format: 24 bits P6, 8 bits P5, anything else P4. P4 has no
               maximum-value line, so 255 is written only for the other two; an extra line there
               would be read as pixels. */
            fprintf(out, "%s\n%u %u\n", bits == 24 ? "P6" : bits == 8 ? "P5" : "P4", w, lines);
            if (bits != 1)
                fprintf(out, "255\n");
            printf("page %d: %u x %u pixels, %u bits per pixel, %u dpi%s -> %s\n", pages, w, lines, bits,
                   buf[0x12] | (buf[0x13] << 8), buf[0x26] ? ", back side" : "", path);
            continue;
        }
        if (r != 0) {
            fprintf(stderr, "lld_read_scan: %u\n", r);
            status = 1;
            break;
        }
        /* Data that arrives while no page file is open is dropped. */
        if (out != NULL && got > 0) {
            /* Black and white pages come with 1 for white; PBM has 1 for black. */
            if (mode == 0)
                for (UINT32 i = 0; i < got; ++i)
                    buf[i] = (UINT8)~buf[i];
            /* Written before the end flags are looked at, because the read that ends a page or the
               job can also carry its last bytes. */
            fwrite(buf, 1, got, out);
        }
        if (pageEnd && out != NULL) {
            fclose(out);
            out = NULL;
        }
        if (jobEnd)
            break;
    }
    /* A read error, or a job end without a page end, leaves the current file open; closing it
       flushes what was received. */
    if (out != NULL)
        fclose(out);
    close_device(h);
    dlclose(lib);
    printf("%d page(s) scanned\n", pages);
    return status;
}
