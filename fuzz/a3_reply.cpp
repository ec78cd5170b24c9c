// The A3 scan message protocol's reads of device bytes: reply headers
// (cookie, direction, status, length) of the requests, replies with
// payloads of every size, message headers, data headers with their payload
// check and job settings, through the stream seam (a scripted stream whose
// reads return the input). The first byte gives the number of operations,
// the next bytes pick them, the rest is what the device sends.
#include "CScanProtocolA3.h"
#include "FakeStream.h"
#include "FuzzSupport.h"
#include "ResultCodes.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <vector>

namespace {

const SCAN_MESSAGE_TYPE_A3 kRequests[] = {
    e_A3_LockScanner,       e_A3_UnlockScanner, e_A3_StartScanJob,     e_A3_GetScanJobSettings,
    e_A3_GetADFPaperStatus, e_A3_ResetTimeOut,  e_A3_GetSerialNumber,  e_A3_GetSleepMode,
    e_A3_GetFWVersion,      e_A3_GetPIDVID,     e_A3_GetOemName,       e_A3_GetDeviceInfo,
    e_A3_GetTime,           e_A3_CheckVersion,  e_A3_RequestImageData, e_A3_ResetScanJobSettings,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Init();
    FuzzedDataProvider in(data, size);
    const size_t opCount = in.ConsumeIntegralInRange<size_t>(1, 12);
    std::vector<uint8_t> ops;
    std::vector<uint16_t> lengths;
    for (size_t i = 0; i < opCount; ++i) {
        ops.push_back(in.ConsumeIntegral<uint8_t>());
        lengths.push_back(in.ConsumeIntegralInRange<uint16_t>(0, 4200));
    }
    const uint32_t pageBytes = in.ConsumeIntegral<uint32_t>();
    const std::vector<uint8_t> device = in.ConsumeRemainingBytes<uint8_t>();

    CScanProtocolA3 proto;
    FakeStream* stream = new FakeStream;
    proto.SetStream(stream);
    stream->QueueRead(device);
    const uint64_t cap = CScanProtocolA3::PayloadCap(pageBytes);

    for (size_t i = 0; i < ops.size(); ++i) {
        const SCAN_MESSAGE_TYPE_A3 request = kRequests[(ops[i] >> 3) % (sizeof(kRequests) / sizeof(kRequests[0]))];
        // Reply buffers exactly as large as asked, so ASan sees any overrun.
        std::vector<uint8_t> buffer(lengths[i]);
        switch (ops[i] % 7) {
        case 0:
            proto.CommandResponse(request);
            break;
        case 1:
            proto.CommandResponseReadBuf(request, buffer.data(), lengths[i]);
            break;
        case 2:
            proto.CommandResponseGetParam(request, buffer.data(), lengths[i]);
            break;
        case 3: {
            SCAN_DATA_HEADER_A3 dh;
            memset(&dh, 0, sizeof(dh));
            if (proto.ReadDataHeader(dh) != ERROR_None)
                break;
            uint32_t payload = 0;
            if (CScanProtocolA3::DataPayload(dh, cap, &payload) != ERROR_None)
                break;
            FUZZ_CHECK(payload <= cap);
            std::vector<uint8_t> sink(payload < 65536 ? payload : 65536);
            while (payload > 0 && !sink.empty()) {
                const unsigned n = payload < sink.size() ? payload : static_cast<unsigned>(sink.size());
                if (proto.Read(sink.data(), n) != ERROR_None)
                    break;
                payload -= n;
            }
            break;
        }
        case 4: {
            SCAN_HEADER_A3 h;
            memset(&h, 0, sizeof(h));
            proto.ReadScanHeaderPacket(h);
            break;
        }
        case 5: {
            SCAN_JOB_SETTINGS_A3 s;
            memset(&s, 0, sizeof(s));
            proto.ReadScanJobSettings(s);
            break;
        }
        case 6:
            proto.CommandResponseWriteBuf(request, buffer.data(), lengths[i]);
            break;
        }
        CScanProtocolA3::DevStatusToLLDErr(static_cast<unsigned short>(lengths[i]));
    }
    return 0;
}
