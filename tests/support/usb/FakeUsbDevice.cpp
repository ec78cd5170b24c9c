/*
 * Plays the kernel's usbfs side of one USB device. Ioctls arrive at OnIoctl and are answered from
 * the spec and from the behaviour a test has set. Submit turns a transfer into an Urb that waits
 * in m_pending or goes straight to m_done; Reap fills waiting bulk IN transfers and returns one
 * finished Urb per call to the client that submitted it. Discard and Unplug also finish waiting
 * transfers through m_done. m_mutex guards the queues, settings and statistics shared by test
 * calls and ioctl handling.
 */
#include "FakeUsbDevice.h"

#include <algorithm>

#include <umockdev.h>

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

// USB descriptors store 16-bit values low byte first: 0x0200 becomes 00 02.
void Put16(FakeUsbDevice::Bytes& b, uint16_t v)
{
    b.push_back(static_cast<uint8_t>(v & 0xff));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

// String indexes: 1 manufacturer, 2 product, 3 serial, then one per named
// alternate setting in order.
constexpr uint8_t kManufacturerIndex = 1;
constexpr uint8_t kProductIndex = 2;
constexpr uint8_t kSerialIndex = 3;
// Descriptors and StringDescriptor each count named alternate settings from here in spec order.
// Both must count alike, or a setting would report another one's name.
constexpr uint8_t kFirstInterfaceIndex = 4;

}  // namespace

FakeUsbDevice::FakeUsbDevice(const FakeUsbDeviceSpec& spec) : m_spec(spec)
{
    m_handler = umockdev_ioctl_base_new();
    // The handler keeps this pointer as callback data, so the object must stay at one address
    // until the destructor disconnects it.
    g_signal_connect(m_handler, "handle-ioctl", G_CALLBACK(&FakeUsbDevice::OnIoctl), this);
}

FakeUsbDevice::~FakeUsbDevice()
{
    // Comes first, so that no further ioctl is dispatched into an object whose transfers are being
    // released.
    g_signal_handlers_disconnect_by_data(m_handler, this);
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& u : m_pending)
        Release(u);
    for (auto& u : m_done)
        Release(u);
    g_object_unref(m_handler);
}

// Bus 1, address 5 gives /dev/bus/usb/001/005. The bus attaches the ioctl handler under this name,
// and UdevRecord publishes the same one.
std::string FakeUsbDevice::DevNode() const
{
    char buf[64];
    snprintf(buf, sizeof(buf), "/dev/bus/usb/%03u/%03u", m_spec.bus, m_spec.address);
    return buf;
}

std::string FakeUsbDevice::SysPath() const
{
    char buf[64];
    snprintf(buf, sizeof(buf), "/devices/usb%u/%u-%u", m_spec.bus, m_spec.bus, m_spec.address);
    return buf;
}

FakeUsbDevice::Bytes FakeUsbDevice::Descriptors() const
{
    // The device descriptor is exactly 18 bytes; HandleControl cuts the result there to answer
    // device and configuration requests separately.
    Bytes d;
    // Device descriptor.
    d.insert(d.end(), {18, 1});
    Put16(d, 0x0200);
    d.insert(d.end(), {0, 0, 0, 64});
    Put16(d, m_spec.vid);
    Put16(d, m_spec.pid);
    Put16(d, 0x0100);
    d.push_back(m_spec.manufacturer.empty() ? 0 : kManufacturerIndex);
    d.push_back(m_spec.product.empty() ? 0 : kProductIndex);
    d.push_back(m_spec.serial.empty() ? 0 : kSerialIndex);
    d.push_back(1);

    // Configuration descriptor with its interfaces and endpoints.
    Bytes body;
    // Advances only for a named setting: the names "", "X", "", "Y" get the indexes 0, 4, 0, 5,
    // where 0 means no string.
    uint8_t nextString = kFirstInterfaceIndex;
    for (const auto& itf : m_spec.interfaces) {
        for (size_t a = 0; a < itf.alts.size(); ++a) {
            const auto& alt = itf.alts[a];
            body.insert(body.end(),
                        {9, 4, itf.number, static_cast<uint8_t>(a), static_cast<uint8_t>(alt.endpoints.size()),
                         alt.interfaceClass, 0, 0, static_cast<uint8_t>(alt.name.empty() ? 0 : nextString++)});
            for (const auto& ep : alt.endpoints) {
                body.insert(body.end(), {7, 5, ep.address, ep.attributes});
                Put16(body, ep.maxPacket);
                body.push_back(0);
            }
        }
    }
    d.insert(d.end(), {9, 2});
    // The total covers this 9-byte header and all that follows, so the body is built first. One
    // setting with two endpoints makes 9 + 9 + 2 * 7 = 32.
    Put16(d, static_cast<uint16_t>(9 + body.size()));
    // The configuration value 1 has to agree with bConfigurationValue in UdevRecord.
    d.insert(d.end(), {static_cast<uint8_t>(m_spec.interfaces.size()), 1, 0, 0xC0, 50});
    d.insert(d.end(), body.begin(), body.end());
    return d;
}

std::string FakeUsbDevice::UdevRecord() const
{
    char line[256];
    std::string r;
    r += "P: " + SysPath() + "\n";
    // Without an N: line the device is still listed but has no node to open.
    if (m_spec.openable) {
        snprintf(line, sizeof(line), "N: bus/usb/%03u/%03u\n", m_spec.bus, m_spec.address);
        r += line;
    }
    r += "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\n";
    r += "E: DEVNAME=" + DevNode() + "\n";
    snprintf(line, sizeof(line), "E: BUSNUM=%03u\nE: DEVNUM=%03u\n", m_spec.bus, m_spec.address);
    r += line;
    // PRODUCT carries hex numbers without leading zeros, unlike idVendor below: vendor 0x0123
    // appears as 123 here and as 0123 there.
    snprintf(line, sizeof(line), "E: PRODUCT=%x/%x/100\n", m_spec.vid, m_spec.pid);
    r += line;
    // The doubled backslash puts the two characters \n into the record, where they stand for the
    // newline ending the attribute's value. A real newline ends the record line.
    snprintf(line, sizeof(line), "A: busnum=%u\\n\nA: devnum=%u\\n\n", m_spec.bus, m_spec.address);
    r += line;
    snprintf(line, sizeof(line), "A: idVendor=%04x\\n\nA: idProduct=%04x\\n\n", m_spec.vid, m_spec.pid);
    r += line;
    r += "A: speed=480\\n\nA: bConfigurationValue=1\\n\n";
    r += "H: descriptors=";
    for (uint8_t b : Descriptors()) {
        snprintf(line, sizeof(line), "%02X", b);
        r += line;
    }
    r += "\n";
    return r;
}

// An empty result means there is no such string; HandleControl then stalls the request.
FakeUsbDevice::Bytes FakeUsbDevice::StringDescriptor(uint8_t index) const
{
    Bytes s;
    if (index == 0) {
        s = {4, 3, 0x09, 0x04};  // US English only
        return s;
    }
    std::string text;
    if (index == kManufacturerIndex)
        text = m_spec.manufacturer;
    else if (index == kProductIndex)
        text = m_spec.product;
    else if (index == kSerialIndex)
        text = m_spec.serial;
    else {
        uint8_t next = kFirstInterfaceIndex;
        for (const auto& itf : m_spec.interfaces)
            for (const auto& alt : itf.alts)
                if (!alt.name.empty() && next++ == index)
                    text = alt.name;
    }
    if (text.empty())
        return s;
    // The length has to fit its one-byte field: 2 + 2 * 126 = 254.
    if (text.size() > 126)
        text.resize(126);
    s.push_back(static_cast<uint8_t>(2 + 2 * text.size()));
    s.push_back(3);
    // Each character becomes a UTF-16 unit with a zero high byte, which suits ASCII text. "AB"
    // yields 6, 3, 41 00, 42 00 in all.
    for (char c : text) {
        s.push_back(static_cast<uint8_t>(c));
        s.push_back(0);
    }
    return s;
}

// The data waits until Reap finds a bulk IN transfer for this endpoint. Items are not merged: the
// end of one ends the transfer, and an empty one completes a transfer with zero bytes.
void FakeUsbDevice::QueueIn(uint8_t ep, const Bytes& data)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    InItem it;
    it.data = data;
    m_in[ep].push_back(std::move(it));
}

// errnum is a positive errno value; TryFillIn negates it for the URB status. It takes its turn
// among the queued data.
void FakeUsbDevice::QueueInError(uint8_t ep, int errnum)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    InItem it;
    it.errnum = errnum;
    m_in[ep].push_back(std::move(it));
}

// Applies only while nothing is queued for the endpoint; queued data and errors go first.
void FakeUsbDevice::SetEndlessIn(uint8_t ep, bool endless, uint8_t fill, size_t chunk)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_endless[ep] = Endless{endless, fill, chunk};
}

void FakeUsbDevice::SetOnBulkOut(std::function<void(FakeUsbDevice&, uint8_t, const Bytes&)> hook)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_onBulkOut = std::move(hook);
}

// Counting restarts here, so bytes accepted earlier do not use up the new limit.
void FakeUsbDevice::LimitOut(size_t bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_outLimit = bytes;
    m_outAccepted = 0;
}

void FakeUsbDevice::FailClaim(int errnum, int times)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_claimErrno = errnum;
    m_claimFailures = times;
}

void FakeUsbDevice::DelaySerial(int count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_serialDelays = count;
}

void FakeUsbDevice::Unplug()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_unplugged = true;
    // Waiting transfers, held ones included, finish with an error and can still be reaped. Once a
    // client has none left, Reap answers ENODEV.
    while (!m_pending.empty()) {
        Urb u = m_pending.front();
        m_pending.pop_front();
        u.status = -ESHUTDOWN;
        m_done.push_back(u);
    }
}

FakeUsbDevice::Stats FakeUsbDevice::GetStats() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stats;
}

// Copies of an Urb share the same two references without adding any, so just one copy may be
// released, after it has left the queues.
void FakeUsbDevice::Release(Urb& u)
{
    if (u.buffer != nullptr)
        g_object_unref(u.buffer);
    if (u.urb != nullptr)
        g_object_unref(u.urb);
    u.buffer = nullptr;
    u.urb = nullptr;
}

int FakeUsbDevice::OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self)
{
    return static_cast<FakeUsbDevice*>(self)->HandleIoctl(client) ? TRUE : FALSE;
}

bool FakeUsbDevice::HandleIoctl(UMockdevIoctlClient* client)
{
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);

    // These three take m_mutex themselves and must run before the lock below; std::mutex cannot be
    // locked twice by one thread.
    if (request == USBDEVFS_SUBMITURB) {
        Submit(client);
        return true;
    }
    if (request == USBDEVFS_REAPURBNDELAY || request == USBDEVFS_REAPURB) {
        Reap(client);
        return true;
    }
    if (request == USBDEVFS_DISCARDURB) {
        Discard(client);
        return true;
    }

    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_unplugged) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return true;
    }
    switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
        UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(uint32_t), nullptr);
        uint32_t caps = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_SCATTER_GATHER | USBDEVFS_CAP_NO_PACKET_SIZE_LIM;
        memcpy(d->data, &caps, sizeof(caps));
        // libusb asks for the capabilities when it opens a device, which makes this request a
        // measure of opens.
        ++m_stats.opens;
        umockdev_ioctl_client_complete(client, 0, 0);
        g_object_unref(d);
        return true;
    }
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_RELEASEINTERFACE: {
        UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned int), nullptr);
        unsigned int itf = 0;
        memcpy(&itf, d->data, sizeof(itf));
        g_object_unref(d);
        if (request == USBDEVFS_CLAIMINTERFACE) {
            // Recorded before the failure check, so that refused attempts and retries show in the
            // statistics too.
            m_stats.claimAttempts.push_back(itf);
            if (m_claimFailures > 0) {
                --m_claimFailures;
                umockdev_ioctl_client_complete(client, -1, m_claimErrno);
                return true;
            }
            m_stats.claimed.insert(itf);
        } else {
            m_stats.claimed.erase(itf);
            m_stats.released.push_back(itf);
        }
        umockdev_ioctl_client_complete(client, 0, 0);
        return true;
    }
    case USBDEVFS_SETINTERFACE: {
        UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_setinterface), nullptr);
        usbdevfs_setinterface si;
        memcpy(&si, d->data, sizeof(si));
        g_object_unref(d);
        m_stats.altSettings.push_back({si.interface, si.altsetting});
        umockdev_ioctl_client_complete(client, 0, 0);
        return true;
    }
    case USBDEVFS_CLEAR_HALT:
    case USBDEVFS_RESETEP:
    case USBDEVFS_RESET:
    case USBDEVFS_DISCONNECT_CLAIM:
        umockdev_ioctl_client_complete(client, 0, 0);
        return true;
    case USBDEVFS_GETDRIVER:
    case USBDEVFS_IOCTL:
        // ENODATA is how usbfs says that no kernel driver is bound to the interface.
        umockdev_ioctl_client_complete(client, -1, ENODATA);
        return true;
    default:
        umockdev_ioctl_client_complete(client, -1, ENOTTY);
        return true;
    }
}

void FakeUsbDevice::Submit(UMockdevIoctlClient* client)
{
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    Urb u;
    u.urb = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
    usbdevfs_urb* k = reinterpret_cast<usbdevfs_urb*>(u.urb->data);
    // The client's own address of the URB is what a later discard request names.
    u.clientAddr = u.urb->client_addr;
    u.owner = client;
    u.type = k->type;
    u.endpoint = k->endpoint;
    u.length = k->buffer_length;
    // A transfer without data keeps a null buffer, which later code checks for or avoids by
    // copying zero bytes.
    if (u.length > 0)
        u.buffer = umockdev_ioctl_data_resolve(u.urb, offsetof(usbdevfs_urb, buffer), u.length, nullptr);

    std::function<void(FakeUsbDevice&, uint8_t, const Bytes&)> hook;
    Bytes outData;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_unplugged) {
            Release(u);
            umockdev_ioctl_client_complete(client, -1, ENODEV);
            return;
        }
        if (u.type == USBDEVFS_URB_TYPE_CONTROL) {
            HandleControl(u);
        } else if (u.type == USBDEVFS_URB_TYPE_BULK && (u.endpoint & 0x80) == 0) {
            const uint8_t* p = u.buffer != nullptr ? u.buffer->data : nullptr;
            size_t len = static_cast<size_t>(u.length);
            // With a limit of 1000 and 600 accepted, a transfer of 512 gets actual = 400 and stays
            // pending until discarded or unplugged. Its data is not recorded in outPayloads.
            if (m_outAccepted + len > m_outLimit) {
                // Accepts what it can, then stalls until libusb gives up.
                u.actual = static_cast<int>(m_outLimit - m_outAccepted);
                m_outAccepted = m_outLimit;
                u.holdForever = true;
                m_pending.push_back(u);
            } else {
                m_outAccepted += len;
                outData.assign(p, p + len);
                m_stats.outPayloads.push_back(outData);
                u.actual = u.length;
                u.status = 0;
                m_done.push_back(u);
                // Copied under the lock but called after it is released, so the hook may call
                // QueueIn and other locking methods.
                hook = m_onBulkOut;
            }
        } else if (u.type == USBDEVFS_URB_TYPE_BULK) {
            m_stats.inRequestLengths.push_back(u.length);
            // No data is assigned yet; Reap does that, so data queued after the submission can
            // still serve this transfer.
            m_pending.push_back(u);
        } else {
            Release(u);
            umockdev_ioctl_client_complete(client, -1, EINVAL);
            return;
        }
    }
    // Reports only that the submission was taken. The transfer's own result, even a stall, reaches
    // the client through Reap.
    umockdev_ioctl_client_complete(client, 0, 0);
    if (hook)
        hook(*this, u.endpoint, outData);
}

void FakeUsbDevice::SetOnControl(ControlHook hook)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_onControl = std::move(hook);
}

// Runs with m_mutex held by Submit, and so does the m_onControl hook, which therefore must not
// call methods that lock. Each path leaves the Urb in m_done or m_pending.
void FakeUsbDevice::HandleControl(Urb& u)
{
    uint8_t* b = u.buffer != nullptr ? u.buffer->data : nullptr;
    // The buffer starts with the 8-byte setup packet; without a whole one the request stalls,
    // which usbfs reports as EPIPE.
    if (b == nullptr || u.length < 8) {
        u.status = -EPIPE;
        m_done.push_back(u);
        return;
    }
    const uint8_t requestType = b[0];
    const uint8_t request = b[1];
    // Setup fields are low byte first. The packet 80 06 03 03 09 04 FF 00 asks for descriptor type
    // 3, index 3, the serial number, with up to 255 bytes.
    const uint16_t value = static_cast<uint16_t>(b[2] | (b[3] << 8));
    const uint16_t wLength = static_cast<uint16_t>(b[6] | (b[7] << 8));
    Bytes reply;
    bool ok = false;
    // Bits 5 and 6 are zero for standard requests, so the hook gets class and vendor requests.
    // Without a hook those match no branch and stall.
    if ((requestType & 0x60) != 0 && m_onControl) {
        const uint16_t index = static_cast<uint16_t>(b[4] | (b[5] << 8));
        ok = m_onControl(requestType, request, value, index, wLength, reply);
    } else if (requestType == 0x80 && request == 6) {
        const uint8_t type = static_cast<uint8_t>(value >> 8);
        const uint8_t index = static_cast<uint8_t>(value & 0xff);
        if (type == 3) {
            m_stats.stringRequests.push_back(index);
            if (index == kSerialIndex && m_serialDelays > 0) {
                --m_serialDelays;
                // Left unanswered, so the client has to time out and discard it. The request is
                // already in stringRequests, which lets a test count the retries.
                u.holdForever = true;
                m_pending.push_back(u);
                return;
            }
            reply = StringDescriptor(index);
            ok = !reply.empty();
        } else if (type == 1) {
            Bytes d = Descriptors();
            reply.assign(d.begin(), d.begin() + 18);
            ok = true;
        } else if (type == 2) {
            Bytes d = Descriptors();
            reply.assign(d.begin() + 18, d.end());
            ok = true;
        }
    }
    if (!ok) {
        u.status = -EPIPE;
        u.actual = 0;
        m_done.push_back(u);
        return;
    }
    // A host often asks for the 9-byte configuration header first: of a 32-byte reply, wLength = 9
    // lets 9 bytes through. The last bound is the room behind the setup packet.
    size_t n = std::min<size_t>({reply.size(), wLength, static_cast<size_t>(u.length - 8)});
    memcpy(b + 8, reply.data(), n);
    u.actual = static_cast<int>(n);
    u.status = 0;
    m_done.push_back(u);
}

// Completes a waiting bulk IN transfer from the queue or the endless source; false leaves it
// pending. Needs m_mutex held, as in Reap.
bool FakeUsbDevice::TryFillIn(Urb& u)
{
    auto& q = m_in[u.endpoint];
    if (!q.empty()) {
        InItem& it = q.front();
        if (it.errnum != 0) {
            u.status = -it.errnum;
            u.actual = 0;
            q.pop_front();
            return true;
        }
        // An item may span several transfers: 700 bytes read in pieces of 512 give 512 and then
        // 188, after which the item is dropped.
        size_t n = std::min(it.data.size() - it.offset, static_cast<size_t>(u.length));
        if (n > 0)
            memcpy(u.buffer->data, it.data.data() + it.offset, n);
        it.offset += n;
        if (it.offset >= it.data.size())
            q.pop_front();
        u.actual = static_cast<int>(n);
        u.status = 0;
        return true;
    }
    auto e = m_endless.find(u.endpoint);
    if (e != m_endless.end() && e->second.on) {
        size_t n = std::min(static_cast<size_t>(u.length), e->second.chunk);
        if (n > 0)
            memset(u.buffer->data, e->second.fill, n);
        u.actual = static_cast<int>(n);
        u.status = 0;
        return true;
    }
    return false;
}

void FakeUsbDevice::Reap(UMockdevIoctlClient* client)
{
    Urb u;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Goes through the transfers in submission order, those of other clients included, so
        // earlier ones get the queued data first.
        for (auto it = m_pending.begin(); it != m_pending.end();) {
            if (it->type == USBDEVFS_URB_TYPE_BULK && (it->endpoint & 0x80) != 0 && !it->holdForever &&
                TryFillIn(*it)) {
                m_done.push_back(*it);
                it = m_pending.erase(it);
            } else {
                ++it;
            }
        }
        // A connection reaps only its own transfers: two handles on one
        // device must never see each other's URBs.
        auto mine = std::find_if(m_done.begin(), m_done.end(), [client](const Urb& d) { return d.owner == client; });
        if (mine == m_done.end()) {
            // Finished transfers are handed out before ENODEV is reported; EAGAIN tells libusb
            // that nothing is ready yet.
            umockdev_ioctl_client_complete(client, -1, m_unplugged ? ENODEV : EAGAIN);
            return;
        }
        // This copy takes over the references as the entry leaves the queue, so the rest can run
        // without the lock.
        u = *mine;
        m_done.erase(mine);
    }
    usbdevfs_urb* k = reinterpret_cast<usbdevfs_urb*>(u.urb->data);
    k->status = u.status;
    k->actual_length = u.actual;
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    UMockdevIoctlData* p = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), nullptr);
    // Reaping returns the URB's address to the client, which libusb uses to find its transfer.
    umockdev_ioctl_data_set_ptr(p, 0, u.urb);
    umockdev_ioctl_client_complete(client, 0, 0);
    g_object_unref(p);
    // Comes after the completion, which still needs the URB data.
    Release(u);
}

void FakeUsbDevice::Discard(UMockdevIoctlClient* client)
{
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    unsigned long addr = 0;
    // The argument is itself the URB's address in the client, not a pointer to a structure to
    // resolve.
    memcpy(&addr, arg->data, std::min<size_t>(sizeof(addr), static_cast<size_t>(arg->data_len)));
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
        if (it->clientAddr == addr && it->owner == client) {
            Urb u = *it;
            m_pending.erase(it);
            // ENOENT is the usbfs status of a cancelled URB. It must still be reaped, and actual
            // keeps the bytes a stalled OUT transfer had accepted.
            u.status = -ENOENT;
            m_done.push_back(u);
            umockdev_ioctl_client_complete(client, 0, 0);
            return;
        }
    }
    // Also the answer for a transfer already in m_done; libusb takes it to mean that the URB is
    // ready to be reaped.
    umockdev_ioctl_client_complete(client, -1, EINVAL);
}
