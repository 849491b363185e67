#include "platform/linux/adapters/HardwareNames.h"

extern "C" {
#include <pci/pci.h>
}
#include <libudev.h>
#include <limits.h>
#include <stdlib.h>

#include <cstdio>
#include <optional>

#include "platform/linux/SmallFile.h"

namespace linux_platform {
namespace {

// libpci reports a missing or damaged database through these; the name
// then falls back to the driver's, silently. (Its error handler, which
// must not return, is left as it is: the name lookup calls it only when
// memory runs out.)
void Quiet(char*, ...) {}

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

HardwareNames::HardwareNames(std::string sysfs) : sysfs_(std::move(sysfs)) {}

HardwareNames::~HardwareNames()
{
    if (pci_ != nullptr)
        pci_cleanup(pci_);
    if (hwdb_ != nullptr)
        udev_hwdb_unref(hwdb_);
    if (udev_ != nullptr)
        udev_unref(udev_);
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
    if (!pciOpened_) {
        pciOpened_ = true;
        pci_ = pci_alloc();
        if (pci_ != nullptr) {
            pci_->warning = Quiet;
            pci_->debug = Quiet;
            // The local database only: no network lookups, no cache file.
            pci_->id_lookup_mode = 0;
        }
    }
    if (pci_ == nullptr)
        return {};
    char name[256];
    const char* found = pci_lookup_name(pci_, name, sizeof name, PCI_LOOKUP_VENDOR | PCI_LOOKUP_DEVICE |
                                                                     PCI_LOOKUP_NO_NUMBERS, vendor, device);
    return found != nullptr ? std::string(found) : std::string();
}

std::string HardwareNames::UsbName(unsigned vendor, unsigned product)
{
    if (!hwdbOpened_) {
        hwdbOpened_ = true;
        udev_ = udev_new();
        if (udev_ != nullptr)
            hwdb_ = udev_hwdb_new(udev_);
    }
    if (hwdb_ == nullptr)
        return {};
    char modalias[32];
    std::snprintf(modalias, sizeof modalias, "usb:v%04Xp%04X*", vendor, product);
    std::string vendorName, model;
    udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_hwdb_get_properties_list_entry(hwdb_, modalias, 0))
    {
        std::string key = udev_list_entry_get_name(entry);
        if (key == "ID_VENDOR_FROM_DATABASE")
            vendorName = udev_list_entry_get_value(entry);
        else if (key == "ID_MODEL_FROM_DATABASE")
            model = udev_list_entry_get_value(entry);
    }
    if (vendorName.empty() || model.empty())
        return {};
    return vendorName + " " + model;
}

}  // namespace linux_platform
