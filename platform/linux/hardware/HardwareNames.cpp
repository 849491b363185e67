#include "platform/linux/hardware/HardwareNames.h"

#include <limits.h>
#include <stdlib.h>

#include <cstdio>
#include <optional>

#include "platform/linux/SmallFile.h"

namespace linux_platform {
namespace {

// A sysfs attribute holding one hexadecimal number ("0x1af4\n").
std::optional<unsigned> HexAttribute(const std::string& path)
{
    std::optional<SmallFile> file = ReadSmallFile(path);
    if (!file)
        return std::nullopt;
    unsigned value = 0;
    if (std::sscanf(file->contents.c_str(), "%x", &value) != 1)
        return std::nullopt;
    return value;
}

// The bus a device directory belongs to ("pci", "usb", "virtio", ...).
std::string BusOf(const std::string& device)
{
    char target[PATH_MAX];
    if (realpath((device + "/subsystem").c_str(), target) == nullptr)
        return {};
    std::string bus = target;
    return bus.substr(bus.rfind('/') + 1);
}

std::string Parent(const std::string& path)
{
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

}  // namespace

HardwareNames::HardwareNames(std::string sysfs, std::vector<std::string> pciIdPaths)
    : sysfs_(std::move(sysfs)), pciIds_(std::move(pciIdPaths))
{
}

std::string HardwareNames::NameOf(const std::string& interfaceName)
{
    if (interfaceName.empty() || interfaceName.find('/') != std::string::npos || interfaceName[0] == '.')
        return {};
    char resolved[PATH_MAX];
    // Virtual links have no device: nothing more is looked at for them.
    if (realpath((sysfs_ + "/class/net/" + interfaceName + "/device").c_str(), resolved) == nullptr)
        return {};
    auto [slot, fresh] = byDevice_.try_emplace(resolved);
    if (!fresh)
        return slot->second;

    // From the interface's own device up to the first PCI or USB device.
    for (std::string device = resolved; device.size() > sysfs_.size(); device = Parent(device)) {
        std::string bus = BusOf(device);
        if (bus == "pci") {
            auto vendor = HexAttribute(device + "/vendor"), id = HexAttribute(device + "/device");
            if (vendor && id)
                slot->second = PciName(*vendor, *id);
            break;
        }
        if (bus == "usb") {
            // A USB interface's parent is the device with the IDs.
            auto vendor = HexAttribute(device + "/idVendor"), product = HexAttribute(device + "/idProduct");
            if (vendor && product) {
                slot->second = UsbName(*vendor, *product);
                break;
            }
        }
    }
    return slot->second;
}

std::string HardwareNames::PciName(unsigned vendor, unsigned device)
{
    char modalias[32];
    std::snprintf(modalias, sizeof modalias, "pci:v%08Xd%08X", vendor, device);
    if (std::string name = hwdb_.VendorAndModel(modalias); !name.empty())
        return name;
    return pciIds_.Name(vendor, device);
}

std::string HardwareNames::UsbName(unsigned vendor, unsigned product)
{
    char modalias[32];
    std::snprintf(modalias, sizeof modalias, "usb:v%04Xp%04X*", vendor, product);
    return hwdb_.VendorAndModel(modalias);
}

}  // namespace linux_platform
