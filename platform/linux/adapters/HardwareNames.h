// The name of the hardware behind a network interface, as the system's
// hardware databases give it: "VENDOR DEVICE", the way lspci and lsusb print
// it. PCI devices (also behind a virtio or other device on PCI) are named
// from the PCI ID database through libpci, USB devices from udev's hardware
// database through libudev. Each device is looked up once; the databases are
// opened only when a device needs them.
#pragma once

#include <string>
#include <unordered_map>

struct pci_access;
struct udev;
struct udev_hwdb;

namespace linux_platform {

class HardwareNames {
public:
    // `sysfs` is where the kernel's device tree is mounted ("/sys").
    explicit HardwareNames(std::string sysfs = "/sys");
    ~HardwareNames();
    HardwareNames(const HardwareNames&) = delete;
    HardwareNames& operator=(const HardwareNames&) = delete;

    // Empty when the interface has no bus device, or the database lacks it.
    std::string NameOf(const std::string& interfaceName);

private:
    std::string PciName(unsigned vendor, unsigned device);
    std::string UsbName(unsigned vendor, unsigned product);

    std::string sysfs_;
    std::unordered_map<std::string, std::string> byDevice_;  // device path -> name
    pci_access* pci_ = nullptr;
    bool pciOpened_ = false;
    udev* udev_ = nullptr;
    udev_hwdb* hwdb_ = nullptr;
    bool hwdbOpened_ = false;
};

}  // namespace linux_platform
