// What the attempts at one snapshot have dumped, part by part, and the
// snapshot that stands from them.
#pragma once

#include "platform/linux/kernel/KernelSnapshot.h"

namespace linux_platform {

// Each part's last dump the kernel did not mark interrupted (a walk of the
// set as it stood: nothing present throughout is missing), and its
// interrupted ones since: the links, addresses, rules and routes of every
// such walk merged (MergeWalks), the nexthops (dumped by id, which no change
// shifts) as last dumped.
struct PartDumps {
    KernelSnapshot whole;
    KernelSnapshot interrupted;
    PartSet wholeParts;        // the parts `whole` holds a dump of
    PartSet interruptedParts;  // the parts whose last dump is in `interrupted`
};

// Takes `part` of `dumped` (its dump in one attempt, read to its end) as
// that part's last dump; `dumped` keeps the other parts.
void CommitPart(PartDumps& dumps, SnapshotPart part, KernelSnapshot& dumped, bool interrupted);

// The snapshot that stands: each part as last dumped whole, where it ever
// was, even where a change was heard after it (a later walk marked
// interrupted can miss what was there throughout); a part never dumped
// whole stands as its interrupted walks merged, an entry that came twice
// kept once.
KernelSnapshot SettledSnapshot(PartDumps dumps);

}  // namespace linux_platform
