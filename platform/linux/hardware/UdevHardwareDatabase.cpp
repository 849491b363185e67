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

UdevHardwareDatabase::Names UdevHardwareDatabase::Look(const std::string& modalias)
{
    Names names;
    if (!Open())
        return names;
    udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_hwdb_get_properties_list_entry(hwdb_, modalias.c_str(), 0))
    {
        const char* key = udev_list_entry_get_name(entry);
        const char* value = udev_list_entry_get_value(entry);
        if (value == nullptr)
            continue;
        if (std::strcmp(key, "ID_VENDOR_FROM_DATABASE") == 0)
            names.vendor = value;
        else if (std::strcmp(key, "ID_MODEL_FROM_DATABASE") == 0)
            names.model = value;
    }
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
