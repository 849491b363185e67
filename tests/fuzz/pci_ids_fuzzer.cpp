// A vendor's and a device's id (two bytes each, high byte first), then the
// text of a PCI ID file. The names found are pieces of one line each.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/linux/hardware/PciIdText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4)
        return 0;
    unsigned vendor = data[0] << 8 | data[1], device = data[2] << 8 | data[3];
    // The text on its own heap block, so that a read past its end is caught.
    std::string text(reinterpret_cast<const char*>(data) + 4, size - 4);
    linux_platform::PciIdNames names = linux_platform::LookUpPciIds(text, vendor, device);
    for (std::string_view name : {names.vendor, names.device})
        if (name.find('\n') != std::string_view::npos ||
            (!name.empty() && (name.data() < text.data() || name.data() + name.size() > text.data() + text.size())))
            __builtin_trap();
    return 0;
}
