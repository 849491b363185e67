// One conversation with the kernel for a snapshot's dumps, as iproute2's
// rtnl_handle holds one: the channel, the receive buffer, the sequence of
// the requests, and what failed. Each dump is one row of a
// table (DumpKind): its request, its reader and how it is received.
#pragma once

#include <linux/netlink.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/linux/kernel/DumpAnswer.h"
#include "platform/linux/kernel/KernelSnapshot.h"
#include "platform/linux/kernel/KernelTransport.h"
#include "platform/linux/kernel/RouteNeeds.h"

namespace linux_platform {

// One dump a snapshot takes.
struct DumpKind {
    const char* name;          // for the failure line: "link dump"
    std::uint16_t request;     // RTM_GETLINK, ...
    // Puts the request's fixed header and attributes after its netlink header.
    void (*fill)(nlmsghdr* request, std::uint32_t table);
    void (*read)(const nlmsghdr* message, KernelSnapshot& snapshot);
};

// The receive buffer, shared by the attempts at a snapshot; left unfilled,
// so only the pages that answers reach are ever touched.
class ReceiveBuffer {
public:
    // Large enough for most dump messages, so that each receive carries many
    // records; a larger message (a link with hundreds of alternative names)
    // grows it.
    static constexpr std::size_t Usual = 64 * 1024;
    char* data() { return bytes_.get(); }
    // Room for at least `size` bytes; what it held is not kept.
    void Reserve(std::size_t size);

private:
    std::size_t size_ = Usual;
    std::unique_ptr<char[]> bytes_{new char[Usual]};
};

// What failed, for the line that says so: the call or dump, and its errno,
// or the reason in words where the errno would mislead.
struct DumpFailure {
    const char* what = nullptr;
    int error = 0;
    const char* reason = nullptr;
};

class DumpSession {
public:
    DumpSession(KernelTransport& transport, ReceiveBuffer& buffer) : transport_(transport), buffer_(buffer) {}
    DumpSession(const DumpSession&) = delete;
    DumpSession& operator=(const DumpSession&) = delete;
    ~DumpSession()
    {
        Close();
        CloseFlooded();
    }

    // A fresh channel, the old one closed first (its descriptor may be the
    // only one to spare), unless a flood was met on it. Its answers are
    // `answerSize` bytes from the first on (the kernel fills at most about
    // 32 KiB). False when none can be had (Failure says why).
    bool Open(std::size_t answerSize);

    // Sends the dump's request (of `table`, for a route dump) and reads its
    // answers into the snapshot: Done, Stopped (the rest left in the
    // channel, which must not take another dump) or Failed. Only the
    // kernel's answers to this request are read: a datagram from another
    // sender, or a message of another sequence or port, is skipped; past
    // MostStrays of them the channel counts as flooded (ENOBUFS, as the
    // kernel says when its queue is full). With `needs` (a route dump of
    // `table`), each answer's routes are sifted as it is read: only those
    // of the table that `needs` keeps stay, and where the kernel dumps the
    // table alone, a route that ends what is kept stops the dump.
    DumpAnswer Run(const DumpKind& kind, std::uint32_t table, KernelSnapshot& snapshot,
                   const RouteNeeds* needs = nullptr);

    // Whether the kernel said of a dump run since the last call that its set
    // changed while it was walked (NLM_F_DUMP_INTR); the mark is cleared.
    bool TakeInterrupted()
    {
        bool interrupted = interrupted_;
        interrupted_ = false;
        return interrupted;
    }

    // Whether a dump run since the last call came in more than one answer:
    // the kernel walked on from where it stopped for each, and what changed
    // between two may be missing or come twice. An answer holding only the
    // dump's end counts too: most dumps end in one of their own, where the
    // walk resumed, and a place that moved on past the last entry (one
    // before it went) finds nothing more. The mark is cleared.
    bool TakeSplit()
    {
        bool split = split_;
        split_ = false;
        return split;
    }

    // Makes the channel's answers `answerSize` bytes from the next one on,
    // where they were smaller (the kernel never fills them smaller again);
    // false where that fails (Failure says why).
    bool GrowAnswers(std::size_t answerSize);

    // The size of the kernel's smallest dump answer (NLMSG_GOODSIZE): a page,
    // at most 8 KiB. Every dump message fits in one.
    static std::size_t SmallestAnswer();

    const DumpFailure& Failure() const { return failure_; }
    std::size_t AnswerSize() const { return answerSize_; }

    // Datagrams from other senders one receive may skip: more than the
    // channel's queue (212,992 bytes by default) holds even of the smallest.
    static constexpr int MostStrays = 1024;

private:
    DumpAnswer Failed(const char* what, int error);
    bool Prime(std::size_t answerSize);
    void Close();
    void CloseFlooded();

    KernelTransport& transport_;
    ReceiveBuffer& buffer_;
    int channel_ = -1;
    int flooded_ = -1;  // the first channel a flood was met on, kept unread
    // Whether the kernel dumps only what a request asks for, on which an
    // early stop relies (Linux 4.20 and later).
    bool strict_ = false;
    unsigned portId_ = 0;
    std::size_t answerSize_ = ReceiveBuffer::Usual;
    unsigned sequence_ = 0;
    bool interrupted_ = false;
    bool split_ = false;
    DumpFailure failure_;
};

}  // namespace linux_platform
