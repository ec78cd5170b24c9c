/*
 * Finds a scanner among the attached USB devices, guards it with a lock file named after its bus
 * and address, and moves bytes over the two bulk pipes of its scanner interface. The address text
 * in the device record decides how the search runs; locking and Open each search and leave bus and
 * address in the object. Open then claims the interface, records the endpoints and drains old
 * input, and transfers refuse to run until that state is set. Close undoes Open but keeps the
 * lock. The abort flag ends a read between two pieces of its wait and stays up until Close.
 */
#include "CUSBStream.h"

#include "ResultCodes.h"
#include "ScanLog.h"
#include "ScanUtil.h"
#include "UsbContextProvider.h"

#include <libusb.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>

namespace {

// Names of the scanner's interface strings, compared after lower-casing.
bool IsScannerInterfaceName(const std::string& name)
{
    // The match is exact: "scan" passes, "scanner" does not. Callers must lower-case the name
    // first.
    return name == "scan" || name == "scanner data" || name == "cfg1intf0ffs";
}

// A missing, a failed and an empty string all come back as empty text. A caller that must tell
// them apart, as SerialMatches does for a time-out, passes result. Index 0 means the descriptor
// names no string, so no request is sent.
std::string ReadStringDescriptor(libusb_device_handle* handle, uint8_t index, int* result = nullptr)
{
    unsigned char buf[256];
    memset(buf, 0, sizeof(buf));
    int r = index == 0 ? LIBUSB_ERROR_NOT_FOUND : libusb_get_string_descriptor_ascii(handle, index, buf, sizeof(buf));
    if (result != nullptr)
        *result = r;
    if (r <= 0)
        return std::string();
    return std::string(reinterpret_cast<char*>(buf), strnlen(reinterpret_cast<char*>(buf), sizeof(buf)));
}

std::string Lower(std::string s)
{
    // tolower is undefined for negative values, which a plain char above 127 can be, hence the
    // detour through unsigned char.
    for (char& c : s)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

// Parses three decimal digits; anything else gives -1.
int ParseThreeDigits(const std::string& s, size_t pos)
{
    // Keeps the loop inside a text that was cut short: "usb:00" read at 4 would need 7 characters
    // and has 6, so the result is -1.
    if (pos + 3 > s.size())
        return -1;
    int v = 0;
    for (size_t i = pos; i < pos + 3; ++i) {
        if (!isdigit(static_cast<unsigned char>(s[i])))
            return -1;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

// Length of the serial text that discovery keeps in a "usbs:" address; a
// stored text of exactly this length may have been cut.
constexpr size_t kStoredSerialLength = 24;

}  // namespace

CUSBStream::CUSBStream() = default;

CUSBStream::~CUSBStream()
{
    // A handle still open is closed rather than leaked.
    if (m_hDev != nullptr)
        Close();
    // The lock goes last, so another process cannot get it while this one still has the interface
    // claimed.
    UnLockScanner();
}

void CUSBStream::SetClock(const ScanClock& clock)
{
    m_clock = clock.Filled();
}

std::string CUSBStream::LockFileName(uint8_t bus, uint8_t address)
{
    char name[64];
    // Both numbers are at most 255, so three digits always hold them and two devices never share a
    // name. Bus 1, address 12 ends in "001_012".
    snprintf(name, sizeof(name), "/tmp/.zrl_scan_lock_usb_%03d_%03d", bus, address);
    return name;
}

// Compares the serial of an opened device with the record's address.
bool CUSBStream::SerialMatches(libusb_device_handle* handle, uint8_t serialIndex)
{
    int r = 0;
    std::string serial = ReadStringDescriptor(handle, serialIndex, &r);
    // Only a time-out is worth a second try, and only one; other errors leave the serial empty and
    // the device unmatched.
    if (r == LIBUSB_ERROR_TIMEOUT) {
        scani_debug_msg("CUSBStream: serial read timed out, retrying\n");
        m_clock.sleep(kSerialRetryDelayMs);
        serial = ReadStringDescriptor(handle, serialIndex, &r);
    }
    if (serial.empty())
        return false;
    if (m_address.find("usbs:") == std::string::npos) {
        // An address of another form names the device by a serial that
        // occurs in it after its first character.
        const size_t pos = m_address.find(serial);
        // With the serial "AB12", the address "xAB12" matches, but "AB12" alone does not, because
        // it is found at position 0.
        return pos != std::string::npos && pos > 0;
    }
    if (m_serial.empty())
        return false;
    // A serial of 30 characters is stored as its first 24 and passes the prefix test below. A
    // stored text of 10 characters must be equal in full, so a longer serial that merely starts
    // with it is refused.
    if (serial == m_serial)
        return true;
    // Discovery keeps at most 24 characters of a serial.
    return m_serial.size() == kStoredSerialLength && serial.size() > kStoredSerialLength &&
           serial.compare(0, kStoredSerialLength, m_serial) == 0;
}

// Walks the device list once and stops at the first device confirmed by address or serial. The
// first device with the requested ids is remembered as fallback and returned when none was
// confirmed, which includes a record without an address. *chosenOut is true only for a confirmed
// device.
libusb_device* CUSBStream::SelectDevice(tagDevice* dev, bool* chosenOut)
{
    *chosenOut = false;
    libusb_context* ctx = UsbContextProvider::Transport();
    if (ctx == nullptr)
        return nullptr;

    const uint16_t vid = dev->VID;
    const uint16_t pid = dev->PID;
    // The length is bounded by the array, so an address that fills it without a closing NUL is
    // still read correctly.
    m_address.assign(dev->DeviceAddr, strnlen(dev->DeviceAddr, sizeof(dev->DeviceAddr)));
    int wantBus = -1;
    int wantAddr = -1;
    m_serial.clear();
    size_t usbPos = m_address.find("usb:");
    if (usbPos != std::string::npos) {
        m_findUsbType = 1;
        // In "usb:003:012" the digits start at 4 and 8 and give bus 3, address 12. A malformed
        // number gives -1, which equals no device's number, so only the fallback remains.
        wantBus = ParseThreeDigits(m_address, usbPos + 4);
        wantAddr = ParseThreeDigits(m_address, usbPos + 8);
    } else if (!m_address.empty()) {
        // Covers every other non-empty address. Only the "usbs:" form fills m_serial; for the rest
        // SerialMatches looks into m_address itself.
        m_findUsbType = 2;
        size_t sPos = m_address.find("usbs:");
        if (sPos != std::string::npos)
            m_serial = m_address.substr(sPos + 5);
    } else {
        m_findUsbType = 0;
    }
    // An empty text after "usbs:" can match no serial, so it must not widen the search to devices
    // with other ids.
    const bool serialAddress = m_address.find("usbs:") != std::string::npos && !m_serial.empty();

    libusb_device** list = nullptr;
    ssize_t n = libusb_get_device_list(ctx, &list);
    if (n < 0) {
        scani_debug_msg("CUSBStream: libusb_get_device_list failed (%d)\n", static_cast<int>(n));
        return nullptr;
    }

    libusb_device* fallback = nullptr;
    libusb_device* chosen = nullptr;
    for (ssize_t i = 0; i < n && chosen == nullptr; ++i) {
        libusb_device* d = list[i];
        libusb_device_descriptor desc;
        if (libusb_get_device_descriptor(d, &desc) != 0)
            continue;
        const bool idsMatch = desc.idVendor == vid && desc.idProduct == pid;
        // A bus/address selects only a device with the requested ids; a
        // "usbs:" address looks at every device's serial.
        const bool candidate = idsMatch || (m_findUsbType == 2 && serialAddress);
        if (!candidate) {
            scani_debug_msg("Not suport: vid = 0x%04x, pid = 0x%04x\n", desc.idVendor, desc.idProduct);
            continue;
        }
        if (idsMatch && fallback == nullptr)
            fallback = d;

        if (m_findUsbType == 1) {
            if (libusb_get_bus_number(d) != wantBus || libusb_get_device_address(d) != wantAddr)
                continue;
            // The handle is only a probe: a device that cannot be opened is not confirmed. Open
            // makes its own handle later.
            libusb_device_handle* h = nullptr;
            int r = libusb_open(d, &h);
            if (r != 0) {
                scani_debug_msg("CUSBStream: open usb:%03d:%03d failed (%d)\n", wantBus, wantAddr, r);
                continue;
            }
            libusb_close(h);
            chosen = d;
        } else if (m_findUsbType == 2) {
            // The serial can be read only through an open handle, so each candidate is opened
            // briefly.
            libusb_device_handle* h = nullptr;
            int r = libusb_open(d, &h);
            if (r != 0) {
                scani_debug_msg("CUSBStream: open bus %d address %d failed (%d)\n", libusb_get_bus_number(d),
                                libusb_get_device_address(d), r);
                continue;
            }
            bool match = SerialMatches(h, desc.iSerialNumber);
            libusb_close(h);
            if (match)
                chosen = d;
        }
    }

    libusb_device* result = chosen != nullptr ? chosen : fallback;
    // The extra reference must be taken before the list is freed, because freeing drops the list's
    // own reference to each device and could destroy the result.
    if (result != nullptr)
        libusb_ref_device(result);
    // A match by serial may have other ids than the record asked for, so the record gets the real
    // ones and Open copies them from there.
    if (chosen != nullptr) {
        libusb_device_descriptor desc;
        if (libusb_get_device_descriptor(chosen, &desc) == 0) {
            dev->VID = desc.idVendor;
            dev->PID = desc.idProduct;
        }
        *chosenOut = true;
    }
    libusb_free_device_list(list, 1);
    return result;
}

// The lock belongs to the open descriptor: it lasts while m_lockFd stays open and ends with the
// process, even after a crash. Callers release the previous lock first, since m_lockFd is simply
// overwritten here.
unsigned int CUSBStream::TakeLock(uint8_t bus, uint8_t address, const char* who)
{
    const std::string name = LockFileName(bus, address);
    // Shared by every user of the scanner, hence mode 0666; never follows a
    // link planted at the fixed name, and only a regular file serves.
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
    struct stat st;
    // The checks look at the file that was actually opened, not at its name, so it cannot be
    // exchanged in between. A link count other than 1 means the file also has another name. Any
    // descriptor that survives this has st filled in, which the owner test below relies on.
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1)) {
        close(fd);
        fd = -1;
    }
    if (fd < 0) {
        scani_debug_msg("%s: create %s fail! \n", who, name.c_str());
        return ScanDrv_STATUS_DEVICE_BUSY;
    }
    // The umask cuts the mode given to open: with 022 the file becomes 0644, which other users
    // could not open for writing. Only the owner widens it, since others may not change the mode.
    if (st.st_uid == geteuid())
        fchmod(fd, 0666);
    // Does not wait: a held lock gives busy at once. A second stream in the same process conflicts
    // too, as each open of the file counts separately.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        scani_debug_msg("%s: scanner may be busy.\n", who);
        close(fd);
        return ScanDrv_STATUS_DEVICE_BUSY;
    }
    m_lockFd = fd;
    return ERROR_None;
}

unsigned int CUSBStream::GetUSBMfpDev(tagDevice* dev)
{
    if (dev == nullptr)
        return ERROR_NoConnet;
    bool chosen = false;
    libusb_device* d = SelectDevice(dev, &chosen);
    if (d == nullptr) {
        scani_debug_msg("GetUSBMfpDev: no device for vid = 0x%04x, pid = 0x%04x\n", dev->VID, dev->PID);
        return ERROR_NoConnet;
    }
    m_busNum = libusb_get_bus_number(d);
    m_devAddr = libusb_get_device_address(d);
    // Bus and address are copied by now and nothing else of the device is kept, so the reference
    // can go.
    libusb_unref_device(d);
    // Without this, locking the same device twice would run into this object's own lock and report
    // busy.
    UnLockScanner();
    return TakeLock(m_busNum, m_devAddr, "GetUSBMfpDev");
}

// Takes the lock again without a search, for the bus and address left by the last GetUSBMfpDev or
// Open.
unsigned int CUSBStream::LockScanner()
{
    UnLockScanner();
    return TakeLock(m_busNum, m_devAddr, "GetUSBMfpDev");
}

unsigned int CUSBStream::UnLockScanner()
{
    // Closing the descriptor frees the lock. The file stays: if it were removed, one process could
    // hold the removed file while another locks a new one of the same name.
    if (m_lockFd >= 0) {
        close(m_lockFd);
        m_lockFd = -1;
    }
    return ERROR_None;
}

// Returns no result; Open judges success by m_claimed and the two endpoint flags. The walk goes on
// after a claim, so if several interfaces or settings match, the last bulk endpoint found in each
// direction counts.
void CUSBStream::ClaimScannerInterface(libusb_device* device)
{
    m_nInterface = -1;
    libusb_config_descriptor* cfg = nullptr;
    if (libusb_get_config_descriptor(device, 0, &cfg) != 0 || cfg == nullptr) {
        scani_debug_msg("CUSBStream::Open: no configuration descriptor\n");
        return;
    }
    for (int i = 0; i < cfg->bNumInterfaces; ++i) {
        const libusb_interface& itf = cfg->interface[i];
        if (itf.num_altsetting <= 0)
            continue;
        const libusb_interface_descriptor& alt0 = itf.altsetting[0];
        std::string name = Lower(ReadStringDescriptor(m_hDev, alt0.iInterface));
        if (!IsScannerInterfaceName(name))
            continue;

        m_nInterface = alt0.bInterfaceNumber;
        int r = libusb_claim_interface(m_hDev, m_nInterface);
        // The first try was made above, so there are at most five in all, with four pauses of 100
        // ms between them.
        for (int attempt = 1; r != 0 && attempt < kClaimAttempts; ++attempt) {
            m_clock.sleep(kClaimRetryDelayMs);
            r = libusb_claim_interface(m_hDev, m_nInterface);
        }
        // Leaves the loop rather than the method, so that the configuration descriptor is still
        // freed. Interfaces claimed earlier stay in m_claimed for Close to release.
        if (r != 0) {
            scani_debug_msg("CUSBStream::Open: claim interface %d failed (%d)\n", m_nInterface, r);
            break;
        }
        m_claimed.push_back(m_nInterface);
        scani_debug_msg("CUSBStream::Open: claimed interface %d (%s)\n", m_nInterface, name.c_str());

        for (int a = 0; a < itf.num_altsetting; ++a) {
            const libusb_interface_descriptor& alt = itf.altsetting[a];
            std::string altName = a == 0 ? name : Lower(ReadStringDescriptor(m_hDev, alt.iInterface));
            if (!IsScannerInterfaceName(altName))
                continue;
            for (int e = 0; e < alt.bNumEndpoints; ++e) {
                const libusb_endpoint_descriptor& ep = alt.endpoint[e];
                if (ep.bmAttributes != LIBUSB_TRANSFER_TYPE_BULK)
                    continue;
                // The top bit of an endpoint address is its direction: 0x81 is an IN endpoint,
                // 0x02 an OUT endpoint.
                if (ep.bEndpointAddress & 0x80) {
                    m_epIn = ep.bEndpointAddress;
                    m_epInSet = true;
                } else {
                    m_epOut = ep.bEndpointAddress;
                    m_epOutSet = true;
                }
            }
        }
    }
    libusb_free_config_descriptor(cfg);
}

// Searches afresh instead of relying on an earlier GetUSBMfpDev, and overwrites bus and address
// with what it finds. It takes no lock itself.
unsigned int CUSBStream::Open(tagDevice* dev)
{
    if (dev == nullptr)
        return ERROR_NoConnet;
    if (m_hDev != nullptr)
        Close();
    m_VID = dev->VID;
    m_PID = dev->PID;

    bool chosen = false;
    libusb_device* d = SelectDevice(dev, &chosen);
    if (d == nullptr) {
        scani_debug_msg("CUSBStream::Open: no device for vid = 0x%04x, pid = 0x%04x\n", m_VID, m_PID);
        return ERROR_NoConnet;
    }
    if (chosen) {
        m_VID = dev->VID;
        m_PID = dev->PID;
    }
    m_busNum = libusb_get_bus_number(d);
    m_devAddr = libusb_get_device_address(d);

    libusb_device_handle* h = nullptr;
    int r = libusb_open(d, &h);
    if (r != 0) {
        scani_debug_msg("CUSBStream::Open: libusb_open usb:%03d:%03d failed (%d)\n", m_busNum, m_devAddr, r);
        libusb_unref_device(d);
        return ERROR_NoConnet;
    }
    // Must be set before the claim, which reads the interface names and claims through m_hDev. The
    // device reference is also kept until both descriptors have been read.
    m_hDev = h;
    ClaimScannerInterface(d);
    libusb_device_descriptor desc;
    // If the descriptor cannot be read, the zeros leave product index 0, which reads as an empty
    // name, and the record keeps its DeviceName.
    memset(&desc, 0, sizeof(desc));
    libusb_get_device_descriptor(d, &desc);
    libusb_unref_device(d);

    // Without a claimed scanner interface and both bulk pipes no transfer
    // could work: report it now rather than at the first transfer.
    if (m_claimed.empty() || !m_epInSet || !m_epOutSet) {
        scani_debug_msg("CUSBStream::Open: no scanner interface or bulk endpoints\n");
        Close();
        return ERROR_NoConnet;
    }

    std::string product = ReadStringDescriptor(m_hDev, desc.iProduct);
    if (!product.empty()) {
        size_t n = std::min(product.size(), sizeof(dev->DeviceName) - 1);
        memcpy(dev->DeviceName, product.data(), n);
        dev->DeviceName[n] = '\0';
    }
    // Drops input left in the pipe by earlier use, which the first read would otherwise take for
    // its answer.
    ResetPipe();
    return ERROR_None;
}

// Needs an open handle, so Close calls it before libusb_close. Results are ignored, so a device
// that is already gone does not stop the clean-up.
void CUSBStream::ReleaseInterfaces()
{
    for (int itf : m_claimed) {
        libusb_set_interface_alt_setting(m_hDev, itf, 0);
        libusb_release_interface(m_hDev, itf);
    }
    m_claimed.clear();
}

// Touches nothing but an atomic flag, so another thread may call it during a read. The read
// notices it before its next piece, after about a second at most.
void CUSBStream::Abort()
{
    m_aborted.store(true);
}

unsigned int CUSBStream::Close()
{
    m_aborted.store(false);
    if (m_hDev != nullptr) {
        ReleaseInterfaces();
        libusb_close(m_hDev);
        m_hDev = nullptr;
    }
    m_nInterface = -1;
    // The endpoint numbers keep their old values; with the flags down, Read and Write refuse to
    // use them.
    m_epInSet = false;
    m_epOutSet = false;
    return ERROR_None;
}

// Delivers the full length or fails. *count is written only on success, so after an error the
// caller cannot learn how many bytes already reached the buffer.
unsigned int CUSBStream::Read(char* buffer, unsigned int length, unsigned int* count)
{
    if (m_hDev == nullptr || !m_epInSet || (buffer == nullptr && length > 0)) {
        scani_debug_msg("CUSBStream::Read: no open device or IN endpoint\n");
        return ERROR_DeviceFail;
    }
    // The time-out bounds the whole read, not only each transfer: a device
    // that trickles short packets cannot hold the reader for ever.
    const uint64_t start = m_clock.tickMs();
    unsigned int got = 0;
    while (got < length) {
        if (m_aborted.load()) {
            scani_debug_msg("CUSBStream::Read: connection ended\n");
            return ERROR_NoConnet;
        }
        unsigned int timeoutMs = m_readTimeoutMs;
        if (m_readTimeoutMs != 0) {
            const uint64_t elapsed = m_clock.tickMs() - start;
            if (elapsed >= m_readTimeoutMs) {
                scani_debug_msg("CUSBStream::Read: time-out after %u of %u bytes\n", got, length);
                return ERROR_DeviceFail;
            }
            // With a limit of 2500 ms and a silent device the waits are 1000, 1000 and 500 ms, and
            // only the third ends the read. With a limit of 0 no piece is ever the last, so the
            // read goes on until data, an error or Abort ends it.
            timeoutMs = m_readTimeoutMs - static_cast<unsigned int>(elapsed);
        }
        // A read of 40000 bytes asks for 16384, 16384 and then 7232, if each transfer is filled.
        const unsigned int n = std::min(kReadChunk, length - got);
        // The wait is cut into pieces (an ended connection is seen between
        // them); only the last piece's time-out is the read's.
        const bool lastPiece = timeoutMs != 0 && timeoutMs <= kAbortPollMs;
        int moved = 0;
        int r = libusb_bulk_transfer(m_hDev, m_epIn, reinterpret_cast<unsigned char*>(buffer) + got,
                                     static_cast<int>(n), &moved, lastPiece ? timeoutMs : kAbortPollMs);
        // A piece that timed out may still have brought data. It must be counted, or the next
        // transfer would write over it. A time-out of the last piece falls through to the general
        // failure below.
        if (r == LIBUSB_ERROR_TIMEOUT && !lastPiece) {
            if (moved > 0)
                got += static_cast<unsigned int>(moved);
            continue;
        }
        if (r == LIBUSB_ERROR_NO_DEVICE) {
            scani_debug_msg("disconnect\n");
            return ERROR_NoConnet;
        }
        if (r == LIBUSB_ERROR_OVERFLOW) {
            scani_debug_msg("over flow\n");
            return ERROR_DeviceFail;
        }
        if (r != 0) {
            scani_debug_msg("CUSBStream::Read: transfer failed (%d)\n", r);
            return ERROR_DeviceFail;
        }
        // A transfer that succeeds with no data just repeats the loop; the deadline above still
        // bounds it.
        if (moved > 0)
            got += static_cast<unsigned int>(moved);
    }
    // No transfer asks for more than is missing, so the loop ends with exactly length bytes
    // received.
    if (count != nullptr)
        *count = length;
    return ERROR_None;
}

// Sends everything in one transfer. Abort is seen only before it starts; after that the write
// time-out alone bounds the wait.
unsigned int CUSBStream::Write(char* buffer, unsigned int length, unsigned int* count)
{
    if (count != nullptr)
        *count = 0;
    // libusb takes the length as an int, so a larger value would turn negative in the cast.
    if (m_hDev == nullptr || !m_epOutSet || (buffer == nullptr && length > 0) || length > INT_MAX) {
        scani_debug_msg("CUSBStream::Write: no open device or OUT endpoint\n");
        return ERROR_DeviceFail;
    }
    if (m_aborted.load()) {
        scani_debug_msg("CUSBStream::Write: connection ended\n");
        return ERROR_NoConnet;
    }
    int moved = 0;
    int r = libusb_bulk_transfer(m_hDev, m_epOut, reinterpret_cast<unsigned char*>(buffer), static_cast<int>(length),
                                 &moved, m_writeTimeoutMs);
    // Set even when the transfer failed, so after a time-out the caller can see how much went out.
    if (count != nullptr)
        *count = moved > 0 ? static_cast<unsigned int>(moved) : 0;
    if (r == 0)
        return ERROR_None;
    scani_debug_msg("CUSBStream::Write: transfer failed (%d), %d of %u bytes\n", r, moved, length);
    return r == LIBUSB_ERROR_NO_DEVICE ? ERROR_NoConnet : ERROR_DeviceFail;
}

unsigned int CUSBStream::Read(char* buffer, unsigned int length)
{
    unsigned int count = 0;
    unsigned int r = Read(buffer, length, &count);
    if (r != ERROR_None) {
        scani_debug_msg("CUSBStream::Read(%u) failed: %u\n", length, r);
        return r;
    }
    return count == length ? ERROR_None : ERROR_DeviceFail;
}

unsigned int CUSBStream::Write(char* buffer, unsigned int length)
{
    unsigned int count = 0;
    unsigned int r = Write(buffer, length, &count);
    if (r != ERROR_None) {
        scani_debug_msg("CUSBStream::Write(%u) failed: %u\n", length, r);
        return r;
    }
    // A transfer can end without an error and still be short; this form reports that as a failure.
    return count == length ? ERROR_None : ERROR_DeviceFail;
}

unsigned int CUSBStream::SetMFPTimeOut(int seconds)
{
    // 3 becomes 3000 ms; zero and negative values become 0, a read without limit. The cap of
    // 2147483 s keeps the product within range.
    m_readTimeoutMs = seconds > 0 ? static_cast<unsigned int>(std::min(seconds, INT_MAX / 1000)) * 1000u : 0u;
    return ERROR_None;
}

// Reads and discards until one read of 20 ms brings nothing or 2 s have passed. Without a device
// or IN endpoint there is nothing to drain, which counts as success.
unsigned int CUSBStream::ResetPipe()
{
    if (m_hDev == nullptr || !m_epInSet)
        return ERROR_None;
    const uint64_t start = m_clock.tickMs();
    unsigned char sink[kResetPipeChunk];
    for (;;) {
        int moved = 0;
        // The result is ignored because only moved matters: a failed transfer without data ends
        // the loop just as silence does.
        libusb_bulk_transfer(m_hDev, m_epIn, sink, sizeof(sink), &moved, kResetPipeReadMs);
        // The limit stops a device that keeps sending from holding up Open for ever.
        if (moved <= 0 || m_clock.tickMs() - start >= kResetPipeLimitMs)
            break;
    }
    scani_debug_msg("CUSBStream::IOCTL_RESET_PIPE\n");
    return ERROR_None;
}

// Replaces the endpoints Open found, without checking them against the descriptors. They hold
// until Close or the next Open.
void CUSBStream::SetUSBEndPoint_K(unsigned char out, unsigned char in)
{
    m_epOut = out;
    m_epIn = in;
    m_epOutSet = true;
    m_epInSet = true;
}

// Returns libusb's own result, the number of bytes moved or a negative error, not one of the
// ERROR_ codes of the other methods.
int CUSBStream::usb_control_transfer(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                                     unsigned char* data, uint16_t length, unsigned int timeout)
{
    if (m_hDev == nullptr)
        return LIBUSB_ERROR_NO_DEVICE;
    return libusb_control_transfer(m_hDev, requestType, request, value, index, data, length, timeout);
}
