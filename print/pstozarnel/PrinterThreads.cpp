/*
 * Runs two loops beside a print job: one sends small keep-alive requests, the other polls the
 * printer's status for a cancel. Each picks a USB or a network path from the device URI and gives
 * up if it cannot find the printer. They are tied together through g_jobState: the status loop
 * sets job_canceled, and the keep-alive loop answers by setting g_bdummyEnd, which ends it. The
 * status loop does not look at g_bdummyEnd; it runs until a cancel or its time limit.
 */
#include "PrinterThreads.h"

#include "FilterLog.h"
#include "JobState.h"
#include "QueueLookup.h"
#include "TextUtil.h"
#include "UsbPrinter.h"

#include <cups/cups.h>

#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>

namespace {

const size_t kStatusBlock = 60;
const size_t kHostBuffer = 1023;
const unsigned int kSliceMs = 50;

bool IsUsbUri(const std::string& uri)
{
    return ContainsNoCase(uri, "usb");
}

void SleepMs(unsigned int milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace

PrinterThreads::PrinterThreads() : timing_(), snmp_() {}

// The flag is read again before each slice, so the end of the job is noticed within about 50 ms
// however long the pause. A pause of 120 ms is slept as 50, 50 and 20.
void PrinterThreads::Pause(unsigned int milliseconds)
{
    while (milliseconds > 0 && g_jobState.g_bdummyEnd.load() == 0) {
        unsigned int slice = milliseconds < kSliceMs ? milliseconds : kSliceMs;
        SleepMs(slice);
        milliseconds -= slice;
    }
}

int PrinterThreads::getPrinterHostNameFromUri(const std::string& uri, std::string& host, int& port)
{
    if (uri.find("dnssd://") != std::string::npos)
        return QueueLookup::getPrinterHostNameFromDNSSDUri(uri.c_str(), host, port);
    char scheme[1024], user[1024], hostName[1024], resource[1024];
    int status = httpSeparateURI(HTTP_URI_CODING_ALL, uri.c_str(), scheme, sizeof scheme, user, sizeof user, hostName,
                                 sizeof hostName, &port, resource, sizeof resource);
    // Negative values are errors. Positive ones are warnings, such as a missing resource, and the
    // host is still usable.
    if (status < 0) {
        FilterLog::Printf("<dnssd> httpSeparateURI fail. cupsret=%d\n", status);
        return 0;
    }
    FilterLog::Printf("<dnssd> httpSeparateURI success.cupsret=%d, host=%s\n", status,
                      FilterLog::Escape(hostName).c_str());
    if (hostName[0] == '\0')
        return 0;
    // The name is appended to what the caller passes in, so host should come in empty; the result
    // is cut to 1023 bytes.
    host = (host + hostName).substr(0, kHostBuffer);
    return 1;
}

bool PrinterThreads::StatusBlockCancels(const std::string& value, const std::string& owner)
{
    if (value.size() < kStatusBlock || owner.empty())
        return false;
    // The block is the tail of the value: of 66 bytes, the first 6 are ignored.
    const std::string block = value.substr(value.size() - kStatusBlock);
    const unsigned char status = static_cast<unsigned char>(block[0]);
    // The owner may be part of a longer name, so "myhost" is found in "myhost.lan".
    return (status == 0x06 || status == 0x86) && ContainsNoCase(block.substr(4), owner);
}

void PrinterThreads::dummy_send_tread(const std::string& uri) const
{
    if (IsUsbUri(uri)) {
        UsbPrinter printer;
        if (!printer.FindUsbDeviceHandle(uri)) {
            FilterLog::Printf("dummy_send::handle is null\n");
            return;
        }
        int cycle = 0;
        for (;;) {
            ++cycle;
            if (g_jobState.g_bdummyEnd.load() != 0)
                break;
            // With the default timing the first request goes out after six pauses, 4.2 seconds,
            // and later ones follow every seven, 4.9 seconds. The family flags are read anew each
            // time, so one raised after the thread started still counts.
            if (cycle >= timing_.usbKeepAliveEvery) {
                cycle = 0;
                if (g_jobState.iskq5581 != 0 || g_jobState.iskq6634 != 0)
                    printer.SenddummyCmdToUsb(false);
            }
            Pause(timing_.usbKeepAliveCycleMs);
            if (g_jobState.job_canceled.load() != 0)
                g_jobState.g_bdummyEnd.store(1);
        }
        printer.Close();
        return;
    }
    std::string host;
    int port = 0;
    if (getPrinterHostNameFromUri(uri, host, port) != 1) {
        FilterLog::Printf("fail to get host name\n");
        return;
    }
    // The request comes before the pause and the cancel test after it, so a job cancelled before
    // the start still gets one request.
    while (g_jobState.g_bdummyEnd.load() == 0) {
        if (!host.empty())
            snmp_.SenddummyCmdToNet(host.c_str());
        Pause(timing_.netKeepAliveMs);
        if (g_jobState.job_canceled.load() != 0)
            g_jobState.g_bdummyEnd.store(1);
    }
}

void PrinterThreads::Printer_cancle_query_tread(const cancel_query_arg& record, unsigned int stopAfterMs) const
{
    FilterLog::Printf("thread arg point address:0x%p\n", static_cast<const void*>(&record));
    // Both texts are copied at the start and the record is not read again. strnlen allows for
    // fields without a closing NUL.
    const std::string uri(record.uri, strnlen(record.uri, sizeof record.uri));
    const std::string owner(record.jobowner, strnlen(record.jobowner, sizeof record.jobowner));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(stopAfterMs);
    // The limit is tested between cycles, so a query already under way runs to its end.
    auto expired = [&] { return stopAfterMs != 0 && std::chrono::steady_clock::now() >= deadline; };

    if (IsUsbUri(uri)) {
        UsbPrinter printer;
        if (!printer.FindUsbDeviceHandle(uri)) {
            FilterLog::Printf("querythread::handle is null\n");
            return;
        }
        FilterLog::Printf("Status_query::handle yes\n");
        for (int cycle = 1; !expired(); ++cycle) {
            SleepMs(timing_.statusCycleMs);
            if (cycle % timing_.usbStatusEvery != 0)
                continue;
            unsigned char buffer[1024] = {};
            int count = 0;
            // Over USB the first byte alone decides; the owner name is compared on the network
            // path.
            if (printer.QueryStatusToUsb(buffer, sizeof buffer, count) && (buffer[0] == 0x06 || buffer[0] == 0x86)) {
                g_jobState.job_canceled.store(1);
                break;
            }
        }
        printer.Close();
        return;
    }

    FilterLog::Printf("querythread::net\n");
    std::string host;
    int port = 9100;
    if (getPrinterHostNameFromUri(uri, host, port) != 1 && uri.find("dnssd://") != std::string::npos)
        QueueLookup::getPrinterHostNameFromDNSSDUri(uri.c_str(), host, port);
    // For a dnssd URI that yields port 0, the host is replaced by the address looked up for its
    // name; a failed lookup ends the thread.
    if (port == 0 && uri.find("dnssd://") != std::string::npos) {
        std::string service;
        int ignored = 0;
        QueueLookup::getPrinterHostNameFromDNSSDUri(uri.c_str(), service, ignored);
        host.clear();
        if (QueueLookup::GetIpByHostname(service.c_str(), host) != 0) {
            FilterLog::Printf("supply host to ip failed\n");
            return;
        }
    }
    if (host.empty())
        return;
    FilterLog::Printf("ip:%s\n", FilterLog::Escape(host).c_str());
    for (int cycle = 1; !expired(); ++cycle) {
        SleepMs(timing_.statusCycleMs);
        if (cycle % timing_.netStatusEvery != 0)
            continue;
        std::string value;
        int count = 0;
        if (snmp_.QueryStatusToNet(host.c_str(), value, count) && count >= 64 && StatusBlockCancels(value, owner)) {
            g_jobState.job_canceled.store(1);
            return;
        }
    }
}

void PrinterThreads::StartStatusThread(const cancel_query_arg& record) const
{
    try {
        // The detached thread may outlive this object, so it works on a copy. The record is passed
        // by reference and must stay alive until the thread has copied its texts.
        PrinterThreads self = *this;
        std::thread([self, &record] { self.Printer_cancle_query_tread(record); }).detach();
    } catch (const std::system_error& error) {
        // If no thread can be started, this is logged and the job goes on without cancel
        // detection.
        FilterLog::Printf("jobfltr::Printer_cancle_query_tread Failed, err = %d\n", error.code().value());
    }
}
