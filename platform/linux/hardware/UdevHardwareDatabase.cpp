/*
 * Looks a modalias up in the mapped database and joins the two names only when both were found.
 */
#include "platform/linux/hardware/UdevHardwareDatabase.h"

namespace linux_platform {

std::vector<std::string> UdevHardwareDatabase::StandardPaths()
{
    return {"/etc/systemd/hwdb/hwdb.bin", "/etc/udev/hwdb.bin", "/usr/lib/systemd/hwdb/hwdb.bin",
            "/lib/systemd/hwdb/hwdb.bin", "/usr/lib/udev/hwdb.bin", "/lib/udev/hwdb.bin"};
}

UdevHardwareDatabase::Names UdevHardwareDatabase::Look(const std::string& modalias)
{
    Names names = file_.Read([&](std::string_view contents) { return LookUpHwdb(contents, modalias); });
    // The reason is set only where the contents can't be read as a database; a modalias that
    // matches nothing leaves it null, and the file stays in use.
    if (names.unreadable != nullptr)
        file_.Refuse(names.unreadable);
    return names;
}

std::string UdevHardwareDatabase::VendorAndModel(const std::string& modalias)
{
    Names names = Look(modalias);
    if (names.vendor.empty() || names.model.empty())
        return {};
    return names.vendor + " " + names.model;
}

}  // namespace linux_platform
