// Stream over a scanner's USB bulk pipes (libusb-1.0), with the per-device
// lock file that keeps two processes from driving one scanner at once.
//
// Engines call GetUSBMfpDev (select the device, take its lock), Open (select
// again, open, claim the scanner interface, find the bulk endpoints), then
// exact reads and writes, UnLockScanner and Close.
#pragma once

#include "ITStream.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

struct libusb_context;
struct libusb_device;
struct libusb_device_handle;

class CUSBStream : public ITStream {
public:
    // Transfer limits.
    static constexpr unsigned int kReadChunk = 16384;
    static constexpr unsigned int kWriteTimeoutMs = 5000;
    static constexpr unsigned int kDefaultReadTimeoutMs = 120000;
    static constexpr unsigned int kSerialRetryDelayMs = 1500;
    static constexpr unsigned int kClaimRetryDelayMs = 100;
    static constexpr int kClaimAttempts = 5;
    static constexpr unsigned int kResetPipeChunk = 10240;
    static constexpr unsigned int kResetPipeReadMs = 20;
    static constexpr unsigned int kAbortPollMs = 1000;
    static constexpr uint64_t kResetPipeLimitMs = 2000;

    CUSBStream();
    ~CUSBStream() override;

    // Selects the device for dev and takes its lock: 0, 1 (no device) or 5
    // (lock file not creatable or held by another process).
    unsigned int GetUSBMfpDev(tagDevice* dev);

    unsigned int Open(tagDevice* dev) override;
    unsigned int Close() override;
    unsigned int Read(char* buffer, unsigned int length, unsigned int* count) override;
    unsigned int Write(char* buffer, unsigned int length, unsigned int* count) override;
    unsigned int Read(char* buffer, unsigned int length) override;
    unsigned int Write(char* buffer, unsigned int length) override;
    unsigned int SetMFPTimeOut(int seconds) override;
    // Transfers wait in pieces of at most kAbortPollMs, so that a read of a
    // silent device ends soon after Abort.
    void Abort() override;

    unsigned int UnLockScanner();
    unsigned int LockScanner();
    unsigned int ResetPipe();
    void SetUSBEndPoint_K(unsigned char out, unsigned char in);
    int usb_control_transfer(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, unsigned char* data,
                             uint16_t length, unsigned int timeout);

    // "/tmp/.zrl_scan_lock_usb_BBB_AAA" for a bus and device address.
    static std::string LockFileName(uint8_t bus, uint8_t address);

    // The clock of the waits and the read deadline (empty members: the
    // system's).
    void SetClock(const ScanClock& clock) override;
    // Test seams: the write and read time-outs in milliseconds
    // (SetMFPTimeOut sets whole seconds).
    void SetWriteTimeout(unsigned int ms) { m_writeTimeoutMs = ms; }
    void SetReadTimeoutMs(unsigned int ms) { m_readTimeoutMs = ms; }

    // State, for the engines and tests.
    int GetInterface() const { return m_nInterface; }
    unsigned char GetEndpointIn() const { return m_epIn; }
    unsigned char GetEndpointOut() const { return m_epOut; }
    uint8_t GetBus() const { return m_busNum; }
    uint8_t GetAddress() const { return m_devAddr; }
    unsigned char GetFindUsbType() const { return m_findUsbType; }
    unsigned int GetReadTimeoutMs() const { return m_readTimeoutMs; }
    bool HoldsLock() const { return m_lockFd >= 0; }

private:
    // Device selection: a referenced device (caller unrefs) or nullptr.
    libusb_device* SelectDevice(tagDevice* dev, bool* chosen);
    bool SerialMatches(libusb_device_handle* handle, uint8_t serialIndex);
    void ClaimScannerInterface(libusb_device* device);
    unsigned int TakeLock(uint8_t bus, uint8_t address, const char* who);
    void ReleaseInterfaces();

    libusb_device_handle* m_hDev = nullptr;
    int m_nInterface = -1;
    std::vector<int> m_claimed;
    uint16_t m_VID = 0;
    uint16_t m_PID = 0;
    uint8_t m_busNum = 0;
    uint8_t m_devAddr = 0;
    unsigned char m_findUsbType = 0;
    std::string m_serial;   // text after "usbs:"
    std::string m_address;  // the record's address
    int m_lockFd = -1;
    unsigned char m_epOut = 0;
    unsigned char m_epIn = 0;
    bool m_epOutSet = false;
    bool m_epInSet = false;
    unsigned int m_readTimeoutMs = kDefaultReadTimeoutMs;
    unsigned int m_writeTimeoutMs = kWriteTimeoutMs;
    std::atomic<bool> m_aborted{false};
    ScanClock m_clock;
};
