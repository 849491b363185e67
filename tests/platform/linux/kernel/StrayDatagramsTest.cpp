// Datagrams from another socket sent to the snapshot's own ports, as anyone
// with CAP_NET_ADMIN in the namespace (a container's root) can: each kind is
// skipped, on the dump channel and the change watch alike, against the real
// kernel.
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
};

// The kernel's sockets, with a neighbour who sends `stray` to each channel
// as it opens and after each request, its sequence and port as the
// kernel's answer would carry them.
class Neighbour final : public NetlinkTransport {
public:
    explicit Neighbour(const Stray& stray) : stray_(stray)
    {
        socket_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    }
    ~Neighbour() override { ::close(socket_); }

    OpenedChannel OpenDump() override
    {
        OpenedChannel opened = real_.OpenDump();
        ports_[opened.channel] = opened.port;
        SendTo(opened.port, 1);
        return opened;
    }
    OpenedChannel OpenWatch(unsigned groups) override
    {
        OpenedChannel opened = real_.OpenWatch(groups);
        SendTo(opened.port, 0);
        return opened;
    }
    int Send(int channel, const void* request, std::size_t length) override
    {
        int error = real_.Send(channel, request, length);
        if (static_cast<const nlmsghdr*>(request)->nlmsg_type == RTM_GETLINK)
            ++linkDumps;
        SendTo(ports_[channel], static_cast<const nlmsghdr*>(request)->nlmsg_seq);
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
    NetlinkTransport& real_ = NetlinkSockets();
    int socket_;
    std::uint32_t ports_[4096] = {};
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
        if (DumpFailure failure = TakeKernelSnapshot(NetlinkSockets(), quiet, TablesLookedUp); failure.what) {
            std::fprintf(stderr, "a quiet snapshot failed: %s\n", failure.what);
            return false;
        }
        const Stray strays[] = {
            {"a forged error", ForgedError},
            {"a forged link", ForgedLink},
            {"a bare end", BareEnd},
            {"an error of another sequence", ForgedError, true},
            {"a link of another sequence", ForgedLink, true},
        };
        bool passed = true;
        for (const Stray& stray : strays) {
            Neighbour neighbour(stray);
            KernelSnapshot snapshot;
            DumpFailure failure = TakeKernelSnapshot(neighbour, snapshot, TablesLookedUp);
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
