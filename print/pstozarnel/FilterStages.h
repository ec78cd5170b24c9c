// The filter's own job stages: media handling, PJL lines, PDF conversion
// and the tools around it, the line-mode writer and the cancel cut.
// The stages not listed here still come from PassThroughStages.
#pragma once

#include "CancelCut.h"
#include "JobState.h"
#include "LineWriter.h"
#include "MediaSize.h"
#include "PassThroughStages.h"
#include "PdfConverter.h"
#include "PjlLines.h"

class FilterStages : public PassThroughStages {
public:
    // secondPjlForm: the PJL line forms of the second build (PjlLines).
    explicit FilterStages(bool secondPjlForm, PdfConverter converter = PdfConverter())
        : pjl_(secondPjlForm), converter_(std::move(converter))
    {
    }

    const PjlLines& pjl() const { return pjl_; }

    bool ispinPrint(const char* options) override
    {
        std::string pin;
        return PjlLines::ispinPrint(options, pin);
    }
    bool isBorderlessPrint(const char* options, std::string& paper) override
    {
        return PjlLines::isBorderlessPrint(options, paper);
    }

    void checkmediasize(const char* options, int& width, int& height) override
    {
        MediaSize::checkmediasize(options, width, height);
    }
    bool Getmediasize(const std::string& jobFile, double box[4]) override
    {
        return MediaSize::Getmediasize(jobFile, box);
    }
    bool isSupportCustomPageSize(const char* options, const std::string& jobFile, bool a3Allowed) override
    {
        return MediaSize::isSupportCustomPageSize(options, jobFile, a3Allowed);
    }
    std::string GetmediasizePJL(const char* options, const std::string& jobFile) override
    {
        return MediaSize::GetmediasizePJL(options, jobFile);
    }
    bool isA5PageSize(const char* options, const std::string& jobFile) override
    {
        return MediaSize::isA5PageSize(options, jobFile);
    }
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

    bool WritePSdataToStdout(const std::string& jobFile, char** argv) override
    {
        if (g_jobState.iskq2275 != 0 || g_jobState.iskq6634 != 0 || g_jobState.isvj5468 != 0)
            return LineWriter(pjl_, LineWriter::StatusStarter()).Write(argv, jobFile);
        return PassThroughStages::WritePSdataToStdout(jobFile, argv);
    }
    bool find_pageend(const unsigned char* chunk, size_t length) override
    {
        OutputBuffer out(1);
        int written = 0;
        return CancelCut::find_pageend(reinterpret_cast<const char*>(chunk), length, written, 1, out) == 1;
    }

private:
    PjlLines pjl_;
    PdfConverter converter_;
};
