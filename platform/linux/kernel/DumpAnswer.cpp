#include "platform/linux/kernel/DumpAnswer.h"

#include <libmnl/libmnl.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/linux/base/CallbackGuard.h"

namespace linux_platform {
namespace {

// Walks the messages of the bytes, handing each one's header (a copy, and
// where it lies) to `visit`: true where they are whole messages.
template <typename Byte, typename Visit>
bool WalkMessages(Byte* at, std::size_t length, Visit visit)
{
    while (length >= sizeof(nlmsghdr)) {
        nlmsghdr header;
        std::memcpy(&header, at, sizeof header);
        if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > length)
            return false;
        visit(header, at);
        std::size_t step = NLMSG_ALIGN(header.nlmsg_len);
        if (step >= length)
            return true;
        at += step;
        length -= step;
    }
    return length == 0;
}

}  // namespace

bool WellFramed(const void* bytes, std::size_t length)
{
    return WalkMessages(static_cast<const char*>(bytes), length, [](const nlmsghdr&, const char*) {});
}

namespace {

struct Reading {
    void (*read)(const nlmsghdr*, KernelSnapshot&);
    KernelSnapshot* snapshot;
    CallbackGuard guard;  // libmnl calls back: nothing may be thrown through it
};

int ReadRecord(const nlmsghdr* message, void* data)
{
    auto* reading = static_cast<Reading*>(data);
    return reading->guard.Run(
        [&] {
            reading->read(message, *reading->snapshot);
            return MNL_CB_OK;
        },
        MNL_CB_ERROR);
}

// The end of a dump carries the dump's own result: a kernel that fails part
// way (out of memory, say) says so there, after the records it managed.
int ReadDumpEnd(const nlmsghdr* message, void*)
{
    if (mnl_nlmsg_get_payload_len(message) >= sizeof(int)) {
        int error;
        std::memcpy(&error, mnl_nlmsg_get_payload(message), sizeof error);
        if (error < 0) {
            errno = -error;
            return MNL_CB_ERROR;
        }
    }
    return MNL_CB_STOP;
}

// An error message in place of the answer (a request the kernel refuses).
int ReadDumpError(const nlmsghdr* message, void*)
{
    if (mnl_nlmsg_get_payload_len(message) < sizeof(nlmsgerr)) {
        errno = EBADMSG;
        return MNL_CB_ERROR;
    }
    nlmsgerr error;
    std::memcpy(&error, mnl_nlmsg_get_payload(message), sizeof error);
    if (error.error == 0)
        return MNL_CB_STOP;
    errno = error.error < 0 ? -error.error : error.error;
    return MNL_CB_ERROR;
}

}  // namespace

DumpReading ReadDumpAnswer(void* bytes, std::size_t length, unsigned sequence, unsigned portId,
                           void (*read)(const nlmsghdr*, KernelSnapshot&), KernelSnapshot& snapshot)
{
    DumpReading reading;
    auto ours = [&](const nlmsghdr& header) {
        return (sequence == 0 || header.nlmsg_seq == sequence) && (portId == 0 || header.nlmsg_pid == portId);
    };
    // Whole messages, each one of ours with NLM_F_DUMP_INTR noted and cleared on the way.
    bool framed = WalkMessages(static_cast<char*>(bytes), length, [&](nlmsghdr header, char* at) {
        reading.ofTheDump = reading.ofTheDump || ours(header);
        if (ours(header) && (header.nlmsg_flags & NLM_F_DUMP_INTR)) {
            reading.interrupted = true;
            header.nlmsg_flags &= static_cast<std::uint16_t>(~NLM_F_DUMP_INTR);
            std::memcpy(at, &header, sizeof header);
        }
    });
    if (!framed) {
        reading.answer = DumpAnswer::Failed;
        reading.error = EBADMSG;
        return reading;
    }
    Reading records{read, &snapshot, {}};
    mnl_cb_t control[NLMSG_MIN_TYPE] = {};
    control[NLMSG_ERROR] = ReadDumpError;
    control[NLMSG_DONE] = ReadDumpEnd;
    int result = MNL_CB_OK;
    // Message by message, so that one not ours is passed over, not refused.
    WalkMessages(static_cast<char*>(bytes), length, [&](nlmsghdr header, char* at) {
        if (result != MNL_CB_OK || !ours(header))
            return;
        errno = 0;
        result = mnl_cb_run2(at, header.nlmsg_len, sequence, portId, ReadRecord, &records, control, NLMSG_MIN_TYPE);
        if (result < 0)
            reading.error = errno != 0 ? errno : EPROTO;
    });
    // What a record's reading threw (memory ran out), now that libmnl is left behind.
    records.guard.RethrowCaught();
    if (result == MNL_CB_STOP)
        reading.answer = DumpAnswer::Done;
    else if (result < 0)
        reading.answer = DumpAnswer::Failed;
    return reading;
}

}  // namespace linux_platform
