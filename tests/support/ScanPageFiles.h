// The scanner library's page and data files (the page pools' and the back
// sides' "ScanData..." files, the data path's "RawData..." and "AdjData..."
// files, and the JPEG tool's "..._temp.bmp") found in /tmp. A job that has ended, or a handle that has
// been closed, leaves none of them: the tests check that with this list.
#pragma once

#include <string>
#include <vector>

std::vector<std::string> LeftoverScanFiles();
