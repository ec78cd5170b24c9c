/* A C front end's view of the library: loads libscanlld.so with dlopen and
 * drives it only through symbols looked up by name. */
#include "lld.h"

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

/* CHECK raises this and main turns it into the exit status. A failed check does not stop the run,
   so one run can report several failures. */
static int failures = 0;

/* The do/while (0) wrapper makes the macro one statement, so it can stand under an unbraced if, as
   in the unload loop below. */
#define CHECK(cond)                                                                                                    \
    do {                                                                                                               \
        if (!(cond)) {                                                                                                 \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);                                   \
            ++failures;                                                                                                \
        }                                                                                                              \
    } while (0)

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s libscanlld.so\n", argv[0]);
        return 2;
    }
    /* RTLD_NOW resolves the library's undefined functions here, so a missing one fails the load,
       not a later call. RTLD_LOCAL keeps its symbols out of the global scope. */
    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (lib == NULL) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 1;
    }
    /* dlsym returns a bare address, so nothing checks these casts: each has to match the library's
       real signature. */
    UINT32 (*get_version)(void) = (UINT32(*)(void))dlsym(lib, "lld_get_lld_version");
    int (*get_list)(tagDevice*, UINT8) = (int (*)(tagDevice*, UINT8))dlsym(lib, "lld_get_devices_list");
    int (*find)(UINT8, UINT8) = (int (*)(UINT8, UINT8))dlsym(lib, "lld_find_devices");
    int (*set_path)(const char*) = (int (*)(const char*))dlsym(lib, "lld_set_lld_path");
    /* The mangled C++ name: _Z, the name's length 16, the name itself, then v for an empty
       parameter list. The plain name must therefore not resolve below. */
    char* (*get_path)(void) = (char* (*)(void))dlsym(lib, "_Z16lld_get_lld_pathv");
    UINT8 (*open_dev)(tagDevice*, DeviceHandle*) = (UINT8(*)(tagDevice*, DeviceHandle*))dlsym(lib, "lld_open_device");
    /* For a data symbol dlsym gives the variable's own address, hence char* for the first byte of
       the path buffer. */
    char* path_var = (char*)dlsym(lib, "g_lld_path");
    CHECK(get_version && get_list && find && set_path && get_path && open_dev && path_var);
    CHECK(dlsym(lib, "lld_get_lld_path") == NULL); /* C++ linkage only */
    CHECK(dlsym(lib, "scani_debug_msg") == NULL);  /* internals stay hidden */
    /* The pointers are called from here on, so a null one must end the test first. */
    if (failures)
        return 1;

    CHECK(get_version() == 0x01000054u);
    CHECK(get_list(NULL, 5) == -20);

    /* 300 characters plus the terminator. Setting the path succeeds, but only 255 characters are
       kept. */
    char longpath[301];
    memset(longpath, 'q', 300);
    longpath[300] = '\0';
    CHECK(set_path(longpath) == 0);
    CHECK(strlen(get_path()) == 255);
    /* The getter hands out the exported buffer itself, not a copy. */
    CHECK(get_path() == path_var);

    static const int types[] = {0, 2, 3, 8, 18, 21, 255};
    for (size_t i = 0; i < sizeof(types) / sizeof(types[0]); ++i) {
        tagDevice dev;
        memset(&dev, 0, sizeof(dev));
        dev.PlatformType = (uint8_t)types[i];
        /* A marker value: a refused open returns 14 and must leave the caller's handle as it was. */
        DeviceHandle h = (DeviceHandle)0x55;
        CHECK(open_dev(&dev, &h) == 14);
        CHECK(h == (DeviceHandle)0x55);
    }

    /* A search with no bits set finds nothing and copies nothing. */
    CHECK(find(255, 0) == 0);
    tagDevice list[2];
    CHECK(get_list(list, 2) == 0);

    /* The stand-alone image call: a grey image made black and white. */
    typedef UINT8 (*ImgProcFn)(ImgProcessParam*, UINT8*, UINT32*, UINT8*, UINT32);
    ImgProcFn imgproc = (ImgProcFn)dlsym(lib, "lld_imgdata_process");
    CHECK(imgproc != NULL);
    if (imgproc != NULL) {
        ImgProcessParam param;
        /* One byte per grey pixel, 16 pixels by 2 lines. The result packs 8 pixels into a byte, so
           a line takes 2 bytes and the image 4. */
        UINT8 in[16 * 2], out[16 * 2];
        UINT32 outLength = 0;
        memset(&param, 0, sizeof(param));
        for (int i = 0; i < 32; ++i)
            in[i] = (UINT8)(i % 16 < 8 ? 0 : 255);
        param.Flags = IMGPROC_MODE_CONVERT;
        param.InMode = 2;
        param.OutMode = 0;
        param.InWidth = 16;
        param.InHeight = 2;
        param.Threshold = 128;
        param.Dpi = 300;
        CHECK(imgproc(&param, out, &outLength, in, sizeof(in)) == 0);
        CHECK(outLength == 4 && param.OutLineBytes == 2 && param.OutHeight == 2);
        /* Each line is 8 pixels of 0 and 8 of 255. Against the threshold of 128 they become 0 bits
           and 1 bits, giving 00 FF per line. */
        CHECK(out[0] == 0x00 && out[1] == 0xFF && out[2] == 0x00 && out[3] == 0xFF);
        CHECK(param.OutMark1 == 1 && param.OutMark2 == 1);
        CHECK(imgproc(&param, out, NULL, in, sizeof(in)) == 20);
    }

    /* Dropped before the loop: with this handle still open, the rounds below would only count
       references and never unload the library. */
    dlclose(lib);

    /* A USB search leaves libusb running threads; unloading the library
     * must stop them first. Each round loads, searches and unloads. */
    for (int round = 0; round < 20; ++round) {
        void* again = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
        CHECK(again != NULL);
        if (again == NULL)
            break;
        /* Looked up anew each round, since an address from an earlier load is no longer valid. */
        int (*find_again)(UINT8, UINT8) = (int (*)(UINT8, UINT8))dlsym(again, "lld_find_devices");
        CHECK(find_again != NULL);
        if (find_again != NULL)
            CHECK(find_again(255, 1) >= 0);
        dlclose(again);
    }
    if (failures == 0)
        printf("lld_dlopen_test: all checks passed\n");
    return failures ? 1 : 0;
}
