/*
 * Fills gCupsFn from libraries opened at run time, loads the optional colour-management library
 * and opens PPD files through a descriptor checked beforehand. The three loaders drop the old
 * handle, open the new one, look up symbols and return 1 or 0. Handles and function pointers are
 * globals, so a copy of a pointer taken earlier goes stale when its library is unloaded. Colour
 * management has no linked fallback: both of its functions are set, or neither is and IsUseCMSLib
 * is 0.
 */
#include "RuntimeLibraries.h"

#include "RegularFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <unistd.h>

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

// The function of the loaded library, or the linked one.
template <class Fn>
void Take(void* handle, const char* name, Fn linked, Fn* slot)
{
    void* sym = handle != nullptr ? dlsym(handle, name) : nullptr;
    *slot = sym != nullptr ? reinterpret_cast<Fn>(sym) : linked;
}

// Leaves the handle null, so a second call does nothing and a library is not closed twice.
void Unload(void** handle)
{
    if (*handle != nullptr)
        dlclose(*handle);
    *handle = nullptr;
}

}  // namespace

int InitCUPSIMAGEDLL(const char* path)
{
    Unload(&m_hCUPSImage);
    m_hCUPSImage = path != nullptr ? dlopen(path, RTLD_LAZY) : nullptr;
    Take(m_hCUPSImage, "cupsRasterReadPixels", &::cupsRasterReadPixels, &gCupsFn.cupsRasterReadPixels);
    Take(m_hCUPSImage, "cupsRasterClose", &::cupsRasterClose, &gCupsFn.cupsRasterClose);
    Take(m_hCUPSImage, "cupsRasterReadHeader2", &::cupsRasterReadHeader2, &gCupsFn.cupsRasterReadHeader2);
    Take(m_hCUPSImage, "cupsRasterOpen", &::cupsRasterOpen, &gCupsFn.cupsRasterOpen);
    Take(m_hCUPSImage, "cupsRasterOpenIO", &::cupsRasterOpenIO, &gCupsFn.cupsRasterOpenIO);
    // The result tells only whether the library opened: with one symbol missing it is still 1, and
    // that slot holds the linked function.
    return m_hCUPSImage != nullptr ? 1 : 0;
}

int InitCUPSDLL(const char* path)
{
    Unload(&m_hCUPS);
    m_hCUPS = path != nullptr ? dlopen(path, RTLD_LAZY) : nullptr;
    Take(m_hCUPS, "ppdClose", &::ppdClose, &gCupsFn.ppdClose);
    Take(m_hCUPS, "ppdOpenFile", &::ppdOpenFile, &gCupsFn.ppdOpenFile);
    Take(m_hCUPS, "ppdLocalizeIPPReason", &::ppdLocalizeIPPReason, &gCupsFn.ppdLocalizeIPPReason);
    Take(m_hCUPS, "cupsGetOption", &::cupsGetOption, &gCupsFn.cupsGetOption);
    Take(m_hCUPS, "cupsParseOptions", &::cupsParseOptions, &gCupsFn.cupsParseOptions);
    Take(m_hCUPS, "cupsSideChannelDoRequest", &::cupsSideChannelDoRequest, &gCupsFn.cupsSideChannelDoRequest);
    Take(m_hCUPS, "cupsTempFd", &::cupsTempFd, &gCupsFn.cupsTempFd);
    Take(m_hCUPS, "ppdFindOption", &::ppdFindOption, &gCupsFn.ppdFindOption);
    return m_hCUPS != nullptr ? 1 : 0;
}

int InitCMSDLL(const char* path)
{
    Unload(&m_hCMS);
    // Cleared before the load, so that each failure return below leaves no pointer into the
    // library just unloaded.
    IsUseCMSLib = 0;
    gGetTintoVersion = nullptr;
    gTintomain = nullptr;
    fprintf(stderr, "加载CMS 64位库\n");
    m_hCMS = path != nullptr ? dlopen(path, RTLD_LAZY) : nullptr;
    if (m_hCMS == nullptr) {
        // dlerror() may return null, for instance when path was null and no load was tried; null
        // must not reach %s.
        const char* why = dlerror();
        fprintf(stderr, "加载CMS库失败%s\n", why != nullptr ? why : "");
        return 0;
    }
    gGetTintoVersion = reinterpret_cast<GetTintoVersionFn>(dlsym(m_hCMS, "GetTintoVersion"));
    gTintomain = reinterpret_cast<TintomainFn>(dlsym(m_hCMS, "Tintomain"));
    if (gGetTintoVersion == nullptr || gTintomain == nullptr) {
        // A library without both functions counts as not installed.
        fprintf(stderr, "加载CMS库失败%s\n", "Tintomain/GetTintoVersion missing");
        gGetTintoVersion = nullptr;
        gTintomain = nullptr;
        Unload(&m_hCMS);
        return 0;
    }
    IsUseCMSLib = 1;
    fprintf(stderr, "加载CMS库成功\n");
    return 1;
}

void FreeRuntimeLibraries()
{
    Unload(&m_hCUPS);
    Unload(&m_hCMS);
    IsUseCMSLib = 0;
    gGetTintoVersion = nullptr;
    gTintomain = nullptr;
    Unload(&m_hCUPSImage);
    // The linked functions stay usable.
    InitCUPSIMAGEDLL(nullptr);
    // With a null path nothing is opened, and the call only rewrites its slots of gCupsFn, which
    // could still point into the library unloaded above.
    InitCUPSDLL(nullptr);
}

int isIntelCPU()
{
    return 1;
}

ppd_file_t* OpenPpdFile(const char* path, PpdOpenFailure* failure)
{
    RegularFile::Status status;
    const int fd = RegularFile::OpenForReading(path, status);
    if (fd < 0) {
        // errno is set here because a file of the wrong kind is not a failed system call; callers
        // get EINVAL.
        if (status == RegularFile::Status::NotRegular)
            errno = EINVAL;
        if (failure != nullptr)
            failure->reason = status == RegularFile::Status::NotRegular ? "not a regular file" : strerror(errno);
        return nullptr;
    }
    cups_file_t* file = cupsFileOpenFd(fd, "r");
    if (file == nullptr) {
        // Saved first, because close() may change errno before the reason is read.
        const int err = errno;
        close(fd);
        if (failure != nullptr)
            failure->reason = strerror(err);
        errno = err;
        return nullptr;
    }
    ppd_file_t* ppd = ppdOpen2(file);
    // Keeps the errno of the parse, which cupsFileClose could overwrite; it is put back before the
    // return.
    const int err = errno;
    cupsFileClose(file);  // closes fd
    if (ppd == nullptr && failure != nullptr) {
        int line = 0;
        const ppd_status_t parse = ppdLastError(&line);
        failure->parse = true;
        failure->reason = std::string(ppdErrorString(parse)) + " on line " + std::to_string(line);
    }
    errno = err;
    return ppd;
}
