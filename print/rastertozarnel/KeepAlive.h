// Keep-alive of the printer connection for the C and Z dialects: every
// interval (10 s in the filter) the SIGALRM handler writes 00 00 to the
// printer stream, but only between page-language steps (g_ismiddlepage 0),
// so its bytes never fall inside a record.
#pragma once

class KeepAlive {
public:
    static constexpr long kIntervalMs = 10000;

    // Installs SendDummyCommand for SIGALRM (SA_RESTART) and starts a
    // real-time interval timer. 1 on success.
    static int Start(long intervalMs = kIntervalMs);
    // Stops the timer and restores the default SIGALRM action.
    static void Stop();
};

// The SIGALRM handler: 00 00 straight to the printer stream while no step is
// being written and the stream has room (it never blocks); for the
// colour-management family only a line on standard error. Uses nothing but
// poll(2) and write(2).
void SendDummyCommand(int sig);
