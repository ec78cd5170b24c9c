/*
 * Finds a USB device by the serial number in a printer URI, keeps it open and exchanges vendor
 * control requests with it. FindUsbDeviceHandle has to succeed before either request, which
 * otherwise returns false without touching the bus. Close undoes both the open handle and the
 * libusb initialisation, and serves the destructor, a repeated search and the failed ones alike.
 */
#include "UsbPrinter.h"

#include "FilterLog.h"
#include "TextUtil.h"

#include <libusb.h>

#include <cstring>
#include <unistd.h>

namespace {
const uint8_t kVendorIn = 0xC1;  // device to host, vendor, interface
const uint8_t kKeepAlive = 3;
const uint8_t kStatus = 0;
const uint16_t kKeepAliveLength = 255;
}  // namespace

UsbPrinter::~UsbPrinter()
{
    Close();
}

std::string UsbPrinter::SerialOf(const std::string& uri)
{
    size_t at = FindNoCase(uri, "serial=");
    if (at == std::string::npos)
        return std::string();
    // Skips the 7 characters of "serial=". The value is cut at '&' before it is decoded, so
    // "serial=A%26B&x=1" gives "A&B" rather than "A".
    size_t start = at + 7;
    size_t end = uri.find('&', start);
    std::string serial = uri.substr(start, end == std::string::npos ? std::string::npos : end - start);
    urldecode(serial);
    return serial;
}

bool UsbPrinter::FindUsbDeviceHandle(const std::string& uri)
{
    // A repeated search starts from nothing: the earlier handle and libusb use are released first,
    // so inits and exits stay paired.
    Close();
    const std::string wanted = SerialOf(uri);
    int result = libusb_init(nullptr);
    if (result < 0) {
        FilterLog::Printf("jobfltr::SenddummyCmdToUsb: Unable to initialize USB acc via libusb,libusb error %d\n",
                          result);
        return false;
    }
    // Set before anything else can fail, so that Close on the error paths below calls libusb_exit.
    initialised_ = true;
    libusb_device** list = nullptr;
    ssize_t count = libusb_get_device_list(nullptr, &list);
    if (count <= 0) {
        FilterLog::Printf("jobfltr::SenddummyCmdToUsb: get device list failed\n");
        if (list != nullptr)
            libusb_free_device_list(list, 1);
        Close();
        return false;
    }
    // Ends at the first match. Without a serial in the URI no device is tried, and the search
    // fails.
    for (ssize_t i = 0; i < count && handle_ == nullptr && !wanted.empty(); ++i) {
        libusb_device_descriptor descriptor;
        result = libusb_get_device_descriptor(list[i], &descriptor);
        if (result < 0) {
            FilterLog::Printf("jobfltr::SenddummyCmdToUsb: libusb_get_device_descriptor=%d\n", result);
            continue;
        }
        // Index 0 means that the device has no serial-number string to compare.
        if (descriptor.iSerialNumber == 0)
            continue;
        libusb_device_handle* handle = nullptr;
        // The string can be read from an open device only; one that refuses to open is passed over
        // and the search goes on.
        if (libusb_open(list[i], &handle) != 0)
            continue;
        unsigned char serial[128] = {};
        int length = libusb_get_string_descriptor_ascii(handle, descriptor.iSerialNumber, serial, sizeof serial - 1);
        if (length > 0 &&
            EqualsNoCase(std::string(reinterpret_cast<char*>(serial), static_cast<size_t>(length)), wanted)) {
            FilterLog::Printf("libusb find device handle\n");
            handle_ = handle;
        } else {
            libusb_close(handle);
        }
    }
    // Drops the list's device references; the open handle holds its own, so handle_ stays valid.
    libusb_free_device_list(list, 1);
    if (handle_ == nullptr) {
        Close();
        return false;
    }
    return true;
}

bool UsbPrinter::SenddummyCmdToUsb(bool jobEnded)
{
    if (handle_ == nullptr)
        return false;
    unsigned char buffer[kKeepAliveLength] = {};
    // The answer is discarded and even an empty one counts as success, unlike in the status query.
    int result = libusb_control_transfer(handle_, kVendorIn, kKeepAlive, jobEnded ? 0 : 1, 0, buffer, kKeepAliveLength,
                                         kTimeoutMilliseconds);
    return result >= 0;
}

bool UsbPrinter::QueryStatusToUsb(unsigned char* buffer, size_t length, int& count)
{
    count = 0;
    if (handle_ == nullptr)
        return false;
    int result = libusb_control_transfer(handle_, kVendorIn, kStatus, 0, 0, buffer, static_cast<uint16_t>(length),
                                         kTimeoutMilliseconds);
    // An empty answer carries no status byte, so 0 is treated as a failure just like a negative
    // error code.
    if (result > 0) {
        count = result;
        ssize_t ignored = write(STDERR_FILENO, "\n", 1);
        (void)ignored;
        return true;
    }
    FilterLog::Printf("libusb_control_transfer fail (code=%d)\n", result);
    return false;
}

void UsbPrinter::Close()
{
    // The handle must be closed before libusb_exit. Resetting both members makes a second call
    // harmless, such as the destructor's after an explicit Close.
    if (handle_ != nullptr)
        libusb_close(handle_);
    handle_ = nullptr;
    if (initialised_)
        libusb_exit(nullptr);
    initialised_ = false;
}
