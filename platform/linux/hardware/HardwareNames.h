// The name of the hardware behind a network interface, as the system's
// hardware databases give it: "VENDOR DEVICE", the way lspci and lsusb print
// it. A PCI device (also behind virtio) is named as lspci names it: from the
// PCI ID file, else from udev's hardware database, "VENDOR Device 1041" where
// only the vendor is known. A USB device is named from udev's database, as
// lsusb names it, and a device on another bus (SDIO) from udev's database
// where it has names for that bus. Each device is looked up once; the
// databases are opened only when a device needs them. Only the sysfs folder
// that is the interface netlink named is read (SysfsInterface.h).
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/linux/hardware/PciIdFile.h"
#include "platform/linux/hardware/SysfsInterface.h"
#include "platform/linux/hardware/UdevHardwareDatabase.h"

namespace linux_platform {

class HardwareNames {
public:
    // `sysfs` is where the kernel's device tree is mounted ("/sys"); the
    // databases are the first of their paths that exists.
    explicit HardwareNames(std::string sysfs = "/sys",
                           std::vector<std::string> pciIdPaths = PciIdFile::StandardPaths(),
                           std::vector<std::string> hwdbPaths = UdevHardwareDatabase::StandardPaths());

    // Empty when the interface has no bus device, or no database names it.
    std::string HardwareNameOf(const InterfaceIdentity& interface);
    // Whether the device behind the interface is a wireless one.
    bool IsWireless(const InterfaceIdentity& interface);

private:
    // The interface's sysfs folder, where it is the interface; asked once for
    // both the name and the wireless check.
    const std::optional<std::string>& FolderOf(const InterfaceIdentity& interface);
    std::string PciName(unsigned vendor, unsigned device);
    std::string UsbName(unsigned vendor, unsigned product);

    std::string sysfs_;
    std::unordered_map<std::string, std::optional<std::string>> folders_;  // by name, index and address
    std::unordered_map<std::string, std::string> byDevice_;  // device path -> name
    UdevHardwareDatabase hwdb_;
    PciIdFile pciIds_;
};

}  // namespace linux_platform
