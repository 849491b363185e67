#include "platform/linux/adapters/AdapterView.h"

#include <arpa/inet.h>
#include <linux/rtnetlink.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <net/if_arp.h>

#include <algorithm>
#include <utility>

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

// A key and the place of its item: every list here is put in order by this
// one sort, equal keys keeping their first order.
using Keyed = std::pair<std::uint64_t, std::uint32_t>;

// The items' places in the order of their keys, ties in their first order.
std::vector<std::uint32_t> StableOrder(std::vector<Keyed> keyed)
{
    std::sort(keyed.begin(), keyed.end());
    std::vector<std::uint32_t> order;
    order.reserve(keyed.size());
    for (const Keyed& entry : keyed)
        order.push_back(entry.second);
    return order;
}

// The snapshot's nexthop objects by id, found by a binary search.
class NexthopsById {
public:
    explicit NexthopsById(const std::vector<Nexthop>& nexthops) : nexthops_(nexthops)
    {
        byId_.reserve(nexthops.size());
        for (std::size_t i = 0; i < nexthops.size(); ++i)
            byId_.push_back({nexthops[i].id, static_cast<std::uint32_t>(i)});
        std::sort(byId_.begin(), byId_.end());
    }
    // The first object of the id in the snapshot's order, as a map filled in that order keeps.
    const Nexthop* Find(std::uint32_t id) const
    {
        auto found = std::lower_bound(byId_.begin(), byId_.end(), Keyed{id, 0});
        return found != byId_.end() && found->first == id ? &nexthops_[found->second] : nullptr;
    }

private:
    const std::vector<Nexthop>& nexthops_;
    std::vector<Keyed> byId_;
};

// The link and gateway of each path of a route: its own, or those of its
// nexthop object, one per member of a group. What the kernel's compatibility
// mode spells out beside the object counts only when the object itself is
// not known (its dump refused), so each path comes once in either mode.
template <typename Emit>
void ResolveRoute(const DefaultRoute& route, const NexthopsById& nexthops, Emit emit)
{
    if (route.nexthopId == 0) {
        emit(route);
        return;
    }
    if (nexthops.Find(route.nexthopId) == nullptr) {
        if (IsPath(route.index, route.gateway))
            emit(DefaultRoute{route.index, route.gateway, route.metric, route.table, 0, false});
        return;
    }
    if (route.spelledOut)
        return;
    auto resolve = [&](auto& self, std::uint32_t id, int depth) -> void {
        const Nexthop* found = nexthops.Find(id);
        if (found == nullptr || depth > NexthopDepth)
            return;
        const Nexthop& nexthop = *found;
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
    std::vector<Keyed> byPriority;
    byPriority.reserve(snapshot.rules.size());
    for (std::size_t i = 0; i < snapshot.rules.size(); ++i)
        byPriority.push_back({snapshot.rules[i].priority, static_cast<std::uint32_t>(i)});
    std::vector<std::uint32_t> tables;
    for (std::uint32_t place : StableOrder(std::move(byPriority))) {
        const Rule& rule = snapshot.rules[place];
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
    // In index order, which the kernel's own order often is already.
    std::vector<Keyed> byIndex;
    byIndex.reserve(snapshot.links.size());
    for (std::size_t i = 0; i < snapshot.links.size(); ++i)
        if (!(snapshot.links[i].flags & IFF_LOOPBACK))
            byIndex.push_back({snapshot.links[i].index, static_cast<std::uint32_t>(i)});
    if (!std::is_sorted(byIndex.begin(), byIndex.end()))
        std::sort(byIndex.begin(), byIndex.end());
    std::vector<Adapter> adapters;
    adapters.reserve(byIndex.size());
    for (const Keyed& entry : byIndex)
        adapters.push_back(Adapter{&snapshot.links[entry.second], {}, {}});
    // The adapter of an index, found in that order.
    auto adapterOf = [&](std::uint32_t index) -> Adapter* {
        auto found = std::partition_point(adapters.begin(), adapters.end(),
                                          [&](const Adapter& a) { return a.link->index < index; });
        return found != adapters.end() && found->link->index == index ? &*found : nullptr;
    };

    for (const Address& address : snapshot.addresses)
        if (Adapter* adapter = adapterOf(address.index))
            adapter->addresses.push_back(&address);

    NexthopsById nexthops(snapshot.nexthops);

    // A table's place among those the rules look up ranks its routes.
    std::vector<std::uint32_t> tables = TablesLookedUp(snapshot);

    for (const DefaultRoute& route : snapshot.routes) {
        auto table = std::find(tables.begin(), tables.end(), route.table);
        if (table == tables.end() || !Forwards(route))
            continue;
        auto rank = static_cast<std::uint32_t>(table - tables.begin());
        ResolveRoute(route, nexthops, [&](const DefaultRoute& path) {
            if (Adapter* adapter = adapterOf(path.index))
                adapter->paths.push_back({rank, path});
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
    std::vector<Keyed> byRankAndMetric;
    byRankAndMetric.reserve(adapter.paths.size());
    for (std::size_t i = 0; i < adapter.paths.size(); ++i) {
        const RankedPath& entry = adapter.paths[i];
        byRankAndMetric.push_back({std::uint64_t{entry.rank} << 32 | entry.path.metric, static_cast<std::uint32_t>(i)});
    }
    // The first table and metric that reach a gateway place it; it is listed once.
    std::vector<Ipv4Entry> entries;
    for (std::uint32_t place : StableOrder(std::move(byRankAndMetric)))
        if (const RankedPath& entry = adapter.paths[place]; std::none_of(entries.begin(), entries.end(),
                         [&](const Ipv4Entry& listed) { return listed.address == entry.path.gateway; }))
            entries.push_back({entry.path.gateway, HostMask});
    return entries;
}

}  // namespace linux_platform
