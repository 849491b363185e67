#include "platform/linux/kernel/NetlinkDumps.h"

#include <libmnl/libmnl.h>
#include <linux/if_addr.h>
#include <linux/fib_rules.h>
#include <linux/if_link.h>
#include <linux/nexthop.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "platform/linux/base/FailureReport.h"
#include "platform/linux/kernel/NetlinkMessages.h"
#include "platform/linux/kernel/RoutingTables.h"

namespace linux_platform {
namespace {

// A changing machine gets this many tries at one consistent snapshot.
constexpr int SnapshotAttempts = 8;

// Large enough for the kernel's largest dump messages (32 KiB), so that each
// receive carries many records.
constexpr std::size_t ReceiveBufferSize = 64 * 1024;

enum class DumpResult {
    Done,
    Stopped,      // read as far as needed; the rest of the answer is left in the socket
    Interrupted,
    Failed,
};

// The netlink socket of the dumps, and whether the kernel dumps only what a
// request asks for (strict checking), on which an early stop relies.
struct DumpSocket {
    std::unique_ptr<mnl_socket, void (*)(mnl_socket*)> socket{nullptr, [](mnl_socket* s) { mnl_socket_close(s); }};
    bool strict = false;
    mnl_socket* get() const { return socket.get(); }
};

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

// Decides, from one receive, that the rest of a dump is not needed.
struct EarlyStop {
    bool (*enough)(const void* bytes, std::size_t length, std::uint32_t table) = nullptr;
    std::uint32_t table = 0;
};

// The size of the kernel's smallest dump answer (NLMSG_GOODSIZE): a page, at
// most 8 KiB. Every dump message fits in one.
std::size_t SmallestAnswer()
{
    long page = sysconf(_SC_PAGESIZE);
    return page > 0 && page < 8192 ? static_cast<std::size_t>(page) : 8192;
}

// Sends one dump request and reads the answers into the snapshot, every one
// of them unless `stop` says the rest is not needed. The receives are
// `receiveSize` bytes at most: the kernel fills each answer as far as the
// largest receive its socket has seen, so small receives on a fresh socket
// keep it from walking further into a table than is read.
DumpResult RunDump(mnl_socket* socket, nlmsghdr* request, const char* dump,
                   void (*read)(const nlmsghdr*, KernelSnapshot&), KernelSnapshot& snapshot, ReceiveBuffer& buffer,
                   Failure& failure, std::size_t receiveSize = ReceiveBufferSize, EarlyStop stop = {})
{
    unsigned portId = mnl_socket_get_portid(socket);
    unsigned sequence = request->nlmsg_seq;
    if (mnl_socket_sendto(socket, request, request->nlmsg_len) < 0)
        return Failed(failure, "netlink send");

    for (;;) {
        ssize_t received = mnl_socket_recvfrom(socket, buffer.data(), receiveSize);
        if (received < 0) {
            if (errno == EINTR)
                continue;
            return Failed(failure, "netlink receive");
        }
        auto length = static_cast<std::size_t>(received);
        switch (ReadDumpAnswer(buffer.data(), length, sequence, portId, read, snapshot)) {
        case DumpAnswer::More:
            if (stop.enough != nullptr && stop.enough(buffer.data(), length, stop.table))
                return DumpResult::Stopped;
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

DumpSocket OpenSocket(Failure& failure)
{
    DumpSocket opened;
    opened.socket.reset(mnl_socket_open2(NETLINK_ROUTE, SOCK_CLOEXEC));
    if (!opened.socket) {
        Failed(failure, "netlink socket");
        return opened;
    }
    if (mnl_socket_bind(opened.get(), 0, MNL_SOCKET_AUTOPID) < 0) {
        Failed(failure, "netlink bind");
        opened.socket.reset();
        return opened;
    }
    int on = 1;
    // Older kernels do not know the option and dump every table; the reader
    // then keeps the table asked for, and reads each dump whole.
    opened.strict = mnl_socket_setsockopt(opened.get(), NETLINK_GET_STRICT_CHK, &on, sizeof on) == 0;
    return opened;
}

DumpResult DumpRules(mnl_socket* socket, KernelSnapshot& snapshot, ReceiveBuffer& buffer, Failure& failure)
{
    alignas(nlmsghdr) char space[256];
    nlmsghdr* request = DumpRequest(space, RTM_GETRULE, 3);
    auto* rule = static_cast<fib_rule_hdr*>(mnl_nlmsg_put_extra_header(request, sizeof(fib_rule_hdr)));
    rule->family = AF_INET;
    // Small receives: the route dumps that follow on this socket rely on them.
    DumpResult r = RunDump(socket, request, "rule dump", ReadRuleMessage, snapshot, buffer, failure, SmallestAnswer());
    snapshot.rulesRead = r == DumpResult::Done;
    // What cannot pass rule requests on (an emulator's netlink translation, a
    // kernel without policy routing) leaves the main table alone to read.
    if (r == DumpResult::Failed && failure.error == EOPNOTSUPP) {
        snapshot.rules.clear();
        return DumpResult::Done;
    }
    return r;
}

// The default routes of one table: only as far as its first route with
// another destination where the kernel dumps that table alone.
DumpResult DumpDefaultRoutes(mnl_socket* socket, bool strict, std::uint32_t table, KernelSnapshot& snapshot,
                             ReceiveBuffer& buffer, Failure& failure)
{
    alignas(nlmsghdr) char space[256];
    nlmsghdr* request = DumpRequest(space, RTM_GETROUTE, 4);
    auto* route = static_cast<rtmsg*>(mnl_nlmsg_put_extra_header(request, sizeof(rtmsg)));
    route->rtm_family = AF_INET;
    route->rtm_table = table < 256 ? static_cast<unsigned char>(table) : static_cast<unsigned char>(RT_TABLE_UNSPEC);
    // With strict checking the kernel leaves out the other tables itself.
    mnl_attr_put_u32(request, RTA_TABLE, table);
    std::size_t before = snapshot.routes.size();
    EarlyStop stop = strict ? EarlyStop{PastDefaultRoutes, table} : EarlyStop{};
    DumpResult r = RunDump(socket, request, "route dump", ReadRouteMessage, snapshot, buffer, failure,
                           SmallestAnswer(), stop);
    // A table that has never had a route does not exist: the filtered dump
    // ends with "no such table", which is no route at all.
    if (r == DumpResult::Failed && failure.error == ENOENT)
        r = DumpResult::Done;
    // Without strict checking every table came: only the one asked for counts.
    auto other = std::remove_if(snapshot.routes.begin() + static_cast<std::ptrdiff_t>(before), snapshot.routes.end(),
                                [&](const DefaultRoute& entry) { return entry.table != table; });
    snapshot.routes.erase(other, snapshot.routes.end());
    return r;
}

DumpResult DumpEverything(DumpSocket& socket, KernelSnapshot& snapshot, ReceiveBuffer& buffer, Failure& failure)
{
    alignas(nlmsghdr) char space[256];

    // The rules and the route dumps first, while the socket has seen only
    // small receives; a dump stopped early leaves the rest of its answer in
    // the socket, and the dumps after it take a fresh one.
    if (DumpResult r = DumpRules(socket.get(), snapshot, buffer, failure); r != DumpResult::Done)
        return r;
    for (std::uint32_t table : TablesLookedUp(snapshot)) {
        DumpResult r = DumpDefaultRoutes(socket.get(), socket.strict, table, snapshot, buffer, failure);
        if (r == DumpResult::Stopped) {
            // The old one closed first: its descriptor may be the only one to spare.
            socket.socket.reset();
            if (!(socket = OpenSocket(failure)).get())
                return DumpResult::Failed;
        } else if (r != DumpResult::Done) {
            return r;
        }
    }

    nlmsghdr* links = DumpRequest(space, RTM_GETLINK, 1);
    auto* link = static_cast<ifinfomsg*>(mnl_nlmsg_put_extra_header(links, sizeof(ifinfomsg)));
    link->ifi_family = AF_UNSPEC;
    // Statistics are what the kernel spends most on, and the report has no use for them.
    mnl_attr_put_u32(links, IFLA_EXT_MASK, RTEXT_FILTER_SKIP_STATS);
    if (DumpResult r = RunDump(socket.get(), links, "link dump", ReadLinkMessage, snapshot, buffer, failure); r != DumpResult::Done)
        return r;

    nlmsghdr* addresses = DumpRequest(space, RTM_GETADDR, 2);
    auto* address = static_cast<ifaddrmsg*>(mnl_nlmsg_put_extra_header(addresses, sizeof(ifaddrmsg)));
    address->ifa_family = AF_INET;
    if (DumpResult r = RunDump(socket.get(), addresses, "address dump", ReadAddressMessage, snapshot, buffer, failure); r != DumpResult::Done)
        return r;

    // Routes managed through nexthop objects name them instead of a gateway.
    if (!snapshot.UsesNexthops())
        return DumpResult::Done;
    nlmsghdr* nexthops = DumpRequest(space, RTM_GETNEXTHOP, 5);
    auto* nexthop = static_cast<nhmsg*>(mnl_nlmsg_put_extra_header(nexthops, sizeof(nhmsg)));
    nexthop->nh_family = AF_UNSPEC;
    DumpResult r = RunDump(socket.get(), nexthops, "nexthop dump", ReadNexthopMessage, snapshot, buffer, failure);
    // What cannot pass nexthop requests on (an emulator's netlink translation)
    // leaves those routes without a gateway rather than the report without adapters.
    if (r == DumpResult::Failed && failure.error == EOPNOTSUPP) {
        snapshot.nexthops.clear();
        return DumpResult::Done;
    }
    return r;
}

}  // namespace

SnapshotResult TakeKernelSnapshot(KernelSnapshot& snapshot, ChangeWatch& watch)
{
    ReceiveBuffer buffer;
    for (int attempt = 0; attempt < SnapshotAttempts; ++attempt) {
        // A fresh socket each time: an interrupted dump leaves answers behind
        // in the old one. It is had before the watch's, which is optional:
        // with a single descriptor to spare, the dumps take it, and without
        // a watch (no socket for it) nothing can be heard: the snapshot stands.
        Failure failure;
        DumpSocket socket = OpenSocket(failure);
        if (!socket.get()) {
            ReportFailure(failure.what, failure.error);
            return SnapshotResult::KernelFailed;
        }
        // Watching starts before the first dump.
        bool watching = watch.Start();
        snapshot = KernelSnapshot{};
        switch (DumpEverything(socket, snapshot, buffer, failure)) {
        case DumpResult::Done:
        case DumpResult::Stopped:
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
