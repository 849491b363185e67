#include "tests/platform/linux/kernel/SimulatedKernel.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "tests/platform/linux/kernel/NetlinkFixtures.h"

namespace simulation {
namespace {

using fixtures::Message;

// The kernel's smallest dump answer, and the most it fills one with: between
// them, the largest receive the channel has seen.
constexpr std::size_t FirstAnswer = 4096, LargestAnswer = 32 * 1024;
// The port of the neighbour who sends strays.
constexpr std::uint32_t Neighbour = 31337;
// A channel's receive buffer (net.core.rmem_default), which bounds its queue.
constexpr std::size_t ReceiveBufferBytes = 212992;
// The port the first channel is bound to: the process's id (netlink_autobind
// tries it first), which anyone can guess.
constexpr std::uint32_t ProcessPort = 7000;

std::string Dotted(std::uint32_t address)
{
    const auto* b = reinterpret_cast<const unsigned char*>(&address);
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
           std::to_string(b[3]);
}

std::uint32_t Address(unsigned a, unsigned b, unsigned c, unsigned d)
{
    unsigned char bytes[4] = {static_cast<unsigned char>(a), static_cast<unsigned char>(b),
                              static_cast<unsigned char>(c), static_cast<unsigned char>(d)};
    std::uint32_t address;
    std::memcpy(&address, bytes, 4);
    return address;
}

std::vector<char> Bytes(const Message& message)
{
    const auto* at = reinterpret_cast<const char*>(message.get());
    return {at, at + message.get()->nlmsg_len};
}

Message EncodeLink(const SimLink& link, std::uint16_t type)
{
    fixtures::LinkFields fields{.index = static_cast<int>(link.index), .name = link.name};
    fields.address = {0x02, 0x00, 0x00, 0x00, static_cast<std::uint8_t>(link.index >> 8),
                      static_cast<std::uint8_t>(link.index)};
    fields.alias = link.alias;
    fields.kind = link.kind;
    if (link.index == 1) {
        fields.type = ARPHRD_LOOPBACK;
        fields.flags = IFF_UP | IFF_LOOPBACK;
        fields.kind = "";
    }
    Message built = fixtures::LinkMessage(fields);
    Message m(type, 16384);
    std::memcpy(m.get(), built.get(), built.get()->nlmsg_len);
    m.get()->nlmsg_type = type;
    if (link.alternativeNames > 0) {
        nlattr* names = m.Open(IFLA_PROP_LIST | NLA_F_NESTED);
        for (int i = 0; i < link.alternativeNames; ++i) {
            std::string name = "alt" + std::to_string(link.index) + "x" + std::to_string(i);
            m.Text(IFLA_ALT_IFNAME, name + std::string(120 - name.size(), 'n'));
        }
        m.Close(names);
    }
    return m;
}

Message EncodeAddress(const SimAddress& address, std::uint16_t type)
{
    Message m = fixtures::AddressMessage(static_cast<int>(address.index), Dotted(address.local).c_str(),
                                         address.prefixLength);
    m.get()->nlmsg_type = type;
    return m;
}

Message EncodeRule(const SimRule& rule, std::uint16_t type)
{
    Message m = fixtures::RuleMessage(rule.priority, rule.table);
    m.get()->nlmsg_type = type;
    return m;
}

Message EncodeNexthop(const SimNexthop& nexthop, std::uint16_t type)
{
    Message m = fixtures::NexthopMessage(nexthop.id, static_cast<int>(nexthop.index), Dotted(nexthop.gateway).c_str());
    m.get()->nlmsg_type = type;
    return m;
}

Message EncodeRoute(const SimRoute& route, std::uint16_t type)
{
    if (route.nexthopId != 0) {
        Message m = fixtures::NexthopRouteMessage(route.nexthopId, route.metric);
        m.get()->nlmsg_type = type;
        return m;
    }
    Message m = route.destinationLength == 0
                    ? fixtures::DefaultRouteMessage(static_cast<int>(route.index), Dotted(route.gateway).c_str(),
                                                    route.metric, route.table)
                    : fixtures::PrefixRouteMessage(Dotted(route.destination).c_str(), route.destinationLength,
                                                   route.table);
    m.get()->nlmsg_type = type;
    return m;
}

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
    if (a.destinationLength == 0 || b.destinationLength == 0)
        return a.destinationLength < b.destinationLength;
    return ntohl(a.destination) < ntohl(b.destination);
}

}  // namespace

std::string KeyOf(const SimLink& link)
{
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

std::vector<std::string> KeysOf(const linux_platform::KernelSnapshot& snapshot)
{
    std::vector<std::string> keys;
    for (const linux_platform::Link& link : snapshot.links)
        keys.push_back(KeyOf(SimLink{link.index, link.name, link.alias}));
    for (const linux_platform::Address& address : snapshot.addresses)
        keys.push_back(KeyOf(SimAddress{address.index, address.local.value_or(0), address.prefixLength}));
    for (const linux_platform::Rule& rule : snapshot.rules)
        keys.push_back(KeyOf(SimRule{rule.priority, rule.table}));
    for (const linux_platform::DefaultRoute& route : snapshot.routes)
        keys.push_back(KeyOf(SimRoute{route.table, 0, 0, route.index, route.gateway, route.metric, route.nexthopId}));
    for (const linux_platform::Nexthop& nexthop : snapshot.nexthops)
        keys.push_back(KeyOf(SimNexthop{nexthop.id, nexthop.index, nexthop.gateway}));
    return keys;
}

void PutRoutesInKernelOrder(World& world)
{
    std::stable_sort(world.routes.begin(), world.routes.end(), RouteBefore);
}

World MakeWorld(int links, int addresses, std::uint64_t seed)
{
    World world;
    world.links.push_back({1, "lo", ""});
    for (int i = 2; i <= links; ++i)
        world.links.push_back({static_cast<std::uint32_t>(i), "s" + std::to_string(i), "",
                               // One link in seven has a message larger than the watch's receive.
                               (seed + static_cast<std::uint64_t>(i)) % 7 == 0 ? 70 : 0});
    world.addresses.push_back({1, Address(127, 0, 0, 1), 8});
    for (int i = 0; i < addresses && links >= 2; ++i)
        world.addresses.push_back({static_cast<std::uint32_t>(2 + i % (links - 1)),
                                   Address(10, 100 + i / 250, i % 250, 1 + (i / 65000)), 24});
    std::stable_sort(world.addresses.begin(), world.addresses.end(),
                     [](const SimAddress& a, const SimAddress& b) { return a.index < b.index; });
    world.rules = {{0, RT_TABLE_LOCAL}, {32766, RT_TABLE_MAIN}, {32767, RT_TABLE_DEFAULT}};
    if (links >= 2) {
        world.routes.push_back({RT_TABLE_MAIN, 0, 0, 2, Address(10, 100, 0, 254), 0});
        world.routes.push_back({RT_TABLE_MAIN, 24, Address(10, 100, 0, 0), 2, 0, 0});
        world.routes.push_back({RT_TABLE_MAIN, 24, Address(10, 101, 0, 0), 2, 0, 0});
        if (seed % 2 == 0) {
            world.nexthops.push_back({10, 2, Address(10, 100, 0, 250)});
            world.routes.insert(world.routes.begin() + 1, SimRoute{RT_TABLE_MAIN, 0, 0, 0, 0, 50, 10});
        }
    }
    return world;
}

SimulatedKernel::SimulatedKernel(World world, Schedule schedule, std::uint64_t seed)
    : world_(std::move(world)), schedule_(schedule), state_(seed * 0x9E3779B97F4A7C15ull + 1)
{
    for (const std::string& key : KeysOf(world_))
        initial_.insert(key);
    everPresent_ = initial_;
    RecordJoins();
    for (const SimLink& link : world_.links)
        nextIndex_ = std::max(nextIndex_, link.index + 1);
}

std::uint64_t SimulatedKernel::Next()
{
    // splitmix64: the same on every platform and standard library.
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

std::set<std::string> SimulatedKernel::Stable() const
{
    std::set<std::string> stable;
    for (const std::string& key : initial_)
        if (!touched_.count(key))
            stable.insert(key);
    return stable;
}

void SimulatedKernel::Added(const std::string& key)
{
    everPresent_.insert(key);
    touched_.insert(key);
    ++changes_;
}

void SimulatedKernel::Removed(const std::string& key)
{
    touched_.insert(key);
    ++changes_;
}

void SimulatedKernel::Notify(unsigned group, std::vector<char> message)
{
    for (auto& [id, channel] : channels_) {
        if (!channel.watch || !(channel.groups & (1u << (group - 1))))
            continue;
        if (channel.queue.size() >= static_cast<std::size_t>(schedule_.watchQueue)) {
            channel.error = ENOBUFS;
            continue;
        }
        channel.queue.push_back({message, 0});
    }
}

void SimulatedKernel::Change()
{
    MakeChange();
    RecordJoins();
}

void SimulatedKernel::RecordJoins()
{
    for (const SimRoute& route : world_.routes)
        for (const SimNexthop& nexthop : world_.nexthops)
            if (route.nexthopId != 0 && route.nexthopId == nexthop.id)
                everJoined_.insert(KeyOf(route) + " through " + KeyOf(nexthop));
}

void SimulatedKernel::MakeChange()
{
    auto notify = [&](unsigned group, const Message& m) { Notify(group, Bytes(m)); };
    if (schedule_.routeHeadChurn) {
        SimRoute churned{RT_TABLE_MAIN, 0, 0, 2, Address(10, 100, 0, 99), 1};
        auto found = std::find_if(world_.routes.begin(), world_.routes.end(),
                                  [&](const SimRoute& r) { return KeyOf(r) == KeyOf(churned); });
        ++routeGeneration_;
        if (found != world_.routes.end()) {
            world_.routes.erase(found);
            Removed(KeyOf(churned));
            notify(RTNLGRP_IPV4_ROUTE, EncodeRoute(churned, RTM_DELROUTE));
        } else {
            world_.routes.insert(std::lower_bound(world_.routes.begin(), world_.routes.end(), churned, RouteBefore),
                                 churned);
            Added(KeyOf(churned));
            notify(RTNLGRP_IPV4_ROUTE, EncodeRoute(churned, RTM_NEWROUTE));
        }
        return;
    }
    if (schedule_.linkHeadChurn != 0) {
        SimLink churned{schedule_.linkHeadChurn, "c" + std::to_string(schedule_.linkHeadChurn), ""};
        auto found = std::find_if(world_.links.begin(), world_.links.end(),
                                  [&](const SimLink& l) { return l.index == churned.index; });
        ++linkGeneration_;
        if (found != world_.links.end()) {
            world_.links.erase(found);
            Removed(KeyOf(churned));
            notify(RTNLGRP_LINK, EncodeLink(churned, RTM_DELLINK));
        } else {
            churned.born = ++births_;
            world_.links.insert(std::upper_bound(world_.links.begin(), world_.links.end(), churned,
                                                 [](const SimLink& a, const SimLink& b) { return a.index < b.index; }),
                                churned);
            Added(KeyOf(churned));
            notify(RTNLGRP_LINK, EncodeLink(churned, RTM_NEWLINK));
        }
        return;
    }
    if (schedule_.headChurn) {
        SimAddress churned{2, Address(10, 99, 0, 1), 32};
        auto found = std::find_if(world_.addresses.begin(), world_.addresses.end(),
                                  [&](const SimAddress& a) { return KeyOf(a) == KeyOf(churned); });
        MarkAddressesChanged();
        if (found != world_.addresses.end()) {
            world_.addresses.erase(found);
            Removed(KeyOf(churned));
            notify(RTNLGRP_IPV4_IFADDR, EncodeAddress(churned, RTM_DELADDR));
        } else {
            auto head = std::find_if(world_.addresses.begin(), world_.addresses.end(),
                                     [](const SimAddress& a) { return a.index >= 2; });
            world_.addresses.insert(head, churned);
            Added(KeyOf(churned));
            notify(RTNLGRP_IPV4_IFADDR, EncodeAddress(churned, RTM_NEWADDR));
        }
        return;
    }
    std::vector<SimLink>& links = world_.links;
    switch (Below(10)) {
    case 0: {  // a link added, at a new index or, as the kernel may give it, one that has been freed
        bool reused = !freedIndexes_.empty() && Below(2) == 0;
        SimLink link{reused ? freedIndexes_.back() : nextIndex_++, "", "", Below(5) == 0 ? 70 : 0, ++births_};
        if (reused)
            freedIndexes_.pop_back();
        // On 6.1, now and then at an index whose bucket an older link holds,
        // ahead of which it is then walked, as a container host's links of
        // index 256 and more are.
        if (!reused && schedule_.rules == KernelRules::Linux6_1 && links.size() > 1 && Below(2) == 0) {
            std::uint32_t shared = links[1 + Below(links.size() - 1)].index + 256;
            if (std::none_of(links.begin(), links.end(), [&](const SimLink& l) { return l.index == shared; }))
                link.index = shared;
        }
        link.name = "n" + std::to_string(link.index) + (reused ? "r" + std::to_string(changes_) : "");
        links.insert(std::upper_bound(links.begin(), links.end(), link,
                                      [](const SimLink& a, const SimLink& b) { return a.index < b.index; }),
                     link);
        ++linkGeneration_;
        Added(KeyOf(link));
        notify(RTNLGRP_LINK, EncodeLink(link, RTM_NEWLINK));
        break;
    }
    case 1: {  // a link removed, with its addresses and routes
        if (links.size() <= 2)
            break;
        std::size_t at = 1 + Below(links.size() - 1);
        SimLink link = links[at];
        links.erase(links.begin() + static_cast<std::ptrdiff_t>(at));
        ++linkGeneration_;
        Removed(KeyOf(link));
        notify(RTNLGRP_LINK, EncodeLink(link, RTM_DELLINK));
        std::erase_if(world_.addresses, [&](const SimAddress& a) {
            if (a.index != link.index)
                return false;
            MarkAddressesChanged();
            Removed(KeyOf(a));
            notify(RTNLGRP_IPV4_IFADDR, EncodeAddress(a, RTM_DELADDR));
            return true;
        });
        // Its nexthop objects and the routes through it, or through them, go
        // with it untold: nexthop_flush_dev removes each object with no
        // notification (remove_nexthop without nl_info), and
        // fib_sync_down_dev marks the routes dead for fib_flush, which
        // sends none either.
        std::vector<std::uint32_t> gone;
        std::erase_if(world_.nexthops, [&](const SimNexthop& n) {
            if (n.index != link.index)
                return false;
            ++nexthopGeneration_;
            gone.push_back(n.id);
            Removed(KeyOf(n));
            return true;
        });
        std::erase_if(world_.routes, [&](const SimRoute& r) {
            if (r.index != link.index && std::find(gone.begin(), gone.end(), r.nexthopId) == gone.end())
                return false;
            Removed(KeyOf(r));
            return true;
        });
        freedIndexes_.push_back(link.index);
        nexthopDeleted_ = nexthopDeleted_ || !gone.empty();
        break;
    }
    case 2: {  // an alias set: another link, as the report sees it
        if (links.size() <= 1)
            break;
        SimLink& link = links[1 + Below(links.size() - 1)];
        Removed(KeyOf(link));
        link.alias = "alias " + std::to_string(Below(1000));
        ++linkGeneration_;
        Added(KeyOf(link));
        notify(RTNLGRP_LINK, EncodeLink(link, RTM_NEWLINK));
        break;
    }
    case 3:    // an address at the head of a link's list
    case 4: {  // or at its tail
        if (links.size() <= 1)
            break;
        SimAddress address{links[1 + Below(links.size() - 1)].index,
                           Address(10, 200 + Below(50), Below(250), 1 + Below(250)), 24};
        std::string key = KeyOf(address);
        if (std::any_of(world_.addresses.begin(), world_.addresses.end(),
                        [&](const SimAddress& a) { return KeyOf(a) == key; }))
            break;
        bool head = Below(2) == 0;
        auto at = std::find_if(world_.addresses.begin(), world_.addresses.end(), [&](const SimAddress& a) {
            return head ? a.index >= address.index : a.index > address.index;
        });
        world_.addresses.insert(at, address);
        MarkAddressesChanged();
        Added(key);
        notify(RTNLGRP_IPV4_IFADDR, EncodeAddress(address, RTM_NEWADDR));
        break;
    }
    case 5: {  // an address removed
        if (world_.addresses.size() <= 1)
            break;
        std::size_t at = 1 + Below(world_.addresses.size() - 1);
        SimAddress address = world_.addresses[at];
        world_.addresses.erase(world_.addresses.begin() + static_cast<std::ptrdiff_t>(at));
        MarkAddressesChanged();
        Removed(KeyOf(address));
        notify(RTNLGRP_IPV4_IFADDR, EncodeAddress(address, RTM_DELADDR));
        break;
    }
    case 6: {  // a default route of the main table added or removed
        if (links.size() <= 1)
            break;
        SimRoute route{RT_TABLE_MAIN, 0, 0, links[1 + Below(links.size() - 1)].index, Address(10, 100, 0, 253),
                       static_cast<std::uint32_t>(100 + Below(3))};
        auto found = std::find_if(world_.routes.begin(), world_.routes.end(),
                                  [&](const SimRoute& r) { return r.metric == route.metric && r.table == route.table; });
        ++routeGeneration_;
        if (found != world_.routes.end()) {
            SimRoute gone = *found;
            world_.routes.erase(found);
            Removed(KeyOf(gone));
            notify(RTNLGRP_IPV4_ROUTE, EncodeRoute(gone, RTM_DELROUTE));
        } else {
            world_.routes.insert(std::upper_bound(world_.routes.begin(), world_.routes.end(), route, RouteBefore),
                                 route);
            Added(KeyOf(route));
            notify(RTNLGRP_IPV4_ROUTE, EncodeRoute(route, RTM_NEWROUTE));
        }
        break;
    }
    case 7: {  // a rule that looks up table 100, with a default route there
        SimRule rule{1000, 100};
        auto found = std::find_if(world_.rules.begin(), world_.rules.end(),
                                  [&](const SimRule& r) { return r.priority == rule.priority; });
        ++routeGeneration_;
        if (found != world_.rules.end()) {
            world_.rules.erase(found);
            Removed(KeyOf(rule));
            notify(RTNLGRP_IPV4_RULE, EncodeRule(rule, RTM_DELRULE));
        } else {
            world_.rules.insert(std::upper_bound(world_.rules.begin(), world_.rules.end(), rule,
                                                 [](const SimRule& a, const SimRule& b) {
                                                     return a.priority < b.priority;
                                                 }),
                                rule);
            Added(KeyOf(rule));
            notify(RTNLGRP_IPV4_RULE, EncodeRule(rule, RTM_NEWRULE));
            if (links.size() > 1 && std::none_of(world_.routes.begin(), world_.routes.end(),
                                                 [](const SimRoute& r) { return r.table == 100; })) {
                SimRoute route{100, 0, 0, links[1].index, Address(10, 100, 0, 252), 0};
                world_.routes.insert(
                    std::upper_bound(world_.routes.begin(), world_.routes.end(), route, RouteBefore), route);
                Added(KeyOf(route));
                notify(RTNLGRP_IPV4_ROUTE, EncodeRoute(route, RTM_NEWROUTE));
            }
        }
        break;
    }
    case 8: {  // a nexthop object replaced, deleted, or made again under the id of one deleted
        if (links.size() <= 1)
            break;
        auto found = std::find_if(world_.nexthops.begin(), world_.nexthops.end(),
                                  [](const SimNexthop& n) { return n.id == 10; });
        ++nexthopGeneration_;
        if (found == world_.nexthops.end()) {
            if (!nexthopDeleted_)
                break;
            SimNexthop nexthop{10, links[1 + Below(links.size() - 1)].index,
                               Address(10, 100, 0, 200 + static_cast<unsigned>(Below(50)))};
            world_.nexthops.push_back(nexthop);
            Added(KeyOf(nexthop));
            notify(RTNLGRP_NEXTHOP, EncodeNexthop(nexthop, RTM_NEWNEXTHOP));
            if (Below(2) == 0) {
                SimRoute route{RT_TABLE_MAIN, 0, 0, 0, 0, 50, 10};
                world_.routes.insert(std::lower_bound(world_.routes.begin(), world_.routes.end(), route, RouteBefore),
                                     route);
                ++routeGeneration_;
                Added(KeyOf(route));
                notify(RTNLGRP_IPV4_ROUTE, EncodeRoute(route, RTM_NEWROUTE));
            }
        } else if (Below(2) == 0) {
            Removed(KeyOf(*found));
            found->gateway = Address(10, 100, 0, 200 + static_cast<unsigned>(Below(50)));
            Added(KeyOf(*found));
            notify(RTNLGRP_NEXTHOP, EncodeNexthop(*found, RTM_NEWNEXTHOP));
        } else {
            // The routes through it go untold (__remove_nexthop_fib marks
            // them dead for fib_flush); only the object's deletion is told.
            SimNexthop gone = *found;
            world_.nexthops.erase(found);
            nexthopDeleted_ = true;
            Removed(KeyOf(gone));
            notify(RTNLGRP_NEXTHOP, EncodeNexthop(gone, RTM_DELNEXTHOP));
            std::erase_if(world_.routes, [&](const SimRoute& r) {
                if (r.nexthopId != gone.id)
                    return false;
                ++routeGeneration_;
                Removed(KeyOf(r));
                return true;
            });
        }
        break;
    }
    default: {  // a route to another prefix: the watch's filter drops its news
        SimRoute route{RT_TABLE_MAIN, 24, Address(10, 150, static_cast<unsigned>(Below(250)), 0), 2, 0, 0};
        auto found = std::find_if(world_.routes.begin(), world_.routes.end(),
                                  [&](const SimRoute& r) { return KeyOf(r) == KeyOf(route); });
        ++routeGeneration_;
        if (found != world_.routes.end()) {
            Removed(KeyOf(*found));
            world_.routes.erase(found);
        } else {
            world_.routes.insert(std::upper_bound(world_.routes.begin(), world_.routes.end(), route, RouteBefore),
                                 route);
            Added(KeyOf(route));
        }
        break;
    }
    }
}

void SimulatedKernel::Stray()
{
    if (channels_.empty())
        return;
    auto it = channels_.begin();
    std::advance(it, static_cast<std::ptrdiff_t>(Below(channels_.size())));
    Channel& channel = it->second;
    std::uint32_t sequence = channel.dump.sequence, port = channel.port, sender = Neighbour;
    Message m(RTM_NEWLINK);
    switch (Below(6)) {
    case 0:  // a forged link, as if it were the dump's
        m = EncodeLink({9999, "forged", "forged"}, RTM_NEWLINK);
        break;
    case 1: {  // a forged refusal
        m = Message(NLMSG_ERROR);
        m.Put<nlmsgerr>()->error = -EPERM;
        break;
    }
    case 2:  // a forged end
        m = Message(NLMSG_DONE);
        *m.Put<int>() = 0;
        break;
    case 3:  // from the kernel, of another sequence
        m = EncodeLink({9998, "stale", "stale"}, RTM_NEWLINK);
        sequence += 1000;
        sender = 0;
        break;
    case 4:  // an error of another sequence
        m = Message(NLMSG_ERROR);
        m.Put<nlmsgerr>()->error = -EBUSY;
        sequence += 1000;
        sender = 0;
        break;
    default:  // for another port
        m = EncodeLink({9997, "other", "other"}, RTM_NEWLINK);
        port += 1;
        sender = 0;
        break;
    }
    if (channel.watch && sender == 0)
        return;  // the kernel tells a watch only of changes, which Change plays
    m.get()->nlmsg_seq = sequence;
    m.get()->nlmsg_pid = port;
    channel.queue.push_back({Bytes(m), sender});
    ++strays_;
}

void SimulatedKernel::MarkAddressesChanged()
{
    // 6.1 dumps addresses holding the RTNL (the rtnetlink socket's
    // cb_mutex), as every change is made: no answer falls between the
    // change and the bump of dev_addr_genid. From 6.12 the dump walks under
    // RCU alone (inet_dump_ifaddr), and fib_inetaddr_event bumps the mark
    // only after the change was made and told: an answer filled between
    // them is torn and unmarked. The bump comes at the next step.
    if (schedule_.rules == KernelRules::Linux6_1)
        ++addressGeneration_;
    else
        ++addressBumps_;
}

std::size_t SimulatedKernel::QueuedBytes(const Channel& channel)
{
    std::size_t bytes = 0;
    for (const Queued& datagram : channel.queue)
        bytes += datagram.bytes.size();
    return bytes;
}

void SimulatedKernel::Flood()
{
    // Datagrams of 64 KiB to the process's port, or to every dump channel
    // where the flooder reads the ports the namespace's sockets hold; each
    // taken while the queue holds no more than its receive buffer
    // (netlink_attachskb), else refused to the sender.
    for (auto& [id, channel] : channels_) {
        if (channel.watch || (!schedule_.floodEveryPort && channel.port != ProcessPort) ||
            (schedule_.floodDuringDumps && !channel.dump.running))
            continue;
        // As fast as the queue takes them: faster than any reader.
        while (QueuedBytes(channel) <= ReceiveBufferBytes) {
            if (schedule_.floodDatagrams > 0 && floods_ >= schedule_.floodDatagrams)
                return;
            channel.queue.push_back({std::vector<char>(64 * 1024), Neighbour});
            ++floods_;
        }
    }
}

bool SimulatedKernel::Fault()
{
    return schedule_.faultPercent > 0 && static_cast<int>(Below(100)) < schedule_.faultPercent;
}

void SimulatedKernel::Quiet()
{
    Schedule quiet;
    quiet.rules = schedule_.rules;
    quiet.watchQueue = schedule_.watchQueue;
    schedule_ = quiet;
}

void SimulatedKernel::Step(bool receive)
{
    addressGeneration_ += std::exchange(addressBumps_, 0u);
    if (schedule_.inStep) {
        if (receive)
            Change();
    } else if (schedule_.changePercent > 0 && static_cast<int>(Below(100)) < schedule_.changePercent &&
        (schedule_.changeBudget < 0 || changes_ < schedule_.changeBudget))
        Change();
    if (schedule_.strayPercent > 0 && static_cast<int>(Below(100)) < schedule_.strayPercent)
        Stray();
    if (schedule_.floodDatagrams != 0 && static_cast<int>(Below(100)) < schedule_.floodPercent)
        Flood();
}

linux_platform::OpenedChannel SimulatedKernel::OpenDump()
{
    if (Fault())
        return {.what = "netlink socket", .error = EMFILE};
    int id = nextChannel_++;
    Channel& channel = channels_[id];
    channel.port = PortFree(ProcessPort) ? ProcessPort : nextPort_++;
    channel.strict = !schedule_.noStrictChecking;
    // A flooder that reads the namespace's ports finds the new one at once.
    if (schedule_.floodEveryPort && schedule_.floodPercent == 100 && !schedule_.floodDuringDumps)
        Flood();
    return {.channel = id, .port = channel.port, .strict = channel.strict};
}

bool SimulatedKernel::PortFree(std::uint32_t port) const
{
    return std::none_of(channels_.begin(), channels_.end(),
                        [&](const auto& entry) { return entry.second.port == port; });
}

linux_platform::OpenedChannel SimulatedKernel::OpenWatch(unsigned groups)
{
    if (schedule_.noWatch || Fault()) {
        ++watchFailures_;
        return {.what = "netlink socket", .error = EMFILE};
    }
    int id = nextChannel_++;
    Channel& channel = channels_[id];
    channel.watch = true;
    channel.groups = groups;
    channel.port = PortFree(ProcessPort) ? ProcessPort : nextPort_++;
    return {.channel = id, .port = channel.port};
}

void SimulatedKernel::Close(int channel)
{
    if (channels_.erase(channel) == 0)
        misuse_.push_back("a channel closed twice or never opened");
}

unsigned& SimulatedKernel::GenerationOf(std::uint16_t request)
{
    switch (request) {
    case RTM_GETLINK:
        return linkGeneration_;
    case RTM_GETADDR:
        return addressGeneration_;
    case RTM_GETNEXTHOP:
        return nexthopGeneration_;
    default:
        return routeGeneration_;
    }
}

std::size_t SimulatedKernel::EntryCount(const Dump& dump) const
{
    switch (dump.type) {
    case RTM_GETLINK:
        return world_.links.size();
    case RTM_GETADDR:
        return world_.addresses.size();
    case RTM_GETRULE:
        return world_.rules.size();
    case RTM_GETROUTE:
        return static_cast<std::size_t>(std::count_if(world_.routes.begin(), world_.routes.end(), [&](const SimRoute& r) {
            return dump.table == 0 || r.table == dump.table;
        }));
    case RTM_GETNEXTHOP:
        return world_.nexthops.size();
    default:
        return 0;
    }
}

// 6.1 walks the links by the hash of their index (256 buckets, each a list
// with its newest link first: list_netdevice's hlist_add_head_rcu) and
// resumes at a bucket and a count within it (rtnl_dump_ifinfo); 6.6 and
// later walk them by index (for_each_netdev_dump), as the world lists them.
const SimLink* SimulatedKernel::NextLinkByBucket(const Dump& dump, std::size_t& bucket, std::size_t& at) const
{
    for (bucket = dump.bucket; bucket < 256; ++bucket) {
        std::vector<const SimLink*> list;
        for (const SimLink& link : world_.links)
            if (link.index % 256 == bucket)
                list.push_back(&link);
        std::stable_sort(list.begin(), list.end(), [](const SimLink* a, const SimLink* b) { return a->born > b->born; });
        at = bucket == dump.bucket ? dump.position : 0;
        if (at < list.size())
            return list[at];
    }
    return nullptr;
}

// The entry the dump gives next, empty where it has given its last; taken
// (the dump moves past it) where `take` is set.
std::vector<char> SimulatedKernel::NextEntry(Dump& dump, bool take) const
{
    if (dump.type == RTM_GETLINK && schedule_.rules == KernelRules::Linux6_1) {
        std::size_t bucket = 0, at = 0;
        const SimLink* link = NextLinkByBucket(dump, bucket, at);
        if (link == nullptr)
            return {};
        if (take) {
            dump.bucket = bucket;
            dump.position = at + 1;
        }
        return Bytes(EncodeLink(*link, RTM_NEWLINK));
    }
    if (dump.position >= EntryCount(dump))
        return {};
    std::vector<char> entry = EntryAt(dump, dump.position);
    if (take)
        ++dump.position;
    return entry;
}

std::vector<char> SimulatedKernel::EntryAt(const Dump& dump, std::size_t at) const
{
    switch (dump.type) {
    case RTM_GETLINK:
        return Bytes(EncodeLink(world_.links[at], RTM_NEWLINK));
    case RTM_GETADDR:
        return Bytes(EncodeAddress(world_.addresses[at], RTM_NEWADDR));
    case RTM_GETRULE:
        return Bytes(EncodeRule(world_.rules[at], RTM_NEWRULE));
    case RTM_GETNEXTHOP:
        return Bytes(EncodeNexthop(world_.nexthops[at], RTM_NEWNEXTHOP));
    default:
        for (const SimRoute& route : world_.routes)
            if ((dump.table == 0 || route.table == dump.table) && at-- == 0)
                return Bytes(EncodeRoute(route, RTM_NEWROUTE));
        return {};
    }
}

void SimulatedKernel::FillAnswer(Channel& channel)
{
    Dump& dump = channel.dump;
    // A full queue takes no answer (netlink_dump), nor the error that says
    // so (netlink_attachskb, then netlink_overrun): the channel's next
    // receive fails with ENOBUFS, and the dump waits.
    if (QueuedBytes(channel) >= ReceiveBufferBytes) {
        channel.error = ENOBUFS;
        return;
    }
    unsigned generation = GenerationOf(dump.type);
    // The first answer is never marked; a later one is where the set changed
    // since the one before (nl_dump_check_consistent), but only of the dumps
    // that keep a sequence to check: links (dev_base_seq), addresses
    // (dev_addr_genid) and nexthops (nh_seq). A route dump (inet_dump_fib)
    // and a rule dump (fib_nl_dumprule) set none, and are never marked.
    bool keepsSequence = dump.type == RTM_GETLINK || dump.type == RTM_GETADDR || dump.type == RTM_GETNEXTHOP;
    bool interrupted = keepsSequence && dump.answers > 0 && generation != dump.generation;
    dump.generation = generation;
    ++dump.answers;
    std::size_t capacity = std::min(LargestAnswer, std::max(FirstAnswer, channel.largestReceive));
    std::size_t entries = EntryCount(dump);
    std::vector<char> answer;
    auto put = [&](std::vector<char> message) {
        auto* header = reinterpret_cast<nlmsghdr*>(message.data());
        header->nlmsg_seq = dump.sequence;
        header->nlmsg_pid = channel.port;
        header->nlmsg_flags = NLM_F_MULTI | (interrupted ? NLM_F_DUMP_INTR : 0);
        message.resize(NLMSG_ALIGN(message.size()));
        answer.insert(answer.end(), message.begin(), message.end());
    };
    bool more = true;
    for (std::vector<char> next; !(next = NextEntry(dump, false)).empty();) {
        // A message larger than the answer comes alone.
        if (!answer.empty() && answer.size() + NLMSG_ALIGN(next.size()) > capacity)
            break;
        put(std::move(next));
        NextEntry(dump, true);
    }
    more = !NextEntry(dump, false).empty();
    // 6.1's link dump checks its mark into the answer it fills
    // (rtnl_dump_ifinfo's nl_dump_check_consistent on nlmsg_hdr(skb)): an
    // answer with no link in it takes the mark where its end is then
    // written over it, and the end is checked against the same sequence.
    if (schedule_.rules == KernelRules::Linux6_1 && dump.type == RTM_GETLINK && answer.empty())
        interrupted = false;
    // The end comes in the answer of the fill that found nothing more
    // (netlink_dump appends NLMSG_DONE where the dump returned 0). A dump
    // that returns the answer's length whenever it put an entry ends in an
    // answer of its own, walking on once more: links (rtnl_dump_ifinfo),
    // addresses (inet_dump_ifaddr), routes (inet_dump_fib; from 6.10 kept
    // apart by RTNL_FLAG_DUMP_SPLIT_NLM_DONE) and 6.1's rules
    // (fib_nl_dumprule, which returns 0 at its end from 6.10). Nexthops
    // return 0 at their end (rtm_dump_nexthop, since the fix of the
    // maximum-id dump, in 6.1's stable releases too).
    bool endsWithEntries = dump.type == RTM_GETNEXTHOP ||
                           (dump.type == RTM_GETRULE && schedule_.rules != KernelRules::Linux6_1);
    if (!more && (answer.empty() || endsWithEntries) &&
        answer.size() + NLMSG_ALIGN(NLMSG_LENGTH(sizeof(int))) <= capacity) {
        Message end(NLMSG_DONE);
        // A table that has never had a route does not exist.
        *end.Put<int>() = dump.type == RTM_GETROUTE && channel.strict && entries == 0 ? -ENOENT : 0;
        put(Bytes(end));
        dump.ended = true;
        dump.running = false;
    }
    channel.queue.push_back({std::move(answer), 0});
}

// The driver query asks the device by name (dev_ethtool's
// __dev_get_by_name): a name no link has is ENODEV, a device whose driver
// tells nothing EOPNOTSUPP.
linux_platform::DriverAnswer SimulatedKernel::DriverOf(const std::string& interfaceName)
{
    for (const SimLink& link : world_.links)
        if (link.name == interfaceName)
            return link.driver.empty() ? linux_platform::DriverAnswer{{}, 0, EOPNOTSUPP}
                                       : linux_platform::DriverAnswer{link.driver, 0, 0};
    return {{}, 0, ENODEV};
}

void SimulatedKernel::AddLink(SimLink link)
{
    link.born = ++births_;
    world_.links.insert(std::upper_bound(world_.links.begin(), world_.links.end(), link,
                                         [](const SimLink& a, const SimLink& b) { return a.index < b.index; }),
                        link);
    ++linkGeneration_;
    Added(KeyOf(link));
    Notify(RTNLGRP_LINK, Bytes(EncodeLink(link, RTM_NEWLINK)));
}

int SimulatedKernel::Send(int id, const void* request, std::size_t length)
{
    auto found = channels_.find(id);
    if (found == channels_.end() || found->second.watch) {
        misuse_.push_back("a send on no dump channel");
        return EBADF;
    }
    Channel& channel = found->second;
    if (channel.dump.running)
        misuse_.push_back("a dump asked for while another runs on the channel");
    const auto* header = static_cast<const nlmsghdr*>(request);
    if (length < sizeof(nlmsghdr) || header->nlmsg_len != length) {
        misuse_.push_back("a request badly framed");
        return EINVAL;
    }
    // A control message is answered at once with its ack where one is asked
    // for (netlink_rcv_skb), and starts nothing.
    if (header->nlmsg_type < NLMSG_MIN_TYPE) {
        // An ack the queue cannot take is lost, and the channel's next receive fails (netlink_overrun).
        if ((header->nlmsg_flags & NLM_F_ACK) && QueuedBytes(channel) > ReceiveBufferBytes) {
            channel.error = ENOBUFS;
        } else if (header->nlmsg_flags & NLM_F_ACK) {
            Message ack(NLMSG_ERROR);
            nlmsgerr* error = ack.Put<nlmsgerr>();
            error->error = 0;
            error->msg = *header;
            ack.get()->nlmsg_flags = 0;
            ack.get()->nlmsg_seq = header->nlmsg_seq;
            ack.get()->nlmsg_pid = channel.port;
            channel.queue.push_back({Bytes(ack), 0});
        }
        return 0;
    }
    if (Fault())
        return ENOBUFS;
    ++requests_;
    Dump dump{.running = true, .type = header->nlmsg_type, .sequence = header->nlmsg_seq};
    // Without strict checking the kernel reads no attribute of a dump's
    // request, and dumps every table (Linux before 4.20).
    if (dump.type == RTM_GETROUTE && channel.strict) {
        const char* at = reinterpret_cast<const char*>(header) + NLMSG_SPACE(sizeof(rtmsg));
        const char* end = reinterpret_cast<const char*>(header) + header->nlmsg_len;
        while (end - at >= static_cast<std::ptrdiff_t>(sizeof(nlattr))) {
            nlattr attribute;
            std::memcpy(&attribute, at, sizeof attribute);
            if (attribute.nla_len < sizeof attribute || attribute.nla_len > end - at)
                break;
            if ((attribute.nla_type & NLA_TYPE_MASK) == RTA_TABLE && attribute.nla_len >= NLA_HDRLEN + 4)
                std::memcpy(&dump.table, at + NLA_HDRLEN, 4);
            at += NLA_ALIGN(attribute.nla_len);
        }
    }
    channel.dump = dump;
    FillAnswer(channel);
    return 0;
}

void SimulatedKernel::ContinueDump(Channel& channel)
{
    // Every receive, a peek too, fills the dump's next answer where the
    // queue is at most half full (netlink_recvmsg): the kernel runs ahead of
    // the reader, and stalls while strays fill the queue.
    if (!channel.watch && channel.dump.running && QueuedBytes(channel) <= ReceiveBufferBytes / 2)
        FillAnswer(channel);
}

linux_platform::Datagram SimulatedKernel::Peek(int id)
{
    auto found = channels_.find(id);
    if (found != channels_.end() && !found->second.watch)
        Step(false);
    found = channels_.find(id);
    if (found == channels_.end()) {
        misuse_.push_back("a peek on no channel");
        return {.error = EBADF};
    }
    Channel& channel = found->second;
    // A pending error comes first, queue or none (__skb_try_recv_datagram's sock_error).
    if (channel.error != 0)
        return {.error = std::exchange(channel.error, 0)};
    if (channel.queue.empty()) {
        if (channel.watch)
            return {.error = EAGAIN};
        misuse_.push_back("a receive that would wait for ever");
        return {.error = ETIMEDOUT};
    }
    linux_platform::Datagram waiting{.size = channel.queue.front().bytes.size(), .sender = channel.queue.front().sender};
    ContinueDump(channel);
    return waiting;
}

linux_platform::Datagram SimulatedKernel::Receive(int id, void* buffer, std::size_t capacity)
{
    auto found = channels_.find(id);
    if (found != channels_.end() && !found->second.watch)
        Step(true);
    found = channels_.find(id);
    if (found == channels_.end()) {
        misuse_.push_back("a receive on no channel");
        return {.error = EBADF};
    }
    Channel& channel = found->second;
    if (channel.error != 0)
        return {.error = std::exchange(channel.error, 0)};
    if (channel.queue.empty()) {
        if (channel.watch)
            return {.error = EAGAIN};
        misuse_.push_back("a receive that would wait for ever");
        return {.error = ETIMEDOUT};
    }
    Queued datagram = std::move(channel.queue.front());
    channel.queue.pop_front();
    std::memcpy(buffer, datagram.bytes.data(), std::min(capacity, datagram.bytes.size()));
    channel.largestReceive = std::max(channel.largestReceive, capacity);
    ContinueDump(channel);
    return {.size = datagram.bytes.size(), .sender = datagram.sender};
}

linux_platform::Datagram SimulatedKernel::ReceiveWaiting(int id, void* buffer, std::size_t capacity)
{
    auto found = channels_.find(id);
    if (found != channels_.end() && found->second.error == 0 && found->second.queue.empty())
        return {.error = EAGAIN};
    return Receive(id, buffer, capacity);
}

}  // namespace simulation
