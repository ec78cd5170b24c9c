#include "KeepAlive.h"

#include "OutputStream.h"
#include "PrinterModels.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

void WriteFully(int fd, const char* p, size_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w > 0) {
            p += w;
            n -= static_cast<size_t>(w);
        } else if (w < 0 && errno == EINTR) {
            continue;
        } else {
            return;
        }
    }
}

}  // namespace

void SendDummyCommand(int)
{
    int savedErrno = errno;
    if (gKeepAliveCms.load() != 0) {
        static const char text[] = "9264_5173机型删除定时器00命令\n";
        WriteFully(STDERR_FILENO, text, sizeof text - 1);
    } else if (g_ismiddlepage.load() == 0) {
        // Only when the printer stream has room: a write that blocked here
        // would restart after every signal, a cancel's included, and hold
        // the filter for as long as the printer takes nothing. A printer
        // that reads nothing has no use for the tick anyway.
        static const char zeros[2] = {0, 0};
        struct pollfd room = {OutputFd(), POLLOUT, 0};
        if (poll(&room, 1, 0) == 1 && (room.revents & POLLOUT) != 0)
            WriteFully(OutputFd(), zeros, sizeof zeros);
    }
    errno = savedErrno;
}

int KeepAlive::Start(long intervalMs)
{
    if (intervalMs <= 0)
        return 0;
    gKeepAliveCms.store(IsCmsModel() ? 1 : 0);
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = SendDummyCommand;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    if (sigaction(SIGALRM, &sa, nullptr) != 0)
        return 0;
    struct itimerval tv;
    tv.it_interval.tv_sec = intervalMs / 1000;
    tv.it_interval.tv_usec = (intervalMs % 1000) * 1000;
    tv.it_value = tv.it_interval;
    return setitimer(ITIMER_REAL, &tv, nullptr) == 0 ? 1 : 0;
}

void KeepAlive::Stop()
{
    struct itimerval tv;
    memset(&tv, 0, sizeof tv);
    setitimer(ITIMER_REAL, &tv, nullptr);
    signal(SIGALRM, SIG_DFL);
}
