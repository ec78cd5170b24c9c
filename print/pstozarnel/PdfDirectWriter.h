// The direct-PDF road: a PDF job goes to the printer unchanged behind a
// complete PJL job header built from the job's options, which ends in
// "@PJL ENTER LANGUAGE=PDF". Jobs too large for the printer to take as PDF
// are converted to PostScript instead.
//
// Failures are never reported as a sent job: an empty, unreadable or
// vanished file, a file that is neither PDF nor PostScript, a failed write
// or a failed conversion give an "ERROR:" line and the result -1.
#pragma once

#include "PdfConverter.h"
#include "PjlLines.h"

#include <cstdint>
#include <string>
#include <unistd.h>

class PdfDirectWriter {
public:
    static constexpr size_t kBlock = 8192;
    // Largest file sent as PDF; larger jobs go through pdftops.
    static constexpr int64_t kDirectLimit = 0x8000000;

    explicit PdfDirectWriter(const PjlLines& pjl, PdfConverter converter = PdfConverter(), int outputFd = STDOUT_FILENO,
                             int64_t directLimit = kDirectLimit)
        : pjl_(pjl), converter_(std::move(converter)), outputFd_(outputFd), directLimit_(directLimit)
    {
    }

    // For a PDF job (FINAL_CONTENT_TYPE): 1 when the job was sent with its
    // header (withHeader 1) to the output; 0 when it was not sent and the
    // filter's own road goes on: the job is not PDF, or it was converted to
    // PostScript, which is then the job file; -1 on failure ("ERROR:" line).
    // The temporary print file is removed in every case.
    int CheckPdforPs(char** argv, std::string& jobFile, int withHeader) const;

    // Size of a regular file in bytes; -1 when it cannot be examined or is
    // not a regular file.
    static int64_t GetFileSize(const std::string& path);
    // Whether a file of this size goes to the printer as PDF.
    bool FitsDirect(int64_t size) const { return size >= 0 && size <= directLimit_; }

    // Copies the file to the output in 8192-byte blocks. 1 on success; 0 when
    // the file cannot be opened or read, is empty, the output fails or the
    // job is cancelled.
    int WritePdfdataToStdout(char** argv, const std::string& path) const;

    // The job header, from ESC "%-12345X@PJL" to "@PJL ENTER LANGUAGE=PDF\n".
    std::string PdfJobHeader(char** argv, const std::string& inputPath) const;
    // Appends the header and the input's bytes to the output file. 1 on
    // success; 0 when a file cannot be opened, the input is empty or
    // shorter than it was, or a write fails.
    int GetPdfAllPjl5581(char** argv, const std::string& inputPath, const std::string& outputPath) const;

    // What the file's first bytes say it is.
    enum class Kind { Unreadable, Empty, Pdf, PostScript, Other };
    static Kind FileKind(const std::string& path);

private:
    // pdftops for a job too large to send as PDF: 0 when it made the new
    // job file, -1 (with an "ERROR:" line) when it failed.
    int Convert(char** argv, std::string& jobFile) const;

    const PjlLines& pjl_;
    PdfConverter converter_;
    int outputFd_;
    int64_t directLimit_;
};
