#include "platform/linux/hardware/PciIdFile.h"

#include "platform/linux/hardware/PciIdText.h"

namespace linux_platform {

PciIdFile::PciIdFile(std::vector<std::string> paths) : paths_(std::move(paths)) {}

std::vector<std::string> PciIdFile::StandardPaths()
{
    return {"/usr/share/misc/pci.ids", "/usr/share/hwdata/pci.ids"};
}

bool PciIdFile::Map()
{
    if (tried_)
        return file_.Mapped();
    tried_ = true;
    for (const std::string& path : paths_)
        if (file_.Map(path))
            return true;
    return false;
}

PciIdNames PciIdFile::Names(unsigned vendor, unsigned device)
{
    if (!Map())
        return {};
    return LookUpPciIds(file_.Contents(), vendor, device);
}

}  // namespace linux_platform
