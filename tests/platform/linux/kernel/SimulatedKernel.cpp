// The transport: channels, their queues, requests and receives, and the driver query.
#include "tests/platform/linux/kernel/SimulatedKernel.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "tests/platform/linux/kernel/SimulatedKernelDetail.h"

namespace simulation {

linux_platform::OpenedChannel SimulatedKernel::OpenDump()
{
    if (Fault())
        return {.what = "netlink socket", .error = EMFILE};
    int id = nextChannel_++;
    Channel& channel = channels_[id];
    channel.port = PortFree(ProcessPort) ? ProcessPort : nextPort_++;
    channel.strict = !schedule_.noStrictChecking;
    // A flooder that reads the namespace's ports finds the new one at once.
    if (schedule_.floodEveryPort && schedule_.floodPercent == 100 && !schedule_.floodDuringDumps)
        Flood();
    return {.channel = id, .port = channel.port, .strict = channel.strict};
}

bool SimulatedKernel::PortFree(std::uint32_t port) const
{
    return std::none_of(channels_.begin(), channels_.end(),
                        [&](const auto& entry) { return entry.second.port == port; });
}

linux_platform::OpenedChannel SimulatedKernel::OpenWatch(unsigned groups, std::uint8_t routeDestinationLength)
{
    if (schedule_.noWatch || Fault()) {
        ++watchFailures_;
        return {.what = "netlink socket", .error = EMFILE};
    }
    int id = nextChannel_++;
    Channel& channel = channels_[id];
    channel.watch = true;
    channel.groups = groups;
    channel.routeDestinationLength = routeDestinationLength;
    channel.port = PortFree(ProcessPort) ? ProcessPort : nextPort_++;
    return {.channel = id, .port = channel.port};
}

void SimulatedKernel::Close(int channel)
{
    if (channels_.erase(channel) == 0)
        misuse_.push_back("a channel closed twice or never opened");
}

std::size_t SimulatedKernel::QueuedBytes(const Channel& channel)
{
    std::size_t bytes = 0;
    for (const Queued& datagram : channel.queue)
        bytes += datagram.bytes.size();
    return bytes;
}

// The driver query asks the device by name (dev_ethtool's
// __dev_get_by_name): a name no link has is ENODEV, a device whose driver
// tells nothing EOPNOTSUPP.
linux_platform::DriverAnswer SimulatedKernel::DriverOf(const std::string& interfaceName)
{
    for (const SimLink& link : world_.links)
        if (link.name == interfaceName)
            return link.driver.empty() ? linux_platform::DriverAnswer{{}, 0, EOPNOTSUPP}
                                       : linux_platform::DriverAnswer{link.driver, 0, 0};
    return {{}, 0, ENODEV};
}

int SimulatedKernel::Send(int id, const void* request, std::size_t length)
{
    auto found = channels_.find(id);
    if (found == channels_.end() || found->second.watch) {
        misuse_.push_back("a send on no dump channel");
        return EBADF;
    }
    Channel& channel = found->second;
    if (channel.dump.running)
        misuse_.push_back("a dump asked for while another runs on the channel");
    const auto* header = static_cast<const nlmsghdr*>(request);
    if (length < sizeof(nlmsghdr) || header->nlmsg_len != length) {
        misuse_.push_back("a request badly framed");
        return EINVAL;
    }
    // A control message is answered at once with its ack where one is asked
    // for (netlink_rcv_skb), and starts nothing.
    if (header->nlmsg_type < NLMSG_MIN_TYPE) {
        // An ack the queue cannot take is lost, and the channel's next receive fails (netlink_overrun).
        if ((header->nlmsg_flags & NLM_F_ACK) && QueuedBytes(channel) > ReceiveBufferBytes) {
            channel.error = ENOBUFS;
        } else if (header->nlmsg_flags & NLM_F_ACK) {
            Message ack(NLMSG_ERROR);
            nlmsgerr* error = ack.Put<nlmsgerr>();
            error->error = 0;
            error->msg = *header;
            ack.get()->nlmsg_flags = 0;
            ack.get()->nlmsg_seq = header->nlmsg_seq;
            ack.get()->nlmsg_pid = channel.port;
            channel.queue.push_back({Bytes(ack), 0});
        }
        return 0;
    }
    if (Fault())
        return ENOBUFS;
    ++requests_;
    Dump dump{.running = true, .type = header->nlmsg_type, .sequence = header->nlmsg_seq};
    // Without strict checking the kernel reads no attribute of a dump's
    // request, and dumps every table (Linux before 4.20).
    if (dump.type == RTM_GETROUTE && channel.strict) {
        const char* at = reinterpret_cast<const char*>(header) + NLMSG_SPACE(sizeof(rtmsg));
        const char* end = reinterpret_cast<const char*>(header) + header->nlmsg_len;
        while (end - at >= static_cast<std::ptrdiff_t>(sizeof(nlattr))) {
            nlattr attribute;
            std::memcpy(&attribute, at, sizeof attribute);
            if (attribute.nla_len < sizeof attribute || attribute.nla_len > end - at)
                break;
            if ((attribute.nla_type & NLA_TYPE_MASK) == RTA_TABLE && attribute.nla_len >= NLA_HDRLEN + 4)
                std::memcpy(&dump.table, at + NLA_HDRLEN, 4);
            at += NLA_ALIGN(attribute.nla_len);
        }
    }
    channel.dump = dump;
    FillAnswer(channel);
    return 0;
}

void SimulatedKernel::ContinueDump(Channel& channel)
{
    // Every receive, a peek too, fills the dump's next answer where the
    // queue is at most half full (netlink_recvmsg): the kernel runs ahead of
    // the reader, and stalls while strays fill the queue.
    if (!channel.watch && channel.dump.running && QueuedBytes(channel) <= ReceiveBufferBytes / 2)
        FillAnswer(channel);
}

linux_platform::Datagram SimulatedKernel::Peek(int id)
{
    auto found = channels_.find(id);
    if (found != channels_.end() && !found->second.watch)
        Step(false);
    found = channels_.find(id);
    if (found == channels_.end()) {
        misuse_.push_back("a peek on no channel");
        return {.error = EBADF};
    }
    Channel& channel = found->second;
    // A pending error comes first, queue or none (__skb_try_recv_datagram's sock_error).
    if (channel.error != 0)
        return {.error = std::exchange(channel.error, 0)};
    if (channel.queue.empty()) {
        if (channel.watch)
            return {.error = EAGAIN};
        misuse_.push_back("a receive that would wait for ever");
        return {.error = ETIMEDOUT};
    }
    linux_platform::Datagram waiting{.size = channel.queue.front().bytes.size(), .sender = channel.queue.front().sender};
    ContinueDump(channel);
    return waiting;
}

linux_platform::Datagram SimulatedKernel::Receive(int id, void* buffer, std::size_t capacity)
{
    auto found = channels_.find(id);
    if (found != channels_.end() && !found->second.watch)
        Step(true);
    found = channels_.find(id);
    if (found == channels_.end()) {
        misuse_.push_back("a receive on no channel");
        return {.error = EBADF};
    }
    Channel& channel = found->second;
    if (channel.error != 0)
        return {.error = std::exchange(channel.error, 0)};
    if (channel.queue.empty()) {
        if (channel.watch)
            return {.error = EAGAIN};
        misuse_.push_back("a receive that would wait for ever");
        return {.error = ETIMEDOUT};
    }
    Queued datagram = std::move(channel.queue.front());
    channel.queue.pop_front();
    std::memcpy(buffer, datagram.bytes.data(), std::min(capacity, datagram.bytes.size()));
    channel.largestReceive = std::max(channel.largestReceive, capacity);
    ContinueDump(channel);
    return {.size = datagram.bytes.size(), .sender = datagram.sender};
}

linux_platform::Datagram SimulatedKernel::ReceiveWaiting(int id, void* buffer, std::size_t capacity)
{
    auto found = channels_.find(id);
    if (found != channels_.end() && found->second.error == 0 && found->second.queue.empty())
        return {.error = EAGAIN};
    return Receive(id, buffer, capacity);
}

}  // namespace simulation
