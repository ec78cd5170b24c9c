/*
 * Collects the bare names of /tmp entries that start with one of three prefixes or contain
 * "_temp.bmp"; the list is also empty when /tmp cannot be opened.
 */
#include "ScanPageFiles.h"

#include <dirent.h>

std::vector<std::string> LeftoverScanFiles()
{
    std::vector<std::string> left;
    DIR* d = opendir("/tmp");
    if (d == nullptr)
        return left;
    while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n.rfind("ScanData", 0) == 0 || n.rfind("RawData", 0) == 0 || n.rfind("AdjData", 0) == 0 ||
            n.find("_temp.bmp") != std::string::npos)
            left.push_back(n);
    }
    closedir(d);
    return left;
}
