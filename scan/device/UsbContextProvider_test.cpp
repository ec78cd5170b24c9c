#include "UsbContextProvider.h"

#include "DeviceTestHooks.h"

#include <gtest/gtest.h>

#include <libusb.h>

namespace {

// The search and the streams keep contexts of their own; one test setting
// puts a test bed's context in place of both, and clearing it brings the
// own contexts back.
TEST(UsbContextProvider, OneOverrideServesSearchAndStreams)
{
    libusb_context* search = UsbContextProvider::Search();
    libusb_context* transport = UsbContextProvider::Transport();
    ASSERT_NE(nullptr, search);
    ASSERT_NE(nullptr, transport);
    EXPECT_NE(search, transport);
    EXPECT_EQ(search, UsbContextProvider::Search());

    libusb_context* bed = nullptr;
    ASSERT_EQ(0, libusb_init(&bed));
    DeviceTestHooks::SetUsbContext(bed);
    EXPECT_EQ(bed, UsbContextProvider::Search());
    EXPECT_EQ(bed, UsbContextProvider::Transport());
    DeviceTestHooks::SetUsbContext(nullptr);
    EXPECT_EQ(search, UsbContextProvider::Search());
    EXPECT_EQ(transport, UsbContextProvider::Transport());
    libusb_exit(bed);
}

}  // namespace
