#include "platform/linux/kernel/ChangeWatch.h"

#include <libmnl/libmnl.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "platform/linux/base/Interrupted.h"
#include "platform/linux/kernel/ChangeFilter.h"
#include "platform/linux/kernel/KernelSnapshot.h"

namespace linux_platform {
namespace {

// The groups of everything a snapshot holds.
constexpr unsigned WatchedGroups[] = {RTNLGRP_LINK, RTNLGRP_IPV4_IFADDR, RTNLGRP_IPV4_ROUTE, RTNLGRP_IPV4_RULE,
                                      RTNLGRP_NEXTHOP};

}  // namespace

ChangeWatch::~ChangeWatch()
{
    Close();
}

void ChangeWatch::Close()
{
    if (socket_ != nullptr)
        mnl_socket_close(socket_);
    socket_ = nullptr;
}

bool ChangeWatch::Start()
{
    // A fresh socket: whatever the old one holds is from before this start.
    Close();
    socket_ = RetryInterrupted([] { return mnl_socket_open2(NETLINK_ROUTE, SOCK_CLOEXEC | SOCK_NONBLOCK); },
                               static_cast<mnl_socket*>(nullptr));
    if (socket_ == nullptr)
        return false;
    // Filtered before anything is subscribed, so nothing unfiltered is queued.
    // Without the filter (a kernel that refuses it) every route change counts.
    std::vector<sock_filter> program = ChangeFilterProgram();
    sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    setsockopt(mnl_socket_get_fd(socket_), SOL_SOCKET, SO_ATTACH_FILTER, &filter, sizeof filter);
    // Subscribed as it is bound, every group at once: a group the kernel
    // lacks (nexthop objects, policy routing) has no change to report.
    unsigned groups = 0;
    for (unsigned group : WatchedGroups)
        groups |= 1u << (group - 1);
    if (RetryInterrupted([&] { return mnl_socket_bind(socket_, groups, MNL_SOCKET_AUTOPID); }) < 0) {
        Close();
        return false;
    }
    return true;
}

namespace {

unsigned PartOf(std::uint16_t type)
{
    switch (type) {
    case RTM_NEWLINK:
    case RTM_DELLINK:
        return LinkPart;
    case RTM_NEWADDR:
    case RTM_DELADDR:
        return AddressPart;
    case RTM_NEWROUTE:
    case RTM_DELROUTE:
    case RTM_NEWRULE:
    case RTM_DELRULE:
        return RoutePart;
    case RTM_NEWNEXTHOP:
    case RTM_DELNEXTHOP:
        return NexthopPart;
    default:
        return 0;
    }
}

// A queue that keeps filling faster than it is read is a machine changing
// everything: past this many messages, every part counts as changed.
constexpr int MostMessagesRead = 4096;

}  // namespace

unsigned ChangeWatch::Heard()
{
    if (socket_ == nullptr)
        return EveryPart;
    // Notifications carry one message each; only their headers are read, so
    // a larger one (a link of many names) is read cut.
    alignas(nlmsghdr) char bytes[8192];
    unsigned heard = 0;
    for (int read = 0; read < MostMessagesRead; ++read) {
        ssize_t n = RetryInterrupted(
            [&] { return recv(mnl_socket_get_fd(socket_), bytes, sizeof bytes, MSG_DONTWAIT | MSG_TRUNC); });
        if (n < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK ? heard : EveryPart;
        int length = static_cast<int>(std::min(static_cast<std::size_t>(n), sizeof bytes));
        for (auto* message = reinterpret_cast<const nlmsghdr*>(bytes); NLMSG_OK(message, length);
             message = NLMSG_NEXT(message, length))
            heard |= PartOf(message->nlmsg_type);
    }
    return EveryPart;
}

}  // namespace linux_platform
