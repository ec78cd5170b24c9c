/*
 * Produces packed pixels from a page's JPEG file by one of two routes, chosen by whether tool is
 * empty. The libjpeg route is a single call whose status is translated. The tool route keeps a
 * fixed order: look at the file's first and last bytes, check its header, create the BMP file, run
 * the tool on it, read the result back and unlink it. There, width and outComponents are set only
 * once the BMP has been read.
 */
#include "CJpegFileDecoder.h"

#include "CBmpReader.h"
#include "CJpegDecoder.h"
#include "CJpegTool.h"
#include "ScanLog.h"
#include "ScanTempFile.h"

#include <unistd.h>

#include <cstdio>

unsigned char* CJpegFileDecoder::Decode(const char* path, const std::string& tool, int components, uint64_t maxBytes,
                                        ScanImageBuffer& out, int& width, int& height, int& outComponents,
                                        Status& status)
{
    // DecodeWithTool writes status only when it fails, so its success is reported by this Ok.
    status = Ok;
    if (!tool.empty())
        return DecodeWithTool(path, tool, components, maxBytes, out, width, height, outComponents, status);
    CJpegDecoder::Status st = CJpegDecoder::Ok;
    unsigned char* image = CJpegDecoder::DecodeFile(path, components, maxBytes, out, width, height, outComponents, st);
    // The two Status enums are separate types, so values are matched by name. There is no default:
    // a status added to CJpegDecoder needs its own case, or a null image would be returned with
    // Ok.
    switch (st) {
    case CJpegDecoder::Ok:
        status = Ok;
        break;
    case CJpegDecoder::OpenFailed:
        status = OpenFailed;
        break;
    case CJpegDecoder::Corrupt:
        status = Corrupt;
        break;
    case CJpegDecoder::Mismatch:
        status = Mismatch;
        break;
    case CJpegDecoder::NoMemory:
        status = NoMemory;
        break;
    }
    return image;
}

unsigned char* CJpegFileDecoder::DecodeWithTool(const char* path, const std::string& tool, int components,
                                                uint64_t maxBytes, ScanImageBuffer& out, int& width, int& height,
                                                int& outComponents, Status& status)
{
    std::string bmpPath = std::string(path) + "_temp.bmp";
    // The suffix takes 9 characters, so a JPEG path of up to 246 characters passes.
    if (bmpPath.size() > 255) {
        scani_debug_msg("JpegToRawData_jpegtool: name too long\n");
        status = ToolFailed;
        return nullptr;
    }
    scani_debug_msg("JpegToRawData_jpegtool: Open file(%s)\n", path);
    FILE* jpeg = CJpegDecoder::OpenRegular(path);
    if (jpeg == nullptr) {
        scani_debug_msg("open jpeg file fail\n");
        status = OpenFailed;
        return nullptr;
    }
    unsigned char head[2] = {0, 0};
    unsigned char tail[2] = {0, 0};
    size_t h = fread(head, 1, 2, jpeg);
    // In a file shorter than two bytes the seek fails and tail stays 0, 0.
    if (fseek(jpeg, -2, SEEK_END) == 0)
        (void)fread(tail, 1, 2, jpeg);
    fclose(jpeg);
    scani_debug_msg("JpegToRawData_jpegtool:uncompress jpeg data head (%2x %2x), end (%2x %2x)\n", head[0], head[1],
                    tail[0], tail[1]);
    // Missing start or end markers are only logged; a page that was cut short still goes on to the
    // tool.
    if (h != 2 || head[0] != 0xFF || head[1] != 0xD8)
        scani_debug_msg("JpegToRawData_jpegtool:uncompress fail (jpeg file is corrupted, it maybe not jpeg file)\n");
    else if (tail[0] != 0xFF || tail[1] != 0xD9)
        scani_debug_msg("JpegToRawData_jpegtool:uncompress fail (jpeg file is corrupted)\n");

    // A page the job cannot hold never reaches the tool.
    if (CJpegDecoder::CheckHeader(path, components, maxBytes) == CJpegDecoder::Mismatch) {
        // Only Mismatch ends the decoding here. A header that CheckHeader calls Corrupt goes on,
        // and the BMP decides.
        scani_debug_msg("CTScanner::JpegToRawData_jpegtool: mERROR_NoEnoughMemory and Abort Scan\n");
        status = Mismatch;
        return nullptr;
    }

    // The output name is ours before the tool runs: nobody can plant it.
    int bmpFd = ScanTempFile::CreateExact(bmpPath);
    if (bmpFd < 0) {
        scani_debug_msg("JpegToRawData_jpegtool:bmp_file: open file error: %s!\n", bmpPath.c_str());
        status = ToolFailed;
        return nullptr;
    }
    // The tool gets the file by name, so the descriptor is not needed any longer; the empty file
    // stays to hold the name.
    close(bmpFd);

    scani_debug_msg("JpegToRawData_jpegtool:uncompress jpeg data BEGIN\n");
    int exitStatus = CJpegTool::Run(tool.c_str(), path, bmpPath.c_str());
    // Negative means that there is no exit status at all. A tool killed by a signal gives a
    // positive one and its BMP is still tried.
    if (exitStatus < 0) {
        scani_debug_msg("JpegToRawData_jpegtool: jpeg_tool(%s): run fail!\n", tool.c_str());
        unlink(bmpPath.c_str());
        status = ToolFailed;
        return nullptr;
    }
    // A warning status (a damaged but decodable page) still leaves a usable
    // BMP; the file, checked in full, decides.
    if (exitStatus != 0)
        scani_debug_msg("JpegToRawData_jpegtool: jpeg_tool(%s): exit status %d\n", tool.c_str(), exitStatus);

    scani_debug_msg("JpegToRawData_jpegtool: open file : %s!\n", bmpPath.c_str());
    FILE* bmp = CJpegDecoder::OpenRegular(bmpPath.c_str());
    if (bmp == nullptr) {
        scani_debug_msg("JpegToRawData_jpegtool:bmp_file: open file error: %s!\n", bmpPath.c_str());
        unlink(bmpPath.c_str());
        status = ToolFailed;
        return nullptr;
    }
    CBmpReader::Status bst = CBmpReader::Ok;
    int w = 0, hh = 0, c = 0;
    // The depth asked for is 8 bits for grey and 24 for colour. The caller's incoming height is
    // passed too, so on this route it must be set before the call.
    unsigned char* image = CBmpReader::Read(bmp, components * 8, maxBytes, height, w, hh, c, bst);
    fclose(bmp);
    // Unlinked before the result is examined, so that no outcome below leaves the BMP behind.
    unlink(bmpPath.c_str());
    if (image == nullptr) {
        if (bst == CBmpReader::Mismatch || bst == CBmpReader::NoMemory) {
            scani_debug_msg("CTScanner::JpegToRawData_jpegtool: mERROR_NoEnoughMemory and Abort Scan\n");
            status = bst == CBmpReader::Mismatch ? Mismatch : NoMemory;
        } else {
            // The tool ran but wrote no image: the data holds none.
            status = Corrupt;
        }
        return nullptr;
    }
    // The cast comes first so that the product is formed in 64 bits: 20000 x 40000 x 3 is 2.4
    // billion, more than an int holds.
    out.Adopt(image, static_cast<uint64_t>(w) * hh * c);
    width = w;
    height = hh;
    outComponents = c;
    scani_debug_msg("CTScanner::JpegToRawData_jpegtool: uncompress jpeg data END\n");
    scani_debug_msg("CTScanner::JpegToRawData_jpegtool: nWidth = %d, nHeight = %d, nDepth = %d\n", w, hh, c);
    return image;
}
