// The queue's PPD file. It is parsed once per job: every lookup of the
// filter gets the same parse, made the first time the file is asked for and
// made again only when the file changes (another path, or the file at the
// path replaced or rewritten). The file is opened without blocking and only
// when it is a regular file, so a named pipe in its place cannot hold the
// job.
#pragma once

#include "RegularFile.h"

#include <cups/ppd.h>

#include <memory>
#include <string>

class PpdFile {
public:
    // The file named by the environment variable "PPD".
    PpdFile();
    explicit PpdFile(const char* path);

    bool IsOpen() const { return ppd_ != nullptr; }
    ppd_file_t* get() const { return ppd_.get(); }

    // The default choice of an option (at most 40 characters); false when
    // the PPD or the option is missing.
    bool DefaultChoice(const char* optionName, std::string& out) const;
    // The value of the "ShortNickName" attribute; false when it is missing.
    bool ShortNickName(std::string& out) const;

    // What was found at the path: Opened for a regular file (whether or not
    // it parses), Missing, NotRegular or Failed.
    RegularFile::Status status() const { return status_; }
    // How many times a PPD file has been parsed in this process.
    static unsigned long ParseCount();

private:
    std::shared_ptr<ppd_file_t> ppd_;
    RegularFile::Status status_ = RegularFile::Status::Failed;
};
