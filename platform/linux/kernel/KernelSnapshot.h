// What one query reads from the kernel: links, IPv4 addresses, the IPv4
// routing rules, the IPv4 default routes of the tables they look up and the
// nexthop objects those routes use, each as the kernel's dump gave them.
#pragma once

#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace linux_platform {

struct Link {
    std::uint32_t index = 0;
    std::uint32_t flags = 0;          // IFF_*
    std::uint16_t hardwareType = 0;   // ARPHRD_*
    std::string name;
    std::string alias;
    std::string kind;                 // IFLA_INFO_KIND: veth, bridge, tun, ...; empty for a device with a driver
    std::optional<std::uint8_t> tunType;  // IFLA_TUN_TYPE of a tun device: IFF_TUN or IFF_TAP, where given
    std::vector<std::uint8_t> hardwareAddress;
};

struct Address {
    std::uint32_t index = 0;
    std::optional<std::uint32_t> local;  // IFA_LOCAL, network byte order
    // IFA_ADDRESS, network byte order: the peer's address on a
    // point-to-point link, the local one again on any other.
    std::optional<std::uint32_t> ifaAddress;
    std::uint8_t prefixLength = 0;
    std::optional<std::uint32_t> validLifetime;  // IFA_CACHEINFO's ifa_valid, in seconds
};

// An IPv4 route of any type, as the kernel gave it; a snapshot holds those
// its route needs keep (RouteNeeds.h).
struct Route {
    std::uint32_t destination = 0;    // RTA_DST, network byte order; 0: none given
    std::uint8_t destinationLength = 0;  // rtm_dst_len
    std::uint32_t index = 0;          // the outgoing link; 0: none
    std::uint32_t gateway = 0;        // network byte order; 0: none
    std::uint32_t metric = 0;
    std::uint32_t table = 0;          // the routing table that holds it (RT_TABLE_MAIN, 100, ...)
    // Not 0: the route goes through this nexthop object, whose own links and
    // gateways are the route's. The kernel's compatibility mode also spells
    // them out in the route (a gateway, or one path per member of a group):
    // `index` and `gateway` then hold what it spelt out, for when the object
    // itself cannot be read.
    std::uint32_t nexthopId = 0;
    bool spelledOut = false;          // one of those spelt-out paths, not the route itself
    std::uint8_t type = RTN_UNSPEC;   // rtm_type: RTN_UNICAST, RTN_BLACKHOLE, RTN_UNREACHABLE, ...
};

// A nexthop object: one link and gateway, or a group of other nexthops.
struct Nexthop {
    std::uint32_t id = 0;
    std::uint8_t family = AF_INET;    // of its gateway: AF_INET, AF_INET6; AF_UNSPEC for a group
    std::uint32_t index = 0;          // the outgoing link; 0 for a group
    // NHA_GATEWAY's first four bytes (network byte order), 0 where it has
    // none: an IPv4 address where `family` is AF_INET, part of an IPv6 one
    // where it is AF_INET6.
    std::uint32_t gateway = 0;
    std::vector<std::uint32_t> group; // member ids, in the group's order
};

// An IPv4 routing rule that looks up a table ("ip rule add ... lookup 100").
struct Rule {
    std::uint32_t priority = 0;       // lower first
    std::uint32_t table = 0;          // RT_TABLE_UNSPEC (0) where the rule names none
    bool vrf = false;                 // FRA_L3MDEV: the table is a VRF device's, chosen as a packet is routed
};

// The parts of a snapshot that are dumped, and taken again, on their own.
// The rules decide which tables' routes are dumped, so they are one part
// with the routes.
enum SnapshotPart : unsigned {
    LinkPart = 1u << 0,
    AddressPart = 1u << 1,
    RoutePart = 1u << 2,  // the rules and the routes
    NexthopPart = 1u << 3,
};

// A set of parts.
class PartSet {
public:
    constexpr PartSet() = default;
    constexpr PartSet(SnapshotPart part) : bits_(part) {}  // NOLINT: a part is a set of one
    static constexpr PartSet Every() { return FromBits(LinkPart | AddressPart | RoutePart | NexthopPart); }

    constexpr bool Has(SnapshotPart part) const { return (bits_ & part) != 0; }
    constexpr bool Empty() const { return bits_ == 0; }
    constexpr PartSet operator|(PartSet other) const { return FromBits(bits_ | other.bits_); }
    constexpr PartSet operator&(PartSet other) const { return FromBits(bits_ & other.bits_); }
    constexpr PartSet Without(PartSet other) const { return FromBits(bits_ & ~other.bits_); }
    PartSet& operator|=(PartSet other) { return *this = *this | other; }
    constexpr bool operator==(const PartSet&) const = default;
    // The parts as bits (SnapshotPart's), for a line that names them.
    constexpr unsigned Bits() const { return bits_; }

private:
    static constexpr PartSet FromBits(unsigned bits)
    {
        PartSet set;
        set.bits_ = bits;
        return set;
    }
    unsigned bits_ = 0;
};

constexpr PartSet operator|(SnapshotPart a, SnapshotPart b)
{
    return PartSet(a) | PartSet(b);
}

struct KernelSnapshot {
    std::vector<Link> links;
    std::vector<Address> addresses;
    // The rules that look up a table, as dumped; `rulesRead` false where the
    // kernel answered no rules.
    std::vector<Rule> rules;
    bool rulesRead = false;
    std::vector<Route> routes;
    std::vector<Nexthop> nexthops;    // dumped only where the route needs ask for them
};

// Keeps the first of each link (by index), address (by link, local and
// IFA_ADDRESS and prefix), rule (by priority and table) and route (by
// every field) that came more than once: a dump the kernel walked while its
// set changed can give one twice (links are dumped by hash bucket, so a
// renamed or re-indexed link may come again; an address or a default route
// added at the head of its list shifts the walk), and no block, address nor
// gateway is listed twice.
void DropRepeats(KernelSnapshot& snapshot);

// Adds to the links, addresses, rules and routes of `newer` those of
// `older` it lacks, each after the one it followed in `older`: two walks of
// a set that kept changing, of which each may have skipped what a change
// ahead of its position moved past it (the kernel resumes a dump at a count
// of entries). What either walk skipped, the other has, unless both skipped
// it.
void MergeWalks(KernelSnapshot& newer, KernelSnapshot older);

// Whether `a` and `b` hold the same entries of `part` (its links,
// addresses, or rules and routes; never its nexthops), by the keys above,
// in the same order.
bool SameEntries(const KernelSnapshot& a, const KernelSnapshot& b, SnapshotPart part);

// Whether a walk of `part` gave one of its links or addresses twice, by the
// keys above: the kernel resumes a walk of either at a count, and an entry
// put ahead of that count between two answers moves the one at the
// boundary into the next answer too. Rules and routes are left out: two of
// them may share a key and both stand.
bool GaveAnEntryTwice(const KernelSnapshot& snapshot, SnapshotPart part);

}  // namespace linux_platform
