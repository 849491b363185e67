#include "platform/linux/adapters/Routes.h"

#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <algorithm>

#include "platform/linux/adapters/AdapterView.h"
#include "platform/linux/adapters/StableOrder.h"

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
bool Forwards(const Route& route)
{
    return route.type == RTN_UNICAST && (IsPath(route.index, route.gateway) || route.nexthopId != 0);
}

// A nexthop's gateway is the report's only where it is an IPv4 one: an IPv4
// route may go through an IPv6 gateway (RFC 5549), which no IPv4 field holds.
bool IsIpv4Path(const Nexthop& nexthop)
{
    return nexthop.family == AF_INET && IsPath(nexthop.index, nexthop.gateway);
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

// The link and gateway of each path of a route, as `emit(index, gateway)`:
// its own, or those of its nexthop object, one per member of a group. What
// the kernel's compatibility mode spells out beside the object counts only
// when the object itself is not known (its dump refused), so each path
// comes once in either mode.
template <typename Emit>
void ResolveRoute(const Route& route, const NexthopsById& nexthops, Emit emit)
{
    if (route.nexthopId == 0) {
        emit(route.index, route.gateway);
        return;
    }
    if (nexthops.Find(route.nexthopId) == nullptr) {
        if (IsPath(route.index, route.gateway))
            emit(route.index, route.gateway);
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
                emit(nexthop.index, nexthop.gateway);
            return;
        }
        for (std::uint32_t member : nexthop.group)
            self(self, member, depth + 1);
    };
    resolve(resolve, route.nexthopId, 0);
}

bool KeepsDefaultRoute(const Route& route)
{
    return route.destinationLength == 0;
}

// A route to another address than 0.0.0.0: 0.0.0.0/8, say, still comes
// among the default routes' addresses.
bool PastTheDefaultRoutes(const Route& route, std::uint32_t table)
{
    return route.table == table && route.destination != 0;
}

bool NamesANexthop(const KernelSnapshot& snapshot)
{
    return std::any_of(snapshot.routes.begin(), snapshot.routes.end(),
                       [](const Route& route) { return route.nexthopId != 0; });
}

// A gateway's entry carries a host mask.
constexpr std::uint32_t HostMask = 0xFFFFFFFFu;

}  // namespace

const RouteNeeds ReportRouteNeeds{TablesLookedUp, KeepsDefaultRoute, PastTheDefaultRoutes, NamesANexthop, 0};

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

std::vector<Path> PathsOf(const KernelSnapshot& snapshot)
{
    NexthopsById nexthops(snapshot.nexthops);

    // A table's place among those the rules look up ranks its routes.
    std::vector<std::uint32_t> tables = TablesLookedUp(snapshot);

    std::vector<Path> paths;
    for (const Route& route : snapshot.routes) {
        auto table = std::find(tables.begin(), tables.end(), route.table);
        if (table == tables.end() || !KeepsDefaultRoute(route) || !Forwards(route))
            continue;
        auto rank = static_cast<std::uint32_t>(table - tables.begin());
        ResolveRoute(route, nexthops, [&](std::uint32_t index, std::uint32_t gateway) {
            paths.push_back({index, gateway, route.metric, rank});
        });
    }
    return paths;
}

std::vector<Ipv4Entry> GatewaysOf(const Adapter& adapter)
{
    std::vector<Keyed> byRankAndMetric;
    byRankAndMetric.reserve(adapter.paths.size());
    for (std::size_t i = 0; i < adapter.paths.size(); ++i) {
        const Path& path = adapter.paths[i];
        byRankAndMetric.push_back({std::uint64_t{path.rank} << 32 | path.metric, static_cast<std::uint32_t>(i)});
    }
    // The first table and metric that reach a gateway place it; it is listed once.
    std::vector<Ipv4Entry> entries;
    for (std::uint32_t place : StableOrder(std::move(byRankAndMetric)))
        if (const Path& path = adapter.paths[place]; std::none_of(entries.begin(), entries.end(),
                         [&](const Ipv4Entry& listed) { return listed.address == path.gateway; }))
            entries.push_back({path.gateway, HostMask});
    return entries;
}

}  // namespace linux_platform
