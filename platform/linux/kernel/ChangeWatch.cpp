#include "platform/linux/kernel/ChangeWatch.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/linux/kernel/SnapshotParts.h"

namespace linux_platform {

void ChangeWatch::Close()
{
    if (channel_ >= 0)
        transport_.Close(channel_);
    channel_ = -1;
}

bool ChangeWatch::Start()
{
    // A fresh channel: whatever the old one holds is from before this start.
    Close();
    // Subscribed as it is bound, every group at once: a group the kernel
    // lacks (nexthop objects, policy routing) has no change to report.
    channel_ = transport_.OpenWatch(WatchedGroups(), routeDestinationLength_).channel;
    return channel_ >= 0;
}

namespace {

// A queue that keeps filling faster than it is read is a machine changing
// everything: past this many messages, every part counts as changed.
constexpr int MostMessagesRead = 4096;

}  // namespace

PartSet ChangeWatch::Heard()
{
    if (channel_ < 0)
        return PartSet::Every();
    // Notifications carry one message each; only their headers are read, so
    // a larger one (a link of many names) is read cut, and counts by its
    // header all the same.
    alignas(nlmsghdr) char bytes[8192];
    PartSet heard;
    for (int read = 0; read < MostMessagesRead; ++read) {
        Datagram received = transport_.Receive(channel_, bytes, sizeof bytes);
        if (received.error != 0)
            return received.error == EAGAIN || received.error == EWOULDBLOCK ? heard : PartSet::Every();
        if (received.sender != 0)
            continue;
        std::size_t length = std::min(received.size, sizeof bytes);
        for (std::size_t at = 0; length - at >= sizeof(nlmsghdr);) {
            nlmsghdr header;
            std::memcpy(&header, bytes + at, sizeof header);
            heard |= PartOfMessage(header.nlmsg_type);
            if (header.nlmsg_len < sizeof header || NLMSG_ALIGN(header.nlmsg_len) >= length - at)
                break;
            at += NLMSG_ALIGN(header.nlmsg_len);
        }
    }
    return PartSet::Every();
}

}  // namespace linux_platform
