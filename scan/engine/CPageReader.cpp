/*
 * Answers one front-end read at a time from the application-side pool. Read checks the arguments
 * and takes the gate; ReadOne then loops: it tests the cancel flag and the engine's state, asks
 * the pool what is ready and turns the answer into a result code, copying image data or a page
 * description into the caller's buffer. A description sets lineBytes, which rounds the reads after
 * it to whole lines; a page end clears it and counts readPages up. Comparing readPages with
 * pageNum decides whether a recorded error is answered now or after the remaining data.
 */
#include "CPageReader.h"

#include "ResultCodes.h"
#include "ScanLog.h"
#include "TagPageInfo.h"

#include <cstring>

namespace {
constexpr unsigned kInfoSize = sizeof(TagPageInfo);
constexpr int kNotReadyRetries = 5;
constexpr int kStateStop = 4;
constexpr int kStateClose = 5;

// The job has an error and no page is left to deliver beyond the one being
// read: the error is the answer.
bool ErrorWithNoPageLeft(const CPageReader::Engine& e, int err)
{
    // With pageNum 3 and readPages 2 the third page is the one being read, 2 >= 2 holds and the
    // error is answered; with readPages 1 a whole further page is still to come.
    return err != ERROR_None && e.readPages.load() >= e.pageNum.load() - 1u;
}

}  // namespace

// Looks ahead after a page end, calling only WaitForDateLen and never Get. A job end found here
// replaces the page end as the answer. In the other cases the answer stays ERROR_PageEnd, also
// when an error stops the wait; the next call then reports that error.
int CPageReader::WaitAfterPageEnd(const Engine& e, const Policy& policy, int size, bool afterGet)
{
    const Texts& t = policy.texts;
    // The job was stopped by a failure, or by a cancel where the engine's
    // rules end the wait on one.
    auto stopped = [&] { return e.lastError() != ERROR_None || (policy.pageEndWaitStopsOnCancel && e.cancel.load()); };
    int result = ERROR_PageEnd;
    for (int times = 0;; ++times) {
        if (stopped()) {
            if (t.waitError != nullptr)
                scani_debug_msg(t.waitError, e.lastError());
            break;
        }
        const int r = e.pool.WaitForDateLen(static_cast<unsigned>(size));
        if (afterGet && times % 10 == 0)
            scani_debug_msg(t.waitTimes, r, times);
        else if (!afterGet)
            scani_debug_msg(t.waitAfterEof, r);
        if (r == ERROR_JobEnd) {
            // A cancel or failure that came during the wait stopped the job:
            // the next call answers with it, never with a job end.
            if (stopped())
                break;
            scani_debug_msg(afterGet ? "%s::ReadScanData:  scan finished.\n" : "%s::ReadScanData2:  scan finished.\n",
                            t.prefix);
            result = ERROR_JobEnd;
            break;
        }
        // Only ERROR_WaitNextPage keeps the wait going. Other answers can be dropped here because
        // the next call asks the pool again.
        if (r != ERROR_WaitNextPage)
            break;
        e.waitAppPool();
    }
    return result;
}

int CPageReader::Read(const Engine& e, const Policy& policy, unsigned char* buffer, int size, unsigned* read)
{
    if (read == nullptr || (buffer == nullptr && size > 0))
        return ERROR_NULL_Point;
    *read = 0;
    std::lock_guard<std::mutex> lock(e.gate.m_mutex);
    return ReadOne(e, policy, buffer, size, read);
}

int CPageReader::ReadOne(const Engine& e, const Policy& policy, unsigned char* buffer, int size, unsigned* read)
{
    const Texts& t = policy.texts;
    *read = 0;
    // The size is cast to unsigned further down, where a negative value would become a huge
    // request.
    if (size < 0)
        size = 0;
    int retries = 0;
    unsigned lines = 0;

    for (;;) {
        // After a cancel every answer of the job is the cancel (or the
        // data-path failure that caused it).
        if (policy.cancelAnswersAtOnce && e.cancel.load()) {
            e.recordError(ERROR_Abortscanjob);
            scani_debug_msg("%s", t.cancelled);
            return e.lastError();
        }
        // Stop test.
        const int state = e.state.load();
        int err = e.lastError();
        const unsigned pages = e.pageNum.load();
        const unsigned readPages = e.readPages.load();
        const bool stopped = state == kStateStop || state == kStateClose;
        // Before the first page, pages is 0 and pages - 1u wraps to the largest unsigned value, so
        // an error alone does not enter this branch; the test after the pool call, which compares
        // with pageNum itself, can answer it then.
        if (stopped || (err != ERROR_None && readPages >= pages - 1u)) {
            *read = 0;
            // A stopped or closed engine without an error still has to answer with one. It is read
            // back because recordError does not replace an error that another thread recorded in
            // the meantime.
            if (err == ERROR_None) {
                scani_debug_msg(t.unexpected, err);
                e.recordError(ERROR_ParameterInvalid);
                err = e.lastError();
            }
            // Pages the data-adjust thread still makes from what the device
            // sent are delivered before the error.
            if (readPages >= pages && (stopped || !e.stillDelivering())) {
                scani_debug_msg(t.returnError, err);
                return err;
            }
            // These two errors end the reading even with pages left; with other errors the pass
            // goes on to the pool for the remaining data.
            if (err == ERROR_NoEnoughMemory) {
                scani_debug_msg("%s::ReadScanData:  ERROR_NoEnoughMemory.\n", t.prefix);
                return err;
            }
            if (err == ERROR_Abortscanjob) {
                scani_debug_msg("%s::ReadScanData:  ERROR_Abortscanjob.\n", t.prefix);
                return err;
            }
        }

        // Whole lines only.
        int request = size;
        const int lineBytes = e.lineBytes.load();
        // With size 1000 and 300 bytes per line the request becomes 3 lines, 900 bytes. A size
        // below one line is passed on as it is, since rounding down would give 0.
        if (lineBytes > 0 && lineBytes < request) {
            lines = static_cast<unsigned>(request / lineBytes);
            request = static_cast<int>(lines) * lineBytes;
        }

        const int r = e.pool.WaitForDateLen(static_cast<unsigned>(request));

        err = e.lastError();
        // The error and the page counts are read again because other threads can change them
        // during the pool call.
        if (err != ERROR_None && e.readPages.load() >= e.pageNum.load() && !e.stillDelivering()) {
            if (err == ERROR_NoConnet) {
                scani_debug_msg("%s::ReadScanData:  ScanDrv_STATUS_UNCONNECT.\n", t.prefix);
                return ERROR_NoConnet;
            }
            scani_debug_msg("%s::ReadScanData:  fail!(error=%d).\n", t.prefix, err);
            return err;
        }
        if (err == ERROR_NoEnoughMemory || err == ERROR_Abortscanjob) {
            *read = 0;
            scani_debug_msg(err == ERROR_NoEnoughMemory ? "%s::ReadScanData:2  ERROR_NoEnoughMemory.\n"
                                                        : "%s::ReadScanData:2  ERROR_Abortscanjob.\n",
                            t.prefix);
            return err;
        }

        switch (r) {
        case ERROR_None: {
            retries = 0;
            unsigned n = 0;
            const int g = e.pool.Get(buffer, static_cast<unsigned>(request), &n);
            *read = n;
            int every = 1000;
            // Larger reads are logged more often: at 8 lines per read, one read in 125 is logged.
            // Above 1000 lines the division gives 0, which is raised to 1 because the modulo below
            // would divide by zero.
            if (lines > 1) {
                every = 1000 / static_cast<int>(lines);
                if (every < 1)
                    every = 1;
            }
            if (e.getCount % every == 0)
                scani_debug_msg(t.gotData, static_cast<int>(n), e.getCount);
            if (++e.getCount > 100000)
                e.getCount = 0;
            if (g == ERROR_PageEnd) {
                // *read keeps n here, so a page end can carry the page's last bytes. The line
                // length is cleared because it belongs to the finished page; until the next
                // description sets it, requests are not rounded.
                e.lineBytes.store(0);
                e.readPages.fetch_add(1);
                const int end = policy.pageEndWaitsForNextPage ? WaitAfterPageEnd(e, policy, request, true) : g;
                scani_debug_msg("%s::ReadScanData:  page end.\n", t.prefix);
                return end;
            }
            return g;
        }
        case ERROR_IMAGE_INFO: {
            if (t.infoSending != nullptr)
                scani_debug_msg("%s", t.infoSending);
            // Tested before GetImageInfo, so a buffer that is too small gets no partial
            // description and *read stays 0.
            if (size < static_cast<int>(kInfoSize) || buffer == nullptr) {
                scani_debug_msg(t.infoShort, size, static_cast<int>(kInfoSize));
                return ERROR_NoEnoughMemory;
            }
            TagPageInfo info;
            memset(&info, 0, sizeof(info));
            e.pool.GetImageInfo(&info);
            memcpy(buffer, &info, kInfoSize);
            *read = kInfoSize;
            e.lineBytes.store(static_cast<int>(info.BytesPerLine));
            if (policy.infoRestartsCounts) {
                e.getCount = 0;
                e.notReadyCount = 0;
            }
            if (t.infoDetail != nullptr)
                scani_debug_msg(t.infoDetail, static_cast<int>(info.Width), static_cast<int>(info.Lines),
                                info.BitsPerPixel, info.Resolution, info.DataType);
            scani_debug_msg("%s::ReadScanData  : send image info(W=%d,H=%d,bit=%d,LB=%d,res=%d).\n", t.prefix,
                            static_cast<int>(info.Width), static_cast<int>(info.Lines), info.BitsPerPixel,
                            static_cast<int>(info.BytesPerLine), info.Resolution);
            return ERROR_IMAGE_INFO;
        }
        case ERROR_JobEnd:
            err = e.lastError();
            if (ErrorWithNoPageLeft(e, err)) {
                scani_debug_msg("%s::ReadScanData2:  scan fail!(error=%d).\n", t.prefix, err);
                return err;
            }
            scani_debug_msg("%s::ReadScanData:  scan finished.\n", t.prefix);
            e.lineBytes.store(0);
            return ERROR_JobEnd;
        case ERROR_WaitNextPage:
        case ERROR_WaitMoreData:
            // Each pass waits one poll interval at most, and the fifth such answer in a row
            // returns ERROR_DataNotReady, so the caller gets control back instead of blocking
            // until data comes.
            e.waitAppPool();
            if (++retries >= kNotReadyRetries) {
                *read = 0;
                if ((e.notReadyCount % 20 == 0) == policy.notReadyLogFirst)
                    scani_debug_msg(t.notReady, 0, r);
                ++e.notReadyCount;
                return ERROR_DataNotReady;
            }
            continue;
        case ERROR_EOF: {
            scani_debug_msg("%s", t.eofMore);
            scani_debug_msg("%s::ReadScanData: m_DataPoolToTwain.Get() for check\n", t.prefix);
            unsigned n = 0;
            // Asks for 0 bytes: only the result code matters, which tells a finished page from a
            // read past the data.
            const int g = e.pool.Get(buffer, 0, &n);
            scani_debug_msg("%s::ReadScanData: m_DataPoolToTwain.Get(ret=%d, nRead=%d)\n", t.prefix, g,
                            static_cast<int>(n));
            if (g == ERROR_PageEnd) {
                e.readPages.fetch_add(1);
                e.lineBytes.store(0);
                const int end = WaitAfterPageEnd(e, policy, request, false);
                scani_debug_msg("%s::ReadScanData2:  page end.\n", t.prefix);
                return end;
            }
            err = e.lastError();
            if (ErrorWithNoPageLeft(e, err)) {
                scani_debug_msg("%s::ReadScanData2:  fail!(error=%d).\n", t.prefix, err);
                return err;
            }
            // A cancel may not have been recorded as an error yet, so the flag is tested as well.
            if (e.cancel.load())
                return ERROR_Abortscanjob;
            return ERROR_EOF;
        }
        case ERROR_MisPick:
            scani_debug_msg("%s", t.eofNone);
            err = e.lastError();
            if (err != ERROR_None) {
                scani_debug_msg("%s::ReadScanData:  fail!(ERROR EOF!! No pool's data whit error=%d).\n", t.prefix, err);
                return err;
            }
            if (e.cancel.load())
                return ERROR_Abortscanjob;
            return ERROR_MisPick;
        case ERROR_NoEnoughMemory:
            // Where the policy does not count this as a failure, the pool is asked again; the
            // cancel, stop and error tests in the loop can still end the reading.
            if (!policy.poolFailuresAnswered) {
                retries = 0;
                continue;
            }
            *read = 0;
            scani_debug_msg("%s", t.noMemory);
            e.setLastError(ERROR_NoEnoughMemory);
            return ERROR_NoEnoughMemory;
        case ERROR_NoEnoughSpace:
        case ERROR_CreateFileFail:
            // ERROR_NoEnoughSpace is handled as a failure under every policy; only
            // ERROR_CreateFileFail depends on this one.
            if (r == ERROR_CreateFileFail && !policy.poolFailuresAnswered) {
                retries = 0;
                continue;
            }
            if (t.noSpace != nullptr)
                scani_debug_msg("%s", t.noSpace);
            e.dataPathFailure(r);
            if (t.noSpaceAbort != nullptr)
                scani_debug_msg("%s", t.noSpaceAbort);
            return r;
        default:
            retries = 0;
            continue;
        }
    }
}
