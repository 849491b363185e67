// Which routing tables the kernel looks up for IPv4, and in what order.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/linux/adapters/KernelSnapshot.h"

namespace linux_platform {

// The tables the rules look up, in the rules' priority order (the dump's
// order among rules of the same priority), each once; the main table alone
// where the rules could not be read.
std::vector<std::uint32_t> TablesLookedUp(const KernelSnapshot& snapshot);

}  // namespace linux_platform
