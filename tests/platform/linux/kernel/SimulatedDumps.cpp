// How each dump walks its set, and how an answer is filled, marked and ended.
#include "tests/platform/linux/kernel/SimulatedKernel.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "tests/platform/linux/kernel/SimulatedKernelDetail.h"

namespace simulation {

unsigned& SimulatedKernel::GenerationOf(std::uint16_t request)
{
    switch (request) {
    case RTM_GETLINK:
        return linkGeneration_;
    case RTM_GETADDR:
        return addressGeneration_;
    case RTM_GETNEXTHOP:
        return nexthopGeneration_;
    default:
        return routeGeneration_;
    }
}

std::size_t SimulatedKernel::EntryCount(const Dump& dump) const
{
    switch (dump.type) {
    case RTM_GETLINK:
        return world_.links.size();
    case RTM_GETADDR:
        return world_.addresses.size();
    case RTM_GETRULE:
        return world_.rules.size();
    case RTM_GETROUTE:
        return static_cast<std::size_t>(std::count_if(world_.routes.begin(), world_.routes.end(), [&](const SimRoute& r) {
            return dump.table == 0 || r.table == dump.table;
        }));
    case RTM_GETNEXTHOP:
        return world_.nexthops.size();
    default:
        return 0;
    }
}

// 6.1 walks the links by the hash of their index (256 buckets, each a list
// with its newest link first: list_netdevice's hlist_add_head_rcu) and
// resumes at a bucket and a count within it (rtnl_dump_ifinfo); 6.6 and
// later walk them by index (for_each_netdev_dump), as the world lists them.
const SimLink* SimulatedKernel::NextLinkByBucket(const Dump& dump, std::size_t& bucket, std::size_t& at) const
{
    for (bucket = dump.bucket; bucket < 256; ++bucket) {
        std::vector<const SimLink*> list;
        for (const SimLink& link : world_.links)
            if (link.index % 256 == bucket)
                list.push_back(&link);
        std::stable_sort(list.begin(), list.end(), [](const SimLink* a, const SimLink* b) { return a->born > b->born; });
        at = bucket == dump.bucket ? dump.position : 0;
        if (at < list.size())
            return list[at];
    }
    return nullptr;
}

// The entry the dump gives next, empty where it has given its last; taken
// (the dump moves past it) where `take` is set.
std::vector<char> SimulatedKernel::NextEntry(Dump& dump, bool take) const
{
    if (dump.type == RTM_GETLINK && schedule_.rules == KernelRules::Linux6_1) {
        std::size_t bucket = 0, at = 0;
        const SimLink* link = NextLinkByBucket(dump, bucket, at);
        if (link == nullptr)
            return {};
        if (take) {
            dump.bucket = bucket;
            dump.position = at + 1;
        }
        return Bytes(EncodeLink(*link, RTM_NEWLINK));
    }
    if (dump.position >= EntryCount(dump))
        return {};
    std::vector<char> entry = EntryAt(dump, dump.position);
    if (take)
        ++dump.position;
    return entry;
}

std::vector<char> SimulatedKernel::EntryAt(const Dump& dump, std::size_t at) const
{
    switch (dump.type) {
    case RTM_GETLINK:
        return Bytes(EncodeLink(world_.links[at], RTM_NEWLINK));
    case RTM_GETADDR:
        return Bytes(EncodeAddress(world_.addresses[at], RTM_NEWADDR));
    case RTM_GETRULE:
        return Bytes(EncodeRule(world_.rules[at], RTM_NEWRULE));
    case RTM_GETNEXTHOP:
        return Bytes(EncodeNexthop(world_.nexthops[at], RTM_NEWNEXTHOP));
    default:
        for (const SimRoute& route : world_.routes)
            if ((dump.table == 0 || route.table == dump.table) && at-- == 0)
                return Bytes(EncodeRoute(route, RTM_NEWROUTE));
        return {};
    }
}

void SimulatedKernel::FillAnswer(Channel& channel)
{
    Dump& dump = channel.dump;
    // A full queue takes no answer (netlink_dump), nor the error that says
    // so (netlink_attachskb, then netlink_overrun): the channel's next
    // receive fails with ENOBUFS, and the dump waits.
    if (QueuedBytes(channel) >= ReceiveBufferBytes) {
        channel.error = ENOBUFS;
        return;
    }
    unsigned generation = GenerationOf(dump.type);
    // The first answer is never marked; a later one is where the set changed
    // since the one before (nl_dump_check_consistent), but only of the dumps
    // that keep a sequence to check: links (dev_base_seq), addresses
    // (dev_addr_genid) and nexthops (nh_seq). A route dump (inet_dump_fib)
    // and a rule dump (fib_nl_dumprule) set none, and are never marked.
    bool keepsSequence = dump.type == RTM_GETLINK || dump.type == RTM_GETADDR || dump.type == RTM_GETNEXTHOP;
    bool interrupted = keepsSequence && dump.answers > 0 && generation != dump.generation;
    dump.generation = generation;
    ++dump.answers;
    std::size_t capacity = std::min(LargestAnswer, std::max(FirstAnswer, channel.largestReceive));
    std::size_t entries = EntryCount(dump);
    std::vector<char> answer;
    auto put = [&](std::vector<char> message) {
        auto* header = reinterpret_cast<nlmsghdr*>(message.data());
        header->nlmsg_seq = dump.sequence;
        header->nlmsg_pid = channel.port;
        header->nlmsg_flags = NLM_F_MULTI | (interrupted ? NLM_F_DUMP_INTR : 0);
        message.resize(NLMSG_ALIGN(message.size()));
        answer.insert(answer.end(), message.begin(), message.end());
    };
    bool more = true;
    for (std::vector<char> next; !(next = NextEntry(dump, false)).empty();) {
        // A message larger than the answer comes alone.
        if (!answer.empty() && answer.size() + NLMSG_ALIGN(next.size()) > capacity)
            break;
        put(std::move(next));
        NextEntry(dump, true);
    }
    more = !NextEntry(dump, false).empty();
    // 6.1's link dump checks its mark into the answer it fills
    // (rtnl_dump_ifinfo's nl_dump_check_consistent on nlmsg_hdr(skb)): an
    // answer with no link in it takes the mark where its end is then
    // written over it, and the end is checked against the same sequence.
    if (schedule_.rules == KernelRules::Linux6_1 && dump.type == RTM_GETLINK && answer.empty())
        interrupted = false;
    // The end comes in the answer of the fill that found nothing more
    // (netlink_dump appends NLMSG_DONE where the dump returned 0). A dump
    // that returns the answer's length whenever it put an entry ends in an
    // answer of its own, walking on once more: links (rtnl_dump_ifinfo),
    // addresses (inet_dump_ifaddr), routes (inet_dump_fib; from 6.10 kept
    // apart by RTNL_FLAG_DUMP_SPLIT_NLM_DONE) and 6.1's rules
    // (fib_nl_dumprule, which returns 0 at its end from 6.10). Nexthops
    // return 0 at their end (rtm_dump_nexthop, since the fix of the
    // maximum-id dump, in 6.1's stable releases too).
    bool endsWithEntries = dump.type == RTM_GETNEXTHOP ||
                           (dump.type == RTM_GETRULE && schedule_.rules != KernelRules::Linux6_1);
    if (!more && (answer.empty() || endsWithEntries) &&
        answer.size() + NLMSG_ALIGN(NLMSG_LENGTH(sizeof(int))) <= capacity) {
        Message end(NLMSG_DONE);
        // A table that has never had a route does not exist.
        *end.Put<int>() = dump.type == RTM_GETROUTE && channel.strict && entries == 0 ? -ENOENT : 0;
        put(Bytes(end));
        dump.ended = true;
        dump.running = false;
    }
    channel.queue.push_back({std::move(answer), 0});
}

}  // namespace simulation
