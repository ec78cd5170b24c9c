/*
 * Finds what CUPS records for a print queue and which host and address lie behind a printer URI.
 * The queue side fetches the destination list, runs the matching rule over it and frees it once
 * the strings are copied out. The network side borrows a resolver from libcups at run time and
 * splits the URI it returns; a separate call turns a host name into address text. Nothing is kept
 * between calls, and results go out through reference parameters, which a failed lookup leaves as
 * they were.
 */
#include "QueueLookup.h"

#include "FilterLog.h"
#include "TextUtil.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>

namespace {

const size_t kMaxDestText = 255;
const size_t kUriBuffer = 1024;
const int kResolveOptions = 15;

using ResolveUriFn = const char* (*)(const char*, char*, size_t, int, int (*)(void*), void*);

// Copies the option value, so the result outlives the destination list it came from. A missing
// option and an empty one both give an empty string.
std::string DestOption(const cups_dest_t& dest, const char* name)
{
    const char* value = cupsGetOption(name, dest.num_options, dest.options);
    return value == nullptr ? std::string() : std::string(value).substr(0, kMaxDestText);
}

}  // namespace

bool QueueLookup::MatchQueue(const cups_dest_t* dests, int count, const char* queueName, std::string& deviceUri,
                             std::string& model)
{
    if (dests == nullptr || queueName == nullptr)
        return false;
    std::string queue = strToLower(queueName);
    bool matched = false;
    for (int i = 0; i < count; ++i) {
        const cups_dest_t& dest = dests[i];
        // An instance is a second set of options under the same queue name; if it took part, its
        // values could replace those of the plain queue.
        if (dest.instance != nullptr)
            continue;
        const char* supported = cupsGetOption("printer-uri-supported", dest.num_options, dest.options);
        if (supported == nullptr)
            continue;
        // Lower-casing first does not disturb the escapes, as hex2dec takes both cases:
        // "My%20Queue" becomes "my%20queue" and then "my queue".
        std::string uri = strToLower(supported);
        urldecode(uri);
        size_t slash = uri.rfind('/');
        if (slash == std::string::npos || uri.compare(slash + 1, std::string::npos, queue) != 0)
            continue;
        // Both outputs are replaced on each match, so a later match without an option empties that
        // text instead of keeping the earlier value.
        deviceUri = DestOption(dest, "device-uri");
        model = DestOption(dest, "printer-make-and-model");
        matched = true;
    }
    return matched;
}

int QueueLookup::getPrinter_optiopns(const char* queueName, std::string& deviceUri, std::string& model)
{
    cups_dest_t* dests = nullptr;
    int count = cupsGetDests(&dests);
    MatchQueue(dests, count, queueName, deviceUri, model);
    cupsFreeDests(count, dests);
    return 0;
}

int QueueLookup::getPrinterHostNameFromDNSSDUri(const char* uri, std::string& host, int& port)
{
    if (uri == nullptr)
        return 0;
    void* lib = dlopen("libcups.so", RTLD_LAZY);
    if (lib == nullptr) {
        FilterLog::Printf("libcups.so open fail.\n");
        lib = dlopen("libcups.so.2", RTLD_LAZY);
        if (lib == nullptr) {
            FilterLog::Printf("libcups.so.2 open fail.\n");
            return 0;
        }
    }
    int result = 0;
    auto resolve = reinterpret_cast<ResolveUriFn>(dlsym(lib, "_httpResolveURI"));
    if (resolve == nullptr) {
        FilterLog::Printf("_httpResolveURI addr get fail.\n");
    } else {
        char resolved[kUriBuffer] = {};
        // The answer may point into resolved, so it is read only while that buffer is in scope.
        const char* answer = resolve(uri, resolved, sizeof resolved, kResolveOptions, nullptr, nullptr);
        if (answer == nullptr) {
            FilterLog::Printf("_httpResolveURI fail.\n");
        } else {
            FilterLog::Printf("<dnssd> resolvedURI : %s\n", FilterLog::Escape(answer).c_str());
            char scheme[kUriBuffer], user[kUriBuffer], hostPart[kUriBuffer], resource[kUriBuffer];
            int portPart = 0;
            http_uri_status_t status =
                httpSeparateURI(HTTP_URI_CODING_ALL, answer, scheme, sizeof scheme, user, sizeof user, hostPart,
                                sizeof hostPart, &portPart, resource, sizeof resource);
            // Negative statuses are errors. Positive ones are warnings, such as a missing
            // resource, and count as success here.
            if (status < HTTP_URI_STATUS_OK) {
                FilterLog::Printf("<dnssd> httpSeparateURI fail. cupsret=%d\n", static_cast<int>(status));
            } else {
                FilterLog::Printf("<dnssd> httpSeparateURI success.cupsret=%d, host=%s, port=%d\n",
                                  static_cast<int>(status), FilterLog::Escape(hostPart).c_str(), portPart);
                host += hostPart;
                port = portPart;
                result = 1;
            }
        }
    }
    dlclose(lib);
    return result;
}

int QueueLookup::GetIpByHostname(const char* hostName, std::string& out)
{
    struct hostent* entry = hostName != nullptr ? gethostbyname(hostName) : nullptr;
    if (entry == nullptr) {
        FilterLog::Printf("gethostbyname error for host:%s\n",
                          FilterLog::Escape(hostName != nullptr ? hostName : "").c_str());
        return 1;
    }
    // Only the first address of the entry is used. The return value 0 means that the name
    // resolved; out changes only when an address was converted.
    if ((entry->h_addrtype == AF_INET || entry->h_addrtype == AF_INET6) && entry->h_addr_list[0] != nullptr) {
        char text[256] = {};
        if (inet_ntop(entry->h_addrtype, entry->h_addr_list[0], text, sizeof text) != nullptr)
            out = text;
    } else {
        FilterLog::Printf("unknown address type\n");
    }
    return 0;
}
