/*
 * Converts a PDF job to PostScript with pdftops, and uses qpdf to count pages and to turn the even
 * ones for long-edge duplex. pdf2ps and CreatRotateDuplex write to a new temporary file and change
 * the caller's job file name only after the result has been checked; on failure they remove the
 * temporary file and leave the name alone. qpdf reads PDF, so counting and turning must come
 * before pdf2ps puts PostScript in the job file's place. Options missing from the job text are
 * looked up in the PPD, and the cancel and printer flags come from g_jobState.
 */
#include "PdfConverter.h"

#include "FdIo.h"
#include "FilterLog.h"
#include "JobState.h"
#include "JobText.h"
#include "LineReader.h"
#include "OptionReader.h"
#include "PpdFile.h"
#include "TempFiles.h"
#include "TextUtil.h"
#include "ToolRunner.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const size_t kOptionTextMax = 8191;
const size_t kSectionLineMax = 2047;
const size_t kOsLineMax = 127;
const size_t kOsValueMax = 31;
const size_t kDocNameMax = 255;

// Options that pdftopdf has applied before this filter runs; pdftops would
// apply them a second time.
const char* const kAppliedOptions[] = {
    "page-set", "noCollate", "Collate", "number-up", "OutputOrder", "number-up-layout", "orientation-requested"};

// Splits the option text into words at blanks outside quotes.
struct Word {
    size_t start;
    size_t end;
};

// Returns half-open offsets into the text. For a='x y' b the words are 0 to 7 and 8 to 9, since
// the blank inside the quotes does not split. An unclosed quote runs to the end of the text.
std::vector<Word> SplitWords(const std::string& text)
{
    std::vector<Word> words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        if (i >= text.size())
            break;
        size_t start = i;
        char quote = 0;
        while (i < text.size()) {
            char c = text[i];
            // A backslash and the character after it are stepped over as a pair, so an escaped
            // blank does not end the word and an escaped quote neither opens nor closes a
            // quotation.
            if (c == '\\' && i + 1 < text.size()) {
                i += 2;
                continue;
            }
            if (quote != 0) {
                if (c == quote)
                    quote = 0;
            } else if (c == '\'' || c == '"') {
                quote = c;
            } else if (c == ' ' || c == '\t') {
                break;
            }
            ++i;
        }
        words.push_back({start, i});
    }
    return words;
}

// How much of the end of a converted file is searched for its end mark.
const size_t kEndSearchBytes = 65536;

bool FileHasData(const std::string& path)
{
    struct stat st = {};
    return stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

// The value after the first '=' following the first occurrence of name, up
// to the next blank (at most max characters).
std::string ValueAfter(const std::string& text, const std::string& name, size_t max)
{
    size_t at = text.find(name);
    if (at == std::string::npos)
        return std::string();
    size_t eq = text.find('=', at + name.size());
    if (eq == std::string::npos)
        return std::string();
    size_t end = text.find(' ', eq + 1);
    std::string value = text.substr(eq + 1, end == std::string::npos ? std::string::npos : end - eq - 1);
    return value.substr(0, max);
}

// Duplex asked for a two-sided job: the Duplex option when it is given,
// else the PPD default. -1 when the PPD cannot be opened.
int DuplexAsked(const char* options, bool (*isWanted)(const std::string&))
{
    std::string text = options != nullptr ? options : "";
    std::string value;
    // Tested first, so "noDuplex" anywhere in the text outweighs a Duplex value given beside it.
    if (ContainsNoCase(text, "noDuplex"))
        return 0;
    if (OptionReader::GetParsedOption(options, "Duplex", value))
        return isWanted(value) ? 1 : 0;
    PpdFile ppd;
    // Both callers compare the result with 1, so an unreadable PPD leads them the same way as a
    // job that is not duplex.
    if (!ppd.IsOpen())
        return -1;
    std::string choice;
    ppd.DefaultChoice("Duplex", choice);
    return isWanted(choice) ? 1 : 0;
}

bool IsLongEdge(const std::string& value)
{
    return EqualsNoCase(value, "DuplexNoTumble");
}

// Used for the empty-page question, where the binding edge does not matter; the rotation uses
// IsLongEdge because it applies to DuplexNoTumble alone.
bool IsTwoSided(const std::string& value)
{
    return EqualsNoCase(value, "DuplexNoTumble") || EqualsNoCase(value, "DuplexTumble");
}

}  // namespace

// Cuts from the first match of the pattern, ignoring case, through the next delimiter: pattern
// "b=" and a blank turn "a=1 b=2 c=3" into "a=1 c=3". When no delimiter follows, the text stays as
// it is.
void PdfConverter::removestr(std::string& text, const char* pattern, char delimiter)
{
    if (pattern == nullptr || *pattern == '\0') {
        FilterLog::Printf("the parameters is invalid!");
        return;
    }
    size_t at = FindNoCase(text, pattern);
    if (at == std::string::npos)
        return;
    size_t end = text.find(delimiter, at + std::strlen(pattern));
    if (end == std::string::npos)
        return;
    text.erase(at, end - at + 1);
}

// Compares the whole name before '=', so removing "number-up" keeps "number-up-layout". Each word
// with that name goes, and the rest are joined again with single blanks, quoted blanks untouched.
void PdfConverter::RemoveOption(std::string& options, const std::string& name)
{
    std::vector<Word> words = SplitWords(options);
    std::string out;
    for (const Word& word : words) {
        std::string text = options.substr(word.start, word.end - word.start);
        if (EqualsNoCase(text.substr(0, text.find('=')), name))
            continue;
        if (!out.empty())
            out += ' ';
        out += text;
    }
    options = out;
}

bool PdfConverter::str_replace(std::string& text, const std::string& oldText, const std::string& newText)
{
    if (oldText.empty())
        return false;
    bool replaced = false;
    // The search goes on behind the inserted text, so a replacement that contains the old text
    // cannot loop: "a" to "aa" turns "aba" into "aabaa".
    for (size_t at = text.find(oldText); at != std::string::npos; at = text.find(oldText, at + newText.size())) {
        text.replace(at, oldText.size(), newText);
        replaced = true;
    }
    return replaced;
}

// Copies line by line with one edit. A line that is exactly "currentcolor" is left out and arms
// the change of paint type on the next line that has "/PaintType 2", however far down it comes.
// Without such a line before it, a "/PaintType 2" line passes unchanged.
bool PdfConverter::replac_section(const std::string& inFile, const std::string& outFile)
{
    LineReader in;
    if (!in.Open(inFile)) {
        FilterLog::Printf("fopen: %s\n", std::strerror(errno));
        return false;
    }
    // The output file must already exist, as it is opened without O_CREAT.
    int out = open(outFile.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
    if (out < 0) {
        FilterLog::Printf("fopen: %s\n", std::strerror(errno));
        return false;
    }
    std::string line;
    bool armed = false;
    bool ok = true;
    while (ok && in.NextLine(line, kSectionLineMax)) {
        if (line == "currentcolor\n") {
            armed = true;
            continue;
        }
        if (armed && ContainsNoCase(line, "/PaintType 2")) {
            str_replace(line, "/PaintType 2", "/PaintType 1");
            armed = false;
        }
        ok = FdIo::WriteAll(out, line.data(), line.size());
    }
    // The loop ends on a read error as well as at the end of the file, so the reader has to be
    // asked which one it was.
    if (in.failed())
        ok = false;
    if (close(out) != 0)
        ok = false;
    return ok;
}

// True when the PPD describes a colour device and the job asks for mono, black or gray through
// print-color-mode but not through ColorModel. The words are matched as beginnings, so
// "print-color-mode=monochrome" counts; adding "ColorModel=Gray" makes the answer false.
bool PdfConverter::IsNeedPrintColorMode(const char* options)
{
    if (options == nullptr)
        return false;
    PpdFile ppd;
    if (!ppd.IsOpen() || ppd.get()->color_device == 0)
        return false;
    std::string text = options;
    bool monoAsked = false;
    for (const char* word : {"print-color-mode=Mono", "print-color-mode=Black", "print-color-mode=Gray"})
        monoAsked = monoAsked || ContainsNoCase(text, word);
    for (const char* word : {"ColorModel=Mono", "ColorModel=Black", "ColorModel=Gray"})
        if (ContainsNoCase(text, word))
            return false;
    return monoAsked;
}

// Joins the two values with an underscore: ID=ubuntu and VERSION_ID="24.04" give "ubuntu_24.04".
// Two values of at most 31 characters and the underscore just fit the limit of 63. A file that
// cannot be opened gives "_".
std::string PdfConverter::get_os_info() const
{
    LineReader in;
    std::string id, version, line;
    if (in.Open(paths_.osRelease)) {
        while (in.NextLine(line, kOsLineMax)) {
            // The line without its last character (the line feed).
            std::string text = line.substr(0, line.size() - 1);
            size_t first = text.find('"');
            size_t last = text.rfind('"');
            bool quoted = first != std::string::npos && last > first;
            // Compared at the start of the line, so the "ID=" inside "VERSION_ID=" is not taken
            // for the system's name.
            if (text.compare(0, 3, "ID=") == 0) {
                id = (quoted ? text.substr(first + 1, last - first - 1) : text.substr(3)).substr(0, kOsValueMax);
            } else if (text.compare(0, 11, "VERSION_ID=") == 0) {
                version = (quoted ? text.substr(first + 1, last - first - 1) : text.substr(text.rfind('=') + 1))
                              .substr(0, kOsValueMax);
            }
        }
    }
    return (id + "_" + version).substr(0, 63);
}

bool PdfConverter::is_Ubuntu_2404_System() const
{
    LineReader in;
    if (!in.Open(paths_.osRelease)) {
        // Unknown system: not Ubuntu 24.04.
        FilterLog::Printf("Failed to run command\n");
        return false;
    }
    std::string line;
    bool found = false;
    while (in.NextLine(line, 1023)) {
        if (line.find("VERSION_ID") != std::string::npos) {
            found = true;
            break;
        }
    }
    if (!found) {
        FilterLog::Printf("Failed to read output from command\n");
        return false;
    }
    std::string value = line.substr(line.find('=') == std::string::npos ? line.size() : line.find('=') + 1);
    // The quotes belong to the match: "24.04" in quotes counts, while an unquoted value or
    // "24.04.1" does not. The finding is kept in g_jobState, and the return value is read from
    // there.
    if (value.find("\"24.04\"") != std::string::npos)
        g_jobState.is_ubuntu_2404_osinfo = 1;
    return g_jobState.is_ubuntu_2404_osinfo != 0;
}

// Decides from the system and the job title whether Pdf2psOptions names pdftops as renderer. The
// first test that applies settles it, so the order matters: a ".pdf" title is accepted before the
// supplied document name is looked at.
bool PdfConverter::IsneedPdftopsrenderer(char** argv) const
{
    std::string os = get_os_info();
    if (ContainsNoCase(os, "centos_7"))
        return false;
    std::string title = argv[3] != nullptr ? argv[3] : "";
    std::string options = argv[5] != nullptr ? argv[5] : "";
    if (isendwith(title.c_str(), ".pdf", true))
        return true;
    if (options.find("document-name-supplied") == std::string::npos)
        return true;
    std::string value = ValueAfter(options, "document-name-supplied", kDocNameMax);
    // An empty value is found in any title, so an option without a value ends here with true.
    if (title.find(value) != std::string::npos)
        return true;
    // On these systems a title that starts with '/' gives false; otherwise the length of the
    // supplied name decides. Title "report" with name "abc" gives true, as 3 is not above 10.
    if (ContainsNoCase(os, "ubuntu") || ContainsNoCase(os, "debian") || ContainsNoCase(os, "astra")) {
        if (!title.empty() && title[0] == '/')
            return false;
        return value.size() <= 10;
    }
    return !isbeginwith(value.c_str(), "cups", true);
}

// Needs a non-null argv[5], which pdf2ps checks before calling. The text is cut to kOptionTextMax
// first and edited afterwards.
std::string PdfConverter::Pdf2psOptions(char** argv) const
{
    std::string options = std::string(argv[5]).substr(0, kOptionTextMax);
    for (const char* name : kAppliedOptions)
        RemoveOption(options, name);
    // Asks about the original option text, not the edited copy. The mono request is taken out
    // before the colour one is added, so pdftops does not get both.
    if (IsNeedPrintColorMode(argv[5])) {
        RemoveOption(options, "print-color-mode");
        options += " print-color-mode=color ";
    }
    if ((g_jobState.iskq5581 != 0 || g_jobState.iskq8846 != 0) && IsneedPdftopsrenderer(argv))
        options += " pdftops-renderer=pdftops ";
    return options;
}

// Returns 1 with jobFile naming the new PostScript file, or -1 with jobFile unchanged. The former
// job file is not deleted here.
int PdfConverter::pdf2ps(char** argv, std::string& jobFile) const
{
    if (argv == nullptr || argv[1] == nullptr || argv[2] == nullptr || argv[3] == nullptr || argv[5] == nullptr ||
        jobFile.empty()) {
        FilterLog::Printf("DEBUG: Illegal input parameter.\n");
        return -1;
    }
    std::string options = Pdf2psOptions(argv);
    std::string output;
    int fd = TempFiles::Create(output);
    if (fd < 0) {
        FilterLog::Printf("DEBUG: Unable to creat tmp_pstopdf file.\n");
        return -1;
    }
    // The job id, user and title reach the job control that pdftops writes
    // (through pstops): no control byte of theirs may get there.
    int status =
        ToolRunner::Run({paths_.pdftops, JobText::WithoutControlBytes(argv[1]), JobText::WithoutControlBytes(argv[2]),
                         JobText::WithoutControlBytes(argv[3]), "1", options, jobFile},
                        fd);
    // Saved at once, because the close and unlink calls below can overwrite errno before it is
    // logged.
    int error = errno;
    // A close can report a write error that came late. It replaces the status only if the tool
    // ran, so a failure to start keeps its own message.
    if (close(fd) != 0 && status >= 0)
        status = ToolRunner::kOutputLost;
    if (status == ToolRunner::kOutputLost) {
        FilterLog::Printf("DEBUG: The PostScript from pdftops could not all be written to \"%s\".\n",
                          FilterLog::Escape(output).c_str());
        unlink(output.c_str());
        return -1;
    }
    // Checked before the exit status, so a conversion stopped by the cancel is not logged as a
    // pdftops failure.
    if (status >= 0 && g_jobState.job_canceled.load() != 0) {
        // Stopped by the cancel: whatever it wrote is not the job.
        unlink(output.c_str());
        return -1;
    }
    if (status < 0) {
        FilterLog::Printf("DEBUG: Unable to excute pdftops,err is %d\n", error);
        unlink(output.c_str());
        return -1;
    }
    if (status != 0 || !FileHasData(output)) {
        FilterLog::Printf("DEBUG: pdftops failed (status %d) or wrote nothing.\n", status);
        unlink(output.c_str());
        return -1;
    }
    if (!IsCompleteConversion(output)) {
        // pdftops reports success even when its output could not all be
        // written (a full disk): the file ends mid-page.
        FilterLog::Printf(
            "DEBUG: The PostScript from pdftops ends before its %%%%EOF: the conversion is incomplete.\n");
        unlink(output.c_str());
        return -1;
    }
    jobFile = output;
    return 1;
}

bool PdfConverter::IsCompleteConversion(const std::string& file)
{
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st = {};
    if (fstat(fd, &st) != 0 || st.st_size <= 0) {
        close(fd);
        return false;
    }
    int64_t size = static_cast<int64_t>(st.st_size);
    // Only the end of a large file is read: with 100000 bytes the search starts at offset 34464,
    // while a file of up to 65536 bytes is read whole.
    int64_t start = size > static_cast<int64_t>(kEndSearchBytes) ? size - static_cast<int64_t>(kEndSearchBytes) : 0;
    std::string tail(static_cast<size_t>(size - start), '\0');
    bool read = FdIo::PreadAll(fd, &tail[0], tail.size(), start);
    close(fd);
    if (!read)
        return false;
    // The last end mark, at a line start, with no page after it (an EPS
    // placed on a page ends with an end mark of its own).
    size_t mark = tail.rfind("%%EOF");
    // Steps back past marks in the middle of a line until one follows a line end or stands at the
    // start of the buffer.
    while (mark != std::string::npos && mark > 0 && tail[mark - 1] != '\n' && tail[mark - 1] != '\r')
        mark = tail.rfind("%%EOF", mark - 1);
    // A mark at the very start of the buffer is accepted only if the buffer starts with the file;
    // otherwise the byte before it was not read, and nothing shows that a line begins there.
    if (mark == std::string::npos || (mark == 0 && start > 0))
        return false;
    // The colon keeps a "%%Pages:" line in the trailer from being taken for a further page.
    return tail.find("%%Page:", mark) == std::string::npos;
}

// True when a "qpdf version" line names version 8 or later; false when qpdf cannot be run or
// prints no such line.
bool PdfConverter::getqpdfversion()
{
    std::string output;
    if (ToolRunner::Capture({"qpdf", "--version"}, output) < 0) {
        FilterLog::Printf("Unable to get the version of qpdf!");
        return false;
    }
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos)
            end = output.size();
        std::string line = output.substr(start, end - start);
        start = end + 1;
        if (!ContainsNoCase(line, "qpdf version"))
            continue;
        // The third blank-separated word is the version number.
        size_t word = 0, i = 0;
        std::string third;
        while (i < line.size()) {
            while (i < line.size() && line[i] == ' ')
                ++i;
            size_t s = i;
            while (i < line.size() && line[i] != ' ')
                ++i;
            if (i > s && ++word == 3) {
                third = line.substr(s, i - s);
                break;
            }
        }
        // atof stops at the second dot, so "11.9.0" is read as 11.9; a missing third word gives 0
        // and fails the test.
        if (std::atof(third.c_str()) >= 8)
            return true;
    }
    return false;
}

// Runs "qpdf --version" on each call, so callers fetch the name once and pass it on to PageCount.
std::string PdfConverter::QpdfProgram() const
{
    return getqpdfversion() ? std::string("qpdf") : paths_.oldQpdf;
}

int PdfConverter::PageCount(const std::string& qpdf, const std::string& pdf) const
{
    std::string output;
    int status = ToolRunner::Capture({qpdf, "--show-npages", pdf}, output);
    if (status < 0)
        return -1;
    // qpdf exits 3 when it had to repair the file; the count stands.
    if (status != 0 && status != 3)
        return -1;
    // Output that does not start with a number gives 0, which callers treat like a job too short
    // to need work.
    return std::atoi(output.c_str());
}

// True means the job can go on, including when nothing had to be turned; false means a needed
// rotation failed. On success jobFile names the turned copy.
bool PdfConverter::CreatRotateDuplex(const char* options, std::string& jobFile) const
{
    std::string qpdf = QpdfProgram();
    if (DuplexAsked(options, IsLongEdge) != 1)
        return true;
    FilterLog::Printf("5581test iMDuplexNoTumble %s\n", FilterLog::MaskOptions(options).c_str());
    std::string rotated;
    int fd = TempFiles::Create(rotated);
    if (fd < 0) {
        FilterLog::Printf("DEBUG: Unable to creat temp file.\n");
        FilterLog::Printf("ERROR: Unable to turn the back pages of the duplex job: %s\n", strerror(errno));
        return false;
    }
    // Only the name is needed from here on, since qpdf opens and writes the file itself.
    close(fd);
    int count = PageCount(qpdf, jobFile);
    if (count < 0) {
        FilterLog::Printf("Unable get page count of the inputfile!");
        FilterLog::Printf("ERROR: Unable to turn the back pages of the duplex job: qpdf cannot count its pages\n");
        unlink(rotated.c_str());
        return false;
    }
    // A single page has no back page to turn, so the job goes on with its own file.
    if (count <= 1) {
        FilterLog::Printf("The page count is %d!\n", count);
        unlink(rotated.c_str());
        return true;
    }
    // Every even page, as one range with qpdf's ":even" modifier: the
    // argument keeps its length however many pages the job has (a list of
    // the page numbers outgrows the system's limit for one argument).
    const std::string pages = "1-z:even";
    FilterLog::Printf("5581test %s %s %s --rotate=+180:%s", qpdf.c_str(), FilterLog::Escape(jobFile).c_str(),
                      rotated.c_str(), pages.c_str());
    int status = ToolRunner::Run({qpdf, jobFile, rotated, "--rotate=+180:" + pages});
    // Status 3 is accepted here as in PageCount, provided that the output file holds data.
    if ((status != 0 && status != 3) || !FileHasData(rotated)) {
        FilterLog::Printf("DEBUG: qpdf could not turn the even pages (status %d).\n", status);
        FilterLog::Printf("ERROR: Unable to turn the back pages of the duplex job (qpdf status %d)\n", status);
        unlink(rotated.c_str());
        return false;
    }
    // Must come before jobFile takes the new name. A job file that TempFiles does not own stays on
    // disk.
    if (TempFiles::IsOwned(jobFile))
        unlink(jobFile.c_str());
    jobFile = rotated;
    return true;
}

// Tells whether collated two-sided copies need a blank page after each copy. With 3 pages and 2
// copies, page 3 takes the front of the second sheet, and the next copy would begin on its back.
bool PdfConverter::Isneedaddemptypage(const std::string& jobFile, const char* options, int copies) const
{
    if (!is_pdf_content_type() || g_jobState.iscollate == 0 || copies <= 1)
        return false;
    std::string qpdf = QpdfProgram();
    std::string text = options != nullptr ? options : "";
    if (ContainsNoCase(text, "Duplex=None"))
        return false;
    if (DuplexAsked(options, IsTwoSided) != 1)
        return false;
    int count = PageCount(qpdf, jobFile);
    // The first test rules out single pages and also the -1 of a failed count.
    return count > 1 && count % 2 == 1;
}
