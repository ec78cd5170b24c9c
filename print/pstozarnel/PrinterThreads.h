// The two threads that talk to the printer directly while a job is sent:
// the keep-alive thread (a small request every few seconds, so the printer
// does not drop a slow job) and the cancel-status thread (marks the job
// cancelled when the printer reports it was cancelled at its panel). USB
// printers get vendor control requests, network printers SNMP requests.
#pragma once

#include "CancelQueryArg.h"
#include "SnmpClient.h"

#include <string>

class PrinterThreads {
public:
    struct Timing {
        unsigned int usbKeepAliveCycleMs = 700;  // a request every 7th cycle
        int usbKeepAliveEvery = 7;
        unsigned int netKeepAliveMs = 5000;
        unsigned int statusCycleMs = 500;
        int usbStatusEvery = 2;  // once a second
        int netStatusEvery = 5;  // every 2.5 seconds
    };

    PrinterThreads();
    PrinterThreads(Timing timing, SnmpClient snmp) : timing_(timing), snmp_(std::move(snmp)) {}

    // Keep-alive body; returns once g_bdummyEnd is set (it sets it itself
    // when the job is cancelled) or at once when the printer is not found.
    void dummy_send_tread(const std::string& deviceUri) const;
    // Cancel-status body; returns when the printer reports this job
    // cancelled (job_canceled is then set) or cannot be found, or when
    // stopAfterMs (0: never) has passed.
    void Printer_cancle_query_tread(const cancel_query_arg& record, unsigned int stopAfterMs = 0) const;
    // Starts the cancel-status thread, detached: it ends with the process.
    void StartStatusThread(const cancel_query_arg& record) const;

    // Host name and port of a device URI (dnssd URIs are resolved first);
    // 1 when a host was found and appended to host.
    static int getPrinterHostNameFromUri(const std::string& uri, std::string& host, int& port);
    // Whether the printer's status block reports this job cancelled: first
    // byte 6 or 0x86 and the owner host name from its fifth byte on.
    static bool StatusBlockCancels(const std::string& value, const std::string& owner);

private:
    // Sleeps, returning early once g_bdummyEnd is set.
    static void Pause(unsigned int milliseconds);

    Timing timing_;
    SnmpClient snmp_;
};
