#include "platform/linux/kernel/ChangeWatch.h"

#include <libmnl/libmnl.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cerrno>
#include <vector>

#include "platform/linux/base/Interrupted.h"
#include "platform/linux/kernel/ChangeFilter.h"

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

bool ChangeWatch::Quiet()
{
    if (socket_ == nullptr)
        return false;
    char byte;
    // One byte is enough to tell: a waiting message, an overflow (ENOBUFS) or an error.
    ssize_t n = RetryInterrupted(
        [&] { return recv(mnl_socket_get_fd(socket_), &byte, sizeof byte, MSG_PEEK | MSG_DONTWAIT); });
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

}  // namespace linux_platform
