// A first-in first-out queue of scanned pages between exactly one writer
// thread and one reader thread. Every page is a private temporary file under
// /tmp plus a FileInfo record; the reader may start on a page while it is
// still being written, and a page's file is removed as soon as it has been
// read completely. The reader polls: the waiting calls sleep 200 ms.
#pragma once

#include "FileInfo.h"
#include "ScanUtil.h"
#include "TagPageInfo.h"

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class CDataPoolFile {
public:
    CDataPoolFile();
    virtual ~CDataPoolFile();
    CDataPoolFile(const CDataPoolFile&) = delete;
    CDataPoolFile& operator=(const CDataPoolFile&) = delete;

    // Configuration.
    void SetTwainFlag(bool flag) { m_bTwainFlag = flag ? 1 : 0; }
    void SetZarnelFlag(bool flag) { m_bZarnelFlag = flag ? 1 : 0; }
    void SetDataSize(unsigned long bytes) { m_allDataSize = bytes; }
    void SetDataType(char type) { m_cDataType = type; }
    void SetAutoSize(char autoSize) { m_cAutoSize = autoSize; }
    void SetScanSource(char source) { m_cScanSource = source; }

    // Writer side.
    void StartJob();
    void ResetPool();
    void SetImageInfo(TagPageInfo& info);
    int Put(char* data, unsigned int length, unsigned int* count);
    int tw_Put(char* data, unsigned int length, unsigned int* count);
    void EndData();
    void EndJob() { m_bJobEnd = 1; }

    // Reader side.
    int WaitForDateLen(unsigned int length);
    int GetImageInfo(TagPageInfo* out);
    int Get(unsigned char* buffer, unsigned int length, unsigned int* count);
    int tw_Get(unsigned char* buffer, unsigned int length, unsigned int* count);

    // Other.
    void Clear();
    void GetRWTocken() { pthread_mutex_lock(&m_RWMutex); }
    void ReleaseRWTocken() { pthread_mutex_unlock(&m_RWMutex); }
    std::string GetSaveFileName();
    int Rotate_180(unsigned long height, unsigned long width, unsigned short depth, unsigned char* buffer);
    int WaitForFreeLen(unsigned int) { return 0; }
    unsigned long GetCurrentDataSize();

    // The clock whose sleep the reader's waiting paths use (milliseconds;
    // empty members are the system's). Engines give a sleep that ends when
    // the writer reports progress; tests one that takes no real time.
    void SetClock(const ScanClock& clock) { m_clock = clock.Filled(); }

    // Read-only views for tests and diagnostics.
    uint32_t GetPoolError() const { return m_nPoolError; }
    uint64_t GetReadIndex() const { return m_nCurFileIndexRead; }
    uint64_t GetWriteIndex() const { return m_nCurFileIndexWrite; }

private:
    FileInfo* getFileInfo(uint64_t index);  // caller holds m_RWMutex
    bool OpenNewPage();                     // ResetPool steps 1, 3 and 4
    void CloseWriteFile();
    void CloseReadFile();
    int WritePage(const char* data, unsigned int length);
    int GetPage(unsigned char* buffer, unsigned int length, unsigned int* count, bool twain);
    void SetPoolError(uint32_t code, uint64_t page);
    bool ErrorReached(uint64_t readIndex) const;

    std::atomic<uint64_t> m_allDataSize{0};
    std::atomic<uint64_t> m_ImageSize{0};
    std::atomic<int> m_bTwainFlag{0};
    std::atomic<int> m_bZarnelFlag{0};
    std::atomic<int> m_bJobEnd{0};
    std::atomic<int> m_cDataType{0};
    std::atomic<int> m_cScanSource{1};
    std::atomic<int> m_cAutoSize{0};

    // Page file names in page order; entry i belongs to page i. An entry is
    // emptied once its file has been removed, so that a later file of the
    // same name made by somebody else is never touched.
    std::vector<std::string> m_strFileNameVector;
    FileInfo* m_pFileInfoList = nullptr;
    FileInfo* m_pFileInfoWrite = nullptr;
    FileInfo* m_pFileInfoRead = nullptr;
    int m_WriteFile = -1;
    int m_ReadFile = -1;

    std::atomic<uint64_t> m_nWriterOffset{0};
    std::atomic<uint64_t> m_nReaderOffset{0};
    std::atomic<uint64_t> m_nCurFileIndexWrite{0};
    std::atomic<uint64_t> m_nCurFileIndexRead{0};
    std::atomic<uint64_t> m_nCurFileBytesIn{0};
    std::atomic<uint64_t> m_nCurFileBytesOut{0};
    std::atomic<uint32_t> m_nFileNumber{0};
    std::atomic<uint32_t> m_nPoolError{0};
    // Index of the page on which the sticky error happened: that page and the
    // later ones are never reported complete to the reader.
    std::atomic<uint64_t> m_nErrorPage{0};
    // Fixed-page mode: the page filled up; further data is dropped until the
    // next ResetPool.
    std::atomic<bool> m_bDropUntilReset{false};

    ScanClock m_clock;
    pthread_mutex_t m_RWMutex;
};
