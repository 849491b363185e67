// The schedule's changes to the routes, the rules and the nexthop objects,
// each told as the kernel tells it, or left untold as the kernel leaves it.
#include "tests/platform/linux/kernel/SimulatedKernel.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "tests/platform/linux/kernel/SimulatedKernelDetail.h"

namespace simulation {

// A default route at metric 1 added or removed, at the head of main's.
void SimulatedKernel::ChurnDefaultRouteAtHead()
{
    // Each field is fixed, so calls alternate: one adds the route, the next finds the same key and
    // takes it out again.
    SimRoute churned{RT_TABLE_MAIN, 0, 0, 2, Address(10, 100, 0, 99), 1};
    auto found = std::find_if(world_.routes.begin(), world_.routes.end(),
                              [&](const SimRoute& r) { return KeyOf(r) == KeyOf(churned); });
    ++routeGeneration_;
    if (found != world_.routes.end()) {
        world_.routes.erase(found);
        Removed(KeyOf(churned));
        Notify(RTNLGRP_IPV4_ROUTE, Bytes(EncodeRoute(churned, RTM_DELROUTE)));
    } else {
        // lower_bound puts the route ahead of main's defaults of an equal or higher metric. In a
        // world from MakeWorld it lands after the default of metric 0 and before the one of metric
        // 50.
        world_.routes.insert(std::lower_bound(world_.routes.begin(), world_.routes.end(), churned, RouteBefore),
                             churned);
        Added(KeyOf(churned));
        Notify(RTNLGRP_IPV4_ROUTE, Bytes(EncodeRoute(churned, RTM_NEWROUTE)));
    }
}

// A default route of the main table added or removed.
void SimulatedKernel::TurnAMainDefaultRoute()
{
    std::vector<SimLink>& links = world_.links;
    // The draw below skips links[0], loopback in MakeWorld's worlds, so without a second link
    // there is nothing to draw from.
    if (links.size() <= 1)
        return;
    // Braced initializers are evaluated left to right, so the link is drawn before the metric and
    // a seed replays the same route. The metric is 100, 101 or 102.
    SimRoute route{RT_TABLE_MAIN, 0, 0, links[1 + Below(links.size() - 1)].index, Address(10, 100, 0, 253),
                   static_cast<std::uint32_t>(100 + Below(3))};
    // The match is by table and metric, whatever the link. If 101 is drawn while main holds a
    // route of metric 101, that route goes, even if it leaves by another link than the one drawn.
    auto found = std::find_if(world_.routes.begin(), world_.routes.end(),
                              [&](const SimRoute& r) { return r.metric == route.metric && r.table == route.table; });
    ++routeGeneration_;
    if (found != world_.routes.end()) {
        // Copied before the erase invalidates the iterator: the key and the message must carry the
        // link and gateway of the route that was there, not those just drawn.
        SimRoute gone = *found;
        world_.routes.erase(found);
        Removed(KeyOf(gone));
        Notify(RTNLGRP_IPV4_ROUTE, Bytes(EncodeRoute(gone, RTM_DELROUTE)));
    } else {
        world_.routes.insert(std::upper_bound(world_.routes.begin(), world_.routes.end(), route, RouteBefore),
                             route);
        Added(KeyOf(route));
        Notify(RTNLGRP_IPV4_ROUTE, Bytes(EncodeRoute(route, RTM_NEWROUTE)));
    }
}

// A rule that looks up table 100, with a default route there.
void SimulatedKernel::TurnTheRuleOfTable100()
{
    std::vector<SimLink>& links = world_.links;
    SimRule rule{1000, 100};
    auto found = std::find_if(world_.rules.begin(), world_.rules.end(),
                              [&](const SimRule& r) { return r.priority == rule.priority; });
    // Rules move the same generation as routes do.
    ++routeGeneration_;
    if (found != world_.rules.end()) {
        world_.rules.erase(found);
        Removed(KeyOf(rule));
        Notify(RTNLGRP_IPV4_RULE, Bytes(EncodeRule(rule, RTM_DELRULE)));
    } else {
        // The list stays sorted by priority: 1000 goes between MakeWorld's rules of 0 and 32766.
        world_.rules.insert(std::upper_bound(world_.rules.begin(), world_.rules.end(), rule,
                                             [](const SimRule& a, const SimRule& b) {
                                                 return a.priority < b.priority;
                                             }),
                            rule);
        Added(KeyOf(rule));
        Notify(RTNLGRP_IPV4_RULE, Bytes(EncodeRule(rule, RTM_NEWRULE)));
        // Removing the rule leaves table 100's route behind, hence the check. From a fresh world
        // the first turn adds the rule and the route, the second removes the rule, and the third
        // adds the rule alone.
        if (links.size() > 1 && std::none_of(world_.routes.begin(), world_.routes.end(),
                                             [](const SimRoute& r) { return r.table == 100; })) {
            SimRoute route{100, 0, 0, links[1].index, Address(10, 100, 0, 252), 0};
            world_.routes.insert(
                std::upper_bound(world_.routes.begin(), world_.routes.end(), route, RouteBefore), route);
            Added(KeyOf(route));
            Notify(RTNLGRP_IPV4_ROUTE, Bytes(EncodeRoute(route, RTM_NEWROUTE)));
        }
    }
}

// A nexthop object replaced, deleted, or made again under the id of one deleted.
void SimulatedKernel::ChangeNexthop10()
{
    std::vector<SimLink>& links = world_.links;
    if (links.size() <= 1)
        return;
    auto found = std::find_if(world_.nexthops.begin(), world_.nexthops.end(),
                              [](const SimNexthop& n) { return n.id == 10; });
    ++nexthopGeneration_;
    if (found == world_.nexthops.end()) {
        // An id 10 that was not there from the start is not invented: it is made here only after
        // the branch below has deleted it.
        if (!nexthopDeleted_)
            return;
        SimNexthop nexthop{10, links[1 + Below(links.size() - 1)].index,
                           Address(10, 100, 0, 200 + static_cast<unsigned>(Below(50)))};
        world_.nexthops.push_back(nexthop);
        Added(KeyOf(nexthop));
        Notify(RTNLGRP_NEXTHOP, Bytes(EncodeNexthop(nexthop, RTM_NEWNEXTHOP)));
        // Half the time a default route through the object comes back with it. Its link and
        // gateway are 0, since it reaches them by the id 10, and the routes' generation moves only
        // in this case.
        if (Below(2) == 0) {
            SimRoute route{RT_TABLE_MAIN, 0, 0, 0, 0, 50, 10};
            world_.routes.insert(std::lower_bound(world_.routes.begin(), world_.routes.end(), route, RouteBefore),
                                 route);
            ++routeGeneration_;
            Added(KeyOf(route));
            Notify(RTNLGRP_IPV4_ROUTE, Bytes(EncodeRoute(route, RTM_NEWROUTE)));
        }
    } else if (Below(2) == 0) {
        // The key holds the gateway, so the old one must be recorded before the gateway is
        // overwritten. Old and new keys both count as touched, and Stable then leaves them out.
        // Routes through id 10 keep their keys, which name the id alone.
        Removed(KeyOf(*found));
        found->gateway = Address(10, 100, 0, 200 + static_cast<unsigned>(Below(50)));
        Added(KeyOf(*found));
        Notify(RTNLGRP_NEXTHOP, Bytes(EncodeNexthop(*found, RTM_NEWNEXTHOP)));
    } else {
        // The routes through it go untold (__remove_nexthop_fib marks
        // them dead for fib_flush); only the object's deletion is told.
        SimNexthop gone = *found;
        world_.nexthops.erase(found);
        nexthopDeleted_ = true;
        Removed(KeyOf(gone));
        Notify(RTNLGRP_NEXTHOP, Bytes(EncodeNexthop(gone, RTM_DELNEXTHOP)));
        // The predicate also does the recording, which works because it runs once for each route,
        // while that route is still intact. The key must be taken here, as erase_if then moves
        // later routes over the dropped ones.
        std::erase_if(world_.routes, [&](const SimRoute& r) {
            if (r.nexthopId != gone.id)
                return false;
            ++routeGeneration_;
            Removed(KeyOf(r));
            return true;
        });
    }
}

// A route to another prefix, told as every route change is: the watch's
// filter drops it.
void SimulatedKernel::TurnARouteToAnotherPrefix()
{
    SimRoute route{RT_TABLE_MAIN, 24, Address(10, 150, static_cast<unsigned>(Below(250)), 0), 2, 0, 0};
    auto found = std::find_if(world_.routes.begin(), world_.routes.end(),
                              [&](const SimRoute& r) { return KeyOf(r) == KeyOf(route); });
    ++routeGeneration_;
    if (found != world_.routes.end()) {
        Removed(KeyOf(*found));
        world_.routes.erase(found);
        Notify(RTNLGRP_IPV4_ROUTE, Bytes(EncodeRoute(route, RTM_DELROUTE)));
    } else {
        world_.routes.insert(std::upper_bound(world_.routes.begin(), world_.routes.end(), route, RouteBefore),
                             route);
        Added(KeyOf(route));
        Notify(RTNLGRP_IPV4_ROUTE, Bytes(EncodeRoute(route, RTM_NEWROUTE)));
    }
}

}  // namespace simulation
