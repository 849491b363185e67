// Which routing tables the kernel looks up for IPv4, and in what order.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/linux/kernel/KernelSnapshot.h"

namespace linux_platform {

// The tables the rules look up, in the rules' priority order (the dump's
// order among rules of the same priority), each once; the main table alone
// where the rules could not be read. The local table is left out: it holds
// the kernel's own local and broadcast routes, never a gateway, and while no
// rule of the user's exists the kernel keeps it in one tree with the main
// table, so a dump of it walks every route of the main table.
std::vector<std::uint32_t> TablesLookedUp(const KernelSnapshot& snapshot);

}  // namespace linux_platform
