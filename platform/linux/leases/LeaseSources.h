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
    {.folder = "run/systemd/netif/leases", .read = ReadNetworkdLease,
     .before = "", .part = NamePart::Index, .after = ""},
    // ifupdown's dhclient and the shared file, then other systems' folder.
    {.folder = "var/lib/dhcp", .read = ReadDhclientLeases,
     .before = "dhclient.leases", .part = NamePart::None, .after = ""},
    {.folder = "var/lib/dhcp", .read = ReadDhclientLeases,
     .before = "dhclient.", .part = NamePart::Interface, .after = ".leases"},
    {.folder = "var/lib/dhclient", .read = ReadDhclientLeases,
     .before = "dhclient.leases", .part = NamePart::None, .after = ""},
    {.folder = "var/lib/dhclient", .read = ReadDhclientLeases,
     .before = "dhclient-", .part = NamePart::Interface, .after = ".leases"},
    // NetworkManager's dhclient: dhclient-CONNECTION-INTERFACE.lease.
    {.folder = "var/lib/NetworkManager", .read = ReadDhclientLeases,
     .before = "dhclient-", .part = NamePart::AnythingThenInterface, .after = ".lease"},
    // NetworkManager's own client, as NetworkManager keeps what it got; after
    // dhclient's files: where NetworkManager runs dhclient, both name the same
    // lease.
    {.folder = "run/NetworkManager/devices", .read = ReadNetworkManagerLease,
     .before = "", .part = NamePart::Index, .after = ""},
    {.folder = "var/lib/dhcpcd", .read = ReadDhcpcdLease,
     .before = "", .part = NamePart::Interface, .after = ".lease"},
    {.folder = "var/lib/dhcpcd", .read = ReadDhcpcdLease,
     .before = "dhcpcd-", .part = NamePart::Interface, .after = ".lease"},
    {.folder = "var/lib/dhcpcd5", .read = ReadDhcpcdLease,
     .before = "", .part = NamePart::Interface, .after = ".lease"},
    {.folder = "var/lib/dhcpcd5", .read = ReadDhcpcdLease,
     .before = "dhcpcd-", .part = NamePart::Interface, .after = ".lease"},
    {.folder = "var/db/dhcpcd", .read = ReadDhcpcdLease,
     .before = "", .part = NamePart::Interface, .after = ".lease"},
    {.folder = "var/db/dhcpcd", .read = ReadDhcpcdLease,
     .before = "dhcpcd-", .part = NamePart::Interface, .after = ".lease"},
};

// The one file name a source has for the interface; empty for a source
// whose names are matched (AnythingThenInterface).
std::string LeaseFileName(const LeaseSource& source, const std::string& interfaceName, std::uint32_t interfaceIndex);

// Whether a file of the source's folder is one of the interface's.
bool IsLeaseFileOf(const LeaseSource& source, const std::string& name, const std::string& interfaceName);

}  // namespace linux_platform
