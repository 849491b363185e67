// udev's hardware database (hwdb.bin), which lsusb names USB devices from
// and which holds the PCI ID database too: memory-mapped and indexed, so
// one lookup costs the same whatever the database's size. libudev is loaded
// and the database opened at the first use; both are absent where udev is
// not installed (a container, say), and then nothing is named from it.
#pragma once

#include <memory>
#include <string>

struct udev;
struct udev_hwdb;

namespace linux_platform {

class UdevHardwareDatabase {
public:
    UdevHardwareDatabase();
    ~UdevHardwareDatabase();
    UdevHardwareDatabase(const UdevHardwareDatabase&) = delete;
    UdevHardwareDatabase& operator=(const UdevHardwareDatabase&) = delete;

    struct Names {
        std::string vendor, model;  // each empty where the database lacks it
    };
    // The names for a modalias ("pci:v00001AF4d00001041"); nothing where
    // there is no database.
    Names Look(const std::string& modalias);

    // "VENDOR MODEL"; empty when there is no database or it lacks either name.
    std::string VendorAndModel(const std::string& modalias);

private:
    bool Open();

    struct Library;
    std::unique_ptr<Library> library_;
    bool tried_ = false;
    udev* udev_ = nullptr;
    udev_hwdb* hwdb_ = nullptr;
};

}  // namespace linux_platform
