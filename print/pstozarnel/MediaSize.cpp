/*
 * Finds the paper size of a print job from its options, the PPD or the job file's text, and turns
 * it into PJL paper lines, decisions on custom, A3 and A5 paper, and rewritten PostScript lines.
 * GetCustomSize looks in the options first and at the PDF page box last; the PJL writer and the
 * custom-size check both go through it, so the size checked is the size sent. Printer family and
 * collation flags come from g_jobState. No function keeps anything between calls; the line
 * rewriter's block state belongs to its caller.
 */
#include "MediaSize.h"

#include "FilterLog.h"
#include "JobState.h"
#include "LineReader.h"
#include "OptionReader.h"
#include "PpdFile.h"
#include "TextUtil.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const size_t kPdfLineMax = 2047;
const size_t kPsLineMax = 4095;
const size_t kA5LineMax = 1023;
// A custom job's three lines take at most 30 + 31 + 22 = 83 characters, so this cut only reaches
// plain paper names longer than 103 characters.
const size_t kPaperPjlMax = 119;
const double kZero = 0.00001;
// Rounding slack when a size given in another unit is compared with the
// limits in points.
const double kLimitSlack = 0.01;
// No paper is larger than this many millimetres; a custom size beyond it is
// not a size at all.
const double kMaxPaperMm = 100000;

// Up to count numbers from pos on: each starts at the next digit (or sign
// or point before one) and runs to the next blank, ']' or line end (at most
// maxChars characters).
std::vector<std::string> NumbersFrom(const std::string& text, size_t pos, size_t count, size_t maxChars)
{
    std::vector<std::string> numbers;
    size_t i = pos;
    while (numbers.size() < count && i < text.size()) {
        while (i < text.size() && !std::isdigit(static_cast<unsigned char>(text[i])))
            ++i;
        if (i >= text.size())
            break;
        // The sign or point is picked up by stepping back from the digit, but not past pos. For
        // "-.5" i is at the 5, the first step takes the point and the second the minus.
        size_t start = i;
        if (start > pos && (text[start - 1] == '-' || text[start - 1] == '.'))
            --start;
        if (start > pos && text[start] == '.' && text[start - 1] == '-')
            --start;
        size_t end = text.find_first_of(" ]\r\n\t", i);
        if (end == std::string::npos)
            end = text.size();
        numbers.push_back(text.substr(start, std::min(end - start, maxChars)));
        i = end;
    }
    return numbers;
}

// The first line of the file holding the text (letter case ignored).
bool FirstLineWith(const std::string& file, const char* text, size_t maxBytes, std::string& line)
{
    LineReader in;
    if (!in.Open(file))
        return false;
    while (in.NextLine(line, maxBytes))
        if (ContainsNoCase(line, text))
            return true;
    return false;
}

// Bounds in points, both ends included. They start at the built-in values, and
// isSupportCustomPageSize overwrites them when the PPD declares its own.
struct Limits {
    float minWidth = MediaSize::kMinWidth, maxWidth = MediaSize::kMaxWidth;
    float minLength = MediaSize::kMinLength, maxLength = MediaSize::kMaxLength;
    bool Fits(double width, double length) const
    {
        return width >= minWidth && width <= maxWidth && length >= minLength && length <= maxLength;
    }
    // Fits, for a size converted from another unit: the limits are met
    // within the conversion's rounding. Not a number never fits.
    bool FitsConverted(double width, double length) const
    {
        // 613 points turned into millimetres and back can land a hair above 613, which the slack
        // absorbs, while 613.5 still fails.
        return width >= minWidth - kLimitSlack && width <= maxWidth + kLimitSlack &&
               length >= minLength - kLimitSlack && length <= maxLength + kLimitSlack;
    }
};

// Whole millimetres rounded half up, in hundredths of a millimetre, as the
// printer takes a custom size; 0 for what is no paper size.
long long Hundredths(double mm)
{
    // This test comes before the cast because converting an infinite, NaN or out-of-range double
    // to an integer is undefined.
    if (!std::isfinite(mm) || mm < 0 || mm > kMaxPaperMm)
        return 0;
    // 595 points are 209.90 mm, which become 210 and then 21000; 4 inches are 101.6 mm and become
    // 10200.
    return static_cast<long long>(std::floor(mm + 0.5)) * 100;
}

// Millimetres per unit of a custom size.
bool UnitFactor(const std::string& unit, double defaultFactor, double& factor)
{
    // Without a unit the caller's default holds: millimetres after media=, points after PageSize=.
    // An unknown unit gives false and leaves factor alone.
    if (unit.empty())
        factor = defaultFactor;
    else if (EqualsNoCase(unit, "mm"))
        factor = 1;
    else if (EqualsNoCase(unit, "cm"))
        factor = 10;
    else if (EqualsNoCase(unit, "in"))
        factor = 25.4;
    else if (EqualsNoCase(unit, "ft"))
        factor = 304.8;
    else if (EqualsNoCase(unit, "m"))
        factor = 1000;
    else if (EqualsNoCase(unit, "pt"))
        factor = 25.4 / 72;
    else
        return false;
    return true;
}

// "Custom.WxH[unit]" following marker in the options, in millimetres.
bool CustomFromOptions(const std::string& options, const char* marker, double defaultFactor, double& width,
                       double& height)
{
    // The marker may stand anywhere in the options, in any letter case. On failure width and
    // height keep their values, so the caller can try the next source.
    size_t at = FindNoCase(options, marker);
    if (at == std::string::npos)
        return false;
    size_t start = at + std::strlen(marker);
    size_t end = options.find_first_of(" \t", start);
    std::string size = options.substr(start, end == std::string::npos ? std::string::npos : end - start);
    size_t x = size.find_first_of("xX");
    if (x == std::string::npos)
        return false;
    std::string w = size.substr(0, x), h = size.substr(x + 1);
    // The unit is whatever follows the digits and points of the height. "21x29.7cm" splits into
    // 21, 29.7 and cm, and factor 10 makes 210 x 297 mm. A minus sign in front of the height
    // counts as part of a unit and is refused as unknown.
    size_t unitAt = h.find_first_not_of("0123456789.");
    std::string unit = unitAt == std::string::npos ? std::string() : h.substr(unitAt);
    h = h.substr(0, unitAt);
    double factor = 1;
    if (!UnitFactor(unit, defaultFactor, factor))
        return false;
    width = std::atof(w.c_str()) * factor;
    height = std::atof(h.c_str()) * factor;
    return true;
}

// A paper name as the printer may get it: letters, digits and ._*- only.
std::string CleanPaperName(const std::string& name)
{
    // Blanks, line ends, '@' and '=' are left out, so an option value can't start a PJL command of
    // its own: "A4", a line end and "@PJL SET X=1" become A4PJLSETX1.
    std::string out;
    for (char c : name)
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '*' || c == '-')
            out += c;
    return out;
}

std::string SizeName(const char* options)
{
    std::string name;
    if (OptionReader::GetParsedOption(options, "PageSize", name)) {
        FilterLog::Printf("PageSize:%s\n", FilterLog::Escape(name).c_str());
    } else if (OptionReader::GetParsedOption(options, "media", name)) {
        FilterLog::Printf("isSupportCustomPageSize media=%s\n", FilterLog::Escape(name).c_str());
    }
    return name;
}

}  // namespace

int MediaSize::checkmediasize(const char* options, int& width, int& height)
{
    std::string name;
    if (options == nullptr || !OptionReader::GetParsedOption(options, "PageSize", name))
        return 0;
    PpdFile ppd;
    if (!ppd.IsOpen())
        return 0;
    ppd_size_t* size = ppdPageSize(ppd.get(), name.c_str());
    // A custom size too large for any paper stays unknown (the custom-size
    // check refuses it).
    if (size != nullptr && std::fabs(size->width) < 1e6 && std::fabs(size->length) < 1e6) {
        // The bound above keeps both values inside the range of int, which the cast depends on.
        width = static_cast<int>(size->width);
        height = static_cast<int>(size->length);
        FilterLog::Printf("pagesize:%s width:%d,heigh:%d\n", FilterLog::Escape(name).c_str(), width, height);
    }
    return 1;
}

bool MediaSize::Getmediasize(const std::string& file, double box[4], bool* found)
{
    // Cleared before the early returns, so a caller's old value never passes for a box that was
    // read.
    if (found != nullptr)
        *found = false;
    if (!is_pdf_content_type())
        return false;
    LineReader in;
    if (!in.Open(file))
        return false;
    std::string line;
    while (in.NextLine(line, kPdfLineMax)) {
        size_t at = FindNoCase(line, "MediaBox [");
        if (at == std::string::npos)
            continue;
        std::vector<std::string> n = NumbersFrom(line, at + 10, 4, 31);
        // A first box with fewer than four numbers on its line ends the search: the call succeeds,
        // found stays false and box keeps its values.
        if (n.size() < 4)
            return true;
        FilterLog::Printf("left:%s,top:%s,right:%s,bottom:%s\n", n[0].c_str(), n[1].c_str(), n[2].c_str(),
                          n[3].c_str());
        double v[4];
        for (int i = 0; i < 4; ++i)
            v[i] = std::atof(n[static_cast<size_t>(i)].c_str());
        // Only a rotation written on the same line as the box is seen. The x and y values change
        // places: 0 0 595 842 becomes 0 0 842 595, a landscape page.
        if (line.find(">> /Rotate 270") != std::string::npos) {
            box[1] = v[0], box[0] = v[1], box[3] = v[2], box[2] = v[3];
        } else {
            box[0] = v[0], box[1] = v[1], box[2] = v[2], box[3] = v[3];
        }
        if (found != nullptr)
            *found = true;
        return true;
    }
    return true;
}

// Returns 1 even when no size is found; that case shows as 0 x 0, which isSupportCustomPageSize
// tests for. A media size wins over a PageSize one, and the page box counts only when neither can
// be read.
int MediaSize::GetCustomSize(const char* options, const std::string& jobFile, double& width, double& height)
{
    std::string text = options != nullptr ? options : "";
    width = height = 0;
    if (ContainsNoCase(text, "Media=") && CustomFromOptions(text, "media=Custom.", 1.0, width, height))
        return 1;
    if (ContainsNoCase(text, "PageSize") && CustomFromOptions(text, "PageSize=Custom.", 25.4 / 72, width, height))
        return 1;
    double box[4] = {0, 0, 0, 0};
    Getmediasize(jobFile, box);
    width = (box[2] - box[0]) / 72 * 25.4;
    height = (box[3] - box[1]) / 72 * 25.4;
    return 1;
}

std::string MediaSize::MapPaperName(const std::string& name)
{
    const bool kq5581 = g_jobState.iskq5581 != 0;
    const bool kq6634 = g_jobState.iskq6634 != 0;
    const bool kq8846 = g_jobState.iskq8846 != 0;
    // job name, then KQ5581, KQ6634, KQ8846 and any other family.
    struct Row {
        // The four columns after job must keep the order of pick's arguments.
        const char* job;
        const char* kq5581;
        const char* kq6634;
        const char* kq8846;
        const char* other;
    };
    static const Row kRows[] = {
        {"B4", "JISB4", "JISB4", "JISB4", "JISB4"},
        {"ISOB5", "B5", "B5", "B5", "B5"},
        {"ISOB6", "B6", "B6", "B6", "B6"},
        {"11*17", "LEDGER", "11X17", "11X17", "11X17"},
        {"Com10Envelope", "COM10", "COM10", "COM10", "COM10"},
        {"EnvMonarch", "MONARCH", "MONARCH", "MONARCH", "MONARCH"},
        {"EnvC6", "C6", "C6", "C6", "C6"},
        {"EnvC5", "C5", "C5", "C5", "C5"},
        {"EnvDL", "DL", "DL", "DL", "DL"},
        {"Yougata2", "Yougata2", "Yougata2", "JYOU2", "Yougata2"},
        {"Younaga3", "Younaga3", "Younaga3", "JYOU3", "Younaga3"},
        {"Yougata4", "Yougata4", "Yougata4", "JYOU4", "Yougata4"},
        {"Nagagata3", "Nagagata3", "Nagagata3", "JCHOU3", "Nagagata3"},
        {"8K", "K8", "8K", "8K", "8K"},
        {"Big32K", "Big32K", "Big32K", "K32", "Big32K"},
        {"32K", "32K", "32K", "K32S", "32K"},
        {"16K", "K16S", "16K", "K16S", "16K"},
        {"Big16K", "Big16K", "Big16K", "K16", "Big16K"},
    };
    // The flags are tested in this order, so KQ5581 wins when several are set and the last name
    // serves when none is.
    auto pick = [&](const char* a, const char* b, const char* c, const char* d) {
        return std::string(kq5581 ? a : kq6634 ? b : kq8846 ? c : d);
    };
    for (const Row& row : kRows)
        if (EqualsNoCase(name, row.job))
            return pick(row.kq5581, row.kq6634, row.kq8846, row.other);
    if (ContainsNoCase(name, "Postcard")) {
        // Has to come before the general answer, which would also take this name: KQ6634 gets
        // Postcard here but JPOST for other postcards.
        if (EqualsNoCase(name, "DoublePostcardRotated"))
            return pick("JPOSTD", "Postcard", "JPOSTD", "Postcard");
        return pick("JPOSTD", "JPOST", "JPOST", "Postcard");
    }
    if (ContainsNoCase(name, "Custom"))
        return "CUSTOM";
    return name;
}

std::string MediaSize::GetmediasizePJL(const char* options, const std::string& jobFile)
{
    if (options == nullptr)
        return std::string();
    std::string name;
    if (OptionReader::GetParsedOption(options, "PageSize", name)) {
        name = name.substr(0, 255);
    } else if (OptionReader::GetParsedOption(options, "Media", name)) {
        // A Media value counts only up to its parenthesis: "A5(210x148)" gives A5. Without one the
        // name is empty and the paper line ends after '='.
        size_t paren = name.find('(');
        name = paren == std::string::npos ? std::string() : name.substr(0, paren);
    }
    std::string mapped = CleanPaperName(MapPaperName(name));
    std::string out;
    // Only these two families get the size lines; the others are sent the CUSTOM name alone. The
    // name read above decides, so a media=Custom value without a parenthesis doesn't lead here.
    if (ContainsNoCase(name, "Custom") && (g_jobState.iskq5581 != 0 || g_jobState.iskq8846 != 0)) {
        double width = 0, height = 0;
        GetCustomSize(options, jobFile, width, height);
        char lines[160];
        snprintf(lines, sizeof lines, "@PJL SET CUSTOMWIDTH=%lld\n@PJL SET CUSTOMHEIGHT=%lld\n", Hundredths(width),
                 Hundredths(height));
        out = lines;
        mapped = "CUSTOM";
    }
    out += "@PJL SET PAPER=" + mapped + "\n";
    return out.substr(0, kPaperPjlMax);
}

// Decides in steps: no PPD is a refusal, A3 is refused unless allowed, other standard names pass,
// and a custom size is then held against the limits, first as GetCustomSize gives it and then as a
// PostScript job file states it.
bool MediaSize::isSupportCustomPageSize(const char* options, const std::string& jobFile, bool a3Allowed)
{
    PpdFile ppd;
    if (!ppd.IsOpen())
        return false;
    Limits limits;
    ppd_size_t minimum, maximum;
    // Only a PPD with variable paper sizes yields limits; otherwise the built-in ones stay.
    if (ppdPageSizeLimits(ppd.get(), &minimum, &maximum) == 1) {
        limits.minWidth = minimum.width, limits.minLength = minimum.length;
        limits.maxWidth = maximum.width, limits.maxLength = maximum.length;
    }
    std::string name = SizeName(options);
    const bool custom = ContainsNoCase(name, "Custom");
    if (ContainsNoCase(name, "A3") && !a3Allowed)
        return false;
    if (!custom)
        return true;
    // The size the paper lines would carry (the options' size, else the
    // PDF's page box) must lie within the limits.
    double widthMm = 0, heightMm = 0;
    GetCustomSize(options, jobFile, widthMm, heightMm);
    // Both sides at zero mean that no size was found, so nothing is judged here. A single zero
    // side is still tested: 0 x 100 misses the built-in minimum width.
    if (widthMm != 0 || heightMm != 0) {
        double width = widthMm / 25.4 * 72, length = heightMm / 25.4 * 72;
        if (!limits.FitsConverted(width, length)) {
            FilterLog::Printf("DEBUG: The custom size %.2f x %.2f pt lies outside %.2f-%.2f x %.2f-%.2f pt.\n", width,
                              length, limits.minWidth, limits.maxWidth, limits.minLength, limits.maxLength);
            return false;
        }
    }
    // A job that isn't PDF may state its size in a page box, a setup call or both; each one found
    // must fit, and a job with neither passes.
    if (!is_pdf_content_type()) {
        std::string line;
        if (FirstLineWith(jobFile, "<</Type/Page/MediaBox", kPsLineMax, line)) {
            size_t open = line.find('[');
            if (open != std::string::npos && line.find(']', open) != std::string::npos) {
                std::vector<std::string> n = NumbersFrom(line, open + 1, 4, 9);
                if (n.size() == 4) {
                    FilterLog::Printf("left:%s,top:%s,right:%s,bottom:%s\n", n[0].c_str(), n[1].c_str(), n[2].c_str(),
                                      n[3].c_str());
                    double width = std::atof(n[2].c_str()) - std::atof(n[0].c_str());
                    double length = std::atof(n[3].c_str()) - std::atof(n[1].c_str());
                    if (!limits.Fits(width, length))
                        return false;
                }
            }
        }
        // The blank in the search text passes over the definition "/pdfSetupPaper" and finds the
        // call, whose width and height stand in front of it.
        if (FirstLineWith(jobFile, " pdfSetupPaper", kPsLineMax, line)) {
            std::vector<std::string> n = NumbersFrom(line, 0, 2, 31);
            if (n.size() == 2) {
                FilterLog::Printf("pdfsetuppaper:width;%s,height:%s\n", n[0].c_str(), n[1].c_str());
                if (!limits.Fits(std::atof(n[0].c_str()), std::atof(n[1].c_str())))
                    return false;
            }
        }
        return true;
    }
    double box[4] = {0, 0, 0, 0};
    bool found = false;
    Getmediasize(jobFile, box, &found);
    // A PDF whose page box is not written out as text (compressed object
    // streams) has an unknown size, which is not a zero size.
    if (!found)
        return true;
    // Limits aren't tested here: a box that served as the custom size was tested above, and a size
    // in the options takes precedence over the box.
    return std::fabs(box[2] - box[0]) > kZero && std::fabs(box[3] - box[1]) > kZero;
}

bool MediaSize::isA5PageSize(const char* options, const std::string& jobFile)
{
    std::string pageSize;
    bool a5 = false;
    // A PageSize option settles the size by itself and the job file isn't opened; any name
    // containing A5 counts.
    if (OptionReader::GetParsedOption(options, "PageSize", pageSize)) {
        a5 = ContainsNoCase(pageSize, "A5");
    } else {
        LineReader in;
        if (!in.Open(jobFile)) {
            FilterLog::Printf("%s open file %s failed!,code:%d\n", "isA5PageSize", FilterLog::Escape(jobFile).c_str(),
                              errno);
            return false;
        }
        std::string line;
        while (in.NextLine(line, kA5LineMax)) {
            std::vector<std::string> n;
            size_t at = line.find("<</Type/Page/MediaBox [0 0");
            if (at != std::string::npos) {
                n = NumbersFrom(line, at + 26, 2, 31);
            } else {
                size_t setup = line.find("pdfSetupPaper");
                // Passes over the definition, marked by '/', and a name at the start of the line,
                // which has no numbers before it.
                while (setup != std::string::npos && (setup == 0 || line[setup - 1] == '/'))
                    setup = line.find("pdfSetupPaper", setup + 1);
                if (setup == std::string::npos)
                    continue;
                n = NumbersFrom(line.substr(0, setup), 0, 2, 31);
            }
            if (n.size() == 2) {
                // A5 is 420 x 595 points. atoi drops fractions, and the tolerance of 2 on each
                // side lets 419 x 596 pass.
                int width = std::atoi(n[0].c_str()), height = std::atoi(n[1].c_str());
                a5 = std::abs(width - 420) <= 2 && std::abs(height - 595) <= 2;
            }
            // The first line that states a size decides, even if it yields fewer than two numbers;
            // later pages don't count.
            break;
        }
    }
    if (!a5)
        return false;
    // An explicit FeedEdge overrides the PPD's default. A PPD that can't be opened counts as long
    // edge, but one whose default lacks LongEdge doesn't.
    std::string feedEdge;
    if (OptionReader::GetParsedOption(options, "FeedEdge", feedEdge)) {
        FilterLog::Printf("FeedEdge=%s\n", FilterLog::Escape(feedEdge).c_str());
        bool longEdge = ContainsNoCase(feedEdge, "LongEdge");
        FilterLog::Printf(longEdge ? "LongEdge =true\n" : "LongEdge =false\n");
        return longEdge;
    }
    PpdFile ppd;
    if (!ppd.IsOpen())
        return true;
    std::string choice;
    ppd.DefaultChoice("FeedEdge", choice);
    return ContainsNoCase(choice, "LongEdge");
}

// Each line takes the first branch that fits, so the order matters: page sizes come before the
// NumCopies block, and a size line inside that block is rewritten instead of emptied. The caller
// must pass the same state byte for successive lines of a job, since a block spans several calls.
int MediaSize::FixPrnPageSize(std::string& line, int width, int height, unsigned char& state)
{
    char text[64];
    if (ContainsNoCase(line, "<</Type/Page/MediaBox [0 0")) {
        if (width == 0 || height == 0)
            return 0;
        // The four numbers are replaced; what follows the box stays.
        size_t close = line.find(']');
        std::string rest = close == std::string::npos ? std::string("\n") : line.substr(close + 1);
        snprintf(text, sizeof text, "<</Type/Page/MediaBox [0 0 %d %d]", width, height);
        line = text + rest;
        FilterLog::Printf("%s\n", text);
        return 1;
    }
    // Must precede the plain search below, which would also match the definition and overwrite it
    // with a call.
    if (line.find("/pdfSetupPaper") != std::string::npos)
        return 0;
    if (line.find("pdfSetupPaper") != std::string::npos) {
        if (width == 0 || height == 0)
            return 0;
        snprintf(text, sizeof text, "%d %d pdfSetupPaper\n", width, height);
        line = text;
        FilterLog::Printf("%s\n", text);
        return 1;
    }
    if (g_jobState.iscollate != 0) {
        if (line.find("%RBIBeginNonPPDFeature: *NumCopies") != std::string::npos) {
            state = 1;
            line.clear();
            return 1;
        }
        // Tested before state, so the closing line is emptied with the block and the lines after
        // it pass through again.
        if (line.find("%RBIEndNonPPDFeature") != std::string::npos) {
            state = 0;
            line.clear();
            return 1;
        }
        if (state == 1) {
            line.clear();
            return 1;
        }
    }
    size_t deferred = line.find("<<DeferredMediaSelection");
    if (deferred != std::string::npos && line.find(">>setpagedevice") != std::string::npos) {
        // Two characters skip the "<<", giving "<</DeferredMediaSelection": the key needs its
        // slash to be a literal PostScript name instead of an executed one.
        line.insert(deferred + 2, "/");
        FilterLog::Printf("Modified <</DeferredMediaSelection\n");
        return 1;
    }
    return 0;
}

int MediaSize::replacestr(const std::string& line, std::string& out)
{
    // Follows the same rule as the last step of FixPrnPageSize, but leaves line alone and appends
    // the changed copy to out; without a match out isn't touched.
    size_t deferred = line.find("<<DeferredMediaSelection");
    if (deferred == std::string::npos || line.find(">>setpagedevice") == std::string::npos)
        return 0;
    std::string changed = line;
    changed.insert(deferred + 2, "/");
    out += changed;
    return 1;
}
