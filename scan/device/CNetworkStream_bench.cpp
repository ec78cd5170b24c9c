// Scan-data path of the TCP stream: CNetworkStream::Read of engine-sized
// blocks against a plain recv loop on the same kind of loopback connection
// (the reference, measured in the same run). Run in a private network
// namespace (tests/isolate).
#include "CNetworkStream.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

// Smaller than the stream's 1 MiB read-ahead, so the benchmark takes the buffered path of Read,
// where one full receive serves four blocks.
constexpr unsigned int kBlock = 256 * 1024;

// A loopback peer that streams bytes until the reader goes away.
class Source {
public:
    // Binds and listens before the thread starts, so a client can connect as soon as the
    // constructor returns. Port 0 lets the system choose a port, which getsockname then reads
    // back.
    explicit Source(int port)
    {
        m_listen = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a;
        memset(&a, 0, sizeof(a));
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        int on = 1;
        // Lets a new Source bind port 9200 while connections of an earlier run are still winding
        // down.
        setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        socklen_t len = sizeof(a);
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        listen(m_listen, 1);
        // Serves a single connection. When the reader closes, send fails and the loop ends;
        // MSG_NOSIGNAL keeps that from ending the process.
        m_thread = std::thread([this] {
            int c = accept(m_listen, nullptr, nullptr);
            std::vector<char> data(kBlock, 'x');
            while (c >= 0 && send(c, data.data(), data.size(), MSG_NOSIGNAL) > 0) {
            }
            if (c >= 0)
                close(c);
        });
    }
    // The reader must have closed its connection by now, or the thread could stay blocked in send
    // and the join would not return.
    ~Source()
    {
        shutdown(m_listen, SHUT_RDWR);  // ends a pending accept
        m_thread.join();
        close(m_listen);
    }
    int Port() const { return m_port; }

private:
    int m_listen = -1;
    int m_port = 0;
    std::thread m_thread;
};

void BM_StreamRead(benchmark::State& state)
{
    Source source(9200);  // the scan port of platform type 7
    tagDevice dev;
    memset(&dev, 0, sizeof(dev));
    strcpy(dev.DeviceAddr, "127.0.0.1");
    dev.PlatformType = 7;
    dev.ConnectType = 2;
    // Declared after source, so it is destroyed first: its connection is closed before the thread
    // is joined on every way out.
    CNetworkStream stream;
    if (stream.Open(&dev) != 0) {
        state.SkipWithError("open failed");
        return;
    }
    std::vector<char> buf(kBlock);
    for (auto _ : state) {
        // The two-argument Read succeeds only with a full block, so each iteration stands for
        // exactly kBlock bytes.
        if (stream.Read(buf.data(), kBlock) != 0) {
            state.SkipWithError("read failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlock);
    stream.Close();
}
BENCHMARK(BM_StreamRead);

void BM_PlainRecv(benchmark::State& state)
{
    Source source(0);
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(source.Port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        state.SkipWithError("connect failed");
        close(fd);
        return;
    }
    std::vector<char> buf(kBlock);
    for (auto _ : state) {
        size_t got = 0;
        // recv may return less than asked, so the loop gathers a full block and both benchmarks
        // count the same amount per iteration.
        while (got < kBlock) {
            ssize_t n = recv(fd, buf.data() + got, kBlock - got, 0);
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlock);
    // A plain descriptor has no destructor, so it must be closed here, before source is destroyed
    // and waits for its thread.
    close(fd);
}
BENCHMARK(BM_PlainRecv);

}  // namespace

BENCHMARK_MAIN();
