// udev's hardware database (hwdb.bin), which lsusb names USB devices from
// and which holds the PCI ID database too: mapped at the first use and read
// a few pages a lookup, whatever the database's size. It is absent where
// udev is not installed (a container, say), and then nothing is named from it.
#pragma once

#include <string>

#include "platform/linux/base/MappedFile.h"
#include "platform/linux/hardware/HwdbTrie.h"

namespace linux_platform {

class UdevHardwareDatabase {
public:
    using Names = HwdbNames;

    // The names for a modalias ("pci:v00001AF4d00001041"); nothing where
    // there is no database.
    Names Look(const std::string& modalias);

    // "VENDOR MODEL"; empty when there is no database or it lacks either name.
    std::string VendorAndModel(const std::string& modalias);

private:
    bool Open();

    bool tried_ = false;
    MappedFile file_;
};

}  // namespace linux_platform
