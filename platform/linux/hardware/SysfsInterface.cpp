/*
 * Builds an interface's sysfs folder path from its name, then reads the index and address found
 * there and returns the path only when both equal the caller's. A name that is refused, a failed
 * read or a mismatch yields nothing.
 */
#include "platform/linux/hardware/SysfsInterface.h"

#include <charconv>

#include "platform/linux/base/SmallFile.h"

namespace linux_platform {
namespace {

// The attribute's first line, without its line end.
std::optional<std::string> FirstLine(const std::string& path)
{
    std::optional<SmallFile> file = ReadSmallFile(path);
    if (!file)
        return std::nullopt;
    return file->contents.substr(0, file->contents.find('\n'));
}

// The hardware address as sysfs writes it: "02:fc:00:00:00:01", empty for none.
std::string SysfsAddressText(std::span<const std::uint8_t> address)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::uint8_t byte : address) {
        if (!text.empty())
            text += ':';
        // High half first, so 0xfc gives "fc"; the comparison below needs sysfs's lower case.
        text += digits[byte >> 4];
        text += digits[byte & 0xF];
    }
    return text;
}

}  // namespace

std::optional<std::string> SysfsInterfaceFolder(const std::string& sysfs, const InterfaceIdentity& interface)
{
    // The name must stay a single path component: a slash or a leading dot, as in "..", could lead
    // to another folder.
    if (interface.name.empty() || interface.name.find('/') != std::string_view::npos || interface.name[0] == '.')
        return std::nullopt;
    std::string folder = sysfs + "/class/net/" + std::string(interface.name);

    std::optional<std::string> index = FirstLine(folder + "/ifindex");
    std::uint32_t number = 0;
    if (!index || index->empty())
        return std::nullopt;
    auto [end, error] = std::from_chars(index->data(), index->data() + index->size(), number);
    // The number must fill the line: "2x" stops early and is refused, as is a value beyond 32
    // bits.
    if (error != std::errc() || end != index->data() + index->size() || number != interface.index)
        return std::nullopt;

    std::optional<std::string> address = FirstLine(folder + "/address");
    if (!address || *address != SysfsAddressText(interface.hardwareAddress))
        return std::nullopt;
    return folder;
}

}  // namespace linux_platform
