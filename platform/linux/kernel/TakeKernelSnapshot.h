// Takes one consistent snapshot from the kernel over rtnetlink.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/linux/kernel/DumpSession.h"
#include "platform/linux/kernel/KernelSnapshot.h"
#include "platform/linux/kernel/KernelTransport.h"
#include "platform/linux/kernel/RouteNeeds.h"

namespace linux_platform {

// One snapshot of the kernel's state through `transport`, each dump read to
// its end. Where the kernel kept changing while it was taken (a dump marked
// interrupted, or a change heard by the watch started before the first
// dump), the parts that changed are taken again, up to a few attempts in
// all; past that each part stands as its last whole dump (SettledSnapshot),
// the parts joined by index as any snapshot's are. What failed, where a
// channel or a dump did (`what` null where none did).
// Which routes are dumped and kept, and whether nexthop objects are, is
// asked of `needs`: the report's rules, not the kernel's.
DumpFailure TakeKernelSnapshot(KernelTransport& transport, KernelSnapshot& snapshot, const RouteNeeds& needs);

}  // namespace linux_platform
