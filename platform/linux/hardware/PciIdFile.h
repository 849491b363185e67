// The PCI ID database file, mapped into memory at its first use and read
// only as far as each lookup needs: a search through the vendors in their
// order, then through the vendor's devices, rather than the whole file loaded
// and hashed.
#pragma once

#include <string>
#include <vector>

#include "platform/linux/base/MappedFile.h"
#include "platform/linux/hardware/PciIdText.h"

namespace linux_platform {

class PciIdFile {
public:
    // The first of `paths` that can be read is the database.
    explicit PciIdFile(std::vector<std::string> paths);
    PciIdFile(const PciIdFile&) = delete;
    PciIdFile& operator=(const PciIdFile&) = delete;

    // The vendor's and the device's names, each empty where there is no
    // database or it lacks the name; valid while this lives.
    PciIdNames Names(unsigned vendor, unsigned device);

    // Where Debian (pciutils' own folder) and others install the file.
    static std::vector<std::string> StandardPaths();

private:
    bool Map();

    std::vector<std::string> paths_;
    bool tried_ = false;
    MappedFile file_;
};

}  // namespace linux_platform
