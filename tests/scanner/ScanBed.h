// Test bed of the scanner tests: the scanner stand-in on 127.0.0.1:9200
// (run inside the private network namespace of the test), test images and
// their JPEG files made by cjpeg, djpeg's decode as the oracle, and
// libscanlld.so driven through its lld_ functions.
#pragma once

#include "ScanPageFiles.h"
#include "ScanRecords.h"
#include "TagPageInfo.h"
#include "lld.h"

class ProcessRunner;

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace scanbed {

using Bytes = std::vector<uint8_t>;

// Runs a program (argument vector, no shell); its exit status or -1.
int Run(const std::vector<std::string>& argv);

// Writes a PNM (P5 for 1 component, P6 for 3) with a smooth test pattern.
Bytes Pattern(int width, int height, int components, int seed);
void WritePnm(const std::string& path, const Bytes& pixels, int width, int height, int components);
// Reads a P5/P6 file; false on a format error.
bool ReadPnm(const std::string& path, Bytes& pixels, int& width, int& height, int& components);
// cjpeg of a PNM; true on success.
bool MakeJpeg(const std::string& pnm, const std::string& jpeg, int quality = 90);
// djpeg's decode of a JPEG as PNM pixels (grey when components is 1).
bool Djpeg(const std::string& jpeg, int components, Bytes& pixels, int& width, int& height);
Bytes ReadFile(const std::string& path);
void WriteFile(const std::string& path, const Bytes& data);

// One request the stand-in received.
struct Request {
    unsigned message = 0;
    Bytes payload;
    unsigned connection = 0;  // the stand-in's connection count, from 0
};

class StandIn {
public:
    StandIn();
    ~StandIn();
    // Starts the stand-in (a script of tests/scanner) with extra arguments;
    // waits until it listens.
    bool Start(const std::vector<std::string>& args, const std::string& script = "scanner_standin.py");
    // Starts the stand-in playing a device of its own on each connection:
    // connection i gets the arguments jobs[i], the last entry every later
    // connection (one stand-in for a table of jobs).
    bool StartJobs(const std::vector<std::vector<std::string>>& jobs);
    void Stop();
    std::vector<Request> Requests() const;
    // Words of the last e_SetScanJobSettings payload (host order), empty
    // when none was sent.
    std::vector<uint32_t> LastSettings() const;
    // The same for one connection.
    std::vector<uint32_t> LastSettings(unsigned connection) const;

private:
    std::unique_ptr<ProcessRunner> m_process;
    std::string m_log;
};

// The lld_ functions of libscanlld.so.
struct Lld {
    void* lib = nullptr;
    UINT8 (*open_device)(tagDevice*, DeviceHandle*) = nullptr;
    UINT8 (*close_device)(DeviceHandle) = nullptr;
    UINT8 (*set_scan_param)(DeviceHandle, ScanParameter*) = nullptr;
    UINT8 (*get_scan_param)(DeviceHandle, ScanParameter*) = nullptr;
    UINT8 (*start_scan)(DeviceHandle) = nullptr;
    UINT8 (*read_scan)(DeviceHandle, UINT8*, UINT32, UINT32*, UINT8*, UINT8*) = nullptr;
    UINT8 (*cancel_scan)(DeviceHandle) = nullptr;
    UINT8 (*get_adf_status)(DeviceHandle, UINT8*) = nullptr;
    UINT8 (*set_jpegtool_path)(DeviceHandle, const char*) = nullptr;
    UINT8 (*get_device_ability)(DeviceHandle, ScannerAbility*) = nullptr;
    UINT8 (*reset_timeout)(DeviceHandle) = nullptr;

    // The library built here, or another build of it (benchmarks compare
    // two builds in one run).
    bool Load(const char* path = SCANLLD_PATH);
    ~Lld();
};

// The device record of the stand-in.
tagDevice StandInDevice();

// A scan parameter block.
ScanParameter Params(int scanSrc, int colorMode, int res, unsigned width, unsigned height, unsigned startX = 0,
                     unsigned startY = 0);

struct Page {
    TagPageInfo info{};
    Bytes data;
};

// Results of one job read through lld_read_scan.
struct JobResult {
    std::vector<int> events;  // 243 info, 0 data, 241 page end, 242 job end, other: final code
    std::vector<Page> pages;
    int final = -1;  // 242 at a clean end, else the error code
};

// Reads a started job to its end (or until timeoutMs passes).
JobResult ReadJob(const Lld& lld, DeviceHandle h, unsigned bufferSize = 65536, unsigned timeoutMs = 30000);

// Compresses runs of data events: 243, 0, 241, 243, 0, 242.
std::vector<int> Compact(const std::vector<int>& events);

}  // namespace scanbed
