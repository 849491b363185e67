#include "platform/linux/kernel/DumpSession.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/kernel/MessageDecoders.h"

namespace linux_platform {
namespace {

// The size of the kernel's smallest dump answer (NLMSG_GOODSIZE): a page, at
// most 8 KiB. Every dump message fits in one.
std::size_t SmallestAnswer()
{
    long page = sysconf(_SC_PAGESIZE);
    return page > 0 && page < 8192 ? static_cast<std::size_t>(page) : 8192;
}

}  // namespace

DumpAnswer DumpSession::Failed(const char* what)
{
    failure_ = {what, errno};
    return DumpAnswer::Failed;
}

bool DumpSession::Open()
{
    socket_.reset();
    socket_.reset(mnl_socket_open2(NETLINK_ROUTE, SOCK_CLOEXEC));
    if (!socket_) {
        Failed("netlink socket");
        return false;
    }
    if (mnl_socket_bind(socket_.get(), 0, MNL_SOCKET_AUTOPID) < 0) {
        Failed("netlink bind");
        socket_.reset();
        return false;
    }
    int on = 1;
    // Older kernels do not know the option and dump every table; the reader
    // then keeps the table asked for, and reads each dump whole.
    strict_ = mnl_socket_setsockopt(socket_.get(), NETLINK_GET_STRICT_CHK, &on, sizeof on) == 0;
    return true;
}

DumpAnswer DumpSession::Run(const DumpKind& kind, std::uint32_t table, KernelSnapshot& snapshot)
{
    alignas(nlmsghdr) char space[256];
    nlmsghdr* request = mnl_nlmsg_put_header(space);
    request->nlmsg_type = kind.request;
    request->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request->nlmsg_seq = ++sequence_;
    kind.fill(request, table);

    unsigned portId = mnl_socket_get_portid(socket_.get());
    for (;;) {
        if (mnl_socket_sendto(socket_.get(), request, request->nlmsg_len) >= 0)
            break;
        if (errno != EINTR)
            return Failed("netlink send");
    }
    std::size_t receiveSize = kind.smallReceives ? SmallestAnswer() : ReceiveBuffer::Size;
    bool mayStop = kind.stopsPastDefaultRoutes && strict_;
    for (;;) {
        ssize_t received = mnl_socket_recvfrom(socket_.get(), buffer_.data(), receiveSize);
        if (received < 0) {
            if (errno == EINTR)
                continue;
            return Failed("netlink receive");
        }
        auto length = static_cast<std::size_t>(received);
        DumpAnswer answer =
            ReadDumpAnswer(buffer_.data(), length, request->nlmsg_seq, portId, kind.read, snapshot, interrupted_);
        if (answer == DumpAnswer::More && mayStop && PastDefaultRoutes(buffer_.data(), length, table))
            return DumpAnswer::Stopped;
        if (answer == DumpAnswer::Failed)
            return Failed(kind.name);
        if (answer != DumpAnswer::More)
            return answer;
    }
}

}  // namespace linux_platform
