#include "JobRoad.h"

#include "FilterLog.h"
#include "JobState.h"
#include "OptionReader.h"
#include "PlainWriter.h"
#include "PpdFile.h"
#include "TempFiles.h"
#include "TextUtil.h"

#include <cerrno>
#include <clocale>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

// libcups prints a localised "PREFIX:message" line with it (exported, but
// declared only in a header that needs the CUPS build tree).
extern "C" void _cupsLangPrintError(const char* prefix, const char* message);

namespace {

const size_t kCopyChunk = 8192;
const int kWaitMilliseconds = 250;
const unsigned char kUel[] = {0x04, 0x1B, '%', '-', '1', '2', '3', '4', '5', 'X', 0x0A};
static_assert(sizeof kUel == 11, "Ctrl-D, UEL and line end");

const char kNotAvailable[] = "The current printer is not available,please use the correct printer.\n";
const char kBadCustomPaper[] = "The current custom pager cannot be printed,please use the correct paper\n";

void InstallSignalHandlers()
{
    // No SA_RESTART: a read or write blocked on a pipe returns EINTR so that
    // a cancelled job stops at once.
    struct sigaction action = {};
    action.sa_handler = JobRoad::cancel_job;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    // A closed standard output is reported as a write error instead.
    signal(SIGPIPE, SIG_IGN);
}

// The number of copies of argv[4]; 1 when it is not a positive number.
int CopiesOf(const char* text)
{
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < 1 || value > 9999)
        return 1;
    return static_cast<int>(value);
}

// Whether the chunk that ends the copy lacks a closing UEL: the final file
// bytes as 8192-byte reads of the file would give them, holding more than 9
// bytes of text before any NUL byte and no "%-12345X".
bool NeedsClosingUel(const std::string& tail, unsigned long long total)
{
    if (total == 0)
        return false;
    size_t last = static_cast<size_t>(total % kCopyChunk);
    if (last == 0)
        last = kCopyChunk;
    if (last > tail.size())
        last = tail.size();
    std::string chunk = tail.substr(tail.size() - last);
    if (strnlen(chunk.c_str(), chunk.size()) <= 9)
        return false;
    return !ContainsNoCase(chunk, "%-12345X");
}

// A page extent in points as the line-mode rewrite takes it: truncated
// toward zero; 0 (unknown) when it is not a number or does not fit.
int PointsOf(double extent)
{
    if (!std::isfinite(extent) || std::fabs(extent) > 1e6)
        return 0;
    return static_cast<int>(extent);
}

bool IsEmptyFile(const std::string& path)
{
    struct stat st = {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0;
}

}  // namespace

JobRoad::JobRoad(JobStages& stages, const PrinterIdentity& identity, const DeviceIdQuery& query,
                 const PrintClock& clock)
    : stages_(stages), identity_(identity), query_(query), clock_(clock.OrSystem())
{
}

JobRoad::~JobRoad()
{
    if (dummy_thread_.joinable())
        Waitpthread();
}

void JobRoad::cancel_job(int)
{
    g_jobState.job_canceled.store(1);
    static const char message[] = "cancel_job =1\n";
    ssize_t ignored = write(STDERR_FILENO, message, sizeof message - 1);
    (void)ignored;
}

bool JobRoad::Copy_StdinToTempFile(std::string& name)
{
    std::string tempName;
    int fd = TempFiles::Create(tempName);
    if (fd < 0) {
        FilterLog::Printf("DEBUG: Unable to creat temp file.\n");
        return false;
    }
    FilterLog::Printf("DEBUG:copying to temp print file \"%s\"\n", FilterLog::Escape(tempName).c_str());
    unsigned char buffer[kCopyChunk];
    std::string tail;
    unsigned long long total = 0;
    bool ok = true;
    for (;;) {
        // Wait for data in quarter seconds, so that a cancel is seen even
        // when the sender stalls.
        struct pollfd ready = {STDIN_FILENO, POLLIN, 0};
        int events = poll(&ready, 1, kWaitMilliseconds);
        if (g_jobState.job_canceled.load() != 0)
            break;
        if (events == 0 || (events < 0 && errno == EINTR))
            continue;
        ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        if (!PlainWriter::WriteAll(fd, buffer, static_cast<size_t>(got))) {
            ok = false;
            break;
        }
        total += static_cast<unsigned long long>(got);
        tail.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(got));
        if (tail.size() > 2 * kCopyChunk)
            tail.erase(0, tail.size() - kCopyChunk);
    }
    if (ok && NeedsClosingUel(tail, total)) {
        ok = PlainWriter::WriteAll(fd, kUel, sizeof kUel);
        ssize_t ignored = write(STDERR_FILENO, kUel, sizeof kUel);
        (void)ignored;
    }
    if (close(fd) != 0)
        ok = false;
    if (!ok) {
        FilterLog::Printf("DEBUG: Unable to write temp file \"%s\".\n", FilterLog::Escape(tempName).c_str());
        return false;
    }
    name = tempName;
    return true;
}

void JobRoad::Creatpthread(char** argv)
{
    const char* uri = std::getenv("DEVICE_URI");
    if (uri == nullptr || *uri == '\0') {
        if (argv != nullptr && argv[0] != nullptr && argv[0][0] != '\0' && std::strchr(argv[0], ':') != nullptr) {
            uri = argv[0];
        } else {
            FilterLog::Printf("argv error\n");
            return;
        }
    }
    if (dummy_thread_.joinable())
        return;
    try {
        std::string deviceUri(uri);
        dummy_thread_ = std::thread([this, deviceUri] { stages_.dummy_send_tread(deviceUri); });
    } catch (const std::system_error& error) {
        FilterLog::Printf("jobfltr::CreateDammyThread Failed, err = %d\n", error.code().value());
    }
}

void JobRoad::Waitpthread()
{
    g_jobState.g_bdummyEnd.store(1);
    FilterLog::Printf("End::g_bDammyEnd = %d\n", static_cast<int>(g_jobState.g_bdummyEnd.load()));
    if (!dummy_thread_.joinable())
        return;
    try {
        dummy_thread_.join();
    } catch (const std::system_error& error) {
        FilterLog::Printf("jobfltr::pthread_dammy_join error value is %d \n", error.code().value());
        dummy_thread_.detach();
    }
}

int JobRoad::ConversionFailed()
{
    // A conversion stopped by a cancel is no failure of the job.
    if (g_jobState.job_canceled.load() != 0)
        return 0;
    FilterLog::Printf("ERROR: Unable to convert the PDF job to PostScript.\n");
    return 1;
}

int JobRoad::Refuse(const char* message)
{
    clock_.sleepMs(1000);
    _cupsLangPrintError(FilterLog::kErrorPrefix, message);
    return 1;
}

bool JobRoad::WriteJob(bool plainWriter, const std::string& jobFile, char** argv)
{
    bool ok =
        plainWriter ? PlainWriter(stages_).WritePrintFileToStdout(jobFile) : stages_.WritePSdataToStdout(jobFile, argv);
    if (!ok)
        FilterLog::Printf("ERROR: Unable to send the print file to the printer.\n");
    return ok;
}

int JobRoad::Run(int argc, char** argv)
{
    int status = RunRoad(argc, argv);
    // Early exits of the road leave the keep-alive thread to stop here.
    if (dummy_thread_.joinable())
        Waitpthread();
    TempFiles::RemoveAll();
    return status;
}

int JobRoad::RunRoad(int argc, char** argv)
{
    // 1. Locale, unbuffered messages, SIGTERM; the arguments.
    std::setlocale(LC_ALL, "");
    setvbuf(stderr, nullptr, _IONBF, 0);
    InstallSignalHandlers();
    if (argc < 6 || argc > 7) {
        FilterLog::Printf("Usage: %s job-id user title copies options [file]\n",
                          argc > 0 && argv[0] != nullptr ? FilterLog::Escape(argv[0]).c_str() : "pstoZarnel");
        return 1;
    }
    for (int i = 0; i < argc; ++i) {
        std::string value = argv[i] != nullptr ? argv[i] : "";
        if (i == 5)
            value = FilterLog::MaskOptions(value);
        FilterLog::Printf("test argv[%d] value is  %s\n", i, FilterLog::Escape(value).c_str());
    }
    const char* options = argv[5];
    const bool isPdf = is_pdf_content_type();

    // The queue's PPD: read by nearly every step below. Something other than
    // a regular file there (a named pipe would block every reader) fails the
    // job at once.
    {
        PpdFile ppd;
        if (ppd.status() == RegularFile::Status::NotRegular) {
            const char* path = std::getenv("PPD");
            FilterLog::Printf("ERROR: The PPD file \"%s\" is not a regular file.\n",
                              FilterLog::Escape(path != nullptr ? path : "").c_str());
            return 1;
        }
    }

    // 2. System.
    // The test sets is_ubuntu_2404_osinfo itself; its answer only chooses
    // the line logged (it says yes when /etc/os-release cannot be read, yet
    // leaves the flag 0).
    FilterLog::Printf(stages_.is_Ubuntu_2404_System() ? "This is Ubuntu 24.04\n" : "This is not Ubuntu 24.04\n");

    // 3. Supported printer? The device ID is asked once: the backend's
    // answer does not change within a job, and a backend that does not
    // answer costs its time-out only once. Every family test below sees it.
    std::string deviceId;
    const unsigned char queried = query_.query1284info(deviceId);
    if (!identity_.isSupportPrinter(deviceId, queried, g_jobState.iskq2275, g_jobState.isvj5468))
        return Refuse(kNotAvailable);

    // A job asked to be held for its PIN must not print openly because its
    // PIN cannot be sent.
    const std::string badPin = stages_.UnsendablePinOption(options);
    if (!badPin.empty()) {
        FilterLog::Printf("ERROR: Locked printing is asked, but the PIN option %s does not start with a digit; "
                          "the job is not printed.\n",
                          badPin.c_str());
        return 1;
    }

    // 4. Job file: the named file, or a copy of standard input.
    std::string jobFile;
    if (argc == 7) {
        jobFile = argv[6];
    } else if (!Copy_StdinToTempFile(jobFile)) {
        FilterLog::Printf("ERROR: Unable to copy the job to a temporary file.\n");
        return 1;
    }
    if (g_jobState.job_canceled.load() != 0)
        return 0;
    if (IsEmptyFile(jobFile)) {
        FilterLog::Printf("ERROR: The job is empty; there is nothing to print.\n");
        return 1;
    }

    const bool collate = OptionReader::IsCollateAsked(options);
    const int copies = CopiesOf(argv[4]);

    // 6. KQ2275 and KQ6634: page size, collate, custom-size check, PIN,
    // empty sheet and conversion, A5.
    if (g_jobState.iskq2275 == 0)
        identity_.isKQ6634Printer(deviceId, queried);
    if (g_jobState.iskq2275 != 0 || g_jobState.iskq6634 != 0) {
        stages_.checkmediasize(options, g_jobState.width, g_jobState.height);
        if ((g_jobState.width == 0 || g_jobState.height == 0) && g_jobState.iskq6634 != 0) {
            // The box starts cleared: a job without a page box (or that is
            // not PDF) leaves the size unknown, 0 x 0.
            double box[4] = {0, 0, 0, 0};
            stages_.Getmediasize(jobFile, box);
            g_jobState.width = PointsOf(box[2] - box[0]);
            g_jobState.height = PointsOf(box[3] - box[1]);
        }
        if (collate) {
            g_jobState.iscollate = 1;
            g_jobState.copies = copies;
        }
        if (!stages_.isSupportCustomPageSize(options, jobFile, false))
            return Refuse(kBadCustomPaper);
        if (g_jobState.iskq6634 != 0) {
            g_jobState.pageSizePJL = stages_.GetmediasizePJL(options, jobFile).substr(0, 119);
            if (stages_.ispinPrint(options))
                g_jobState.flagpinprint = 1;
            if (isPdf) {
                if (stages_.Isneedaddemptypage(jobFile, options, copies))
                    g_jobState.addemptypage = 1;
                if (stages_.pdf2ps(argv, jobFile) < 0)
                    return ConversionFailed();
            }
        }
        if (stages_.isA5PageSize(options, jobFile))
            g_jobState.isA5Page = 1;
    }

    // 7. VJ5468: collated copies.
    if (g_jobState.isvj5468 != 0 && collate) {
        g_jobState.iscollate = 1;
        g_jobState.copies = copies;
    }

    // 8. KQ3307: PDF jobs are turned for duplex and converted; the plain
    // writer sends the job.
    if (identity_.isKQ3307Printer(deviceId, queried)) {
        int converted = 1;
        if (isPdf) {
            // Back pages that could not be turned would print upside down.
            if (!stages_.CreatRotateDuplex(options, jobFile))
                return g_jobState.job_canceled.load() != 0 ? 0 : 1;
            converted = stages_.pdf2ps(argv, jobFile);
        }
        if (converted < 0) {
            FilterLog::Printf("DEBUG: fail to change file from pdf to ps.\n");
            return ConversionFailed();
        }
        Creatpthread(argv);
        bool written = WriteJob(true, jobFile, argv);
        Waitpthread();
        return written ? 0 : 1;
    }

    // 9. Every family but KQ5581 and KQ8846.
    const bool kq5581 = identity_.isKQ5581Printer(deviceId, queried);
    const bool kq8846 = identity_.isKQ8846Printer(deviceId, queried);
    if (!kq5581 && !kq8846)
        return WriteJob(false, jobFile, argv) ? 0 : 1;

    // 10. KQ5581 and KQ8846 (A3 only for KQ5581).
    if (!stages_.isSupportCustomPageSize(options, jobFile, kq5581))
        return Refuse(kBadCustomPaper);
    std::string paper;
    g_jobState.IsBorderlessPrint = stages_.isBorderlessPrint(options, paper) ? 1 : 0;
    g_jobState.is5581collate = collate ? 1 : 0;
    g_jobState.pageSizePJL = stages_.GetmediasizePJL(options, jobFile).substr(0, 119);
    FilterLog::Printf("5581test isKQ5581Printer %s \n", FilterLog::Escape(deviceId).c_str());
    Creatpthread(argv);

    if (isPdf) {
        // 11. Conversion.
        if (stages_.pdf2ps(argv, jobFile) < 0)
            return ConversionFailed();
        // 12. /PaintType fix-up for titles holding '/'.
        if (std::strchr(argv[3], '/') != nullptr) {
            std::string fixed;
            int fd = TempFiles::Create(fixed);
            if (fd < 0) {
                FilterLog::Printf("DEBUG: Unable to creat tmp_pstopdf file.\n");
                return 255;
            }
            close(fd);
            if (!stages_.replac_section(jobFile, fixed)) {
                FilterLog::Printf("ERROR: Unable to prepare the print file.\n");
                return 1;
            }
            jobFile = fixed;
        }
    }

    // 13. Writer.
    bool written = WriteJob(false, jobFile, argv);
    Waitpthread();
    return written ? 0 : 1;
}
