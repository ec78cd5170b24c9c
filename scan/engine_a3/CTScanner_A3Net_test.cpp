// The A3 engine over a real TCP connection, through the lld_ interface: a
// small stand-in device listens on the loopback scan port (and answers the
// SLP model-name query) inside the test's private network namespace.
#include "CTScanner_A3.h"

#include "ProtocolBytes.h"
#include "ResultCodes.h"
#include "lld.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// One request as the device thread read it, kept so that a test can compare codes, order and
// payload bytes afterwards.
struct Request {
    uint16_t message;
    Bytes payload;
};

// Answers every A3 request with a success header, and the readings with
// fixed values.
class A3Device {
public:
    // Both sockets are bound before the thread starts, so a client can connect as soon as the
    // constructor returns; its connection waits in the listen backlog until Run accepts it. A
    // failed bind is only recorded in m_ok, and the thread starts regardless, which lets the
    // destructor join it in either case.
    A3Device()
    {
        m_tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        m_udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        int on = 1;
        // The tests bind the same port one after the other, and an earlier connection may still
        // linger in TIME_WAIT.
        setsockopt(m_tcp, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(9200);
        m_ok = bind(m_tcp, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 && listen(m_tcp, 4) == 0;
        a.sin_port = htons(427);
        m_ok = m_ok && bind(m_udp, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
        m_thread = std::thread([this] { Run(); });
    }
    // The flag is set and the thread joined before the sockets are closed, since the thread polls
    // them until it ends. The 50 ms poll timeouts let an idle loop notice the flag.
    ~A3Device()
    {
        m_stop = true;
        m_thread.join();
        close(m_tcp);
        close(m_udp);
    }
    bool Ok() const { return m_ok; }
    // Returns a copy taken under the lock, so the caller can walk it while the device thread still
    // appends.
    std::vector<Request> Requests()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }

private:
    // TCP may deliver a request in pieces, so the loop reads until length bytes have arrived. A
    // closed connection or an error gives false.
    static bool ReadAll(int fd, uint8_t* buffer, size_t length)
    {
        while (length > 0) {
            ssize_t n = recv(fd, buffer, length, 0);
            if (n <= 0)
                return false;
            buffer += n;
            length -= static_cast<size_t>(n);
        }
        return true;
    }

    // Handles one connection until the peer closes it or the device stops. It runs on the thread
    // of Run, so it must answer name queries itself while the connection is open.
    void Serve(int fd)
    {
        for (;;) {
            pollfd p[2] = {{fd, POLLIN, 0}, {m_udp, POLLIN, 0}};
            if (m_stop)
                return;
            if (poll(p, 2, 50) <= 0)
                continue;
            if (p[1].revents & POLLIN)
                AnswerNameQuery();
            // A hang-up or error also goes on to the read, which then fails and ends the
            // connection instead of polling it again forever.
            if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            uint8_t header[12];
            if (!ReadAll(fd, header, sizeof(header)))
                return;
            // Header fields are little-endian: bytes 6 and 7 hold the message, bytes 8 to 11 the
            // payload length. The top byte is made unsigned before the shift, because 0x80 or more
            // shifted by 24 does not fit an int.
            uint16_t message = static_cast<uint16_t>(header[6] | (header[7] << 8));
            uint32_t length = static_cast<uint32_t>(header[8] | (header[9] << 8) | (header[10] << 16) |
                                                    (static_cast<uint32_t>(header[11]) << 24));
            Bytes payload(length);
            if (length > 0 && !ReadAll(fd, payload.data(), length))
                return;
            {
                // Stored before the answer is sent, so a client that has its reply can rely on the
                // request being in the list.
                std::lock_guard<std::mutex> lock(m_mutex);
                m_requests.push_back(Request{message, payload});
            }
            Bytes answer;
            switch (message) {
            case e_A3_GetDeviceInfo:
                answer = ProtocolBytes::A3ReplyWith(0, {1, 0, 0, 0, 2, 0, 0, 0});
                break;
            case e_A3_GetSerialNumber:
                answer = ProtocolBytes::A3ReplyWith(
                    0, Bytes{'S', 'N', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B', 'C', 'D'});
                break;
            case e_A3_GetTime:
                // 0xE8, 0x07 is 0x07E8, the year 2024. Second 58 differs from the 59 the test
                // sets, which shows that the value read back is the device's.
                answer = ProtocolBytes::A3ReplyWith(0, {0xE8, 0x07, 12, 31, 23, 59, 58, 0});
                break;
            default:
                answer = ProtocolBytes::A3ReplyWith(0, {});
                break;
            }
            // With MSG_NOSIGNAL a peer that has already closed causes an error return, not a
            // SIGPIPE that would end the test program.
            send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
        }
    }

    // The SLP model-name query.
    void AnswerNameQuery()
    {
        char buffer[1500];
        sockaddr_storage from;
        socklen_t fromLength = sizeof(from);
        ssize_t n = recvfrom(m_udp, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n > 0) {
            static const char kAnswer[] = "(x-attrs=MDL:Zarnel AC1230;CMD:PCL;)";
            sendto(m_udp, kAnswer, sizeof(kAnswer) - 1, 0, reinterpret_cast<sockaddr*>(&from), fromLength);
        }
    }

    void Run()
    {
        while (!m_stop) {
            pollfd p[2] = {{m_tcp, POLLIN, 0}, {m_udp, POLLIN, 0}};
            if (poll(p, 2, 50) <= 0)
                continue;
            if (p[1].revents & POLLIN)
                AnswerNameQuery();
            if (p[0].revents & POLLIN) {
                int fd = accept4(m_tcp, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    Serve(fd);
                    close(fd);
                }
            }
        }
    }

    int m_tcp = -1;
    int m_udp = -1;
    bool m_ok = false;
    // Written by the test's thread and read by the device thread without the mutex, hence atomic.
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<Request> m_requests;
    std::thread m_thread;
};

// The structure is zeroed first and each copy stops one byte short of its field, so both strings
// stay terminated.
tagDevice NetDevice(uint8_t type, const char* name)
{
    tagDevice d;
    memset(&d, 0, sizeof(d));
    strncpy(d.DeviceName, name, sizeof(d.DeviceName) - 1);
    strncpy(d.DeviceAddr, "127.0.0.1", sizeof(d.DeviceAddr) - 1);
    d.ConnectType = ZRL_CONNECT_NET;
    d.PlatformType = type;
    return d;
}

bool Exists(const char* path)
{
    struct stat st;
    return lstat(path, &st) == 0;
}

// Calls refused for their parameters, and those for scan parameters and abilities, must not show
// up in the device's request list, which is checked at the end.
TEST(CTScannerA3Net, SettingsThroughTheInterface)
{
    A3Device device;
    ASSERT_TRUE(device.Ok());
    tagDevice d = NetDevice(14, "Zarnel AC1000");
    DeviceHandle h = nullptr;
    ASSERT_EQ(lld_open_device(&d, &h), ERROR_None);
    ASSERT_NE(h, nullptr);
    // The marker's name is the device name without its space and the address without its dots; it
    // exists from open to close.
    EXPECT_TRUE(Exists("/tmp/.ZarnelAC1000_127001_inUse"));

    UINT32 a = 0, b = 0;
    EXPECT_EQ(lld_get_device_info(h, &a, &b), ERROR_None);
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 2u);
    deviceTime t{2024, 2, 29, 13, 45, 59};
    EXPECT_EQ(lld_set_device_time(h, &t), ERROR_None);
    // 2023 is not a leap year, so 29 February is refused before anything is sent.
    deviceTime bad{2023, 2, 29, 13, 45, 59};
    EXPECT_EQ(lld_set_device_time(h, &bad), ERROR_ParameterInvalid);
    deviceTime got{};
    EXPECT_EQ(lld_get_device_time(h, &got), ERROR_None);
    EXPECT_EQ(got.Year, 2024);
    EXPECT_EQ(got.Second, 58);
    UINT8 serial[16] = {0};
    EXPECT_EQ(lld_get_serial_number(h, serial, 4), ERROR_None);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(serial)), "SN01");
    EXPECT_EQ(lld_set_sleep_mode(h, 61, 1, 0), ERROR_ParameterInvalid);
    EXPECT_EQ(lld_set_sleep_mode(h, 30, 1, 0), ERROR_None);

    ScanParameter p;
    memset(&p, 0, sizeof(p));
    p.resX = p.resY = 300;
    p.colorMode = 4;
    ASSERT_EQ(lld_set_scan_param(h, &p), ERROR_None);
    // The block asked for width 0, which is replaced in place by 300 x 11.7 = 3510.
    EXPECT_EQ(p.Width, 3510u);
    ScanParameter back;
    ASSERT_EQ(lld_get_scan_param(h, &back), ERROR_None);
    // The bit depth is written to the engine's stored copy, not to the caller's block, so it has
    // to be read back.
    EXPECT_EQ(back.BitsPerPixelOut, 24);

    ScannerAbility ability;
    ASSERT_EQ(lld_get_device_ability(h, &ability), ERROR_None);
    EXPECT_STREQ(ability.ModelName, "Zarnel AC1230");  // the device's own answer
    EXPECT_EQ(ability.SourceMask, 7);
    EXPECT_EQ(ability.Ability40[2], 149);

    EXPECT_EQ(lld_close_device(h), ERROR_None);
    EXPECT_FALSE(Exists("/tmp/.ZarnelAC1000_127001_inUse"));

    std::vector<uint16_t> messages;
    for (const auto& r : device.Requests())
        messages.push_back(r.message);
    EXPECT_EQ(messages, (std::vector<uint16_t>{37, 38, 39, 17, 18}));
    ASSERT_GE(device.Requests().size(), 2u);
    EXPECT_EQ(device.Requests()[1].payload, (Bytes{0xE8, 0x07, 2, 29, 13, 45, 59, 0}));
    EXPECT_EQ(device.Requests()[4].payload, (Bytes{30, 0, 1, 0, 0, 0, 0, 0}));
}

// Uses a fake clock that stands still and a sleep that only records, so the waiting after an
// unlock 6 seconds ago is checked without spending the time.
TEST(CTScannerA3Net, LockAndUnlockOverTcp)
{
    A3Device device;
    ASSERT_TRUE(device.Ok());
    CTScanner_A3 engine;
    int64_t now = 5000000;
    std::vector<unsigned> sleeps;
    ScanTimingA3 timing;
    timing.clock.sleep = [&](unsigned int ms) { sleeps.push_back(ms); };
    timing.clock.wallSeconds = [&] { return now; };
    engine.SetTiming(timing);
    tagDevice d = NetDevice(13, "Zarnel AB1000");
    ASSERT_EQ(engine.Open(&d), ERROR_None);
    gA3UnlockTick.store(now - 6);
    EXPECT_EQ(engine.cmdLockScanner(), ERROR_None);
    EXPECT_EQ(sleeps.size(), 20u);
    EXPECT_EQ(engine.GetLockState(), 1);
    EXPECT_EQ(engine.Close(), ERROR_None);  // unlocks
    EXPECT_EQ(engine.GetLockState(), 0);
    // The unlock stores the clock's time for the next lock to compare with.
    EXPECT_EQ(gA3UnlockTick.load(), now);
    std::vector<uint16_t> messages;
    for (const auto& r : device.Requests())
        messages.push_back(r.message);
    EXPECT_EQ(messages, (std::vector<uint16_t>{0, 1}));
}

}  // namespace
