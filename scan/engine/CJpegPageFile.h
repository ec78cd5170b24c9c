// The file in which a data-adjust thread collects one page's JPEG data
// until the page is complete: a private temporary file under /tmp/
// ("ScanDataAdj_<time><random>-<counter>.jpg", created exclusive, mode
// 0600). The file is removed when the page has been decoded, when the job
// ends and when the object goes.
#pragma once

#include <cstdint>
#include <string>

class CJpegPageFile {
public:
    CJpegPageFile() = default;
    ~CJpegPageFile();
    CJpegPageFile(const CJpegPageFile&) = delete;
    CJpegPageFile& operator=(const CJpegPageFile&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    // Creates the next page's file; false when it cannot be created.
    bool Create(const char* dir);
    // Appends bytes; false on a failed or short write (full disk).
    bool Append(const unsigned char* data, uint64_t length);
    // Closes the file, keeping it for the decoder.
    void Close();
    // Closes and removes the file.
    void Remove();
    const std::string& Path() const { return m_path; }

private:
    int m_fd = -1;
    int m_counter = 1;
    std::string m_path;
};
