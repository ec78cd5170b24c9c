/*
 * Streams a job to standard output, inserting PJL lines, rewriting page sizes and, for collated
 * jobs, sending the PostScript again for the further copies. Write opens the job, lets Setup fill
 * the query record, start the status callback and prepare the owner and job-id lines, then hands
 * over to WritePlain or WriteCollated. Once job_canceled is set, both offer lines to CancelCut and
 * note a finished cut in cut_, after which nothing more may be written. Since cut_ is not cleared
 * again, one object serves one job.
 */
#include "LineWriter.h"

#include "CancelCut.h"
#include "FilterLog.h"
#include "JobState.h"
#include "LineReader.h"
#include "MediaSize.h"
#include "QueueLookup.h"
#include "TempFiles.h"
#include "TextUtil.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

const size_t kLineMax = 1023;
// Ten bytes: 0x04, ESC and eight characters. The leading 0x04 keeps the bare ESC sequence that
// opens a job header from matching, so the collate filter drops only the closing form.
const char kUel[] = "\x04\x1B%-12345X";
const size_t kUelLength = 10;
// Four lines exactly: the last replay in WriteCollated removes this block by counting lines, so a
// change in its length must be made there too.
const char kInsertSheet[] = "gsave\n  <</insertSheet true >> setpagedevice\n  showpage\ngrestore\n";
const char kEndMessage[] = "DEBUG: job has not canceled or canceled but no found page end\xEF\xBC\x8Csend ps end.\n";

}  // namespace

cancel_query_arg& LineWriter::QueryArg()
{
    static cancel_query_arg record = {};
    return record;
}

void LineWriter::Setup(char** argv)
{
    std::string host = PjlLines::LocalHostName();
    if (host.empty())
        FilterLog::Printf("gethostname failed! error errno:%d, msg:%s\n", errno, std::strerror(errno));
    else
        FilterLog::Printf("hostname %s\n", FilterLog::Escape(host).c_str());
    // The device URI of the environment is the queue's own; the scheduler's
    // list of destinations is asked only when it is missing.
    std::string uri, model;
    const char* deviceUri = std::getenv("DEVICE_URI");
    if (deviceUri != nullptr && *deviceUri != '\0')
        uri = deviceUri;
    else
        QueueLookup::getPrinter_optiopns(argv[0], uri, model);
    // The record must be complete before startStatus_ runs, as the callback receives a reference
    // to this very object. Longer URIs and host names are cut to the size of their arrays.
    cancel_query_arg& record = QueryArg();
    snprintf(record.uri, sizeof record.uri, "%s", uri.c_str());
    record.jobid = std::atoi(argv[1]);
    snprintf(record.jobowner, sizeof record.jobowner, "%s", host.c_str());
    FilterLog::Printf("uri:%s,jobid:%d,jobower:%s\n", FilterLog::Escape(record.uri).c_str(), record.jobid,
                      FilterLog::Escape(record.jobowner).c_str());
    FilterLog::Printf("cancel_query_arg point address:0x%lx\n", reinterpret_cast<unsigned long>(&record));
    if (startStatus_)
        startStatus_(record);
    ownerLine_ = pjl_.HostOwnerLine();
    jobIdLine_ = pjl_.JobIdLine(argv);
}

// The first pass of KQ6634 adds the job name and its own form of owner line; other families and
// later passes reuse the stored ownerLine_. The job id and the paper line follow in either case.
std::string LineWriter::AppendedLines(char** argv, bool firstPass, bool plain)
{
    std::string lines;
    if (g_jobState.iskq6634 != 0 && firstPass) {
        if (g_jobState.flagpinprint == 0) {
            // Stored back into the member so that a later full pass, which takes the else branch,
            // names the same owner.
            ownerLine_ = pjl_.GetJobownerPJL();
            lines += ownerLine_;
        } else if (!plain) {
            // The pin lines begin with their own owner line.
            lines += pjl_.GetPinPrintPJL(argv, 1);
        }
        lines += pjl_.GetjobnamePJL(argv);
    } else {
        lines += ownerLine_;
    }
    lines += jobIdLine_;
    // A5 wins over pageSizePJL, which is used only if it really holds a PAPER setting.
    if (g_jobState.isA5Page != 0)
        lines += "@PJL SET PAPER=A5L\n";
    else if (ContainsNoCase(g_jobState.pageSizePJL, "PAPER="))
        lines += g_jobState.pageSizePJL;
    // Plain mode puts the pin lines last and asks for them whatever flagpinprint says; the options
    // decide whether there are some.
    if (plain)
        lines += pjl_.GetPinPrintPJL(argv, 1);
    return lines;
}

bool LineWriter::WritePlain(char** argv, LineReader& in)
{
    std::string line;
    // Carried from line to line, because the page-size rewrite may depend on lines already seen.
    unsigned char state = 0;
    while (in.NextLine(line, kLineMax)) {
        std::string appended;
        if (ContainsNoCase(line, "@PJL JOB NAME"))
            appended = AppendedLines(argv, true, true);
        if (g_jobState.job_canceled.load() != 0) {
            int length = 0;
            // Any result but 1 means the output is not complete yet, so the line goes on through
            // the normal path below.
            if (CancelCut::find_pageend(line.data(), line.size(), length, 1, out_) == 1) {
                FilterLog::Printf("data_buf = %s, len = %d\n", FilterLog::Escape(CancelCut::kTrailer).c_str(), length);
                cut_ = true;
                return out_.ok();
            }
        }
        MediaSize::FixPrnPageSize(line, g_jobState.width, g_jobState.height, state);
        out_.Write(line);
        out_.Write(appended);
    }
    return !in.failed();
}

// The first copy is sent from the job file and recorded, as rewritten, in a replay file; further
// copies come from that file's PostScript part. If no replay file can be made, the whole job is
// read once per copy instead.
bool LineWriter::WriteCollated(char** argv, std::string jobFile)
{
    FilterLog::Printf("is_ubuntu_2404_osinfo=%d\n", g_jobState.is_ubuntu_2404_osinfo);
    LineReader in;
    std::string line;
    if (g_jobState.is_ubuntu_2404_osinfo != 0) {
        // The job stream holds the document once per copy: keep the first.
        FilterLog::Printf("Ubuntu 24.04,just copy one job\n");
        std::string first;
        int fd = TempFiles::Create(first);
        if (fd < 0 || !in.Open(jobFile)) {
            FilterLog::Printf("Ubuntu 24.04 outputFile_test open file error %s! \n", std::strerror(errno));
            if (fd >= 0)
                close(fd);
            return false;
        }
        OutputBuffer copy(fd);
        while (in.NextLine(line, kLineMax)) {
            copy.Write(line);
            // Only a line that begins with the marker ends the document; without one, the whole
            // file is copied.
            if (line.compare(0, 5, "%%EOF") == 0) {
                FilterLog::Printf("fp can read EOF\n");
                break;
            }
        }
        // failed() has to be asked before in.Close(), which clears it.
        bool copied = copy.Flush() && !in.failed();
        close(fd);
        in.Close();
        if (!copied)
            return false;
        jobFile = first;
    }
    if (!in.Open(jobFile)) {
        FilterLog::Printf("Uable open fp file error %s! \n", std::strerror(errno));
        return false;
    }
    if (g_jobState.is_ubuntu_2404_osinfo != 0)
        FilterLog::Printf("fp inputfile == %s\n", FilterLog::Escape(jobFile).c_str());

    const int copies = g_jobState.copies;
    std::string replayName;
    int replayFd = TempFiles::CreateAt(jobFile + "_m", replayName);
    if (replayFd < 0)
        replayFd = TempFiles::Create(replayName);
    if (replayFd < 0)
        FilterLog::Printf("2275/6634 Uable create temp file error! \n");
    // For 3 copies this gives one pass and two replays, or three passes when there is no replay
    // file.
    const int passes = replayFd >= 0 ? 1 : copies;
    const bool emptySheet = g_jobState.iskq6634 != 0 && g_jobState.addemptypage != 0;
    OutputBuffer replay(replayFd >= 0 ? replayFd : -1);

    for (int pass = 0; pass < passes && !cut_; ++pass) {
        FilterLog::Printf("copies %d \n", pass);
        unsigned char state = 0;
        in.Rewind();
        while (in.NextLine(line, kLineMax)) {
            std::string appended;
            if (line.find("@PJL JOB NAME") != std::string::npos)
                appended = AppendedLines(argv, pass == 0, false);
            // Added to the trailer line in both the output and the replay file, so the sheet
            // separates the copies; a single copy gets none.
            if (emptySheet && copies > 1 && ContainsNoCase(line, "%%Trailer"))
                appended += kInsertSheet;
            // The closing sequence would end the job before the remaining copies, so it is held
            // back and written once at the very end.
            if (line.find(kUel) != std::string::npos)
                continue;
            if (g_jobState.job_canceled.load() != 0) {
                int length = 0;
                if (CancelCut::find_pageend(line.data(), line.size(), length, 1, out_) == 1) {
                    FilterLog::Printf("data_buf = %s, len = %d\n", FilterLog::Escape(CancelCut::kTrailer).c_str(),
                                      length);
                    cut_ = true;
                    break;
                }
            }
            MediaSize::FixPrnPageSize(line, g_jobState.width, g_jobState.height, state);
            out_.Write(line);
            out_.Write(appended);
            // The replay file gets the line after the rewrite, so replayed copies need no second
            // FixPrnPageSize.
            if (replayFd >= 0 && !line.empty()) {
                replay.Write(line);
                replay.Write(appended);
            }
        }
        if (in.failed())
            return false;
    }

    if (!cut_ && replayFd >= 0) {
        // The replay file is read back through a descriptor of its own, so buffered bytes must
        // reach it first.
        if (!replay.Flush()) {
            FilterLog::Printf("DEBUG: Unable to write the collate replay file.\n");
            close(replayFd);
            return false;
        }
    }
    LineReader replayIn;
    long long replayStart = 0;
    // A job cancelled without a cut so far opens no replay: the copy loop then only logs, and the
    // closing sequence still goes out.
    if (!cut_ && g_jobState.job_canceled.load() == 0 && replayFd >= 0 && replayIn.Open(replayName)) {
        while (replayIn.NextLine(line, kLineMax)) {
            if (line.find("@PJL ENTER LANGUAGE") != std::string::npos) {
                // The position just after this line, so copies repeat the PostScript but not the
                // PJL header. If the line is missing, replayStart stays 0 and the whole file is
                // repeated.
                replayStart = replayIn.Tell();
                break;
            }
        }
    }
    for (int r = 0; r < copies - 1 && !cut_; ++r) {
        FilterLog::Printf("DEBUG: start send collate data current copies: %d\n", r + 1);
        if (!replayIn.IsOpen())
            continue;
        FilterLog::Printf("copies %d \n", r + 1);
        replayIn.Seek(replayStart);
        FilterLog::Printf("off %lld \n", replayStart);
        int blank = 0;
        const bool lastReplay = emptySheet && r == copies - 2;
        while (replayIn.NextLine(line, kLineMax)) {
            // Drops the empty sheet after the last copy. The trailer sets blank to 1 and is
            // written; the four lines of kInsertSheet count 2 to 5 and are skipped; the %%EOF line
            // after them counts 6 and is written again.
            if (lastReplay) {
                if (blank > 0)
                    ++blank;
                if (ContainsNoCase(line, "%%Trailer"))
                    blank = 1;
                if (blank >= 2 && blank <= 5)
                    continue;
            }
            if (g_jobState.job_canceled.load() != 0) {
                int length = 0;
                if (CancelCut::find_pageend(line.data(), line.size(), length, 1, out_) == 1) {
                    FilterLog::Printf("DEBUG: current line data_buf:%s len:%d when canceled.\n",
                                      FilterLog::Escape(CancelCut::kTrailer).c_str(), length);
                    FilterLog::Printf("DEBUG: found page end when canceled.\n");
                    cut_ = true;
                    break;
                }
            }
            out_.Write(line);
        }
    }
    if (replayFd >= 0)
        close(replayFd);
    // After a cut, find_pageend has already completed the output, so a second closing sequence
    // must not follow.
    if (!cut_) {
        out_.Write(kUel, kUelLength);
        FilterLog::Printf("%s", kEndMessage);
    }
    return true;
}

bool LineWriter::Write(char** argv, const std::string& jobFile)
{
    LineReader in;
    // Opening comes before Setup, so an unreadable job starts no status thread.
    if (!in.Open(jobFile)) {
        FilterLog::Printf("Uable open filename fp file error %s! \n", std::strerror(errno));
        return false;
    }
    FilterLog::Printf("filename fp inputfile == %s\n", FilterLog::Escape(jobFile).c_str());
    Setup(argv);
    // WriteCollated opens the file itself, since it may switch to a shortened copy, so this reader
    // is closed first.
    bool ok = g_jobState.iscollate != 0 ? (in.Close(), WriteCollated(argv, jobFile)) : WritePlain(argv, in);
    // Write errors still pending in out_ show up here and turn a finished job into a failed one.
    if (!out_.Flush())
        ok = false;
    return ok;
}
