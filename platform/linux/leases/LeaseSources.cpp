/*
 * Relates a LeaseSource row to file names: LeaseFileName builds the name where the interface fixes
 * it whole, and IsLeaseFileOf tests a listed name where one part is free.
 */
#include "platform/linux/leases/LeaseSources.h"

#include <cstdint>
#include <cstring>

namespace linux_platform {

std::string LeaseFileName(const LeaseSource& source, const std::string& interfaceName, std::uint32_t interfaceIndex)
{
    switch (source.part) {
    case NamePart::None:
        return std::string(source.before) + source.after;
    case NamePart::Index:
        return source.before + std::to_string(interfaceIndex) + source.after;
    case NamePart::Interface:
        return source.before + interfaceName + source.after;
    case NamePart::AnythingThenInterface:
        return {};
    }
    return {};
}

bool IsLeaseFileOf(const LeaseSource& source, const std::string& name, const std::string& interfaceName)
{
    // BEFORE, at least one byte of anything, "-", the interface, AFTER.
    const std::string suffix = "-" + interfaceName + source.after;
    std::size_t prefix = std::strlen(source.before);
    // Being longer than both ends together leaves at least one byte between them:
    // "dhclient-a-eth0.lease" has 21 bytes against 11 + 9.
    return name.starts_with(source.before) && name.size() > suffix.size() + prefix && name.ends_with(suffix);
}

}  // namespace linux_platform
