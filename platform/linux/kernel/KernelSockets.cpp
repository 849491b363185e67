#include <linux/ethtool.h>
#include <linux/netlink.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/linux/base/Interrupted.h"
#include "platform/linux/kernel/ChangeFilter.h"
#include "platform/linux/kernel/KernelTransport.h"

namespace linux_platform {
namespace {

// A channel is its socket's descriptor.
class Sockets final : public KernelTransport {
public:
    OpenedChannel OpenDump() override
    {
        OpenedChannel opened = Bound(SOCK_CLOEXEC, 0);
        if (opened.channel < 0)
            return opened;
        int on = 1;
        // Older kernels do not know the option and dump every table; the reader
        // then keeps the table asked for, and reads each dump whole.
        opened.strict = ::setsockopt(opened.channel, SOL_NETLINK, NETLINK_GET_STRICT_CHK, &on, sizeof on) == 0;
        return opened;
    }

    OpenedChannel OpenWatch(unsigned groups, std::uint8_t routeDestinationLength) override
    {
        return Bound(SOCK_CLOEXEC | SOCK_NONBLOCK, groups, routeDestinationLength);
    }

    int Send(int channel, const void* request, std::size_t length) override
    {
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        ssize_t sent = RetryInterrupted([&] {
            return ::sendto(channel, request, length, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
        });
        return sent < 0 ? errno : 0;
    }

    Datagram Peek(int channel) override
    {
        // A receive of no bytes, which does not count as the socket's largest.
        return Received(channel, nullptr, 0, MSG_PEEK | MSG_TRUNC);
    }

    Datagram Receive(int channel, void* buffer, std::size_t capacity) override
    {
        return Received(channel, buffer, capacity, MSG_TRUNC);
    }

    Datagram ReceiveWaiting(int channel, void* buffer, std::size_t capacity) override
    {
        return Received(channel, buffer, capacity, MSG_TRUNC | MSG_DONTWAIT);
    }

    void Close(int channel) override { ::close(channel); }

    // From a socket the thread makes: a socket is of its maker's namespace,
    // where /proc/self/ns/net names the main thread's.
    std::optional<std::uint64_t> NamespaceCookie() override
    {
        int fd = RetryInterrupted([] { return ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE); });
        if (fd < 0)
            return std::nullopt;
        std::uint64_t cookie = 0;
        socklen_t length = sizeof cookie;
        bool told = ::getsockopt(fd, SOL_SOCKET, SO_NETNS_COOKIE, &cookie, &length) == 0 && length == sizeof cookie;
        ::close(fd);
        return told ? std::optional<std::uint64_t>(cookie) : std::nullopt;
    }

    // Each query opens and closes its own socket: the reads that follow
    // (sysfs, leases) may need the only descriptor to spare.
    DriverAnswer DriverOf(const std::string& interfaceName) override
    {
        if (interfaceName.size() >= IFNAMSIZ)
            return {{}, 0, ENODEV};
        int fd = RetryInterrupted([] { return ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); });
        if (fd < 0)
            return {{}, errno, 0};
        ethtool_drvinfo info{};
        info.cmd = ETHTOOL_GDRVINFO;
        ifreq request{};
        std::memcpy(request.ifr_name, interfaceName.c_str(), interfaceName.size() + 1);
        request.ifr_data = reinterpret_cast<char*>(&info);
        int result = RetryInterrupted([&] { return ::ioctl(fd, SIOCETHTOOL, &request); });
        int error = errno;
        ::close(fd);
        if (result < 0)
            return {{}, 0, error};
        return {std::string(info.driver, strnlen(info.driver, sizeof info.driver)), 0, 0};
    }

private:
    // Bound to a port the kernel picks and subscribed to `groups`, with the
    // change filter on a watch; bound by hand so that a failure names its call.
    static OpenedChannel Bound(int flags, unsigned groups, std::uint8_t routeDestinationLength = 0)
    {
        OpenedChannel opened;
        int fd = RetryInterrupted([&] { return ::socket(AF_NETLINK, SOCK_RAW | flags, NETLINK_ROUTE); });
        if (fd < 0)
            return {.what = "netlink socket", .error = errno};
        if (groups != 0) {
            // Filtered before anything is subscribed, so nothing unfiltered is
            // queued. Without the filter (a kernel that refuses it) every
            // route change counts.
            std::vector<sock_filter> program = ChangeFilterProgram(routeDestinationLength);
            sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
            ::setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &filter, sizeof filter);
        }
        sockaddr_nl address{};
        address.nl_family = AF_NETLINK;
        address.nl_groups = groups;
        socklen_t length = sizeof address;
        if (RetryInterrupted([&] { return ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address); }) < 0)
            opened = {.what = "netlink bind", .error = errno};
        else if (RetryInterrupted([&] {
                     return ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
                 }) < 0)
            opened = {.what = "netlink getsockname", .error = errno};
        if (opened.what != nullptr) {
            ::close(fd);
            return opened;
        }
        return {.channel = fd, .port = address.nl_pid};
    }

    static Datagram Received(int channel, void* buffer, std::size_t capacity, int flags)
    {
        sockaddr_nl sender{};
        iovec bytes{buffer, capacity};
        msghdr message{};
        message.msg_name = &sender;
        message.msg_namelen = sizeof sender;
        message.msg_iov = &bytes;
        message.msg_iovlen = 1;
        ssize_t size = RetryInterrupted([&] { return ::recvmsg(channel, &message, flags); });
        if (size < 0)
            return {.error = errno};
        return {.size = static_cast<std::size_t>(size), .sender = sender.nl_pid};
    }
};

}  // namespace

KernelTransport& KernelSockets()
{
    static Sockets sockets;
    return sockets;
}

}  // namespace linux_platform
