// Reads one rtnetlink dump message into the snapshot. Every length is checked
// before it is read; a message that is not what it should be adds nothing.
#pragma once

#include <linux/netlink.h>

#include "platform/linux/kernel/KernelSnapshot.h"

#include <cstddef>

namespace linux_platform {

// Whether the bytes are whole messages, each length covering its header and
// lying inside the bytes (libmnl's own check lets a length past 2 GiB through).
bool WellFramed(const void* bytes, std::size_t length);

// What one receive of a dump's answer says.
enum class DumpAnswer {
    More,         // records; the dump goes on
    Done,         // the dump's end, complete
    Interrupted,  // the set changed while the kernel walked it (NLM_F_DUMP_INTR)
    Failed,       // badly framed, an error message, or an end that carries an error
};

// Reads the records of one receive into the snapshot with `read`; on
// Failed, errno says why (EBADMSG for bytes that are no messages). What
// `read` throws (std::bad_alloc) is thrown from here, never through libmnl.
DumpAnswer ReadDumpAnswer(const void* bytes, std::size_t length, unsigned sequence, unsigned portId,
                          void (*read)(const nlmsghdr*, KernelSnapshot&), KernelSnapshot& snapshot);

// RTM_NEWLINK
void ReadLinkMessage(const nlmsghdr* message, KernelSnapshot& snapshot);
// RTM_NEWADDR, IPv4 only
void ReadAddressMessage(const nlmsghdr* message, KernelSnapshot& snapshot);
// RTM_NEWROUTE: IPv4 unicast default routes of any table, one entry per
// gateway, or one naming its nexthop object
void ReadRouteMessage(const nlmsghdr* message, KernelSnapshot& snapshot);
// RTM_NEWRULE: an IPv4 rule that looks up a table the kernel can name
void ReadRuleMessage(const nlmsghdr* message, KernelSnapshot& snapshot);

// Whether one receive of a dump of `table` holds a route of that table whose
// destination address is not 0.0.0.0. The kernel dumps a table in the order
// of destination addresses, so every default route of it came before: the
// rest of the dump holds none.
bool PastDefaultRoutes(const void* bytes, std::size_t length, std::uint32_t table);
// RTM_NEWNEXTHOP: a nexthop with its link and IPv4 gateway, or a group
void ReadNexthopMessage(const nlmsghdr* message, KernelSnapshot& snapshot);

}  // namespace linux_platform
