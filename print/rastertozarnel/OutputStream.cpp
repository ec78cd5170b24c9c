#include "OutputStream.h"

#include "FdIo.h"
#include "PrinterModels.h"
#include "PrntLastError.h"
#include "ReplayCaches.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

// Writes to the printer stream; the first failure is reported once.
bool WriteDevice(const void* data, size_t count)
{
    if (gOutputBroken)
        return false;
    if (FdIo::WriteAll(gOutputFd.load(), data, count))
        return true;
    int err = errno;
    gOutputBroken = true;
    fprintf(stderr, "ERROR: Unable to write print data: %s\n", strerror(err));
    return false;
}

}  // namespace

void SetOutputFd(int fd)
{
    gOutputFd.store(fd);
}

int OutputFd()
{
    return gOutputFd.load();
}

void InitOutputStream()
{
    signal(SIGPIPE, SIG_IGN);
}

bool OutputBroken()
{
    return gOutputBroken;
}

void ResetOutputBroken()
{
    gOutputBroken = false;
}

int SendDataToFile(const void* data, size_t count, int cacheFlag)
{
    g_ismiddlepage.store(1);
    // Text the page loop printed with stdio goes out before these bytes.
    fflush(stdout);
    if (data == nullptr) {
        PrntLastErrorSet("SendDataToFile() :: NULL == pData");
        return 0;
    }
    bool applied = false;
    bool ok = true;
    if (gSendDataToDevice.load() == 1) {
        applied = true;
        ok = WriteDevice(data, count) && ok;
    }
    if (cacheFlag == 1) {
        int r = ReplayCaches::Write(data, count, g_page);
        if (r >= 0) {
            applied = true;
            ok = (r == 1) && ok;
        }
    }
    g_ismiddlepage.store(1);
    return applied && ok ? 1 : 0;
}

int Insert00()
{
    if (IsCmsModel()) {
        fprintf(stderr, "色彩管理系列机器不插入00命令\n");
        return 1;
    }
    static const unsigned char sep[2] = {0x00, 0x00};
    if (SendDataToFile(sep, sizeof sep, 1) == 1)
        return 1;
    PrntLastErrorPrepend("Insert00() :: Send 00 00 to file Fail0 ==  \n");
    return 0;
}
