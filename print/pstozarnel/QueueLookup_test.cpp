/*
 * Checks the queue matching on hand-built destination lists, and the address lookups through the
 * real libcups and system resolver. The matching tests build a list with the helper, call the rule
 * directly and free the list, so no scheduler is needed. The lookup tests use numeric addresses
 * and a reserved name, so they do not depend on a particular printer.
 */
#include "QueueLookup.h"

#include <gtest/gtest.h>

namespace {

// Adds one destination and returns the new count, which the caller must pass to the next call. The
// entry is fetched again by name and instance because CUPS places it in the list itself; null
// options are left out.
int AddQueue(int count, cups_dest_t** dests, const char* name, const char* instance, const char* supported,
             const char* deviceUri, const char* model)
{
    count = cupsAddDest(name, instance, count, dests);
    cups_dest_t* dest = cupsGetDest(name, instance, count, *dests);
    if (supported != nullptr)
        dest->num_options = cupsAddOption("printer-uri-supported", supported, dest->num_options, &dest->options);
    if (deviceUri != nullptr)
        dest->num_options = cupsAddOption("device-uri", deviceUri, dest->num_options, &dest->options);
    if (model != nullptr)
        dest->num_options = cupsAddOption("printer-make-and-model", model, dest->num_options, &dest->options);
    return count;
}

}  // namespace

TEST(QueueLookup, MatchesQueueByDecodedUri)
{
    cups_dest_t* dests = nullptr;
    int count = 0;
    count = AddQueue(count, &dests, "Other", nullptr, "ipp://localhost/printers/Other", "usb://x", "X");
    count = AddQueue(count, &dests, "My_Queue", nullptr, "ipp://localhost/printers/My%20Queue",
                     "socket://10.0.0.5:9100", "Zarnel KQ6610");
    // This entry has the same URI as the plain queue, so without the instance check it would be
    // the last match and its values would show up below.
    count = AddQueue(count, &dests, "My_Queue", "copy", "ipp://localhost/printers/My%20Queue", "usb://instance",
                     "instance");
    count = AddQueue(count, &dests, "NoUri", nullptr, nullptr, "usb://none", "none");

    std::string uri, model;
    EXPECT_TRUE(QueueLookup::MatchQueue(dests, count, "my queue", uri, model));
    EXPECT_EQ("socket://10.0.0.5:9100", uri);
    EXPECT_EQ("Zarnel KQ6610", model);

    uri = model = "";
    EXPECT_FALSE(QueueLookup::MatchQueue(dests, count, "NoUri", uri, model));
    // "queue" is just the tail of "my queue"; the whole text after the last slash has to be equal.
    EXPECT_FALSE(QueueLookup::MatchQueue(dests, count, "queue", uri, model));
    EXPECT_EQ("", uri);
    cupsFreeDests(count, dests);
}

TEST(QueueLookup, MissingOptionsGiveEmptyTextsAndLastMatchWins)
{
    cups_dest_t* dests = nullptr;
    int count = 0;
    count = AddQueue(count, &dests, "a", nullptr, "ipp://h/printers/q", "usb://first", "First");
    // Lower-casing turns "Q" into "q", so this entry matches as well as the first. It comes later
    // and has no options, hence the two empty texts expected below.
    count = AddQueue(count, &dests, "b", nullptr, "ipp://h/classes/Q", nullptr, nullptr);
    count = AddQueue(count, &dests, "c", nullptr, "no-slash", "usb://c", "C");
    std::string uri = "old", model = "old";
    EXPECT_TRUE(QueueLookup::MatchQueue(dests, count, "Q", uri, model));
    EXPECT_EQ("", uri);
    EXPECT_EQ("", model);
    // The URI text equals the queue name here, but without a slash there is no last segment to
    // compare.
    EXPECT_FALSE(QueueLookup::MatchQueue(dests, count, "no-slash", uri, model));
    cupsFreeDests(count, dests);
}

TEST(QueueLookup, ResolvesPlainUrisThroughRuntimeLibcups)
{
    std::string host = "";
    int port = 0;
    EXPECT_EQ(1, QueueLookup::getPrinterHostNameFromDNSSDUri("socket://192.0.2.7:9101", host, port));
    EXPECT_EQ("192.0.2.7", host);
    EXPECT_EQ(9101, port);
    EXPECT_EQ(0, QueueLookup::getPrinterHostNameFromDNSSDUri(nullptr, host, port));
}

TEST(QueueLookup, HostNames)
{
    std::string out;
    EXPECT_EQ(0, QueueLookup::GetIpByHostname("127.0.0.1", out));
    EXPECT_EQ("127.0.0.1", out);
    out = "kept";
    // The .invalid domain is reserved and never resolves, which makes the failure repeatable.
    EXPECT_EQ(1, QueueLookup::GetIpByHostname("no-such-host.invalid", out));
    EXPECT_EQ("kept", out);
}
