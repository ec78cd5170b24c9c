// PDF to PostScript through the CUPS pdftops filter, the KQ3307 even-page
// rotation and the KQ6634 empty-sheet test (both counting pages with qpdf),
// the /PaintType fix-up, and the operating-system tests that steer them.
#pragma once

#include <string>

class PdfConverter {
public:
    struct Paths {
        std::string pdftops = "/usr/lib/cups/filter/pdftops";
        std::string osRelease = "/etc/os-release";
        // qpdf builds older than 8.0 lack what the rotation needs; the
        // maker's own build stands in for them.
        std::string oldQpdf = "/opt/zarnel/bin/zrqpdf";
    };

    PdfConverter() = default;
    explicit PdfConverter(Paths paths) : paths_(std::move(paths)) {}

    // 1 when pdftops made a PostScript file, which then becomes the job
    // file; -1 when it cannot be run, fails, writes nothing or leaves the
    // file incomplete (the job file stays).
    int pdf2ps(char** argv, std::string& jobFile) const;
    // Options handed to pdftops: the job's options without those pdftopdf
    // has already applied, with the colour and renderer additions.
    std::string Pdf2psOptions(char** argv) const;
    // Whether a converted PostScript file is whole: it ends with the
    // document's %%EOF (job control may follow it), not in a page.
    static bool IsCompleteConversion(const std::string& file);

    // Whether "qpdf --version" reports version 8 or later.
    static bool getqpdfversion();
    std::string QpdfProgram() const;
    // Page count of a PDF; -1 when qpdf cannot count them.
    int PageCount(const std::string& qpdf, const std::string& pdf) const;

    // Long-edge duplex jobs get every even page turned by 180 degrees; the
    // turned copy becomes the job file. True when the job needs no turn or
    // was turned; false, after an "ERROR:" line, when a turn the job needs
    // could not be made.
    bool CreatRotateDuplex(const char* options, std::string& jobFile) const;
    // KQ6634 collated duplex PDF jobs with an odd page count (not 1) need an
    // empty sheet between copies.
    bool Isneedaddemptypage(const std::string& jobFile, const char* options, int copies) const;

    // ID and VERSION_ID of os-release as "id_version" (at most 63 characters).
    std::string get_os_info() const;
    bool IsneedPdftopsrenderer(char** argv) const;
    static bool IsNeedPrintColorMode(const char* options);
    // Sets g_jobState.is_ubuntu_2404_osinfo on Ubuntu 24.04 and returns it.
    bool is_Ubuntu_2404_System() const;

    // Removes the first occurrence of pattern (letter case ignored) through
    // the next delimiter, in place; nothing when no delimiter follows.
    static void removestr(std::string& text, const char* pattern, char delimiter);
    // Removes every option word named name (also "name=value"), letter case
    // ignored, wherever it stands; quoted values stay whole.
    static void RemoveOption(std::string& options, const std::string& name);
    // Replaces every occurrence of oldText by newText; true when any was.
    static bool str_replace(std::string& text, const std::string& oldText, const std::string& newText);
    // Copies inFile to outFile; after a line "currentcolor\n" is dropped, the
    // next line holding "/PaintType 2" gets "/PaintType 1". False when a
    // file cannot be opened or written.
    static bool replac_section(const std::string& inFile, const std::string& outFile);

private:
    Paths paths_;
};
