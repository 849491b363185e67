// What the link dump does not tell of a device with a driver.
#pragma once

#include <string>

namespace linux_platform {

class DeviceFacts {
public:
    DeviceFacts();
    ~DeviceFacts();
    DeviceFacts(const DeviceFacts&) = delete;
    DeviceFacts& operator=(const DeviceFacts&) = delete;

    // The driver's name (ethtool), or empty when there is none to be had.
    std::string DriverName(const std::string& interfaceName);

private:
    int socket_ = -1;
};

}  // namespace linux_platform
