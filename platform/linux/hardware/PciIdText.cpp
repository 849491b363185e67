#include "platform/linux/hardware/PciIdText.h"

#include <cstdio>
#include <string.h>

namespace linux_platform {
namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// One line of the file, without its line end.
struct Line {
    std::string_view text;
    std::size_t next;  // where the following line starts
};

Line LineAt(std::string_view text, std::size_t start)
{
    std::size_t end = text.find('\n', start);
    std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos)
        end = text.size();
    std::string_view line = text.substr(start, end - start);
    while (!line.empty() && (line.back() == '\r' || IsBlank(line.back())))
        line.remove_suffix(1);
    return {line, next};
}

// The name after `id` on a line that starts with it ("1af4  Red Hat, Inc.").
bool NameAfterId(std::string_view line, std::string_view id, std::string_view& name)
{
    if (line.size() <= id.size() || !IsBlank(line[id.size()]))
        return false;
    if (line.substr(0, id.size()) != id)
        return false;
    std::size_t start = id.size();
    while (start < line.size() && IsBlank(line[start]))
        ++start;
    name = line.substr(start);
    return !name.empty();
}

std::string Hex4(unsigned value)
{
    char digits[8];
    std::snprintf(digits, sizeof digits, "%04x", value & 0xFFFFu);
    return digits;
}

// Where the vendor's own line starts, found by searching for the id at a
// line's start rather than by reading every line before it. The file writes
// its ids in lower case.
std::size_t VendorLine(std::string_view text, std::string_view id, std::string_view& name)
{
    if (NameAfterId(LineAt(text, 0).text, id, name))
        return 0;
    std::string needle = "\n" + std::string(id);
    for (std::size_t from = 0; from < text.size();) {
        const void* found = memmem(text.data() + from, text.size() - from, needle.data(), needle.size());
        if (found == nullptr)
            return std::string_view::npos;
        std::size_t at = static_cast<std::size_t>(static_cast<const char*>(found) - text.data()) + 1;
        if (NameAfterId(LineAt(text, at).text, id, name))
            return at;
        from = at;
    }
    return std::string_view::npos;
}

}  // namespace

std::string PciIdName(std::string_view text, unsigned vendor, unsigned device)
{
    std::string vendorId = Hex4(vendor), deviceId = Hex4(device);
    std::string_view vendorName;
    std::size_t at = VendorLine(text, vendorId, vendorName);
    if (at == std::string_view::npos)
        return {};
    // The vendor's devices, up to the next line that is not indented.
    for (at = LineAt(text, at).next; at < text.size();) {
        Line line = LineAt(text, at);
        at = line.next;
        if (line.text.empty() || line.text[0] == '#')
            continue;
        if (line.text[0] != '\t')
            break;
        std::string_view deviceName;
        if (line.text.size() > 1 && line.text[1] != '\t' && NameAfterId(line.text.substr(1), deviceId, deviceName))
            return std::string(vendorName) + " " + std::string(deviceName);
    }
    return {};
}

}  // namespace linux_platform
