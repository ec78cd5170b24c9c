// Asks the CUPS backend for the printer's IEEE 1284 device ID over the side
// channel (file descriptor 4).
#pragma once

#include <string>

class DeviceIdQuery {
public:
    // Seconds to wait for the backend's answer. A backend that never serves
    // the side channel (or is stuck on an offline printer) must not hold the
    // job for long: the PPD nickname then decides.
    static constexpr double kDefaultTimeout = 5.0;
    static constexpr int kCapacity = 511;

    explicit DeviceIdQuery(double timeoutSeconds = kDefaultTimeout) : timeout_(timeoutSeconds) {}
    virtual ~DeviceIdQuery() = default;

    // 1 with the device ID in deviceId; 0 with deviceId empty when the
    // backend gives none.
    virtual unsigned char query1284info(std::string& deviceId) const;

private:
    double timeout_;
};
