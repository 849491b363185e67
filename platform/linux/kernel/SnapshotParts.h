// What each part of a snapshot is to the kernel, one row a part: the change
// groups that tell of it, the messages that say it changed, and the parts
// the kernel changes along with it without a word of their own. The change
// watch subscribes and reads by it; the retakes take again by it.
#pragma once

#include <cstdint>

#include "platform/linux/kernel/KernelSnapshot.h"

namespace linux_platform {

struct PartRow {
    SnapshotPart part;
    unsigned groups;                 // a mask of 1 << (RTNLGRP_* - 1)
    std::uint16_t messages[4];       // the RTM_* types that tell of a change to it; 0 ends the list
    // What the kernel removes with a change to it and tells of only by
    // this part's own message: a link set down, deleted or moved to another
    // namespace takes its IPv4 routes and its nexthop objects along
    // (fib_sync_down_dev, nexthop_flush_dev); an address removed takes the
    // routes that used it, and the last one of a link every route through
    // that link (fib_del_ifaddr, fib_disable_ip); a nexthop object deleted
    // takes the routes through it (__remove_nexthop_fib). Each flushes with
    // fib_flush or remove_nexthop without a notification of its own.
    PartSet takesAlong;
};

// Every part's row.
const PartRow (&PartRows())[4];

// The change groups of every part.
unsigned WatchedGroups();

// The part a notification of `type` tells of: none for another.
PartSet PartOfMessage(std::uint16_t type);

// The parts that may have changed where a change to `parts` was told: those
// parts and what the kernel changes along with them untold.
PartSet WithWhatGoesAlong(PartSet parts);

}  // namespace linux_platform
