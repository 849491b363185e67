// The simulated kernel's world: its entries' keys and order, and the worlds the tests start from.
#include "tests/platform/linux/kernel/SimulatedKernel.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "tests/platform/linux/kernel/SimulatedKernelDetail.h"

namespace simulation {

// The kernel's order of each list.
bool RouteBefore(const SimRoute& a, const SimRoute& b)
{
    if (a.table != b.table)
        return a.table < b.table;
    // A table's default routes are one leaf of its trie, ordered by metric,
    // a new route before those of its metric (fib_insert_alias, before the
    // alias fib_find_alias finds).
    if (a.destinationLength == 0 && b.destinationLength == 0)
        return a.metric < b.metric;
    // Exactly one of the two is a default route here, and its length 0 puts it ahead of the
    // table's other prefixes.
    if (a.destinationLength == 0 || b.destinationLength == 0)
        return a.destinationLength < b.destinationLength;
    return ntohl(a.destination) < ntohl(b.destination);
}

std::string KeyOf(const SimLink& link)
{
    // The name and alias are part of the key, so a renamed link is a new entry to Added and
    // Removed.
    return "link " + std::to_string(link.index) + " " + link.name + " '" + link.alias + "'";
}

std::string KeyOf(const SimAddress& address)
{
    return "address " + std::to_string(address.index) + " " + Dotted(address.local) + "/" +
           std::to_string(address.prefixLength);
}

std::string KeyOf(const SimRule& rule)
{
    return "rule " + std::to_string(rule.priority) + " lookup " + std::to_string(rule.table);
}

std::string KeyOf(const SimRoute& route)
{
    // Every field RouteBefore sorts by is in the key, and the link, gateway and nexthop id too, so
    // routes that tie in the order still have keys of their own when one of these differs.
    return "route table " + std::to_string(route.table) + " " + Dotted(route.destination) + "/" +
           std::to_string(route.destinationLength) + " dev " + std::to_string(route.index) + " via " +
           Dotted(route.gateway) + " nexthop " + std::to_string(route.nexthopId) + " metric " +
           std::to_string(route.metric);
}

std::string KeyOf(const SimNexthop& nexthop)
{
    return "nexthop " + std::to_string(nexthop.id) + " dev " + std::to_string(nexthop.index) + " via " +
           Dotted(nexthop.gateway);
}

std::vector<std::string> KeysOf(const World& world)
{
    std::vector<std::string> keys;
    for (const SimLink& link : world.links)
        keys.push_back(KeyOf(link));
    for (const SimAddress& address : world.addresses)
        keys.push_back(KeyOf(address));
    for (const SimRule& rule : world.rules)
        keys.push_back(KeyOf(rule));
    for (const SimRoute& route : world.routes)
        keys.push_back(KeyOf(route));
    for (const SimNexthop& nexthop : world.nexthops)
        keys.push_back(KeyOf(nexthop));
    return keys;
}

// Each entry is rebuilt as its simulated counterpart, so that both sides get their text from the
// same KeyOf and can be compared as strings.
std::vector<std::string> KeysOf(const linux_platform::KernelSnapshot& snapshot)
{
    std::vector<std::string> keys;
    for (const linux_platform::Link& link : snapshot.links)
        keys.push_back(KeyOf(SimLink{link.index, link.name, link.alias}));
    // An address without a local part is keyed as if it were 0.
    for (const linux_platform::Address& address : snapshot.addresses)
        keys.push_back(KeyOf(SimAddress{address.index, address.local.value_or(0), address.prefixLength}));
    for (const linux_platform::Rule& rule : snapshot.rules)
        keys.push_back(KeyOf(SimRule{rule.priority, rule.table}));
    // The destination and length are filled in as 0, so a snapshot's routes are keyed as default
    // routes and never match the key of a /24 in the world.
    for (const linux_platform::Route& route : snapshot.routes)
        keys.push_back(KeyOf(SimRoute{route.table, 0, 0, route.index, route.gateway, route.metric, route.nexthopId}));
    for (const linux_platform::Nexthop& nexthop : snapshot.nexthops)
        keys.push_back(KeyOf(SimNexthop{nexthop.id, nexthop.index, nexthop.gateway}));
    return keys;
}

void PutRoutesInKernelOrder(World& world)
{
    // Stable, so that routes that tie, such as two defaults of one metric, keep the order the
    // caller gave them.
    std::stable_sort(world.routes.begin(), world.routes.end(), RouteBefore);
}

World MakeWorld(int links, int addresses, std::uint64_t seed)
{
    World world;
    world.links.push_back({1, "lo", ""});
    // The count includes loopback, so links = 4 gives lo, s2, s3 and s4. With seed 5 the larger
    // messages belong to s2, s9, s16 and so on.
    for (int i = 2; i <= links; ++i)
        world.links.push_back({static_cast<std::uint32_t>(i), "s" + std::to_string(i), "",
                               // One link in seven has a message larger than the watch's receive.
                               (seed + static_cast<std::uint64_t>(i)) % 7 == 0 ? 70 : 0});
    world.addresses.push_back({1, Address(127, 0, 0, 1), 8});
    // The addresses go round the links after loopback: with 4 links, the indexes run 2, 3, 4, 2,
    // 3, 4. Testing links in the condition also keeps the remainder from dividing by zero.
    for (int i = 0; i < addresses && links >= 2; ++i)
        world.addresses.push_back({static_cast<std::uint32_t>(2 + i % (links - 1)),
                                   Address(10, 100 + i / 250, i % 250, 1 + (i / 65000)), 24});
    // Groups the addresses by link after that round, each link's own staying in the order they
    // were made.
    std::stable_sort(world.addresses.begin(), world.addresses.end(),
                     [](const SimAddress& a, const SimAddress& b) { return a.index < b.index; });
    // Written in ascending priority, which the upper_bound in TurnTheRuleOfTable100 relies on.
    world.rules = {{0, RT_TABLE_LOCAL}, {32766, RT_TABLE_MAIN}, {32767, RT_TABLE_DEFAULT}};
    // The routes and the nexthop all name index 2, which exists only from two links up.
    if (links >= 2) {
        world.routes.push_back({RT_TABLE_MAIN, 0, 0, 2, Address(10, 100, 0, 254), 0});
        world.routes.push_back({RT_TABLE_MAIN, 24, Address(10, 100, 0, 0), 2, 0, 0});
        world.routes.push_back({RT_TABLE_MAIN, 24, Address(10, 101, 0, 0), 2, 0, 0});
        if (seed % 2 == 0) {
            world.nexthops.push_back({10, 2, Address(10, 100, 0, 250)});
            // Placed second by hand to keep RouteBefore's order: after the default of metric 0,
            // before the two /24 routes. Odd seeds get neither this route nor the nexthop.
            world.routes.insert(world.routes.begin() + 1, SimRoute{RT_TABLE_MAIN, 0, 0, 0, 0, 50, 10});
        }
    }
    return world;
}

}  // namespace simulation
