// What the report says about each adapter, apart from how its record is
// laid: the adapters the kernel's snapshot holds, and a plain view of each,
// filled by one function per field. Each function is the one home of its
// field's rule; RecordLayout.h lays views into the caller's records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/kernel/KernelSnapshot.h"
#include "platform/linux/leases/DhcpLeases.h"

namespace linux_platform {

// One adapter as the kernel knows it: its link, its IPv4 addresses in the
// kernel's order (primary first), and the gateways of its default routes
// in the report's order (GatewaysInOrder).
struct Adapter {
    const Link* link = nullptr;
    std::vector<const Address*> addresses;
    std::vector<DefaultRoute> gateways;
};

// Every link but loopback, in interface-index order, with its addresses and
// the gateways of the default routes of the tables the rules look up.
std::vector<Adapter> JoinSnapshot(const KernelSnapshot& snapshot);

// A default route's path through an adapter, with the place of its table
// among those the rules look up.
struct RankedPath {
    std::uint32_t rank = 0;
    DefaultRoute path;
};

// Gateway: by the rules' order of tables, the lowest metric first within a
// table, a group's members in its order; a gateway reached twice is listed
// once, at its first place.
std::vector<DefaultRoute> GatewaysInOrder(std::vector<RankedPath> paths);

// What only the machine itself can tell about an adapter; asked only while
// its view is filled, and only where a field's rule needs it.
class AdapterFacts {
public:
    virtual ~AdapterFacts() = default;
    // The hardware's name from the system's databases; empty: none known.
    virtual std::string HardwareName(const Link& link) = 0;
    // The driver's name (ethtool); empty: none to be had.
    virtual std::string DriverName(const Link& link) = 0;
    virtual bool IsWireless(const Link& link) = 0;
    // The servers of the current DHCP lease that holds the address on the
    // link; nothing when no current lease holds it.
    virtual std::optional<LeaseServers> CurrentLease(const Link& link, std::uint32_t address) = 0;
};

struct Ipv4Entry {
    std::uint32_t address = 0;  // network byte order
    std::uint32_t mask = 0;     // network byte order
};

struct DhcpView {
    bool enabled = false;
    std::uint32_t server = 0;            // network byte order; 0: none known
    std::vector<std::uint32_t> wins;     // the WINS servers, in the server's order
};

struct AdapterView {
    std::string name;
    std::string description;
    std::vector<std::uint8_t> hardwareAddress;  // at most a record's 8 bytes
    std::uint32_t index = 0;
    unsigned type = 0;                          // IANA interface type
    std::vector<Ipv4Entry> addresses;           // empty: none
    std::vector<Ipv4Entry> gateways;            // empty: none
    DhcpView dhcp;
};

AdapterView ViewOf(const Adapter& adapter, AdapterFacts& facts);

// Adapter Name: the interface name.
std::string NameOf(const Link& link);
// Adapter Desc: the alias; else the link's kind; else the hardware's name;
// else the driver's; else the interface name.
std::string DescriptionOf(const Link& link, AdapterFacts& facts);
// Adapter Addr: the link-layer address, at most its first 8 bytes.
std::vector<std::uint8_t> HardwareAddressOf(const Link& link);
// Type: the IANA type of the link's hardware type; wireless for a device
// with a driver (no kind) that is a wireless one.
unsigned TypeOf(const Link& link, AdapterFacts& facts);
// IP Address and IP Mask: every IPv4 address, in the kernel's order.
std::vector<Ipv4Entry> AddressesOf(const Adapter& adapter);
// Gateway: the joined gateways (GatewaysInOrder), each with a host mask.
std::vector<Ipv4Entry> GatewaysOf(const Adapter& adapter);
// DHCP Enabled, DHCP Server and the WINS servers: DHCP's when a client's
// current lease holds one of the addresses, or one has a finite lifetime,
// as clients install leased addresses; the servers are those of the first
// such address's lease.
DhcpView DhcpOf(const Adapter& adapter, AdapterFacts& facts);

}  // namespace linux_platform
