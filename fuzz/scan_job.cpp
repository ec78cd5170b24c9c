// A whole scan job of the standard engines against a device that sends the
// input: the reply headers of lock, settings and start, then the job's
// messages (job, sheet and page marks, image data headers and payloads,
// abort, unknown messages), through the real TCP stream to a device on the
// loopback interface. The engine's scan thread stores the chunks in the
// device-side page pool, the data-adjust thread reads the chunk records
// back, decodes the JPEG pages and makes the pages that this thread reads
// as a front end does.
//
// Run it in a private network namespace (tools/fuzz uses tests/isolate):
// the device listens on 127.0.0.1 at the scan port.
//
// Input: byte 0 engine type and scan source, byte 1 colour mode,
// resolution and engine variant, bytes 2-3 width and height, byte 4 the
// read size; the rest is what the device sends. With a normal job end every
// delivered page must have exactly the size its description states.
#include "CScanEngine.h"
#include "FuzzSupport.h"
#include "IScanner.h"
#include "ResultCodes.h"
#include "ScannerFactory.h"
#include "TagPageInfo.h"
#include "tagDevice.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr size_t kSetupBytes = 5;

// The device: a listening socket made once, one connection per input.
class LoopbackDevice {
public:
    explicit LoopbackDevice(uint16_t port)
    {
        m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        sockaddr_in a;
        memset(&a, 0, sizeof(a));
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_listener < 0 || bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
            listen(m_listener, 8) != 0)
            fuzz::Fail("scan_job: cannot listen on 127.0.0.1 at the scan port; run it under tests/isolate");
    }

    // Serves the next connection: sends bytes, ends its side, reads what
    // the host writes until the host closes.
    void Serve(std::vector<uint8_t> bytes)
    {
        m_thread = std::thread([this, bytes = std::move(bytes)] {
            pollfd p{m_listener, POLLIN, 0};
            if (poll(&p, 1, 3000) != 1)
                return;
            int c = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                return;
            size_t done = 0;
            while (done < bytes.size()) {
                ssize_t n = send(c, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                done += static_cast<size_t>(n);
            }
            shutdown(c, SHUT_WR);
            char sink[4096];
            while (recv(c, sink, sizeof(sink), 0) > 0) {
            }
            close(c);
        });
    }
    void Join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    int m_listener = -1;
    std::thread m_thread;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Init();
    static LoopbackDevice device(9200);
    if (size < kSetupBytes)
        return 0;

    // Bit 4 of byte 1 turns the M-family device into one of platform type
    // 10 (raw pages fitted chunk by chunk as they arrive).
    static const unsigned char kPlatforms[] = {7, 9, 7, 10};
    static const unsigned char kColour[] = {4, 2, 0, 8};
    static const unsigned short kRes[] = {100, 150, 200, 300};
    static const int kReadSizes[] = {65536, 128, 1000, 4096};
    const unsigned char platform = kPlatforms[(data[0] & 1) | ((data[1] >> 3) & 2)];
    const unsigned char scanSrc = static_cast<unsigned char>((data[0] >> 1) % 5);

    IScanner* scanner = ScannerFactory::Create(platform);
    if (scanner == nullptr)
        return 0;
    if (CScanEngine* engine = dynamic_cast<CScanEngine*>(scanner)) {
        ScanTiming t;
        t.pollMs = 1;
        t.cancelWaitSteps = 5;
        t.jobTimeoutSeconds = 2;
        t.dataAdjDeadlineMs = 3000;
        t.adfDeadlineMs = 3000;
        engine->SetTiming(t);
    }

    tagDevice dev;
    memset(&dev, 0, sizeof(dev));
    strcpy(dev.DeviceName, "Fuzz Scanner");
    strcpy(dev.DeviceAddr, "127.0.0.1");
    dev.ConnectType = 2;
    dev.PlatformType = platform;

    device.Serve(std::vector<uint8_t>(data + kSetupBytes, data + size));
    if (scanner->Open(&dev) == ERROR_None) {
        tagScanParameter p;
        memset(&p, 0, sizeof(p));
        p.scanSrc = scanSrc;
        p.colorMode = kColour[data[1] & 3];
        p.resX = p.resY = kRes[(data[1] >> 2) & 3];
        p.Width = 8u + data[2] % 120u;
        p.Height = 8u + data[3] % 120u;
        p.Threshold = 128;
        const int readSize = kReadSizes[data[4] & 3];
        if (scanner->SetScanParameter(&p) == ERROR_None && scanner->StartScan() == ERROR_None) {
            std::unique_ptr<unsigned char[]> buffer(new unsigned char[readSize]);
            // Each delivered page: the size its description states, and the
            // image bytes that came for it.
            struct Page {
                uint64_t stated;
                uint64_t received;
            };
            std::vector<Page> pages;
            int final = -1;
            int notReady = 0;
            for (int i = 0; i < 20000 && notReady < 2000; ++i) {
                unsigned got = 0xFFFFFFFFu;
                const int r = scanner->ReadScanData(buffer.get(), readSize, &got);
                FUZZ_CHECK(got <= static_cast<unsigned>(readSize));
                if (r == ERROR_IMAGE_INFO) {
                    FUZZ_CHECK(got == sizeof(TagPageInfo));
                    TagPageInfo info;
                    memcpy(&info, buffer.get(), sizeof(info));
                    pages.push_back(Page{static_cast<uint64_t>(info.BytesPerLine) * info.Lines, 0});
                    continue;
                }
                if (r == ERROR_None || r == ERROR_PageEnd || r == ERROR_JobEnd) {
                    if (got > 0) {
                        FUZZ_CHECK(!pages.empty());
                        pages.back().received += got;
                    }
                }
                if (r == ERROR_DataNotReady) {
                    ++notReady;
                    continue;
                }
                if (r != ERROR_None && r != ERROR_PageEnd) {
                    final = r;
                    break;
                }
            }
            // A job that ended normally delivered every page whole: exactly
            // the bytes its description states, never cut, padded out of
            // nothing or longer.
            if (final == ERROR_JobEnd) {
                for (const Page& page : pages)
                    FUZZ_CHECK(page.received == page.stated);
            }
        }
        scanner->Close();
    }
    device.Join();
    delete scanner;
    return 0;
}
