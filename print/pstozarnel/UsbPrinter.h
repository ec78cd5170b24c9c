// The printer on USB, reached past the CUPS backend with vendor control
// requests: the keep-alive (request 3) and the job-status query (request 0).
#pragma once

#include <cstddef>
#include <string>

struct libusb_device_handle;

class UsbPrinter {
public:
    static constexpr unsigned int kTimeoutMilliseconds = 2000;

    UsbPrinter() = default;
    ~UsbPrinter();
    UsbPrinter(const UsbPrinter&) = delete;
    UsbPrinter& operator=(const UsbPrinter&) = delete;

    // The serial number of a CUPS usb URI ("serial=" up to the next '&').
    static std::string SerialOf(const std::string& uri);
    // Opens the USB device whose serial-number string equals the URI's
    // serial (letter case ignored). False when there is none.
    bool FindUsbDeviceHandle(const std::string& uri);
    bool IsOpen() const { return handle_ != nullptr; }
    // One keep-alive request; wValue 1 while the job runs, 0 at its end.
    bool SenddummyCmdToUsb(bool jobEnded);
    // The job status; byte 0 of the answer is the status code. False with
    // count 0 when the request fails.
    bool QueryStatusToUsb(unsigned char* buffer, size_t length, int& count);
    // Closes the device and releases libusb.
    void Close();

private:
    libusb_device_handle* handle_ = nullptr;
    bool initialised_ = false;
};
