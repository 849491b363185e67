/*
 * Turns a lease's record into an end that can be ordered and tested against a clock; a lease with
 * no known end never counts as expired.
 */
#include "platform/linux/leases/LeaseEnd.h"

#include <limits>

namespace linux_platform {

LeaseEnd EndOf(const Lease& lease, std::int64_t fileModified)
{
    if (lease.expires)
        return {LeaseEnd::Kind::At, *lease.expires};
    if (lease.saysNever || lease.leaseTime == InfiniteLeaseTime)
        return {LeaseEnd::Kind::Never, 0};
    if (lease.leaseTime) {
        std::int64_t sum;
        if (__builtin_add_overflow(fileModified, std::int64_t{*lease.leaseTime}, &sum))
            sum = std::numeric_limits<std::int64_t>::max();
        return {LeaseEnd::Kind::At, sum};
    }
    return {LeaseEnd::Kind::NotKnown, fileModified};
}

bool Expired(const LeaseEnd& end, std::int64_t now)
{
    // An end equal to `now` has passed: `at` 100 is current at 99, expired at 100.
    return end.kind == LeaseEnd::Kind::At && end.at <= now;
}

}  // namespace linux_platform
