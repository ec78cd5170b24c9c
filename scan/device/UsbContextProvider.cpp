#include "UsbContextProvider.h"

#include "ScanLog.h"

#include <libusb.h>

#include <mutex>

namespace {

// The contexts and the test bed's override, guarded by g_usbContextMutex.
std::mutex g_usbContextMutex;
libusb_context* g_usbContextOverride = nullptr;
libusb_context* g_searchContext = nullptr;
libusb_context* g_transportContext = nullptr;

libusb_context* Get(libusb_context*& own, const char* who)
{
    std::lock_guard<std::mutex> lock(g_usbContextMutex);
    if (g_usbContextOverride != nullptr)
        return g_usbContextOverride;
    if (own == nullptr) {
        libusb_context* ctx = nullptr;
        if (libusb_init(&ctx) != 0) {
            if (who != nullptr)
                scani_debug_msg("%s: libusb_init failed\n", who);
            return nullptr;
        }
        own = ctx;
    }
    return own;
}

// Ends the contexts this library made when its static objects are
// destroyed: at dlclose by a front end, or at process exit. libusb runs a
// thread per context (the hot-plug monitor) inside its own code, which a
// dlclose of this library unmaps when nothing else holds libusb.
struct ContextsEnd {
    ~ContextsEnd()
    {
        std::lock_guard<std::mutex> lock(g_usbContextMutex);
        for (libusb_context** own : {&g_searchContext, &g_transportContext}) {
            if (*own != nullptr)
                libusb_exit(*own);
            *own = nullptr;
        }
    }
} g_contextsEnd;

}  // namespace

libusb_context* UsbContextProvider::Search()
{
    // The search logs its own failure line.
    return Get(g_searchContext, nullptr);
}

libusb_context* UsbContextProvider::Transport()
{
    return Get(g_transportContext, "CUSBStream");
}

void UsbContextProvider::SetOverride(libusb_context* ctx)
{
    std::lock_guard<std::mutex> lock(g_usbContextMutex);
    g_usbContextOverride = ctx;
}
