// The USB stream's real libusb code against emulated devices: device
// selection, interface and endpoint choice, transfers and their failures,
// and the per-device lock file.
#include "CUSBStream.h"
#include "ProcessEnvironment.h"
#include "ProcessRunner.h"
#include "ResultCodes.h"
#include "UsbScannerTest.h"

#include <gtest/gtest.h>
#include <libusb.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = FakeUsbDevice::Bytes;

constexpr uint16_t kVid = 0x1234;
constexpr uint16_t kPid = 0x5678;

FakeUsbDeviceSpec Scanner(uint8_t bus, uint8_t address, const std::string& serial = "", uint16_t vid = kVid,
                          uint16_t pid = kPid)
{
    return UsbScannerTest::ScannerSpec(bus, address, vid, pid, serial);
}

// The zeroed record and the copy limited to size - 1 keep DeviceAddr terminated. The name "from
// discovery" is a marker: a successful Open replaces it with the product string, a failed one
// leaves it.
tagDevice Record(const std::string& addr, uint16_t vid = kVid, uint16_t pid = kPid)
{
    tagDevice d;
    memset(&d, 0, sizeof(d));
    strncpy(d.DeviceAddr, addr.c_str(), sizeof(d.DeviceAddr) - 1);
    strcpy(d.DeviceName, "from discovery");
    d.VID = vid;
    d.PID = pid;
    d.ConnectType = 1;
    return d;
}

// The i / 251 term keeps the pattern from repeating every 256 bytes, so a lost, doubled or swapped
// block shows up in a comparison. With seed 1, byte 0 is 1 and byte 256 is 1792 + 1 + 1, cut to 2.
Bytes Pattern(size_t n, uint8_t seed = 1)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(i * 7 + seed + i / 251);
    return b;
}

class UsbStreamTest : public UsbScannerTest {
protected:
    // Bus and address of the first device with the ids in libusb's order.
    std::pair<int, int> FirstWithIds(uint16_t vid, uint16_t pid)
    {
        // Asks libusb directly, so the expected fallback device does not depend on the stream
        // under test. Bus and address are copied out before the list is freed, which also drops
        // the device references; {-1, -1} means no match.
        libusb_device** list = nullptr;
        ssize_t n = libusb_get_device_list(ctx, &list);
        std::pair<int, int> r{-1, -1};
        for (ssize_t i = 0; i < n; ++i) {
            libusb_device_descriptor d;
            if (libusb_get_device_descriptor(list[i], &d) == 0 && d.idVendor == vid && d.idProduct == pid) {
                r = {libusb_get_bus_number(list[i]), libusb_get_device_address(list[i])};
                break;
            }
        }
        libusb_free_device_list(list, 1);
        return r;
    }
};

TEST_F(UsbStreamTest, OpenWriteRead)
{
    FakeUsbDevice& dev = bus->AddDevice(Scanner(1, 4, "ABC123"));
    StartUsb();
    CUSBStream s;
    tagDevice rec = Record("usb:001:004");
    // GetUSBMfpDev selects the device and takes its lock file; Open then claims the interface and
    // puts the product string in the record.
    ASSERT_EQ(s.GetUSBMfpDev(&rec), 0u);
    ASSERT_EQ(s.Open(&rec), 0u);
    EXPECT_STREQ(rec.DeviceName, "Zarnel Test Scanner");
    EXPECT_EQ(s.GetInterface(), 0);
    EXPECT_EQ(s.GetEndpointIn(), 0x81);
    EXPECT_EQ(s.GetEndpointOut(), 0x02);

    Bytes req = Pattern(32);
    EXPECT_EQ(s.Write(reinterpret_cast<char*>(req.data()), 32), 0u);
    Bytes reply = Pattern(100, 9);
    dev.QueueIn(0x81, reply);
    Bytes got(100);
    EXPECT_EQ(s.Read(reinterpret_cast<char*>(got.data()), 100), 0u);
    EXPECT_EQ(got, reply);
    EXPECT_EQ(dev.GetStats().outPayloads.back(), req);
    // The raw control request of the stream reaches the device.
    unsigned char desc[18] = {};
    // A standard request for the 18-byte device descriptor. Its bytes 8 and 9 hold the vendor id,
    // low byte first: 0x34 | 0x12 << 8 gives 0x1234.
    EXPECT_EQ(s.usb_control_transfer(0x80, 6, 0x0100, 0, desc, sizeof(desc), 1000), 18);
    EXPECT_EQ(desc[8] | (desc[9] << 8), kVid);
    s.UnLockScanner();
    s.Close();
    EXPECT_TRUE(dev.GetStats().claimed.empty());
    // After Close there is no device to send to, so the same request must return a negative
    // libusb-style result.
    EXPECT_LT(s.usb_control_transfer(0x80, 6, 0x0100, 0, desc, sizeof(desc), 1000), 0);
}

// Which device each kind of address selects, and what the record gets back.
TEST_F(UsbStreamTest, DeviceSelection)
{
    const std::string longSerial = "SERIAL-B-0123456789ABCDEFGHIJ";  // 29 characters
    bus->AddDevice(Scanner(1, 4, "SERIAL-A"));
    bus->AddDevice(Scanner(1, 5, longSerial));
    FakeUsbDeviceSpec c = Scanner(2, 3, "SER-C");
    // This device is listed by libusb but cannot be opened, so neither its address nor its serial
    // may select it.
    c.openable = false;
    bus->AddDevice(c);
    bus->AddDevice(Scanner(1, 7, "KBD1", 0x046d, 0xc077));  // another product
    bus->AddDevice(Scanner(3, 12, "ZED"));
    StartUsb();
    // Most cases end at the first device with the ids. Which one that is depends on libusb's
    // enumeration order, so it is looked up here and not assumed.
    const auto first = FirstWithIds(kVid, kPid);
    ASSERT_NE(first.first, -1);

    // where is the bus and address selected, and recordVid and recordPid are what the record holds
    // afterwards. type follows the form of the address, not the way the device was found: 1 for
    // "usb:", 2 for other text, 0 for an empty address. So "usbs:SER-C" falls back to the first
    // device and still reports 2, while "usbs:ZED" with product id 0x9999 finds 3/12 and gets
    // 0x5678 written back.
    const struct {
        const char* name;
        std::string addr;
        uint16_t vid, pid;
        unsigned result;
        std::pair<int, int> where;
        unsigned char type;
        uint16_t recordVid, recordPid;
    } cases[] = {
        {"bus/address that opens", "usb:003:012", kVid, kPid, 0, {3, 12}, 1, kVid, kPid},
        {"bus/address that does not open", "usb:002:003", kVid, kPid, 0, first, 1, kVid, kPid},
        {"bus/address of another product", "usb:001:007", kVid, kPid, 0, first, 1, kVid, kPid},
        {"serial", "usbs:ZED", kVid, kPid, 0, {3, 12}, 2, kVid, kPid},
        {"cut serial", "usbs:" + longSerial.substr(0, 24), kVid, kPid, 0, {1, 5}, 2, kVid, kPid},
        {"part of a serial", "usbs:SERIAL-B", kVid, kPid, 0, first, 2, kVid, kPid},
        {"serial inside the text", "usbs:XZED", kVid, kPid, 0, first, 2, kVid, kPid},
        {"serial of an unopenable device", "usbs:SER-C", kVid, kPid, 0, first, 2, kVid, kPid},
        {"serial writes the ids back", "usbs:ZED", kVid, 0x9999, 0, {3, 12}, 2, kVid, kPid},
        // Any other address: a device with the ids whose serial occurs in
        // it after its first character.
        {"serial inside other text", "SN=ZED", kVid, kPid, 0, {3, 12}, 2, kVid, kPid},
        {"whole long serial inside other text", "serial " + longSerial, kVid, kPid, 0, {1, 5}, 2, kVid, kPid},
        {"serial at the start of other text", "ZED", kVid, kPid, 0, first, 2, kVid, kPid},
        {"serial that the text only begins", "SN=ZE", kVid, kPid, 0, first, 2, kVid, kPid},
        {"serial of another product inside other text", "SN=KBD1", kVid, kPid, 0, first, 2, kVid, kPid},
        {"serial of an unopenable device inside other text", "SN=SER-C", kVid, kPid, 0, first, 2, kVid, kPid},
        {"empty address: ids only", "", kVid, kPid, 0, first, 0, kVid, kPid},
        {"unknown ids", "usb:001:004", 0x1111, 0x2222, 1, {-1, -1}, 1, 0x1111, 0x2222},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // A new stream for each case: its destructor releases the lock, and many cases select the
        // same device, which would otherwise be busy.
        CUSBStream s;
        tagDevice rec = Record(k.addr, k.vid, k.pid);
        ASSERT_EQ(s.GetUSBMfpDev(&rec), k.result);
        EXPECT_EQ(s.GetFindUsbType(), k.type);
        EXPECT_EQ(rec.VID, k.recordVid);
        EXPECT_EQ(rec.PID, k.recordPid);
        if (k.result == 0) {
            EXPECT_EQ(s.GetBus(), k.where.first);
            EXPECT_EQ(s.GetAddress(), k.where.second);
            EXPECT_TRUE(s.HoldsLock());
            // The lock file is named after the device really selected, which after a fallback is
            // not the one in the address.
            EXPECT_EQ(access(CUSBStream::LockFileName(s.GetBus(), s.GetAddress()).c_str(), F_OK), 0);
        } else {
            EXPECT_FALSE(s.HoldsLock());
        }
    }
}

TEST_F(UsbStreamTest, OpenSelectsAgainAndWritesBackTheRecord)
{
    FakeUsbDeviceSpec spec = Scanner(1, 4, "SERIAL-A");
    // Longer than the record's name field, to show the cut at 63 characters plus the terminator.
    spec.product = std::string(70, 'P');
    bus->AddDevice(spec);
    bus->AddDevice(Scanner(1, 9, "SERIAL-Z"));
    StartUsb();
    CUSBStream s;
    // No device has product id 0x4321, so only the serial can lead to address 9. Open is called
    // without GetUSBMfpDev before it and has to do the selection itself.
    tagDevice rec = Record("usbs:SERIAL-Z", kVid, 0x4321);
    ASSERT_EQ(s.Open(&rec), 0u);
    EXPECT_EQ(s.GetAddress(), 9);
    EXPECT_EQ(rec.PID, kPid);
    EXPECT_STREQ(rec.DeviceName, "Zarnel Test Scanner");
    s.Close();

    tagDevice rec2 = Record("usb:001:004");
    // The same stream object can be opened again after Close, here on the other device.
    ASSERT_EQ(s.Open(&rec2), 0u);
    EXPECT_EQ(std::string(rec2.DeviceName), std::string(63, 'P'));
}

TEST_F(UsbStreamTest, InterfaceAndEndpointChoice)
{
    FakeUsbDeviceSpec spec = Scanner(1, 4);
    spec.interfaces = {
        {0, {{"Printer", {{0x8a}, {0x0b}}}}},
        {1, {{"Scan", {{0x81}, {0x02}}}}},
        {2, {{"SCANNER DATA", {{0x83}, {0x85, 3}, {0x04}}}}},  // 0x85 is an interrupt pipe
        {3, {{"Status", {{0x86}, {0x07}}}}},
    };
    FakeUsbDevice& dev = bus->AddDevice(spec);
    StartUsb();
    CUSBStream s;
    tagDevice rec = Record("usb:001:004");
    ASSERT_EQ(s.Open(&rec), 0u);
    // The names "Scan" and "SCANNER DATA" both match, whatever their case, so both interfaces are
    // claimed. The endpoints come from the later one, interface 2, where the interrupt pipe 0x85
    // is passed over.
    EXPECT_EQ(dev.GetStats().claimed, (std::set<unsigned>{1, 2}));
    EXPECT_EQ(s.GetInterface(), 2);
    EXPECT_EQ(s.GetEndpointIn(), 0x83);
    EXPECT_EQ(s.GetEndpointOut(), 0x04);
    EXPECT_EQ(s.Close(), 0u);
    auto st = dev.GetStats();
    EXPECT_TRUE(st.claimed.empty());
    // Close must give back each claimed interface, not just the one whose endpoints are in use.
    EXPECT_EQ(st.released, (std::vector<unsigned>{1, 2}));
    EXPECT_EQ(st.altSettings, (std::vector<std::pair<unsigned, unsigned>>{{1, 0}, {2, 0}}));
}

TEST_F(UsbStreamTest, EndpointsOfMatchingAlternateSettingsOnly)
{
    FakeUsbDeviceSpec spec = Scanner(1, 4);
    // The first alternate setting has a matching name but no endpoints, and the second has
    // endpoints but the wrong name. Only the third, matching in lower case, may supply the pipes
    // 0x82 and 0x03.
    spec.interfaces = {{0, {{"CFG1INTF0FFS", {}}, {"other", {{0x8c}, {0x0d}}}, {"cfg1intf0ffs", {{0x82}, {0x03}}}}}};
    bus->AddDevice(spec);
    StartUsb();
    CUSBStream s;
    tagDevice rec = Record("usb:001:004");
    ASSERT_EQ(s.Open(&rec), 0u);
    EXPECT_EQ(s.GetEndpointIn(), 0x82);
    EXPECT_EQ(s.GetEndpointOut(), 0x03);
}

TEST_F(UsbStreamTest, OpenFailsWithoutScannerInterface)
{
    // Each case lacks one thing Open needs: a matching interface name, a bulk IN pipe or a bulk
    // OUT pipe. In the third case 0x81 exists, but as an interrupt endpoint.
    const struct {
        const char* name;
        std::vector<FakeUsbInterface> interfaces;
    } cases[] = {
        {"no scanner interface", {{0, {{"Printer", {{0x81}, {0x02}}}}}}},
        {"no name", {{0, {{"", {{0x81}, {0x02}}}}}}},
        {"no bulk IN pipe", {{0, {{"scan", {{0x81, 3}, {0x02}}}}}}},
        {"no bulk OUT pipe", {{0, {{"scan", {{0x81}}}}}}},
    };
    uint8_t address = 4;
    std::vector<FakeUsbDevice*> devs;
    for (const auto& c : cases) {
        // Each device gets its own product id, 0x567c for address 4 and so on, so that a record
        // with an empty address selects exactly the device of its case.
        FakeUsbDeviceSpec spec = Scanner(1, address, "", kVid, static_cast<uint16_t>(kPid + address));
        ++address;
        spec.interfaces = c.interfaces;
        devs.push_back(&bus->AddDevice(spec));
    }
    StartUsb();
    for (size_t i = 0; i < devs.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        CUSBStream s;
        tagDevice rec = Record("", kVid, devs[i]->Spec().pid);
        EXPECT_EQ(s.Open(&rec), 1u);
        EXPECT_STREQ(rec.DeviceName, "from discovery");
        // claimed lists the claims still in force, so a failed Open must not leave an interface
        // claimed.
        EXPECT_TRUE(devs[i]->GetStats().claimed.empty());
        char b[4];
        // A stream whose Open failed behaves like one never opened: the read returns 2.
        EXPECT_EQ(s.Read(b, 4), 2u);
    }
}

TEST_F(UsbStreamTest, ClaimRetries)
{
    FakeUsbDevice& busy = bus->AddDevice(Scanner(1, 4, "", kVid, 1));
    FakeUsbDevice& never = bus->AddDevice(Scanner(1, 5, "", kVid, 2));
    // Two refusals and then success make three attempts with two waits of 100 ms. The other device
    // refuses for good, so Open gives up after five attempts, with four waits between them and
    // none after the last.
    busy.FailClaim(EBUSY, 2);
    never.FailClaim(EBUSY);
    StartUsb();
    std::vector<unsigned> sleeps;
    // The replaced sleep only records the requested time, so the test checks the waits without
    // spending them.
    auto sleep = [&sleeps](unsigned ms) { sleeps.push_back(ms); };

    CUSBStream s1;
    s1.SetClock({sleep, nullptr});
    tagDevice r1 = Record("", kVid, 1);
    EXPECT_EQ(s1.Open(&r1), 0u);
    EXPECT_EQ(busy.GetStats().claimAttempts.size(), 3u);
    EXPECT_EQ(sleeps, (std::vector<unsigned>{100, 100}));

    sleeps.clear();
    CUSBStream s2;
    s2.SetClock({sleep, nullptr});
    tagDevice r2 = Record("", kVid, 2);
    EXPECT_EQ(s2.Open(&r2), 1u);
    EXPECT_EQ(never.GetStats().claimAttempts.size(), 5u);
    EXPECT_EQ(sleeps, (std::vector<unsigned>{100, 100, 100, 100}));
}

TEST_F(UsbStreamTest, SerialReadTimeoutIsRetriedOnce)
{
    FakeUsbDevice& a = bus->AddDevice(Scanner(1, 4, "SERIAL-A"));
    // The first read of the serial string is left unanswered and times out. The stream waits 1500
    // ms, only recorded here, and the second read succeeds.
    a.DelaySerial(1);
    StartUsb();
    std::vector<unsigned> sleeps;
    CUSBStream s;
    s.SetClock({[&sleeps](unsigned ms) { sleeps.push_back(ms); }, nullptr});
    tagDevice rec = Record("usbs:SERIAL-A", kVid, 0x7777);  // no fallback: only the serial finds it
    ASSERT_EQ(s.GetUSBMfpDev(&rec), 0u);
    EXPECT_EQ(rec.PID, kPid);
    EXPECT_EQ(sleeps, (std::vector<unsigned>{1500}));
}

TEST_F(UsbStreamTest, ReadTransferSizes)
{
    FakeUsbDevice& dev = bus->AddDevice(Scanner(1, 4));
    StartUsb();
    CUSBStream s;
    tagDevice rec = Record("usb:001:004");
    ASSERT_EQ(s.Open(&rec), 0u);

    Bytes data = Pattern(40000);
    dev.QueueIn(0x81, data);
    // Open may already have made IN transfers while draining the pipe, so only those made after
    // this point are compared.
    size_t before = dev.GetStats().inRequestLengths.size();
    Bytes got(40000);
    unsigned count = 0;
    ASSERT_EQ(s.Read(reinterpret_cast<char*>(got.data()), 40000, &count), 0u);
    EXPECT_EQ(count, 40000u);
    EXPECT_EQ(got, data);
    auto lengths = dev.GetStats().inRequestLengths;
    // One request asks for at most 16384 bytes and the last one for just the rest: 40000 - 2 *
    // 16384 = 7232.
    EXPECT_EQ(std::vector<int>(lengths.begin() + before, lengths.end()), (std::vector<int>{16384, 16384, 7232}));

    // A device answering in short pieces needs more transfers.
    Bytes data2 = Pattern(40000, 3);
    // 10000 bytes are 19 full packets of 512 and one of 272, and that short packet ends the
    // transfer. With 40000, 30000 and 20000 bytes left the stream still asks for 16384, and with
    // 10000 left for exactly that.
    for (size_t off = 0; off < data2.size(); off += 10000)
        dev.QueueIn(0x81, Bytes(data2.begin() + off, data2.begin() + off + 10000));
    before = dev.GetStats().inRequestLengths.size();
    ASSERT_EQ(s.Read(reinterpret_cast<char*>(got.data()), 40000), 0u);
    EXPECT_EQ(got, data2);
    lengths = dev.GetStats().inRequestLengths;
    EXPECT_EQ(std::vector<int>(lengths.begin() + before, lengths.end()),
              (std::vector<int>{16384, 16384, 16384, 10000}));
}

TEST_F(UsbStreamTest, OpenDrainsStaleData)
{
    FakeUsbDevice& dev = bus->AddDevice(Scanner(1, 4));
    // Queued before the open and larger than one drain request of 10240 bytes, so a single read
    // would not clear it. Anything left would come ahead of the fresh data and shift the reply
    // read below.
    dev.QueueIn(0x81, Pattern(25000));
    StartUsb();
    CUSBStream s;
    tagDevice rec = Record("usb:001:004");
    ASSERT_EQ(s.Open(&rec), 0u);
    Bytes fresh = Pattern(32, 5);
    dev.QueueIn(0x81, fresh);
    Bytes got(32);
    ASSERT_EQ(s.Read(reinterpret_cast<char*>(got.data()), 32), 0u);
    EXPECT_EQ(got, fresh);
}

TEST_F(UsbStreamTest, OpenDrainOfAnEndlessDeviceStopsAfterTwoSeconds)
{
    FakeUsbDevice& dev = bus->AddDevice(Scanner(1, 4));
    // With the default chunk each request is filled completely, so no short or empty transfer ends
    // the drain and only the clock can.
    dev.SetEndlessIn(0x81, true);
    StartUsb();
    CUSBStream s;
    // The first look returns 5100 and the one after the 20th read 7100, so the two seconds pass
    // without real waiting.
    uint64_t now = 5000;
    s.SetClock({nullptr, [&now] { return now += 100; }});  // 100 ms per look at the clock
    tagDevice rec = Record("usb:001:004");
    ASSERT_EQ(s.Open(&rec), 0u);
    // One look at the start, one after each read: the 20th read ends 2000 ms.
    auto lengths = dev.GetStats().inRequestLengths;
    EXPECT_EQ(lengths, std::vector<int>(20, 10240));
}

TEST_F(UsbStreamTest, ReadFailures)
{
    // The result is 1 when the device is gone and 2 for the other failures, after which the stream
    // stays open. setup runs once Open has finished, as the drain in Open would otherwise consume
    // the queued data or error.
    const struct {
        const char* name;
        std::function<void(FakeUsbDevice&, CUSBStream&)> setup;
        unsigned result;
    } cases[] = {
        {"overflow", [](FakeUsbDevice& d, CUSBStream&) { d.QueueInError(0x81, EOVERFLOW); }, 2},
        {"stall", [](FakeUsbDevice& d, CUSBStream&) { d.QueueInError(0x81, EPIPE); }, 2},
        {"error after part of the data",
         [](FakeUsbDevice& d, CUSBStream&) {
             // The data is less than the 40000 bytes asked for, so the read has already stored
             // 20000 when the error arrives; it must still fail and report no count.
             d.QueueIn(0x81, Pattern(20000));
             d.QueueInError(0x81, EPROTO);
         },
         2},
        // Read time-outs of 50 ms instead of whole seconds (SetMFPTimeOut:
        // TimeoutSetting).
        {"time-out", [](FakeUsbDevice&, CUSBStream& s) { s.SetReadTimeoutMs(50); }, 2},
        {"only empty packets",
         [](FakeUsbDevice& d, CUSBStream& s) {
             s.SetReadTimeoutMs(50);
             // Empty packets complete each transfer successfully with no bytes, so the read has to
             // end by its own time limit and not by a libusb error.
             d.SetEndlessIn(0x81, true, 0, 0);
         },
         2},
        {"unplugged", [](FakeUsbDevice& d, CUSBStream&) { d.Unplug(); }, 1},
    };
    std::vector<FakeUsbDevice*> devs;
    // Bus address and product id both follow the index, so case i opens device i through its ids
    // alone.
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
        devs.push_back(
            &bus->AddDevice(Scanner(1, static_cast<uint8_t>(4 + i), "", kVid, static_cast<uint16_t>(0x100 + i))));
    StartUsb();
    for (size_t i = 0; i < devs.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        CUSBStream s;
        tagDevice rec = Record("", kVid, static_cast<uint16_t>(0x100 + i));
        ASSERT_EQ(s.Open(&rec), 0u);
        cases[i].setup(*devs[i], s);
        Bytes got(40000);
        unsigned count = 12345;
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(s.Read(reinterpret_cast<char*>(got.data()), 40000, &count), cases[i].result);
        EXPECT_EQ(count, 12345u);  // not set on failure
        // A queued error is used up by the first read, so the condition is set up again to show
        // that a second read fails in the same way.
        cases[i].setup(*devs[i], s);
        EXPECT_EQ(s.Read(reinterpret_cast<char*>(got.data()), 40000), cases[i].result == 1 ? 1u : 2u);
        double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // The bound covers both reads and lies far below the default time-out of 120 s, so a read
        // that sits out the default fails here.
        EXPECT_LT(secs, 8.0);
    }
}

// The read time-out bounds the whole exact-length read: a device that sends
// one byte per packet, each well within the time-out, still ends the read.
TEST_F(UsbStreamTest, TricklingDeviceEndsTheReadAtTheTimeout)
{
    FakeUsbDevice& dev = bus->AddDevice(Scanner(1, 4));
    StartUsb();
    CUSBStream s;
    tagDevice rec = Record("usb:001:004");
    ASSERT_EQ(s.Open(&rec), 0u);
    // The time-out is 1000 ms and each look at the clock adds 100 ms, so the read must stop within
    // 10 transfers, although 2000 one-byte transfers would be needed to fill the buffer.
    uint64_t now = 1000000;
    s.SetClock({nullptr, [&now] { return now += 100; }});  // every look at the clock: 100 ms later
    s.SetMFPTimeOut(1);
    dev.SetEndlessIn(0x81, true, 0x5A, 1);
    size_t before = dev.GetStats().inRequestLengths.size();
    Bytes got(2000);
    unsigned count = 12345;
    EXPECT_EQ(s.Read(reinterpret_cast<char*>(got.data()), 2000, &count), 2u);
    EXPECT_EQ(count, 12345u);
    EXPECT_LE(dev.GetStats().inRequestLengths.size() - before, 10u);

    // Within the time-out the same trickle completes a read.
    dev.SetEndlessIn(0x81, false);
    Bytes data = Pattern(300);
    for (uint8_t b : data)
        dev.QueueIn(0x81, Bytes{b});
    // The clock now moves 1 ms per look, so 300 one-byte transfers fit into the same 1000 ms.
    s.SetClock({nullptr, [&now] { return now += 1; }});
    ASSERT_EQ(s.Read(reinterpret_cast<char*>(got.data()), 300), 0u);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 300), data);
}

TEST_F(UsbStreamTest, UnplugDuringARead)
{
    FakeUsbDevice& dev = bus->AddDevice(Scanner(1, 4));
    StartUsb();
    CUSBStream s;
    tagDevice rec = Record("usb:001:004");
    ASSERT_EQ(s.Open(&rec), 0u);
    // Exactly one full request of 16384 bytes: the first transfer completes at once, and the
    // second is in flight when the plug is pulled 200 ms later.
    dev.QueueIn(0x81, Pattern(16384));
    std::thread yank([&dev] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        dev.Unplug();
    });
    Bytes got(40000);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(s.Read(reinterpret_cast<char*>(got.data()), 40000), 1u);  // 120 s time-out
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The thread must be joined before it goes out of scope, since destroying a joinable
    // std::thread ends the program.
    yank.join();
    EXPECT_LT(secs, 5.0);
    EXPECT_EQ(s.Write(reinterpret_cast<char*>(got.data()), 32), 1u);
    // Close reports success although the device is gone, so callers can close after any failure.
    EXPECT_EQ(s.Close(), 0u);
}

// The job's connection is ended from another thread while a read waits
// for a silent device: the read returns within about a second with 1 (not
// at its 90-s time-out), and so does every later transfer.
TEST_F(UsbStreamTest, AbortEndsAReadOfASilentDevice)
{
    bus->AddDevice(Scanner(1, 4));
    StartUsb();
    CUSBStream s;
    tagDevice rec = Record("usb:001:004");
    ASSERT_EQ(s.Open(&rec), 0u);
    // Makes the time-out far longer than the 5 s allowed below, so only the abort can end the read
    // in time.
    s.SetMFPTimeOut(90);
    std::thread stop([&s] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        s.Abort();
    });
    Bytes got(32);
    auto t0 = std::chrono::steady_clock::now();
    // Nothing is queued for the device, so this read is blocked when the other thread calls Abort
    // on the same stream.
    EXPECT_EQ(s.Read(reinterpret_cast<char*>(got.data()), 32), 1u);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    stop.join();
    EXPECT_LT(secs, 5.0);
    EXPECT_EQ(s.Write(reinterpret_cast<char*>(got.data()), 32), 1u);
    EXPECT_EQ(s.Close(), 0u);
}

TEST_F(UsbStreamTest, Writes)
{
    FakeUsbDevice& dev = bus->AddDevice(Scanner(1, 4));
    StartUsb();
    CUSBStream s;
    Bytes msg = Pattern(132);
    EXPECT_EQ(s.Write(reinterpret_cast<char*>(msg.data()), 132), 2u);  // not open
    tagDevice rec = Record("usb:001:004");
    ASSERT_EQ(s.Open(&rec), 0u);

    unsigned count = 0;
    EXPECT_EQ(s.Write(reinterpret_cast<char*>(msg.data()), 132, &count), 0u);
    EXPECT_EQ(count, 132u);
    ASSERT_EQ(dev.GetStats().outPayloads.size(), 1u);
    EXPECT_EQ(dev.GetStats().outPayloads[0], msg);

    // More than the device takes within the write time-out.
    dev.LimitOut(1000);
    s.SetWriteTimeout(200);
    Bytes big = Pattern(4096);
    EXPECT_EQ(s.Write(reinterpret_cast<char*>(big.data()), 4096, &count), 2u);
    // Unlike Read, a failed Write does report how much went out before the time-out.
    EXPECT_EQ(count, 1000u);
    EXPECT_EQ(s.Write(reinterpret_cast<char*>(big.data()), 4096), 2u);
}

TEST_F(UsbStreamTest, TimeoutSetting)
{
    // No device is needed, as the setting can be changed on a closed stream. SetMFPTimeOut takes
    // seconds and the getter returns milliseconds.
    CUSBStream s;
    EXPECT_EQ(s.GetReadTimeoutMs(), 120000u);
    EXPECT_EQ(s.SetMFPTimeOut(30), 0u);
    EXPECT_EQ(s.GetReadTimeoutMs(), 30000u);
    EXPECT_EQ(s.SetMFPTimeOut(90), 0u);
    EXPECT_EQ(s.GetReadTimeoutMs(), 90000u);
}

// ---------------------------------------------------------------------------
// Lock file.

class UsbLockTest : public UsbStreamTest {
protected:
    void SetUp() override
    {
        UsbStreamTest::SetUp();
        bus->AddDevice(Scanner(1, 4));
        StartUsb();
    }
    void TearDown() override
    {
        holder.reset();  // kills and reaps a holder still running
        UsbStreamTest::TearDown();
    }
    // Starts util-linux flock holding the lock file; returns once it holds it.
    void HoldWithFlock(const std::string& lockPath)
    {
        ProcessSpec spec;
        // With -F flock runs the shell in its own process instead of a child, and exec turns the
        // shell into sleep. The started process is therefore itself the lock holder, and a signal
        // to it ends the lock. The "held" line is printed only once the lock is taken.
        spec.argv = {"flock", "-n", "-F", lockPath, "sh", "-c", "echo held >&2; exec sleep 60"};
        spec.env = ProcessEnvironment();
        spec.stdoutTo = ProcessSpec::Out::Discard;
        holder = std::make_unique<ProcessRunner>();
        ASSERT_TRUE(holder->Start(spec)) << holder->LastError();
        ASSERT_TRUE(holder->WaitForErr("held\n", std::chrono::seconds(30))) << holder->ErrSoFar();
    }
    // Ends the holder as a crash would.
    void KillHolder()
    {
        // SIGKILL leaves no chance to clean up: the kernel drops the lock as the process ends, and
        // the file stays behind. Wait makes sure that has happened before the test goes on.
        holder->Signal(SIGKILL);
        holder->Wait();
        holder.reset();
    }
    // Bus 1 and address 4 must match the device added in SetUp and the address in rec.
    const std::string path = CUSBStream::LockFileName(1, 4);
    tagDevice rec = Record("usb:001:004");
    std::unique_ptr<ProcessRunner> holder;
};

TEST_F(UsbLockTest, NameAndModeAndRelease)
{
    EXPECT_EQ(path, "/tmp/.zrl_scan_lock_usb_001_004");
    // This mask would cut a newly created 0666 file to 0600, so the mode checked below shows that
    // the stream sets the permissions itself and other users can open the file too.
    mode_t old = umask(077);
    {
        CUSBStream s;
        ASSERT_EQ(s.GetUSBMfpDev(&rec), 0u);
        struct stat st;
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0666u);

        CUSBStream second;
        EXPECT_EQ(second.GetUSBMfpDev(&rec), 5u);  // same process, other stream
        EXPECT_EQ(s.UnLockScanner(), 0u);
        EXPECT_EQ(second.GetUSBMfpDev(&rec), 0u);
        // s gave up its lock and second now holds it, so s finds the device busy like any other
        // stream.
        EXPECT_EQ(s.LockScanner(), 5u);
        // The destructor releases a lock still held.
    }
    umask(old);
    CUSBStream third;
    EXPECT_EQ(third.GetUSBMfpDev(&rec), 0u);
    // If the file were removed on release, a later user could create a new one while another still
    // held the old one, and both would own a lock.
    EXPECT_EQ(access(path.c_str(), F_OK), 0);  // never removed
}

TEST_F(UsbLockTest, HeldByAnotherProcess)
{
    HoldWithFlock(path);
    CUSBStream s;
    // The stream does not wait for the other process; it returns busy at once and keeps no lock.
    EXPECT_EQ(s.GetUSBMfpDev(&rec), 5u);
    EXPECT_FALSE(s.HoldsLock());
}

TEST_F(UsbLockTest, StaleLockFileDoesNotBlock)
{
    HoldWithFlock(path);
    KillHolder();
    // The leftover file is confirmed first, so the success below shows that the lock on the file
    // decides, not its existence.
    ASSERT_EQ(access(path.c_str(), F_OK), 0);
    CUSBStream s;
    EXPECT_EQ(s.GetUSBMfpDev(&rec), 0u);
}

TEST_F(UsbLockTest, PlantedSymlinkIsNotFollowed)
{
    const std::string victim = "/tmp/victim-file";
    // The 0600 mode is the tell-tale: following the link would give this file the lock file's mode
    // 0666. O_EXCL makes sure that the test starts with a file of its own.
    int fd = open(victim.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    // symlink fails if the path exists, so the test needs to begin without a lock file there; the
    // same goes for mkfifo and link below.
    ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
    CUSBStream s;
    EXPECT_EQ(s.GetUSBMfpDev(&rec), 5u);
    struct stat st;
    ASSERT_EQ(stat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A dangling link creates nothing at its target.
    ASSERT_EQ(unlink(path.c_str()), 0);
    // An ordinary open with O_CREAT would go through the link and create the missing target.
    ASSERT_EQ(symlink("/tmp/not-there", path.c_str()), 0);
    EXPECT_EQ(s.GetUSBMfpDev(&rec), 5u);
    EXPECT_NE(access("/tmp/not-there", F_OK), 0);
}

TEST_F(UsbLockTest, OtherPlantedFilesAreRefusedWithoutHanging)
{
    // A FIFO would block a plain write-only open; a second link is not ours.
    ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
    CUSBStream s;
    EXPECT_EQ(s.GetUSBMfpDev(&rec), 5u);
    ASSERT_EQ(unlink(path.c_str()), 0);

    int fd = open("/tmp/other-file", O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    // Unlike a symlink, a hard link is a regular file to lstat and only its link count tells it
    // apart. The unchanged mode 0600 shows that it is refused before its permissions are touched.
    ASSERT_EQ(link("/tmp/other-file", path.c_str()), 0);
    EXPECT_EQ(s.GetUSBMfpDev(&rec), 5u);
    struct stat st;
    ASSERT_EQ(stat("/tmp/other-file", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
