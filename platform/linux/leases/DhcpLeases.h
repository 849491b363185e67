// What a DHCP client's lease record says: which address it leased from which
// server, and until when. Every reader is pure (file text in, leases out),
// reports what the record says, and gives nothing for a record that is
// malformed or leases no address.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace linux_platform {

// A lease that never runs out, as the lease time 0xFFFFFFFF means.
constexpr std::uint32_t InfiniteLeaseTime = 0xFFFFFFFFu;

// What a lease says of the servers an adapter reports.
struct LeaseServers {
    std::uint32_t dhcp = 0;             // network byte order; 0 when the lease names none
    // The WINS (NetBIOS name) servers the server handed out (option 44), in its order.
    std::vector<std::uint32_t> wins;    // network byte order
};

// A lease as its record writes it; when it ends is LeaseEnd.h's to say.
struct Lease {
    std::string interfaceName;               // empty: the interface the file is named for
    std::uint32_t address = 0;               // network byte order
    LeaseServers servers;
    std::optional<std::int64_t> expires;     // seconds since the epoch, when the record says
    std::optional<std::uint32_t> leaseTime;  // seconds from when the file was written, when it says
    bool saysNever = false;                  // the record says it never ends (dhclient's "expire never")
};

// Where a reader hands each lease it reads, none kept.
using LeaseSink = std::function<void(Lease&)>;

// Every reader: a file's contents in, each lease it holds handed to `take`
// in the file's order.
using LeaseReader = void (*)(std::string_view contents, const LeaseSink& take);

// systemd-networkd: KEY=VALUE lines with ADDRESS=, SERVER_ADDRESS= and LIFETIME=.
void ReadNetworkdLease(std::string_view contents, const LeaseSink& take);

// dhclient (ISC format): every `lease { ... }` block.
void ReadDhclientLeases(std::string_view contents, const LeaseSink& take);

// NetworkManager's own DHCP client, as NetworkManager keeps what it got in
// its device state file (/run/NetworkManager/devices/INDEX, a key file): in
// section [dhcp4], dhcp4.ip_address, dhcp4.dhcp_server_identifier,
// dhcp4.expiry (seconds since the epoch), dhcp4.dhcp_lease_time and
// dhcp4.netbios_name_servers ("A B"). A value that is not what its key holds
// makes the whole record no lease.
void ReadNetworkManagerLease(std::string_view contents, const LeaseSink& take);

// dhcpcd: the stored DHCP reply: yiaddr, option 54 (server), option 51
// (lease time) and option 44 (WINS servers).
void ReadDhcpcdLease(std::string_view contents, const LeaseSink& take);

// Every format read, by the name the fuzz target and the tests know it by.
struct LeaseFormat {
    const char* name;
    LeaseReader read;
};

inline constexpr LeaseFormat LeaseFormats[] = {
    {"networkd", ReadNetworkdLease},
    {"dhclient", ReadDhclientLeases},
    {"networkmanager", ReadNetworkManagerLease},
    {"dhcpcd", ReadDhcpcdLease},
};

}  // namespace linux_platform
