#include "platform/linux/hardware/UdevHardwareDatabase.h"

#include <dlfcn.h>
#include <libudev.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace linux_platform {

// libudev, loaded only when a device needs udev's database: the PCI ID file
// names most cards, and a run that never asks spares loading the library.
struct UdevHardwareDatabase::Library {
    void* handle = nullptr;
    decltype(&udev_new) newContext = nullptr;
    decltype(&udev_unref) unrefContext = nullptr;
    decltype(&udev_hwdb_new) newHwdb = nullptr;
    decltype(&udev_hwdb_unref) unrefHwdb = nullptr;
    decltype(&udev_hwdb_get_properties_list_entry) properties = nullptr;
    decltype(&udev_list_entry_get_next) next = nullptr;
    decltype(&udev_list_entry_get_name) name = nullptr;
    decltype(&udev_list_entry_get_value) value = nullptr;

    bool Load()
    {
        handle = ::dlopen("libudev.so.1", RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            return false;
        return Bind(newContext, "udev_new") && Bind(unrefContext, "udev_unref") && Bind(newHwdb, "udev_hwdb_new") &&
               Bind(unrefHwdb, "udev_hwdb_unref") && Bind(properties, "udev_hwdb_get_properties_list_entry") &&
               Bind(next, "udev_list_entry_get_next") && Bind(name, "udev_list_entry_get_name") &&
               Bind(value, "udev_list_entry_get_value");
    }

    template <typename Function>
    bool Bind(Function& function, const char* symbol)
    {
        function = reinterpret_cast<Function>(::dlsym(handle, symbol));
        return function != nullptr;
    }

    ~Library()
    {
        if (handle != nullptr)
            ::dlclose(handle);
    }
};

namespace {

// Where libudev looks for the compiled database, as it looks (the first
// found is read). Where none is there, loading libudev would find nothing.
constexpr const char* DatabasePaths[] = {"/etc/systemd/hwdb/hwdb.bin", "/etc/udev/hwdb.bin",
                                         "/usr/lib/systemd/hwdb/hwdb.bin", "/lib/systemd/hwdb/hwdb.bin",
                                         "/usr/lib/udev/hwdb.bin", "/lib/udev/hwdb.bin"};

bool AnyDatabase()
{
    // A database named in the environment is libudev's to find.
    if (std::getenv("SYSTEMD_HWDB_BIN") != nullptr)
        return true;
    for (const char* path : DatabasePaths)
        if (::access(path, F_OK) == 0)
            return true;
    return false;
}

}  // namespace

UdevHardwareDatabase::UdevHardwareDatabase() = default;

UdevHardwareDatabase::~UdevHardwareDatabase()
{
    if (hwdb_ != nullptr)
        library_->unrefHwdb(hwdb_);
    if (udev_ != nullptr)
        library_->unrefContext(udev_);
}

bool UdevHardwareDatabase::Open()
{
    if (tried_)
        return hwdb_ != nullptr;
    tried_ = true;
    if (!AnyDatabase())
        return false;
    library_ = std::make_unique<Library>();
    if (!library_->Load())
        return false;
    udev_ = library_->newContext();
    if (udev_ != nullptr)
        hwdb_ = library_->newHwdb(udev_);
    return hwdb_ != nullptr;
}

UdevHardwareDatabase::Names UdevHardwareDatabase::Look(const std::string& modalias)
{
    Names names;
    if (!Open())
        return names;
    for (udev_list_entry* entry = library_->properties(hwdb_, modalias.c_str(), 0); entry != nullptr;
         entry = library_->next(entry)) {
        const char* key = library_->name(entry);
        const char* value = library_->value(entry);
        if (key == nullptr || value == nullptr)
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
