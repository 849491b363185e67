// The name of the hardware behind a network interface, as the system's
// hardware databases give it: "VENDOR DEVICE", the way lspci and lsusb print
// it. udev's hardware database answers first, for PCI devices (also behind a
// virtio or other device on PCI) as for USB ones; where it is missing or has
// no answer, a PCI device is looked up in the PCI ID file. Each device is
// looked up once; the databases are opened only when a device needs them.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "platform/linux/hardware/PciIdFile.h"
#include "platform/linux/hardware/UdevHardwareDatabase.h"

namespace linux_platform {

class HardwareNames {
public:
    // `sysfs` is where the kernel's device tree is mounted ("/sys").
    explicit HardwareNames(std::string sysfs = "/sys",
                           std::vector<std::string> pciIdPaths = PciIdFile::StandardPaths());

    // Empty when the interface has no bus device, or no database names it.
    std::string NameOf(const std::string& interfaceName);

private:
    std::string PciName(unsigned vendor, unsigned device);
    std::string UsbName(unsigned vendor, unsigned product);

    std::string sysfs_;
    std::unordered_map<std::string, std::string> byDevice_;  // device path -> name
    UdevHardwareDatabase hwdb_;
    PciIdFile pciIds_;
};

}  // namespace linux_platform
