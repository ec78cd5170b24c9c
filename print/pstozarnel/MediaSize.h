// The job's paper: the PJL paper lines, the custom-size and A3 check, the
// A5 long-edge test and the page-size rewrite of the line-mode writer.
// Sizes are in points unless said otherwise.
#pragma once

#include <string>

class MediaSize {
public:
    // Custom-size limits when the PPD declares none.
    static constexpr float kMinWidth = 211, kMaxWidth = 613, kMinLength = 418, kMaxLength = 1010;

    // Width and length of the PageSize option's PPD size (truncated); the
    // outputs stay when the size is unknown. 1 when the PPD opened.
    static int checkmediasize(const char* options, int& width, int& height);
    // First "MediaBox [" of a PDF job file as x0 y0 x1 y1 (transposed for a
    // page turned by 270 degrees); outputs untouched when there is none.
    // False when the job is not PDF or the file cannot be opened; found
    // tells whether a box was read.
    static bool Getmediasize(const std::string& file, double box[4], bool* found = nullptr);
    // Custom size in millimetres from the options (media=Custom.WxH<unit>,
    // PageSize=Custom.WxH[unit]) or the PDF's page box.
    static int GetCustomSize(const char* options, const std::string& jobFile, double& width, double& height);
    // The paper PJL line(s) for the printer family (at most 119 characters).
    static std::string GetmediasizePJL(const char* options, const std::string& jobFile);
    // The family's printer name for a job's paper name.
    static std::string MapPaperName(const std::string& name);
    static bool isSupportCustomPageSize(const char* options, const std::string& jobFile, bool a3Allowed);
    static bool isA5PageSize(const char* options, const std::string& jobFile);
    // Line-mode rewrite of one line; state marks the inside of the
    // NumCopies feature block. 1 when the line was changed.
    static int FixPrnPageSize(std::string& line, int width, int height, unsigned char& state);
    static int replacestr(const std::string& line, std::string& out);
};
