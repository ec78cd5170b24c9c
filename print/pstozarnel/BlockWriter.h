// The writer of the KQ5581 and KQ8846 families and of every supported
// printer outside the line-mode families: copies the job in 8192-byte
// blocks and edits only the first one, splicing the filter's PJL lines
// after the marker lines that the PPD's job control writes (USERNAME,
// TIMEPRINT, QTY, BITSPERPIXEL, RENDERMODE) and, for borderless collated
// jobs, cutting the PostScript NumCopies feature.
#pragma once

#include "OutputBuffer.h"
#include "PjlLines.h"

#include <string>

class BlockWriter {
public:
    static constexpr size_t kBlock = 8192;
    // The fixed token of the "@PJL EP=" line (28 characters, Base64).
    static const char kDefaultEpToken[];

    explicit BlockWriter(const PjlLines& pjl, std::string epToken = kDefaultEpToken)
        : pjl_(pjl), epToken_(std::move(epToken))
    {
    }

    // False when the job file cannot be read or standard output fails.
    bool Write(char** argv, const std::string& jobFile);
    // The first block with the filter's lines spliced in.
    std::string SpliceFirstBlock(char** argv, const char* block, size_t length) const;

private:
    const PjlLines& pjl_;
    std::string epToken_;
};
