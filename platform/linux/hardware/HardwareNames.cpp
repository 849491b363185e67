#include "platform/linux/hardware/HardwareNames.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/linux/base/FailureReport.h"
#include "platform/linux/base/Interrupted.h"
#include "platform/linux/base/SmallFile.h"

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

// The path without "." and ".." parts, taken as they read: the kernel's
// device folders are folders, not links, so ".." is their parent.
std::string Lexical(const std::string& path)
{
    std::vector<std::string_view> parts;
    std::string_view rest = path;
    while (!rest.empty()) {
        std::size_t slash = rest.find('/');
        std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string joined;
    for (std::string_view part : parts)
        joined.append("/").append(part);
    return joined.empty() ? "/" : joined;
}

std::optional<std::string> LinkTarget(const std::string& path)
{
    char target[PATH_MAX];
    ssize_t length = RetryInterrupted([&] { return ::readlink(path.c_str(), target, sizeof target); });
    if (length < 0) {
        // A folder rather than a link (EINVAL) is an answer, not a failure.
        if (errno != EINVAL)
            ReportReadFailure("readlink", path, errno);
        return std::nullopt;
    }
    if (static_cast<std::size_t>(length) >= sizeof target)
        return std::nullopt;
    return std::string(target, static_cast<std::size_t>(length));
}

// Where a path leads when its last part is a link (sysfs's are relative to
// the link's folder), or the path itself when it is a folder: one readlink,
// where realpath reads every part of the path.
std::optional<std::string> Follow(const std::string& path)
{
    std::optional<std::string> target = LinkTarget(path);
    if (!target) {
        struct stat status;
        if (errno == EINVAL && RetryInterrupted([&] { return ::stat(path.c_str(), &status); }) == 0 &&
            S_ISDIR(status.st_mode))
            return path;
        return std::nullopt;
    }
    if (!target->empty() && target->front() == '/')
        return Lexical(*target);
    return Lexical(path.substr(0, path.rfind('/') + 1) + *target);
}

// The bus a device folder belongs to ("pci", "usb", "virtio", ...): the
// name of the bus folder its subsystem link leads to.
std::string BusOf(const std::string& device)
{
    std::optional<std::string> target = LinkTarget(device + "/subsystem");
    if (!target)
        return {};
    return target->substr(target->rfind('/') + 1);
}

std::string Parent(const std::string& path)
{
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

}  // namespace

HardwareNames::HardwareNames(std::string sysfs, std::vector<std::string> pciIdPaths,
                             std::vector<std::string> hwdbPaths)
    : sysfs_(std::move(sysfs)), hwdb_(std::move(hwdbPaths)), pciIds_(std::move(pciIdPaths))
{
}

const std::optional<std::string>& HardwareNames::FolderOf(const InterfaceIdentity& identity)
{
    std::string key(identity.name);
    key.append(1, '/').append(std::to_string(identity.index)).append(1, '/');
    key.append(reinterpret_cast<const char*>(identity.hardwareAddress.data()), identity.hardwareAddress.size());
    auto [slot, fresh] = folders_.try_emplace(std::move(key));
    if (fresh)
        slot->second = SysfsInterfaceFolder(sysfs_, identity);
    return slot->second;
}

std::string HardwareNames::HardwareNameOf(const InterfaceIdentity& identity)
{
    const std::optional<std::string>& folder = FolderOf(identity);
    if (!folder)
        return {};
    // Virtual links have no device: nothing more is looked at for them.
    std::optional<std::string> interface = Follow(*folder);
    std::optional<std::string> resolved = interface ? Follow(*interface + "/device") : std::nullopt;
    if (!resolved)
        return {};
    auto [slot, fresh] = byDevice_.try_emplace(*resolved);
    if (!fresh)
        return slot->second;

    // The interface's own device, past only what stands between the two: a
    // virtio device sits on its transport (PCI, or MMIO, a platform device
    // with no names), a USB interface on its USB device.
    std::string device = *resolved;
    std::string bus = BusOf(device);
    if (bus == "virtio" || (bus == "usb" && ::access((device + "/idVendor").c_str(), F_OK) != 0)) {
        device = Parent(device);
        bus = device.size() > sysfs_.size() ? BusOf(device) : std::string();
    }
    if (bus == "pci") {
        auto vendor = HexAttribute(device + "/vendor"), id = HexAttribute(device + "/device");
        if (vendor && id)
            slot->second = PciName(*vendor, *id);
    } else if (bus == "usb") {
        auto vendor = HexAttribute(device + "/idVendor"), product = HexAttribute(device + "/idProduct");
        if (vendor && product)
            slot->second = UsbName(*vendor, *product);
    } else if (!bus.empty()) {
        // A device on a bus of its own (SDIO, say): named where udev's
        // database has names for that bus, by its modalias.
        if (std::optional<SmallFile> modalias = ReadSmallFile(device + "/modalias")) {
            std::string text = modalias->contents.substr(0, modalias->contents.find('\n'));
            if (!text.empty())
                slot->second = hwdb_.VendorAndModel(text);
        }
    }
    return slot->second;
}

namespace {

// Whether the folder holds `entry`; a failure other than its absence is said.
bool Holds(const std::string& folder, const char* entry)
{
    std::string path = folder + "/" + entry;
    struct stat status;
    if (RetryInterrupted([&] { return ::stat(path.c_str(), &status); }) == 0)
        return true;
    ReportReadFailure("stat", path, errno);
    return false;
}

}  // namespace

bool HardwareNames::IsWireless(const InterfaceIdentity& identity)
{
    const std::optional<std::string>& folder = FolderOf(identity);
    return folder && (Holds(*folder, "wireless") || Holds(*folder, "phy80211"));
}

// As lspci names a PCI device: each name from the PCI ID file, else from
// udev's database (asked only for what the file lacks); "Device 1041" for a
// device of a known vendor that neither names.
std::string HardwareNames::PciName(unsigned vendor, unsigned device)
{
    PciIdFile::Names ids = pciIds_.Look(vendor, device);
    std::string vendorName = std::move(ids.vendor), deviceName = std::move(ids.device);
    if (vendorName.empty() || deviceName.empty()) {
        char modalias[32];
        std::snprintf(modalias, sizeof modalias, "pci:v%08Xd%08X", vendor, device);
        UdevHardwareDatabase::Names names = hwdb_.Look(modalias);
        if (vendorName.empty())
            vendorName = names.vendor;
        if (deviceName.empty())
            deviceName = names.model;
    }
    if (vendorName.empty())
        return {};
    if (deviceName.empty()) {
        char unnamed[16];
        std::snprintf(unnamed, sizeof unnamed, "Device %04x", device & 0xFFFFu);
        deviceName = unnamed;
    }
    return vendorName + " " + deviceName;
}

std::string HardwareNames::UsbName(unsigned vendor, unsigned product)
{
    char modalias[32];
    std::snprintf(modalias, sizeof modalias, "usb:v%04Xp%04X*", vendor, product);
    return hwdb_.VendorAndModel(modalias);
}

}  // namespace linux_platform
