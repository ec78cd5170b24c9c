// The standard scan message protocol's reads of device bytes: reply
// headers of the requests, message headers, job settings, data headers and
// the payload length checks, through the stream seam (a scripted stream
// whose reads return the input). The first byte gives the number of
// operations, the next bytes pick them, the rest is what the device sends.
#include "CScanProtocol.h"
#include "FakeStream.h"
#include "FuzzSupport.h"
#include "ResultCodes.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Init();
    FuzzedDataProvider in(data, size);
    const size_t opCount = in.ConsumeIntegralInRange<size_t>(1, 16);
    const std::vector<uint8_t> ops = in.ConsumeBytes<uint8_t>(opCount);
    const uint32_t pageBytes = in.ConsumeIntegral<uint32_t>();
    const uint32_t abortStatus = in.ConsumeIntegral<uint32_t>();
    const std::vector<uint8_t> device = in.ConsumeRemainingBytes<uint8_t>();

    CScanProtocol proto;
    FakeStream* stream = new FakeStream;
    proto.SetStream(stream);
    uint64_t now = 0;
    proto.SetClock({[&now](unsigned ms) { now += ms; }, [&now] { return now; }});
    stream->QueueRead(device);
    const uint64_t cap = CScanProtocol::PayloadCap(pageBytes);
    FUZZ_CHECK(cap >= CScanProtocol::kMinPayloadCap);

    for (uint8_t op : ops) {
        switch (op % 9) {
        case 0: {
            SCAN_HEADER h;
            memset(&h, 0, sizeof(h));
            if (proto.ReadScanHeaderPacket(h) != ERROR_None)
                break;
            if (h.Message == e_ScanImageData) {
                uint32_t payload = 0;
                if (CScanProtocol::ImageDataPayload(h, cap, &payload) != ERROR_None)
                    break;
                FUZZ_CHECK(payload <= cap && payload + SCAN_DATA_HEADER_SIZE == h.DataLength);
                SCAN_DATA_HEADER dh;
                if (proto.ReadDataHeader(dh) == ERROR_None)
                    proto.SkipPayload(payload, cap);
            } else if (h.Message == e_StartJob) {
                SCAN_JOB_SETTINGS s;
                if (proto.ReadScanJobSettings(s) == ERROR_None && h.DataLength > SCAN_JOB_SETTINGS_SIZE)
                    proto.SkipPayload(h.DataLength - static_cast<uint32_t>(SCAN_JOB_SETTINGS_SIZE), cap);
            } else if (h.Message == e_AbortScanJob) {
                proto.ApplyAbortStatus(h.Status);
            } else {
                proto.SkipPayload(h.DataLength, cap);
            }
            break;
        }
        case 1:
            proto.cmdLockScanner();
            break;
        case 2: {
            SCAN_JOB_SETTINGS s;
            proto.cmdGetScanSetting(&s);
            break;
        }
        case 3: {
            unsigned status = 0;
            proto.cmdGetADFPaperStatus(&status);
            break;
        }
        case 4:
            proto.cmdSetScanDefaultSetting();
            break;
        case 5:
            proto.SendStartScanJob();
            break;
        case 6:
            proto.cmdUnlockScanner();
            break;
        case 7: {
            uint8_t buffer[64];
            proto.CommandResponseGetParam(e_GetADFPaperStatus, buffer, sizeof(buffer));
            break;
        }
        case 8:
            proto.ApplyAbortStatus(abortStatus);
            break;
        }
    }
    // Whatever the device sent, the recorded error is a result code.
    FUZZ_CHECK(proto.GetLastError() >= 0 && proto.GetLastError() <= 0xFFFF);
    return 0;
}
