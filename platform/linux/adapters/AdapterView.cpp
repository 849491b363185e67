#include "platform/linux/adapters/AdapterView.h"

#include <arpa/inet.h>
#include <linux/rtnetlink.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <net/if_arp.h>

#include <algorithm>
#include <unordered_map>

namespace linux_platform {

namespace {

// Groups within groups are not made by the kernel; the depth bound keeps a
// malformed answer from looping.
constexpr int NexthopDepth = 2;

// A path the report can show: through a link, to an IPv4 gateway.
bool IsPath(std::uint32_t index, std::uint32_t gateway)
{
    return index != 0 && gateway != 0;
}

// Only a unicast route forwards: a blackhole, unreachable or prohibit
// default route sends nothing to a gateway. It goes through a path of its
// own or through a nexthop object.
bool Forwards(const DefaultRoute& route)
{
    return route.type == RTN_UNICAST && (IsPath(route.index, route.gateway) || route.nexthopId != 0);
}

// A nexthop's gateway is the report's only where it is an IPv4 one: an IPv4
// route may go through an IPv6 gateway (RFC 5549), which no IPv4 field holds.
bool IsIpv4Path(const Nexthop& nexthop)
{
    return nexthop.family == AF_INET && IsPath(nexthop.index, nexthop.gateway);
}

// The link and gateway of each path of a route: its own, or those of its
// nexthop object, one per member of a group. What the kernel's compatibility
// mode spells out beside the object counts only when the object itself is
// not known (its dump refused), so each path comes once in either mode.
template <typename Emit>
void ResolveRoute(const DefaultRoute& route, const std::unordered_map<std::uint32_t, const Nexthop*>& nexthops,
                  Emit emit)
{
    if (route.nexthopId == 0) {
        emit(route);
        return;
    }
    if (!nexthops.contains(route.nexthopId)) {
        if (IsPath(route.index, route.gateway))
            emit(DefaultRoute{route.index, route.gateway, route.metric, route.table, 0, false});
        return;
    }
    if (route.spelledOut)
        return;
    auto resolve = [&](auto& self, std::uint32_t id, int depth) -> void {
        auto found = nexthops.find(id);
        if (found == nexthops.end() || depth > NexthopDepth)
            return;
        const Nexthop& nexthop = *found->second;
        if (nexthop.group.empty()) {
            if (IsIpv4Path(nexthop))
                emit(DefaultRoute{nexthop.index, nexthop.gateway, route.metric, route.table, 0, false});
            return;
        }
        for (std::uint32_t member : nexthop.group)
            self(self, member, depth + 1);
    };
    resolve(resolve, route.nexthopId, 0);
}

}  // namespace

std::vector<std::uint32_t> TablesLookedUp(const KernelSnapshot& snapshot)
{
    if (!snapshot.rulesRead)
        return {RT_TABLE_MAIN};
    std::vector<Rule> rules = snapshot.rules;
    std::stable_sort(rules.begin(), rules.end(), [](const Rule& a, const Rule& b) { return a.priority < b.priority; });
    std::vector<std::uint32_t> tables;
    for (const Rule& rule : rules) {
        // A VRF rule's table is the device's, known only while a packet is
        // routed; a rule that names no table looks none up.
        if (rule.vrf || rule.table == RT_TABLE_UNSPEC || rule.table == RT_TABLE_LOCAL)
            continue;
        if (std::find(tables.begin(), tables.end(), rule.table) == tables.end())
            tables.push_back(rule.table);
    }
    return tables;
}

std::vector<Adapter> JoinSnapshot(const KernelSnapshot& snapshot)
{
    std::vector<Adapter> adapters;
    adapters.reserve(snapshot.links.size());
    for (const Link& link : snapshot.links)
        if (!(link.flags & IFF_LOOPBACK))
            adapters.push_back(Adapter{&link, {}, {}});
    // In index order, as the kernel dumps them already.
    auto byIndex = [](const Adapter& a, const Adapter& b) { return a.link->index < b.link->index; };
    if (!std::is_sorted(adapters.begin(), adapters.end(), byIndex))
        std::stable_sort(adapters.begin(), adapters.end(), byIndex);
    // The adapter of an index, found in that order.
    auto adapterOf = [&](std::uint32_t index) -> Adapter* {
        auto found = std::partition_point(adapters.begin(), adapters.end(),
                                          [&](const Adapter& a) { return a.link->index < index; });
        return found != adapters.end() && found->link->index == index ? &*found : nullptr;
    };

    for (const Address& address : snapshot.addresses)
        if (Adapter* adapter = adapterOf(address.index))
            adapter->addresses.push_back(&address);

    std::unordered_map<std::uint32_t, const Nexthop*> nexthops;
    nexthops.reserve(snapshot.nexthops.size());
    for (const Nexthop& nexthop : snapshot.nexthops)
        nexthops.emplace(nexthop.id, &nexthop);

    // A table's place among those the rules look up ranks its routes.
    std::vector<std::uint32_t> tables = TablesLookedUp(snapshot);
    std::unordered_map<std::uint32_t, std::uint32_t> rankOf;
    for (std::size_t i = 0; i < tables.size(); ++i)
        rankOf.emplace(tables[i], static_cast<std::uint32_t>(i));

    for (const DefaultRoute& route : snapshot.routes) {
        auto rank = rankOf.find(route.table);
        if (rank == rankOf.end() || !Forwards(route))
            continue;
        ResolveRoute(route, nexthops, [&](const DefaultRoute& path) {
            if (Adapter* adapter = adapterOf(path.index))
                adapter->paths.push_back({rank->second, path});
        });
    }
    return adapters;
}

namespace {

std::uint32_t Mask(unsigned prefixLength)
{
    return htonl(prefixLength == 0 ? 0 : ~0u << (32 - prefixLength));
}

// A gateway's entry carries a host mask.
constexpr std::uint32_t HostMask = 0xFFFFFFFFu;

// A lifetime that never runs out (INFINITY_LIFE_TIME): an address configured by hand.
constexpr std::uint32_t InfiniteLifetime = 0xFFFFFFFFu;

}  // namespace

std::string NameOf(const Link& link)
{
    return link.name;
}

std::string KindOf(const Link& link)
{
    if (link.kind == "tun" && (link.tunType ? *link.tunType == IFF_TAP : link.hardwareType == ARPHRD_ETHER))
        return "tap";
    return link.kind;
}

std::vector<std::uint8_t> HardwareAddressOf(const Link& link)
{
    return link.hardwareAddress;
}

std::uint32_t IndexOf(const Link& link)
{
    return link.index;
}

std::uint32_t AddressOf(const Address& address)
{
    return address.local.value_or(address.peer.value_or(0));
}

bool HasFiniteLifetime(const Address& address)
{
    return address.validLifetime && *address.validLifetime != InfiniteLifetime;
}

std::vector<Ipv4Entry> AddressesOf(const Adapter& adapter)
{
    std::vector<Ipv4Entry> entries;
    entries.reserve(adapter.addresses.size());
    for (const Address* address : adapter.addresses)
        entries.push_back({AddressOf(*address), Mask(address->prefixLength)});
    return entries;
}

std::vector<Ipv4Entry> GatewaysOf(const Adapter& adapter)
{
    std::vector<RankedPath> paths = adapter.paths;
    std::stable_sort(paths.begin(), paths.end(), [](const RankedPath& a, const RankedPath& b) {
        return a.rank != b.rank ? a.rank < b.rank : a.path.metric < b.path.metric;
    });
    // The first table and metric that reach a gateway place it; it is listed once.
    std::vector<Ipv4Entry> entries;
    for (const RankedPath& entry : paths)
        if (std::none_of(entries.begin(), entries.end(),
                         [&](const Ipv4Entry& listed) { return listed.address == entry.path.gateway; }))
            entries.push_back({entry.path.gateway, HostMask});
    return entries;
}

}  // namespace linux_platform
