// The A3 stand-in (a3_standin.py) as the end-to-end tests use it: a fixture
// that loads libscanlld.so, starts the stand-in once per test and gives each
// connection its arguments, opens an A3 device on it and lists what the
// device received; with the device record and the JPEG test pages (cjpeg,
// and djpeg's decode as the expected image) the tests share.
#pragma once

#include "ScanBed.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace scanbed {

// The A3 stand-in on 127.0.0.1 as a device of the given platform type.
tagDevice A3Device(uint8_t platformType);

// A JPEG test page made by cjpeg; its djpeg decode is the expected image.
struct TestPage {
    std::string path;
    Bytes decoded;
    int width = 0;
    int height = 0;
    int components = 0;
};

// A page of the test pattern (seed) under /tmp/scanbed/<name>.jpg.
TestPage MakePage(const std::string& name, int width, int height, int components, int seed);

class A3StandInTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Sets the stand-in up for the next connection: it is started once per
    // test and reads these arguments at each connection.
    bool Serve(const std::vector<std::string>& args);
    // Opens an A3 device of the type on the stand-in (into h), without the
    // pause every A3 lock keeps after the last unlock in the process.
    void Open(uint8_t type);
    // The messages the device received since the last Serve.
    std::vector<unsigned> Messages() const;
    // The last job block (message 7) the device received since then.
    Bytes LastJobBlock() const;

    Lld lld;
    StandIn standin;
    bool started = false;
    size_t mark = 0;  // requests of the earlier cases of the same test
    DeviceHandle h = nullptr;
};

}  // namespace scanbed
