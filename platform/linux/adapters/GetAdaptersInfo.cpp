// The adapter query: a kernel snapshot, fresh for every query but the one
// that follows a sizing query, laid into the caller's buffer under the
// platform's contract.
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <limits>
#include <mutex>
#include <new>
#include <optional>

#include "platform/linux/adapters/AdapterView.h"
#include "platform/linux/adapters/RecordLayout.h"
#include "platform/linux/hardware/DeviceFacts.h"
#include "platform/linux/hardware/HardwareNames.h"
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
// with when and in which network namespace it was taken.
struct KeptSnapshot {
    std::mutex lock;
    KernelSnapshot snapshot;
    std::optional<NamespaceId> space;
    std::chrono::steady_clock::time_point taken;
    std::size_t needed = 0;  // the size the sizing query told
    bool kept = false;
};

KeptSnapshot& Kept()
{
    static KeptSnapshot kept;
    return kept;
}

// A listing that comes this long after its sizing reads the kernel afresh,
// as the platform's contract allows; the tool's own comes at once.
constexpr std::chrono::seconds KeptSnapshotLife{1};

// The rule: the kept snapshot serves only the listing that follows the
// sizing query that kept it (a buffer of the size it told), in the same
// network namespace, whatever changed in between: the listing then lays what
// the sizing measured, so the size it told and the records agree. No other
// query trusts it, another sizing included: some changes are never reported
// (an alias set on a link that is down).
bool KeptSnapshotServes(KeptSnapshot& kept, const IP_ADAPTER_INFO* buffer, ULONG size)
{
    if (!kept.kept)
        return false;
    kept.kept = false;
    return buffer != nullptr && size >= kept.needed && kept.space && CurrentNetworkNamespace() == kept.space &&
           std::chrono::steady_clock::now() - kept.taken <= KeptSnapshotLife;
}

// A fresh snapshot, with the namespace it is taken in and when it was had.
DWORD TakeFreshSnapshot(KeptSnapshot& kept)
{
    kept.space = CurrentNetworkNamespace();
    bool taken = TakeKernelSnapshot(kept.snapshot);
    kept.taken = std::chrono::steady_clock::now();
    return taken ? ERROR_SUCCESS : ERROR_GEN_FAILURE;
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
    if (!KeptSnapshotServes(kept, AdapterInfo, *SizePointer))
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
        // The listing that follows lays what this sizing measured.
        kept.needed = needed;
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
