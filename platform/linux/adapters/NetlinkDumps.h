// Takes one consistent snapshot from the kernel over rtnetlink.
#pragma once

#include "platform/linux/adapters/KernelSnapshot.h"

namespace linux_platform {

enum class SnapshotResult {
    Taken,
    KernelFailed,       // the socket or a dump failed
    KeptChanging,       // every attempt was interrupted by a change
};

SnapshotResult TakeKernelSnapshot(KernelSnapshot& snapshot);

}  // namespace linux_platform
