// What the report says about each adapter, apart from how its record is
// laid: the adapters the kernel's snapshot holds, and a plain view of each,
// filled by one function per field. Each function is the one home of its
// field's rule; RecordLayout.h copies views into the caller's records.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/adapters/InterfaceTypes.h"
#include "platform/linux/adapters/Routes.h"
#include "platform/linux/kernel/KernelSnapshot.h"
#include "platform/linux/leases/DhcpLeases.h"

namespace linux_platform {

struct Ipv4Entry {
    std::uint32_t address = 0;  // network byte order
    std::uint32_t mask = 0;     // network byte order
};

// One adapter as the kernel knows it: its link, its IPv4 addresses in the
// kernel's order (primary first), and the paths through it of the routes
// that count (PathsOf), in the snapshot's order; and its address and
// gateway lists as the report gives them (AddressesOf, GatewaysOf), made
// once by the join, so that what sizes the records is what they hold.
struct Adapter {
    const Link* link = nullptr;
    std::vector<const Address*> addresses;
    std::vector<Path> paths;
    std::vector<Ipv4Entry> addressList;
    std::vector<Ipv4Entry> gatewayList;
};

// Every link but loopback, in interface-index order, joined by index with
// its addresses and paths (PathsOf); what points at no link is left out.
std::vector<Adapter> JoinSnapshot(const KernelSnapshot& snapshot);

// What only the machine itself can tell about an adapter, asked only while
// its view is filled, and only where a field's rule needs it: the machine's
// own facts (GetAdaptersInfo.cpp) or a test's. A type, not an interface:
// the view is filled without a virtual call.
template <typename Facts>
concept AdapterFacts = requires(Facts& facts, const Link& link, std::uint32_t address) {
    // The hardware's name from the system's databases; empty: none known.
    { facts.HardwareName(link) } -> std::convertible_to<std::string>;
    // The driver's name (ethtool); empty: none to be had.
    { facts.DriverName(link) } -> std::convertible_to<std::string>;
    { facts.IsWireless(link) } -> std::convertible_to<bool>;
    // The servers of the current DHCP lease that holds the address on the
    // link; nothing when no current lease holds it.
    { facts.CurrentLease(link, address) } -> std::convertible_to<std::optional<LeaseServers>>;
};

struct DhcpView {
    bool enabled = false;
    std::uint32_t server = 0;            // network byte order; 0: none known
    std::vector<std::uint32_t> wins;     // the WINS servers, in the lease's order
};

struct AdapterView {
    std::string name;
    std::string description;
    std::vector<std::uint8_t> hardwareAddress;
    std::uint32_t index = 0;
    unsigned type = 0;                          // IANA interface type
    std::vector<Ipv4Entry> addresses;           // empty: none
    std::vector<Ipv4Entry> gateways;            // empty: none
    DhcpView dhcp;
};

// Adapter Name: the interface name.
std::string NameOf(const Link& link);

// The kind a description names: the kernel's, but "tap" for a tun device in
// tap mode, as ip -d link tells them apart ("tun type tap"); its type where
// the kernel gives it, else its hardware type (a tap carries Ethernet frames).
std::string KindOf(const Link& link);

// Adapter Desc: the alias; else the link's kind; else the hardware's name;
// else the driver's; else the interface name.
template <AdapterFacts Facts>
std::string DescriptionOf(const Link& link, Facts& facts)
{
    if (!link.alias.empty())
        return link.alias;
    if (std::string kind = KindOf(link); !kind.empty())
        return kind;
    if (std::string hardware = facts.HardwareName(link); !hardware.empty())
        return hardware;
    if (std::string driver = facts.DriverName(link); !driver.empty())
        return driver;
    return link.name;
}

// Adapter Addr: the link-layer address.
std::vector<std::uint8_t> HardwareAddressOf(const Link& link);

// Index: the interface index.
std::uint32_t IndexOf(const Link& link);

// Type: the IANA type of the link's hardware type; wireless for a device
// with a driver (no kind) that is a wireless one.
template <AdapterFacts Facts>
unsigned TypeOf(const Link& link, Facts& facts)
{
    return InterfaceTypeOf(link.hardwareType, link.kind.empty() && facts.IsWireless(link));
}

// The address an entry of the kernel's stands for: this end's (IFA_LOCAL);
// IFA_ADDRESS alone where the kernel gives no local one.
std::uint32_t AddressOf(const Address& address);

// IP Address and IP Mask: every IPv4 address, in the kernel's order.
std::vector<Ipv4Entry> AddressesOf(const Adapter& adapter);

// Gateway: the gateways of the adapter's paths, by the rules' order of
// tables, the lowest metric first within a table, a group's members in its
// order; a gateway reached twice is listed once, at its first place; each
// with a host mask. The routes' rule: defined in Routes.cpp.
std::vector<Ipv4Entry> GatewaysOf(const Adapter& adapter);

// Whether the address will run out, as DHCP clients install leased
// addresses; one configured by hand never does.
bool HasFiniteLifetime(const Address& address);

// DHCP Enabled, DHCP Server and the WINS servers: DHCP's when a client's
// current lease holds one of the addresses, or one has a finite lifetime;
// the servers are those of the first such address's lease.
template <AdapterFacts Facts>
DhcpView DhcpOf(const Adapter& adapter, Facts& facts)
{
    DhcpView dhcp;
    for (const Address* address : adapter.addresses) {
        std::optional<LeaseServers> lease = facts.CurrentLease(*adapter.link, AddressOf(*address));
        if (!lease && !HasFiniteLifetime(*address))
            continue;
        dhcp.enabled = true;
        if (lease) {
            dhcp.server = lease->dhcp;
            dhcp.wins = std::move(lease->wins);
        }
        break;
    }
    return dhcp;
}

// The view of an adapter. Its texts are as their sources gave them: the
// report shows them through ShowText, where they are printed.
template <AdapterFacts Facts>
AdapterView ViewOf(const Adapter& adapter, Facts& facts)
{
    const Link& link = *adapter.link;
    AdapterView view;
    view.name = NameOf(link);
    view.description = DescriptionOf(link, facts);
    view.hardwareAddress = HardwareAddressOf(link);
    view.index = IndexOf(link);
    view.type = TypeOf(link, facts);
    view.addresses = adapter.addressList;
    view.gateways = adapter.gatewayList;
    view.dhcp = DhcpOf(adapter, facts);
    return view;
}

}  // namespace linux_platform
