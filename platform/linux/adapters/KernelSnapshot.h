// What one query reads from the kernel: links, IPv4 addresses and IPv4
// default routes of the main table, each as the kernel's dump gave them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace linux_platform {

struct Link {
    std::uint32_t index = 0;
    std::uint32_t flags = 0;          // IFF_*
    std::uint16_t hardwareType = 0;   // ARPHRD_*
    std::string name;
    std::string alias;
    std::string kind;                 // veth, bridge, vxlan, ...; empty for a device with a driver
    std::vector<std::uint8_t> hardwareAddress;
};

struct Address {
    std::uint32_t index = 0;
    std::uint32_t address = 0;        // network byte order
    std::uint8_t prefixLength = 0;
    bool finiteLifetime = false;      // set by a DHCP client, not configured by hand
};

struct DefaultRoute {
    std::uint32_t index = 0;          // the outgoing link
    std::uint32_t gateway = 0;        // network byte order
    std::uint32_t metric = 0;
};

struct KernelSnapshot {
    std::vector<Link> links;
    std::vector<Address> addresses;
    std::vector<DefaultRoute> routes;
};

}  // namespace linux_platform
