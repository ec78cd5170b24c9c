// Writes every page of a printer data file of the raster filter, decoded by
// jbigkit, as a PBM image "page-<n>.pbm" into a directory and lists them.
// Used by the print demo.
#include "PrinterPageDecoder.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s printer-data-file output-directory\n", argv[0]);
        return 2;
    }
    const PrinterData data = ReadPrinterData(ReadWholeFile(argv[1]));
    if (!data.ok()) {
        fprintf(stderr, "%s: %s\n", argv[1], data.error.c_str());
        return 1;
    }
    const std::vector<PrinterPage> pages = ExtractPages(data);
    const PrinterPageDecoder::Dialect dialect = PrinterPageDecoder::DialectOf(data, pages);
    for (size_t i = 0; i < pages.size(); ++i) {
        PrinterPageDecoder::Bitmap bitmap;
        std::string error;
        if (!PrinterPageDecoder::Decode(pages[i], dialect, &bitmap, &error)) {
            fprintf(stderr, "page %zu: %s\n", i + 1, error.c_str());
            return 1;
        }
        const std::string path = std::string(argv[2]) + "/page-" + std::to_string(i + 1) + ".pbm";
        if (!PrinterPageDecoder::WritePbm(path, bitmap)) {
            fprintf(stderr, "%s: cannot write\n", path.c_str());
            return 1;
        }
        printf("%s %u x %u pixels, %.1f%% black\n", path.c_str(), bitmap.width, bitmap.height,
               100.0 * bitmap.Coverage());
    }
    return pages.empty() ? 1 : 0;
}
