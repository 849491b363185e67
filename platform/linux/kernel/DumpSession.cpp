#include "platform/linux/kernel/DumpSession.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/linux/base/Interrupted.h"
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

void ReceiveBuffer::Reserve(std::size_t size)
{
    if (size <= size_)
        return;
    bytes_.reset();
    bytes_.reset(new char[size]);
    size_ = size;
}

DumpAnswer DumpSession::Failed(const char* what)
{
    failure_ = {what, errno};
    return DumpAnswer::Failed;
}

bool DumpSession::Open()
{
    socket_.reset();
    socket_.reset(RetryInterrupted([] { return mnl_socket_open2(NETLINK_ROUTE, SOCK_CLOEXEC); },
                                   static_cast<mnl_socket*>(nullptr)));
    if (!socket_) {
        Failed("netlink socket");
        return false;
    }
    // Bound by hand rather than by mnl_socket_bind, so that a failure names
    // its own call; the kernel picks the port.
    int fd = mnl_socket_get_fd(socket_.get());
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    if (RetryInterrupted([&] { return ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address); }) < 0) {
        Failed("netlink bind");
        socket_.reset();
        return false;
    }
    socklen_t length = sizeof address;
    if (RetryInterrupted([&] { return ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length); }) < 0) {
        Failed("netlink getsockname");
        socket_.reset();
        return false;
    }
    portId_ = address.nl_pid;
    int on = 1;
    // Older kernels do not know the option and dump every table; the reader
    // then keeps the table asked for, and reads each dump whole.
    strict_ = RetryInterrupted([&] {
                  return mnl_socket_setsockopt(socket_.get(), NETLINK_GET_STRICT_CHK, &on, sizeof on);
              }) == 0;
    return true;
}

ssize_t DumpSession::NextMessageSize()
{
    // Peeked, as iproute2 does: a receive too small for its datagram loses
    // the rest. A receive of no bytes does not count as the socket's largest.
    int fd = mnl_socket_get_fd(socket_.get());
    iovec none{nullptr, 0};
    msghdr message{};
    message.msg_iov = &none;
    message.msg_iovlen = 1;
    ssize_t size = RetryInterrupted([&] { return ::recvmsg(fd, &message, MSG_PEEK | MSG_TRUNC); });
    if (size > 0)
        buffer_.Reserve(static_cast<std::size_t>(size));
    return size;
}

DumpAnswer DumpSession::Run(const DumpKind& kind, std::uint32_t table, KernelSnapshot& snapshot)
{
    alignas(nlmsghdr) char space[256];
    nlmsghdr* request = mnl_nlmsg_put_header(space);
    request->nlmsg_type = kind.request;
    request->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request->nlmsg_seq = ++sequence_;
    kind.fill(request, table);

    if (RetryInterrupted([&] { return mnl_socket_sendto(socket_.get(), request, request->nlmsg_len); }) < 0)
        return Failed("netlink send");
    std::size_t usualSize = kind.smallReceives ? SmallestAnswer() : ReceiveBuffer::Usual;
    bool mayStop = kind.stopsPastDefaultRoutes && strict_;
    for (;;) {
        ssize_t waiting = NextMessageSize();
        if (waiting < 0)
            return Failed("netlink receive");
        // The usual size unless the datagram is larger: the kernel fills its
        // answers as far as the largest receive the socket has seen.
        std::size_t receiveSize = std::max(usualSize, static_cast<std::size_t>(waiting));
        ssize_t received =
            RetryInterrupted([&] { return mnl_socket_recvfrom(socket_.get(), buffer_.data(), receiveSize); });
        if (received < 0)
            return Failed("netlink receive");
        auto length = static_cast<std::size_t>(received);
        DumpAnswer answer =
            ReadDumpAnswer(buffer_.data(), length, request->nlmsg_seq, portId_, kind.read, snapshot, interrupted_);
        if (answer == DumpAnswer::More && mayStop && PastDefaultRoutes(buffer_.data(), length, table))
            return DumpAnswer::Stopped;
        if (answer == DumpAnswer::Failed)
            return Failed(kind.name);
        if (answer != DumpAnswer::More)
            return answer;
    }
}

}  // namespace linux_platform
