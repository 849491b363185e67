// The adapter query: a kernel snapshot, taken anew whenever the kernel has
// reported a change since the last one, laid into the caller's buffer under
// the platform's contract.
#include <ctime>
#include <limits>
#include <new>

#include "platform/linux/adapters/AdapterList.h"
#include "platform/linux/adapters/ChangeWatch.h"
#include "platform/linux/adapters/DeviceFacts.h"
#include "platform/linux/hardware/HardwareNames.h"
#include "platform/linux/adapters/NetlinkDumps.h"
#include "platform/linux/leases/LeaseIndex.h"
#include "platform/platform.h"

namespace {

using namespace linux_platform;

// The last snapshot, kept for the next query while the kernel reports no
// change: the sizing query and the listing query then read one snapshot.
struct KeptSnapshot {
    ChangeWatch watch;
    KernelSnapshot snapshot;
    bool valid = false;
};

KeptSnapshot& Kept()
{
    static KeptSnapshot kept;
    return kept;
}

DWORD CurrentSnapshot(const KernelSnapshot*& current)
{
    KeptSnapshot& kept = Kept();
    if (!kept.valid || !kept.watch.Quiet()) {
        kept.valid = false;
        // Watching starts before the dumps, so a change while they run shows next time.
        bool watching = kept.watch.Start();
        switch (TakeKernelSnapshot(kept.snapshot)) {
        case SnapshotResult::Taken:
            break;
        case SnapshotResult::KernelFailed:
            return ERROR_GEN_FAILURE;
        case SnapshotResult::KeptChanging:
            return ERROR_RETRY;
        }
        kept.valid = watching;
    }
    current = &kept.snapshot;
    return ERROR_SUCCESS;
}

DWORD QueryAdapters(IP_ADAPTER_INFO* AdapterInfo, PULONG SizePointer)
{
    const KernelSnapshot* current = nullptr;
    if (DWORD result = CurrentSnapshot(current); result != ERROR_SUCCESS)
        return result;
    const KernelSnapshot& snapshot = *current;

    std::vector<Adapter> adapters = JoinSnapshot(snapshot);
    if (adapters.empty())
        return ERROR_NO_DATA;

    std::size_t needed = RequiredSize(adapters);
    if (needed > std::numeric_limits<ULONG>::max())
        return ERROR_NOT_ENOUGH_MEMORY;
    if (AdapterInfo == nullptr || *SizePointer < needed) {
        *SizePointer = static_cast<ULONG>(needed);
        return ERROR_BUFFER_OVERFLOW;
    }

    DeviceFacts devices;
    HardwareNames hardware;
    // Every address of every adapter may be asked about.
    std::vector<LeaseIndex::Asked> asked;
    for (const Adapter& adapter : adapters)
        for (const Address* address : adapter.addresses)
            asked.push_back({adapter.link->name, address->address});
    LeaseIndex leases("/", static_cast<std::int64_t>(std::time(nullptr)), asked);
    MachineFacts facts{
        [&](const Link& link) { return hardware.NameOf(link.name); },
        [&](const Link& link) { return devices.DriverName(link.name); },
        [](const Link& link) { return DeviceFacts::IsWireless(link.name); },
        [&](const Link& link, std::uint32_t address) {
            return leases.CurrentLeaseServer(link.name, link.index, address);
        },
    };
    LayRecords(adapters, facts, AdapterInfo);
    return ERROR_SUCCESS;
}

}  // namespace

extern "C" DWORD GetAdaptersInfo(IP_ADAPTER_INFO* AdapterInfo, PULONG SizePointer)
{
    if (SizePointer == nullptr)
        return ERROR_INVALID_PARAMETER;
    try {
        return QueryAdapters(AdapterInfo, SizePointer);
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}
