// The PCI ID database file, mapped into memory at its first use and read
// only as far as each lookup needs: a search through the vendors in their
// order, then through the vendor's devices, rather than the whole file loaded
// and hashed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/linux/base/DatabaseFile.h"

namespace linux_platform {

class PciIdFile {
public:
    // The first of `paths` that exists is the database.
    explicit PciIdFile(std::vector<std::string> paths) : file_(std::move(paths), Largest) {}

    // Far above any real one's size (about 1.3 MB).
    static constexpr std::uint64_t Largest = 64 << 20;

    // The vendor's and the device's names, each empty where there is no
    // database or it lacks the name.
    struct Names {
        std::string vendor;
        std::string device;
    };
    Names Look(unsigned vendor, unsigned device);

    // Where Debian (pciutils' own folder) and others install the file.
    static std::vector<std::string> StandardPaths();

private:
    DatabaseFile file_;
};

}  // namespace linux_platform
