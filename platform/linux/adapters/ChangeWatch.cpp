#include "platform/linux/adapters/ChangeWatch.h"

#include <libmnl/libmnl.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cerrno>
#include <vector>

#include "platform/linux/adapters/ChangeFilter.h"

namespace linux_platform {
namespace {

// The groups of everything a snapshot holds.
constexpr unsigned WatchedGroups[] = {RTNLGRP_LINK, RTNLGRP_IPV4_IFADDR, RTNLGRP_IPV4_ROUTE, RTNLGRP_IPV4_RULE,
                                      RTNLGRP_NEXTHOP};

// Groups a kernel may lack (nexthop objects, policy routing), with no change to report in them.
bool Optional(unsigned group)
{
    return group == RTNLGRP_NEXTHOP || group == RTNLGRP_IPV4_RULE;
}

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
    socket_ = mnl_socket_open2(NETLINK_ROUTE, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (socket_ == nullptr)
        return false;
    if (mnl_socket_bind(socket_, 0, MNL_SOCKET_AUTOPID) < 0) {
        Close();
        return false;
    }
    // Filtered before anything is subscribed, so nothing unfiltered is queued.
    // Without the filter (a kernel that refuses it) every route change counts.
    std::vector<sock_filter> program = ChangeFilterProgram();
    sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    setsockopt(mnl_socket_get_fd(socket_), SOL_SOCKET, SO_ATTACH_FILTER, &filter, sizeof filter);
    for (unsigned group : WatchedGroups) {
        if (mnl_socket_setsockopt(socket_, NETLINK_ADD_MEMBERSHIP, &group, sizeof group) < 0 && !Optional(group)) {
            Close();
            return false;
        }
    }
    return true;
}

bool ChangeWatch::Quiet()
{
    if (socket_ == nullptr)
        return false;
    char byte;
    for (;;) {
        // One byte is enough to tell: a waiting message, an overflow (ENOBUFS) or an error.
        ssize_t n = recv(mnl_socket_get_fd(socket_), &byte, sizeof byte, MSG_PEEK | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

}  // namespace linux_platform
