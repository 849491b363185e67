// What this machine tells of its adapters, as the view asks it
// (AdapterFacts): the hardware databases and sysfs, the drivers (through the
// kernel's door) and the DHCP clients' leases.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "platform/linux/hardware/DriverNames.h"
#include "platform/linux/hardware/HardwareNames.h"
#include "platform/linux/kernel/KernelSnapshot.h"
#include "platform/linux/kernel/KernelTransport.h"
#include "platform/linux/leases/LeaseIndex.h"

namespace linux_platform {

class MachineFacts {
public:
    MachineFacts(KernelTransport& kernel, LeaseIndex leases) : drivers_(kernel), leases_(std::move(leases)) {}

    std::string HardwareName(const Link& link) { return hardware_.HardwareNameOf(Identity(link)); }
    std::string DriverName(const Link& link) { return drivers_.DriverName(link.name); }
    bool IsWireless(const Link& link) { return hardware_.IsWireless(Identity(link)); }
    std::optional<LeaseServers> CurrentLease(const Link& link, std::uint32_t address)
    {
        return leases_.CurrentLease(link.name, link.index, address);
    }

private:
    static InterfaceIdentity Identity(const Link& link) { return {link.name, link.index, link.hardwareAddress}; }

    HardwareNames hardware_;
    DriverNames drivers_;
    LeaseIndex leases_;
};

}  // namespace linux_platform
