#include "BlockWriter.h"

#include "CancelCut.h"
#include "FilterLog.h"
#include "JobState.h"
#include "OptionReader.h"
#include "TextUtil.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>
#include <vector>

const char BlockWriter::kDefaultEpToken[] = "WmFybmVsS1E1NTgxSm9iVG9rZW4=";

namespace {

const size_t kNotFound = static_cast<size_t>(-1);
const size_t kUserLineMax = 1024;

size_t Find(const char* data, size_t length, const char* word, size_t from = 0)
{
    size_t n = std::strlen(word);
    if (from > length)
        return kNotFound;
    const void* at = memmem(data + from, length - from, word, n);
    return at == nullptr ? kNotFound : static_cast<size_t>(static_cast<const char*>(at) - data);
}

size_t FindNoCase(const char* data, size_t length, const char* word)
{
    size_t n = std::strlen(word);
    for (size_t i = 0; i + n <= length; ++i)
        if (strncasecmp(data + i, word, n) == 0)
            return i;
    return kNotFound;
}

// Position after the line end that follows pos, or kNotFound.
size_t LineEnd(const char* data, size_t length, size_t pos)
{
    size_t feed = Find(data, length, "\n", pos);
    return feed == kNotFound ? kNotFound : feed + 1;
}

// The copies count of argv[4]; 1 when it is not a positive number.
std::string Copies(const char* text)
{
    int copies = text != nullptr ? std::atoi(text) : 0;
    return std::to_string(copies > 0 ? copies : 1);
}

// The user name for the USERNAME line, cut (at a character start) so that
// the whole line fits 1024 bytes.
std::string UserValue(const char* user)
{
    std::string value = PjlLines::QuotedValue(user != nullptr ? user : "");
    const size_t room = kUserLineMax - std::strlen("@PJL SET USERNAME=\"\"\n") - 1;
    if (value.size() > room) {
        size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80)
            --cut;
        value.resize(cut);
    }
    return value;
}

}  // namespace

std::string BlockWriter::SpliceFirstBlock(char** argv, const char* block, size_t length) const
{
    const bool kq5581 = g_jobState.iskq5581 != 0;
    const bool kq8846 = g_jobState.iskq8846 != 0;
    // Each splice writes the job text up to cutAt, then its lines, and the
    // job text goes on at resumeAt. The splices are made in the order their
    // markers stand in the block (libcups writes the USERNAME line after the
    // PPD's own job-control lines).
    struct Splice {
        size_t cutAt;
        std::string text;
        size_t resumeAt;
    };
    std::vector<Splice> splices;
    // A marker counts when its line ends within the block.
    auto marker = [&](const char* word, size_t& lineEnd) {
        size_t at = Find(block, length, word);
        if (at == kNotFound)
            return kNotFound;
        lineEnd = LineEnd(block, length, at);
        return lineEnd == kNotFound ? kNotFound : at;
    };
    size_t lineEnd = 0;

    // USERNAME: the user's name, then the job's identity lines.
    size_t at = marker("@PJL SET USERNAME", lineEnd);
    if (at != kNotFound) {
        std::string text = "=\"" + UserValue(argv[2]) + "\"\n";
        if (kq5581) {
            text += "@PJL SET PAPERMISMATCH=ENABLE\n@PJL SET NOMARGINPRINT=DISABLE\n";
            text += "@PJL EP=" + epToken_ + "\n";
        }
        if (kq5581 || kq8846)
            text += pjl_.JobIdValueLine(argv) + pjl_.JobIdLine(argv) + pjl_.GetjobnamePJL(argv);
        std::string pin;
        if (!PjlLines::ispinPrint(argv[5], pin))
            text += pjl_.GetJobownerPJL();
        if (ContainsNoCase(g_jobState.pageSizePJL, "PAPER="))
            text += g_jobState.pageSizePJL;
        if (kq5581)
            text += PjlLines::GetResolutionPJL(argv);
        text += pjl_.PinPrintBlockPJL(argv);
        splices.push_back({at + std::strlen("@PJL SET USERNAME"), text, lineEnd});
    }
    // TIMEPRINT: the delay.
    at = marker("@PJL SET TIMEPRINT", lineEnd);
    if (at != kNotFound)
        splices.push_back({lineEnd, PjlLines::DelayPrintPJL(argv), lineEnd});
    // QTY: the copies; the job's old value is replaced, its line end stays.
    at = marker("@PJL SET QTY=", lineEnd);
    if (at != kNotFound) {
        const std::string copies = Copies(argv[4]);
        splices.push_back(
            {at + std::strlen("@PJL SET QTY="),
             g_jobState.is5581collate != 0 ? copies + "\n@PJL SET COPIES=1" : "1\n@PJL SET COPIES=" + copies,
             lineEnd - 1});
    }
    // BITSPERPIXEL: the duplex lines.
    at = marker("@PJL SET BITSPERPIXEL", lineEnd);
    if (at != kNotFound) {
        ParsedOptions none;
        std::string text;
        switch (OptionReader::isDuplexPrint(argv[5], &none)) {
        case 0:
            text = "@PJL SET DUPLEX=DISABLE\n";
            break;
        case 1:
            text = "@PJL SET DUPLEX=ENABLE\n@PJL SET BINDING=LONGEDGE\n";
            break;
        case 2:
            text = "@PJL SET DUPLEX=ENABLE\n@PJL SET BINDING=SHORTEDGE\n";
            break;
        default:
            break;
        }
        splices.push_back({lineEnd, text, lineEnd});
    }
    // RENDERMODE: the borderless paper.
    if (g_jobState.IsBorderlessPrint != 0) {
        at = marker("@PJL SET RENDERMODE", lineEnd);
        if (at != kNotFound)
            splices.push_back({lineEnd, PjlLines::BorderlessPrintPJL(argv), lineEnd});
    }
    // NumCopies: borderless collated jobs leave the feature out.
    if (g_jobState.is5581collate != 0 && g_jobState.IsBorderlessPrint != 0) {
        size_t begin = FindNoCase(block, length, "%RBIBeginNonPPDFeature: *NumCopies");
        size_t end = begin == kNotFound ? kNotFound : Find(block, length, "%RBIEndNonPPDFeature", begin);
        size_t endLine = end == kNotFound ? kNotFound : LineEnd(block, length, end);
        if (endLine != kNotFound)
            splices.push_back({begin, std::string(), endLine});
    }
    std::stable_sort(splices.begin(), splices.end(),
                     [](const Splice& a, const Splice& b) { return a.cutAt < b.cutAt; });
    std::string out;
    size_t resume = 0;
    for (const Splice& splice : splices) {
        // A splice inside text already left out or written is not made.
        if (splice.cutAt < resume)
            continue;
        out.append(block + resume, splice.cutAt - resume);
        out += splice.text;
        resume = splice.resumeAt;
    }
    out.append(block + resume, length - resume);
    return out;
}

bool BlockWriter::Write(char** argv, const std::string& jobFile)
{
    int fd = open(jobFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        FilterLog::Printf("Uable open filename fp file error %s! \n", std::strerror(errno));
        return false;
    }
    FilterLog::Printf("filename fp inputfile == %s\n", FilterLog::Escape(jobFile).c_str());
    OutputBuffer out(STDOUT_FILENO);
    char block[kBlock];
    bool ok = true;
    for (int number = 1;; ++number) {
        size_t length = 0;
        while (length < kBlock) {
            ssize_t got = read(fd, block + length, kBlock - length);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                ok = false;
            if (got <= 0)
                break;
            length += static_cast<size_t>(got);
        }
        if (length == 0)
            break;
        if (g_jobState.job_canceled.load() != 0) {
            int written = 0;
            if (CancelCut::find_pageend(block, length, written, 1, out) == 1) {
                FilterLog::Printf("data_buf = %s, len = %d\n", FilterLog::Escape(CancelCut::kTrailer).c_str(), written);
                break;
            }
        }
        if (number == 1)
            out.Write(SpliceFirstBlock(argv, block, length));
        else
            out.Write(block, length);
        if (!out.ok() || out.dropped())
            break;
    }
    close(fd);
    if (!out.Flush()) {
        FilterLog::Printf("write file error! \n");
        ok = false;
    }
    return ok;
}
