// The driver behind a device that has one, which the link dump does not tell.
#pragma once

#include <string>

#include "platform/linux/kernel/KernelTransport.h"

namespace linux_platform {

class DriverNames {
public:
    explicit DriverNames(KernelTransport& kernel) : kernel_(kernel) {}
    // The driver's name (ethtool), or empty when there is none to be had.
    std::string DriverName(const std::string& interfaceName);

private:
    KernelTransport& kernel_;
};

}  // namespace linux_platform
