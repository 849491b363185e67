#include "platform/linux/hardware/UdevHardwareDatabase.h"

#include <libudev.h>

#include <cstring>

namespace linux_platform {

UdevHardwareDatabase::~UdevHardwareDatabase()
{
    if (hwdb_ != nullptr)
        udev_hwdb_unref(hwdb_);
    if (udev_ != nullptr)
        udev_unref(udev_);
}

bool UdevHardwareDatabase::Open()
{
    if (tried_)
        return hwdb_ != nullptr;
    tried_ = true;
    udev_ = udev_new();
    if (udev_ != nullptr)
        hwdb_ = udev_hwdb_new(udev_);
    return hwdb_ != nullptr;
}

std::string UdevHardwareDatabase::VendorAndModel(const std::string& modalias)
{
    if (!Open())
        return {};
    const char* vendor = nullptr;
    const char* model = nullptr;
    udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_hwdb_get_properties_list_entry(hwdb_, modalias.c_str(), 0))
    {
        const char* key = udev_list_entry_get_name(entry);
        if (std::strcmp(key, "ID_VENDOR_FROM_DATABASE") == 0)
            vendor = udev_list_entry_get_value(entry);
        else if (std::strcmp(key, "ID_MODEL_FROM_DATABASE") == 0)
            model = udev_list_entry_get_value(entry);
    }
    if (vendor == nullptr || model == nullptr || *vendor == '\0' || *model == '\0')
        return {};
    return std::string(vendor) + " " + model;
}

}  // namespace linux_platform
