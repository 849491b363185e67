// udev's hardware database (hwdb.bin), which lsusb names USB devices from
// and which holds the PCI ID database too: mapped at the first use and read
// a few pages a lookup, whatever the database's size. It is absent where
// udev is not installed (a container, say), and then nothing is named from it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/linux/base/DatabaseFile.h"
#include "platform/linux/hardware/HwdbTrie.h"

namespace linux_platform {

class UdevHardwareDatabase {
public:
    using Names = HwdbNames;

    // The first of `paths` that exists is the database, as udev reads it.
    explicit UdevHardwareDatabase(std::vector<std::string> paths = StandardPaths())
        : file_(std::move(paths), Largest)
    {
    }

    // Far above any real one's size (about 12 MB).
    static constexpr std::uint64_t Largest = 256 << 20;

    // Where udev's own tools look for the compiled database, in their order.
    static std::vector<std::string> StandardPaths();

    // The names for a modalias ("pci:v00001AF4d00001041"); nothing where
    // there is no database.
    Names Look(const std::string& modalias);

    // "VENDOR MODEL"; empty when there is no database or it lacks either name.
    std::string VendorAndModel(const std::string& modalias);

private:
    DatabaseFile file_;
};

}  // namespace linux_platform
