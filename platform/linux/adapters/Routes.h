// The routes' rules, in one place: which tables the kernel looks up, which
// routes the snapshot dumps and keeps, which of them count, and each
// adapter's gateways (GatewaysOf, declared with the view's other fields in
// AdapterView.h, is defined in Routes.cpp).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/linux/kernel/KernelSnapshot.h"
#include "platform/linux/kernel/RouteNeeds.h"

namespace linux_platform {

// A path of a route that counts, through an adapter: its own link and
// gateway, or those of its nexthop object, at the route's metric, with the
// place of its table among those the rules look up.
struct Path {
    std::uint32_t index = 0;    // the link
    std::uint32_t gateway = 0;  // network byte order
    std::uint32_t metric = 0;
    std::uint32_t rank = 0;     // the table's place: lower first
};

// The routing tables the kernel looks up for IPv4, in the rules' priority
// order (the dump's order among rules of the same priority), each once; the
// main table alone where the rules could not be read. The local table is
// left out: it holds the kernel's own local and broadcast routes, never a
// gateway, and while no rule of the user's exists the kernel keeps it in
// one tree with the main table, so a dump of it walks every route of the
// main table.
std::vector<std::uint32_t> TablesLookedUp(const KernelSnapshot& snapshot);

// What the report's snapshot dumps and keeps of the routes: the routes of
// the tables the rules look up (TablesLookedUp), of them only the default
// routes (0.0.0.0/0; no other can be a gateway of the report), read only as
// far as a route of the table to another address (the kernel dumps a table
// in the order of destination addresses, so every default route came
// before), and the nexthop objects where a default route names one; the
// watch hears the changes of default routes alone.
extern const RouteNeeds ReportRouteNeeds;

// The paths of the snapshot's routes that count, in the snapshot's order: a
// unicast default route's of a table the rules look up, through a link to
// an IPv4 gateway, its own or its nexthop object's (each member's of a
// group).
std::vector<Path> PathsOf(const KernelSnapshot& snapshot);

}  // namespace linux_platform
