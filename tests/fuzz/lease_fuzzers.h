// One lease reader against arbitrary file contents.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/linux/leases/DhcpLeases.h"
#include "platform/linux/leases/LeaseEnd.h"

// What every reader promises of a lease it gives: an end that is never is
// not also a date, and no more WINS servers than a record holds.
inline void CheckLease(const linux_platform::Lease& lease)
{
    if (linux_platform::EndOf(lease, 0).kind == linux_platform::LeaseEnd::Kind::Never && lease.expires)
        std::abort();
    if (lease.servers.wins.size() > linux_platform::WinsServersKept)
        std::abort();
}
