/*
 * Sends a PDF job to the printer as it is, behind a PJL header, or has it converted to PostScript
 * when it is too large for that. CheckPdforPs is the entry: it looks at the file's first bytes,
 * builds header and PDF in a temporary file, measures the result and writes it to the output. It
 * returns 1 when the job was sent, -1 after an "ERROR:" line, and 0 when nothing was sent and the
 * caller goes on with jobFile, which a conversion has replaced. The helpers below it report
 * success as 1 and failure as 0, except Convert, which already answers in the entry's terms.
 */
#include "PdfDirectWriter.h"

#include "BlockWriter.h"
#include "FdIo.h"
#include "FilterLog.h"
#include "JobState.h"
#include "JobText.h"
#include "MediaSize.h"
#include "OptionPjl.h"
#include "OptionReader.h"
#include "OutputBuffer.h"
#include "RegularFile.h"
#include "TempFiles.h"
#include "TextUtil.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

const size_t kUserNameChars = 20;
// PDF readers accept the "%PDF-" mark within the first 1024 bytes.
const size_t kMarkWindow = 1024;

// An absent text becomes "", so the callers can build strings and call atoi without a null test.
// Entries before index are not looked at; the array must reach that far.
const char* Arg(char** argv, int index)
{
    return argv != nullptr && argv[index] != nullptr ? argv[index] : "";
}

// A job text as a quoted PJL value may hold it: no control bytes (line ends
// among them) and no double quotes.
std::string PjlText(const std::string& text)
{
    return PjlLines::QuotedValue(JobText::WithoutControlBytes(text));
}

// The copies count of argv[4]; 1 when it is not a positive number.
int Copies(const char* text)
{
    const int copies = std::atoi(text);
    return copies > 0 ? copies : 1;
}

// Opens a regular file for reading (never blocking on a FIFO) and reports
// its size; -1 otherwise (errno set).
int OpenRegular(const std::string& path, struct stat* st)
{
    RegularFile::Status status;
    int fd = RegularFile::OpenForReading(path.c_str(), status);
    // The descriptor is closed here because callers take -1 to mean that they have nothing to
    // close.
    if (fd >= 0 && fstat(fd, st) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Repeats a read that a signal interrupted. Returns 0 at the end of the file and -1 on an error,
// and may return fewer bytes than asked for, so callers have to loop.
long ReadSome(int fd, char* buffer, size_t count)
{
    for (;;) {
        ssize_t got = read(fd, buffer, count);
        if (got < 0 && errno == EINTR)
            continue;
        return static_cast<long>(got);
    }
}

}  // namespace

// A missing file and anything but a regular file give -1; an empty file gives 0, so callers must
// test for a negative value.
int64_t PdfDirectWriter::GetFileSize(const std::string& path)
{
    struct stat st = {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return static_cast<int64_t>(st.st_size);
}

PdfDirectWriter::Kind PdfDirectWriter::FileKind(const std::string& path)
{
    struct stat st = {};
    int fd = OpenRegular(path, &st);
    if (fd < 0)
        return Kind::Unreadable;
    char head[kMarkWindow];
    size_t length = 0;
    bool failed = false;
    // A single read may deliver only part of the window, and a mark behind that part would be
    // missed. A read error wins over what was read before it.
    while (length < sizeof head) {
        long got = ReadSome(fd, head + length, sizeof head - length);
        if (got < 0)
            failed = true;
        if (got <= 0)
            break;
        length += static_cast<size_t>(got);
    }
    close(fd);
    if (failed)
        return Kind::Unreadable;
    if (length == 0)
        return Kind::Empty;
    // The PDF mark is looked for first, so a head that holds both marks counts as PDF. Neither has
    // to be at the very start; other bytes may stand before it.
    if (memmem(head, length, "%PDF-", 5) != nullptr)
        return Kind::Pdf;
    if (memmem(head, length, "%!", 2) != nullptr)
        return Kind::PostScript;
    return Kind::Other;
}

std::string PdfDirectWriter::PdfJobHeader(char** argv, const std::string& inputPath) const
{
    const char* options = argv != nullptr ? argv[5] : nullptr;
    // The header opens with the sequence that puts the printer into PJL and must end with ENTER
    // LANGUAGE=PDF, since all that follows that line is read as the document.
    std::string header = "\x1b%-12345X@PJL\n";
    header += "@PJL SET USERNAME=\"" + PjlText(Getsubtext(kUserNameChars, Arg(argv, 2))) + "\"\n";
    header += "@PJL SET PAPERMISMATCH=ENABLE\n@PJL SET NOMARGINPRINT=DISABLE\n";
    header += std::string("@PJL EP=") + BlockWriter::kDefaultEpToken + "\n";
    header += pjl_.JobIdLine(argv);
    header += pjl_.GetjobnamePJL(argv);
    header += pjl_.GetJobownerPJL();
    header += MediaSize::GetmediasizePJL(options, inputPath);
    // The owner line is already in the header: the pin lines come without it.
    header += pjl_.GetPinPrintPJL(argv, 0);
    header += OptionPjl::GetDelayPrintPJL(argv);

    ParsedOptions record;
    header += OptionReader::isHoldPrint(options, &record) ? "@PJL SET HOLD=PROOF\n" : "@PJL SET HOLD=OFF\n";
    const std::string copies = std::to_string(Copies(Arg(argv, 4)));
    // Collated jobs ask for whole sets, others for repeated pages: three copies become QTY=3 with
    // COPIES=1, or QTY=1 with COPIES=3. Setting both to 3 would ask for nine.
    if (OptionReader::IsCollateAsked(options))
        header += "@PJL SET QTY=" + copies + "\n@PJL SET COPIES=1\n";
    else
        header += "@PJL SET QTY=1\n@PJL SET COPIES=" + copies + "\n";
    header += OptionPjl::GetBlankSuppressPJL(argv);
    header += PjlLines::GetResolutionPJL(argv);
    switch (OptionReader::isDuplexPrint(options, &record)) {
    case 1:
        header += "@PJL SET DUPLEX=ENABLE\n@PJL SET BINDING=LONGEDGE\n";
        break;
    case 2:
        header += "@PJL SET DUPLEX=ENABLE\n@PJL SET BINDING=SHORTEDGE\n";
        break;
    default:
        header += "@PJL SET DUPLEX=DISABLE\n";
        break;
    }
    // The loop needs builders of one and the same signature, and their texts join the header in
    // the order of this list.
    for (auto builder :
         {OptionPjl::GetColorModelPJL, OptionPjl::GetInputSlotPJL, OptionPjl::GetMediaTypePJL,
          OptionPjl::GetRedAndBlackPrintingPJL, OptionPjl::GetRbModeCvtThresholdPJL, OptionPjl::GetRbModeRedlevelPJL,
          OptionPjl::GetRbModeBlacklevelPJL, OptionPjl::GetDocumentTypePJL, OptionPjl::GetColorCyanPJL,
          OptionPjl::GetColorMagentaPJL, OptionPjl::GetColorYellowPJL, OptionPjl::GetColorBlackPJL,
          OptionPjl::GetRGBSaturationsPJL, OptionPjl::GetRGBContrastPJL, OptionPjl::GetRGBLightnessPJL,
          OptionPjl::GetTonerModePJL, OptionPjl::GetDensityPJL})
        header += builder(argv);
    header += "@PJL ENTER LANGUAGE=PDF\n";
    return header;
}

int PdfDirectWriter::GetPdfAllPjl5581(char** argv, const std::string& inputPath, const std::string& outputPath) const
{
    // Without O_CREAT the file must already exist; the caller makes it through TempFiles. O_APPEND
    // adds to what is there, and O_NOFOLLOW refuses a symbolic link in its place.
    int out = open(outputPath.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (out < 0) {
        FilterLog::Printf("Uable open temp file error %s! \n", std::strerror(errno));
        return 0;
    }
    struct stat st = {};
    int in = OpenRegular(inputPath, &st);
    if (in < 0) {
        FilterLog::Printf("Uable open temp file error %s! \n", std::strerror(errno));
        close(out);
        return 0;
    }
    int result = 1;
    const std::string header = PdfJobHeader(argv, inputPath);
    if (!FdIo::WriteAll(out, header.data(), header.size())) {
        FilterLog::Printf("err is %s\n", std::strerror(errno));
        result = 0;
    }
    int64_t copied = 0;
    char block[kBlock];
    while (result == 1) {
        long got = ReadSome(in, block, sizeof block);
        if (got < 0) {
            FilterLog::Printf("DEBUG: Unable to read the PDF job file: %s\n", std::strerror(errno));
            result = 0;
        }
        if (got <= 0)
            break;
        if (!FdIo::WriteAll(out, block, static_cast<size_t>(got))) {
            FilterLog::Printf("err is %s\n", std::strerror(errno));
            result = 0;
        }
        copied += got;
    }
    // Compares with the size taken when the file was opened: if it shrinks from 5000 to 3000 bytes
    // during the copy, the job fails instead of being printed cut short. A file that has grown
    // passes.
    if (result == 1 && (copied == 0 || copied < static_cast<int64_t>(st.st_size))) {
        FilterLog::Printf("DEBUG: The PDF job file ended after %lld of %lld bytes.\n", static_cast<long long>(copied),
                          static_cast<long long>(st.st_size));
        result = 0;
    }
    close(in);
    // Some write errors show up only on close, so its result counts as well; an error already
    // reported is not reported twice.
    if (close(out) != 0 && result == 1) {
        FilterLog::Printf("err is %s\n", std::strerror(errno));
        result = 0;
    }
    return result;
}

int PdfDirectWriter::WritePdfdataToStdout(char** argv, const std::string& path) const
{
    (void)argv;
    struct stat st = {};
    int fd = OpenRegular(path, &st);
    if (fd < 0) {
        FilterLog::Printf("Uable open temp file error %s! \n", std::strerror(errno));
        FilterLog::Printf("ERROR: Unable to read the print file.\n");
        return 0;
    }
    OutputBuffer out(outputFd_);
    char block[kBlock];
    int64_t sent = 0;
    bool readFailed = false;
    bool cancelled = false;
    for (;;) {
        // The flag is read before each block, so a cancelled job stops at the next block and not
        // only at the end of the file.
        if (g_jobState.job_canceled.load() != 0) {
            cancelled = true;
            break;
        }
        long got = ReadSome(fd, block, sizeof block);
        if (got < 0)
            readFailed = true;
        if (got <= 0)
            break;
        out.Write(block, static_cast<size_t>(got));
        sent += got;
        if (!out.ok() || out.dropped())
            break;
    }
    close(fd);
    // Flushing comes before the results are judged, so bytes still in the buffer go out on failure
    // and cancellation too. A cancelled job is reported first, because its other results no longer
    // matter.
    const bool flushed = out.Flush();
    if (cancelled) {
        FilterLog::Printf("DEBUG: The job was cancelled; the rest of the PDF is not sent.\n");
        return 0;
    }
    if (readFailed) {
        FilterLog::Printf("ERROR: Unable to read the print file.\n");
        return 0;
    }
    if (sent == 0) {
        FilterLog::Printf("ERROR: The print file is empty.\n");
        return 0;
    }
    if (!flushed || out.dropped()) {
        FilterLog::Printf("ERROR: Unable to send the print file to the printer.\n");
        return 0;
    }
    FilterLog::Printf("DEBUG:Successfully write print file to stdout.\n");
    return 1;
}

// Success is 0 and not 1: nothing has been sent yet, and jobFile now names the PostScript file the
// caller has to go on with.
int PdfDirectWriter::Convert(char** argv, std::string& jobFile) const
{
    if (converter_.pdf2ps(argv, jobFile) == 1)
        return 0;
    FilterLog::Printf("ERROR: Unable to convert the PDF job to PostScript.\n");
    return -1;
}

int PdfDirectWriter::CheckPdforPs(char** argv, std::string& jobFile, int withHeader) const
{
    if (!is_pdf_content_type())
        return 0;
    switch (FileKind(jobFile)) {
    case Kind::Unreadable:
        FilterLog::Printf("ERROR: Unable to read the job file.\n");
        return -1;
    case Kind::Empty:
        FilterLog::Printf("ERROR: The job file is empty.\n");
        return -1;
    case Kind::Other:
        FilterLog::Printf("ERROR: The job file is neither PDF nor PostScript.\n");
        return -1;
    case Kind::PostScript:
        FilterLog::Printf("DEBUG: The job file is PostScript; it is not sent as PDF.\n");
        return 0;
    case Kind::Pdf:
        break;
    }
    std::string temp;
    int fd = TempFiles::Create(temp);
    if (fd < 0) {
        FilterLog::Printf("DEBUG: Unable to creat tmp_pstopdf file.\n");
        return 0;
    }
    close(fd);
    // From here on every return goes through finish, which deletes the temporary file. Its
    // argument is evaluated first, so a conversion or the sending is over before the file goes.
    auto finish = [&](int result) {
        unlink(temp.c_str());
        return result;
    };
    const int64_t inputSize = GetFileSize(jobFile);
    if (inputSize < 0) {
        FilterLog::Printf("ERROR: Unable to read the job file.\n");
        return finish(-1);
    }
    // Asked before the copy is built, so a PDF that is too large by itself goes to conversion
    // without being copied first.
    if (!FitsDirect(inputSize))
        return finish(Convert(argv, jobFile));
    if (withHeader == 1 && GetPdfAllPjl5581(argv, jobFile, temp) != 1) {
        FilterLog::Printf("ERROR: Unable to prepare the print file.\n");
        return finish(-1);
    }
    const int64_t printSize = GetFileSize(temp);
    if (printSize < 0) {
        FilterLog::Printf("ERROR: Unable to read the print file.\n");
        return finish(-1);
    }
    // Asked again because the header adds bytes: a PDF just within the limit can pass the first
    // test and exceed it here. Nothing has been sent so far, so the job can still be converted.
    if (!FitsDirect(printSize))
        return finish(Convert(argv, jobFile));
    return finish(WritePdfdataToStdout(argv, temp) == 1 ? 1 : -1);
}
