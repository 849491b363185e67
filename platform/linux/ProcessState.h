// What lives from one call of the platform's entries to the next, in one
// object made at its first use: the adapter query's kept snapshot, and the
// failure lines already said. A test makes its own of each part afresh.
#pragma once

#include "platform/linux/adapters/AdapterQuery.h"
#include "platform/linux/base/FailureReport.h"
#include "platform/linux/kernel/KernelTransport.h"

namespace linux_platform {

struct ProcessState {
    FailureLines failures;
    AdapterQuery adapters{KernelSockets()};
};

ProcessState& Process();

}  // namespace linux_platform
