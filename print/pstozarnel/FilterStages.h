// The filter's job stages: media handling, PJL lines, PDF conversion and
// the tools around it, the line-mode and block-mode writers, the cancel cut
// and the printer keep-alive and status threads.
#pragma once

#include "BlockWriter.h"
#include "CancelCut.h"
#include "JobStages.h"
#include "JobState.h"
#include "LineWriter.h"
#include "MediaSize.h"
#include "PdfConverter.h"
#include "PjlLines.h"
#include "PrinterThreads.h"

// Connects the abstract job stages to the code that does the work: most calls pass straight on to
// static helpers, the PDF converter or the printer threads. The real choice is in
// WritePSdataToStdout, which picks the writer from the family flags in g_jobState, so the printer
// must be identified before it is called. Both writers borrow the one PjlLines object held here.
class FilterStages : public JobStages {
public:
    // secondPjlForm: the PJL line forms of the second build (PjlLines).
    explicit FilterStages(bool secondPjlForm, PdfConverter converter = PdfConverter(),
                          PrinterThreads threads = PrinterThreads())
        : pjl_(secondPjlForm), converter_(std::move(converter)), threads_(std::move(threads))
    {
    }

    const PjlLines& pjl() const { return pjl_; }

    // Answers only whether the job is a PIN job; the PIN text found on the way is dropped.
    bool ispinPrint(const char* options) override
    {
        std::string pin;
        return PjlLines::ispinPrint(options, pin);
    }
    std::string UnsendablePinOption(const char* options) override { return PjlLines::UnsendablePinOption(options); }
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
    // jobFile is passed on by reference, so the converter can put another path in it; JobRoad
    // hands the same variable to the writer afterwards and takes a negative result as failure.
    int pdf2ps(char** argv, std::string& jobFile) override { return converter_.pdf2ps(argv, jobFile); }
    bool CreatRotateDuplex(const char* options, std::string& jobFile) override
    {
        return converter_.CreatRotateDuplex(options, jobFile);
    }
    bool replac_section(const std::string& inFile, const std::string& outFile) override
    {
        return PdfConverter::replac_section(inFile, outFile);
    }

    bool WritePSdataToStdout(const std::string& jobFile, char** argv) override
    {
        // These three families go to the line writer, and a job with none of the flags set falls
        // through to the block writer. The callback captures this, which holds because the writer
        // is a temporary that ends with the statement.
        if (g_jobState.iskq2275 != 0 || g_jobState.iskq6634 != 0 || g_jobState.isvj5468 != 0)
            return LineWriter(pjl_, [this](const cancel_query_arg& record) { threads_.StartStatusThread(record); })
                .Write(argv, jobFile);
        return BlockWriter(pjl_).Write(argv, jobFile);
    }
    // Passes 1 as the cancelled flag, so the call itself is the decision to cut: a chunk with a
    // page mark is ended there with the trailer. Call it only once the job is known to be
    // cancelled. False means there was no page mark and nothing was written.
    bool find_pageend(const unsigned char* chunk, size_t length) override
    {
        OutputBuffer out(1);
        int written = 0;
        return CancelCut::find_pageend(reinterpret_cast<const char*>(chunk), length, written, 1, out) == 1;
    }

    void dummy_send_tread(const std::string& deviceUri) override { threads_.dummy_send_tread(deviceUri); }

private:
    PjlLines pjl_;
    PdfConverter converter_;
    PrinterThreads threads_;
};
