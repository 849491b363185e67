// The DHCP server that gave an interface its address, as the DHCP client's
// lease record names it. Every reader gives an empty text when the record is
// missing, unreadable, malformed or for another address.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace linux_platform {

// systemd-networkd: KEY=VALUE lines with ADDRESS= and SERVER_ADDRESS=.
std::string NetworkdLeaseServer(std::string_view contents, std::uint32_t address);

// dhclient (ISC format): the last `lease { ... }` block of the interface whose
// fixed-address is the address; its dhcp-server-identifier option.
std::string DhclientLeaseServer(std::string_view contents, const std::string& interfaceName, std::uint32_t address);

// dhcpcd: the stored DHCP reply; option 54 when its yiaddr is the address.
std::string DhcpcdLeaseServer(std::string_view contents, std::uint32_t address);

// Looks in the clients' own folders for the interface's lease (networkd,
// then dhclient and NetworkManager's dhclient, then dhcpcd).
std::string FindDhcpServer(const std::string& interfaceName, std::uint32_t interfaceIndex, std::uint32_t address);

}  // namespace linux_platform
