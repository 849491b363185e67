#include "platform/linux/adapters/AdapterQuery.h"

#include <cstdint>
#include <ctime>
#include <limits>

#include "platform/linux/adapters/MachineFacts.h"
#include "platform/linux/adapters/RecordLayout.h"
#include "platform/linux/base/FailureReport.h"
#include "platform/linux/kernel/TakeKernelSnapshot.h"
#include "platform/linux/leases/LeaseIndex.h"

namespace linux_platform {
namespace {

// The calling thread's token, which no other thread ever has: a thread's id
// is free for the next thread once it ends, and a snapshot kept for the one
// must not serve the other. Called with a query's lock held, which guards
// the count (a 64-bit atomic would need libatomic on ARMv5), and the same
// for every query object.
std::uint64_t ThreadToken()
{
    static std::uint64_t given = 0;
    thread_local std::uint64_t token = ++given;
    return token;
}

}  // namespace

// The rule: the kept snapshot serves only the listing that follows the
// sizing query that kept it, from the same thread, into a buffer of exactly
// the size it told, in the same network namespace (where both can be told),
// however long after: the listing then lays what the sizing measured, so
// the size it told and the records agree. No other query trusts it, another
// sizing or a larger buffer included: some changes are never reported (an
// alias set on a link that is down), so a caller that sizes generously
// wants what is there now.
bool AdapterQuery::KeptSnapshotServes(const IP_ADAPTER_INFO* buffer, ULONG size)
{
    if (!keptForListing_)
        return false;
    keptForListing_ = false;
    if (buffer == nullptr || size != sizeTold_ || ThreadToken() != thread_)
        return false;
    std::optional<std::uint64_t> cookie = kernel_.NamespaceCookie();
    return !cookie || !namespaceCookie_ || *cookie == *namespaceCookie_;
}

// A fresh snapshot, with the thread and namespace it is taken for.
DWORD AdapterQuery::TakeFreshSnapshot()
{
    namespaceCookie_ = kernel_.NamespaceCookie();
    thread_ = ThreadToken();
    DumpFailure failure = TakeKernelSnapshot(kernel_, snapshot_, ReportRouteNeeds);
    if (failure.what == nullptr)
        return ERROR_SUCCESS;
    if (failure.reason != nullptr)
        ReportFailureReason(failure.what, failure.reason);
    else
        ReportFailure(failure.what, failure.error);
    return ERROR_GEN_FAILURE;
}

DWORD AdapterQuery::Query(IP_ADAPTER_INFO* adapterInfo, ULONG& size)
{
    std::lock_guard<std::mutex> guard(lock_);
    bool served = KeptSnapshotServes(adapterInfo, size);
    if (!served) {
        // The adapters point into the snapshot that is replaced.
        adapters_.clear();
        if (DWORD result = TakeFreshSnapshot(); result != ERROR_SUCCESS)
            return result;
        adapters_ = JoinSnapshot(snapshot_);
    }
    // The listing a kept snapshot serves lays the sizing's own join.
    if (adapters_.empty())
        return ERROR_NO_DATA;

    std::size_t needed = served ? sizeTold_ : RequiredSize(adapters_);
    if (needed > std::numeric_limits<ULONG>::max())
        return ERROR_NOT_ENOUGH_MEMORY;
    if (adapterInfo == nullptr || size < needed) {
        size = static_cast<ULONG>(needed);
        // The listing that follows lays what this sizing measured.
        sizeTold_ = needed;
        keptForListing_ = true;
        return ERROR_BUFFER_OVERFLOW;
    }

    // Every address of every adapter may be asked about.
    std::vector<LeaseIndex::Asked> asked;
    for (const Adapter& adapter : adapters_)
        for (const Address* address : adapter.addresses)
            asked.push_back({adapter.link->name, AddressOf(*address)});
    MachineFacts facts(kernel_, LeaseIndex("/", static_cast<std::int64_t>(std::time(nullptr)), std::move(asked)));
    RecordWriter records(adapterInfo, adapters_.size());
    for (const Adapter& adapter : adapters_)
        records.Lay(ViewOf(adapter, facts));
    return ERROR_SUCCESS;
}

}  // namespace linux_platform
