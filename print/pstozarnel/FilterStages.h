// The filter's own job stages: PDF conversion and the tools around it.
// The stages not listed here still come from PassThroughStages.
#pragma once

#include "PassThroughStages.h"
#include "PdfConverter.h"

class FilterStages : public PassThroughStages {
public:
    FilterStages() = default;
    explicit FilterStages(PdfConverter converter) : converter_(std::move(converter)) {}

    bool is_Ubuntu_2404_System() override { return converter_.is_Ubuntu_2404_System(); }
    bool Isneedaddemptypage(const std::string& jobFile, const char* options, int copies) override
    {
        return converter_.Isneedaddemptypage(jobFile, options, copies);
    }
    int pdf2ps(char** argv, std::string& jobFile) override { return converter_.pdf2ps(argv, jobFile); }
    void CreatRotateDuplex(const char* options, std::string& jobFile) override
    {
        converter_.CreatRotateDuplex(options, jobFile);
    }
    bool replac_section(const std::string& inFile, const std::string& outFile) override
    {
        return PdfConverter::replac_section(inFile, outFile);
    }

private:
    PdfConverter converter_;
};
