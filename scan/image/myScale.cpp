/*
 * Resizes one 8-bit grey or 24-bit colour strip with OpenCV after checking that the caller's
 * record matches its buffers. When the two buffers are disjoint, OpenCV reads and writes them
 * directly. When they overlap, the input is first copied out and the result copied back, so a
 * strip can be scaled in place.
 */
#include "myScale.h"

#include "ScanLog.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstring>
#include <new>

namespace {

bool Overlaps(const unsigned char* a, uint64_t na, const unsigned char* b, uint64_t nb)
{
    // Half-open ranges: buffers that only touch do not overlap, e.g. a = 0, na = 100, b = 100
    // fails the second test.
    return a < b + nb && b < a + na;
}

}  // namespace

int myScale(unsigned char* input, unsigned char* output, MY_SCALE_IMG_INFO* info)
{
    if (info == nullptr)
        return -2;
    scani_debug_msg("inputImgW = %d, inputImgH = %d, outputImgW = %d, outputImgH = %d\n",
                    static_cast<int>(info->inputImgW), static_cast<int>(info->inputImgH),
                    static_cast<int>(info->outputImgW), static_cast<int>(info->outputImgH));
    if (input == nullptr || output == nullptr)
        return -2;
    // The length must match exactly, padding of the last line included; the single memcpy of an
    // unpadded strip below relies on it.
    if (static_cast<uint64_t>(info->inputImgH) * info->inDataLineByte != info->inDataLen)
        return -1;
    int type;
    if (info->colorMode == 0)
        type = CV_8UC1;
    else if (info->colorMode == 1)
        type = CV_8UC3;
    else
        return -3;
    const uint32_t ch = info->colorMode == 0 ? 1 : 3;
    // The record must describe its buffers: never an empty size (OpenCV
    // throws on it), lines that hold their pixels, an output that fits.
    const uint64_t inLine = static_cast<uint64_t>(info->inputImgW) * ch;
    const uint64_t outLine = static_cast<uint64_t>(info->outputImgW) * ch;
    // The last output line needs no padding: 10 lines of 100 bytes at stride 104 need 9 * 104 +
    // 100 = 1036 bytes. The zero-height test comes first because the subtraction would wrap.
    if (info->inChannels != ch || info->inputImgW == 0 || info->inputImgH == 0 || info->outputImgW == 0 ||
        info->outputImgH == 0 || inLine > info->inDataLineByte || outLine > info->outDataLineByte ||
        (static_cast<uint64_t>(info->outputImgH) - 1) * info->outDataLineByte + outLine > info->outDataLen)
        return -1;

    const uint64_t outSpan = (static_cast<uint64_t>(info->outputImgH) - 1) * info->outDataLineByte + outLine;
    const bool alias = Overlaps(input, info->inDataLen, output, outSpan);
    try {
        // Without overlap the caller's buffers are used directly; overlapping
        // (in-place) strips go through copies.
        cv::Mat src;
        if (alias) {
            src.create(static_cast<int>(info->inputImgH), static_cast<int>(info->inputImgW), type);
            if (info->inDataLineByte == inLine) {
                memcpy(src.data, input, info->inDataLen);
            } else {
                for (uint32_t y = 0; y < info->inputImgH; ++y)
                    memcpy(src.ptr(static_cast<int>(y)), input + static_cast<uint64_t>(y) * info->inDataLineByte,
                           inLine);
            }
        } else {
            src = cv::Mat(static_cast<int>(info->inputImgH), static_cast<int>(info->inputImgW), type, input,
                          info->inDataLineByte);
        }
        const cv::Size size(static_cast<int>(info->outputImgW), static_cast<int>(info->outputImgH));
        if (!alias) {
            // This header wraps the caller's memory; resize keeps it because size and type already
            // match.
            cv::Mat dst(size, type, output, info->outDataLineByte);
            cv::resize(src, dst, size, 0, 0, cv::INTER_LINEAR);
            if (dst.data != output)
                return -1;  // OpenCV reallocated: the output was not written
        } else {
            cv::Mat dst;
            // resize allocates dst itself, so output is untouched until scaling has succeeded.
            cv::resize(src, dst, size, 0, 0, cv::INTER_LINEAR);
            if (info->outDataLineByte == outLine) {
                memcpy(output, dst.data, outLine * info->outputImgH);
            } else {
                // Copying line by line leaves the padding bytes between output lines as they were.
                for (uint32_t y = 0; y < info->outputImgH; ++y)
                    memcpy(output + static_cast<uint64_t>(y) * info->outDataLineByte, dst.ptr(static_cast<int>(y)),
                           outLine);
            }
        }
    } catch (const cv::Exception& e) {
        scani_debug_msg("myScale: OpenCV failed: %s\n", e.what());
        return -1;
    } catch (const std::bad_alloc&) {
        scani_debug_msg("myScale: no memory\n");
        return -1;
    }
    return 0;
}
