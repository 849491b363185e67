/*
 * Keeps each part's last whole dump apart from the interrupted walks made since, and builds one
 * snapshot from the two. CommitPart moves a part out of an attempt's snapshot into one store or
 * the other. SettledSnapshot then uses up both, turning to interrupted walks only for parts
 * without a whole dump.
 */
#include "platform/linux/kernel/PartDumps.h"

#include <utility>

#include "platform/linux/kernel/SnapshotParts.h"

namespace linux_platform {
namespace {

// Moves what `part` holds from one snapshot to another.
void MovePart(SnapshotPart part, KernelSnapshot& from, KernelSnapshot& to)
{
    switch (part) {
    case LinkPart:
        to.links = std::exchange(from.links, {});
        break;
    case AddressPart:
        to.addresses = std::exchange(from.addresses, {});
        break;
    case RoutePart:
        to.rules = std::exchange(from.rules, {});
        to.rulesRead = std::exchange(from.rulesRead, false);
        to.routes = std::exchange(from.routes, {});
        break;
    case NexthopPart:
        to.nexthops = std::exchange(from.nexthops, {});
        break;
    default:
        break;
    }
}

}  // namespace

void CommitPart(PartDumps& dumps, SnapshotPart part, KernelSnapshot& dumped, bool interrupted)
{
    if (interrupted) {
        // Every interrupted walk since the last whole one adds what it has.
        KernelSnapshot older;
        // The earlier walks come out first because MovePart overwrites its target. Nexthops are
        // not merged, so their earlier dump goes away with `older`.
        MovePart(part, dumps.interrupted, older);
        MovePart(part, dumped, dumps.interrupted);
        if (part != NexthopPart)
            MergeWalks(dumps.interrupted, std::move(older));
        dumps.interruptedParts |= part;
        return;
    }
    MovePart(part, dumped, dumps.whole);
    dumps.wholeParts |= part;
    // An older interrupted dump of it has nothing the whole one lacks.
    KernelSnapshot dropped;
    MovePart(part, dumps.interrupted, dropped);
    dumps.interruptedParts = dumps.interruptedParts.Without(part);
}

KernelSnapshot SettledSnapshot(PartDumps dumps)
{
    bool repeatsPossible = false;
    // With links and routes in `interruptedParts` and links alone in `wholeParts`, only the routes
    // are moved.
    for (const PartRow& row : PartRows())
        if (SnapshotPart part = row.part; dumps.interruptedParts.Has(part) && !dumps.wholeParts.Has(part)) {
            MovePart(part, dumps.interrupted, dumps.whole);
            repeatsPossible = true;
        }
    if (repeatsPossible)
        DropRepeats(dumps.whole);
    // A parameter's member is not moved implicitly: without std::move the snapshot would be
    // copied.
    return std::move(dumps.whole);
}

}  // namespace linux_platform
