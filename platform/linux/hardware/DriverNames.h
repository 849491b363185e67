// The driver behind a device that has one, which the link dump does not tell.
#pragma once

#include <string>

namespace linux_platform {

class DriverNames {
public:
    // The driver's name (ethtool), or empty when there is none to be had.
    // Each query opens and closes its own socket: the reads that follow
    // (sysfs, leases) may need the only descriptor to spare.
    std::string DriverName(const std::string& interfaceName);
};

}  // namespace linux_platform
