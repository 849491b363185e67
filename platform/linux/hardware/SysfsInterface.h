// An interface's folder in the kernel's device tree, taken only where it is
// the interface that netlink named. A process that entered another network
// namespace without mounting sysfs anew (nsenter --net) still sees the
// sysfs of the namespace that mounted it, where the same name may be
// another device: the host's eth0, say, beside a container's moved card.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace linux_platform {

// An interface as the link dump gives it.
struct InterfaceIdentity {
    std::string_view name;
    std::uint32_t index = 0;
    std::span<const std::uint8_t> hardwareAddress;
};

// `sysfs`/class/net/NAME, where its ifindex and address are the
// interface's; nothing where they are another's, missing or unreadable.
std::optional<std::string> SysfsInterfaceFolder(const std::string& sysfs, const InterfaceIdentity& interface);

}  // namespace linux_platform
