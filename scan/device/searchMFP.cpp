/*
 * Finds scanners on USB and on the network and keeps them as device records. A USB device is
 * matched to the model table by its vendor and product IDs, a network reply by a model name
 * contained in the name it sent. Each search fills its own list and counter; SearchMFP appends
 * both lists to a combined one, from which getDevicesList copies. The counters and the combined
 * list grow with each search, so init or clearDevicesList must come before a new one.
 */
#include "searchMFP.h"

#include "DeviceInfoEntry.h"
#include "NetDiscovery.h"
#include "NetResultsTable.h"
#include "ResultCodes.h"
#include "ScanLog.h"
#include "ScanUtil.h"
#include "UsbContextProvider.h"

#include <libusb.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

searchMFP searchDev;

namespace {

std::mutex g_usbClockMutex;
ScanClock g_usbClock;

// Walks the model table up to its terminator (never past the row cap) and
// returns the first row accepted by match, or -1.
template <typename Match>
int FindRow(Match match)
{
    const DeviceInfoEntry* table = GetDeviceInfoTable();
    for (int i = 0; i < kMaxDeviceInfoRows && table[i].ModelName[0] != '\0'; ++i) {
        if (match(table[i]))
            return i;
    }
    return -1;
}

bool NetRowMatches(const DeviceInfoEntry& row, const char* name, unsigned char platformType)
{
    // Only the network lookups look at Enabled; the USB lookups match a row whatever it holds.
    if (row.Enabled == 0)
        return false;
    if (platformType != ZRL_PLATFORM_ALL && platformType != row.PlatformType)
        return false;
    // The model name may stand anywhere in the reply's name, so a row "Model A1" also accepts
    // "Model A12". FindRow takes the first match, which makes the order of the table matter when
    // one model name contains another.
    return stristr(name, row.ModelName) != nullptr;
}

}  // namespace

void searchMFP::SetUsbClock(const ScanClock& clock)
{
    std::lock_guard<std::mutex> lock(g_usbClockMutex);
    g_usbClock = clock.Filled();
}

ScanClock searchMFP::UsbClock()
{
    std::lock_guard<std::mutex> lock(g_usbClockMutex);
    // Returns a copy, so the caller sleeps on it after the mutex is released and does not block
    // SetUsbClock.
    return g_usbClock;
}

searchMFP::searchMFP() = default;

searchMFP::~searchMFP() = default;

void searchMFP::init(unsigned char platformType, bool usb, bool net)
{
    scani_debug_msg("%s:m_PlatformType=%d, bUsbSearch=%d, bNetSearch=%d\n", "searchMFP::init", platformType,
                    usb ? 1 : 0, net ? 1 : 0);
    m_PlatformType = platformType;
    bUsbSearch = usb;
    bNetSearch = net;
    clearDevicesList();
}

void searchMFP::clearDevicesList()
{
    m_nUsbCount = 0;
    m_nNetCount = 0;
    m_FoundList.clear();
    m_UsbList.clear();
    m_NetList.clear();
}

int searchMFP::SearchMFP(int* total)
{
    if (bUsbSearch) {
        SearchUsbMFP();
        if (m_nUsbCount > 0) {
            // USB records go in before network ones, so a short caller list loses network devices
            // first. With 2 USB and 3 network devices and room for 3, getDevicesList gives both
            // USB devices and one network device.
            m_FoundList.insert(m_FoundList.end(), m_UsbList.begin(), m_UsbList.end());
        } else if (!bNetSearch) {
            // Finding nothing is not an error: the result is ERROR_None with a total of 0.
            if (total != nullptr)
                *total = 0;
            return ERROR_None;
        }
    }
    if (bNetSearch) {
        SearchNetMFP();
        if (m_nNetCount > 0)
            m_FoundList.insert(m_FoundList.end(), m_NetList.begin(), m_NetList.end());
    }
    if (total != nullptr)
        *total = m_nUsbCount + m_nNetCount;
    return ERROR_None;
}

// Returns the number of devices listed by this call, while m_nUsbCount keeps adding up until
// clearDevicesList. A device that cannot be read or opened is skipped and the search goes on.
int searchMFP::SearchUsbMFP()
{
    m_UsbList.clear();
    libusb_context* ctx = UsbContextProvider::Search();
    if (ctx == nullptr) {
        scani_debug_msg("searchMFP::SearchUsbMFP: libusb_init failed\n");
        return 0;
    }

    libusb_device** list = nullptr;
    ssize_t n = libusb_get_device_list(ctx, &list);
    scani_debug_msg("USB Number:%d\n", static_cast<int>(n));
    if (n < 0)
        return 0;

    int listed = 0;
    for (ssize_t i = 0; i < n; ++i) {
        libusb_device* dev = list[i];
        libusb_device_descriptor desc;
        int r = libusb_get_device_descriptor(dev, &desc);
        if (r != 0) {
            scani_debug_msg("searchMFP::SearchUsbMFP: get device descriptor failed (%d)\n", r);
            continue;
        }

        tagDevice record;
        // The lookup fills only some of the fields; zeroing first leaves the MAC and network name
        // of a USB record empty.
        memset(&record, 0, sizeof(record));
        // Checked before libusb_open, so devices that are not in the model table are never opened.
        if (!isSupportScanner(desc.idVendor, desc.idProduct, m_PlatformType, &record)) {
            scani_debug_msg("Not suport: vid = 0x%04x, pid = 0x%04x\n", desc.idVendor, desc.idProduct);
            continue;
        }

        char addr[30];
        // Fallback address for a device without a readable serial number, such as usb:001:005 for
        // bus 1, device 5. It can change when the device is plugged in again.
        snprintf(addr, sizeof(addr), "usb:%03d:%03d", libusb_get_bus_number(dev), libusb_get_device_address(dev));

        libusb_device_handle* handle = nullptr;
        r = libusb_open(dev, &handle);
        if (r != 0) {
            scani_debug_msg("searchMFP::SearchUsbMFP: open %s failed (%d)\n", addr, r);
            continue;
        }

        unsigned char serial[256];
        memset(serial, 0, sizeof(serial));
        r = 0;
        // Index 0 means the device has no serial number string; r then stays 0 and the bus address
        // is kept.
        if (desc.iSerialNumber != 0) {
            r = libusb_get_string_descriptor_ascii(handle, desc.iSerialNumber, serial, sizeof(serial) - 1);
            // Only a timeout is retried, and only once. After any other error the device is still
            // listed, under its bus address.
            if (r == LIBUSB_ERROR_TIMEOUT) {
                scani_debug_msg("searchMFP::SearchUsbMFP: serial read timed out, retrying\n");
                UsbClock().sleep(kSerialRetryDelayMs);
                r = libusb_get_string_descriptor_ascii(handle, desc.iSerialNumber, serial, sizeof(serial) - 1);
            }
        }
        // The prefix "usbs:" takes 5 bytes and the serial at most 24, which with the terminator
        // fills the 30 bytes of addr exactly. Longer serials are cut to their first 24 characters.
        if (r > 0 && serial[0] != '\0')
            snprintf(addr, sizeof(addr), "usbs:%.24s", reinterpret_cast<char*>(serial));

        libusb_close(handle);
        scani_debug_msg("Found Usb name :( %s )\n", record.DeviceName);
        CopyTextField(record.DeviceAddr, sizeof(record.DeviceAddr), addr);
        m_UsbList.push_back(record);
        ++m_nUsbCount;
        ++listed;
    }
    // The 1 also drops the list's reference to each device, so this must follow the last use of
    // dev.
    libusb_free_device_list(list, 1);
    return listed;
}

int searchMFP::SearchNetMFP()
{
    m_NetList.clear();
    SearchNetMFPAll();
    return m_nNetCount;
}

int searchMFP::SearchNetMFPAll()
{
    // One network search at a time in the whole process: the front end's
    // search and a stream's rediscovery both come through here.
    std::lock_guard<std::mutex> searchLock(NetDiscovery::SearchMutex());
    scani_debug_msg("searchMFP::SearchNetMFPAll: start.\n");
    auto table = std::make_unique<NetResultsTable>();
    // The rows below are read without the table's mutex, so the probe threads must have ended by
    // the time Run returns.
    NetDiscovery::Run(m_PlatformType, *table);

    const int rows = table->Count();
    for (int i = 0; i < rows; ++i) {
        const NetPrinterInfo& row = table->Row(i);
        tagDevice record;
        memset(&record, 0, sizeof(record));
        // isSupportNetScanner takes a non-const char*, so it gets a copy of the name and not the
        // table's row.
        char name[sizeof(row.name)];
        memcpy(name, row.name, sizeof(name));
        if (!isSupportNetScanner(name, m_PlatformType, &record))
            continue;
        CopyTextField(record.DeviceAddr, sizeof(record.DeviceAddr), row.addr);
        CopyTextField(record.DeviceMac, sizeof(record.DeviceMac), row.mac);
        CopyTextField(record.NetName, sizeof(record.NetName), row.netname);
        bool exists = false;
        // The table already holds each address once. This check matters when the function is
        // called directly, without SearchNetMFP clearing m_NetList first, and records of an
        // earlier call are still there.
        for (const tagDevice& d : m_NetList) {
            if (strncmp(d.DeviceAddr, record.DeviceAddr, sizeof(d.DeviceAddr)) == 0) {
                exists = true;
                break;
            }
        }
        if (exists) {
            scani_debug_msg("searchMFP::SearchNetMFPAll:Found Net IP :( %s ) is exist!\n", record.DeviceAddr);
            continue;
        }
        scani_debug_msg("searchMFP::SearchNetMFPAll:Found Net name :( %s ) IP :( %s )\n", record.DeviceName,
                        record.DeviceAddr);
        m_NetList.push_back(record);
        ++m_nNetCount;
    }
    return m_nNetCount;
}

// On entry capacity is the room in list, on return the number of records copied. Being one byte,
// it limits a call to 255 records. If capacity is null, nothing is copied and the result is still
// ERROR_None.
int searchMFP::getDevicesList(tagDevice* list, unsigned char* capacity)
{
    if (list == nullptr)
        return ERROR_NULL_Point;
    int copied = 0;
    if (m_nUsbCount + m_nNetCount > 0 && capacity != nullptr) {
        int limit = *capacity;
        if (limit > static_cast<int>(m_FoundList.size()))
            limit = static_cast<int>(m_FoundList.size());
        for (int i = 0; i < limit; ++i) {
            const tagDevice& src = m_FoundList[static_cast<size_t>(i)];
            tagDevice& dst = list[i];
            memset(&dst, 0, sizeof(dst));
            dst.VID = src.VID;
            dst.PID = src.PID;
            dst.ConnectType = src.ConnectType;
            dst.PlatformType = src.PlatformType;
            dst.Capability = src.Capability;
            memcpy(dst.DeviceName, src.DeviceName, sizeof(dst.DeviceName));
            memcpy(dst.DeviceAddr, src.DeviceAddr, sizeof(dst.DeviceAddr));
            memcpy(dst.DeviceMac, src.DeviceMac, sizeof(dst.DeviceMac));
            memcpy(dst.NetName, src.NetName, sizeof(dst.NetName));
            scani_debug_msg("getDevicesList: (%d)found: %.64s(%.256s)\n", i, dst.DeviceName, dst.DeviceAddr);
            ++copied;
        }
    }
    if (capacity != nullptr)
        *capacity = static_cast<unsigned char>(copied);
    return ERROR_None;
}

// Writes to dev only when a row matches, and then only the fields set below, so the caller must
// zero the record first.
int searchMFP::isSupportScanner(int vid, int pid, unsigned char platformType, tagDevice* dev)
{
    int row = FindRow([&](const DeviceInfoEntry& e) {
        return static_cast<int>(e.VID) == vid && static_cast<int>(e.PID) == pid &&
               (platformType == ZRL_PLATFORM_ALL || e.PlatformType == platformType);
    });
    scani_debug_msg("searchMFP::isSupportScanner(vid=0x%04x, pid=0x%04x, platformType=%d): row %d\n", vid, pid,
                    platformType, row);
    if (row < 0)
        return 0;
    const DeviceInfoEntry& e = GetDeviceInfoTable()[row];
    dev->VID = static_cast<uint16_t>(vid);
    dev->PID = static_cast<uint16_t>(pid);
    dev->PlatformType = e.PlatformType;
    dev->Capability = e.Capability;
    dev->ConnectType = ZRL_CONNECT_USB;
    CopyTextField(dev->DeviceName, sizeof(dev->DeviceName), e.ModelName);
    return 1;
}

int searchMFP::isSupportNetScanner(char* name, unsigned char platformType, tagDevice* dev)
{
    if (name == nullptr)
        return 0;
    int row = FindRow([&](const DeviceInfoEntry& e) { return NetRowMatches(e, name, platformType); });
    scani_debug_msg("searchMFP::isSupportNetScanner(name=%.256s, platformType=%d): row %d\n", name, platformType, row);
    if (row < 0)
        return 0;
    const DeviceInfoEntry& e = GetDeviceInfoTable()[row];
    // A network reply is matched by name alone, so no USB IDs are reported even if the table row
    // has them.
    dev->VID = 0;
    dev->PID = 0;
    dev->PlatformType = e.PlatformType;
    dev->Capability = e.Capability;
    dev->ConnectType = ZRL_CONNECT_NET;
    // These two types, the ones IsPlatformFB accepts, are listed under the table's model name. The
    // others keep the name from the reply, including any text around the model name.
    if (e.PlatformType == 18 || e.PlatformType == 19)
        CopyTextField(dev->DeviceName, sizeof(dev->DeviceName), e.ModelName);
    else
        CopyTextField(dev->DeviceName, sizeof(dev->DeviceName), name);
    return 1;
}

int isSupportScanner(char* name, unsigned char platformType)
{
    if (name == nullptr)
        return 0;
    // Uses the same test as isSupportNetScanner, so a name accepted here is also accepted when the
    // results are turned into records with the same platform type.
    int row = FindRow([&](const DeviceInfoEntry& e) { return NetRowMatches(e, name, platformType); });
    scani_debug_msg("isSupportScanner(name=%.256s, platformType=%d): row %d\n", name, platformType, row);
    return row < 0 ? 0 : 1;
}

int searchMFP::getUSBDeviceName(int vid, int pid, char* buffer, int length)
{
    if (buffer == nullptr) {
        scani_debug_msg("getUSBDeviceName: \tatchPrintName = NULL \n");
        return 0;
    }
    int row = FindRow(
        [&](const DeviceInfoEntry& e) { return static_cast<int>(e.VID) == vid && static_cast<int>(e.PID) == pid; });
    scani_debug_msg("searchMFP::getUSBDeviceName(vid=0x%04x, pid=0x%04x, length=%d): row %d\n", vid, pid, length, row);
    // A length of 0 or less must be turned away before the copy below, where length - 1 would
    // become a huge size_t.
    if (row < 0 || length <= 0)
        return 0;
    const char* name = GetDeviceInfoTable()[row].ModelName;
    size_t len = strnlen(name, sizeof(DeviceInfoEntry::ModelName));
    // The name fits only if a byte is left for the terminator. With length 8, a 7-character name
    // is copied whole, and a longer one is cut to 7 characters; both cases return 1.
    if (len < static_cast<size_t>(length)) {
        memcpy(buffer, name, len);
        buffer[len] = '\0';
    } else {
        memcpy(buffer, name, static_cast<size_t>(length) - 1);
        buffer[length - 1] = '\0';
    }
    return 1;
}
