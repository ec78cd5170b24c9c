// Neutral stages: no page-size checks or PJL lines, no conversion, no
// rotation, and a writer that copies the job file byte for byte. The base of
// the road's test stand-ins, which override only the stages a test watches.
#pragma once

#include "JobStages.h"

class PassThroughStages : public JobStages {
public:
    // No system detection: reports "not Ubuntu 24.04".
    bool is_Ubuntu_2404_System() override { return false; }
    // Size unknown.
    void checkmediasize(const char*, int& width, int& height) override { width = height = 0; }
    bool Getmediasize(const std::string&, double*) override { return false; }
    // No limits are checked: every size is accepted.
    bool isSupportCustomPageSize(const char*, const std::string&, bool) override { return true; }
    std::string GetmediasizePJL(const char*, const std::string&) override { return std::string(); }
    bool ispinPrint(const char*) override { return false; }
    std::string UnsendablePinOption(const char*) override { return std::string(); }
    bool isBorderlessPrint(const char*, std::string&) override { return false; }
    bool isA5PageSize(const char*, const std::string&) override { return false; }
    bool Isneedaddemptypage(const std::string&, const char*, int) override { return false; }
    // No conversion: the job file stays as it is.
    int pdf2ps(char**, std::string&) override { return 1; }
    bool CreatRotateDuplex(const char*, std::string&) override { return true; }
    // Copies the file unchanged.
    bool replac_section(const std::string& inFile, const std::string& outFile) override;
    // Copies the job file unchanged to standard output.
    bool WritePSdataToStdout(const std::string& jobFile, char** argv) override;
    // A cancelled job stops at the chunk boundary; nothing more is written.
    bool find_pageend(const unsigned char*, size_t) override { return true; }
    // Sends nothing; returns at once.
    void dummy_send_tread(const std::string&) override {}
};
