// The adapter query: a kernel snapshot, fresh for every query but the one
// that follows a sizing query, laid into the caller's buffer under the
// platform's contract.
#include <sys/stat.h>

#include <ctime>
#include <limits>
#include <mutex>
#include <new>
#include <optional>

#include "platform/linux/adapters/AdapterView.h"
#include "platform/linux/adapters/RecordLayout.h"
#include "platform/linux/hardware/DeviceFacts.h"
#include "platform/linux/hardware/HardwareNames.h"
#include "platform/linux/kernel/ChangeWatch.h"
#include "platform/linux/kernel/NetlinkDumps.h"
#include "platform/linux/leases/LeaseIndex.h"
#include "platform/platform.h"

namespace {

using namespace linux_platform;

// Which network namespace the process is in.
struct NamespaceId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const NamespaceId&) const = default;
};

std::optional<NamespaceId> CurrentNetworkNamespace()
{
    struct stat status;
    if (::stat("/proc/self/ns/net", &status) != 0)
        return std::nullopt;
    return NamespaceId{status.st_dev, status.st_ino};
}

// The snapshot a sizing query took, kept for the one query that follows it,
// with the change watch started before it and the namespace it was taken in.
struct KeptSnapshot {
    std::mutex lock;
    ChangeWatch watch;
    KernelSnapshot snapshot;
    std::optional<NamespaceId> space;
    bool kept = false;
};

KeptSnapshot& Kept()
{
    static KeptSnapshot kept;
    return kept;
}

// The rule: the kept snapshot serves only the one query after the sizing
// query that kept it, in the same network namespace, while the kernel has
// reported no change. Some changes are never reported (an alias set on a
// link that is down), so no other query trusts it.
bool KeptSnapshotServes(KeptSnapshot& kept)
{
    if (!kept.kept)
        return false;
    kept.kept = false;
    return kept.space && CurrentNetworkNamespace() == kept.space && kept.watch.Quiet();
}

// Whatever this query answers, no listing will read its snapshot unless it
// answered "too small": the watch is of no more use, and left open it would
// hold a descriptor and fill its queue through the key wait.
struct StopWatchingUnlessKept {
    KeptSnapshot& kept;
    ~StopWatchingUnlessKept()
    {
        if (!kept.kept)
            kept.watch.Close();
    }
};

// A fresh snapshot, in the namespace it is taken in, watched from before its
// first dump.
DWORD TakeFreshSnapshot(KeptSnapshot& kept)
{
    kept.space = CurrentNetworkNamespace();
    switch (TakeKernelSnapshot(kept.snapshot, kept.watch)) {
    case SnapshotResult::Taken:
        return ERROR_SUCCESS;
    case SnapshotResult::KernelFailed:
        return ERROR_GEN_FAILURE;
    case SnapshotResult::KeptChanging:
        return ERROR_RETRY;
    }
    return ERROR_GEN_FAILURE;
}

// What this machine tells of its adapters: the hardware databases and sysfs,
// the drivers (ethtool) and the DHCP clients' leases.
class MachineFacts {
public:
    explicit MachineFacts(LeaseIndex leases) : leases_(std::move(leases)) {}

    std::string HardwareName(const Link& link) { return hardware_.NameOf(Identity(link)); }
    std::string DriverName(const Link& link) { return devices_.DriverName(link.name); }
    bool IsWireless(const Link& link) { return hardware_.IsWireless(Identity(link)); }
    std::optional<LeaseServers> CurrentLease(const Link& link, std::uint32_t address)
    {
        return leases_.CurrentLease(link.name, link.index, address);
    }

private:
    static InterfaceIdentity Identity(const Link& link) { return {link.name, link.index, link.hardwareAddress}; }

    HardwareNames hardware_;
    DeviceFacts devices_;
    LeaseIndex leases_;
};

DWORD QueryAdapters(IP_ADAPTER_INFO* AdapterInfo, PULONG SizePointer)
{
    KeptSnapshot& kept = Kept();
    std::lock_guard<std::mutex> guard(kept.lock);
    StopWatchingUnlessKept stopWatching{kept};
    if (!KeptSnapshotServes(kept))
        if (DWORD result = TakeFreshSnapshot(kept); result != ERROR_SUCCESS)
            return result;
    const KernelSnapshot& snapshot = kept.snapshot;

    std::vector<Adapter> adapters = JoinSnapshot(snapshot);
    if (adapters.empty())
        return ERROR_NO_DATA;

    std::size_t needed = RequiredSize(adapters);
    if (needed > std::numeric_limits<ULONG>::max())
        return ERROR_NOT_ENOUGH_MEMORY;
    if (AdapterInfo == nullptr || *SizePointer < needed) {
        *SizePointer = static_cast<ULONG>(needed);
        // The listing that follows reads what this sizing read (while the
        // watch, which is never quiet without its socket, stays quiet).
        kept.kept = true;
        return ERROR_BUFFER_OVERFLOW;
    }

    // Every address of every adapter may be asked about.
    std::vector<LeaseIndex::Asked> asked;
    for (const Adapter& adapter : adapters)
        for (const Address* address : adapter.addresses)
            asked.push_back({adapter.link->name, AddressOf(*address)});
    MachineFacts facts(LeaseIndex("/", static_cast<std::int64_t>(std::time(nullptr)), asked));
    RecordWriter records(AdapterInfo, adapters.size());
    for (const Adapter& adapter : adapters)
        records.Lay(ViewOf(adapter, facts));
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
