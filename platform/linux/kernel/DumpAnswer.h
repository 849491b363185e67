// One receive of a dump's answer: whether it is whole messages, and what it
// says of the dump (more to come, its end, a change under it, a failure);
// its records go to a decoder of MessageDecoders.h.
#pragma once

#include <linux/netlink.h>

#include <cstddef>

#include "platform/linux/kernel/KernelSnapshot.h"

namespace linux_platform {

// Whether the bytes are whole messages, each length covering its header and
// lying inside the bytes (libmnl's own check lets a length past 2 GiB through).
bool WellFramed(const void* bytes, std::size_t length);

// What one receive of a dump's answer says, and so what a dump came to.
enum class DumpAnswer {
    More,         // records; the dump goes on
    Done,         // the dump's end, complete
    Stopped,      // read as far as needed; the rest of the answer is left unread
    Failed,       // badly framed, an error message, or an end that carries an error
};

// What one receive came to: its answer, the errno of a Failed one (EBADMSG
// for bytes that are no messages), whether the kernel marked any of its
// messages NLM_F_DUMP_INTR (the set changed while the kernel walked it),
// and whether any message in it was of the dump: one answer of the kernel's.
struct DumpReading {
    DumpAnswer answer = DumpAnswer::More;
    int error = 0;
    bool interrupted = false;
    bool ofTheDump = false;
};

// Reads the records of one receive from the kernel into the snapshot with
// `read`. Only the answers to this dump count: a message of another
// sequence or for another port (left from an earlier request, or sent by
// anyone who knows the port) is skipped, never obeyed; 0 checks neither.
// The records of an interrupted dump are read all the same: the mark is
// cleared in `bytes`, where libmnl would stop at it. What `read` throws
// (std::bad_alloc) is thrown from here, never through libmnl.
DumpReading ReadDumpAnswer(void* bytes, std::size_t length, unsigned sequence, unsigned portId,
                           void (*read)(const nlmsghdr*, KernelSnapshot&), KernelSnapshot& snapshot);

}  // namespace linux_platform
