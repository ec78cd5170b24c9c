// The queue's PPD file, opened for one lookup and closed again.
#pragma once

#include <cups/ppd.h>

#include <string>

class PpdFile {
public:
    // Opens the file named by the environment variable "PPD".
    PpdFile();
    explicit PpdFile(const char* path);
    ~PpdFile();
    PpdFile(const PpdFile&) = delete;
    PpdFile& operator=(const PpdFile&) = delete;

    bool IsOpen() const { return ppd_ != nullptr; }
    ppd_file_t* get() const { return ppd_; }

    // The default choice of an option (at most 40 characters); false when
    // the PPD or the option is missing.
    bool DefaultChoice(const char* optionName, std::string& out) const;
    // The value of the "ShortNickName" attribute; false when it is missing.
    bool ShortNickName(std::string& out) const;

private:
    ppd_file_t* ppd_ = nullptr;
};
