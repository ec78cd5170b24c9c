#include "OutputStream.h"

#include "PrinterModels.h"
#include "PrntLastError.h"
#include "ReplayCaches.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Steps in which a cancelled job waits for room on the printer stream.
constexpr int kStallStepMs = 250;

bool IsPipeOrSocket(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

enum class Room { Ready, Gone, Failed };

// Waits until the printer stream takes data (or reports an error, which the
// write then finds). While the job runs the wait has no limit, but the
// cancel descriptor ends it; once the job is cancelled, stalledMs counts the
// time without room, and at kStallAfterCancelMs the printer counts as gone.
Room WaitForRoom(int fd, int& stalledMs)
{
    bool canceled = Canceled != 0;
    for (;;) {
        canceled = canceled || Canceled != 0;
        const int cancelFd = gCancelWaitFd.load();
        const bool watchCancel = !canceled && cancelFd >= 0;
        struct pollfd p[2] = {{fd, POLLOUT, 0}, {cancelFd, POLLIN, 0}};
        const int n = poll(p, watchCancel ? 2 : 1, watchCancel ? -1 : kStallStepMs);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Room::Failed;
        }
        if (p[0].revents != 0)
            return Room::Ready;
        if (watchCancel && p[1].revents != 0) {
            canceled = true;
            continue;
        }
        if (n == 0 && canceled) {
            stalledMs += kStallStepMs;
            if (stalledMs >= kStallAfterCancelMs)
                return Room::Gone;
        }
    }
}

void Broken(const char* why)
{
    gOutputBroken = true;
    fprintf(stderr, "ERROR: Unable to write print data: %s\n", why);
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

bool WritePrinterStream(const void* data, size_t count)
{
    if (gOutputBroken)
        return false;
    const int fd = gOutputFd.load();
    const bool pieces = IsPipeOrSocket(fd);
    const unsigned char* p = static_cast<const unsigned char*>(data);
    int stalledMs = 0;
    while (count > 0) {
        switch (WaitForRoom(fd, stalledMs)) {
        case Room::Ready:
            break;
        case Room::Gone:
            Broken("the printer has taken no data since the job was cancelled");
            return false;
        case Room::Failed:
            Broken(strerror(errno));
            return false;
        }
        // Room for PIPE_BUF bytes is what a pipe promises when it polls
        // ready: a piece of that size never blocks.
        const size_t piece = pieces ? std::min(count, static_cast<size_t>(PIPE_BUF)) : count;
        const ssize_t n = write(fd, p, piece);
        if (n > 0) {
            p += n;
            count -= static_cast<size_t>(n);
            stalledMs = 0;
            continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        Broken(n == 0 ? strerror(EIO) : strerror(errno));
        return false;
    }
    return true;
}

namespace {

int Send(const void* data, size_t count, int cacheFlag, bool startsRecord)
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
        ok = WritePrinterStream(data, count) && ok;
    }
    if (cacheFlag == 1) {
        int r = ReplayCaches::Write(data, count, g_page, startsRecord);
        if (r >= 0) {
            applied = true;
            ok = (r == 1) && ok;
        }
    }
    g_ismiddlepage.store(1);
    return applied && ok ? 1 : 0;
}

}  // namespace

int SendDataToFile(const void* data, size_t count, int cacheFlag)
{
    return Send(data, count, cacheFlag, true);
}

int SendRecordPayload(const void* data, size_t count)
{
    return Send(data, count, 1, false);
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
