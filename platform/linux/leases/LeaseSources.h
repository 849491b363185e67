// Where each DHCP client keeps its leases, in what format and under which
// file names: one row a source, in the order they are read (of two leases
// that end together, the one read first stands). A new client costs a row.
#pragma once

#include <cstdint>
#include <string>

#include "platform/linux/leases/DhcpLeases.h"

namespace linux_platform {

// How a source's file names are made from the interface: `before`, then the
// part named here, then `after`.
enum class NamePart {
    None,                   // one file for every interface: `before` alone
    Index,                  // the interface's index
    Interface,              // the interface's name
    AnythingThenInterface,  // anything (a connection's name), "-", the interface's name
};

struct LeaseSource {
    const char* folder;  // under the root
    LeaseReader read;    // the reader of the client's format (DhcpLeases.h)
    const char* before;
    NamePart part;
    const char* after;
};

// The folders are plain texts, so that nothing is allocated before the
// program starts.
inline constexpr LeaseSource LeaseSources[] = {
    {"run/systemd/netif/leases", ReadNetworkdLease, "", NamePart::Index, ""},
    // ifupdown's dhclient and the shared file, then other systems' folder.
    {"var/lib/dhcp", ReadDhclientLeases, "dhclient.leases", NamePart::None, ""},
    {"var/lib/dhcp", ReadDhclientLeases, "dhclient.", NamePart::Interface, ".leases"},
    {"var/lib/dhclient", ReadDhclientLeases, "dhclient.leases", NamePart::None, ""},
    {"var/lib/dhclient", ReadDhclientLeases, "dhclient-", NamePart::Interface, ".leases"},
    // NetworkManager's dhclient: dhclient-CONNECTION-INTERFACE.lease.
    {"var/lib/NetworkManager", ReadDhclientLeases, "dhclient-", NamePart::AnythingThenInterface, ".lease"},
    // NetworkManager's own client, as NetworkManager keeps what it got; after
    // dhclient's files: where NetworkManager runs dhclient, both name the same
    // lease.
    {"run/NetworkManager/devices", ReadNetworkManagerLease, "", NamePart::Index, ""},
    {"var/lib/dhcpcd", ReadDhcpcdLease, "", NamePart::Interface, ".lease"},
    {"var/lib/dhcpcd", ReadDhcpcdLease, "dhcpcd-", NamePart::Interface, ".lease"},
    {"var/lib/dhcpcd5", ReadDhcpcdLease, "", NamePart::Interface, ".lease"},
    {"var/lib/dhcpcd5", ReadDhcpcdLease, "dhcpcd-", NamePart::Interface, ".lease"},
    {"var/db/dhcpcd", ReadDhcpcdLease, "", NamePart::Interface, ".lease"},
    {"var/db/dhcpcd", ReadDhcpcdLease, "dhcpcd-", NamePart::Interface, ".lease"},
};

// The one file name a source has for the interface; empty for a source
// whose names are matched (AnythingThenInterface).
std::string LeaseFileName(const LeaseSource& source, const std::string& interfaceName, std::uint32_t interfaceIndex);

// Whether a file of the source's folder is one of the interface's.
bool IsLeaseFileOf(const LeaseSource& source, const std::string& name, const std::string& interfaceName);

}  // namespace linux_platform
