// Datagrams that are no answer of the dump asked for, against the real
// kernel: from another socket, sent to the snapshot's own ports as anyone
// with CAP_NET_ADMIN in the namespace (a container's root) can, on the dump
// channel and the change watch alike; and the kernel's own answers to
// another request of the channel's (a late ack), of another sequence. Each
// comes where only its own check can stop it: the watch's while a part is
// being dumped, the kernel's from the kernel itself.
#include <gtest/gtest.h>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/linux/adapters/Routes.h"
#include "platform/linux/adapters/AdapterView.h"
#include "platform/linux/kernel/TakeKernelSnapshot.h"
#include "tests/platform/linux/kernel/NetlinkFixtures.h"
#include "tests/platform/linux/kernel/OwnNetworkNamespace.h"

namespace {

using namespace linux_platform;

struct Stray {
    const char* what;
    fixtures::Message (*make)();
    bool ofAnotherSequence = false;
    // `make` is a request the channel itself sends before each of its own,
    // so that the kernel answers it on the channel, of another sequence.
    bool fromTheKernel = false;
};

// The kernel's sockets, with a neighbour who sends `stray` to each channel
// as it opens and after each request, its sequence and port as the
// kernel's answer would carry them; or who has the kernel answer `stray`
// on the dump channel ahead of each request.
class Neighbour final : public KernelTransport {
public:
    explicit Neighbour(const Stray& stray) : stray_(stray)
    {
        socket_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    }
    ~Neighbour() override { ::close(socket_); }

    OpenedChannel OpenDump() override
    {
        OpenedChannel opened = real_.OpenDump();
        if (opened.channel >= 0 && !stray_.fromTheKernel) {
            ports_[opened.channel] = opened.port;
            SendTo(opened.port, 1);
        }
        return opened;
    }
    OpenedChannel OpenWatch(unsigned groups, std::uint8_t routeDestinationLength) override
    {
        OpenedChannel opened = real_.OpenWatch(groups, routeDestinationLength);
        watchPort_ = opened.port;
        if (!stray_.fromTheKernel)
            SendTo(opened.port, 0);
        return opened;
    }
    int Send(int channel, const void* request, std::size_t length) override
    {
        std::uint32_t sequence = static_cast<const nlmsghdr*>(request)->nlmsg_seq;
        if (stray_.fromTheKernel) {
            fixtures::Message other = stray_.make();
            other.get()->nlmsg_seq = sequence + 100;
            if (real_.Send(channel, other.get(), other.get()->nlmsg_len) == 0)
                ++sent;
        }
        int error = real_.Send(channel, request, length);
        if (static_cast<const nlmsghdr*>(request)->nlmsg_type == RTM_GETLINK)
            ++linkDumps;
        if (!stray_.fromTheKernel) {
            SendTo(ports_[channel], sequence);
            // Heard by the watch while the part is dumped, a stray taken
            // for a change would have it taken again.
            if (watchPort_ != 0)
                SendTo(watchPort_, 0);
        }
        return error;
    }
    Datagram Peek(int channel) override { return real_.Peek(channel); }
    Datagram Receive(int channel, void* buffer, std::size_t capacity) override
    {
        return real_.Receive(channel, buffer, capacity);
    }
    Datagram ReceiveWaiting(int channel, void* buffer, std::size_t capacity) override
    {
        return real_.ReceiveWaiting(channel, buffer, capacity);
    }
    void Close(int channel) override { real_.Close(channel); }
    std::optional<std::uint64_t> NamespaceCookie() override { return real_.NamespaceCookie(); }
    DriverAnswer DriverOf(const std::string& name) override { return real_.DriverOf(name); }

    int sent = 0, linkDumps = 0;

private:
    void SendTo(std::uint32_t port, std::uint32_t sequence)
    {
        fixtures::Message message = stray_.make();
        message.get()->nlmsg_seq = stray_.ofAnotherSequence ? sequence + 100 : sequence;
        message.get()->nlmsg_pid = port;
        sockaddr_nl to{};
        to.nl_family = AF_NETLINK;
        to.nl_pid = port;
        if (::sendto(socket_, message.get(), message.get()->nlmsg_len, 0, reinterpret_cast<sockaddr*>(&to),
                     sizeof to) == static_cast<ssize_t>(message.get()->nlmsg_len))
            ++sent;
        else
            std::fprintf(stderr, "the neighbour's send failed: %s\n", std::strerror(errno));
    }

    Stray stray_;
    KernelTransport& real_ = KernelSockets();
    int socket_;
    std::uint32_t ports_[4096] = {};
    std::uint32_t watchPort_ = 0;
};

fixtures::Message ForgedError()
{
    fixtures::Message m(NLMSG_ERROR);
    m.Put<nlmsgerr>()->error = -EPERM;
    return m;
}

fixtures::Message ForgedLink()
{
    return fixtures::LinkMessage({.index = 9999, .name = "forged"});
}

fixtures::Message BareEnd()
{
    fixtures::Message m(NLMSG_DONE);
    *m.Put<int>() = 0;
    return m;
}

// What the neighbour has the dump channel ask the kernel: loopback's link,
// and an ack of nothing, as a late ack of the channel's own would come.
fixtures::Message LoopbackRequest()
{
    fixtures::Message m(RTM_GETLINK);
    m.get()->nlmsg_flags = NLM_F_REQUEST;
    m.Put<ifinfomsg>()->ifi_index = 1;
    return m;
}

fixtures::Message NothingToAck()
{
    fixtures::Message m(NLMSG_NOOP);
    m.get()->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
    return m;
}

std::vector<std::string> LinkNames(const KernelSnapshot& snapshot)
{
    std::vector<std::string> names;
    for (const Link& link : snapshot.links)
        names.push_back(link.name);
    return names;
}

TEST(StrayDatagrams, EachKindFromAnotherSocketIsSkipped)
{
    fixtures::InOwnNetworkNamespace([] {
        if (!fixtures::Ip("link set lo up") || !fixtures::Ip("link add s0 type veth peer name s1") ||
            !fixtures::Ip("link set s0 up") || !fixtures::Ip("link set s1 up") ||
            !fixtures::Ip("addr add 10.241.0.1/24 dev s0") || !fixtures::Ip("route add default via 10.241.0.2"))
            return false;
        KernelSnapshot quiet;
        if (DumpFailure failure = TakeKernelSnapshot(KernelSockets(), quiet, ReportRouteNeeds); failure.what) {
            std::fprintf(stderr, "a quiet snapshot failed: %s\n", failure.what);
            return false;
        }
        const Stray strays[] = {
            {"a forged error", ForgedError},
            {"a forged link", ForgedLink},
            {"a bare end", BareEnd},
            {"an error of another sequence", ForgedError, true},
            {"a link of another sequence", ForgedLink, true},
            {"the kernel's answer to another request", LoopbackRequest, true, true},
            {"the kernel's ack of another request", NothingToAck, true, true},
        };
        bool passed = true;
        for (const Stray& stray : strays) {
            Neighbour neighbour(stray);
            KernelSnapshot snapshot;
            DumpFailure failure = TakeKernelSnapshot(neighbour, snapshot, ReportRouteNeeds);
            auto fail = [&](const std::string& why) {
                std::fprintf(stderr, "%s: %s\n", stray.what, why.c_str());
                passed = false;
            };
            if (neighbour.sent < 3)
                fail("only " + std::to_string(neighbour.sent) + " strays were sent");
            if (failure.what != nullptr)
                fail(std::string("the snapshot failed: ") + failure.what + ": " + std::strerror(failure.error));
            if (LinkNames(snapshot) != LinkNames(quiet) || snapshot.addresses.size() != quiet.addresses.size() ||
                snapshot.rules.size() != quiet.rules.size() || snapshot.routes.size() != quiet.routes.size())
                fail("the snapshot is not the quiet one");
            // A stray to the watch is no change: one attempt.
            if (neighbour.linkDumps != 1)
                fail("taken with " + std::to_string(neighbour.linkDumps) + " link dumps, not one");
        }
        return passed;
    });
}

}  // namespace
