// Takes one consistent snapshot from the kernel over rtnetlink.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/linux/kernel/KernelSnapshot.h"

namespace linux_platform {

// One snapshot of the kernel's state, each dump read to its end. Where the
// kernel kept changing while it was taken (a dump marked interrupted, or a
// change heard by the watch started before the first dump), it is taken
// again, up to a few attempts in all; past that the last attempt's dumps
// stand, without repeats (DropRepeats), their parts joined by index as any
// snapshot's are. False where the socket or a dump
// failed, said on standard error.
// `tables` names the routing tables whose default routes are dumped, from
// the rules dumped before them: the report's rule, not the kernel's.
using TableChoice = std::vector<std::uint32_t> (*)(const KernelSnapshot& snapshot);
bool TakeKernelSnapshot(KernelSnapshot& snapshot, TableChoice tables);

}  // namespace linux_platform
