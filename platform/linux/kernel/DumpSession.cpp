#include "platform/linux/kernel/DumpSession.h"

#include <libmnl/libmnl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/linux/kernel/MessageDecoders.h"

namespace linux_platform {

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

void DumpSession::CloseFlooded()
{
    if (flooded_ >= 0)
        transport_.Close(flooded_);
    flooded_ = -1;
}

bool DumpSession::Open(std::size_t answerSize)
{
    // The first channel a flood was met on is kept, unread, to the
    // session's end, so that its port is no later channel's: it is the
    // process's id, which the kernel gives first and anyone can guess.
    if (failure_.error == ENOBUFS && flooded_ < 0) {
        flooded_ = channel_;
        channel_ = -1;
    }
    Close();
    OpenedChannel opened = transport_.OpenDump();
    if (opened.channel < 0 && (opened.error == EMFILE || opened.error == ENFILE) && flooded_ >= 0) {
        CloseFlooded();
        opened = transport_.OpenDump();
    }
    if (opened.channel < 0) {
        Failed(opened.what, opened.error);
        return false;
    }
    channel_ = opened.channel;
    portId_ = opened.port;
    strict_ = opened.strict;
    answerSize_ = std::min(answerSize, ReceiveBuffer::Usual);
    return Prime(answerSize_);
}

std::size_t DumpSession::SmallestAnswer()
{
    long page = sysconf(_SC_PAGESIZE);
    return page > 0 && page < 8192 ? static_cast<std::size_t>(page) : 8192;
}

bool DumpSession::GrowAnswers(std::size_t answerSize)
{
    answerSize = std::min(answerSize, ReceiveBuffer::Usual);
    if (answerSize <= answerSize_)
        return true;
    answerSize_ = answerSize;
    return Prime(answerSize);
}

// The kernel fills a dump's answers as far as the largest receive the
// channel has seen, its first answer as the request is sent: a fresh
// channel's first answer would hold a page. One receive of `answerSize`
// bytes, of the ack of a request that does nothing (NLMSG_NOOP), sets the
// size of every answer, so that a set that fits one answer is walked in one
// go, which no change can tear.
bool DumpSession::Prime(std::size_t answerSize)
{
    nlmsghdr request{};
    request.nlmsg_len = sizeof request;
    request.nlmsg_type = NLMSG_NOOP;
    request.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
    request.nlmsg_seq = ++sequence_;
    if (int error = transport_.Send(channel_, &request, sizeof request); error != 0) {
        Failed("netlink send", error);
        return false;
    }
    for (int strays = 0;; ++strays) {
        if (strays > MostStrays) {
            Failed("netlink receive", ENOBUFS);
            return false;
        }
        // The kernel queues the ack before the send returns; whatever it
        // says, the receive is what counts. Where none came (an emulator's
        // netlink translation passes no such request on), the answers are
        // as the kernel fills them on its own, and a late ack is of no
        // dump's sequence.
        Datagram received = transport_.ReceiveWaiting(channel_, buffer_.data(), answerSize);
        if (received.error == EAGAIN || received.error == EWOULDBLOCK)
            return true;
        if (received.error != 0) {
            Failed("netlink receive", received.error);
            return false;
        }
        if (received.sender == 0)
            return true;
    }
}

namespace {

// Keeps of the routes from `from` on those of `table` that `needs` keeps
// (without strict checking every table comes); whether one of the table's
// ends what is kept.
bool SiftRoutes(std::vector<Route>& routes, std::size_t from, std::uint32_t table, const RouteNeeds& needs)
{
    bool ends = false;
    auto kept = std::remove_if(routes.begin() + static_cast<std::ptrdiff_t>(from), routes.end(), [&](const Route& r) {
        if (r.table != table)
            return true;
        ends = ends || needs.endsWhatIsKept(r, table);
        return !needs.keeps(r);
    });
    routes.erase(kept, routes.end());
    return ends;
}

}  // namespace

DumpAnswer DumpSession::Run(const DumpKind& kind, std::uint32_t table, KernelSnapshot& snapshot,
                            const RouteNeeds* needs)
{
    alignas(nlmsghdr) char space[256];
    nlmsghdr* request = mnl_nlmsg_put_header(space);
    request->nlmsg_type = kind.request;
    request->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request->nlmsg_seq = ++sequence_;
    kind.fill(request, table);

    if (int error = transport_.Send(channel_, request, request->nlmsg_len); error != 0)
        return Failed("netlink send", error);
    int answers = 0, strays = 0;
    for (;;) {
        // Peeked, as iproute2 does: a receive too small for its datagram
        // loses the rest.
        Datagram waiting = transport_.Peek(channel_);
        if (waiting.error != 0)
            return Failed("netlink receive", waiting.error);
        // No larger than the answers, unless a datagram is (a link of many names).
        std::size_t receiveSize = std::max(answerSize_, waiting.size);
        buffer_.Reserve(receiveSize);
        Datagram received = transport_.Receive(channel_, buffer_.data(), receiveSize);
        if (received.error != 0)
            return Failed("netlink receive", received.error);
        // Anyone who may send to the port can: only the kernel's answers count.
        if (received.sender != 0) {
            if (++strays > MostStrays)
                return Failed("netlink receive", ENOBUFS);
            continue;
        }
        if (received.size > receiveSize)
            return Failed("netlink receive", ENOSPC);
        std::size_t routesBefore = snapshot.routes.size();
        DumpReading reading =
            ReadDumpAnswer(buffer_.data(), received.size, request->nlmsg_seq, portId_, kind.read, snapshot);
        interrupted_ = interrupted_ || reading.interrupted;
        answers += reading.ofTheDump ? 1 : 0;
        split_ = split_ || answers > 1;
        if (needs != nullptr && SiftRoutes(snapshot.routes, routesBefore, table, *needs) && strict_ &&
            reading.answer == DumpAnswer::More)
            return DumpAnswer::Stopped;
        if (reading.answer == DumpAnswer::Failed)
            return Failed(kind.name, reading.error);
        if (reading.answer != DumpAnswer::More)
            return reading.answer;
    }
}

}  // namespace linux_platform
