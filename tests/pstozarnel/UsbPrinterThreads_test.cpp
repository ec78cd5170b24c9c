// The USB side of the printer threads with libusb's real code against an
// emulated printer: which device is chosen, the keep-alive vendor request
// and the status query that reports a cancel made at the printer.
#include "FakeUsbBus.h"
#include "JobState.h"
#include "PrinterThreads.h"
#include "UsbPrinter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

struct Request {
    uint8_t type, request;
    uint16_t value, index, length;
};

class UsbPrinterThreadsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_jobState.Reset();
        bus_ = std::make_unique<FakeUsbBus>();
        // A device whose serial only begins like the printer's, then the printer.
        other_ = &bus_->AddDevice(Spec(3, "ZR12"));
        printer_ = &bus_->AddDevice(Spec(4, "ZR123456"));
        for (FakeUsbDevice* device : {other_, printer_}) {
            bool isPrinter = device == printer_;
            device->SetOnControl([this, isPrinter](uint8_t type, uint8_t request, uint16_t value, uint16_t index,
                                                   uint16_t length, FakeUsbDevice::Bytes& reply) {
                std::lock_guard<std::mutex> lock(mutex_);
                (isPrinter ? printerRequests_ : otherRequests_).push_back({type, request, value, index, length});
                reply.assign(length > 8 ? 8 : length, 0);
                if (request == 0 && !reply.empty())
                    reply[0] = status_;
                return true;
            });
        }
    }
    void TearDown() override { bus_.reset(); }
    static FakeUsbDeviceSpec Spec(uint8_t address, const std::string& serial)
    {
        FakeUsbDeviceSpec spec;
        spec.vid = 0x2f4e;
        spec.pid = 0x0301;
        spec.address = address;
        spec.serial = serial;
        spec.product = "Emulated printer";
        spec.interfaces = {{0, {{"", {{0x81}, {0x02}}, 7}}}};
        return spec;
    }
    std::vector<Request> PrinterRequests()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return printerRequests_;
    }
    static PrinterThreads::Timing Fast()
    {
        PrinterThreads::Timing timing;
        timing.usbKeepAliveCycleMs = 20;
        timing.statusCycleMs = 20;
        return timing;
    }

    std::unique_ptr<FakeUsbBus> bus_;
    FakeUsbDevice* other_ = nullptr;
    FakeUsbDevice* printer_ = nullptr;
    std::mutex mutex_;
    std::vector<Request> printerRequests_, otherRequests_;
    uint8_t status_ = 0;
};

}  // namespace

TEST_F(UsbPrinterThreadsTest, ThePrinterIsFoundByItsWholeSerial)
{
    EXPECT_EQ("zr123456", UsbPrinter::SerialOf("usb://Zarnel/KQ5581?serial=zr123456&interface=1"));
    UsbPrinter printer;
    ASSERT_TRUE(printer.FindUsbDeviceHandle("usb://Zarnel/KQ5581?serial=zr123456&interface=1"));
    ASSERT_TRUE(printer.SenddummyCmdToUsb(false));
    printer.Close();
    EXPECT_FALSE(printer.FindUsbDeviceHandle("usb://Zarnel/KQ5581?serial=ZR1234"));
    EXPECT_FALSE(printer.FindUsbDeviceHandle("usb://Zarnel/KQ5581"));
    std::vector<Request> requests = PrinterRequests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ(0xC1, requests[0].type);
    EXPECT_EQ(3, requests[0].request);
    EXPECT_EQ(1, requests[0].value);
    EXPECT_EQ(0, requests[0].index);
    EXPECT_EQ(255, requests[0].length);
    EXPECT_TRUE(otherRequests_.empty());
}

TEST_F(UsbPrinterThreadsTest, KeepAliveEverySeventhCycleForItsFamilies)
{
    for (bool family : {true, false}) {
        g_jobState.Reset();
        g_jobState.iskq5581 = family;
        printerRequests_.clear();
        PrinterThreads threads(Fast(), SnmpClient());
        auto start = std::chrono::steady_clock::now();
        std::thread keepAlive([&] { threads.dummy_send_tread("usb://Zarnel/KQ5581?serial=ZR123456"); });
        // 7 cycles of 20 ms make one request. The family's printer gets its
        // requests however slowly the threads run; the other families get
        // none in 21 cycles or more.
        auto deadline = start + std::chrono::seconds(30);
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            auto now = std::chrono::steady_clock::now();
            if (family ? PrinterRequests().size() >= 3 || now > deadline
                       : now - start >= std::chrono::milliseconds(450))
                break;
        }
        g_jobState.g_bdummyEnd = 1;
        keepAlive.join();
        double cycles =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / 20;
        size_t sent = PrinterRequests().size();
        if (family) {
            EXPECT_GE(sent, 3u);
            // Pauses only ever last longer: never more than one request per
            // seven cycles of the time that passed.
            EXPECT_LE(static_cast<double>(sent), cycles / 7 + 1);
        } else {
            EXPECT_EQ(0u, sent) << "other families send nothing";
        }
    }
}

TEST_F(UsbPrinterThreadsTest, StatusQueryCancelsTheJob)
{
    PrinterThreads threads(Fast(), SnmpClient());
    cancel_query_arg record = {};
    snprintf(record.uri, sizeof record.uri, "%s", "usb://Zarnel/KQ2275?serial=ZR123456");
    // Several 20-ms cycles in 2 s, however slowly the thread runs.
    threads.Printer_cancle_query_tread(record, 2000);
    EXPECT_EQ(0, g_jobState.job_canceled.load());
    std::vector<Request> requests = PrinterRequests();
    ASSERT_GE(requests.size(), 3u);
    EXPECT_EQ(0xC1, requests[0].type);
    EXPECT_EQ(0, requests[0].request);
    EXPECT_EQ(1024, requests[0].length);
    for (uint8_t status : {0x86, 0x06}) {
        g_jobState.Reset();
        status_ = status;
        auto start = std::chrono::steady_clock::now();
        threads.Printer_cancle_query_tread(record, 120000);
        EXPECT_EQ(1, g_jobState.job_canceled.load());
        // The cancel ends the thread within a cycle or two, long before its
        // limit of two minutes.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    }
    // No such printer: the thread ends at once.
    g_jobState.Reset();
    snprintf(record.uri, sizeof record.uri, "%s", "usb://Zarnel/KQ2275?serial=NOPE");
    threads.Printer_cancle_query_tread(record, 5000);
    EXPECT_EQ(0, g_jobState.job_canceled.load());
}
