// The adapter query: a kernel snapshot, fresh for every query but the one
// that follows a sizing query, laid into the caller's buffer under the
// platform's contract.
#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <limits>
#include <mutex>
#include <new>
#include <optional>

#include "platform/linux/adapters/AdapterView.h"
#include "platform/linux/adapters/RecordLayout.h"
#include "platform/linux/base/FailureReport.h"
#include "platform/linux/base/Interrupted.h"
#include "platform/linux/hardware/DriverNames.h"
#include "platform/linux/hardware/HardwareNames.h"
#include "platform/linux/kernel/TakeKernelSnapshot.h"
#include "platform/linux/leases/LeaseIndex.h"
#include "platform/platform.h"

namespace {

using namespace linux_platform;

// Which network namespace the calling thread is in: the kernel's cookie of
// it, which no other namespace ever takes (Linux 5.14), read from a socket
// the thread makes (a socket is of its maker's namespace, where
// /proc/self/ns/net names the main thread's). Nothing where it cannot be
// told: an older kernel, an emulator that does not pass the option on, or
// no descriptor to spare.
std::optional<std::uint64_t> NetworkNamespaceCookie()
{
    int fd = RetryInterrupted([] { return ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE); });
    if (fd < 0)
        return std::nullopt;
    std::uint64_t cookie = 0;
    socklen_t length = sizeof cookie;
    bool told = ::getsockopt(fd, SOL_SOCKET, SO_NETNS_COOKIE, &cookie, &length) == 0 && length == sizeof cookie;
    ::close(fd);
    return told ? std::optional<std::uint64_t>(cookie) : std::nullopt;
}

// The calling thread's token, which no other thread ever has: a thread's id
// is free for the next thread once it ends, and a snapshot kept for the one
// must not serve the other. Called with the query's lock held, which guards
// the count (a 64-bit atomic would need libatomic on ARMv5).
std::uint64_t ThreadToken()
{
    static std::uint64_t given = 0;
    thread_local std::uint64_t token = ++given;
    return token;
}

// The snapshot a sizing query took, kept for the one query that follows it,
// with the thread and the network namespace it was taken for.
struct KeptSnapshot {
    std::mutex lock;
    KernelSnapshot snapshot;
    std::vector<Adapter> adapters;  // the snapshot joined, when it is taken
    std::optional<std::uint64_t> space;
    std::uint64_t thread = 0;
    std::size_t needed = 0;  // the size the sizing query told
    bool kept = false;
};

KeptSnapshot& Kept()
{
    static KeptSnapshot kept;
    return kept;
}

// The rule: the kept snapshot serves only the listing that follows the
// sizing query that kept it, from the same thread, into a buffer of exactly
// the size it told, in the same network namespace (where both can be told),
// however long after: the listing then lays what the sizing measured, so
// the size it told and the records agree. No other query trusts it, another
// sizing or a larger buffer included: some changes are never reported (an
// alias set on a link that is down), so a caller that sizes generously
// wants what is there now.
bool KeptSnapshotServes(KeptSnapshot& kept, const IP_ADAPTER_INFO* buffer, ULONG size)
{
    if (!kept.kept)
        return false;
    kept.kept = false;
    if (buffer == nullptr || size != kept.needed || ThreadToken() != kept.thread)
        return false;
    std::optional<std::uint64_t> space = NetworkNamespaceCookie();
    return !space || !kept.space || *space == *kept.space;
}

// A fresh snapshot, with the thread and namespace it is taken for.
DWORD TakeFreshSnapshot(KeptSnapshot& kept)
{
    kept.space = NetworkNamespaceCookie();
    kept.thread = ThreadToken();
    DumpFailure failure = TakeKernelSnapshot(NetlinkSockets(), kept.snapshot, TablesLookedUp);
    if (failure.what == nullptr)
        return ERROR_SUCCESS;
    if (failure.reason != nullptr)
        ReportFailureReason(failure.what, failure.reason);
    else
        ReportFailure(failure.what, failure.error);
    return ERROR_GEN_FAILURE;
}

// What this machine tells of its adapters: the hardware databases and sysfs,
// the drivers (ethtool) and the DHCP clients' leases.
class MachineFacts {
public:
    explicit MachineFacts(LeaseIndex leases) : leases_(std::move(leases)) {}

    std::string HardwareName(const Link& link) { return hardware_.HardwareNameOf(Identity(link)); }
    std::string DriverName(const Link& link) { return drivers_.DriverName(link.name); }
    bool IsWireless(const Link& link) { return hardware_.IsWireless(Identity(link)); }
    std::optional<LeaseServers> CurrentLease(const Link& link, std::uint32_t address)
    {
        return leases_.CurrentLease(link.name, link.index, address);
    }

private:
    static InterfaceIdentity Identity(const Link& link) { return {link.name, link.index, link.hardwareAddress}; }

    HardwareNames hardware_;
    DriverNames drivers_;
    LeaseIndex leases_;
};

DWORD QueryAdapters(IP_ADAPTER_INFO* AdapterInfo, PULONG SizePointer)
{
    KeptSnapshot& kept = Kept();
    std::lock_guard<std::mutex> guard(kept.lock);
    bool served = KeptSnapshotServes(kept, AdapterInfo, *SizePointer);
    if (!served) {
        // The adapters point into the snapshot that is replaced.
        kept.adapters.clear();
        if (DWORD result = TakeFreshSnapshot(kept); result != ERROR_SUCCESS)
            return result;
        kept.adapters = JoinSnapshot(kept.snapshot);
    }
    // The listing a kept snapshot serves lays the sizing's own join.
    const std::vector<Adapter>& adapters = kept.adapters;
    if (adapters.empty())
        return ERROR_NO_DATA;

    std::size_t needed = served ? kept.needed : RequiredSize(adapters);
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
    MachineFacts facts(LeaseIndex("/", static_cast<std::int64_t>(std::time(nullptr)), std::move(asked)));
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
        ReportFailure("adapter query", ENOMEM);
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}
