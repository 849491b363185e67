// Takes one consistent snapshot from the kernel over rtnetlink.
#pragma once

#include "platform/linux/kernel/ChangeWatch.h"
#include "platform/linux/kernel/KernelSnapshot.h"

namespace linux_platform {

enum class SnapshotResult {
    Taken,
    KernelFailed,       // the socket or a dump failed
    KeptChanging,       // every attempt was interrupted by a change
};

// `watch` is started before each attempt's first dump; an attempt it heard a
// change during (between the link and the route dumps, say) counts as
// interrupted. After a snapshot is taken, the watch goes on watching it.
// The watch is optional: without a socket for it the snapshot stands.
SnapshotResult TakeKernelSnapshot(KernelSnapshot& snapshot, ChangeWatch& watch);

}  // namespace linux_platform
