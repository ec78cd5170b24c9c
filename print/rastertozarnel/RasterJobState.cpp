/*
 * Holds the filter's process-wide variables with their start values, and one function that
 * restores them between jobs in a process. The reset releases open caches and loaded libraries
 * before it overwrites the descriptors and handles that refer to them.
 */
#include "RasterJobState.h"

#include "ReplayCaches.h"
#include "RuntimeLibraries.h"

#include <unistd.h>

volatile sig_atomic_t Canceled = 0;
std::atomic<int> gCancelWakeFd{-1};
std::atomic<int> gCancelWaitFd{-1};

char gPPDFile[1024];
int is1200dpi = 0;
int g_dpiBit = 0;
int BlankSuppressflag = 0;

std::atomic<int> gSendDataToDevice{1};
// Starts at 1 so that the keep-alive writes nothing before the page loop has completed a first
// step.
std::atomic<int> g_ismiddlepage{1};
int g_page = 0;
std::atomic<int> gOutputFd{STDOUT_FILENO};
bool gOutputBroken = false;
std::atomic<int> gKeepAliveCms{0};

uint64_t gImageCoverage = 0;
uint64_t gImageChecksum = 0;
char prntLastError[kPrntLastErrorSize];

int gCollateFile = -1;
int gManualDuplexOddFile = -1;
int gManualDuplexEvenFile = -1;
std::vector<int64_t> gCacheSize;
CacheRecords gCollateRecords;
CacheRecords gOddRecords;
CacheRecords gEvenRecords;
bool gCacheFailed = false;
char gCollateName[kCacheNameSize];
char gOddName[kCacheNameSize];
char gEvenName[kCacheNameSize];

CupsFunctions gCupsFn = kLinkedCupsFunctions;
void* m_hCUPS = nullptr;
void* m_hCUPSImage = nullptr;
void* m_hCMS = nullptr;
int IsUseCMSLib = 0;
GetTintoVersionFn gGetTintoVersion = nullptr;
TintomainFn gTintomain = nullptr;

void ResetRasterJobState()
{
    Canceled = 0;
    // The pipe's ends are only forgotten here, not closed; closing them is left to whoever holds
    // them.
    gCancelWakeFd = -1;
    gCancelWaitFd = -1;

    gPPDFile[0] = '\0';
    is1200dpi = 0;
    g_dpiBit = 0;
    BlankSuppressflag = 0;

    gSendDataToDevice.store(1);
    g_ismiddlepage.store(1);
    g_page = 0;
    gOutputFd.store(STDOUT_FILENO);
    gOutputBroken = false;
    gKeepAliveCms.store(0);

    gImageCoverage = 0;
    gImageChecksum = 0;
    prntLastError[0] = '\0';

    // Must come before the descriptors become -1, or the open files could no longer be closed.
    ReplayCaches::CloseAll();
    gCollateFile = gManualDuplexOddFile = gManualDuplexEvenFile = -1;
    gCacheSize.clear();
    gCacheFailed = false;
    gCollateName[0] = gOddName[0] = gEvenName[0] = '\0';

    FreeRuntimeLibraries();
    // Pointers into an unloaded library would dangle, so calls go back to the linked functions and
    // the library entry points become null.
    gCupsFn = kLinkedCupsFunctions;
    m_hCUPS = m_hCUPSImage = m_hCMS = nullptr;
    IsUseCMSLib = 0;
    gGetTintoVersion = nullptr;
    gTintomain = nullptr;
}
