/*
 * Sets the job's globals by hand, with one real descriptor and one really loaded library among
 * them, calls ResetRasterJobState once and compares the globals with literal start values.
 */
#include "RasterJobState.h"

#include "ReplayCaches.h"
#include "RuntimeLibraries.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

bool IsOpen(int fd)
{
    // F_GETFD only reads the descriptor's flags, so the probe changes nothing; it fails with -1
    // once the number is closed.
    return fcntl(fd, F_GETFD) != -1;
}

}  // namespace

// Every variable of the job, changed as a job changes it, is back at its
// start value after the reset; open caches are closed and a loaded library
// is unloaded with the CUPS table back on the linked functions.
TEST(RasterJobState, ResetRestoresTheStartOfTheProcess)
{
    Canceled = 1;
    std::strcpy(gPPDFile, "Zarnel C9264 Series");
    is1200dpi = g_dpiBit = BlankSuppressflag = 1;
    gSendDataToDevice = 0;
    g_ismiddlepage = 0;
    g_page = 7;
    gOutputFd = 99;
    gOutputBroken = true;
    gKeepAliveCms = 1;
    gImageCoverage = gImageChecksum = 5;
    std::strcpy(prntLastError, "failed\n");
    gCollateFile = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // The reset overwrites gCollateFile with -1, so the number is kept here to ask afterwards
    // whether the descriptor itself was closed.
    const int collate = gCollateFile;
    gCacheSize.assign(3, 10);
    std::strcpy(gCollateName, "/tmp/x");
    std::strcpy(gOddName, "/tmp/y");
    std::strcpy(gEvenName, "/tmp/z");
    // A bare library name goes through the loader's search instead of the fixed default path. If
    // loading fails the test ends here, since the unload checks below would then prove nothing.
    ASSERT_EQ(1, InitCUPSDLL("libcups.so.2"));
    EXPECT_NE(nullptr, m_hCUPS);
    IsUseCMSLib = 1;

    ResetRasterJobState();

    EXPECT_EQ(0, Canceled);
    EXPECT_STREQ("", gPPDFile);
    EXPECT_EQ(0, is1200dpi);
    EXPECT_EQ(0, g_dpiBit);
    EXPECT_EQ(0, BlankSuppressflag);
    EXPECT_EQ(1, gSendDataToDevice.load());
    EXPECT_EQ(1, g_ismiddlepage.load());
    EXPECT_EQ(0, g_page);
    EXPECT_EQ(STDOUT_FILENO, gOutputFd.load());
    EXPECT_FALSE(gOutputBroken);
    EXPECT_EQ(0, gKeepAliveCms.load());
    EXPECT_EQ(0u, gImageCoverage);
    EXPECT_EQ(0u, gImageChecksum);
    EXPECT_STREQ("", prntLastError);
    EXPECT_EQ(-1, gCollateFile);
    EXPECT_FALSE(IsOpen(collate));
    EXPECT_EQ(-1, gManualDuplexOddFile);
    EXPECT_EQ(-1, gManualDuplexEvenFile);
    EXPECT_TRUE(gCacheSize.empty());
    EXPECT_STREQ("", gCollateName);
    EXPECT_STREQ("", gOddName);
    EXPECT_STREQ("", gEvenName);
    EXPECT_EQ(nullptr, m_hCUPS);
    EXPECT_EQ(nullptr, m_hCUPSImage);
    EXPECT_EQ(nullptr, m_hCMS);
    EXPECT_EQ(0, IsUseCMSLib);
    EXPECT_EQ(nullptr, gGetTintoVersion);
    EXPECT_EQ(nullptr, gTintomain);
    // One comparison covers the whole table, so a slot still holding a different pointer fails the
    // test.
    EXPECT_EQ(0, std::memcmp(&gCupsFn, &kLinkedCupsFunctions, sizeof gCupsFn));
}
