// When a lease ends: the one place that decides it from what its record
// says, for every client's format.
#pragma once

#include <cstdint>

#include "platform/linux/leases/DhcpLeases.h"

namespace linux_platform {

struct LeaseEnd {
    enum class Kind {
        NotKnown,  // the record names no end: `at` is when its file was written
        At,        // at `at`, seconds since the epoch
        Never,
    };
    Kind kind = Kind::NotKnown;
    std::int64_t at = 0;

    // The later end is the greater: one not known, then by its time, then never.
    bool operator<(const LeaseEnd& other) const
    {
        return kind != other.kind ? kind < other.kind : at < other.at;
    }
};

// The record's own end date rules; else never, where it says so or its lease
// time is 0xFFFFFFFF (InfiniteLeaseTime); else when its file was written plus
// its lease time, held at the end of time rather than wrapped; else not known.
LeaseEnd EndOf(const Lease& lease, std::int64_t fileModified);

// Whether a lease that ends so has run out at `now`.
bool Expired(const LeaseEnd& end, std::int64_t now);

}  // namespace linux_platform
