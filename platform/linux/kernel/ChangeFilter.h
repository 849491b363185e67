// The socket filter of the change watch: of the kernel's notifications it
// keeps those that can change the report, so that a route daemon's churn of
// other prefixes neither retakes a snapshot nor fills the watch's queue.
#pragma once

#include <linux/filter.h>

#include <cstdint>
#include <vector>

namespace linux_platform {

// A classic BPF program for a netlink socket: every route change whose
// destination is of another length than `destinationLength` is dropped;
// everything else (links, addresses, rules, nexthops) is kept. The kernel
// loads a message's half-words most significant byte first, so the types it
// is compared with are in network order: right on either byte order.
std::vector<sock_filter> ChangeFilterProgram(std::uint8_t destinationLength);

}  // namespace linux_platform
