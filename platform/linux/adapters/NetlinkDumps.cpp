#include "platform/linux/adapters/NetlinkDumps.h"

#include <libmnl/libmnl.h>
#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/nexthop.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "platform/linux/FailureReport.h"
#include "platform/linux/adapters/NetlinkMessages.h"

namespace linux_platform {
namespace {

// A changing machine gets this many tries at one consistent snapshot.
constexpr int SnapshotAttempts = 8;

// Large enough for the kernel's largest dump messages (32 KiB), so that each
// receive carries many records.
constexpr std::size_t ReceiveBufferSize = 64 * 1024;

struct SocketCloser {
    void operator()(mnl_socket* socket) const { mnl_socket_close(socket); }
};
using Socket = std::unique_ptr<mnl_socket, SocketCloser>;

enum class DumpResult { Done, Interrupted, Failed };

// Left unfilled: only the pages that answers reach are ever touched.
struct ReceiveBuffer {
    std::unique_ptr<char[]> bytes{new char[ReceiveBufferSize]};
    char* data() { return bytes.get(); }
    static constexpr std::size_t size() { return ReceiveBufferSize; }
};

// What failed, for the line that says so: the call or dump, and its errno.
struct Failure {
    const char* what = nullptr;
    int error = 0;
};

DumpResult Failed(Failure& failure, const char* what)
{
    failure = {what, errno};
    return DumpResult::Failed;
}

// Sends one dump request and reads every answer into the snapshot.
DumpResult RunDump(mnl_socket* socket, nlmsghdr* request, const char* dump,
                   void (*read)(const nlmsghdr*, KernelSnapshot&), KernelSnapshot& snapshot, ReceiveBuffer& buffer,
                   Failure& failure)
{
    unsigned portId = mnl_socket_get_portid(socket);
    unsigned sequence = request->nlmsg_seq;
    if (mnl_socket_sendto(socket, request, request->nlmsg_len) < 0)
        return Failed(failure, "netlink send");

    for (;;) {
        ssize_t received = mnl_socket_recvfrom(socket, buffer.data(), buffer.size());
        if (received < 0) {
            if (errno == EINTR)
                continue;
            return Failed(failure, "netlink receive");
        }
        switch (ReadDumpAnswer(buffer.data(), static_cast<std::size_t>(received), sequence, portId, read, snapshot)) {
        case DumpAnswer::More:
            break;
        case DumpAnswer::Done:
            return DumpResult::Done;
        case DumpAnswer::Interrupted:
            return DumpResult::Interrupted;
        case DumpAnswer::Failed:
            return Failed(failure, dump);
        }
    }
}

nlmsghdr* DumpRequest(char* space, std::uint16_t type, unsigned sequence)
{
    nlmsghdr* request = mnl_nlmsg_put_header(space);
    request->nlmsg_type = type;
    request->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request->nlmsg_seq = sequence;
    return request;
}

DumpResult DumpEverything(mnl_socket* socket, KernelSnapshot& snapshot, ReceiveBuffer& buffer, Failure& failure)
{
    alignas(nlmsghdr) char space[256];

    nlmsghdr* links = DumpRequest(space, RTM_GETLINK, 1);
    auto* link = static_cast<ifinfomsg*>(mnl_nlmsg_put_extra_header(links, sizeof(ifinfomsg)));
    link->ifi_family = AF_UNSPEC;
    // Statistics are what the kernel spends most on, and the report has no use for them.
    mnl_attr_put_u32(links, IFLA_EXT_MASK, RTEXT_FILTER_SKIP_STATS);
    if (DumpResult r = RunDump(socket, links, "link dump", ReadLinkMessage, snapshot, buffer, failure); r != DumpResult::Done)
        return r;

    nlmsghdr* addresses = DumpRequest(space, RTM_GETADDR, 2);
    auto* address = static_cast<ifaddrmsg*>(mnl_nlmsg_put_extra_header(addresses, sizeof(ifaddrmsg)));
    address->ifa_family = AF_INET;
    if (DumpResult r = RunDump(socket, addresses, "address dump", ReadAddressMessage, snapshot, buffer, failure); r != DumpResult::Done)
        return r;

    nlmsghdr* routes = DumpRequest(space, RTM_GETROUTE, 3);
    auto* route = static_cast<rtmsg*>(mnl_nlmsg_put_extra_header(routes, sizeof(rtmsg)));
    route->rtm_family = AF_INET;
    route->rtm_table = RT_TABLE_MAIN;
    // With strict checking the kernel leaves out the other tables itself.
    mnl_attr_put_u32(routes, RTA_TABLE, RT_TABLE_MAIN);
    if (DumpResult r = RunDump(socket, routes, "route dump", ReadRouteMessage, snapshot, buffer, failure); r != DumpResult::Done) {
        // A namespace that has never had a route has no main table: the
        // filtered dump ends with "no such table", which is no route at all.
        if (r == DumpResult::Failed && failure.error == ENOENT)
            snapshot.routes.clear();
        else
            return r;
    }

    // Routes managed through nexthop objects name them instead of a gateway.
    if (!snapshot.UsesNexthops())
        return DumpResult::Done;
    nlmsghdr* nexthops = DumpRequest(space, RTM_GETNEXTHOP, 4);
    auto* nexthop = static_cast<nhmsg*>(mnl_nlmsg_put_extra_header(nexthops, sizeof(nhmsg)));
    nexthop->nh_family = AF_UNSPEC;
    DumpResult r = RunDump(socket, nexthops, "nexthop dump", ReadNexthopMessage, snapshot, buffer, failure);
    // What cannot pass nexthop requests on (an emulator's netlink translation)
    // leaves those routes without a gateway rather than the report without adapters.
    if (r == DumpResult::Failed && failure.error == EOPNOTSUPP) {
        snapshot.nexthops.clear();
        return DumpResult::Done;
    }
    return r;
}

Socket OpenSocket(Failure& failure)
{
    Socket socket(mnl_socket_open2(NETLINK_ROUTE, SOCK_CLOEXEC));
    if (!socket) {
        Failed(failure, "netlink socket");
        return nullptr;
    }
    if (mnl_socket_bind(socket.get(), 0, MNL_SOCKET_AUTOPID) < 0) {
        Failed(failure, "netlink bind");
        return nullptr;
    }
    int on = 1;
    // Older kernels do not know the option and dump every table; the reader filters too.
    mnl_socket_setsockopt(socket.get(), NETLINK_GET_STRICT_CHK, &on, sizeof on);
    return socket;
}

}  // namespace

SnapshotResult TakeKernelSnapshot(KernelSnapshot& snapshot, ChangeWatch& watch)
{
    ReceiveBuffer buffer;
    for (int attempt = 0; attempt < SnapshotAttempts; ++attempt) {
        // Watching starts before the dumps' socket is had. Without a watch
        // (no socket for it) nothing can be heard: the snapshot stands.
        bool watching = watch.Start();
        // A fresh socket each time: an interrupted dump leaves answers behind in the old one.
        Failure failure;
        Socket socket = OpenSocket(failure);
        if (!socket) {
            ReportFailure(failure.what, failure.error);
            return SnapshotResult::KernelFailed;
        }
        snapshot = KernelSnapshot{};
        switch (DumpEverything(socket.get(), snapshot, buffer, failure)) {
        case DumpResult::Done:
            if (!watching || watch.Quiet())
                return SnapshotResult::Taken;
            break;
        case DumpResult::Failed:
            ReportFailure(failure.what, failure.error);
            return SnapshotResult::KernelFailed;
        case DumpResult::Interrupted:
            break;
        }
    }
    return SnapshotResult::KeptChanging;
}

}  // namespace linux_platform
