// What the route dumps ask of the rules that decide which routes count: the
// kernel layer knows no table, no default route and no reason to read a
// nexthop object; the routes' own unit (adapters/Routes.h) answers.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/linux/kernel/KernelSnapshot.h"

namespace linux_platform {

struct RouteNeeds {
    // The tables whose routes are dumped, from the rules dumped before them.
    std::vector<std::uint32_t> (*tables)(const KernelSnapshot& snapshot);
    // Whether a route is kept in the snapshot; the rest are read and let go.
    bool (*keeps)(const Route& route);
    // Whether a route of the dump of `table` shows that none after it in
    // that dump is kept: the kernel dumps a table alone in its own order
    // (with strict checking), and the rest of the dump is then left unread.
    bool (*endsWhatIsKept)(const Route& route, std::uint32_t table);
    // Whether the nexthop objects are dumped for the routes `snapshot` holds.
    bool (*needsNexthops)(const KernelSnapshot& snapshot);
    // Of the route changes, the watch hears only those of routes whose
    // destination is this long: no other can change what is kept.
    std::uint8_t heardDestinationLength;
};

}  // namespace linux_platform
