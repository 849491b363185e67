#include "platform/linux/kernel/DumpSession.h"

#include <libmnl/libmnl.h>
#include <unistd.h>

#include <algorithm>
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

void ReceiveBuffer::Reserve(std::size_t size)
{
    if (size <= size_)
        return;
    bytes_.reset();
    bytes_.reset(new char[size]);
    size_ = size;
}

DumpAnswer DumpSession::Failed(const char* what, int error)
{
    failure_ = {what, error};
    return DumpAnswer::Failed;
}

void DumpSession::Close()
{
    if (channel_ >= 0)
        transport_.Close(channel_);
    channel_ = -1;
}

bool DumpSession::Open()
{
    Close();
    OpenedChannel opened = transport_.OpenDump();
    if (opened.channel < 0) {
        Failed(opened.what, opened.error);
        return false;
    }
    channel_ = opened.channel;
    portId_ = opened.port;
    strict_ = opened.strict;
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

    if (int error = transport_.Send(channel_, request, request->nlmsg_len); error != 0)
        return Failed("netlink send", error);
    std::size_t usualSize = kind.smallReceives ? SmallestAnswer() : ReceiveBuffer::Usual;
    bool mayStop = kind.stopsPastDefaultRoutes && strict_;
    for (;;) {
        // Peeked, as iproute2 does: a receive too small for its datagram
        // loses the rest.
        Datagram waiting = transport_.Peek(channel_);
        if (waiting.error != 0)
            return Failed("netlink receive", waiting.error);
        // The usual size unless the datagram is larger: the kernel fills its
        // answers as far as the largest receive the channel has seen.
        std::size_t receiveSize = std::max(usualSize, waiting.size);
        buffer_.Reserve(receiveSize);
        Datagram received = transport_.Receive(channel_, buffer_.data(), receiveSize);
        if (received.error != 0)
            return Failed("netlink receive", received.error);
        // Anyone who may send to the port can: only the kernel's answers count.
        if (received.sender != 0)
            continue;
        if (received.size > receiveSize)
            return Failed("netlink receive", ENOSPC);
        DumpReading reading =
            ReadDumpAnswer(buffer_.data(), received.size, request->nlmsg_seq, portId_, kind.read, snapshot);
        interrupted_ = interrupted_ || reading.interrupted;
        if (reading.answer == DumpAnswer::More && mayStop && PastDefaultRoutes(buffer_.data(), received.size, table))
            return DumpAnswer::Stopped;
        if (reading.answer == DumpAnswer::Failed)
            return Failed(kind.name, reading.error);
        if (reading.answer != DumpAnswer::More)
            return reading.answer;
    }
}

}  // namespace linux_platform
