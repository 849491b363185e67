#include "platform/linux/hardware/UdevHardwareDatabase.h"

#include <cerrno>

namespace linux_platform {
UdevHardwareDatabase::UdevHardwareDatabase(std::vector<std::string> paths) : paths_(std::move(paths)) {}

std::vector<std::string> UdevHardwareDatabase::StandardPaths()
{
    return {"/etc/systemd/hwdb/hwdb.bin", "/etc/udev/hwdb.bin", "/usr/lib/systemd/hwdb/hwdb.bin",
            "/lib/systemd/hwdb/hwdb.bin", "/usr/lib/udev/hwdb.bin", "/lib/udev/hwdb.bin"};
}

bool UdevHardwareDatabase::Open()
{
    if (tried_)
        return file_.Mapped();
    tried_ = true;
    // The first that exists is the database, as udev reads it: one that is
    // there but cannot be read is not passed over for an older one.
    for (const std::string& path : paths_) {
        if (file_.Map(path))
            return true;
        if (errno != ENOENT)
            return false;
    }
    return false;
}

UdevHardwareDatabase::Names UdevHardwareDatabase::Look(const std::string& modalias)
{
    if (!Open())
        return {};
    return LookUpHwdb(file_.Contents(), modalias);
}

std::string UdevHardwareDatabase::VendorAndModel(const std::string& modalias)
{
    Names names = Look(modalias);
    if (names.vendor.empty() || names.model.empty())
        return {};
    return names.vendor + " " + names.model;
}

}  // namespace linux_platform
