// Lookups of the queue's own record among the CUPS destinations and of a
// printer's network address.
#pragma once

#include <cups/cups.h>

#include <string>

class QueueLookup {
public:
    // Finds the queue among the CUPS destinations (the scheduler's list) and
    // copies its "device-uri" and "printer-make-and-model" (each at most 255
    // characters, empty when missing). Returns 0.
    static int getPrinter_optiopns(const char* queueName, std::string& deviceUri, std::string& model);

    // The matching rule of getPrinter_optiopns over a given list: a
    // destination without instance whose "printer-uri-supported", lower-cased
    // and URL-decoded, ends after its last '/' in the lower-cased queue name.
    // The last match wins; false when none matches.
    static bool MatchQueue(const cups_dest_t* dests, int count, const char* queueName, std::string& deviceUri,
                           std::string& model);

    // Resolves a dnssd:// URI through libcups loaded at run time; appends the
    // host to host and stores the port. 1 on success, 0 otherwise. Other URIs
    // come back unchanged from the resolver and are split the same way.
    static int getPrinterHostNameFromDNSSDUri(const char* uri, std::string& host, int& port);

    // 0 when the host is found (IPv4/IPv6 address written as text into out),
    // 1 when it is not.
    static int GetIpByHostname(const char* hostName, std::string& out);
};
