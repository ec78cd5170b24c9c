// Summary of a printer data file of the raster filter: its size, its pages
// and how many of each item it holds. Used by the demo.
#include "PrinterDataReader.h"

#include <cstdio>
#include <map>
#include <string>

// Parses the whole file in memory, prints the byte and page totals with a line for each page, then
// tallies items by name. A read error is printed last, so a damaged file still shows what could be
// read from it. The exit status is 2 for wrong arguments, 1 for a read error and 0 otherwise.
int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s printer-data-file\n", argv[0]);
        return 2;
    }
    const std::vector<unsigned char> bytes = ReadWholeFile(argv[1]);
    const PrinterData data = ReadPrinterData(bytes);
    const std::vector<PrinterPage> pages = ExtractPages(data);
    printf("bytes: %zu\n", bytes.size());
    printf("pages: %zu\n", pages.size());
    for (size_t i = 0; i < pages.size(); ++i) {
        size_t n = pages[i].data.size();
        for (const auto& band : pages[i].bands)
            n += band.data.size();
        printf("  page %zu: %u x %u pixels, %zu bytes of T.82 data%s\n", i + 1, pages[i].width, pages[i].height, n,
               pages[i].bands.empty() ? "" : (", " + std::to_string(pages[i].bands.size()) + " bands").c_str());
    }
    std::map<std::string, int> counts;
    for (const auto& item : data.items) {
        std::string name = item.Name();
        if (item.kind == PrinterItem::Text) {
            // Job strings are cut after their first equals sign, so @PJL JOB NAME=a and @PJL JOB
            // NAME=b share the entry "@PJL JOB NAME=...".
            size_t eq = name.find('=');
            if (eq != std::string::npos && name.rfind("@PJL JOB", 0) == 0)
                name = name.substr(0, eq + 1) + "...";
            while (!name.empty() && (name.back() == '\n' || name.back() == '\r'))
                name.pop_back();
            // A string of line ends alone is empty by now and is counted as CRLF, without quotes.
            name = name.empty() ? "CRLF" : "\"" + name + "\"";
        }
        ++counts[name];
    }
    printf("records and strings:\n");
    for (const auto& kv : counts)
        printf("  %-40s %d\n", kv.first.c_str(), kv.second);
    if (!data.ok()) {
        printf("read error: %s\n", data.error.c_str());
        return 1;
    }
    return 0;
}
