// A USB device emulated on umockdev's usbfs ioctl layer, so that the
// project's unchanged libusb code enumerates, opens, claims and transfers
// against it. The model behaves like the kernel's usbfs: an IN transfer
// ends at a short packet or when its buffer is full, leftover data goes to
// the next transfer, discarded transfers are reaped with -ENOENT (libusb:
// time-out), and an unplugged device fails in-flight transfers with
// -ESHUTDOWN and everything after with ENODEV.
//
// The ioctl handler runs on umockdev's worker thread; every public method
// is safe to call from the test thread.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;
typedef struct _UMockdevIoctlData UMockdevIoctlData;

struct FakeUsbEndpoint {
    uint8_t address;         // bit 7 set: IN
    uint8_t attributes = 2;  // 2 bulk, 3 interrupt
    uint16_t maxPacket = 512;
};

struct FakeUsbAltSetting {
    std::string name;  // interface string; empty: no string (iInterface 0)
    std::vector<FakeUsbEndpoint> endpoints;
    uint8_t interfaceClass = 0xff;
};

struct FakeUsbInterface {
    uint8_t number;
    std::vector<FakeUsbAltSetting> alts;
};

struct FakeUsbDeviceSpec {
    uint16_t vid = 0x1234;
    uint16_t pid = 0x5678;
    uint8_t bus = 1;
    uint8_t address = 4;
    std::string manufacturer = "Zarnel";
    std::string product = "Zarnel Test Scanner";
    std::string serial;    // empty: no serial string
    bool openable = true;  // false: no device node, libusb_open fails
    std::vector<FakeUsbInterface> interfaces;
};

class FakeUsbDevice {
public:
    using Bytes = std::vector<uint8_t>;

    struct Stats {
        std::vector<Bytes> outPayloads;       // completed OUT transfers
        std::vector<int> inRequestLengths;    // buffer length of every IN transfer
        std::set<unsigned> claimed;           // interfaces currently claimed
        std::vector<unsigned> claimAttempts;  // every claim request
        std::vector<unsigned> released;
        std::vector<std::pair<unsigned, unsigned>> altSettings;  // (interface, alt)
        std::vector<uint8_t> stringRequests;                     // string indexes asked for
        int opens = 0;
    };

    explicit FakeUsbDevice(const FakeUsbDeviceSpec& spec);
    ~FakeUsbDevice();
    FakeUsbDevice(const FakeUsbDevice&) = delete;
    FakeUsbDevice& operator=(const FakeUsbDevice&) = delete;

    const FakeUsbDeviceSpec& Spec() const { return m_spec; }
    std::string DevNode() const;
    std::string SysPath() const;
    // The udev record: sysfs attributes, properties and the descriptors.
    std::string UdevRecord() const;
    Bytes Descriptors() const;
    UMockdevIoctlBase* Handler() const { return m_handler; }

    // Device-to-host data of an IN endpoint.
    void QueueIn(uint8_t ep, const Bytes& data);
    // The next IN transfer on ep completes with -errnum (EOVERFLOW, EPIPE ...).
    void QueueInError(uint8_t ep, int errnum);
    // With no queued data, IN transfers on ep get up to `chunk` bytes of
    // fill (chunk 0: zero-length packets).
    void SetEndlessIn(uint8_t ep, bool endless, uint8_t fill = 0xA5, size_t chunk = SIZE_MAX);
    // Called on the worker thread for each completed OUT transfer; may call
    // QueueIn of this device.
    void SetOnBulkOut(std::function<void(FakeUsbDevice&, uint8_t ep, const Bytes&)> hook);
    // OUT transfers accept at most this many bytes in total; a transfer
    // beyond it stays pending until libusb gives up on it.
    void LimitOut(size_t bytes);
    void FailClaim(int errnum, int times = 1000000);
    // Answers control requests that are not standard requests (vendor and
    // class requests): the hook gets the setup fields and fills the reply
    // of an IN request; false stalls the request. Runs on the worker thread
    // with the model's lock held: it must not call this device's methods.
    using ControlHook = std::function<bool(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                                           uint16_t length, Bytes& reply)>;
    void SetOnControl(ControlHook hook);
    // The first `count` reads of the serial string are never answered.
    void DelaySerial(int count);
    // Pulls the plug: in-flight transfers fail, later calls get ENODEV.
    void Unplug();

    Stats GetStats() const;

private:
    struct Urb {
        UMockdevIoctlData* urb = nullptr;     // resolved struct usbdevfs_urb (owned ref)
        UMockdevIoctlData* buffer = nullptr;  // resolved transfer buffer (owned ref)
        unsigned long clientAddr = 0;
        UMockdevIoctlClient* owner = nullptr;  // the connection (open fd) that submitted it
        uint8_t type = 0;
        uint8_t endpoint = 0;
        int length = 0;
        int status = 0;
        int actual = 0;
        bool holdForever = false;  // a control request left unanswered
    };
    struct InItem {
        Bytes data;
        size_t offset = 0;
        int errnum = 0;
    };

    static int OnIoctl(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, void* self);
    bool HandleIoctl(UMockdevIoctlClient* client);
    void Submit(UMockdevIoctlClient* client);
    void Reap(UMockdevIoctlClient* client);
    void Discard(UMockdevIoctlClient* client);
    void HandleControl(Urb& u);
    bool TryFillIn(Urb& u);
    void Release(Urb& u);
    Bytes StringDescriptor(uint8_t index) const;

    FakeUsbDeviceSpec m_spec;
    ControlHook m_onControl;
    UMockdevIoctlBase* m_handler = nullptr;

    mutable std::mutex m_mutex;
    std::deque<Urb> m_pending;
    std::deque<Urb> m_done;
    std::map<uint8_t, std::deque<InItem>> m_in;
    struct Endless {
        bool on = false;
        uint8_t fill = 0;
        size_t chunk = 0;
    };
    std::map<uint8_t, Endless> m_endless;
    std::function<void(FakeUsbDevice&, uint8_t, const Bytes&)> m_onBulkOut;
    size_t m_outLimit = SIZE_MAX;
    size_t m_outAccepted = 0;
    int m_claimErrno = 0;
    int m_claimFailures = 0;
    int m_serialDelays = 0;
    bool m_unplugged = false;
    Stats m_stats;
};
