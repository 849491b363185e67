/*
 * Looks a vendor and device id up in the database's text and returns names the caller can keep.
 */
#include "platform/linux/hardware/PciIdFile.h"

#include "platform/linux/hardware/PciIdText.h"

namespace linux_platform {

std::vector<std::string> PciIdFile::StandardPaths()
{
    return {"/usr/share/misc/pci.ids", "/usr/share/hwdata/pci.ids"};
}

PciIdFile::Names PciIdFile::Look(unsigned vendor, unsigned device)
{
    return file_.Read([&](std::string_view text) {
        // These are views into `text`, hence the copies.
        PciIdNames found = LookUpPciIds(text, vendor, device);
        return Names{std::string(found.vendor), std::string(found.device)};
    });
}

}  // namespace linux_platform
