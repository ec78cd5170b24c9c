// The file in which an engine collects one page's data until the page is
// complete: a private temporary file under /tmp/ (by default
// "ScanDataAdj_<time><random>-<counter>.jpg"; created exclusive, mode
// 0600). The file is removed when the page has been used, when the job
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
    // The same with another name: "<dir><prefix><time><random>-<counter>
    // <suffix>", the counter taken from and advanced in *counter.
    bool Create(const char* dir, const char* prefix, int* counter, const char* suffix);
    // Appends bytes; false on a failed or short write (full disk).
    bool Append(const unsigned char* data, uint64_t length);
    // Reads up to length bytes at offset of the open file; the count read
    // (less at the file's end or on an error).
    uint64_t ReadAt(unsigned char* data, uint64_t length, uint64_t offset) const;
    // Size of the open file; 0 when none is open.
    uint64_t Size() const;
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
