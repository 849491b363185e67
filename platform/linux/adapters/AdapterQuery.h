// The adapter query under the platform's contract: a kernel snapshot, fresh
// for every query but the listing that follows a sizing query, laid into the
// caller's buffer. The object holds what lives from one query to the next.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/linux/adapters/AdapterView.h"
#include "platform/linux/kernel/KernelSnapshot.h"
#include "platform/linux/kernel/KernelTransport.h"
#include "platform/platform.h"

namespace linux_platform {

class AdapterQuery {
public:
    explicit AdapterQuery(KernelTransport& kernel) : kernel_(kernel) {}

    // GetAdaptersInfo's work, its size pointer known to be there.
    DWORD Query(IP_ADAPTER_INFO* adapterInfo, ULONG& size);

private:
    bool KeptSnapshotServes(const IP_ADAPTER_INFO* buffer, ULONG size);
    DWORD TakeFreshSnapshot();

    KernelTransport& kernel_;
    std::mutex lock_;
    // The snapshot a sizing query took, kept for the one listing that
    // follows it, with the thread and the network namespace it was taken for.
    KernelSnapshot snapshot_;
    std::vector<Adapter> adapters_;  // the snapshot joined, when it is taken
    std::optional<std::uint64_t> namespaceCookie_;
    std::uint64_t thread_ = 0;
    std::size_t sizeTold_ = 0;
    bool keptForListing_ = false;
};

}  // namespace linux_platform
