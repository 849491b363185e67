#include "platform/linux/kernel/TakeKernelSnapshot.h"

#include <libmnl/libmnl.h>
#include <linux/fib_rules.h>
#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/nexthop.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <utility>

#include "platform/linux/kernel/ChangeWatch.h"
#include "platform/linux/kernel/DumpSession.h"
#include "platform/linux/kernel/MessageDecoders.h"
#include "platform/linux/kernel/PartDumps.h"
#include "platform/linux/kernel/SnapshotParts.h"

namespace linux_platform {
namespace {

// A changing machine gets this many attempts in all at one coherent snapshot.
constexpr int SnapshotAttempts = 8;

// The size of each attempt's answers: the most the kernel fills first, then
// smaller by steps that no count of entries divides alike. A change that
// keeps time with the walk (the kernel's removal of an address waits for
// the readers of its list) tears every walk at its answers' boundaries; in
// walks of other sizes those boundaries fall on other entries, and their
// merge has them all.
std::size_t AnswerSize(int attempt)
{
    return 32 * 1024 - static_cast<std::size_t>(attempt) * 2816;
}

// The size of the rule and route dumps' answers. On a router a table goes on
// far past the routes the needs keep, and the kernel fills a whole answer
// however little of it is read: the first attempt walks them a page at a
// time, as far as what is kept goes. A retake, which a change heard under a
// split walk makes, walks them in answers of the attempt's size, so that
// some 500 routes come in one go.
std::size_t RouteAnswerSize(int attempt)
{
    return attempt == 0 ? DumpSession::SmallestAnswer() : AnswerSize(attempt);
}

template <typename Header>
Header* PutHeader(nlmsghdr* request)
{
    return static_cast<Header*>(mnl_nlmsg_put_extra_header(request, sizeof(Header)));
}

// The dumps of a snapshot, one row each.
const DumpKind RuleDump{
    .name = "rule dump",
    .request = RTM_GETRULE,
    .fill = [](nlmsghdr* request, std::uint32_t) { PutHeader<fib_rule_hdr>(request)->family = AF_INET; },
    .read = ReadRuleMessage,
};
const DumpKind RouteDump{
    .name = "route dump",
    .request = RTM_GETROUTE,
    .fill =
        [](nlmsghdr* request, std::uint32_t table) {
            auto* route = PutHeader<rtmsg>(request);
            route->rtm_family = AF_INET;
            route->rtm_table =
                table < 256 ? static_cast<unsigned char>(table) : static_cast<unsigned char>(RT_TABLE_UNSPEC);
            // With strict checking the kernel leaves out the other tables itself.
            mnl_attr_put_u32(request, RTA_TABLE, table);
        },
    .read = ReadRouteMessage,
};
const DumpKind LinkDump{
    .name = "link dump",
    .request = RTM_GETLINK,
    .fill =
        [](nlmsghdr* request, std::uint32_t) {
            PutHeader<ifinfomsg>(request)->ifi_family = AF_UNSPEC;
            // Statistics are what the kernel spends most on, and the report has no use for them.
            mnl_attr_put_u32(request, IFLA_EXT_MASK, RTEXT_FILTER_SKIP_STATS);
        },
    .read = ReadLinkMessage,
};
const DumpKind AddressDump{
    .name = "address dump",
    .request = RTM_GETADDR,
    .fill = [](nlmsghdr* request, std::uint32_t) { PutHeader<ifaddrmsg>(request)->ifa_family = AF_INET; },
    .read = ReadAddressMessage,
};
const DumpKind NexthopDump{
    .name = "nexthop dump",
    .request = RTM_GETNEXTHOP,
    .fill = [](nlmsghdr* request, std::uint32_t) { PutHeader<nhmsg>(request)->nh_family = AF_UNSPEC; },
    .read = ReadNexthopMessage,
};

// Whether a dump failed with `error`, which for that dump means it has
// nothing to give rather than that the snapshot cannot be had.
bool FailedWith(DumpAnswer answer, const DumpSession& session, int error)
{
    return answer == DumpAnswer::Failed && session.Failure().error == error;
}

DumpAnswer DumpRules(DumpSession& session, KernelSnapshot& snapshot)
{
    DumpAnswer answer = session.Run(RuleDump, 0, snapshot);
    snapshot.rulesRead = answer == DumpAnswer::Done;
    // What cannot pass rule requests on (an emulator's netlink translation, a
    // kernel without policy routing) leaves the main table alone to read.
    if (FailedWith(answer, session, EOPNOTSUPP)) {
        snapshot.rules.clear();
        return DumpAnswer::Done;
    }
    return answer;
}

// The routes of one table the needs keep: only as far as the first route
// that ends them where the kernel dumps that table alone.
DumpAnswer DumpTableRoutes(DumpSession& session, std::uint32_t table, const RouteNeeds& needs,
                           KernelSnapshot& snapshot)
{
    DumpAnswer answer = session.Run(RouteDump, table, snapshot, &needs);
    // A table that has never had a route does not exist: the filtered dump
    // ends with "no such table", which is no route at all.
    if (FailedWith(answer, session, ENOENT))
        answer = DumpAnswer::Done;
    return answer;
}

DumpAnswer DumpNexthops(DumpSession& session, KernelSnapshot& snapshot)
{
    DumpAnswer answer = session.Run(NexthopDump, 0, snapshot);
    // What cannot pass nexthop requests on (an emulator's netlink translation)
    // leaves those routes without a gateway rather than the report without adapters.
    if (FailedWith(answer, session, EOPNOTSUPP)) {
        snapshot.nexthops.clear();
        return DumpAnswer::Done;
    }
    return answer;
}

// The rules and the routes of the tables the needs name: a dump
// stopped early leaves the rest of its answer in the channel, and the dumps
// after it take a fresh one.
DumpAnswer DumpRoutes(DumpSession& session, const RouteNeeds& needs, KernelSnapshot& snapshot)
{
    snapshot.rules.clear();
    snapshot.routes.clear();
    if (DumpAnswer answer = DumpRules(session, snapshot); answer != DumpAnswer::Done)
        return answer;
    for (std::uint32_t table : needs.tables(snapshot)) {
        DumpAnswer answer = DumpTableRoutes(session, table, needs, snapshot);
        if (answer == DumpAnswer::Stopped) {
            if (!session.Open(session.AnswerSize()))
                return DumpAnswer::Failed;
        } else if (answer != DumpAnswer::Done) {
            return answer;
        }
    }
    return DumpAnswer::Done;
}

// One attempt: takes the `parts` of the snapshot afresh into `dumped`, and
// commits each part read to its end (`done`) to `dumps` once the attempt
// ends, however it ends. The watch is read after each part: a change heard
// to a part already dumped in this attempt, or not dumped in it at all, or
// to what the kernel changes along with one of those untold
// (WithWhatGoesAlong), is added to `retake`; a change to a part still to be
// dumped is in its dump.
DumpAnswer DumpParts(DumpSession& session, ChangeWatch* watch, int attempt, PartSet parts, const RouteNeeds& needs,
                     PartDumps& dumps, PartSet& retake, PartSet& done)
{
    KernelSnapshot dumped;
    // What the kernel's mark and the answers said of the parts, and what was
    // heard since each part's request, by the part's bit number.
    PartSet marked, split, changedSince[4];
    auto since = [&](SnapshotPart part) -> PartSet& { return changedSince[std::countr_zero(unsigned{part})]; };
    auto hear = [&] {
        PartSet changed = watch != nullptr ? WithWhatGoesAlong(watch->Heard()) : PartSet();
        for (PartSet& since : changedSince)
            since |= changed;
        retake |= changed & (done | PartSet::Every().Without(parts));
    };
    auto take = [&](SnapshotPart part, auto dump) {
        if (!parts.Has(part))
            return DumpAnswer::Done;
        since(part) = {};
        DumpAnswer answer = dump();
        if (answer != DumpAnswer::Done)
            return answer;
        // An entry given twice is a tear of its own witness: on 6.12 an
        // address is on its list before the kernel tells of it, and a walk
        // without the RTNL can end in between.
        if (session.TakeSplit())
            split |= part;
        if (session.TakeInterrupted() || (split.Has(part) && GaveAnEntryTwice(dumped, part)))
            marked |= part;
        done |= part;
        hear();
        return answer;
    };
    // The rules and routes first, while the channel's answers are the route
    // dumps' size; the rest in answers of the attempt's.
    DumpAnswer answer = take(RoutePart, [&] { return DumpRoutes(session, needs, dumped); });
    if (answer == DumpAnswer::Done && !session.GrowAnswers(AnswerSize(attempt)))
        answer = DumpAnswer::Failed;
    if (answer == DumpAnswer::Done)
        answer = take(AddressPart, [&] { return session.Run(AddressDump, 0, dumped); });
    if (answer == DumpAnswer::Done)
        answer = take(LinkPart, [&] { return session.Run(LinkDump, 0, dumped); });
    bool usesNexthops =
        needs.needsNexthops(dumped) || needs.needsNexthops(dumps.whole) || needs.needsNexthops(dumps.interrupted);
    if (answer == DumpAnswer::Done)
        answer = take(NexthopPart, [&] { return usesNexthops ? DumpNexthops(session, dumped) : DumpAnswer::Done; });
    // The kernel's mark is no proof of a whole walk: it never marks a route
    // or rule dump, bumps the addresses' mark only after it told of the
    // change (fib_inetaddr_event), and 6.1 can write a link dump's mark into
    // an empty answer. A dump of one answer is one walk, in which nothing
    // present throughout is missed; across answers, a change heard from the
    // part's request to the end of the attempt is the witness. Without a
    // watch, a split walk stands where it repeats the part's walks since its
    // last whole one entry for entry: the attempts' answers differ in size,
    // so that their boundaries, where a walk skips, fall elsewhere.
    hear();
    for (const PartRow& row : PartRows()) {
        SnapshotPart part = row.part;
        if (!done.Has(part))
            continue;
        bool witnessed = watch != nullptr ? since(part).Has(part) : !SameEntries(dumped, dumps.interrupted, part);
        bool interrupted = marked.Has(part) || (split.Has(part) && witnessed);
        CommitPart(dumps, part, dumped, interrupted);
        if (interrupted)
            retake |= part;
    }
    return answer;
}

}  // namespace

DumpFailure TakeKernelSnapshot(KernelTransport& transport, KernelSnapshot& snapshot, const RouteNeeds& needs)
{
    ReceiveBuffer buffer;
    ChangeWatch watch(transport, needs.heardDestinationLength);
    PartDumps dumps;
    PartSet parts = PartSet::Every();
    bool watching = false, watchTried = false;
    // One session throughout, whose channel is fresh each attempt: a stopped
    // dump leaves answers behind in the old one. It is had before the
    // watch's, which is optional: with a single descriptor to spare, the
    // dumps take it, and without a watch nothing can be heard.
    DumpSession session(transport, buffer);
    for (int attempt = 0; attempt < SnapshotAttempts; ++attempt) {
        bool opened = session.Open(RouteAnswerSize(attempt));
        // Watching starts before the first dump and goes on through every
        // attempt, so that no change between two attempts goes unheard.
        if (opened && !watchTried) {
            watching = watch.Start();
            watchTried = true;
        }
        // Routes managed through nexthop objects name them instead of a
        // gateway; routes taken again may name others.
        if (parts.Has(RoutePart))
            parts |= NexthopPart;
        PartSet retake, done;
        if (opened &&
            DumpParts(session, watching ? &watch : nullptr, attempt, parts, needs, dumps, retake, done) !=
                DumpAnswer::Failed) {
            // Only what changed is taken again; the rest stands as it was
            // dumped, unchanged since.
            parts = retake;
            if (parts.Empty())
                break;
            continue;
        }
        // A queue kept full (by a neighbour's datagrams to the channel's
        // port) refuses a dump or its next answer: what was not read is
        // taken again on a fresh channel, whose port is another.
        if (session.Failure().error != ENOBUFS)
            return session.Failure();
        if (attempt + 1 == SnapshotAttempts)
            return {.what = session.Failure().what, .error = ENOBUFS, .reason = "its receive queue was kept full"};
        parts = retake | parts.Without(done);
    }
    // Still changing: each part stands as its last whole dump where it had one.
    snapshot = SettledSnapshot(std::move(dumps));
    // A route and the nexthop object it names are read at two moments, one
    // fact only where nothing heard changed either between them. Where the
    // attempts ran out before such a pair, or no watch could hear, the
    // objects are left out: each
    // route then stands as the kernel spelt its paths out in its own
    // message, at its own moment (the compatibility mode, the kernel's
    // default), rather than joined to an object that may since have been
    // deleted and made again elsewhere under the same id.
    if (!watching || !(parts & (RoutePart | NexthopPart)).Empty())
        snapshot.nexthops.clear();
    return {};
}

}  // namespace linux_platform
