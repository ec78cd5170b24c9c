// Runs the external JPEG-to-BMP tool as a child process with an argument
// vector and no shell: <tool> "/tmp" "BMP" <jpeg path> <bmp path>.
#pragma once

class CJpegTool {
public:
    // -1: the process could not be started; otherwise its exit status
    // (128 + signal number when it was killed).
    static int Run(const char* tool, const char* jpegPath, const char* bmpPath);
};
