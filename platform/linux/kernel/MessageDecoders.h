// Reads one rtnetlink dump message into the snapshot. Every length is checked
// before it is read; a message that is not what it should be adds nothing.
// Each decoder reads its message's attributes through one validated table
// (Attributes.h).
#pragma once

#include <linux/netlink.h>

#include <cstddef>
#include <cstdint>

#include "platform/linux/kernel/KernelSnapshot.h"

namespace linux_platform {

// RTM_NEWLINK
void ReadLinkMessage(const nlmsghdr* message, KernelSnapshot& snapshot);
// RTM_NEWADDR, IPv4 only
void ReadAddressMessage(const nlmsghdr* message, KernelSnapshot& snapshot);
// RTM_NEWROUTE: an IPv4 route of any table, destination and type, and one entry
// for each gateway of its multipath attribute
void ReadRouteMessage(const nlmsghdr* message, KernelSnapshot& snapshot);
// RTM_NEWRULE: an IPv4 rule that looks up a table
void ReadRuleMessage(const nlmsghdr* message, KernelSnapshot& snapshot);
// RTM_NEWNEXTHOP: a nexthop with its family, link and gateway, or a group
void ReadNexthopMessage(const nlmsghdr* message, KernelSnapshot& snapshot);


}  // namespace linux_platform
