// The schedule: a seeded run of changes, strays, floods and faults between the receives of a dump.
#include "tests/platform/linux/kernel/SimulatedKernel.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "tests/platform/linux/kernel/SimulatedKernelDetail.h"

namespace simulation {

SimulatedKernel::SimulatedKernel(World world, Schedule schedule, std::uint64_t seed)
    : world_(std::move(world)), schedule_(schedule), state_(seed * 0x9E3779B97F4A7C15ull + 1)
{
    for (const std::string& key : KeysOf(world_))
        initial_.insert(key);
    everPresent_ = initial_;
    RecordJoins();
    for (const SimLink& link : world_.links)
        nextIndex_ = std::max(nextIndex_, link.index + 1);
}

std::uint64_t SimulatedKernel::Next()
{
    // splitmix64: the same on every platform and standard library.
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

std::set<std::string> SimulatedKernel::Stable() const
{
    std::set<std::string> stable;
    for (const std::string& key : initial_)
        if (!touched_.count(key))
            stable.insert(key);
    return stable;
}

void SimulatedKernel::Added(const std::string& key)
{
    everPresent_.insert(key);
    touched_.insert(key);
    ++changes_;
}

void SimulatedKernel::Removed(const std::string& key)
{
    touched_.insert(key);
    ++changes_;
}

void SimulatedKernel::Notify(unsigned group, std::vector<char> message)
{
    for (auto& [id, channel] : channels_) {
        if (!channel.watch || !(channel.groups & (1u << (group - 1))))
            continue;
        // The watch's filter (ChangeFilterProgram) keeps the route changes
        // of its destination length alone.
        const auto* header = reinterpret_cast<const nlmsghdr*>(message.data());
        if ((header->nlmsg_type == RTM_NEWROUTE || header->nlmsg_type == RTM_DELROUTE) &&
            reinterpret_cast<const rtmsg*>(NLMSG_DATA(header))->rtm_dst_len != channel.routeDestinationLength)
            continue;
        if (channel.queue.size() >= static_cast<std::size_t>(schedule_.watchQueue)) {
            channel.error = ENOBUFS;
            continue;
        }
        channel.queue.push_back({message, 0});
    }
}

void SimulatedKernel::Change()
{
    MakeChange();
    RecordJoins();
}

void SimulatedKernel::RecordJoins()
{
    for (const SimRoute& route : world_.routes)
        for (const SimNexthop& nexthop : world_.nexthops)
            if (route.nexthopId != 0 && route.nexthopId == nexthop.id)
                everJoined_.insert(KeyOf(route) + " through " + KeyOf(nexthop));
}

void SimulatedKernel::Stray()
{
    if (channels_.empty())
        return;
    auto it = channels_.begin();
    std::advance(it, static_cast<std::ptrdiff_t>(Below(channels_.size())));
    Channel& channel = it->second;
    std::uint32_t sequence = channel.dump.sequence, port = channel.port, sender = Neighbour;
    Message m(RTM_NEWLINK);
    switch (Below(6)) {
    case 0:  // a forged link, as if it were the dump's
        m = EncodeLink({9999, "forged", "forged"}, RTM_NEWLINK);
        break;
    case 1: {  // a forged refusal
        m = Message(NLMSG_ERROR);
        m.Put<nlmsgerr>()->error = -EPERM;
        break;
    }
    case 2:  // a forged end
        m = Message(NLMSG_DONE);
        *m.Put<int>() = 0;
        break;
    case 3:  // from the kernel, of another sequence
        m = EncodeLink({9998, "stale", "stale"}, RTM_NEWLINK);
        sequence += 1000;
        sender = 0;
        break;
    case 4:  // an error of another sequence
        m = Message(NLMSG_ERROR);
        m.Put<nlmsgerr>()->error = -EBUSY;
        sequence += 1000;
        sender = 0;
        break;
    default:  // for another port
        m = EncodeLink({9997, "other", "other"}, RTM_NEWLINK);
        port += 1;
        sender = 0;
        break;
    }
    if (channel.watch && sender == 0)
        return;  // the kernel tells a watch only of changes, which Change plays
    m.get()->nlmsg_seq = sequence;
    m.get()->nlmsg_pid = port;
    channel.queue.push_back({Bytes(m), sender});
    ++strays_;
}

void SimulatedKernel::Flood()
{
    // Datagrams of 64 KiB to the process's port, or to every dump channel
    // where the flooder reads the ports the namespace's sockets hold; each
    // taken while the queue holds no more than its receive buffer
    // (netlink_attachskb), else refused to the sender.
    for (auto& [id, channel] : channels_) {
        if (channel.watch || (!schedule_.floodEveryPort && channel.port != ProcessPort) ||
            (schedule_.floodDuringDumps && !channel.dump.running))
            continue;
        // As fast as the queue takes them: faster than any reader.
        while (QueuedBytes(channel) <= ReceiveBufferBytes) {
            if (schedule_.floodDatagrams > 0 && floods_ >= schedule_.floodDatagrams)
                return;
            channel.queue.push_back({std::vector<char>(64 * 1024), Neighbour});
            ++floods_;
        }
    }
}

bool SimulatedKernel::Fault()
{
    return schedule_.faultPercent > 0 && static_cast<int>(Below(100)) < schedule_.faultPercent;
}

void SimulatedKernel::Quiet()
{
    Schedule quiet;
    quiet.rules = schedule_.rules;
    quiet.watchQueue = schedule_.watchQueue;
    schedule_ = quiet;
}

void SimulatedKernel::Step(bool receive)
{
    addressGeneration_ += std::exchange(addressBumps_, 0u);
    // A late word of an address, and the bump of the mark that follows it
    // (fib_inetaddr_event, in the notifier chain after rtmsg_ifa).
    for (auto notice = lateNotices_.begin(); notice != lateNotices_.end();) {
        if (--notice->steps > 0) {
            ++notice;
            continue;
        }
        Notify(RTNLGRP_IPV4_IFADDR, std::move(notice->message));
        ++addressBumps_;
        notice = lateNotices_.erase(notice);
    }
    if (schedule_.inStep) {
        if (receive)
            Change();
    } else if (schedule_.changePercent > 0 && static_cast<int>(Below(100)) < schedule_.changePercent &&
        (schedule_.changeBudget < 0 || changes_ < schedule_.changeBudget))
        Change();
    if (schedule_.strayPercent > 0 && static_cast<int>(Below(100)) < schedule_.strayPercent)
        Stray();
    if (schedule_.floodDatagrams != 0 && static_cast<int>(Below(100)) < schedule_.floodPercent)
        Flood();
}

}  // namespace simulation
