// A whole A3 scan job against a device whose every answer comes from the
// input: the engine's requests (lock, settings, start, paper status,
// cancel, end, unlock) each take the next answer, which is a well-formed
// reply, raw bytes, a data message (data code, 20-byte data header,
// payload) or silence; the image-data request takes 1 to 12 of them at
// once (the pages of a job: page starts, chunks, page ends, the job's end).
// The engine's threads parse the replies and data messages, keep the pages
// in the page pools, decode and fit them, and this thread reads the pages
// as a front end does. Waits run on a fake clock. With a normal job end,
// every page delivered has exactly the size its description states.
//
// Input (FuzzedDataProvider): platform, scan source, colour mode,
// resolution, width, height and the kind of data asked for, then the
// answers.
#include "CTScanner_A3.h"
#include "FakeStream.h"
#include "FuzzSupport.h"
#include "ResultCodes.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Bytes = FakeStream::Bytes;

void Put16(Bytes& b, size_t at, uint32_t v)
{
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void Put32(Bytes& b, size_t at, uint32_t v)
{
    Put16(b, at, v & 0xFFFF);
    Put16(b, at + 2, v >> 16);
}

// A reply or data header as the device writes it: cookie, direction
// (device to host), status or data code, length.
Bytes Header(uint16_t status, uint32_t length)
{
    Bytes b(12, 0);
    b[0] = 0x01;
    b[1] = 0x50;
    b[2] = 0x53;
    b[3] = 0x41;
    Put16(b, 4, 0x0080);
    Put16(b, 6, status);
    Put32(b, 8, length);
    return b;
}

uint16_t MessageOf(const Bytes& request)
{
    return request.size() >= 8 ? static_cast<uint16_t>(request[6] | (request[7] << 8)) : 0xFFFF;
}

class Device {
public:
    explicit Device(FuzzedDataProvider& in) : m_in(in) {}

    void Answer(FakeStream& s, const Bytes& request)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_in.remaining_bytes() == 0)
            return;  // silent from now on
        const uint16_t message = MessageOf(request);
        const int count = message == e_A3_RequestImageData ? m_in.ConsumeIntegralInRange<int>(1, 12) : 1;
        for (int i = 0; i < count && m_in.remaining_bytes() != 0; ++i)
            AnswerOnce(s, message);
    }

private:
    void AnswerOnce(FakeStream& s, uint16_t message)
    {
        switch (m_in.ConsumeIntegralInRange<int>(0, 3)) {
        case 0: {  // well-formed success reply
            uint32_t n = 0;
            if (message == e_A3_GetScanJobSettings)
                n = 128;
            else if (message == e_A3_GetADFPaperStatus)
                n = 4;
            Bytes b = Header(0, n);
            Bytes payload = m_in.ConsumeBytes<uint8_t>(n);
            payload.resize(n, 0);
            b.insert(b.end(), payload.begin(), payload.end());
            s.QueueRead(b);
            break;
        }
        case 1:  // raw bytes
            s.QueueRead(m_in.ConsumeBytes<uint8_t>(m_in.ConsumeIntegralInRange<size_t>(0, 600)));
            break;
        case 2: {  // a data message
            const uint16_t code = m_in.ConsumeIntegral<uint8_t>();
            const uint32_t payload = m_in.ConsumeIntegralInRange<uint32_t>(0, 32767);
            // Without a payload, DataLength may say less than the body
            // (the message is still 32 bytes).
            const uint32_t length = payload == 0 ? m_in.ConsumeIntegralInRange<uint32_t>(0, 20) : 20 + payload;
            Bytes b = Header(code, length);
            Bytes body(20, 0);
            body[0] = m_in.ConsumeIntegral<uint8_t>();                       // DataType
            body[1] = m_in.ConsumeIntegral<uint8_t>();                       // DuplexSide
            body[2] = m_in.ConsumeIntegralInRange<uint8_t>(0, 4);            // bytes per pixel per colour
            Put32(body, 4, m_in.ConsumeIntegralInRange<uint32_t>(0, 1000));  // StartLine
            Put32(body, 8, m_in.ConsumeIntegralInRange<uint32_t>(0, 1000));  // LineCount
            Put32(body, 12, m_in.ConsumeIntegralInRange<uint32_t>(0, 800));  // PixelsPerRow
            Put32(body, 16, m_in.ConsumeIntegralInRange<uint32_t>(0, 800));  // PixelsPerRowPadded
            b.insert(b.end(), body.begin(), body.end());
            Bytes data = m_in.ConsumeBytes<uint8_t>(payload);
            data.resize(payload, 0xFF);
            b.insert(b.end(), data.begin(), data.end());
            s.QueueRead(b);
            break;
        }
        default:  // no answer: the read fails at once
            break;
        }
    }

    FuzzedDataProvider& m_in;
    std::mutex m_mutex;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Init();
    FuzzedDataProvider in(data, size);
    static const unsigned char kPlatforms[] = {11, 13, 14, 15, 17, 20};
    static const unsigned char kColour[] = {2, 4, 0, 8};
    static const unsigned short kRes[] = {100, 150, 200, 300, 600};
    const unsigned char platform = kPlatforms[in.ConsumeIntegralInRange<size_t>(0, 5)];
    tagScanParameter p;
    memset(&p, 0, sizeof(p));
    p.scanSrc = in.ConsumeIntegralInRange<uint8_t>(0, 4);
    p.colorMode = kColour[in.ConsumeIntegralInRange<size_t>(0, 3)];
    p.resX = p.resY = kRes[in.ConsumeIntegralInRange<size_t>(0, 4)];
    p.Width = in.ConsumeIntegralInRange<uint32_t>(8, 700);
    p.Height = in.ConsumeIntegralInRange<uint32_t>(8, 900);
    // 0-2: raw pages (1 asks the device for raw data); 3: the device's JPEG
    // pages passed through.
    p.ScanDataType = in.ConsumeIntegralInRange<uint8_t>(0, 3);
    p.Threshold = 128;

    Device device(in);
    std::atomic<uint64_t> clockMs{1};
    auto engine = std::make_unique<CTScanner_A3>();
    ScanTimingA3 t;
    t.clock.sleep = [&clockMs](unsigned int ms) {
        clockMs += ms;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    };
    t.clock.tickMs = [&clockMs] { return clockMs.load(); };
    t.clock.wallSeconds = [&clockMs] { return static_cast<int64_t>(1700000000 + clockMs.load() / 1000); };
    t.pollMs = 1;
    engine->SetTiming(t);
    engine->SetStreamFactory([&device](bool) -> ITStream* {
        FakeStream* s = new FakeStream();
        s->SetResponder([&device](FakeStream& st, const Bytes& w) { device.Answer(st, w); });
        return s;
    });

    tagDevice dev;
    memset(&dev, 0, sizeof(dev));
    strcpy(dev.DeviceName, "Zarnel A3 Fuzz");
    strcpy(dev.DeviceAddr, "192.0.2.7");
    dev.ConnectType = 2;
    dev.PlatformType = platform;
    if (engine->Open(&dev) == ERROR_None) {
        if (engine->SetScanParameter(&p) == ERROR_None && engine->StartScan() == ERROR_None) {
            std::unique_ptr<unsigned char[]> buffer(new unsigned char[65536]);
            // The page being read: its description and the bytes so far.
            bool inPage = false;
            TagPageInfo info;
            memset(&info, 0, sizeof(info));
            uint64_t pageBytes = 0;
            std::vector<uint64_t> stated, delivered;
            int last = ERROR_DataNotReady;
            for (int i = 0; i < 20000; ++i) {
                unsigned got = 0xFFFFFFFFu;
                last = engine->ReadScanData(buffer.get(), 65536, &got);
                FUZZ_CHECK(got <= 65536u);
                if (last == ERROR_DataNotReady)
                    continue;
                if (last == ERROR_IMAGE_INFO) {
                    FUZZ_CHECK(got >= sizeof(TagPageInfo));
                    FUZZ_CHECK(!inPage);
                    memcpy(&info, buffer.get(), sizeof(info));
                    inPage = true;
                    pageBytes = 0;
                    continue;
                }
                if (last != ERROR_None && last != ERROR_PageEnd)
                    break;
                if (inPage)
                    pageBytes += got;
                if (last == ERROR_PageEnd && inPage) {
                    // A JPEG page passed through has the size of its file.
                    stated.push_back(info.DataType == 1 ? pageBytes
                                                        : static_cast<uint64_t>(info.BytesPerLine) * info.Lines);
                    delivered.push_back(pageBytes);
                    inPage = false;
                }
            }
            if (last == ERROR_JobEnd) {
                // A normal end: every page came whole, of the size its
                // description states.
                FUZZ_CHECK(!inPage);
                FUZZ_CHECK(stated == delivered);
            }
        }
        engine->Close();
    }
    engine.reset();
    return 0;
}
